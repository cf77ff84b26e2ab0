// The integer grid.
#include "components/graphics/ordinal_maps.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(IntegerMap, SizeAndValues)
{
    TIntegerMap map;
    EXPECT_TRUE(map.IsEmpty());
    int resizes = 0;
    map.OnResize = [&](TPlainInterfacedPersistent*) { ++resizes; };
    // A negative width becomes 0 and the height is kept; with no area the map is empty.
    EXPECT_TRUE(map.SetSize(-5, 10));
    EXPECT_EQ(map.Width(), 0);
    EXPECT_EQ(map.Height(), 10);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_TRUE(map.SetSize(3, 2));
    // Setting the size it already has returns false and does not call OnResize, hence 2 resizes.
    EXPECT_FALSE(map.SetSize(3, 2));
    EXPECT_EQ(resizes, 2);
    *map.ValueAddress(2, 1) = 7;
    // Row-major storage: (2,1) in a 3-wide map is index 1*3 + 2 = 5.
    EXPECT_EQ(map.Bits()[5], 7);
}

} // namespace
} // namespace sv
