/*
 * Byte streams over memory. TCustomMemoryStream reads and seeks over a block it only points to,
 * and refuses writes. TMemoryStream owns its bytes in a vector and points the base view at the
 * vector again after every resize, so the inherited Read, Seek and save methods see the current
 * buffer. Both share position_, which may lie past the end.
 */
#include "components/core/memory_stream.h"

#include "components/core/exceptions.h"
#include "components/core/handle_stream.h"
#include "components/core/safe_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace sv {

void TCustomMemoryStream::SetPointer(const void* data, std::int64_t size)
{
    data_ = data;
    // A negative size is taken as an empty block.
    size_ = size < 0 ? 0 : size;
}

std::int64_t TCustomMemoryStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0 || position_ >= size_) return 0;
    // Copies what is left before the end, at most count: size 10, position 8 and count 5 give 2
    // bytes.
    const std::int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, static_cast<const std::uint8_t*>(data_) + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TCustomMemoryStream::Write(const void*, std::int64_t)
{
    throw EStreamError(SCantWriteResourceStreamError);
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = position_; break;
    case TSeekOrigin::soEnd: base = size_; break;
    default: return -1;
    }
    std::int64_t target = 0;
    // An overflowing or negative target gives -1 and leaves the position as it was; soEnd with
    // offset -3 on 10 bytes gives 7.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    position_ = target;
    return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& destination)
{
    if (size_ > 0) destination.WriteBuffer(data_, size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& path)
{
    ReplaceFileContent(path, [this](TStream& out) { SaveToStream(out); });
}

void TMemoryStream::resize(std::int64_t newSize)
{
    try {
        bytes_.resize(static_cast<std::size_t>(newSize));
    } catch (const std::bad_alloc&) {
        throw EStreamError(SMemoryStreamError);
    } catch (const std::length_error&) {
        throw EStreamError(SMemoryStreamError);
    }
    // A resize can move the vector's storage, so the view is set again to its new address.
    SetPointer(bytes_.data(), newSize);
}

void TMemoryStream::Clear()
{
    bytes_.clear();
    bytes_.shrink_to_fit();
    SetPointer(nullptr, 0);
    position_ = 0;
}

void TMemoryStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0) newSize = 0;
    resize(newSize);
    if (position_ > newSize) position_ = newSize;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    std::int64_t end = 0;
    if (__builtin_add_overflow(position_, count, &end)) throw EStreamError(SMemoryStreamError);
    // Writing past the end grows the buffer first: position 12, size 10 and count 4 resize it to
    // 16, and bytes 10 and 11 become zero.
    if (end > GetSize()) resize(end);
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    SetSize(size);
    if (size > 0) source.ReadBuffer(bytes_.data(), size);
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path)
{
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

} // namespace sv
