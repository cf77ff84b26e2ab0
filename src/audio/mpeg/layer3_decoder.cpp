// Layer III decoding per the MPEG audio standards, with every read of the side information,
// the reservoir and the Huffman data bounded so that malformed frames only yield silence.
#include "audio/mpeg/layer3_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "audio/mpeg/frame_loader.h"
#include "audio/mpeg/layer3_huffman.h"
#include "audio/mpeg/polyphase_synth.h"

namespace sv {

namespace {

// Scale-factor band boundaries by [MPEG-2, MPEG-1, MPEG-2.5][sample-rate index].
constexpr int16_t kLongBands[3][3][23] = {
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
      232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576}},
};
constexpr int16_t kShortBands[3][3][14] = {
    {{0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    {{0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
     {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
};
// The most bits one big-value pair takes: a code of up to 19 bits, then for each value up to
// 13 linbits and a sign.
constexpr int kMostPairBits = 19 + 2 * (13 + 1);
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                              {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
// MPEG-2 scale-factor partitions by [table][long, short, mixed][partition].
constexpr int kPartitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

struct Layer3Tables
{
    std::vector<float> pow43 = std::vector<float>(8207);
    // 2^(q / 4) for q = kGainLow..kGainHigh: every gain of the requantization is a quarter
    // power of two, and the table holds what std::pow gives for it.
    static constexpr int kGainLow = -1024;
    static constexpr int kGainHigh = 256;
    std::vector<float> gains = std::vector<float>(kGainHigh - kGainLow + 1);

    float Gain(int quarters) const
    {
        if (quarters < kGainLow || quarters > kGainHigh)
            return static_cast<float>(std::pow(2.0, quarters * 0.25));
        return gains[static_cast<size_t>(quarters - kGainLow)];
    }
    float cs[8];
    float ca[8];
    // Cosine kernels of the 18- and 6-point DCT-IV, cos(pi (2m + 1)(2k + 1) / 4n), by
    // [k][m]; the long rows are padded to a multiple of four outputs.
    alignas(32) float dct18[18][24];
    float dct6[6][6];
    float window[4][36];
    // The windows with the signs of the unfolded transform (see Unfold) taken in: lines 9..35
    // of a long block are the negated DCT-IV outputs.
    float signedWindow[4][36];

    Layer3Tables()
    {
        for (size_t i = 0; i < pow43.size(); ++i)
            pow43[i] = static_cast<float>(std::pow(double(i), 4.0 / 3.0));
        for (int q = kGainLow; q <= kGainHigh; ++q)
            gains[static_cast<size_t>(q - kGainLow)] = static_cast<float>(std::pow(2.0, q * 0.25));
        const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            const double sq = std::sqrt(1.0 + c[i] * c[i]);
            cs[i] = static_cast<float>(1.0 / sq);
            ca[i] = static_cast<float>(c[i] / sq);
        }
        for (int k = 0; k < 18; ++k)
            for (int m = 0; m < 24; ++m)
                dct18[k][m] =
                    m < 18 ? static_cast<float>(std::cos(M_PI / 72.0 * (2 * m + 1) * (2 * k + 1))) : 0.0f;
        for (int k = 0; k < 6; ++k)
            for (int m = 0; m < 6; ++m)
                dct6[k][m] = static_cast<float>(std::cos(M_PI / 24.0 * (2 * m + 1) * (2 * k + 1)));
        for (int i = 0; i < 36; ++i) {
            const float longWindow = static_cast<float>(std::sin(M_PI / 36.0 * (i + 0.5)));
            window[0][i] = longWindow;
            // start window
            if (i < 18)
                window[1][i] = longWindow;
            else if (i < 24)
                window[1][i] = 1.0f;
            else if (i < 30)
                window[1][i] = static_cast<float>(std::sin(M_PI / 12.0 * (i - 18 + 0.5)));
            else
                window[1][i] = 0.0f;
            // stop window
            if (i < 6)
                window[3][i] = 0.0f;
            else if (i < 12)
                window[3][i] = static_cast<float>(std::sin(M_PI / 12.0 * (i - 6 + 0.5)));
            else if (i < 18)
                window[3][i] = 1.0f;
            else
                window[3][i] = longWindow;
            window[2][i] = i < 12 ? static_cast<float>(std::sin(M_PI / 12.0 * (i + 0.5))) : 0.0f;
        }
        for (int type = 0; type < 4; ++type)
            for (int i = 0; i < 36; ++i)
                signedWindow[type][i] = i < 9 ? window[type][i] : -window[type][i];
    }
};

const Layer3Tables& layer3Tables()
{
    static const Layer3Tables t;
    return t;
}

// The inverse transform of n inputs to 2n outputs, y[i] = sum x[k] cos(pi (2i + 1 + n)(2k + 1) / 4n),
// is an n-point DCT-IV X unfolded: with p = i + n/2 the kernel is X's for p < n, and
// cos(pi (2p + 1)(2k + 1) / 4n) changes sign from p to 2n - 1 - p and from p to p + 2n. So
// y = (X[n/2..n-1], -X[n-1..0], -X[0..n/2-1]).
template <int N> inline void Unfold(const float* x, float* y)
{
    constexpr int quarter = N / 2;
    for (int i = 0; i < quarter; ++i)
        y[i] = x[i + quarter];
    for (int i = quarter; i < quarter + N; ++i)
        y[i] = -x[N - 1 + quarter - i];
    for (int i = quarter + N; i < 2 * N; ++i)
        y[i] = -x[i - quarter - N];
}

// a[i] *= b[i] for i < n, four at a time where the machine has the instructions.
inline void MultiplyInPlace(float* a, const float* b, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(a + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#endif
    for (; i < n; ++i)
        a[i] *= b[i];
}

// A sub-band's 18 outputs: the first half of its 36 raw values on the previous granule's
// overlap, whose place the second half takes. Every other output of an odd sub-band is
// negated (the frequency inversion ahead of the synthesis).
inline void OverlapAdd(const float* raw, float* prev, float* out, bool oddSubband)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 negate =
        oddSubband ? _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN)) : _mm_setzero_ps();
    for (; i + 4 <= 18; i += 4) {
        _mm_storeu_ps(out + i, _mm_xor_ps(_mm_add_ps(_mm_loadu_ps(raw + i), _mm_loadu_ps(prev + i)), negate));
        _mm_storeu_ps(prev + i, _mm_loadu_ps(raw + 18 + i));
    }
#endif
    for (; i < 18; ++i) {
        const float sum = raw[i] + prev[i];
        out[i] = oddSubband && (i & 1) ? -sum : sum;
        prev[i] = raw[18 + i];
    }
}

// Mid/side to left/right over lines [from, to): sum and difference, scaled.
void MidSide(float* left, float* right, int from, int to, float scale)
{
    int i = from;
#if defined(__SSE2__)
    const __m128 factor = _mm_set1_ps(scale);
    for (; i + 4 <= to; i += 4) {
        const __m128 m = _mm_loadu_ps(left + i);
        const __m128 s = _mm_loadu_ps(right + i);
        _mm_storeu_ps(left + i, _mm_mul_ps(_mm_add_ps(m, s), factor));
        _mm_storeu_ps(right + i, _mm_mul_ps(_mm_sub_ps(m, s), factor));
    }
#endif
    for (; i < to; ++i) {
        const float m = left[i];
        const float s = right[i];
        left[i] = (m + s) * scale;
        right[i] = (m - s) * scale;
    }
}

// The eight butterflies across the boundary ahead of line `boundary`: line boundary - 1 - i
// pairs with line boundary + i.
inline void AliasButterflies(const float* cs, const float* ca, float* xr, int boundary)
{
#if defined(__SSE2__)
    for (int half = 0; half < 8; half += 4) {
        // Lines boundary - 4 - half .. boundary - 1 - half, turned so that lane j meets down's.
        float* upLines = xr + boundary - 4 - half;
        float* downLines = xr + boundary + half;
        const __m128 u =
            _mm_shuffle_ps(_mm_loadu_ps(upLines), _mm_loadu_ps(upLines), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 d = _mm_loadu_ps(downLines);
        const __m128 c = _mm_loadu_ps(cs + half);
        const __m128 a = _mm_loadu_ps(ca + half);
        const __m128 up = _mm_sub_ps(_mm_mul_ps(u, c), _mm_mul_ps(d, a));
        const __m128 down = _mm_add_ps(_mm_mul_ps(d, c), _mm_mul_ps(u, a));
        _mm_storeu_ps(upLines, _mm_shuffle_ps(up, up, _MM_SHUFFLE(0, 1, 2, 3)));
        _mm_storeu_ps(downLines, down);
    }
#else
    for (int i = 0; i < 8; ++i) {
        float& up = xr[boundary - 1 - i];
        float& down = xr[boundary + i];
        const float u = up;
        const float d = down;
        up = u * cs[i] - d * ca[i];
        down = d * cs[i] + u * ca[i];
    }
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SV_MPEG_AVX2 1
// The 18 outputs of the 18-point DCT-IV in three registers.
struct Dct18Columns
{
    __m256 x0to7;
    __m256 x8to15;
    __m256 x16x17; // and zeros
};

// The unfolded, windowed transform onto the overlap; see LongBlockAvx2.
__attribute__((target("avx2"), always_inline)) inline void
FinishLongAvx2(const Dct18Columns& x, const float* signedWindow, float* prev, float* out, bool oddSubband)
{
    const __m256 x16x9to15 = _mm256_blend_ps(x.x8to15, x.x16x17, 0x01);
    const __m256 x9to16 = _mm256_permutevar8x32_ps(x16x9to15, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
    const __m256 x16to9 = _mm256_permutevar8x32_ps(x16x9to15, _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1));
    const __m256 x7to0 = _mm256_permutevar8x32_ps(x.x0to7, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    const float x8 = _mm256_cvtss_f32(x.x8to15);
    const __m128 x16x17 = _mm256_castps256_ps128(x.x16x17);
    const float x17 = _mm_cvtss_f32(_mm_shuffle_ps(x16x17, x16x17, 1));
    const float* w = signedWindow;
    // Raw outputs 0..17 (X9..X17, then -X17..-X9) onto the overlap; 18..35 (-X8..-X0, -X0..-X8)
    // become the next overlap.
    __m256 low = _mm256_add_ps(_mm256_mul_ps(x9to16, _mm256_loadu_ps(w)), _mm256_loadu_ps(prev));
    const float line8 = x17 * w[8] + prev[8];
    const float line9 = x17 * w[9] + prev[9];
    __m256 high = _mm256_add_ps(_mm256_mul_ps(x16to9, _mm256_loadu_ps(w + 10)), _mm256_loadu_ps(prev + 10));
    _mm256_storeu_ps(prev + 1, _mm256_mul_ps(x7to0, _mm256_loadu_ps(w + 19)));
    _mm256_storeu_ps(prev + 9, _mm256_mul_ps(x.x0to7, _mm256_loadu_ps(w + 27)));
    prev[0] = x8 * w[18];
    prev[17] = x8 * w[35];
    if (oddSubband) {
        // Every other output of an odd sub-band is negated (lines 1, 3, ..: lanes 1, 3, 5, 7).
        const __m256 oddLanes =
            _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
        low = _mm256_xor_ps(low, oddLanes);
        high = _mm256_xor_ps(high, oddLanes);
    }
    _mm256_storeu_ps(out, low);
    out[8] = line8;
    out[9] = oddSubband ? -line9 : line9;
    _mm256_storeu_ps(out + 10, high);
}

// A long block's sub-band from its 18 lines to its 18 outputs, with the overlap of the
// previous granule added and the next one's kept, all in registers. The 18-point DCT-IV runs
// eight columns at a time (the last eight padded with zeros), each column accumulated in the
// same order as on the narrow route and without fused multiply-add; the unfolding is done by
// lane moves and the signed window, so both routes give the same values.
__attribute__((target("avx2"))) void LongBlockAvx2(const Layer3Tables& t, const float* in,
                                                   const float* signedWindow, float* prev, float* out,
                                                   bool oddSubband)
{
    Dct18Columns x{_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int k = 0; k < 18; ++k) {
        const __m256 value = _mm256_set1_ps(in[k]);
        const float* row = t.dct18[k];
        x.x0to7 = _mm256_add_ps(x.x0to7, _mm256_mul_ps(value, _mm256_load_ps(row)));
        x.x8to15 = _mm256_add_ps(x.x8to15, _mm256_mul_ps(value, _mm256_load_ps(row + 8)));
        x.x16x17 = _mm256_add_ps(x.x16x17, _mm256_mul_ps(value, _mm256_load_ps(row + 16)));
    }
    FinishLongAvx2(x, signedWindow, prev, out, oddSubband);
}

// Two neighbouring long-block sub-bands, an even one and the odd one after it (18 lines,
// overlap values and outputs further on). Each column's sum waits on the one before it; two
// sub-bands side by side give the processor twice the independent sums to overlap.
__attribute__((target("avx2"))) void LongBlockPairAvx2(const Layer3Tables& t, const float* in,
                                                       const float* evenWindow, const float* oddWindow,
                                                       float* prev, float* out)
{
    Dct18Columns even{_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    Dct18Columns odd = even;
    for (int k = 0; k < 18; ++k) {
        const float* row = t.dct18[k];
        const __m256 c0 = _mm256_load_ps(row);
        const __m256 c1 = _mm256_load_ps(row + 8);
        const __m256 c2 = _mm256_load_ps(row + 16);
        const __m256 a = _mm256_set1_ps(in[k]);
        const __m256 b = _mm256_set1_ps(in[18 + k]);
        even.x0to7 = _mm256_add_ps(even.x0to7, _mm256_mul_ps(a, c0));
        even.x8to15 = _mm256_add_ps(even.x8to15, _mm256_mul_ps(a, c1));
        even.x16x17 = _mm256_add_ps(even.x16x17, _mm256_mul_ps(a, c2));
        odd.x0to7 = _mm256_add_ps(odd.x0to7, _mm256_mul_ps(b, c0));
        odd.x8to15 = _mm256_add_ps(odd.x8to15, _mm256_mul_ps(b, c1));
        odd.x16x17 = _mm256_add_ps(odd.x16x17, _mm256_mul_ps(b, c2));
    }
    FinishLongAvx2(even, evenWindow, prev, out, false);
    FinishLongAvx2(odd, oddWindow, prev + 18, out + 18, true);
}

// ScaleLines eight lines at a time: the magnitudes gathered from the table, the signs put
// back by flipping the sign bit, as the narrow route's negation does. Returns the lines done.
__attribute__((target("avx2"))) int ScaleLinesAvx2(const float* pow43, const int32_t* values,
                                                   const float* gains, float* out, int count)
{
    const __m256i signBit = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        const __m256 magnitude = _mm256_i32gather_ps(pow43, _mm256_abs_epi32(v), 4);
        const __m256 scaled = _mm256_mul_ps(magnitude, _mm256_loadu_ps(gains + i));
        _mm256_storeu_ps(out + i, _mm256_xor_ps(scaled, _mm256_castsi256_ps(_mm256_and_si256(v, signBit))));
    }
    return i;
}
#endif

// |v|^(4/3) * gain with the sign of v; every |v| is inside the table (at most 15 + (2^13 - 1)).
inline float ScaledValue(const float* pow43, int32_t v, float gain)
{
    const float m = pow43[v < 0 ? -v : v] * gain;
    return v < 0 ? -m : m;
}

// out[i] = ScaledValue(values[i], gains[i]) for i < count.
void ScaleLines(const float* pow43, const int32_t* values, const float* gains, float* out, int count,
                [[maybe_unused]] bool wide)
{
    int i = 0;
#if defined(SV_MPEG_AVX2)
    if (wide) i = ScaleLinesAvx2(pow43, values, gains, out, count);
#endif
    for (; i < count; ++i)
        out[i] = ScaledValue(pow43, values[i], gains[i]);
}

// The 36 outputs of a long block's inverse transform (before the window).
void Imdct36(const Layer3Tables& t, const float* in, float* out)
{
    alignas(16) float x[20];
#if defined(__SSE2__)
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();
    __m128 acc2 = _mm_setzero_ps();
    __m128 acc3 = _mm_setzero_ps();
    __m128 acc4 = _mm_setzero_ps();
    for (int k = 0; k < 18; ++k) {
        const __m128 value = _mm_set1_ps(in[k]);
        const float* row = t.dct18[k];
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(value, _mm_load_ps(row)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(value, _mm_load_ps(row + 4)));
        acc2 = _mm_add_ps(acc2, _mm_mul_ps(value, _mm_load_ps(row + 8)));
        acc3 = _mm_add_ps(acc3, _mm_mul_ps(value, _mm_load_ps(row + 12)));
        acc4 = _mm_add_ps(acc4, _mm_mul_ps(value, _mm_load_ps(row + 16)));
    }
    _mm_store_ps(x, acc0);
    _mm_store_ps(x + 4, acc1);
    _mm_store_ps(x + 8, acc2);
    _mm_store_ps(x + 12, acc3);
    _mm_store_ps(x + 16, acc4);
#else
    for (float& v : x)
        v = 0.0f;
    for (int k = 0; k < 18; ++k)
        for (int m = 0; m < 18; ++m)
            x[m] += in[k] * t.dct18[k][m];
#endif
    Unfold<18>(x, out);
}

// Sets count values to value, four at a time: up to three values past the end are written
// too, which the caller either has room for or overwrites next.
inline void FillFour(float* out, int count, float value)
{
#if defined(__SSE2__)
    const __m128 four = _mm_set1_ps(value);
    for (int i = 0; i < count; i += 4)
        _mm_storeu_ps(out + i, four);
#else
    for (int i = 0; i < count; ++i)
        out[i] = value;
#endif
}

// Whether all 18 values of a sub-band are zero (either sign; a NaN is not).
inline bool IsSilent(const float* in)
{
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    __m128 nonzero = _mm_cmpneq_ps(_mm_loadu_ps(in), zero);
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(in + 4), zero));
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(in + 8), zero));
    nonzero = _mm_or_ps(nonzero, _mm_cmpneq_ps(_mm_loadu_ps(in + 12), zero));
    return _mm_movemask_ps(nonzero) == 0 && in[16] == 0.0f && in[17] == 0.0f;
#else
    for (int k = 0; k < 18; ++k)
        if (!(in[k] == 0.0f)) return false;
    return true;
#endif
}

// The 12 outputs of one short window's inverse transform; `in` holds its 6 inputs 3 apart.
void Imdct12(const Layer3Tables& t, const float* in, float* out)
{
    float x[6] = {};
    for (int k = 0; k < 6; ++k)
        for (int m = 0; m < 6; ++m)
            x[m] += in[3 * k] * t.dct6[k][m];
    Unfold<6>(x, out);
}

// Four small signed values widened to 32 bits.
inline void StoreQuad(const int8_t* values, int32_t* out)
{
#if defined(__SSE2__)
    int32_t packed;
    std::memcpy(&packed, values, sizeof packed);
    __m128i bytes = _mm_cvtsi32_si128(packed);
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    bytes = _mm_unpacklo_epi16(bytes, bytes); // each byte four times over: its sign reaches down
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srai_epi32(bytes, 24));
#else
    for (int k = 0; k < 4; ++k)
        out[k] = values[k];
#endif
}

} // namespace

// Bits of a byte range, most significant first; reads past the end give zeros and only
// move the position, so a caller compares the position with its own limit. The bits ahead
// are kept in a 64-bit word that is refilled eight bytes at a time, so that a Huffman pair
// with its linbits and signs costs shifts, not byte loads.
class TL3Dec::BitReader
{
public:
    BitReader(const uint8_t* data, int sizeBytes, int startBit)
        : Data(data), SizeBytes(sizeBytes), Next(startBit >> 3)
    {
        Refill();
        Skip(startBit & 7);
    }
    // The next n (0..32) bits without moving the position.
    uint32_t Peek(int n)
    {
        if (Count < n) Refill();
        return n == 0 ? 0u : static_cast<uint32_t>(Ahead >> (64 - n));
    }
    // Drops n (0..32) bits.
    void Skip(int n)
    {
        if (Count < n) Refill();
        Ahead <<= n;
        Count -= n;
    }
    uint32_t Get(int n)
    {
        const uint32_t value = Peek(n);
        Ahead <<= n;
        Count -= n;
        return value;
    }
    uint32_t Bit() { return Get(1); }
    // Makes sure n (0..57) bits are at hand for Look and Drop, which do not check.
    void Reserve(int n)
    {
        if (Count < n) Refill();
    }
    uint32_t Look(int n) const { return static_cast<uint32_t>(Ahead >> (63 - n) >> 1); }
    void Drop(int n)
    {
        Ahead <<= n;
        Count -= n;
    }
    int Position() const { return static_cast<int>(Next * 8 - Count); }

private:
    // Tops the word up to at least 57 bits (from fewer than 57). Where eight bytes remain they
    // come in one load; the bits of a byte only partly taken are taken again by the next
    // refill, which puts the same bits in the same places.
    void Refill()
    {
        if (Next >= 0 && Next + 8 <= SizeBytes) {
            Ahead |= LoadBigEndian64(Data + Next) >> Count;
            const int64_t bytes = (64 - Count) >> 3;
            Next += bytes;
            Count += 8 * bytes;
            return;
        }
        while (Count <= 56) {
            const uint64_t byte = Next >= 0 && Next < SizeBytes ? Data[Next] : 0u;
            Ahead |= byte << (56 - Count);
            ++Next;
            Count += 8;
        }
    }

    // The counts are 64-bit so that they are not of the type of the values a decoder stores
    // between reads: the compiler then keeps them in registers instead of reloading them
    // after every store.
    const uint8_t* Data;
    int64_t SizeBytes;
    int64_t Next;       // the byte after the last one taken into Ahead
    uint64_t Ahead = 0; // the next Count bits, most significant first; zeros (or the same bits) below
    int64_t Count = 0;
};

TL3Dec::TL3Dec(TFrameLoader& loader) : Loader(loader)
{
    layer3Tables();
}

void TL3Dec::Fail(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LastError_ = text;
}

void TL3Dec::FillSilence(uint8_t* buffer, int bytes) const
{
    std::memset(buffer, EightBit ? 128 : 0, static_cast<size_t>(bytes));
}

bool TL3Dec::Init(int reduction, int frequencyLimit, int convertCode)
{
    const TMpegHeader& first = Loader.FirstHeader();
    if (first.LayerIndex() != 2) {
        LastError_ = "Try to decode Another layer than Layer 3";
        return false;
    }
    reduction = std::clamp(reduction, 0, 2);
    EightBit = (convertCode & 8) != 0;
    Conversion = convertCode & 3;
    Channels = first.Channels();
    const int rate = first.SampleRate();
    frequencyLimit = std::max(frequencyLimit, 1000);
    // Every sub-band below the output's Nyquist frequency is kept: at the low sample rates
    // the top sub-band is well inside the audible range.
    const int most = 32 >> reduction;
    SubbandLimit_ = std::min((frequencyLimit * 64 + rate / 2) / rate, most);
    Mpeg1 = first.IsMpeg1();
    BandRow = first.IsMpeg25() ? 2 : first.VersionBit();
    RateIndex = static_cast<int>(std::min<uint32_t>(first.SampleRateIndex(), 2));
    const auto& longs = kLongBands[BandRow][RateIndex];
    const auto& shorts = kShortBands[BandRow][RateIndex];
    // The top scale-factor band (no factor of its own) is kept at every rate.
    BandLimit21 = std::min<int>(longs[22], 18 * SubbandLimit_);
    BandLimit12 = std::min<int>(3 * shorts[13], 18 * SubbandLimit_);
    BandLimit = std::min(BandLimit21 + 8, 18 * SubbandLimit_);
    OutputChannels = (Channels == 1 || Conversion != 0) ? 1 : 2;
    GranuleSamples = 18 * (32 >> reduction);
    const int values = (1152 >> reduction) / (Mpeg1 ? 1 : 2) * OutputChannels;
    FrameBytes_ = EightBit ? values : 2 * values;
    GranuleBytes = GranuleSamples * OutputChannels * (EightBit ? 1 : 2);
    Synth.Setup(true, EightBit ? 1 : 0, OutputChannels - 1, reduction);
    Seek();
    LastError_.clear();
    return true;
}

bool TL3Dec::Seek()
{
    Synth.Setup(true, -1, -1, -1);
    WritePos = 0;
    MainDataBit = 0;
    for (auto& x : Xr)
        x.fill(0.0f);
    for (auto& o : Overlap)
        o.fill(0.0f);
    NonZero[0] = NonZero[1] = 0;
    Mpeg2Granule = 0;
    return true;
}

bool TL3Dec::ReadSideInfo()
{
    const TMpegHeader& header = Loader.CurrentHeader();
    BitReader bits(Loader.FrameBuffer(), 32, 0);
    JointStereo = header.ChannelMode() == 1;
    ModeExtension = JointStereo ? header.ModeExtension() : 0;
    const int granules = Mpeg1 ? 2 : 1;
    if (Mpeg1) {
        MainDataBegin = static_cast<int>(bits.Get(9));
        bits.Get(Channels == 1 ? 5 : 3);
        for (int ch = 0; ch < Channels; ++ch)
            for (int g = 0; g < 4; ++g)
                Scfsi[ch][g] = static_cast<int>(bits.Get(1));
    } else {
        MainDataBegin = static_cast<int>(bits.Get(8));
        bits.Get(Channels == 1 ? 1 : 2);
    }
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < Channels; ++ch) {
            Granule& g = Info[gr][ch];
            g.part23Length = static_cast<int>(bits.Get(12));
            g.bigValues = static_cast<int>(bits.Get(9));
            g.globalGain = static_cast<int>(bits.Get(8));
            g.scalefacCompress = static_cast<int>(bits.Get(Mpeg1 ? 4 : 9));
            g.windowSwitching = bits.Get(1) != 0;
            if (g.windowSwitching) {
                g.blockType = static_cast<int>(bits.Get(2));
                g.mixed = bits.Get(1) != 0;
                g.tableSelect[0] = static_cast<int>(bits.Get(5));
                g.tableSelect[1] = static_cast<int>(bits.Get(5));
                g.tableSelect[2] = 0;
                for (int& gain : g.subblockGain)
                    gain = static_cast<int>(bits.Get(3));
                if (!Mpeg1 && g.blockType == 2) {
                    g.region0 = 5;
                    g.region1 = 15;
                } else {
                    g.region0 = 7;
                    g.region1 = 13;
                }
                // Block type 0 with window switching is forbidden; decode it as long blocks.
            } else {
                g.blockType = 0;
                g.mixed = false;
                for (int& t : g.tableSelect)
                    t = static_cast<int>(bits.Get(5));
                g.subblockGain[0] = g.subblockGain[1] = g.subblockGain[2] = 0;
                g.region0 = static_cast<int>(bits.Get(4));
                g.region1 = static_cast<int>(bits.Get(3));
            }
            g.preflag = Mpeg1 ? static_cast<int>(bits.Get(1)) : 0;
            g.scalefacScale = static_cast<int>(bits.Get(1));
            g.count1Table = static_cast<int>(bits.Get(1));
        }
    return true;
}

void TL3Dec::DecodeFrame(uint8_t* buffer)
{
    const TMpegHeader& header = Loader.CurrentHeader();
    if (!Loader.FrameLoaded() || header.LayerIndex() != 2 || header.Channels() != Channels ||
        header.IsMpeg1() != Mpeg1) {
        if (buffer) FillSilence(buffer, FrameBytes_);
        return;
    }
    ReadSideInfo();
    int start = WritePos - MainDataBegin;
    if (WritePos > kCompactAbove) {
        std::memmove(Reservoir.data(), Reservoir.data() + WritePos - MainDataBegin,
                     static_cast<size_t>(MainDataBegin));
        start = 0;
        WritePos = MainDataBegin;
    }
    const int payload = header.PayloadSize;
    const int sideBytes = Mpeg1 ? (Channels == 1 ? 17 : 32) : (Channels == 1 ? 9 : 17);
    if (payload < 0 || payload > kReservoirSize || WritePos + payload > kReservoirSize ||
        sideBytes + payload > static_cast<int>(TFrameLoader::kFrameBufferSize)) {
        Fail(Mpeg1 ? "MP1L3 Frame #%d : number of bytes in frame is negative of exceed frame max"
                   : "MP2L3 Frame #%d : number of bytes in frame is negative of exceed frame max",
             static_cast<int>(Loader.CurrentFrame()));
        if (buffer) FillSilence(buffer, FrameBytes_);
        return;
    }
    std::memcpy(Reservoir.data() + WritePos, Loader.FrameBuffer() + sideBytes, static_cast<size_t>(payload));
    WritePos += payload;
    if (buffer == nullptr) return;
    if (start < 0) {
        FillSilence(buffer, FrameBytes_);
        return;
    }
    MainDataBit = start * 8;
    DecodeGranule(0, buffer);
    if (Mpeg1)
        DecodeGranule(1, buffer + GranuleBytes);
    else
        Mpeg2Granule ^= 1;
}

void TL3Dec::DecodeGranule(int gr, uint8_t* out)
{
    const int frame = static_cast<int>(Loader.CurrentFrame());
    for (int ch = 0; ch < Channels; ++ch) {
        const Granule& g = Info[gr][ch];
        BitReader bits(Reservoir.data(), WritePos, MainDataBit);
        const int endBit = MainDataBit + g.part23Length;
        MainDataBit = endBit;
        if (Mpeg1)
            ReadScaleFactorsMpeg1(bits, gr, ch);
        else
            ReadScaleFactorsMpeg2(bits, ch);
        int nonZero = 0;
        bool ok = ReadHuffman(bits, gr, ch, endBit, nonZero);
        if (!ok || endBit > WritePos * 8 || bits.Position() > endBit) {
            Fail("MPL3 Frame #%d : Data overrun. Frame is zeroed", frame);
            Xr[static_cast<size_t>(ch)].fill(0.0f);
            NonZero[ch] = 0;
            continue;
        }
        Requantize(gr, ch, nonZero);
    }
    if (Channels == 2) Stereo(gr);
    for (int ch = 0; ch < Channels; ++ch)
        AliasReduce(gr, ch);

    float hybrid[2][576];
    for (int ch = 0; ch < Channels; ++ch)
        Hybrid(gr, ch, hybrid[ch]);
    if (Channels == 1) {
        Synth.SynthGranule(hybrid[0], 0, out);
    } else {
        switch (Conversion) {
        case 0:
            Synth.SynthGranule(hybrid[0], 0, out);
            Synth.SynthGranule(hybrid[1], 1, out);
            break;
        case 1:
            for (int i = 0; i < 576; ++i)
                hybrid[0][i] = (hybrid[0][i] + hybrid[1][i]) * 0.5f;
            Synth.SynthGranule(hybrid[0], 0, out);
            break;
        case 2:
            Synth.SynthGranule(hybrid[0], 0, out);
            break;
        default:
            Synth.SynthGranule(hybrid[1], 0, out);
            break;
        }
    }
}

void TL3Dec::ReadScaleFactorsMpeg1(BitReader& bits, int gr, int ch)
{
    const Granule& g = Info[gr][ch];
    ScaleFactors& sf = Scales[ch];
    const int slen1 = kSlen[g.scalefacCompress][0];
    const int slen2 = kSlen[g.scalefacCompress][1];
    if (g.windowSwitching && g.blockType == 2) {
        int firstShort = 0;
        if (g.mixed) {
            for (int sfb = 0; sfb < 8; ++sfb)
                sf.l[sfb] = static_cast<int>(bits.Get(slen1));
            firstShort = 3;
        }
        for (int sfb = firstShort; sfb < 12; ++sfb)
            for (int w = 0; w < 3; ++w)
                sf.s[sfb][w] = static_cast<int>(bits.Get(sfb < 6 ? slen1 : slen2));
        sf.s[12][0] = sf.s[12][1] = sf.s[12][2] = 0;
        return;
    }
    static constexpr int kGroups[5] = {0, 6, 11, 16, 21};
    for (int group = 0; group < 4; ++group) {
        if (gr == 1 && Scfsi[ch][group]) continue; // granule 0's factors stay
        for (int sfb = kGroups[group]; sfb < kGroups[group + 1]; ++sfb)
            sf.l[sfb] = static_cast<int>(bits.Get(group < 2 ? slen1 : slen2));
    }
    sf.l[21] = sf.l[22] = 0;
}

void TL3Dec::ReadScaleFactorsMpeg2(BitReader& bits, int ch)
{
    const Granule& g = Info[0][ch];
    ScaleFactors& sf = Scales[ch];
    int slen[4] = {};
    int table = 0;
    int sfc = g.scalefacCompress;
    const bool intensityRight = ch == 1 && (ModeExtension & 1);
    Info[0][ch].preflag = 0;
    if (!intensityRight) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            table = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            table = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            Info[0][ch].preflag = 1;
            table = 2;
        }
    } else {
        sfc >>= 1;
        if (sfc < 180) {
            slen[0] = sfc / 36;
            slen[1] = (sfc % 36) / 6;
            slen[2] = (sfc % 36) % 6;
            table = 3;
        } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc % 64) >> 4;
            slen[1] = (sfc % 16) >> 2;
            slen[2] = sfc % 4;
            table = 4;
        } else {
            sfc -= 244;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            table = 5;
        }
    }
    const int kind = (g.windowSwitching && g.blockType == 2) ? (g.mixed ? 2 : 1) : 0;
    // The factors in stream order, then spread over bands (and windows).
    int values[40] = {};
    int limits[40] = {};
    int count = 0;
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < kPartitions[table][kind][p] && count < 40; ++i, ++count) {
            values[count] = static_cast<int>(bits.Get(slen[p]));
            limits[count] = (1 << slen[p]) - 1;
        }
    int k = 0;
    if (kind == 0) {
        for (int sfb = 0; sfb < 21; ++sfb, ++k) {
            sf.l[sfb] = values[k];
            sf.illegalL[sfb] = limits[k];
        }
        sf.l[21] = sf.l[22] = 0;
        sf.illegalL[21] = sf.illegalL[20];
        return;
    }
    int firstShort = 0;
    if (kind == 2) {
        for (int sfb = 0; sfb < 6; ++sfb, ++k) {
            sf.l[sfb] = values[k];
            sf.illegalL[sfb] = limits[k];
        }
        firstShort = 3;
    }
    for (int sfb = firstShort; sfb < 12; ++sfb)
        for (int w = 0; w < 3; ++w, ++k) {
            sf.s[sfb][w] = k < count ? values[k] : 0;
            sf.illegalS[sfb] = k < count ? limits[k] : 0;
        }
    sf.s[12][0] = sf.s[12][1] = sf.s[12][2] = 0;
    sf.illegalS[12] = sf.illegalS[11];
}

bool TL3Dec::ReadHuffman(BitReader& stream, int gr, int ch, int endBit, int& nonZero)
{
    // A copy of the reader that nothing else sees stays in registers through the loops; the
    // caller's reader takes its position back at the end.
    BitReader bits = stream;
    const Granule& g = Info[gr][ch];
    const int frame = static_cast<int>(Loader.CurrentFrame());
    int32_t* is = Quantized.data();
    const auto& longs = kLongBands[BandRow][RateIndex];
    // With window switching the second region runs to the end of the big values.
    int region1Start = longs[std::min(g.region0 + 1, 22)];
    int region2Start = g.windowSwitching ? 576 : longs[std::min(g.region0 + g.region1 + 2, 22)];
    // Every coded value is read, also above the band limit, so that the bits that follow
    // stay in step; the limit applies when the values are kept.
    const int bigEnd = std::min(g.bigValues * 2, 576);
    region1Start = std::min(region1Start, bigEnd);
    region2Start = std::min(region2Start, bigEnd);
    int i = 0;
    // One look-up of the first bits; only the rare longer codes walk the rest of the tree.
    const auto decode = [&bits](const Layer3HuffmanTable& t) -> int {
        const int32_t entry = t.lookup[bits.Look(t.lookupBits)];
        if (entry > 0) {
            bits.Drop(entry & 0xFF);
            return (entry & Layer3HuffmanTable::kLookupInvalid) ? -1 : (entry >> 8) & 0xFF;
        }
        bits.Drop(t.lookupBits);
        int node = -entry;
        for (int depth = t.lookupBits; depth < 24; ++depth) {
            const int32_t v = t.tree[static_cast<size_t>(2 * node + static_cast<int>(bits.Bit()))];
            if (v < 0) return -1 - v;
            if (v == 0) return -1;
            node = v;
        }
        return -1;
    };
    // The sign bits of a pair follow its code, one for each value that is not zero.
    const auto applySigns = [&bits](int& x, int& y) {
        const int signedX = x != 0;
        const int signedY = y != 0;
        const uint32_t signs = bits.Look(2);
        const uint32_t negativeX = (signs >> 1) & static_cast<uint32_t>(signedX);
        const uint32_t negativeY = (signs >> (1 - signedX)) & static_cast<uint32_t>(signedY);
        bits.Drop(signedX + signedY);
        x = negativeX ? -x : x;
        y = negativeY ? -y : y;
    };
    for (int region = 0; region < 3; ++region) {
        const int end = region == 0 ? region1Start : region == 1 ? region2Start : bigEnd;
        const int tableNumber = g.tableSelect[region];
        const Layer3HuffmanTable& table = Layer3Huffman(tableNumber);
        if (table.tree.empty()) {
            // Table 0 (and the unused 4 and 14): all zero, no bits.
            for (; i < end; ++i)
                is[i] = 0;
            continue;
        }
        const int linbits = table.linbits;
        const Layer3SignedLookup& signedLookup = Layer3Signed(tableNumber);
        const std::array<int8_t, 4>* knownValues = signedLookup.values.data();
        const uint8_t* knownLengths = signedLookup.lengths.data();
        for (; i < end; i += 2) {
            bits.Reserve(Layer3SignedLookup::kBits);
            const uint32_t index = bits.Look(Layer3SignedLookup::kBits);
            const int length = knownLengths[index];
            int x = knownValues[index][0];
            int y = knownValues[index][1];
            if (length != 0 && !(length & Layer3SignedLookup::kSignsFollow)) {
                bits.Drop(length);
            } else {
                bits.Reserve(kMostPairBits);
                if (length != 0) {
                    bits.Drop(length & ~Layer3SignedLookup::kSignsFollow);
                } else {
                    const int value = decode(table);
                    if (value < 0) {
                        Fail("MPL3 Frame #%d : Bad huffmann data in single lookup", frame);
                        stream = bits;
                        return false;
                    }
                    x = value >> 4;
                    y = value & 15;
                }
                if (linbits == 0 || (x < 15 && y < 15)) {
                    applySigns(x, y);
                } else {
                    if (x == 15) x += static_cast<int>(bits.Get(linbits));
                    if (x && bits.Bit()) x = -x;
                    if (y == 15) y += static_cast<int>(bits.Get(linbits));
                    if (y && bits.Bit()) y = -y;
                }
            }
            is[i] = x;
            is[i + 1] = y;
        }
        // Checked once a region: a pair read past the granule's bits leaves it bad, and the
        // pairs after it only read further (zeros past the reservoir) up to the region's end.
        if (bits.Position() > endBit) {
            Fail(linbits ? "MPL3 Frame #%d : Bad huffmann data in linbit decoding"
                         : "MPL3 Frame #%d : Bad huffmann data in no linbits decoding",
                 frame);
            nonZero = std::min(i, 576);
            stream = bits;
            return false;
        }
    }
    // count1 area: quads until the granule's bits are used.
    const Layer3HuffmanTable& quad = Layer3Huffman(g.count1Table ? 33 : 32);
    const Layer3SignedLookup& quadLookup = Layer3Signed(g.count1Table ? 33 : 32);
    const std::array<int8_t, 4>* quadValues = quadLookup.values.data();
    const uint8_t* quadLengths = quadLookup.lengths.data();
    const int quadLimit = g.windowSwitching && g.blockType == 2 ? BandLimit12 : BandLimit21;
    // The granule's bits not yet read, kept alongside the reader's position.
    int remaining = endBit - bits.Position();
    while (i + 4 <= 576 && remaining > 0) {
        bits.Reserve(Layer3SignedLookup::kBits);
        const uint32_t index = bits.Look(Layer3SignedLookup::kBits);
        const int length = quadLengths[index];
        std::array<int8_t, 4> values = quadValues[index];
        if (length != 0) {
            bits.Drop(length);
            remaining -= length;
        } else {
            bits.Reserve(kMostPairBits);
            const int value = decode(quad);
            if (value < 0) {
                Fail("MPL3 Frame #%d : index overflow with negative nbits in huffmann quad", frame);
                break;
            }
            for (int k = 0; k < 4; ++k) {
                const bool one = (value >> (3 - k)) & 1;
                values[static_cast<size_t>(k)] = static_cast<int8_t>(one ? (bits.Bit() ? -1 : 1) : 0);
            }
            remaining = endBit - bits.Position();
        }
        if (remaining < 0) {
            // The last quad ran past the granule's bits: it is not part of the data.
            break;
        }
        StoreQuad(values.data(), is + i);
        i += 4;
    }
    const int limit = std::min(i, quadLimit);
    nonZero = limit;
    NonZero[ch] = limit;
    // Bits left in the granule (stuffing) are skipped by the caller's position.
    stream = bits;
    return true;
}

void TL3Dec::Requantize(int gr, int ch, int nonZero)
{
    const Layer3Tables& t = layer3Tables();
    const Granule& g = Info[gr][ch];
    const ScaleFactors& sf = Scales[ch];
    float* xr = Xr[static_cast<size_t>(ch)].data();
    const int32_t* is = Quantized.data();
    const auto& longs = kLongBands[BandRow][RateIndex];
    const auto& shorts = kShortBands[BandRow][RateIndex];
    // Gains in quarter powers of two: the global gain's steps are quarters, a scale factor's
    // halves or wholes.
    const int factorQuarters = g.scalefacScale ? 4 : 2;
    const int globalQuarters = g.globalGain - 210;
    const float* pow43 = t.pow43.data();
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    const int longEnd = !shortBlock ? 576 : (g.mixed ? longs[Mpeg1 ? 8 : 6] : 0);
    const int longCoded = std::min(longEnd, nonZero);
    // Each line's gain first, so that the scaling runs over the lines without band edges.
    alignas(32) float gains[576 + 3]; // room for the last band's four-wide fill
    for (int sfb = 0, i = 0; i < longCoded; ++sfb) {
        const int end = std::min<int>(longs[sfb + 1], longCoded);
        const int factor = sfb < 22 ? sf.l[sfb] + g.preflag * kPretab[sfb] : 0;
        FillFour(gains + i, end - i, t.Gain(globalQuarters - factorQuarters * factor));
        i = end;
    }
    ScaleLines(pow43, is, gains, xr, longCoded, MpegWideVectors());
    if (!shortBlock) {
        std::memset(xr + longCoded, 0, sizeof(float) * static_cast<size_t>(576 - longCoded));
        return;
    }
    std::memset(xr + longCoded, 0, sizeof(float) * static_cast<size_t>(std::max(longEnd - longCoded, 0)));
    float reordered[576];
    std::memset(reordered, 0, sizeof reordered);
    const int firstShort = g.mixed ? 3 : 0;
    for (int band = firstShort; band < 13; ++band) {
        const int width = shorts[band + 1] - shorts[band];
        const int base = 3 * shorts[band];
        for (int w = 0; w < 3; ++w) {
            const float gain =
                t.Gain(globalQuarters - 8 * g.subblockGain[w] - factorQuarters * sf.s[band][w]);
            for (int j = 0; j < width; ++j) {
                const int from = base + w * width + j;
                if (from >= nonZero) continue;
                reordered[base + 3 * j + w] = ScaledValue(pow43, is[from], gain);
            }
        }
    }
    const int from = 3 * shorts[firstShort];
    for (int i = from; i < 576; ++i)
        xr[i] = reordered[i];
    NonZero[ch] = 576;
}

void TL3Dec::Stereo(int gr)
{
    float* left = Xr[0].data();
    float* right = Xr[1].data();
    const bool ms = (ModeExtension & 2) != 0;
    const bool intensity = (ModeExtension & 1) != 0;
    const float invSqrt2 = static_cast<float>(1.0 / std::sqrt(2.0));
    const auto msRange = [&](int from, int to, int stride) {
        if (!ms) return;
        if (stride == 1) {
            MidSide(left, right, from, to, invSqrt2);
            return;
        }
        for (int i = from; i < to; i += stride) {
            const float m = left[i];
            const float s = right[i];
            left[i] = (m + s) * invSqrt2;
            right[i] = (m - s) * invSqrt2;
        }
    };
    if (!intensity) {
        // Above both channels' last coded line there is nothing to turn.
        NonZero[0] = NonZero[1] = std::max(NonZero[0], NonZero[1]);
        msRange(0, NonZero[0], 1);
        return;
    }
    const Granule& g = Info[gr][1];
    const ScaleFactors& sf = Scales[1];
    const auto& longs = kLongBands[BandRow][RateIndex];
    const auto& shorts = kShortBands[BandRow][RateIndex];
    const auto applyIntensity = [&](int from, int to, int stride, int position, int illegal) {
        if (position == illegal) {
            msRange(from, to, stride);
            return;
        }
        float kl;
        float kr;
        if (Mpeg1) {
            if (position == 6) {
                kl = 1.0f;
                kr = 0.0f;
            } else {
                const double ratio = std::tan(position * M_PI / 12.0);
                kl = static_cast<float>(ratio / (1.0 + ratio));
                kr = static_cast<float>(1.0 / (1.0 + ratio));
            }
        } else {
            const double base = (g.scalefacCompress & 1) ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
            if (position == 0) {
                kl = kr = 1.0f;
            } else if (position & 1) {
                kl = static_cast<float>(std::pow(base, (position + 1) / 2));
                kr = 1.0f;
            } else {
                kl = 1.0f;
                kr = static_cast<float>(std::pow(base, position / 2));
            }
        }
        for (int i = from; i < to; i += stride) {
            const float v = left[i];
            left[i] = v * kl;
            right[i] = v * kr;
        }
    };
    const auto zero = [&](int from, int to, int stride) {
        for (int i = from; i < to; i += stride)
            if (right[i] != 0.0f) return false;
        return true;
    };
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    if (!shortBlock) {
        int last = 21; // bands above the right channel's last non-zero band are intensity-coded
        while (last >= 0 && zero(longs[last], longs[last + 1], 1))
            --last;
        msRange(0, last >= 0 ? longs[last + 1] : 0, 1);
        for (int sfb = last + 1; sfb < 22; ++sfb) {
            const int source = sfb == 21 ? 20 : sfb;
            applyIntensity(longs[sfb], longs[sfb + 1], 1, sf.l[source], Mpeg1 ? 7 : sf.illegalL[source]);
        }
    } else {
        const int firstShort = g.mixed ? 3 : 0;
        if (g.mixed) msRange(0, 3 * shorts[3], 1);
        for (int w = 0; w < 3; ++w) {
            int last = 12;
            while (last >= firstShort && zero(3 * shorts[last] + w, 3 * shorts[last + 1], 3))
                --last;
            const int msEnd = last >= firstShort ? 3 * shorts[last + 1] : 3 * shorts[firstShort];
            msRange(3 * shorts[firstShort] + w, msEnd, 3);
            for (int sfb = std::max(last + 1, firstShort); sfb < 13; ++sfb) {
                const int source = sfb == 12 ? 11 : sfb;
                applyIntensity(3 * shorts[sfb] + w, 3 * shorts[sfb + 1], 3, sf.s[source][w],
                               Mpeg1 ? 7 : sf.illegalS[source]);
            }
        }
    }
    NonZero[0] = NonZero[1] = 576;
}

void TL3Dec::AliasReduce(int gr, int ch)
{
    const Layer3Tables& t = layer3Tables();
    const Granule& g = Info[gr][ch];
    if (g.windowSwitching && g.blockType == 2 && !g.mixed) return;
    float* xr = Xr[static_cast<size_t>(ch)].data();
    const int boundaries =
        (g.windowSwitching && g.blockType == 2) ? 1 : std::min((NonZero[ch] + 7) / 18 + 1, 32);
    for (int sb = 1; sb < boundaries; ++sb)
        AliasButterflies(t.cs, t.ca, xr, 18 * sb);
    NonZero[ch] = std::min(576, std::max(NonZero[ch], 18 * boundaries));
}

void TL3Dec::Hybrid(int gr, int ch, float* subbands)
{
    const Layer3Tables& t = layer3Tables();
    const Granule& g = Info[gr][ch];
    const float* xr = Xr[static_cast<size_t>(ch)].data();
    float* overlap = Overlap[static_cast<size_t>(ch)].data();
    const bool wide = MpegWideVectors();
    // Nothing to transform above the limit (nothing is decoded there) or in a silent sub-band.
    const auto silent = [&](int sb) { return sb >= SubbandLimit_ || IsSilent(xr + 18 * sb); };
    const auto blockType = [&g](int sb) {
        if (g.windowSwitching && g.blockType == 2) return (g.mixed && sb < 2) ? 0 : 2;
        return g.windowSwitching ? g.blockType : 0;
    };
    for (int sb = 0; sb < 32; ++sb) {
        const float* in = xr + 18 * sb;
        float* out = subbands + 18 * sb;
        float* prev = overlap + 18 * sb;
        if (silent(sb)) {
            // The overlap drains out.
            static constexpr float kSilence[36] = {};
            OverlapAdd(kSilence, prev, out, (sb & 1) != 0);
            continue;
        }
        alignas(16) float raw[36];
        const int type = blockType(sb);
        if (type == 2) {
            std::memset(raw, 0, sizeof raw);
            for (int w = 0; w < 3; ++w) {
                float shortRaw[12];
                Imdct12(t, in + w, shortRaw);
                for (int i = 0; i < 12; ++i)
                    raw[6 + 6 * w + i] += shortRaw[i] * t.window[2][i];
            }
        } else {
#if defined(SV_MPEG_AVX2)
            if (wide) {
                const int nextType = blockType(sb + 1);
                if ((sb & 1) == 0 && nextType != 2 && !silent(sb + 1)) {
                    LongBlockPairAvx2(t, in, t.signedWindow[type], t.signedWindow[nextType], prev, out);
                    ++sb;
                } else {
                    LongBlockAvx2(t, in, t.signedWindow[type], prev, out, (sb & 1) != 0);
                }
                continue;
            }
#endif
            Imdct36(t, in, raw);
            MultiplyInPlace(raw, t.window[type], 36);
        }
        OverlapAdd(raw, prev, out, (sb & 1) != 0);
    }
}

} // namespace sv

#undef SV_MPEG_AVX2
