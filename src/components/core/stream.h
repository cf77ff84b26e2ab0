// The class library's stream: the base every stream of the program derives from.
//
// Positions and sizes are 64-bit. Read and Write move up to count bytes and answer how many
// moved (a handle stream answers -1 when the system call fails); ReadBuffer and WriteBuffer
// move exactly count bytes or raise EReadError / EWriteError. The 32-bit seek and set-size
// slots exist because stream adaptors redefine how they map onto the 64-bit ones.
#pragma once

#include <cstdint>

namespace sv {

enum class TSeekOrigin : std::uint16_t
{
    soBeginning = 0,
    soCurrent = 1,
    soEnd = 2,
};

// File-open mode words: access in bits 0-1, sharing in bits 4-7, or the create value.
// Sharing is checked for validity but not enforced: Linux has no mandatory file locking.
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;
inline constexpr std::uint16_t fmCreate = 0xFFFF;

class TStream
{
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Size by seeking to the end and back.
    virtual std::int64_t GetSize();
    // 32-bit set size; by default the value is passed on to the 64-bit one.
    virtual void SetSize32(std::int32_t newSize);
    // 64-bit set size; the base cannot resize and does nothing.
    virtual void SetSize(std::int64_t newSize);
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // 32-bit seek (origin 0, 1 or 2); by default the 64-bit result truncated to 32 bits.
    virtual std::int32_t Seek32(std::int32_t offset, std::uint16_t origin);
    // New position, or -1 when the stream cannot seek.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    std::int64_t Size() { return GetSize(); }

    // Exactly count bytes, or EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);

    // Copies count bytes from the source's current position; count 0 copies the whole
    // source from its beginning. Raises on a short read or write. Answers the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

} // namespace sv
