// Streams over memory: a read-only view of bytes owned elsewhere (TCustomMemoryStream), a
// growable in-memory stream (TMemoryStream), and the read-only stream over an embedded
// resource (TResourceStream, see resources.h).
#pragma once

#include "components/core/stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sv {

// Reads from a block of memory it does not own. Writing is refused.
class TCustomMemoryStream : public TStream
{
public:
    TCustomMemoryStream() = default;
    TCustomMemoryStream(const void* data, std::int64_t size) { SetPointer(data, size); }

    const void* Memory() const { return data_; }
    std::int64_t GetSize() override { return size_; }
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Positions past the end are allowed (reads there give 0 bytes); a negative one is refused.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    void SaveToStream(TStream& destination);
    // Replaces the file by way of a temporary file: the old content survives a failure.
    void SaveToFile(const std::string& path);

protected:
    void SetPointer(const void* data, std::int64_t size);
    std::int64_t position_ = 0;

private:
    const void* data_ = nullptr;
    std::int64_t size_ = 0;
};

class TMemoryStream : public TCustomMemoryStream
{
public:
    TMemoryStream() = default;

    void* Memory() { return bytes_.data(); }
    const void* Memory() const { return bytes_.data(); }
    void Clear();
    void SetSize(std::int64_t newSize) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;

    // Replaces the content with the whole source (read from its beginning).
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& path);

private:
    void resize(std::int64_t newSize);
    std::vector<std::uint8_t> bytes_;
};

} // namespace sv
