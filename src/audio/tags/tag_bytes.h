// Bounds-checked reading of tag bytes, and the small integer and 8-bit text codings the tag
// formats share. Every length read from a file is checked here, once, before it is used.
#pragma once

#include "components/core/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sv {

// A cursor over bytes that never reads outside them: each read either succeeds whole or
// fails (answers false / nullopt) and leaves the cursor where it was.
class ByteReader
{
public:
    ByteReader() = default;
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool atEnd() const { return pos_ >= bytes_.size(); }
    std::string_view rest() const { return bytes_.substr(pos_); }

    bool skip(std::size_t n)
    {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }
    std::optional<std::string_view> take(std::size_t n)
    {
        if (n > remaining()) return std::nullopt;
        auto piece = bytes_.substr(pos_, n);
        pos_ += n;
        return piece;
    }
    std::optional<std::uint8_t> byte()
    {
        if (atEnd()) return std::nullopt;
        return static_cast<std::uint8_t>(bytes_[pos_++]);
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

inline std::uint8_t ByteAt(std::string_view bytes, std::size_t i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

// Big-endian unsigned integer of the first n (<= 4) bytes.
inline std::uint32_t ReadBigEndian(std::string_view bytes, std::size_t n)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n && i < bytes.size(); ++i)
        value = (value << 8) | ByteAt(bytes, i);
    return value;
}

inline std::uint32_t ReadLittleEndian32(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | (i < bytes.size() ? ByteAt(bytes, i) : 0);
    return value;
}

// Four bytes of seven bits each, most significant first; nullopt when a byte has its top bit
// set (then the field is not a valid syncsafe integer).
inline std::optional<std::uint32_t> ReadSyncsafe(std::string_view bytes)
{
    if (bytes.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (ByteAt(bytes, i) & 0x80) return std::nullopt;
        value = (value << 7) | ByteAt(bytes, i);
    }
    return value;
}

inline void AppendBigEndian(std::string& out, std::uint32_t value, std::size_t n)
{
    for (std::size_t i = n; i-- > 0;)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void AppendLittleEndian32(std::string& out, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void AppendSyncsafe(std::string& out, std::uint32_t value)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<char>((value >> shift) & 0x7F));
}

// ISO-8859-1: every byte is the character of the same code.
WideString Latin1ToWide(std::string_view bytes);

// ISO-8859-1 encoding; characters above U+00FF become '?', as a code-page conversion does.
std::string WideToLatin1(std::u16string_view text);

// True when every character fits ISO-8859-1.
bool IsLatin1(std::u16string_view text);

// UTF-16 bytes in the given order (odd trailing byte ignored); no byte-order mark handling.
WideString Utf16BytesToWide(std::string_view bytes, bool bigEndian);
std::string WideToUtf16Bytes(std::u16string_view text, bool bigEndian);

// 8-bit tag text of unknown origin (ID3v1, old writers): UTF-8 when it is valid UTF-8 with at
// least one multi-byte sequence, else ISO-8859-1.
WideString LegacyBytesToWide(std::string_view bytes);

} // namespace sv
