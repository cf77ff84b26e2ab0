// Pixel channels and conversion from class-library colours.
#include "components/graphics/color32.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(Color32, Channels)
{
    // Color32 takes red, green, blue and alpha but packs them as 0xAARRGGBB, with alpha 255 when
    // omitted.
    const TColor32 c = Color32(0x12, 0x34, 0x56, 0x78);
    EXPECT_EQ(c, 0x78123456u);
    EXPECT_EQ(AlphaOf(c), 0x78u);
    EXPECT_EQ(RedOf(c), 0x12u);
    EXPECT_EQ(GreenOf(c), 0x34u);
    EXPECT_EQ(BlueOf(c), 0x56u);
    EXPECT_EQ(Color32(1, 2, 3), 0xFF010203u);
}

TEST(Color32, FromClassLibraryColour)
{
    EXPECT_EQ(Color32FromWinColor(0x00563412), 0xFF123456u); // 0x00BBGGRR, byte-swapped
    const uint32_t system[] = {0x00000000, 0x00FF8000};
    // A top byte of 0xFF selects an entry of the given system table, byte-swapped like an ordinary
    // colour: index 1 holds 0x00FF8000 and so gives 0xFF0080FF.
    EXPECT_EQ(Color32FromWinColor(static_cast<int32_t>(0xFF000001), system, 2), 0xFF0080FFu);
    EXPECT_EQ(Color32FromWinColor(static_cast<int32_t>(0xFF000009), system, 2), 0xFF000000u); // unknown index
}

} // namespace
} // namespace sv
