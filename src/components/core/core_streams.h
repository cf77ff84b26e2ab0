// Stream adaptors of the core library: TCoreStream maps the 32-bit seek and set-size onto the
// 64-bit ones and adds buffered copying; TCoreStreamDecorator forwards to a wrapped stream it
// may own; TCoreEasyStream adds typed little-endian reads.
#pragma once

#include "components/core/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sv {

// Copies from source to destination, each from its current position, in blocks of bufferSize
// (4096 when not positive): stops after the first read that returns fewer bytes than asked.
// A short write raises EWriteError, a failed read EReadError. Answers the bytes copied.
std::int64_t CoreStreamCopy(TStream& source, TStream& destination, std::int64_t bufferSize);

class TCoreStream : public TStream
{
public:
    // The 64-bit size, sign-extended from the 32-bit value.
    void SetSize32(std::int32_t newSize) override;
    // A plain core stream cannot resize: nothing happens.
    void SetSize(std::int64_t newSize) override;
    // The 64-bit seek's result when it lies in 0..0x7FFFFFFF, else -1; -1 for an origin
    // other than 0, 1 or 2 (without seeking).
    std::int32_t Seek32(std::int32_t offset, std::uint16_t origin) override;
    // A plain core stream cannot seek: -1.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    virtual std::int64_t LoadFromStream(TStream& source, std::int64_t bufferSize);
    // Opens the file for reading and copies it into this stream.
    virtual std::int64_t LoadFromFile(const std::string& fileName, std::int64_t bufferSize);
    virtual std::int64_t SaveToStream(TStream& destination, std::int64_t bufferSize);
    // Writes this stream to the file through a temporary file, so a failure keeps the old one.
    virtual std::int64_t SaveToFile(const std::string& fileName, std::int64_t bufferSize);
};

class TCoreStreamDecorator;
using TStreamChangeEvent = std::function<void(TCoreStreamDecorator& sender)>;

class TCoreStreamDecorator : public TCoreStream
{
public:
    TCoreStreamDecorator(TStream* stream, bool ownsStream);
    explicit TCoreStreamDecorator(std::unique_ptr<TStream> stream);
    ~TCoreStreamDecorator() override;

    TStream* Stream() const { return stream_; }
    // Replaces the wrapped stream (freeing the old one when owned), between the two events.
    void SetStream(TStream* stream);
    bool OwnsStream() const { return ownsStream_; }
    void SetOwnsStream(bool ownsStream) { ownsStream_ = ownsStream; }

    TStreamChangeEvent AfterStreamChange;
    TStreamChangeEvent BeforeStreamChange;

    void SetSize(std::int64_t newSize) override;
    // Without a wrapped stream: 0 bytes.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Without a wrapped stream: -1.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

protected:
    virtual void DoAfterStreamChange();
    virtual void DoBeforeStreamChange();

private:
    TStream* stream_;
    bool ownsStream_;
};

class TCoreEasyStream : public TCoreStreamDecorator
{
public:
    using TCoreStreamDecorator::TCoreStreamDecorator;

    // Each raises EReadError when the bytes are not all there.
    std::uint8_t ReadByteValue();
    std::int32_t ReadInt32Value();       // little-endian
    std::uint32_t ReadCodePoint24();     // 3 bytes, little-endian
};

// The embedded resource of type "UNICODEDATA" with that name, as an easy stream that owns
// the read-only stream under it. EResNotFound when there is none.
std::unique_ptr<TCoreEasyStream> OpenUnicodeResource(const std::string& name);

} // namespace sv
