// The streamed "WideStrings" property of a wide string list.
#include "components/core/wide_strings_property.h"

#include "components/core/exceptions.h"
#include "components/core/stream.h"
#include "components/core/string_conversions.h"
#include "components/core/wide_string_list.h"

#include <string>

namespace sv {

namespace {
constexpr const char* SInvalidPropertyValue = "Invalid property value";

// Reads the 32-bit length field into a host integer without any check; every caller checks it
// against the stream before using it.
std::uint32_t ReadLength(TStream& stream)
{
    std::uint32_t length = 0;
    stream.ReadBuffer(&length, sizeof length);
    return length;
}

// A length read from the stream is checked against what is left before anything is allocated.
void CheckAvailable(TStream& stream, std::uint64_t bytes)
{
    // A negative remainder counts as nothing left, and the comparison is done in 64 bits, so a
    // count doubled for UTF-16 cannot wrap.
    const std::int64_t left = stream.GetSize() - stream.Position();
    if (left < 0 || bytes > static_cast<std::uint64_t>(left)) throw EReadError(SInvalidPropertyValue);
}
} // namespace

bool WideStringsDiffers(const TWideStrings& list, const TWideStrings* ancestor)
{
    // Without an ancestor, an empty list is not written at all.
    if (ancestor == nullptr) return list.Count() > 0;
    return !list.Equals(*ancestor);
}

void WriteWideStrings(const TWideStrings& list, TStream& stream)
{
    const WideString text = list.Text();
    const auto kind = static_cast<std::uint8_t>(TStreamValueKind::vaWString);
    // The count is in UTF-16 units, not in bytes.
    const auto count = static_cast<std::uint32_t>(text.size());
    stream.WriteBuffer(&kind, 1);
    stream.WriteBuffer(&count, sizeof count);
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // Each unit is written low byte first, whatever the host's byte order.
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void ReadWideStrings(TWideStrings& list, TStream& stream)
{
    std::uint8_t kind = 0;
    stream.ReadBuffer(&kind, 1);
    switch (static_cast<TStreamValueKind>(kind)) {
    case TStreamValueKind::vaString:
    case TStreamValueKind::vaLString:
    case TStreamValueKind::vaUTF8String: {
        std::uint32_t length = 0;
        // vaString carries a one-byte length, so it holds at most 255 bytes; the other two kinds
        // carry a 32-bit length.
        if (static_cast<TStreamValueKind>(kind) == TStreamValueKind::vaString) {
            std::uint8_t shortLength = 0;
            stream.ReadBuffer(&shortLength, 1);
            length = shortLength;
        } else {
            length = ReadLength(stream);
        }
        // The length is checked before the string is allocated, so a bogus length raises
        // EReadError instead of allocating.
        CheckAvailable(stream, length);
        std::string bytes(length, '\0');
        stream.ReadBuffer(bytes.data(), length);
        // All three 8-bit kinds are decoded as UTF-8, and SetText replaces the list's lines.
        list.SetText(Utf8ToWideText(bytes));
        return;
    }
    case TStreamValueKind::vaWString: {
        const std::uint32_t count = ReadLength(stream);
        CheckAvailable(stream, std::uint64_t(count) * 2);
        std::string bytes(std::size_t(count) * 2, '\0');
        stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        WideString text(count, u'\0');
        // Rebuilds each unit from a low-first byte pair, which matches what WriteWideStrings
        // writes.
        for (std::uint32_t i = 0; i < count; ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                            static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        list.SetText(text);
        return;
    }
    }
    // Reached for any other kind byte, before anything has been put into the list.
    throw EReadError(SInvalidPropertyValue);
}

} // namespace sv
