/*
 * Classifies single bytes and compares, searches and converts 8-bit text by ASCII rules. One set
 * of 256-entry tables, built at compile time, gives each byte its type flags and its lower, upper
 * and swapped case. Every classification and case-blind function reads these tables, so bytes 0x80
 * and above carry no flags and map to themselves.
 */
#include "components/core/ansi_strings.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sv {

namespace {

struct CharTables
{
    // type holds the flags for each byte value. lower, upper and reflect hold the mapped byte,
    // e.g. upper['a'] is 'A' (97 - 32 = 65).
    std::array<std::uint16_t, 256> type{};
    std::array<char, 256> lower{}, upper{}, reflect{};
};

// Built from the ASCII rules rather than a locale: in UTF-8 a byte of 0x80 or above is only
// a piece of a character, never a letter of its own.
constexpr CharTables buildTables()
{
    CharTables t;
    for (unsigned c = 0; c < 256; ++c) {
        std::uint16_t f = 0;
        const bool up = c >= 'A' && c <= 'Z';
        const bool low = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        if (up) f |= kC1Upper | kC1Alpha;
        if (low) f |= kC1Lower | kC1Alpha;
        if (digit) f |= kC1Digit;
        if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) f |= kC1XDigit;
        // Space covers the blank and tab, line feed, vertical tab, form feed and carriage return
        // (9 to 13); blank covers only the blank and tab.
        if (c == ' ' || (c >= 9 && c <= 13)) f |= kC1Space;
        if (c == ' ' || c == '\t') f |= kC1Blank;
        if (c < 32 || c == 127) f |= kC1Cntrl;
        // Punctuation is every visible ASCII byte, 33 to 126, that is neither a letter nor a
        // digit.
        if (c > 32 && c < 127 && !up && !low && !digit) f |= kC1Punct;
        t.type[c] = f;
        t.lower[c] = static_cast<char>(up ? c + 32 : c);
        t.upper[c] = static_cast<char>(low ? c - 32 : c);
        t.reflect[c] = up ? t.lower[c] : low ? t.upper[c] : static_cast<char>(c);
    }
    return t;
}

constexpr CharTables kTables = buildTables();

// Bytes above 0x7F are negative where char is signed; the cast keeps the table index within 0 to
// 255.
unsigned char byteOf(char c)
{
    return static_cast<unsigned char>(c);
}

} // namespace

std::uint16_t CharType(char c)
{
    return kTables.type[byteOf(c)];
}
char CharLower(char c)
{
    return kTables.lower[byteOf(c)];
}
char CharUpper(char c)
{
    return kTables.upper[byteOf(c)];
}
char CharReflect(char c)
{
    return kTables.reflect[byteOf(c)];
}

bool CharIsUpper(char c)
{
    return CharType(c) & kC1Upper;
}
bool CharIsLower(char c)
{
    return CharType(c) & kC1Lower;
}
bool CharIsDigit(char c)
{
    return CharType(c) & kC1Digit;
}

namespace {

bool sameFolded(char a, char b)
{
    return CharUpper(a) == CharUpper(b);
}

} // namespace

int CompareText(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes compare unsigned after upper-casing, so "abc" against "ABD" gives -1 and a byte of
        // 0x80 sorts after every ASCII byte. When one text is a prefix of the other, the shorter
        // one comes first.
        const auto ca = static_cast<unsigned char>(CharUpper(a[i]));
        const auto cb = static_cast<unsigned char>(CharUpper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so texts of different length are never equal.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameFolded);
}

bool StartsText(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

bool ContainsText(std::string_view sub, std::string_view text)
{
    // std::search returns text.begin() for an empty sub, and that equals text.end() only when text
    // is empty; the second test makes that case true as well.
    return std::search(text.begin(), text.end(), sub.begin(), sub.end(), sameFolded) != text.end() ||
           sub.empty();
}

std::string UpperText(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = CharUpper(c);
    return out;
}

std::string LowerText(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = CharLower(c);
    return out;
}

bool CharIsHexDigit(char c)
{
    // Gives the same result as the kC1XDigit flag, found without the table.
    return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || CharIsDigit(c);
}

bool IsLineBreakChar(char c)
{
    return c == '\r' || c == '\n';
}

char AnsiReplacementChar()
{
    return '?';
}

std::size_t StrReplaceChar(std::string& s, char from, char to)
{
    if (from == to) return 0;
    std::size_t count = 0;
    for (char& c : s) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

void TruncateAtNul(std::string& s)
{
    const auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
}

std::size_t StrFind(std::string_view text, std::string_view pattern)
{
    const auto nul = text.find('\0');
    // The text is cut at its first NUL before searching, so nothing after it can match.
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (pattern.empty()) return 0;
    const auto at = text.find(pattern);
    // The position is 1-based: "abcabc" with "ca" is found at index 2 and reported as 3, which
    // leaves 0 to mean not found.
    return at == std::string_view::npos ? 0 : at + 1;
}

std::string BufToStrWithNul(const void* buffer, std::int64_t n)
{
    // The limit keeps n + 1 within 0x7FFFFFFF.
    constexpr std::int64_t kMaxLength = 0x7FFFFFFE;
    if (n < 0 || n > kMaxLength || (!buffer && n > 0)) return {};
    // The terminator is ours: the caller's buffer holds exactly n bytes, so nothing past
    // them is read.
    std::string result(static_cast<std::size_t>(n) + 1, '\0');
    if (n > 0) std::memcpy(result.data(), buffer, static_cast<std::size_t>(n));
    return result;
}

void SplitInt64(std::uint32_t& low, std::uint32_t& high, std::int64_t value)
{
    // Works on the two's-complement bits: -1 gives 0xFFFFFFFF in both halves, and 0x100000002
    // gives low 2, high 1.
    const auto u = static_cast<std::uint64_t>(value);
    low = static_cast<std::uint32_t>(u);
    high = static_cast<std::uint32_t>(u >> 32);
}

std::int64_t Int64Max(std::int64_t a, std::int64_t b)
{
    return a > b ? a : b;
}
std::int64_t Int64Min(std::int64_t a, std::int64_t b)
{
    return a < b ? a : b;
}

} // namespace sv
