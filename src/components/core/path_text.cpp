// Paths through wide text: well-formed UTF-8 as its characters, any other byte carried alone.
#include "components/core/path_text.h"

#include "components/core/string_conversions.h"

namespace sv {

namespace {

// The first unit of the lone surrogates that carry a path's bytes 0x80..0xFF.
constexpr char16_t kEscapedByteBase = 0xDC00;
constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kLongestUtf8 = 4;

bool isSurrogate(UCS4 cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

} // namespace

WideString Utf8PathToWide(std::string_view path)
{
    WideString result(path.size(), u'\0');
    std::size_t out = 1;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t next = at + 1; // 1-based position for the decoder
        const UCS4 cp = Utf8GetNextChar(path, next);
        const std::size_t length = next - (at + 1);
        // Only the strict form comes back as the same bytes: the decoder also takes the long
        // forms, encoded surrogates and values beyond U+10FFFF, and gives U+FFFD for damage.
        const bool wellFormed = length <= kLongestUtf8 && cp <= kMaxUtf16CodePoint && !isSurrogate(cp) &&
                                (cp != kReplacementChar || path.substr(at, length) == kEncodedReplacement);
        if (wellFormed) {
            WideAppendCodePoint(result, out, cp);
            at += length;
        } else {
            result[out++ - 1] =
                static_cast<char16_t>(kEscapedByteBase | static_cast<unsigned char>(path[at]));
            ++at;
        }
    }
    result.resize(out - 1);
    return result;
}

std::string WidePathToUtf8(std::u16string_view path)
{
    std::string result;
    result.reserve(path.size());
    std::string encoded(kLongestUtf8, '\0');
    for (std::size_t at = 1; at <= path.size();) {
        const char16_t unit = path[at - 1];
        if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
            result.push_back(static_cast<char>(unit & 0xFF));
            ++at;
            continue;
        }
        std::size_t pos = 1;
        Utf8SetNextChar(encoded, pos, Utf16GetNextChar(path, at)); // a lone surrogate gives U+FFFD
        result.append(encoded, 0, pos - 1);
    }
    return result;
}

} // namespace sv
