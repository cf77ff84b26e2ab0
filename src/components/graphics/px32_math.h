// Plain helpers every pixel unit uses: 16.16 fixed point, clamps, swaps, rectangles and the
// coordinate wrap routines of the wrap modes.
#pragma once

#include <cstdint>

namespace sv {

using TFixed = int32_t; // 16.16, signed

constexpr TFixed kFixedOne = 0x10000;
constexpr TFixed kFixedHalf = 0x7FFF;
constexpr TFixed kFixedMax = 0x7FFFFFFF;
constexpr TFixed kFixedMin = static_cast<TFixed>(0x80000000);

struct TRect
{
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct TFixedRect
{
    TFixed Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TFixedRect&, const TFixedRect&) = default;
};

struct TFloatRect
{
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TFloatRect&, const TFloatRect&) = default;
};

enum class TWrapMode
{
    wmClamp,
    wmRepeat,
    wmMirror
};

// Rounding of a 16.16 value to an integer edge.
enum class TRectRounding
{
    rrClosest = 0,
    rrOutside = 1,
    rrInside = 2
};

inline TFixed FixedFloor(TFixed a)
{
    return a >> 16;
}
inline TFixed FixedCeil(TFixed a)
{
    return static_cast<TFixed>((static_cast<int64_t>(a) + 0xFFFF) >> 16);
}
// Exactly .5 rounds down.
inline TFixed FixedRound(TFixed a)
{
    return static_cast<TFixed>((static_cast<int64_t>(a) + kFixedHalf) >> 16);
}
inline TFixed FixedMul(TFixed a, TFixed b)
{
    return static_cast<TFixed>(
        static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(a) * b) >> 16));
}
// Truncates toward zero; a zero divisor saturates toward the dividend's sign (0 / 0 is 0).
TFixed FixedDiv(TFixed a, TFixed b);
inline bool IsPowerOf2(int32_t n)
{
    return (n & (n - 1)) == 0;
}
inline TFixed ToFixed16(int32_t n)
{
    return static_cast<TFixed>(static_cast<uint32_t>(n) << 16);
}
// round(x * 65536), ties to even as the processor rounds.
TFixed FloatToFixed16(double x);

inline int32_t ClampByte(int32_t v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
// Raised to low first, then cut to high: high wins when low > high.
inline int32_t Clamp(int32_t v, int32_t low, int32_t high)
{
    if (v < low) v = low;
    if (v > high) v = high;
    return v;
}
inline int32_t ClampRange(int32_t v, int32_t low, int32_t high)
{
    return Clamp(v, low, high);
}
inline int32_t ClampZeroTo(int32_t v, int32_t high)
{
    return v > high ? high : (v < 0 ? 0 : v);
}
inline void SwapInt(int32_t& a, int32_t& b)
{
    const int32_t t = a;
    a = b;
    b = t;
}
inline void OrderPair(int32_t& a, int32_t& b)
{
    if (b < a) SwapInt(a, b);
}
// Overlap allowed.
void MoveLongword(const uint32_t* source, uint32_t* destination, int32_t count);
// Truncates toward zero; the remainder takes the dividend's sign. A zero divisor answers 0
// with the whole dividend as remainder.
int32_t DivideWithRemainder(int32_t dividend, int32_t divisor, int32_t& remainder);

TRect MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
TFixedRect MakeFixedRect(TFixed left, TFixed top, TFixed right, TFixed bottom);
TFixedRect FixedRectFromRect(const TRect& r);
TFloatRect FloatRectFromRect(const TRect& r);
TRect FixedRectToRect(const TFixedRect& r, TRectRounding mode);
// False (and r = 0, 0, 0, 0) when the two do not meet.
bool RectIntersection(TRect& r, const TRect& a, const TRect& b);
bool RectIsEmpty(const TRect& r);
TFloatRect InflateFloatRect(const TFloatRect& r, float dx, float dy);

// (value, low, high) -> a value in [low, high].
using TWrapProc = int32_t (*)(int32_t value, int32_t low, int32_t high);

int32_t WrapClamp(int32_t value, int32_t low, int32_t high);
int32_t WrapRepeat(int32_t value, int32_t low, int32_t high);
int32_t WrapMirror(int32_t value, int32_t low, int32_t high);
int32_t WrapRepeatPow2(int32_t value, int32_t low, int32_t high);
int32_t WrapMirrorPow2(int32_t value, int32_t low, int32_t high);

TWrapProc WrapProcForMode(TWrapMode mode);
TWrapProc GetWrapProc(TWrapMode mode, int32_t low, int32_t high);

} // namespace sv
