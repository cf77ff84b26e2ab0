// Fixed point, rectangles and coordinate wrapping.
#include "components/graphics/px32_math.h"

#include <cmath>
#include <cstring>

namespace sv {

TFixed FixedDiv(TFixed a, TFixed b)
{
    if (b == 0) return a > 0 ? kFixedMax : (a < 0 ? kFixedMin : 0);
    // The shift is done in 64 bits and truncates toward zero; only the low 32 bits of the quotient
    // are kept. For example, 3.0 / 2.0 gives 196608 * 65536 / 131072 = 98304, which is 1.5.
    const int64_t q = (static_cast<int64_t>(a) * 65536) / b;
    return static_cast<TFixed>(static_cast<uint32_t>(static_cast<uint64_t>(q)));
}

TFixed FloatToFixed16(double x)
{
    return static_cast<TFixed>(std::nearbyint(x * 65536.0));
}

void MoveLongword(const uint32_t* source, uint32_t* destination, int32_t count)
{
    // memmove allows the two ranges to overlap. The same pointer, or a count of 0 or less, returns
    // without copying.
    if (source == destination || count <= 0) return;
    std::memmove(destination, source, static_cast<size_t>(count) * sizeof(uint32_t));
}

int32_t DivideWithRemainder(int32_t dividend, int32_t divisor, int32_t& remainder)
{
    if (divisor == 0) {
        remainder = dividend;
        return 0;
    }
    // Dividing in 64 bits keeps INT32_MIN / -1 out of 32-bit division. For example, -7 / 2 gives
    // -3 with remainder -1.
    const int64_t q = static_cast<int64_t>(dividend) / divisor;
    remainder = static_cast<int32_t>(static_cast<int64_t>(dividend) - q * divisor);
    return static_cast<int32_t>(q);
}

TRect MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return TRect{left, top, right, bottom};
}

TFixedRect MakeFixedRect(TFixed left, TFixed top, TFixed right, TFixed bottom)
{
    return TFixedRect{left, top, right, bottom};
}

TFixedRect FixedRectFromRect(const TRect& r)
{
    return TFixedRect{ToFixed16(r.Left), ToFixed16(r.Top), ToFixed16(r.Right), ToFixed16(r.Bottom)};
}

TFloatRect FloatRectFromRect(const TRect& r)
{
    return TFloatRect{static_cast<float>(r.Left), static_cast<float>(r.Top), static_cast<float>(r.Right),
                      static_cast<float>(r.Bottom)};
}

TRect FixedRectToRect(const TFixedRect& r, TRectRounding mode)
{
    // rrOutside floors the left and top edges and ceils the right and bottom ones, so the result
    // covers the whole rectangle. rrInside does the opposite and collapses crossed edges to zero
    // size: Left 1.5 and Right 1.75 give 2 and 1, and Right becomes 2. Unknown modes round as
    // rrClosest does.
    switch (mode) {
    case TRectRounding::rrOutside:
        return TRect{FixedFloor(r.Left), FixedFloor(r.Top), FixedCeil(r.Right), FixedCeil(r.Bottom)};
    case TRectRounding::rrInside: {
        TRect result{FixedCeil(r.Left), FixedCeil(r.Top), FixedFloor(r.Right), FixedFloor(r.Bottom)};
        if (result.Right < result.Left) result.Right = result.Left;
        if (result.Bottom < result.Top) result.Bottom = result.Top;
        return result;
    }
    case TRectRounding::rrClosest:
    default:
        return TRect{FixedRound(r.Left), FixedRound(r.Top), FixedRound(r.Right), FixedRound(r.Bottom)};
    }
}

bool RectIntersection(TRect& r, const TRect& a, const TRect& b)
{
    TRect result{a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top,
                 a.Right < b.Right ? a.Right : b.Right, a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
    // Edges that only touch pass this test. For example, (0,0,10,10) and (10,0,20,10) return true
    // with the empty rectangle (10,0,10,10). r is written only after the result is built, so it
    // may be a or b.
    if (result.Right < result.Left || result.Bottom < result.Top) {
        r = TRect{};
        return false;
    }
    r = result;
    return true;
}

bool RectIsEmpty(const TRect& r)
{
    // Also true for inverted rectangles.
    return !(r.Left < r.Right && r.Top < r.Bottom);
}

TFloatRect InflateFloatRect(const TFloatRect& r, float dx, float dy)
{
    return TFloatRect{r.Left - dx, r.Top - dy, r.Right + dx, r.Bottom + dy};
}

// The wrap routines take the range [low, high]; an empty clip gives high < low, which has no
// value to wrap into: they answer low then rather than divide by a zero width.

int32_t WrapClamp(int32_t value, int32_t low, int32_t high)
{
    return Clamp(value, low, high);
}

int32_t WrapRepeat(int32_t value, int32_t low, int32_t high)
{
    // The width is taken in 64 bits so that large ranges do not overflow. Values below low count
    // back from high. For example, in [0, 9], -3 gives 9 + (-12 % 10) = 7 and 23 gives 3.
    const int64_t r = static_cast<int64_t>(high) - low + 1;
    if (r <= 0) return low;
    if (value < low) return static_cast<int32_t>(high + (static_cast<int64_t>(value) - high) % r);
    return static_cast<int32_t>(low + (static_cast<int64_t>(value) - low) % r);
}

int32_t WrapMirror(int32_t value, int32_t low, int32_t high)
{
    const int64_t r = static_cast<int64_t>(high) - low + 1;
    if (r <= 0 || r > INT32_MAX) return low;
    // q counts the widths crossed, and an odd count reflects the result. For example, in [0, 9],
    // 12 gives q = 1 and m = 2, so 9 - 2 = 7. Below the range, -1 gives 0, so each edge value
    // appears twice in a row.
    const int64_t d = value < low ? static_cast<int64_t>(value) - high : static_cast<int64_t>(value) - low;
    const int64_t q = d / r;
    const int64_t m = d % r;
    int64_t result = m + (value < low ? high : low);
    if (q & 1) result = static_cast<int64_t>(low) + high - result;
    return static_cast<int32_t>(result);
}

int32_t WrapRepeatPow2(int32_t value, int32_t low, int32_t high)
{
    // high - low works as a bit mask, so the width must be a power of 2; GetWrapProc makes sure of
    // that. For example, in [0, 7], -1 gives 7.
    return low + ((value - low) & (high - low));
}

int32_t WrapMirrorPow2(int32_t value, int32_t low, int32_t high)
{
    const int32_t d = (value - low) & (high - low);
    // The bit equal to the width is set on odd periods, which reflect. For example, in [0, 7], 9
    // gives 7 - 1 = 6, matching WrapMirror.
    if (((value - low) & (high - low + 1)) != 0) return high - d;
    return low + d;
}

TWrapProc WrapProcForMode(TWrapMode mode)
{
    // wmClamp and any value not listed get WrapClamp.
    switch (mode) {
    case TWrapMode::wmRepeat:
        return WrapRepeat;
    case TWrapMode::wmMirror:
        return WrapMirror;
    default:
        return WrapClamp;
    }
}

TWrapProc GetWrapProc(TWrapMode mode, int32_t low, int32_t high)
{
    // The power-of-2 routines are used only for a non-negative, non-empty range. For example, [0,
    // 255] has width 256 and gets WrapRepeatPow2. A single value (width 1) qualifies too and
    // always answers low.
    if (mode == TWrapMode::wmRepeat || mode == TWrapMode::wmMirror) {
        const int64_t r = static_cast<int64_t>(high) - low + 1;
        if (low >= 0 && high >= low && r <= INT32_MAX && IsPowerOf2(static_cast<int32_t>(r)))
            return mode == TWrapMode::wmRepeat ? WrapRepeatPow2 : WrapMirrorPow2;
    }
    return WrapProcForMode(mode);
}

} // namespace sv
