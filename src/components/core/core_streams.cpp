/*
 * Implements the core stream adaptors: buffered copying between any two streams, TCoreStream's
 * 32-bit bridges, the forwarding decorator and typed little-endian reads. Every LoadFrom and
 * SaveTo method goes through CoreStreamCopy, and SaveToFile writes through ReplaceFileContent. The
 * decorator forwards each call to its wrapped stream and frees that stream only when ownsStream_
 * is set. SetStream raises BeforeStreamChange while the old stream is still in place and
 * AfterStreamChange once the new one is in.
 */
#include "components/core/core_streams.h"

#include "components/core/exceptions.h"
#include "components/core/handle_stream.h"
#include "components/core/resources.h"
#include "components/core/safe_file.h"

#include <vector>

namespace sv {

std::int64_t CoreStreamCopy(TStream& source, TStream& destination, std::int64_t bufferSize)
{
    // A zero-sized buffer would never see a short read and loop for ever.
    constexpr std::int64_t kDefaultBufferSize = 4096;
    if (bufferSize <= 0) bufferSize = kDefaultBufferSize;
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    std::int64_t total = 0;
    for (;;) {
        const std::int64_t n = source.Read(buffer.data(), bufferSize);
        if (n < 0) throw EReadError();
        total += n;
        // An empty read skips the write, so a destination never receives a zero-length write.
        if (n > 0 && destination.Write(buffer.data(), n) != n) throw EWriteError();
        // A short read ends the copy. For example, with 4096 and a 10000-byte source, the reads
        // give 4096, 4096 and 1808 bytes, for a total of 10000. A source of exactly 8192 bytes
        // needs a third read that returns 0.
        if (n < bufferSize) break;
    }
    return total;
}

void TCoreStream::SetSize32(std::int32_t newSize)
{
    SetSize(static_cast<std::int64_t>(newSize));
}

void TCoreStream::SetSize(std::int64_t) {}

std::int32_t TCoreStream::Seek32(std::int32_t offset, std::uint16_t origin)
{
    if (origin > 2) return -1;
    const std::int64_t result = Seek(static_cast<std::int64_t>(offset), static_cast<TSeekOrigin>(origin));
    // A result beyond the 32-bit range (a position of 3 GiB, say) gives -1, although the
    // underlying seek has already moved the stream.
    if (result < 0 || result > 0x7FFFFFFF) return -1;
    return static_cast<std::int32_t>(result);
}

std::int64_t TCoreStream::Seek(std::int64_t, TSeekOrigin)
{
    return -1;
}

std::int64_t TCoreStream::LoadFromStream(TStream& source, std::int64_t bufferSize)
{
    return CoreStreamCopy(source, *this, bufferSize);
}

std::int64_t TCoreStream::LoadFromFile(const std::string& fileName, std::int64_t bufferSize)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return LoadFromStream(file, bufferSize);
}

std::int64_t TCoreStream::SaveToStream(TStream& destination, std::int64_t bufferSize)
{
    return CoreStreamCopy(*this, destination, bufferSize);
}

std::int64_t TCoreStream::SaveToFile(const std::string& fileName, std::int64_t bufferSize)
{
    std::int64_t total = 0;
    // The lambda captures total by reference, so total stays 0 unless ReplaceFileContent calls it.
    ReplaceFileContent(fileName, [&](TStream& out) { total = SaveToStream(out, bufferSize); });
    return total;
}

TCoreStreamDecorator::TCoreStreamDecorator(TStream* stream, bool ownsStream)
    : stream_(stream), ownsStream_(ownsStream)
{
}

TCoreStreamDecorator::TCoreStreamDecorator(std::unique_ptr<TStream> stream)
    : stream_(stream.release()), ownsStream_(true)
{
}

TCoreStreamDecorator::~TCoreStreamDecorator()
{
    if (ownsStream_) delete stream_;
}

void TCoreStreamDecorator::SetStream(TStream* stream)
{
    // Setting the same stream again returns early. Otherwise an owned stream would be deleted and
    // its dangling pointer stored back.
    if (stream == stream_) return;
    DoBeforeStreamChange();
    // The ownership flag carries over, so the new stream is owned too when ownsStream_ is true.
    if (ownsStream_) delete stream_;
    stream_ = stream;
    DoAfterStreamChange();
}

void TCoreStreamDecorator::SetSize(std::int64_t newSize)
{
    if (stream_) stream_->SetSize(newSize);
}

std::int64_t TCoreStreamDecorator::Read(void* buffer, std::int64_t count)
{
    return stream_ ? stream_->Read(buffer, count) : 0;
}

std::int64_t TCoreStreamDecorator::Write(const void* buffer, std::int64_t count)
{
    return stream_ ? stream_->Write(buffer, count) : 0;
}

std::int64_t TCoreStreamDecorator::Seek(std::int64_t offset, TSeekOrigin origin)
{
    return stream_ ? stream_->Seek(offset, origin) : -1;
}

void TCoreStreamDecorator::DoAfterStreamChange()
{
    if (AfterStreamChange) AfterStreamChange(*this);
}

void TCoreStreamDecorator::DoBeforeStreamChange()
{
    if (BeforeStreamChange) BeforeStreamChange(*this);
}

std::uint8_t TCoreEasyStream::ReadByteValue()
{
    std::uint8_t value = 0;
    ReadBuffer(&value, 1);
    return value;
}

std::int32_t TCoreEasyStream::ReadInt32Value()
{
    std::uint8_t b[4];
    ReadBuffer(b, 4);
    // Assembling the value byte by byte makes it little-endian on any host. Bytes 01 00 00 80 give
    // 0x80000001, which is -2147483647 as an int32.
    return static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                     std::uint32_t(b[3]) << 24);
}

std::uint32_t TCoreEasyStream::ReadCodePoint24()
{
    std::uint8_t b[3];
    ReadBuffer(b, 3);
    // Bytes 41 F6 01 give 0x01F641. The top byte is always zero.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16;
}

std::unique_ptr<TCoreEasyStream> OpenUnicodeResource(const std::string& name)
{
    // The unique_ptr constructor makes the easy stream own the resource stream and free it with
    // itself.
    auto resource = std::make_unique<TResourceStream>("UNICODEDATA", name);
    return std::make_unique<TCoreEasyStream>(std::move(resource));
}

} // namespace sv
