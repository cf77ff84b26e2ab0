// TBitmapResize: nearest-neighbour stretch and letterbox, as pixel tables. Each source pixel
// carries its own coordinates, so a target pixel tells which source pixel it came from.
#include "app/tools/bitmap_resize.h"

#include "components/graphics/bitmap32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sv {
namespace {

constexpr TColor32 kBorder = TBitmapResize::kBorderColor;

// Pixel (x, y) holds 0xFF01yyxx: opaque, its own position, never the border colour.
TColor32 tagColour(int x, int y)
{
    return 0xFF010000u | (static_cast<TColor32>(y) << 8) | static_cast<TColor32>(x);
}

void fillBitmap(TCustomBitmap32& bitmap, int width, int height)
{
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, tagColour(x, y));
}

// The bitmap as rows of source positions: "x,y" per pixel, "-" for the border colour.
std::vector<std::string> table(const TCustomBitmap32& bitmap)
{
    std::vector<std::string> rows;
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::string row;
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor32 c = bitmap.GetPixel(x, y);
            if (!row.empty()) row += ' ';
            row += c == kBorder ? std::string("-")
                                : std::to_string(c & 0xFF) + "," + std::to_string((c >> 8) & 0xFF);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(BitmapResizeTest, NearestNeighbourByIntegerDivision)
{
    struct Case
    {
        int fromWidth, fromHeight, toWidth, toHeight;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Shrinking takes columns 0 and 2 (4 * c div 2) and both rows.
        {4, 2, 2, 2, {"0,0 2,0", "0,1 2,1"}},
        // Growing repeats each pixel.
        {2, 2, 4, 3, {"0,0 0,0 1,0 1,0", "0,0 0,0 1,0 1,0", "0,1 0,1 1,1 1,1"}},
        // 3 -> 2: columns 0 and 1 (3 * 1 div 2 = 1), never the last one.
        {3, 1, 2, 1, {"0,0 1,0"}},
        // One pixel fills everything.
        {1, 1, 3, 2, {"0,0 0,0 0,0", "0,0 0,0 0,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight));
        TCustomBitmap32 bitmap;
        fillBitmap(bitmap, c.fromWidth, c.fromHeight);
        TBitmapResize::Resize(bitmap, c.toWidth, false, c.toHeight);
        EXPECT_EQ(table(bitmap), c.expected);
    }
}

TEST(BitmapResizeTest, SameSizeAndEmptyBitmapsAreLeftAlone)
{
    TCustomBitmap32 bitmap;
    fillBitmap(bitmap, 3, 2);
    const auto before = table(bitmap);
    TBitmapResize::Resize(bitmap, 3, true, 2);
    EXPECT_EQ(table(bitmap), before);
    TBitmapResize::Resize(bitmap, 0, false, 5);
    EXPECT_EQ(table(bitmap), before);

    TCustomBitmap32 empty;
    TBitmapResize::Resize(empty, 48, false, 48);
    EXPECT_EQ(empty.Width(), 0);
}

TEST(BitmapResizeTest, LetterboxAddsEqualBordersRoundedHalfToEven)
{
    struct Case
    {
        int fromWidth, fromHeight, width, height;
        int newWidth, newHeight;
    };
    const Case cases[] = {
        {200, 100, 48, 48, 200, 200}, // vertical border (200 - 100) / 2 = 50
        {100, 200, 48, 48, 200, 200}, // horizontal border 50
        {4, 1, 1, 1, 4, 5},           // 1.5 rounds to 2 -> 1 + 4
        {6, 1, 1, 1, 6, 5},           // 2.5 rounds to 2 (even) -> 1 + 4
        {1, 4, 1, 1, 5, 4},           // horizontal 1.5 -> 2
        {1, 6, 1, 1, 5, 6},           // horizontal 2.5 -> 2
        {2, 1, 2, 1, 2, 1},           // same ratio: nothing
        {1, 1, 2, 1, 1, 1},           // horizontal 0.5 -> 0: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to " +
                     std::to_string(c.width) + ":" + std::to_string(c.height));
        TCustomBitmap32 bitmap;
        fillBitmap(bitmap, c.fromWidth, c.fromHeight);
        TBitmapResize::Letterbox(bitmap, c.width, c.height);
        EXPECT_EQ(bitmap.Width(), c.newWidth);
        EXPECT_EQ(bitmap.Height(), c.newHeight);
    }
}

TEST(BitmapResizeTest, LetterboxCentresTheOldPixels)
{
    TCustomBitmap32 bitmap;
    fillBitmap(bitmap, 2, 1);
    TBitmapResize::Letterbox(bitmap, 1, 1); // vertical border 0.5 -> 0: nothing
    EXPECT_EQ(table(bitmap), (std::vector<std::string>{"0,0 1,0"}));
    fillBitmap(bitmap, 3, 1);
    TBitmapResize::Letterbox(bitmap, 1, 1); // vertical border 1
    EXPECT_EQ(table(bitmap), (std::vector<std::string>{"- - -", "0,0 1,0 2,0", "- - -"}));
}

TEST(BitmapResizeTest, KeepAspectLetterboxesBeforeStretching)
{
    TCustomBitmap32 bitmap;
    fillBitmap(bitmap, 4, 2);
    // 4x2 -> letterbox to 4x4 (rows 1 and 2 hold the picture) -> 2x2 takes rows 0 and 2.
    TBitmapResize::Resize(bitmap, 2, true, 2);
    EXPECT_EQ(table(bitmap), (std::vector<std::string>{"- -", "0,1 2,1"}));

    // Without keeping the aspect the same picture is stretched: no border.
    fillBitmap(bitmap, 4, 2);
    TBitmapResize::Resize(bitmap, 2, false, 2);
    EXPECT_EQ(table(bitmap), (std::vector<std::string>{"0,0 2,0", "0,1 2,1"}));
}

TEST(BitmapResizeTest, ACoverOf200By100BecomesAStretchedJukeboxIcon)
{
    TCustomBitmap32 bitmap;
    fillBitmap(bitmap, 200, 100);
    TBitmapResize::Resize(bitmap, 48, false, 48);
    ASSERT_EQ(bitmap.Width(), 48);
    ASSERT_EQ(bitmap.Height(), 48);
    for (int r : {0, 1, 23, 47})
        for (int c : {0, 1, 24, 47})
            EXPECT_EQ(bitmap.GetPixel(c, r), tagColour(200 * c / 48, 100 * r / 48)) << c << "," << r;
}

} // namespace
} // namespace sv
