/*
 * Fits 32-bit bitmaps in place. Letterbox pads a picture with bands of kBorderColor to a target
 * ratio without scaling it. Resize stretches by nearest neighbour, and with keepAspect it
 * letterboxes first whenever the ratios differ, so the bands are stretched along with the picture.
 * Both leave the bitmap untouched on an empty picture, a size below 1 x 1, or a result above
 * kMaxPixels. Border widths are rounded half to even whatever rounding mode the thread is in.
 */
#include "app/tools/bitmap_resize.h"

#include "components/graphics/bitmap32.h"

#include <cfenv>
#include <cmath>
#include <vector>

namespace sv {

namespace {

// Round to nearest, a half to the even neighbour, whatever rounding mode the thread is in.
std::int32_t roundHalfEven(double value)
{
    // The caller's rounding mode is saved and restored, so its floating-point environment is the
    // same after the call; under FE_TONEAREST, 2.5 gives 2 and 3.5 gives 4.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return static_cast<std::int32_t>(rounded);
}

// A picture bigger than this would come from a broken file; the jukebox never asks for one.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

} // namespace

void TBitmapResize::Letterbox(TCustomBitmap32& bitmap, std::int32_t width, std::int32_t height)
{
    const std::int32_t oldWidth = bitmap.Width();
    const std::int32_t oldHeight = bitmap.Height();
    if (width <= 0 || height <= 0 || oldWidth <= 0 || oldHeight <= 0) return;
    // Example: 200 x 100 to a ratio of 1 : 1 gives target 1.0 and current 2.0 > target, so
    // vertical = round((200 / 1 - 100) / 2) = 50, making 200 x 200 with 50-row bands above and
    // below.
    const float target = static_cast<float>(width) / static_cast<float>(height);
    const float current = static_cast<float>(oldWidth) / static_cast<float>(oldHeight);
    std::int32_t horizontal = 0;
    std::int32_t vertical = 0;
    if (current > target)
        vertical = roundHalfEven((static_cast<double>(oldWidth) / target - oldHeight) / 2);
    else
        horizontal = roundHalfEven((static_cast<double>(oldHeight) * target - oldWidth) / 2);
    // Equal ratios, or a gap that rounds to 0, leave the bitmap as it is: 101 x 100 to 1 : 1 gives
    // (101 - 100) / 2 = 0.5, which rounds to 0.
    if (horizontal <= 0 && vertical <= 0) return;
    const std::int64_t newWidth = oldWidth + 2 * std::int64_t{horizontal};
    const std::int64_t newHeight = oldHeight + 2 * std::int64_t{vertical};
    // The sizes are 64-bit so the product cannot overflow; a result above the limit returns with
    // nothing changed.
    if (newWidth * newHeight > kMaxPixels) return;
    // The old pixels are copied out first because Clear below overwrites the bitmap they would be
    // read from.
    const std::vector<TColor32> old(bitmap.Bits(),
                                    bitmap.Bits() + std::size_t(oldWidth) * std::size_t(oldHeight));
    bitmap.SetSize(static_cast<std::int32_t>(newWidth), static_cast<std::int32_t>(newHeight));
    bitmap.Clear(kBorderColor);
    for (std::int32_t y = 0; y < oldHeight; ++y)
        for (std::int32_t x = 0; x < oldWidth; ++x)
            bitmap.SetPixel(x + horizontal, y + vertical,
                            old[std::size_t(y) * std::size_t(oldWidth) + std::size_t(x)]);
    bitmap.Changed();
}

void TBitmapResize::Resize(TCustomBitmap32& bitmap, std::int32_t width, bool keepAspect, std::int32_t height)
{
    if (width <= 0 || height <= 0 || bitmap.Width() <= 0 || bitmap.Height() <= 0) return;
    // The area check comes before any work, so an oversized request never letterboxes either.
    if (std::int64_t{width} * height > kMaxPixels) return;
    if (bitmap.Width() == width && bitmap.Height() == height) return;
    // Cross products compared in 64 bits test the ratio exactly: 400 x 300 to 200 x 150 gives 150
    // * 400 == 200 * 300, so no bands are added.
    if (keepAspect && std::int64_t{height} * bitmap.Width() != std::int64_t{width} * bitmap.Height())
        Letterbox(bitmap, width, height);
    // These are read after Letterbox, which may have grown the picture, so the stretch takes the
    // padded size.
    const std::int64_t copyWidth = bitmap.Width();
    const std::int64_t copyHeight = bitmap.Height();
    const std::vector<TColor32> copy(bitmap.Bits(), bitmap.Bits() + copyWidth * copyHeight);
    bitmap.SetSize(width, height);
    for (std::int32_t r = 0; r < height; ++r) {
        // Integer division picks the nearest source row: 300 source rows into 150 make row r read
        // row 2r. Columns use the same rule, and the products stay in 64 bits.
        const std::int64_t sourceRow = copyHeight * r / height;
        for (std::int32_t c = 0; c < width; ++c)
            bitmap.SetPixel(c, r,
                            copy[static_cast<std::size_t>(sourceRow * copyWidth + copyWidth * c / width)]);
    }
    bitmap.Changed();
}

} // namespace sv
