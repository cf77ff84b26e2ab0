// The 32-bit ARGB pixel and its channels.
#pragma once

#include <cstdint>

namespace sv {

// Alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
using TColor32 = uint32_t;

// The class library's "no colour" value: a control or picture without a colour of its own.
inline constexpr uint32_t clNone = 0x1FFFFFFF;

constexpr TColor32 kBlack32 = 0xFF000000;
constexpr TColor32 kWhite32 = 0xFFFFFFFF;

constexpr uint32_t AlphaOf(TColor32 c)
{
    return c >> 24;
}
constexpr uint32_t RedOf(TColor32 c)
{
    return (c >> 16) & 0xFF;
}
constexpr uint32_t GreenOf(TColor32 c)
{
    return (c >> 8) & 0xFF;
}
constexpr uint32_t BlueOf(TColor32 c)
{
    return c & 0xFF;
}

constexpr TColor32 Color32(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0xFF)
{
    return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

// A class-library colour value (0x00BBGGRR; negative = system colour index in the low byte,
// looked up in `systemColors` when given) as an opaque TColor32.
TColor32 Color32FromWinColor(int32_t winColor, const uint32_t* systemColors = nullptr,
                             int systemColorCount = 0);

} // namespace sv
