// TBitmapResize: the jukebox's picture fitting. Resize is a plain nearest-neighbour stretch
// (integer division, so the same picture gives the same icon on every machine); Letterbox pads
// a picture to a ratio without scaling it. Both work in place on any 32-bit bitmap and touch
// no widget, so they run on worker threads.
#pragma once

#include <cstdint>

namespace sv {

class TCustomBitmap32;

class TBitmapResize
{
public:
    // The colour Letterbox gives the borders it adds.
    static constexpr std::uint32_t kBorderColor = 0xFF000000;

    // To width x height; with keepAspect a picture of another ratio is letterboxed first. An
    // empty bitmap or a size below 1 x 1 is left alone.
    static void Resize(TCustomBitmap32& bitmap, std::int32_t width, bool keepAspect, std::int32_t height);
    // Grows the bitmap with equal borders (left/right or top/bottom) to the ratio
    // width : height, the old pixels centred.
    static void Letterbox(TCustomBitmap32& bitmap, std::int32_t width, std::int32_t height);
};

} // namespace sv
