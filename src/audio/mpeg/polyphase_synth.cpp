// Polyphase synthesis: a fast 32-point cosine transform into the filter's history of past
// values, then the 512-tap synthesis window.
#include "audio/mpeg/polyphase_synth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SV_MPEG_AVX2 1
#endif

namespace sv {

namespace {

// The first half of the synthesis prototype (symmetric about 256) in units of 2^-16.
constexpr int32_t kPrototype[257] = {
    0,     -1,    -1,    -1,    -1,    -1,    -1,    -2,    -2,    -2,    -2,    -3,    -3,    -4,    -4,
    -5,    -5,    -6,    -7,    -7,    -8,    -9,    -10,   -11,   -13,   -14,   -16,   -17,   -19,   -21,
    -24,   -26,   -29,   -31,   -35,   -38,   -41,   -45,   -49,   -53,   -58,   -63,   -68,   -73,   -79,
    -85,   -91,   -97,   -104,  -111,  -117,  -125,  -132,  -139,  -147,  -154,  -161,  -169,  -176,  -183,
    -190,  -196,  -202,  -208,  -213,  -218,  -222,  -225,  -227,  -228,  -228,  -227,  -224,  -221,  -215,
    -208,  -200,  -189,  -177,  -163,  -146,  -127,  -106,  -83,   -57,   -29,   2,     36,    72,    111,
    153,   197,   244,   294,   347,   401,   459,   519,   581,   645,   711,   779,   848,   919,   991,
    1064,  1137,  1210,  1283,  1356,  1428,  1498,  1567,  1634,  1698,  1759,  1817,  1870,  1919,  1962,
    2001,  2032,  2057,  2075,  2085,  2087,  2080,  2063,  2037,  2000,  1952,  1893,  1822,  1739,  1644,
    1535,  1414,  1280,  1131,  970,   794,   605,   402,   185,   -45,   -288,  -545,  -814,  -1095, -1388,
    -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788, -5153, -5517, -5879, -6237, -6589,
    -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585, -9727, -9838, -9916, -9959,
    -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134, -6574, -5959, -5288,
    -4561, -3776, -2935, -2037, -1082, -70,   998,   2122,  3300,  4533,  5818,  7154,  8540,  9975,  11455,
    12980, 14548, 16155, 17799, 19478, 21189, 22929, 24694, 26482, 28289, 30112, 31947, 33791, 35640, 37489,
    39336, 41176, 43006, 44821, 46617, 48390, 50137, 51853, 53534, 55178, 56778, 58333, 59838, 61289, 62684,
    64019, 65290, 66494, 67629, 68692, 69679, 70590, 71420, 72169, 72835, 73415, 73908, 74313, 74630, 74856,
    74992, 75038,
};

struct SynthTables
{
    alignas(32) float window[512];
    // 0.5 / cos(pi * (2b + 1) / (4n)) for the butterfly stages n = 16, 8, 4, 2, 1
    float cosines[5][16];

    SynthTables()
    {
        for (int n = 0; n < 512; ++n) {
            const int folded = n <= 256 ? n : 512 - n;
            // The sign alternation per 64 taps carries the cosine modulation's phase across
            // the history's blocks.
            const float sign = ((n / 64) & 1) ? -1.0f : 1.0f;
            window[n] = sign * static_cast<float>(kPrototype[folded]) / 65536.0f;
        }
        for (int stage = 0, n = 16; stage < 5; ++stage, n >>= 1)
            for (int b = 0; b < n; ++b)
                cosines[stage][b] = static_cast<float>(0.5 / std::cos(M_PI * (2 * b + 1) / (4.0 * n)));
    }
};

const SynthTables& synthTables()
{
    static const SynthTables t;
    return t;
}

// A channel's history: 64 values per slot, the newest first. The window of a slot reads its
// own and the 15 slots before it, contiguous; new slots go in front, and when the front is
// reached the newest 15 move to the back (every 30-odd slots, cheaper than a ring kept twice).
constexpr int kHistoryBlocks = 48;
constexpr int kWindowBlocks = 16;

// Several slots run through the transform at once, one slot per vector lane: every lane
// sees exactly the operations the one-slot transform would do, so every route (one lane,
// four or eight) gives the same values bit for bit.
#if defined(__GNUC__)
#define SV_LANES_INLINE [[gnu::always_inline]] inline
#define SV_UNROLL _Pragma("GCC unroll 32")
#else
#define SV_LANES_INLINE inline
#define SV_UNROLL
#endif

// DCT-II of size 2n (X[k] = sum x[i] cos(pi (2i + 1) k / 4n)) by recursive halving; `Stage`
// indexes the cosine factors of size n. The sizes are template arguments so that every stage
// unrolls into straight-line code; V is float or a vector of lanes.
template <typename V, int Size, int Stage>
SV_LANES_INLINE void FastDct(const SynthTables& t, const V* in, V* out)
{
    if constexpr (Size == 1) {
        out[0] = in[0];
    } else {
        constexpr int half = Size / 2;
        V even[half];
        V odd[half];
        const float* factors = t.cosines[Stage];
        SV_UNROLL
        for (int i = 0; i < half; ++i) {
            even[i] = in[i] + in[Size - 1 - i];
            odd[i] = (in[i] - in[Size - 1 - i]) * factors[i];
        }
        V evenOut[half];
        V oddOut[half];
        FastDct<V, half, Stage + 1>(t, even, evenOut);
        FastDct<V, half, Stage + 1>(t, odd, oddOut);
        SV_UNROLL
        for (int k = 0; k + 1 < half; ++k) {
            out[2 * k] = evenOut[k];
            out[2 * k + 1] = oddOut[k] + oddOut[k + 1];
        }
        out[Size - 2] = evenOut[half - 1];
        out[Size - 1] = oddOut[half - 1];
    }
}

// The general case of LoadLanes below, kept out of line so that the transform's code is not
// duplicated for it. Lanes past `count` only need finite values: where the plane goes on,
// they take the next sub-band's, so that most rows still load whole.
template <typename V>
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
void LoadPartialLanes(const float* plane, int stride, int first, int count, int limit, V* in)
{
    constexpr int lanes = sizeof(V) / sizeof(float);
    for (int sb = 0; sb < 32; ++sb) {
        V v{};
        const float* from = plane + sb * stride + first;
        if (sb < limit) {
            if (sb * stride + first + lanes <= 32 * stride)
                std::memcpy(&v, from, sizeof(V));
            else
                std::memcpy(&v, from, sizeof(float) * static_cast<size_t>(count));
        }
        in[sb] = v;
    }
}

// The 64 values a slot adds to its history follow from the 32-point transform by the cosines'
// symmetry.
template <typename V> SV_LANES_INLINE void Matrix(const V* dct, V* rows)
{
    SV_UNROLL
    for (int i = 0; i < 16; ++i)
        rows[i] = dct[16 + i];
    rows[16] = V{};
    SV_UNROLL
    for (int i = 17; i < 48; ++i)
        rows[i] = -dct[48 - i];
    SV_UNROLL
    for (int i = 48; i < 64; ++i)
        rows[i] = -dct[i - 48];
}

// Sub-bands 0..31 of `count` (up to the lane count) slots from a plane laid out
// [sub-band][stride], from slot `first` on; sub-bands from `limit` on read as zero, lanes
// past `count` as any finite values.
template <typename V>
SV_LANES_INLINE void LoadLanes(const float* plane, int stride, int first, int count, int limit, V* in)
{
    constexpr int lanes = sizeof(V) / sizeof(float);
    if (count == lanes && limit == 32) {
        SV_UNROLL
        for (int sb = 0; sb < 32; ++sb)
            std::memcpy(&in[sb], plane + sb * stride + first, sizeof(V));
        return;
    }
    LoadPartialLanes(plane, stride, first, count, limit, in);
}

// The transform and the matrixing of up to one slot per lane: rows[r] holds value r of every
// slot's 64.
template <typename V>
SV_LANES_INLINE void TransformLanes(const SynthTables& t, const float* plane, int stride, int first,
                                    int count, int limit, V* rows)
{
    V in[32];
    V dct[32];
    LoadLanes(plane, stride, first, count, limit, in);
    FastDct<V, 32, 0>(t, in, dct);
    Matrix(dct, rows);
}

// The routes below write slot `first + l` of `count` at blocks + 64 * (count - 1 - l): the
// newest slot first, as the history keeps them.

#if !defined(__SSE2__)
// One slot at a time.
void TransformSlots(const SynthTables& t, const float* plane, int stride, int first, int count, int limit,
                    float* blocks)
{
    for (int l = 0; l < count; ++l)
        TransformLanes<float>(t, plane, stride, first + l, 1, limit, blocks + 64 * (count - 1 - l));
}
#endif

#if defined(__SSE2__)
typedef float Lanes4 __attribute__((vector_size(16)));

// Four slots at a time, turned back into slot order four rows at a time.
void TransformSlotsSse2(const SynthTables& t, const float* plane, int stride, int first, int count, int limit,
                        float* blocks)
{
    alignas(16) Lanes4 rows[64];
    TransformLanes(t, plane, stride, first, count, limit, rows);
    for (int r = 0; r < 64; r += 4) {
        __m128 a = rows[r];
        __m128 b = rows[r + 1];
        __m128 c = rows[r + 2];
        __m128 d = rows[r + 3];
        _MM_TRANSPOSE4_PS(a, b, c, d);
        const __m128 slots[4] = {a, b, c, d};
        for (int l = 0; l < count; ++l)
            _mm_store_ps(blocks + 64 * (count - 1 - l) + r, slots[l]);
    }
}
#endif

#if defined(SV_MPEG_AVX2)
typedef float Lanes8 __attribute__((vector_size(32)));

// Eight slots at a time, turned back into slot order eight rows at a time.
__attribute__((target("avx2"))) void TransformSlotsAvx2(const SynthTables& t, const float* plane, int stride,
                                                        int first, int count, int limit, float* blocks)
{
    alignas(32) Lanes8 rows[64];
    TransformLanes(t, plane, stride, first, count, limit, rows);
    for (int r = 0; r < 64; r += 8) {
        const __m256 t0 = _mm256_unpacklo_ps(rows[r], rows[r + 1]);
        const __m256 t1 = _mm256_unpackhi_ps(rows[r], rows[r + 1]);
        const __m256 t2 = _mm256_unpacklo_ps(rows[r + 2], rows[r + 3]);
        const __m256 t3 = _mm256_unpackhi_ps(rows[r + 2], rows[r + 3]);
        const __m256 t4 = _mm256_unpacklo_ps(rows[r + 4], rows[r + 5]);
        const __m256 t5 = _mm256_unpackhi_ps(rows[r + 4], rows[r + 5]);
        const __m256 t6 = _mm256_unpacklo_ps(rows[r + 6], rows[r + 7]);
        const __m256 t7 = _mm256_unpackhi_ps(rows[r + 6], rows[r + 7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 slots[8] = {
            _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
            _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
            _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
            _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31),
        };
        for (int l = 0; l < count; ++l)
            _mm256_store_ps(blocks + 64 * (count - 1 - l) + r, slots[l]);
    }
}
#endif

// The 32 window sums of one slot, four at a time: sums[j] accumulates
// window[64 i + j] * base[128 i + j] and window[64 i + 32 + j] * base[128 i + 96 + j] over i.
void WindowSums(const float* window, const float* base, float* sums)
{
#if defined(__SSE2__)
    for (int j = 0; j < 32; j += 4) {
        __m128 sum = _mm_setzero_ps();
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
        for (int i = 0; i < 8; ++i) {
            const float* w0 = window + 64 * i + j;
            const float* v0 = base + 128 * i + j;
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(w0), _mm_loadu_ps(v0)));
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(w0 + 32), _mm_loadu_ps(v0 + 96)));
        }
        _mm_store_ps(sums + j, sum);
    }
#else
    for (int j = 0; j < 32; ++j)
        sums[j] = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const float* w0 = window + 64 * i;
        const float* v0 = base + 128 * i;
        for (int j = 0; j < 32; ++j) {
            sums[j] += w0[j] * v0[j];
            sums[j] += w0[32 + j] * v0[96 + j];
        }
    }
#endif
}

#if defined(SV_MPEG_AVX2)
// The same sums eight at a time, each lane accumulated in the same order. No fused
// multiply-add: the products are rounded before the sums as on the narrow route.
__attribute__((target("avx2"))) void WindowSumsAvx2(const float* window, const float* base, float* sums)
{
    for (int j = 0; j < 32; j += 8) {
        __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const float* w0 = window + 64 * i + j;
            const float* v0 = base + 128 * i + j;
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_load_ps(w0), _mm256_loadu_ps(v0)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_load_ps(w0 + 32), _mm256_loadu_ps(v0 + 96)));
        }
        _mm256_store_ps(sums + j, sum);
    }
}
#endif

bool detectWideVectors()
{
#if defined(SV_MPEG_AVX2)
    __builtin_cpu_init(); // this runs among the static initializers
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// A plain flag rather than a function's static: the synthesis asks it several times a slot.
bool g_wideVectors = detectWideVectors();

bool& wideVectors()
{
    return g_wideVectors;
}

} // namespace

bool MpegWideVectors()
{
    return wideVectors();
}

bool SetMpegWideVectors(bool on)
{
#if defined(SV_MPEG_AVX2)
    wideVectors() = on && __builtin_cpu_supports("avx2");
#else
    (void)on;
#endif
    return wideVectors();
}

int16_t ClipToPcm16(float value)
{
    const float rounded = std::nearbyint(value);
    if (!(rounded < 32767.0f)) return rounded != rounded ? 0 : 32767;
    if (rounded < -32768.0f) return -32768;
    return static_cast<int16_t>(rounded);
}

float TAudioSynth::Window(int n)
{
    return synthTables().window[n & 511];
}

TAudioSynth::TAudioSynth() : WindowTable(synthTables().window) {}

void TAudioSynth::Setup(bool layer3, int eightBit, int modeOrChannels, int reduction)
{
    if (eightBit >= 0 && modeOrChannels >= 0 && reduction >= 0) {
        Layer3 = layer3;
        EightBit_ = eightBit != 0;
        Reduction = reduction > 2 ? 2 : reduction;
        if (layer3) {
            Mode = modeOrChannels > 0 ? kDual : kMono;
            OutputChannels_ = modeOrChannels > 0 ? 2 : 1;
        } else {
            Mode = modeOrChannels > kRightOnly ? kDual : modeOrChannels;
            OutputChannels_ = Mode == kDual ? 2 : 1;
        }
    }
    for (auto& history : History)
        history.fill(0.0f);
    Newest = {kHistoryBlocks - (kWindowBlocks - 1), kHistoryBlocks - (kWindowBlocks - 1)};
}

namespace {

#if defined(__SSE2__)
// Eight filter outputs as 16-bit PCM. Clamping before the conversion gives what rounding then
// clipping gives; the conversion rounds to nearest even like std::nearbyint, and a NaN
// becomes 0 as in ClipToPcm16.
inline __m128i ToPcm16x8(const float* values)
{
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    __m128 a = _mm_mul_ps(_mm_loadu_ps(values), scale);
    __m128 b = _mm_mul_ps(_mm_loadu_ps(values + 4), scale);
    a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
    b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
    a = _mm_max_ps(_mm_min_ps(a, high), low);
    b = _mm_max_ps(_mm_min_ps(b, high), low);
    return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}
#endif

#if defined(SV_MPEG_AVX2)
// Eight filter outputs as 16-bit PCM in the low halves of 32-bit lanes, exactly as
// ToPcm16x8 converts them.
__attribute__((target("avx2"))) inline __m256i ToPcm16In32x8(const float* values)
{
    __m256 a = _mm256_mul_ps(_mm256_loadu_ps(values), _mm256_set1_ps(32768.0f));
    a = _mm256_and_ps(a, _mm256_cmp_ps(a, a, _CMP_ORD_Q));
    a = _mm256_max_ps(_mm256_min_ps(a, _mm256_set1_ps(32767.0f)), _mm256_set1_ps(-32768.0f));
    return _mm256_cvtps_epi32(a);
}

// StorePair's 16-bit little-endian case eight pairs at a time: each pair is one 32-bit lane.
__attribute__((target("avx2"))) void StorePairAvx2(const float* left, const float* right, int count,
                                                   uint8_t* out)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (int n = 0; n < count; n += 8) {
        const __m256i l = _mm256_and_si256(ToPcm16In32x8(left + n), low);
        const __m256i r = _mm256_slli_epi32(ToPcm16In32x8(right + n), 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * n), _mm256_or_si256(l, r));
    }
}

// StoreChannel's 16-bit little-endian stereo case eight samples at a time: each pair is one
// 32-bit lane, of which `channel`'s half is replaced.
__attribute__((target("avx2"))) void StoreChannelAvx2(const float* values, int count, uint8_t* out,
                                                      int channel)
{
    const __m256i keep = _mm256_set1_epi32(channel == 0 ? static_cast<int>(0xFFFF0000u) : 0x0000FFFF);
    for (int n = 0; n < count; n += 8) {
        const __m256i pcm = ToPcm16In32x8(values + n);
        const __m256i placed = channel == 0 ? _mm256_andnot_si256(keep, pcm) : _mm256_slli_epi32(pcm, 16);
        auto* pairs = reinterpret_cast<__m256i*>(out + 4 * n);
        _mm256_storeu_si256(pairs,
                            _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(pairs), keep), placed));
    }
}
#endif

// Every `step`th of 32 filter outputs (reduced rates drop the others).
int Keep(const float* sums, int step, float* kept)
{
    int n = 0;
    for (int j = 0; j < 32; j += step, ++n)
        kept[n] = sums[j];
    return n;
}

} // namespace

void TAudioSynth::Store(const float* values, int count, uint8_t* out, int stride) const
{
    if (EightBit_) {
        for (int n = 0; n < count; ++n)
            out[n * stride] = static_cast<uint8_t>((ClipToPcm16(values[n] * 32768.0f) >> 8) + 128);
        return;
    }
    int16_t pcm[32];
    int n = 0;
#if defined(__SSE2__)
    for (; n + 8 <= count; n += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + n), ToPcm16x8(values + n));
#endif
    for (; n < count; ++n)
        pcm[n] = ClipToPcm16(values[n] * 32768.0f);
    if constexpr (std::endian::native == std::endian::little) {
        if (stride == 1) {
            std::memcpy(out, pcm, sizeof(int16_t) * static_cast<size_t>(count));
            return;
        }
        for (n = 0; n < count; ++n)
            std::memcpy(out + 2 * n * stride, pcm + n, sizeof(int16_t));
        return;
    }
    for (n = 0; n < count; ++n) {
        const uint16_t bits = static_cast<uint16_t>(pcm[n]);
        out[2 * n * stride] = static_cast<uint8_t>(bits & 0xFF);
        out[2 * n * stride + 1] = static_cast<uint8_t>(bits >> 8);
    }
}

void TAudioSynth::StorePair(const float* left, const float* right, int count, uint8_t* out) const
{
#if defined(SV_MPEG_AVX2)
    if (!EightBit_ && std::endian::native == std::endian::little && wideVectors() && count % 8 == 0) {
        StorePairAvx2(left, right, count, out);
        return;
    }
#endif
#if defined(__SSE2__)
    if (!EightBit_ && std::endian::native == std::endian::little) {
        int n = 0;
        for (; n + 8 <= count; n += 8) {
            const __m128i l = ToPcm16x8(left + n);
            const __m128i r = ToPcm16x8(right + n);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * n), _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * n + 16), _mm_unpackhi_epi16(l, r));
        }
        if (n < count) {
            Store(left + n, count - n, out + 4 * n, 2);
            Store(right + n, count - n, out + 4 * n + 2, 2);
        }
        return;
    }
#endif
    Store(left, count, out, 2);
    Store(right, count, out + (EightBit_ ? 1 : 2), 2);
}

void TAudioSynth::Transform(int filter, const float* plane, int stride, int first, int count)
{
    const SynthTables& t = synthTables();
    float* history = History[filter].data();
    int& newest = Newest[filter];
    if (newest < count) {
        std::memmove(history + 64 * (kHistoryBlocks - (kWindowBlocks - 1)), history + 64 * newest,
                     sizeof(float) * 64 * (kWindowBlocks - 1));
        newest = kHistoryBlocks - (kWindowBlocks - 1);
    }
    newest -= count;
    float* blocks = history + 64 * newest;
    // Reduced rates keep only the sub-bands below the new Nyquist frequency, so dropping
    // samples afterwards cannot alias.
    const int limit = 32 >> Reduction;
#if defined(SV_MPEG_AVX2)
    // A short block (the last of a Layer III granule's 18 slots) fits the narrower route.
    if (wideVectors() && count > 4) {
        TransformSlotsAvx2(t, plane, stride, first, count, limit, blocks);
        return;
    }
#endif
#if defined(__SSE2__)
    for (int l = 0; l < count; l += 4) {
        const int n = std::min(4, count - l);
        TransformSlotsSse2(t, plane, stride, first + l, n, limit, blocks + 64 * (count - l - n));
    }
#else
    TransformSlots(t, plane, stride, first, count, limit, blocks);
#endif
}

void TAudioSynth::WindowSlot(int filter, int back, float* sums) const
{
    const float* base = History[filter].data() + 64 * (Newest[filter] + back);
    // All 32 sums side by side, each accumulated in the same order as a single one would be.
#if defined(SV_MPEG_AVX2)
    if (wideVectors()) {
        WindowSumsAvx2(WindowTable, base, sums);
        return;
    }
#endif
    WindowSums(WindowTable, base, sums);
}

void TAudioSynth::StoreChannel(const float* values, int count, uint8_t* out, int channels, int channel) const
{
    const int bytes = EightBit_ ? 1 : 2;
#if defined(SV_MPEG_AVX2)
    if (channels == 2 && !EightBit_ && std::endian::native == std::endian::little && wideVectors() &&
        count % 8 == 0) {
        StoreChannelAvx2(values, count, out, channel);
        return;
    }
#endif
#if defined(__SSE2__)
    if (channels == 2 && !EightBit_ && std::endian::native == std::endian::little) {
        // Each 32-bit pair of samples keeps the other channel's half.
        const __m128i keep = _mm_set1_epi32(channel == 0 ? static_cast<int>(0xFFFF0000u) : 0x0000FFFF);
        const __m128i zero = _mm_setzero_si128();
        int n = 0;
        for (; n + 8 <= count; n += 8) {
            const __m128i pcm = ToPcm16x8(values + n);
            const __m128i low = channel == 0 ? _mm_unpacklo_epi16(pcm, zero) : _mm_unpacklo_epi16(zero, pcm);
            const __m128i high = channel == 0 ? _mm_unpackhi_epi16(pcm, zero) : _mm_unpackhi_epi16(zero, pcm);
            auto* pairs = reinterpret_cast<__m128i*>(out + 4 * n);
            _mm_storeu_si128(pairs, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(pairs), keep), low));
            _mm_storeu_si128(pairs + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(pairs + 1), keep), high));
        }
        if (n < count) Store(values + n, count - n, out + 4 * n + channel * bytes, 2);
        return;
    }
#endif
    Store(values, count, out + channel * bytes, channels);
}

void TAudioSynth::SynthFilter(int filter, const float* plane, int stride, int slots, uint8_t* out,
                              int channels, int channel)
{
    const int perSlot = SamplesPerSlot();
    const int bytes = EightBit_ ? 1 : 2;
    const int step = 1 << Reduction;
    for (int first = 0; first < slots; first += kBlockSlots) {
        const int count = std::min(kBlockSlots, slots - first);
        Transform(filter, plane, stride, first, count);
        for (int l = 0; l < count; ++l) {
            alignas(32) float sums[32];
            WindowSlot(filter, count - 1 - l, sums);
            uint8_t* slotOut = out + static_cast<size_t>(first + l) * perSlot * channels * bytes;
            if (step == 1) {
                StoreChannel(sums, 32, slotOut, channels, channel);
            } else {
                float kept[32];
                const int n = Keep(sums, step, kept);
                StoreChannel(kept, n, slotOut, channels, channel);
            }
        }
    }
}

void TAudioSynth::SynthPlanes(const float* left, const float* right, int slots, uint8_t* out)
{
    switch (Mode) {
    case kDual:
        break;
    case kDualToMono: {
        std::vector<float>& mixed = Mixed;
        mixed.resize(static_cast<size_t>(32 * slots));
        for (size_t i = 0; i < mixed.size(); ++i)
            mixed[i] = (left[i] + right[i]) * 0.5f;
        SynthFilter(0, mixed.data(), slots, slots, out, 1, 0);
        return;
    }
    case kRightOnly:
        SynthFilter(0, right, slots, slots, out, 1, 0);
        return;
    default:
        SynthFilter(0, left, slots, slots, out, 1, 0);
        return;
    }
    const int perSlot = SamplesPerSlot();
    const int bytes = EightBit_ ? 1 : 2;
    const int step = 1 << Reduction;
    for (int first = 0; first < slots; first += kBlockSlots) {
        const int count = std::min(kBlockSlots, slots - first);
        Transform(0, left, slots, first, count);
        Transform(1, right, slots, first, count);
        for (int l = 0; l < count; ++l) {
            alignas(32) float sums[2][32];
            WindowSlot(0, count - 1 - l, sums[0]);
            WindowSlot(1, count - 1 - l, sums[1]);
            uint8_t* slotOut = out + static_cast<size_t>(first + l) * perSlot * 2 * bytes;
            if (step == 1) {
                StorePair(sums[0], sums[1], 32, slotOut);
            } else {
                float kept[2][32];
                const int count = Keep(sums[0], step, kept[0]);
                Keep(sums[1], step, kept[1]);
                StorePair(kept[0], kept[1], count, slotOut);
            }
        }
    }
}

void TAudioSynth::SynthSlots(const float* samples, int slots, uint8_t* out)
{
    // [slot][channel][32] into one plane per channel.
    std::vector<float>& planes = Planes;
    planes.resize(static_cast<size_t>(64 * slots));
    for (int s = 0; s < slots; ++s)
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb)
                planes[static_cast<size_t>((ch * 32 + sb) * slots + s)] = samples[s * 64 + ch * 32 + sb];
    SynthPlanes(planes.data(), planes.data() + 32 * slots, slots, out);
}

void TAudioSynth::SynthGranule(const float* granule, int channel, uint8_t* out)
{
    const int filter = channel & 1;
    SynthFilter(filter, granule, 18, 18, out, OutputChannels_, filter);
}

} // namespace sv

#undef SV_MPEG_AVX2
#undef SV_LANES_INLINE
#undef SV_UNROLL
