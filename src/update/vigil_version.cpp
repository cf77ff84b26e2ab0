// Parsing, packing and comparing four-part version numbers.
#include "update/vigil_version.h"

#include <charconv>

namespace sv {
namespace {

// Non-empty fields between dots.
int CountDottedWords(std::string_view text)
{
    // Counts runs of non-dot characters, so empty fields do not count: "1..2" gives 2 and "" gives
    // 0.
    int n = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == '.') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++n;
        }
    }
    return n;
}

// The whole piece as a signed decimal number, else 0; parts above 65535 are 0 as well so
// that packing two parts into one word never loses bits.
std::int32_t PartValue(std::string_view piece)
{
    std::string_view digits = piece;
    // std::from_chars takes no leading '+', so one is dropped first: "+3" reads as 3, while "-1"
    // stays -1.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // An empty piece, a non-number, trailing characters ("3a") or a value beyond int32 range all
    // give 0.
    if (digits.empty() || ec != std::errc() || ptr != end) return 0;
    return value > 65535 ? 0 : value;
}

} // namespace

TVigilVersion TVigilVersion::CreateHiLo(std::uint32_t high, std::uint32_t low)
{
    TVigilVersion v;
    // The upper 16 bits of each word are the first part of the pair: high 131077 gives Major 2 and
    // Minor 5.
    v.Major = static_cast<std::int32_t>(high >> 16);
    v.Minor = static_cast<std::int32_t>(high & 65535u);
    v.Release = static_cast<std::int32_t>(low >> 16);
    v.Build = static_cast<std::int32_t>(low & 65535u);
    return v;
}

void TVigilVersion::Parse(std::string_view input)
{
    std::string text(input);
    while (CountDottedWords(text) < 4)
        text += ".0";
    const auto d1 = text.find('.');
    const auto d2 = text.find('.', d1 + 1);
    const auto d3 = text.find('.', d2 + 1);
    const std::string_view t(text);
    Major = PartValue(t.substr(0, d1));
    Minor = PartValue(t.substr(d1 + 1, d2 - d1 - 1));
    Release = PartValue(t.substr(d2 + 1, d3 - d2 - 1));
    // Build takes everything after the third dot, so "1.2.3.4.5" leaves "4.5" here and Build
    // becomes 0.
    Build = PartValue(t.substr(d3 + 1));
}

std::uint32_t TVigilVersion::High() const
{
    // Version 2.5 packs as 2 * 65536 + 5 = 131077.
    return (static_cast<std::uint32_t>(Major) << 16) + static_cast<std::uint32_t>(Minor);
}

std::uint32_t TVigilVersion::Low() const
{
    return (static_cast<std::uint32_t>(Release) << 16) + static_cast<std::uint32_t>(Build);
}

std::string TVigilVersion::AsString() const
{
    return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release) + "." +
           std::to_string(Build);
}

bool TVigilVersion::IsValid() const
{
    return static_cast<std::int64_t>(Major) + Minor + Release + Build > 0;
}

bool TVigilVersion::IsNewerThan(const TVigilVersion& o) const
{
    if (Major != o.Major) return Major > o.Major;
    if (Minor != o.Minor) return Minor > o.Minor;
    if (Release != o.Release) return Release > o.Release;
    return Build > o.Build;
}

bool TVigilVersion::IsNewerThanHiLo(std::uint32_t high, std::uint32_t low) const
{
    // Comparing High first and then Low gives the same order as IsNewerThan while every part is in
    // 0..65535.
    return High() > high || (High() == high && Low() > low);
}

} // namespace sv
