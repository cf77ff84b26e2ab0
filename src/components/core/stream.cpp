/*
 * Implements the stream base's helpers on top of its abstract Read, Write and Seek: size by
 * seeking, reads and writes of an exact count that raise on any shortfall, and block copying
 * between streams.
 */
#include "components/core/stream.h"

#include "components/core/exceptions.h"

#include <algorithm>
#include <vector>

namespace sv {

std::int64_t TStream::GetSize()
{
    // The saved position is sought back afterwards, so asking for the size does not move the
    // stream.
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize32(std::int32_t newSize)
{
    SetSize(newSize);
}

void TStream::SetSize(std::int64_t) {}

std::int32_t TStream::Seek32(std::int32_t offset, std::uint16_t origin)
{
    // An origin above 2 has no TSeekOrigin value, so the call answers -1 without seeking.
    if (origin > 2) return -1;
    return static_cast<std::int32_t>(Seek(offset, static_cast<TSeekOrigin>(origin)));
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    if (count <= 0) return;
    if (Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    constexpr std::int64_t kMaxBufferSize = 0xF000; // the class library's copy buffer
    // Count 0 rewinds the source and copies all of it. For example, a 100000-byte source is copied
    // as one 61440-byte block and then one 38560-byte block.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count <= 0) return 0;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(count, kMaxBufferSize)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

} // namespace sv
