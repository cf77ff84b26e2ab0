/*
 * Forwards reads and writes to an inner stream and counts the bytes each actually moved. Each
 * request is cut to what still fits under its limit, and the mode decides what happens at the
 * limit: a short count, -1, or an exception. Seek and SetSize pass through and do not touch the
 * counters.
 */
#include "support/failing_stream.h"

#include "components/core/exceptions.h"

#include <algorithm>
#include <cerrno>

namespace sv::test {

std::int64_t FailingStream::limited(std::int64_t count, std::int64_t done, std::int64_t limit) const
{
    // Clamped at 0. With count 100, done 90 and limit 95 this gives 5; with done past the limit it
    // gives 0.
    return std::max<std::int64_t>(0, std::min(count, limit - done));
}

std::int64_t FailingStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    const std::int64_t allowed = limited(count, written_, writeLimit_);
    if (allowed < count && mode_ == FailMode::Throw) {
        // The part that fits is written and counted before the exception.
        if (allowed > 0) written_ += inner_.Write(buffer, allowed);
        sv::RaiseLastOSError(ENOSPC);
    }
    if (allowed == 0) return mode_ == FailMode::Error ? -1 : 0;
    const std::int64_t n = inner_.Write(buffer, allowed);
    if (n > 0) written_ += n;
    return n;
}

std::int64_t FailingStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    const std::int64_t allowed = limited(count, read_, readLimit_);
    // Reads raise only when nothing is left under the limit; a read that crosses the limit returns
    // its short count first.
    if (allowed < count && mode_ == FailMode::Throw && allowed == 0) sv::RaiseLastOSError(EIO);
    if (allowed == 0) return mode_ == FailMode::Error ? -1 : 0;
    const std::int64_t n = inner_.Read(buffer, allowed);
    if (n > 0) read_ += n;
    return n;
}

} // namespace sv::test
