// Fixed point, clamps, rectangles and wrap routines.
#include "components/graphics/px32_math.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// FixedRound sends an exact half (0x8000) down to 0 and anything above it up to 1; FixedDiv(1.0,
// 3.0) is 65536 / 3 = 21845.33, truncated to 21845.
TEST(Px32Math, FixedPoint)
{
    EXPECT_EQ(FixedRound(0x8000), 0);
    EXPECT_EQ(FixedRound(0x8001), 1);
    EXPECT_EQ(FixedCeil(1), 1);
    EXPECT_EQ(FixedFloor(-1), -1);
    EXPECT_EQ(FixedMul(3 * kFixedOne, kFixedOne / 2), 3 * kFixedOne / 2);
    EXPECT_EQ(FixedMul(-2 * kFixedOne, 3 * kFixedOne), -6 * kFixedOne);
    EXPECT_EQ(FixedDiv(kFixedOne, 3 * kFixedOne), 21845);
    EXPECT_EQ(FixedDiv(-kFixedOne, 3 * kFixedOne), -21845); // truncates toward zero
    EXPECT_TRUE(IsPowerOf2(0));
    EXPECT_TRUE(IsPowerOf2(64));
    EXPECT_FALSE(IsPowerOf2(6));
    EXPECT_EQ(ToFixed16(-3), -3 * 65536);
    EXPECT_EQ(FloatToFixed16(0.5), 32768);
}

// Dividing by zero saturates to the limit on the dividend's side, and 0 / 0 gives 0;
// DivideWithRemainder then returns quotient 0 and leaves the whole dividend, 7, as remainder.
TEST(Px32Math, DivisionByZeroIsBounded)
{
    EXPECT_EQ(FixedDiv(5, 0), kFixedMax);
    EXPECT_EQ(FixedDiv(-5, 0), kFixedMin);
    EXPECT_EQ(FixedDiv(0, 0), 0);
    int32_t rem = 0;
    EXPECT_EQ(DivideWithRemainder(7, 0, rem), 0);
    EXPECT_EQ(rem, 7);
    EXPECT_EQ(DivideWithRemainder(-7, 2, rem), -3);
    EXPECT_EQ(rem, -1);
}

TEST(Px32Math, Clamps)
{
    EXPECT_EQ(ClampByte(-1), 0);
    EXPECT_EQ(ClampByte(256), 255);
    EXPECT_EQ(Clamp(5, 10, 3), 3); // high wins
    EXPECT_EQ(ClampZeroTo(-4, 9), 0);
    EXPECT_EQ(ClampZeroTo(40, 9), 9);
    int32_t a = 5, b = 2;
    OrderPair(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 5);
    // MoveLongword copies from the first pointer to the second and copes with the overlap: the
    // words 1 to 4 shift up one place, giving 1, 1, 2, 3, 4.
    uint32_t words[5] = {1, 2, 3, 4, 5};
    MoveLongword(words, words + 1, 4);
    EXPECT_EQ(words[4], 4u);
    EXPECT_EQ(words[1], 1u);
}

TEST(Px32Math, Rectangles)
{
    TRect r;
    EXPECT_TRUE(RectIntersection(r, MakeRect(0, 0, 10, 10), MakeRect(5, -5, 20, 5)));
    EXPECT_EQ(r, MakeRect(5, 0, 10, 5));
    EXPECT_FALSE(RectIntersection(r, MakeRect(0, 0, 10, 10), MakeRect(11, 0, 20, 5)));
    EXPECT_EQ(r, TRect{});
    EXPECT_TRUE(RectIsEmpty(MakeRect(3, 3, 3, 9)));
    // In 16.16 fixed point 0x18000 is 1.5, 0x28000 is 2.5 and 0x10001 is just over 1.0. Closest
    // takes halves down; outside ceils 2.5 to 3 and 1.00002 to 2; inside ceils left and top to 2
    // and floors right to 2, and its bottom comes out equal to the top, 2, not 1.
    const TFixedRect f = MakeFixedRect(0x18000, 0x18000, 0x28000, 0x10001);
    EXPECT_EQ(FixedRectToRect(f, TRectRounding::rrClosest), MakeRect(1, 1, 2, 1));
    EXPECT_EQ(FixedRectToRect(f, TRectRounding::rrOutside), MakeRect(1, 1, 3, 2));
    EXPECT_EQ(FixedRectToRect(f, TRectRounding::rrInside), MakeRect(2, 2, 2, 2));
    EXPECT_EQ(FixedRectFromRect(MakeRect(1, 2, 3, 4)), MakeFixedRect(0x10000, 0x20000, 0x30000, 0x40000));
}

TEST(Px32Math, WrapRoutines)
{
    struct Case
    {
        TWrapMode mode;
        int32_t low, high, value, expected;
    };
    // Mirror reflects without repeating the edge: on 0..9, 10 maps to 9 and 12 to 7. Repeat of 8
    // on 2..4 (span 3) gives 2 + (8 - 2) mod 3 = 2.
    const Case cases[] = {
        {TWrapMode::wmRepeat, 0, 9, -1, 9}, {TWrapMode::wmRepeat, 0, 9, 10, 0},
        {TWrapMode::wmMirror, 0, 9, -1, 0}, {TWrapMode::wmMirror, 0, 9, 10, 9},
        {TWrapMode::wmMirror, 0, 9, 12, 7}, {TWrapMode::wmClamp, 0, 9, 12, 9},
        {TWrapMode::wmClamp, 0, 9, -3, 0},  {TWrapMode::wmRepeat, 0, 7, 9, 1}, // power of two
        {TWrapMode::wmMirror, 0, 7, 9, 6},  {TWrapMode::wmMirror, 0, 7, -1, 0},
        {TWrapMode::wmRepeat, 2, 4, 8, 2},  {TWrapMode::wmMirror, 2, 4, 5, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetWrapProc(c.mode, c.low, c.high)(c.value, c.low, c.high), c.expected)
            << static_cast<int>(c.mode) << " " << c.value;
        EXPECT_EQ(WrapProcForMode(c.mode)(c.value, c.low, c.high), c.expected);
    }
}

TEST(Px32Math, WrapOverEmptyClipDoesNotDivideByZero)
{
    // With high below low, repeat and mirror return low (0) while clamp returns high (-1), the
    // same high-wins order as Clamp.
    for (TWrapMode mode : {TWrapMode::wmRepeat, TWrapMode::wmMirror, TWrapMode::wmClamp}) {
        EXPECT_EQ(WrapProcForMode(mode)(5, 0, -1), mode == TWrapMode::wmClamp ? -1 : 0);
        EXPECT_EQ(GetWrapProc(mode, 0, -1)(5, 0, -1), mode == TWrapMode::wmClamp ? -1 : 0);
    }
}

} // namespace
} // namespace sv
