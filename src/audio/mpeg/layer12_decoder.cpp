// Layer I and II bit allocation, scale factors and sample requantization.
#include "audio/mpeg/layer12_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "audio/mpeg/frame_loader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sv {

namespace {

// Scale factors 2^(1 - i/3) by their 6-bit index.
struct ScaleTable
{
    // Indexed by the 6-bit scale factor code read from the frame: index 0 gives 2.0, index 3 gives
    // 1.0, index 63 gives 2^-20.
    float values[64];
    ScaleTable()
    {
        for (int i = 0; i < 64; ++i)
            values[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));
    }
};

// Built once, on the first call; C++ makes the initialization of the function-local static run
// only once even when several threads get here together.
const float* scaleFactors()
{
    static const ScaleTable table;
    return table.values;
}

// Layer II quantization: levels 3, 5 and 9 come in groups of three samples per code.
struct QuantClass
{
    int levels;
    int bits; // bits per code (one group for grouped classes)
    bool grouped;
};

// Grouped classes pack three samples into one code of `bits` bits. For example, 3 levels make 27
// combinations, which fit 5 bits; 5 levels make 125, which fit 7; 9 levels make 729, which fit 10.
constexpr QuantClass kClasses[] = {
    {3, 5, true},       {5, 7, true},       {7, 3, false},      {9, 10, true},      {15, 4, false},
    {31, 5, false},     {63, 6, false},     {127, 7, false},    {255, 8, false},    {511, 9, false},
    {1023, 10, false},  {2047, 11, false},  {4095, 12, false},  {8191, 13, false},  {16383, 14, false},
    {32767, 15, false}, {65535, 16, false},
};

// Class indexes (into kClasses) per allocation value 1.., by row of an allocation table.
enum Row { kRowA, kRowB, kRowC, kRowD, kRowE, kRowF, kRowG, kRowH, kRowI };
// kRowA: 3,7,15,...,65535 (4 bits)       kRowB: 3,5,7,9,15,...,8191,65535 (4 bits)
// kRowC: 3,5,7,9,15,31,65535 (3 bits)    kRowD: 3,5,65535 (2 bits)
// kRowE: 3,5,9,15,...,32767 (4 bits)     kRowF: 3,5,9,15,31,63,127 (3 bits)
// kRowG: 3,5,7,9,15,...,16383 (4 bits)   kRowH: 3,5,9,15,31,63,127 (3 bits)
// kRowI: 3,5,9 (2 bits)
constexpr int8_t kRowClasses[9][16] = {
    {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16},
    {0, 1, 2, 3, 4, 5, 16},
    {0, 1, 16},
    {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 3, 4, 5, 6, 7},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 3, 4, 5, 6, 7},
    {0, 1, 3},
};
// Width of the allocation field of each row. A row's class list has at most 2^bits - 1 entries
// because the allocation value 0 means no allocation: row A has 15 entries for 4 bits, and row D
// has 3 entries for 2 bits.
constexpr int kRowBits[9] = {4, 4, 3, 2, 4, 3, 4, 3, 2};

// One table per bit-rate and sample-rate case, chosen by AllocationTable. Only the first
// `subbands` rows are read; the rest of `rows` is never used.
struct AllocTable
{
    int subbands;
    Row rows[30];
};

// MPEG-1 tables for the higher and lower bit rates, then the lower-sample-rate table.
const AllocTable kAllocTables[5] = {
    {27, {kRowA, kRowA, kRowA, kRowB, kRowB, kRowB, kRowB, kRowB, kRowB, kRowB, kRowB, kRowC, kRowC, kRowC,
          kRowC, kRowC, kRowC, kRowC, kRowC, kRowC, kRowC, kRowC, kRowC, kRowD, kRowD, kRowD, kRowD}},
    {30, {kRowA, kRowA, kRowA, kRowB, kRowB, kRowB, kRowB, kRowB, kRowB, kRowB, kRowB, kRowC, kRowC, kRowC, kRowC,
          kRowC, kRowC, kRowC, kRowC, kRowC, kRowC, kRowC, kRowC, kRowD, kRowD, kRowD, kRowD, kRowD, kRowD, kRowD}},
    {8, {kRowE, kRowE, kRowF, kRowF, kRowF, kRowF, kRowF, kRowF}},
    {12, {kRowE, kRowE, kRowF, kRowF, kRowF, kRowF, kRowF, kRowF, kRowF, kRowF, kRowF, kRowF}},
    {30, {kRowG, kRowG, kRowG, kRowG, kRowH, kRowH, kRowH, kRowH, kRowH, kRowH, kRowH, kRowI, kRowI, kRowI, kRowI,
          kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI, kRowI}},
};

// The requantized value of code `value` of a class with `levels` levels, in -1..1.
inline float Dequantize(uint32_t value, int levels)
{
    // For example, with 3 levels the codes 0, 1 and 2 give -2/3, 0 and 2/3.
    return static_cast<float>(2 * static_cast<int>(value) - (levels - 1)) / static_cast<float>(levels);
}

// The requantized fractions of the classes by code, where a table pays: three per code for the
// grouped classes (the first sample in the code's lowest digit), one per code for the
// ungrouped ones up to 8 bits (three such codes fit one read). Wider classes divide as they go.
constexpr int kTabledBits = 8;
// An ungrouped class of up to 8 bits reads its three codes with a single Get of up to 24 bits, so
// a read that wide must be allowed.
static_assert(3 * kTabledBits <= TFrameLoader::kMaxGetBits);

struct FractionTables
{
    // Empty for ungrouped classes wider than kTabledBits; their decode falls back to Dequantize.
    std::vector<float> byClass[std::size(kClasses)];

    FractionTables()
    {
        for (size_t c = 0; c < std::size(kClasses); ++c) {
            const QuantClass& q = kClasses[c];
            // Every code the field can hold gets an entry, including grouped codes past levels^3.
            // A read of `bits` bits therefore always lands inside the table.
            const uint32_t codes = 1u << q.bits;
            if (q.grouped) {
                for (uint32_t code = 0; code < codes; ++code) {
                    // Splits the code into base-`levels` digits, lowest digit first. For example,
                    // the 3-level code 11 = 2 + 0*3 + 1*9 gives the digits 2, 0 and 1, which
                    // become the fractions 2/3, -2/3 and 0.
                    uint32_t rest = code;
                    for (int i = 0; i < 3; ++i) {
                        byClass[c].push_back(Dequantize(rest % static_cast<uint32_t>(q.levels), q.levels));
                        rest /= static_cast<uint32_t>(q.levels);
                    }
                }
            } else if (q.bits <= kTabledBits) {
                for (uint32_t code = 0; code < codes; ++code)
                    byClass[c].push_back(Dequantize(code, q.levels));
            }
        }
    }
};

// Shared and immutable after its first construction, like scaleFactors.
const FractionTables& fractionTables()
{
    static const FractionTables tables;
    return tables;
}

// A Layer II sub-band's 36 fractions times the scale factors of their three parts (12 samples
// each); `out` may be `fractions`.
void ScaleParts(const float* fractions, const float* scales, float* out)
{
    // Part k covers samples 12k to 12k+11. Each element is read before it is written at the same
    // index, so working in place is fine.
    for (int part = 0; part < 3; ++part) {
        const float scale = scales[part];
#if defined(__SSE2__)
        const __m128 factor = _mm_set1_ps(scale);
        // 12 is a multiple of 4, so three unaligned four-float steps cover a part exactly.
        for (int k = 12 * part; k < 12 * part + 12; k += 4)
            _mm_storeu_ps(out + k, _mm_mul_ps(_mm_loadu_ps(fractions + k), factor));
#else
        for (int k = 12 * part; k < 12 * part + 12; ++k)
            out[k] = fractions[k] * scale;
#endif
    }
}

int OutputMode(int streamChannels, int convertCode)
{
    // A one-channel stream always gets kMono; otherwise the low two bits of convertCode pick the
    // mode.
    return streamChannels == 1 ? TAudioSynth::kMono : (convertCode & 3) + 1;
}

} // namespace

// Returns an index into kAllocTables from the kbit/s per channel and the sample-rate index; a
// VersionBit of 0 always selects table 4. For example, 192 kbit/s stereo at rate index 0 gives 96
// per channel, which yields 1. 64 kbit/s mono at rate index 0 gives 0. 32 kbit/s mono gives 3 at
// rate index 2 and 2 at rate index 0.
int TLayer12Decoder::AllocationTable(const TMpegHeader& header)
{
    if (header.VersionBit() == 0) return 4;
    const int perChannel = header.Bitrate() / 1000 / header.Channels();
    const uint32_t rate = header.SampleRateIndex();
    if ((rate == 1 && perChannel > 55) || (perChannel > 55 && perChannel <= 80)) return 0;
    if (rate == 1 || perChannel < 96) return (rate == 2 || perChannel > 48) ? 3 : 2;
    return 1;
}

// For channel mode 1, the bound is (ModeExtension + 1) * 4 capped at subbandCount; for example, an
// extension of 2 gives 12. Channel mode 3 gives 0, and any other mode gives every sub-band.
int TLayer12Decoder::Bound(const TMpegHeader& header, int subbandCount)
{
    if (header.ChannelMode() == 1) return std::min<int>((header.ModeExtension() + 1) * 4, subbandCount);
    if (header.ChannelMode() == 3) return 0;
    return subbandCount;
}

// FrameBytes_ is the samples per channel after reduction, times the output channels, times the
// bytes per sample. For example, Layer II with reduction 1, two output channels and 16-bit output
// gives (1152 >> 1) * 2 * 2 = 2304 bytes.
void TLayer12Decoder::SetUp(int reduction, int convertCode, int slotSamples)
{
    reduction = std::clamp(reduction, 0, 2);
    const bool eightBit = (convertCode & 8) != 0;
    StreamChannels = Loader.FirstHeader().Channels();
    Synth.Setup(false, eightBit ? 1 : 0, OutputMode(StreamChannels, convertCode), reduction);
    const int32_t values = (slotSamples >> reduction) * Synth.OutputChannels();
    FrameBytes_ = eightBit ? values : 2 * values;
    // Zeroing Samples is what lets TL2Dec::Init mark every plane as already silent.
    std::fill(Samples.begin(), Samples.end(), 0.0f);
}

// Accepts only layer index 0 and decodes 384 samples per channel per frame; the frequency limit is
// not used.
bool TL1Dec::Init(int reduction, int /*frequencyLimit*/, int convertCode)
{
    if (Loader.FirstHeader().LayerIndex() != 0) return false;
    SetUp(reduction, convertCode, 384);
    return true;
}

void TL1Dec::DecodeFrame(uint8_t* buffer)
{
    if (buffer == nullptr) return;
    const TMpegHeader& header = Loader.CurrentHeader();
    // A frame that is not loaded, or whose layer or channel count differs from the first header,
    // still fills FrameBytes_ bytes of silence, so each call yields the same amount of output.
    if (!Loader.FrameLoaded() || header.LayerIndex() != 0 || header.Channels() != StreamChannels) {
        std::memset(buffer, Synth.EightBit() ? 128 : 0, static_cast<size_t>(FrameBytes_));
        return;
    }
    const int channels = header.Channels();
    // For mono the channels == 1 tests take over from the bound.
    const int bound = channels == 1 ? 0 : Bound(header, 32);
    const float* scales = scaleFactors();
    // Reads continue from the loader's bit position; the position reached after the last sample is
    // written back to the loader.
    TFrameBitReader bits(Loader.FrameBuffer(), TFrameLoader::kFrameBufferSize * 8, Loader.BitPos());
    int allocation[2][32] = {};
    float scale[2][32] = {};
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound || channels == 1) {
            for (int ch = 0; ch < channels; ++ch)
                allocation[ch][sb] = static_cast<int>(bits.Get(4));
        } else {
            // Beyond the bound, one allocation field serves both channels.
            allocation[0][sb] = allocation[1][sb] = static_cast<int>(bits.Get(4));
        }
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            // 15 is a forbidden allocation: such a sub-band stays silent.
            if (allocation[ch][sb] == 15) allocation[ch][sb] = 0;
            if (allocation[ch][sb] != 0) {
                // Allocation a means codes of a + 1 bits and 2^(a+1) - 1 levels. For example, a =
                // 1 gives 3 levels and 2-bit codes, and code - 1 times 2/3 times the scale factor
                // matches Dequantize for the same class.
                const int levels = (2 << allocation[ch][sb]) - 1;
                scale[ch][sb] = scales[bits.Get(6)] * 2.0f / static_cast<float>(levels);
            }
        }
    // One plane per channel, [sub-band][slot].
    const auto at = [&](int ch, int sb, int slot) -> float& {
        // Channel 1's plane starts at 32 * 12 = 384, the second plane passed to SynthPlanes.
        return Samples[static_cast<size_t>((ch * 32 + sb) * 12 + slot)];
    };
    // The frame stores one sample per sub-band and channel for each slot in turn, so the slot loop
    // is the outer one.
    for (int slot = 0; slot < 12; ++slot) {
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < bound || channels == 1) {
                for (int ch = 0; ch < channels; ++ch) {
                    const int a = allocation[ch][sb];
                    at(ch, sb, slot) =
                        a == 0 ? 0.0f
                               : (static_cast<float>(bits.Get(a + 1)) - static_cast<float>((1 << a) - 1)) *
                                     scale[ch][sb];
                }
            } else {
                // Beyond the bound, a single code is read and then scaled separately by each
                // channel's scale factor.
                const int a = allocation[0][sb];
                const float value =
                    a == 0 ? 0.0f : static_cast<float>(bits.Get(a + 1)) - static_cast<float>((1 << a) - 1);
                at(0, sb, slot) = value * scale[0][sb];
                at(1, sb, slot) = value * scale[1][sb];
            }
        }
    }
    Loader.SetBitPos(bits.Position());
    Synth.SynthPlanes(Samples.data(), Samples.data() + 32 * 12, 12, buffer);
}

// Accepts only layer index 1 and rejects sample-rate index 3. SetUp has just zeroed Samples, so
// every plane is marked silent.
bool TL2Dec::Init(int reduction, int /*frequencyLimit*/, int convertCode)
{
    const TMpegHeader& first = Loader.FirstHeader();
    if (first.LayerIndex() != 1 || first.SampleRateIndex() == 3) return false;
    SetUp(reduction, convertCode, 1152);
    SilentRows.fill(true);
    return true;
}

void TL2Dec::DecodeFrame(uint8_t* buffer)
{
    if (buffer == nullptr) return;
    const TMpegHeader& header = Loader.CurrentHeader();
    if (!Loader.FrameLoaded() || header.LayerIndex() != 1 || header.Channels() != StreamChannels ||
        header.BitrateIndex() == 0 || header.SampleRateIndex() == 3) {
        std::memset(buffer, Synth.EightBit() ? 128 : 0, static_cast<size_t>(FrameBytes_));
        return;
    }
    // The table is chosen from this frame's header, so a change of bit rate between frames
    // switches tables.
    const AllocTable& table = kAllocTables[AllocationTable(header)];
    const int channels = header.Channels();
    const int limit = table.subbands;
    const int bound = channels == 1 ? 0 : Bound(header, limit);
    const float* scales = scaleFactors();
    TFrameBitReader bits(Loader.FrameBuffer(), TFrameLoader::kFrameBufferSize * 8, Loader.BitPos());

    // Class index + 1 per channel and sub-band (0: no allocation).
    int cls[2][32] = {};
    for (int sb = 0; sb < limit; ++sb) {
        const Row row = table.rows[sb];
        // Class index + 1 from the row's field. For example, in row D the 2-bit value 3 gives
        // kRowClasses[3][2] = 16, the 65535-level class, which is stored as 17.
        const auto read = [&]() {
            const uint32_t a = bits.Get(kRowBits[row]);
            return a == 0 ? 0 : kRowClasses[row][a - 1] + 1;
        };
        if (sb < bound || channels == 1) {
            for (int ch = 0; ch < channels; ++ch)
                cls[ch][sb] = read();
        } else {
            cls[0][sb] = cls[1][sb] = read();
        }
    }
    // All selection fields come before any scale factor, so this pass must finish before the next
    // one starts.
    int selection[2][32] = {};
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (cls[ch][sb] != 0) selection[ch][sb] = static_cast<int>(bits.Get(2));
    float scale[2][32][3] = {};
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            if (cls[ch][sb] == 0) continue;
            float* s = scale[ch][sb];
            // Selection 0 reads three factors; 1 reads one shared by parts 0 and 1, then one for
            // part 2; 2 reads one for all three parts; 3 reads one for part 0, then one shared by
            // parts 1 and 2.
            switch (selection[ch][sb]) {
            case 0:
                s[0] = scales[bits.Get(6)];
                s[1] = scales[bits.Get(6)];
                s[2] = scales[bits.Get(6)];
                break;
            case 1:
                s[0] = s[1] = scales[bits.Get(6)];
                s[2] = scales[bits.Get(6)];
                break;
            case 2:
                s[0] = s[1] = s[2] = scales[bits.Get(6)];
                break;
            default:
                s[0] = scales[bits.Get(6)];
                s[1] = s[2] = scales[bits.Get(6)];
                break;
            }
        }

    // The allocated sub-bands in the order their samples follow each other in the frame; the
    // others stay silent.
    struct Coded
    {
        const QuantClass* q;
        const float* fractions; // by code (see FractionTables), or none
        const float* scales;    // the three parts' scale factors
        float* out;
        const float* sharedScales; // beyond the joint-stereo bound: the second channel's
        float* sharedOut;
    };
    // At most 32 sub-bands times 2 channels.
    Coded coded[64];
    int codedCount = 0;
    const FractionTables& fractions = fractionTables();
    // 36 floats per sub-band; channel 1's planes start at 32 * 36 = 1152.
    const auto plane = [&](int ch, int sb) { return Samples.data() + (ch * 32 + sb) * 36; };
    // Runs to 32 rather than to limit, so sub-bands past the table's count are silenced as well.
    for (int sb = 0; sb < 32; ++sb) {
        const bool shared = sb >= bound && channels == 2;
        for (int ch = 0; ch < channels; ++ch) {
            // SilentRows marks the planes that already hold zeros, so fill_n runs only when a
            // plane goes silent after carrying samples.
            bool& silent = SilentRows[static_cast<size_t>(ch * 32 + sb)];
            if (cls[ch][sb] == 0 || sb >= limit) {
                if (!silent) std::fill_n(plane(ch, sb), 36, 0.0f);
                silent = true;
                continue;
            }
            silent = false;
            // Channel 1's plane beyond the bound is written through the channel-0 entry's
            // sharedOut.
            if (shared && ch == 1) continue;
            const int c = cls[ch][sb] - 1;
            const std::vector<float>& byCode = fractions.byClass[c];
            Coded& entry = coded[codedCount++];
            entry.q = &kClasses[c];
            entry.fractions = byCode.empty() ? nullptr : byCode.data();
            entry.scales = scale[ch][sb];
            entry.out = plane(ch, sb);
            entry.sharedScales = shared ? scale[1][sb] : nullptr;
            entry.sharedOut = shared ? plane(1, sb) : nullptr;
        }
    }

    // First the fractions, in the frame's order; then each sub-band's 36 at once times the
    // scale factor of its part (12 samples each): the same products as sample by sample.
    for (int group = 0; group < 12; ++group) {
        for (int i = 0; i < codedCount; ++i) {
            const Coded& c = coded[i];
            float* out = c.out + group * 3;
            const int width = c.q->bits;
            if (c.q->grouped) {
                // A grouped code selects its three fractions at 3 * code; for example, the 5-level
                // class reads 7 bits here.
                const float* f = c.fractions + 3 * bits.Get(width);
                out[0] = f[0];
                out[1] = f[1];
                out[2] = f[2];
            } else if (c.fractions != nullptr) {
                // Three codes of at most 8 bits in one read.
                const uint32_t codes = bits.Get(3 * width);
                const uint32_t mask = (1u << width) - 1;
                // The first sample sits in the highest bits. For example, with a width of 4 the
                // three codes are codes >> 8, (codes >> 4) & 15 and codes & 15.
                out[0] = c.fractions[codes >> (2 * width)];
                out[1] = c.fractions[(codes >> width) & mask];
                out[2] = c.fractions[codes & mask];
            } else {
                for (int k = 0; k < 3; ++k)
                    out[k] = Dequantize(bits.Get(width), c.q->levels);
            }
        }
    }
    for (int i = 0; i < codedCount; ++i) {
        const Coded& c = coded[i];
        // The shared copy must be scaled into channel 1's plane before the in-place scaling
        // overwrites the unscaled fractions.
        if (c.sharedOut != nullptr) ScaleParts(c.out, c.sharedScales, c.sharedOut);
        ScaleParts(c.out, c.scales, c.out);
    }
    Loader.SetBitPos(bits.Position());
    // Channel 1's planes begin 32 * 36 floats into Samples.
    Synth.SynthPlanes(Samples.data(), Samples.data() + 32 * 36, 36, buffer);
}

} // namespace sv
