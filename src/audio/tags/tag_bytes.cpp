// 8-bit and UTF-16 text codings of the tag formats.
#include "audio/tags/tag_bytes.h"

#include "components/core/string_conversions.h"

namespace sv {

WideString Latin1ToWide(std::string_view bytes)
{
    WideString text;
    text.reserve(bytes.size());
    for (char c : bytes)
        text.push_back(static_cast<WideChar>(static_cast<unsigned char>(c)));
    return text;
}

std::string WideToLatin1(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    // Utf16GetNextChar takes a position counted from 1 and moves it past the character it reads,
    // so a surrogate pair becomes one code point and one '?'.
    std::size_t pos = 1;
    while (pos <= text.size()) {
        UCS4 cp = Utf16GetNextChar(text, pos);
        bytes.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    }
    return bytes;
}

bool IsLatin1(std::u16string_view text)
{
    for (WideChar c : text)
        if (c > 0xFF) return false;
    return true;
}

WideString Utf16BytesToWide(std::string_view bytes, bool bigEndian)
{
    WideString text;
    text.reserve(bytes.size() / 2);
    // The pair test drops an odd last byte: five bytes give two characters.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned a = ByteAt(bytes, i), b = ByteAt(bytes, i + 1);
        // Little-endian bytes 0x41 0x00 give 0x0041, 'A'; big-endian they give 0x4100.
        text.push_back(static_cast<WideChar>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return text;
}

std::string WideToUtf16Bytes(std::u16string_view text, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (WideChar c : text) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        bytes.push_back(bigEndian ? hi : lo);
        bytes.push_back(bigEndian ? lo : hi);
    }
    return bytes;
}

namespace {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8WithMultiByte(std::string_view bytes)
{
    bool multi = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned c = ByteAt(bytes, i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        UCS4 cp;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3, cp = c & 0x07;
        else
            return false;
        // The check that the continuation bytes after the lead are present; i < size here, so the
        // subtraction cannot wrap.
        if (bytes.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned cc = ByteAt(bytes, i + k);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Leads C2..DF already exclude overlong two-byte forms; this rejects three-byte forms
        // below U+0800, four-byte forms below U+10000 or above the limit, and encoded surrogates.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > kMaxUtf16CodePoint)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        multi = true;
        i += n + 1;
    }
    // Pure ASCII answers false, so it takes the Latin-1 path, which gives the same characters.
    return multi;
}

} // namespace

WideString LegacyBytesToWide(std::string_view bytes)
{
    // C3 A9 reads as UTF-8 'é'; a lone E9 fails the check and becomes 'é' as ISO-8859-1.
    if (IsValidUtf8WithMultiByte(bytes)) return Utf8ToWideText(bytes);
    return Latin1ToWide(bytes);
}

} // namespace sv
