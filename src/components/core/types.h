// Basic text types shared by every library of the program.
//
// Wide strings are UTF-16, as the tag formats and the component model expect; surrogate pairs
// are kept as two units. 8-bit strings (std::string) hold UTF-8, the system code page here.
#pragma once

#include <string>

namespace sv {

using WideChar = char16_t;
using WideString = std::u16string;
using UCS4 = char32_t;

constexpr UCS4 kReplacementChar = 0xFFFD;
constexpr UCS4 kMaxBmpCodePoint = 0xFFFF;
constexpr UCS4 kMaxUtf16CodePoint = 0x10FFFF;
constexpr UCS4 kMaxUcs4 = 0x7FFFFFFF;
constexpr unsigned kSurrogateShift = 10;
constexpr UCS4 kSurrogateBase = 0x10000;
constexpr UCS4 kSurrogateMask = 0x3FF;

} // namespace sv
