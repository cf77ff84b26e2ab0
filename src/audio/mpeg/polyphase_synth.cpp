// Polyphase synthesis: a fast 32-point cosine transform into the filter's ring of past
// values, then the 512-tap synthesis window.
#include "audio/mpeg/polyphase_synth.h"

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

struct Tables
{
    alignas(32) float window[512];
    // 0.5 / cos(pi * (2b + 1) / (4n)) for the butterfly stages n = 16, 8, 4, 2, 1
    float cosines[5][16];

    Tables()
    {
        for (int n = 0; n < 512; ++n) {
            const int folded = n <= 256 ? n : 512 - n;
            // The sign alternation per 64 taps carries the cosine modulation's phase across
            // the ring's blocks.
            const float sign = ((n / 64) & 1) ? -1.0f : 1.0f;
            window[n] = sign * static_cast<float>(kPrototype[folded]) / 65536.0f;
        }
        for (int stage = 0, n = 16; stage < 5; ++stage, n >>= 1)
            for (int b = 0; b < n; ++b)
                cosines[stage][b] = static_cast<float>(0.5 / std::cos(M_PI * (2 * b + 1) / (4.0 * n)));
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

// DCT-II of size 2n (X[k] = sum x[i] cos(pi (2i + 1) k / 4n)) by recursive halving; `Stage`
// indexes the cosine factors of size n. The sizes are template arguments so that every stage
// unrolls into straight-line code.
template <int Size, int Stage> inline void FastDct(const Tables& t, const float* in, float* out)
{
    if constexpr (Size == 1) {
        out[0] = in[0];
    } else {
        constexpr int half = Size / 2;
        float even[half];
        float odd[half];
        const float* factors = t.cosines[Stage];
        for (int i = 0; i < half; ++i) {
            even[i] = in[i] + in[Size - 1 - i];
            odd[i] = (in[i] - in[Size - 1 - i]) * factors[i];
        }
        float evenOut[half];
        float oddOut[half];
        FastDct<half, Stage + 1>(t, even, evenOut);
        FastDct<half, Stage + 1>(t, odd, oddOut);
        for (int k = 0; k + 1 < half; ++k) {
            out[2 * k] = evenOut[k];
            out[2 * k + 1] = oddOut[k] + oddOut[k + 1];
        }
        out[Size - 2] = evenOut[half - 1];
        out[Size - 1] = oddOut[half - 1];
    }
}

#if defined(__SSE2__)
// FastDct four butterflies at a time down to size 8, then FastDct itself: the same
// operations on the same values, so the same results.
template <int Size, int Stage> inline void FastDctSse2(const Tables& t, const float* in, float* out)
{
    static_assert(Size >= 8 && Size % 8 == 0);
    constexpr int half = Size / 2;
    alignas(16) float even[half];
    alignas(16) float odd[half];
    const float* factors = t.cosines[Stage];
    for (int i = 0; i < half; i += 4) {
        const __m128 a = _mm_loadu_ps(in + i);
        const __m128 b = _mm_loadu_ps(in + Size - 4 - i);
        const __m128 mirrored = _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 1, 2, 3));
        _mm_store_ps(even + i, _mm_add_ps(a, mirrored));
        _mm_store_ps(odd + i, _mm_mul_ps(_mm_sub_ps(a, mirrored), _mm_loadu_ps(factors + i)));
    }
    alignas(16) float evenOut[half];
    // Four more: the odd outputs add neighbours.
    alignas(16) float oddOut[half + 4];
    if constexpr (half >= 8) {
        FastDctSse2<half, Stage + 1>(t, even, evenOut);
        FastDctSse2<half, Stage + 1>(t, odd, oddOut);
    } else {
        FastDct<half, Stage + 1>(t, even, evenOut);
        FastDct<half, Stage + 1>(t, odd, oddOut);
    }
    oddOut[half] = 0.0f;
    for (int k = 0; k < half; k += 4) {
        const __m128 e = _mm_load_ps(evenOut + k);
        const __m128 o0 = _mm_load_ps(oddOut + k);
        // oddOut[k + 1 .. k + 4] from two aligned loads (an unaligned load straight after the
        // stores would stall)
        const __m128 o1 = _mm_move_ss(o0, _mm_load_ps(oddOut + k + 4));
        const __m128 o = _mm_add_ps(o0, _mm_shuffle_ps(o1, o1, _MM_SHUFFLE(0, 3, 2, 1)));
        _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(e, o));
        _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(e, o));
    }
    out[Size - 1] = oddOut[half - 1];
}
#endif

// The 32-point transform of one slot.
inline void Dct32(const Tables& t, const float* in, float* out)
{
#if defined(__SSE2__)
    FastDctSse2<32, 0>(t, in, out);
#else
    FastDct<32, 0>(t, in, out);
#endif
}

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

bool& wideVectors()
{
#if defined(SV_MPEG_AVX2)
    static bool on = __builtin_cpu_supports("avx2");
#else
    static bool on = false;
#endif
    return on;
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
    return tables().window[n & 511];
}

TAudioSynth::TAudioSynth()
{
    tables();
}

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
    for (auto& ring : Rings)
        ring.fill(0.0f);
    Offsets = {0, 0};
}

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
    // Clamping before the conversion gives what rounding then clipping gives; the conversion
    // rounds to nearest even like std::nearbyint, and a NaN becomes 0 as in ClipToPcm16.
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    for (; n + 8 <= count; n += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(values + n), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(values + n + 4), scale);
        a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
        b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
        a = _mm_max_ps(_mm_min_ps(a, high), low);
        b = _mm_max_ps(_mm_min_ps(b, high), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + n),
                         _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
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

void TAudioSynth::SynthSlot(int ring, const float* subbands, uint8_t* out, int stride)
{
    const Tables& t = tables();
    // Four more, zero: the matrixing below reads them.
    alignas(16) float dct[36];
    dct[32] = dct[33] = dct[34] = dct[35] = 0.0f;
    if (Reduction == 0) {
        Dct32(t, subbands, dct);
    } else {
        // Reduced rates keep only the sub-bands below the new Nyquist frequency, so dropping
        // samples afterwards cannot alias.
        float input[32] = {};
        std::memcpy(input, subbands, sizeof(float) * static_cast<size_t>(32 >> Reduction));
        Dct32(t, input, dct);
    }

    // The ring is stored twice over so that every window tap reads contiguous values from
    // `offset` on, without wrapping.
    float* v = Rings[ring].data();
    int& offset = Offsets[ring];
    offset = (offset - 64) & 1023;
    // The 64 matrixed values follow from the 32-point transform by the cosines' symmetry.
    float* matrixed = v + offset;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int i = 0; i < 16; i += 4) {
        _mm_storeu_ps(matrixed + i, _mm_load_ps(dct + 16 + i));
        _mm_storeu_ps(matrixed + 48 + i, _mm_xor_ps(_mm_load_ps(dct + i), sign));
    }
    // matrixed[16 + j] = -dct[32 - j]: each four from two aligned blocks of dct.
    for (int j = 0; j < 32; j += 4) {
        const __m128 low = _mm_load_ps(dct + 28 - j);
        const __m128 high = _mm_load_ps(dct + 32 - j);
        const __m128 merged = _mm_move_ss(low, high);
        _mm_storeu_ps(matrixed + 16 + j, _mm_xor_ps(_mm_shuffle_ps(merged, merged, _MM_SHUFFLE(1, 2, 3, 0)), sign));
    }
    matrixed[16] = 0.0f;
#else
    for (int i = 0; i < 16; ++i)
        matrixed[i] = dct[16 + i];
    matrixed[16] = 0.0f;
    for (int i = 17; i < 48; ++i)
        matrixed[i] = -dct[48 - i];
    for (int i = 48; i < 64; ++i)
        matrixed[i] = -dct[i - 48];
#endif
    std::memcpy(v + offset + 1024, matrixed, sizeof(float) * 64);

    // All 32 sums side by side, each accumulated in the same order as a single one would be.
    alignas(32) float sums[32];
    const float* base = v + offset;
#if defined(SV_MPEG_AVX2)
    if (wideVectors())
        WindowSumsAvx2(t.window, base, sums);
    else
#endif
        WindowSums(t.window, base, sums);
    if (Reduction == 0) {
        Store(sums, 32, out, stride);
        return;
    }
    const int step = 1 << Reduction;
    float kept[32];
    for (int j = 0, n = 0; j < 32; j += step, ++n)
        kept[n] = sums[j];
    Store(kept, 32 >> Reduction, out, stride);
}

void TAudioSynth::SynthSlots(const float* samples, int slots, uint8_t* out)
{
    const int perSlot = SamplesPerSlot();
    const int bytes = EightBit_ ? 1 : 2;
    for (int s = 0; s < slots; ++s) {
        const float* left = samples + s * 64;
        const float* right = left + 32;
        uint8_t* slotOut = out + static_cast<size_t>(s) * perSlot * OutputChannels_ * bytes;
        switch (Mode) {
        case kDual:
            SynthSlot(0, left, slotOut, 2);
            SynthSlot(1, right, slotOut + bytes, 2);
            break;
        case kDualToMono: {
            float mixed[32];
            for (int k = 0; k < 32; ++k)
                mixed[k] = (left[k] + right[k]) * 0.5f;
            SynthSlot(0, mixed, slotOut, 1);
            break;
        }
        case kRightOnly:
            SynthSlot(0, right, slotOut, 1);
            break;
        default:
            SynthSlot(0, left, slotOut, 1);
            break;
        }
    }
}

void TAudioSynth::SynthGranule(const float* granule, int channel, uint8_t* out)
{
    const int ring = channel & 1;
    const int perSlot = SamplesPerSlot();
    const int bytes = EightBit_ ? 1 : 2;
    float slot[32];
    for (int t = 0; t < 18; ++t) {
        for (int sb = 0; sb < 32; ++sb)
            slot[sb] = granule[sb * 18 + t];
        uint8_t* slotOut = out + (static_cast<size_t>(t) * perSlot * OutputChannels_ + ring) * bytes;
        SynthSlot(ring, slot, slotOut, OutputChannels_);
    }
}

} // namespace sv
