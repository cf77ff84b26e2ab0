// 8-bit character and string helpers. 8-bit text is UTF-8 here, so the character classes
// and case maps cover ASCII; bytes of multi-byte sequences are neither letters nor digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

// Character-type flags, as the classification of one byte reports them.
constexpr std::uint16_t kC1Upper = 0x0001;
constexpr std::uint16_t kC1Lower = 0x0002;
constexpr std::uint16_t kC1Digit = 0x0004;
constexpr std::uint16_t kC1Space = 0x0008;
constexpr std::uint16_t kC1Punct = 0x0010;
constexpr std::uint16_t kC1Cntrl = 0x0020;
constexpr std::uint16_t kC1Blank = 0x0040;
constexpr std::uint16_t kC1XDigit = 0x0080;
constexpr std::uint16_t kC1Alpha = 0x0100;

std::uint16_t CharType(char c);
char CharLower(char c);
char CharUpper(char c);
// Lower case of an upper-case letter, upper case of a lower-case one, else the byte itself.
char CharReflect(char c);

bool CharIsUpper(char c);
bool CharIsLower(char c);
bool CharIsDigit(char c);
bool CharIsHexDigit(char c);
bool IsLineBreakChar(char c);

// Case-blind text: only the ASCII letters fold; every other byte, a piece of a UTF-8 character
// included, stands for itself.
// <0, 0 or >0, as the texts compare with their letters in upper case.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view text, std::string_view prefix);
bool EndsText(std::string_view text, std::string_view suffix);
// Whether sub occurs in text; an empty sub always does.
bool ContainsText(std::string_view sub, std::string_view text);
// The text with its ASCII letters in upper case: CompareText(a, b) has the sign of
// UpperText(a).compare(UpperText(b)), so a sort can fold each text once.
std::string UpperText(std::string_view text);
// The text with its ASCII letters in lower case.
std::string LowerText(std::string_view text);

// The character that stands for one the 8-bit encoding cannot hold.
char AnsiReplacementChar();

// Replaces every byte equal to from by to, in place; the count replaced (0 when from == to).
std::size_t StrReplaceChar(std::string& s, char from, char to);
// Cuts the string at its first NUL byte, if any.
void TruncateAtNul(std::string& s);
// 1-based position of pattern in text (which ends at its first NUL); 0 when absent or empty.
std::size_t StrFind(std::string_view text, std::string_view pattern);
// The n bytes of buffer followed by a NUL (n + 1 bytes); empty when n is negative, above
// 0x7FFFFFFE or the buffer is missing.
std::string BufToStrWithNul(const void* buffer, std::int64_t n);

void SplitInt64(std::uint32_t& low, std::uint32_t& high, std::int64_t value);
std::int64_t Int64Max(std::int64_t a, std::int64_t b);
std::int64_t Int64Min(std::int64_t a, std::int64_t b);

} // namespace sv
