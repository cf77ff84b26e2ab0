// A stream that stands in for a full disk or a failing device: it passes reads and writes on
// to another stream until a byte limit, then stops short, fails, or raises.
#pragma once

#include "components/core/stream.h"

#include <cstdint>
#include <limits>

namespace sv::test {

enum class FailMode
{
    Stop,  // the write that crosses the limit is cut short; later writes move nothing
    Error, // like Stop, then answers -1 (a failed system call)
    Throw, // raises EOSError (ENOSPC) when the limit is reached
};

class FailingStream : public sv::TStream
{
public:
    static constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

    FailingStream(sv::TStream& inner, std::int64_t writeLimit, FailMode mode = FailMode::Stop,
                  std::int64_t readLimit = kNoLimit)
        : inner_(inner), writeLimit_(writeLimit), readLimit_(readLimit), mode_(mode)
    {
    }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, sv::TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
    void SetSize(std::int64_t newSize) override { inner_.SetSize(newSize); }

    std::int64_t Written() const { return written_; }
    std::int64_t ReadSoFar() const { return read_; }

private:
    std::int64_t limited(std::int64_t count, std::int64_t done, std::int64_t limit) const;

    sv::TStream& inner_;
    std::int64_t writeLimit_;
    std::int64_t readLimit_;
    FailMode mode_;
    std::int64_t written_ = 0;
    std::int64_t read_ = 0;
};

} // namespace sv::test
