// The synthesis filter bank's output stage: rounding and clipping, 8-bit output, reduced
// rates, channel routing and resets, the two input layouts, interleaving, and the 256-bit
// routes against the narrow ones.
#include "audio/mpeg/polyphase_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/mpeg_decode.h"
#include "support/pcm_compare.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// The expectations pin both rules at once: values round to the nearest integer (2.4 to 2, -1.6 to
// -2), anything outside the 16-bit range saturates to 32767 or -32768, and NaN comes out as 0
// rather than as either limit.
TEST(PolyphaseSynth, RoundsAndClipsToSixteenBits)
{
    EXPECT_EQ(ClipToPcm16(32767.4f), 32767);
    EXPECT_EQ(ClipToPcm16(32768.0f), 32767);
    EXPECT_EQ(ClipToPcm16(1e9f), 32767);
    EXPECT_EQ(ClipToPcm16(-32768.0f), -32768);
    EXPECT_EQ(ClipToPcm16(-32769.0f), -32768);
    EXPECT_EQ(ClipToPcm16(-1.6f), -2);
    EXPECT_EQ(ClipToPcm16(2.4f), 2);
    EXPECT_EQ(ClipToPcm16(std::nanf("")), 0);
}

// Only magnitudes are compared past the first two entries. The loop covers n from 1 to 255 against
// 512 - n, so entry 256 is the centre and entry 0 has no partner in the checked range.
TEST(PolyphaseSynth, WindowStartsAsTheStandardTable)
{
    EXPECT_FLOAT_EQ(TAudioSynth::Window(0), 0.0f);
    EXPECT_NEAR(TAudioSynth::Window(1), -0.000015259, 1e-9);
    EXPECT_NEAR(std::fabs(TAudioSynth::Window(256)), 1.144989014, 1e-6);
    EXPECT_NEAR(std::fabs(TAudioSynth::Window(64)), 0.003250122, 1e-6);
    // Symmetric about the centre in magnitude.
    for (int n = 1; n < 256; ++n)
        EXPECT_FLOAT_EQ(std::fabs(TAudioSynth::Window(n)), std::fabs(TAudioSynth::Window(512 - n))) << n;
}

TEST(PolyphaseSynth, SilenceIsZeroOr128)
{
    // The input holds 36 slots of 64 values each, 32 sub-bands for each of two channels, all zero.
    std::vector<float> silence(36 * 64, 0.0f);
    TAudioSynth synth;
    // The second argument selects 8-bit output. Silent 8-bit samples must come out as 128, the
    // unsigned midpoint, so the buffer of 36 × 32 × 2 one-byte samples is checked byte by byte.
    synth.Setup(false, 1, TAudioSynth::kDual, 0);
    std::vector<uint8_t> out(36 * 32 * 2, 0);
    synth.SynthSlots(silence.data(), 36, out.data());
    for (uint8_t b : out)
        ASSERT_EQ(b, 128);
    // Calling Setup again on the same object switches it to 16-bit output. Prefilling the buffer
    // with 0xAA makes any byte the synthesis skips fail the zero check.
    synth.Setup(false, 0, TAudioSynth::kDual, 0);
    std::vector<uint8_t> out16(36 * 32 * 2 * 2, 0xAA);
    synth.SynthSlots(silence.data(), 36, out16.data());
    for (uint8_t b : out16)
        ASSERT_EQ(b, 0);
}

// A constant in sub-band 0 is a low tone: after the filter's delay the output carries it
// at full, half and quarter rate, with 32, 16 and 8 samples per slot.
TEST(PolyphaseSynth, ReducedRatesWriteFewerSamples)
{
    // Reductions 0, 1 and 2 give 32, 16 and 8 samples per slot. The buffer is always sized for
    // full rate plus 16 guard bytes of 0x5A.
    for (int reduction = 0; reduction <= 2; ++reduction) {
        TAudioSynth synth;
        synth.Setup(false, 0, TAudioSynth::kMono, reduction);
        EXPECT_EQ(synth.SamplesPerSlot(), 32 >> reduction);
        std::vector<float> slots(36 * 64, 0.0f);
        for (int s = 0; s < 36; ++s)
            slots[size_t(s) * 64] = 0.25f;
        std::vector<uint8_t> out(36 * 32 * 2 + 16, 0x5A);
        synth.SynthSlots(slots.data(), 36, out.data());
        // Mono 16-bit output: at reduction 1 this is 36 × 16 × 2 = 1152 bytes. The guard byte
        // right after it must still read 0x5A.
        const size_t written = size_t(36 * (32 >> reduction) * 2);
        EXPECT_EQ(out[written], 0x5A) << "writes past its samples";
        // Samples are read as little-endian signed 16-bit values. The last one is nonzero once the
        // filter's delay has passed within the 36 slots.
        const auto sample = [&](size_t i) { return int16_t(out[2 * i] | (out[2 * i + 1] << 8)); };
        EXPECT_NE(sample(written / 2 - 1), 0);
    }
}

TEST(PolyphaseSynth, ResetKeepsTheRoutineAndClearsTheFilter)
{
    TAudioSynth synth;
    // The output is 16-bit, mode 0, half rate, so SynthGranule writes 18 slots × 16 samples × 2
    // bytes = 576 bytes into out.
    synth.Setup(true, 0, 0, 1);
    std::vector<float> granule(576, 0.0f);
    for (int t = 0; t < 18; ++t)
        granule[size_t(t)] = 0.5f;
    std::vector<uint8_t> out(18 * 16 * 2, 0);
    synth.SynthGranule(granule.data(), 0, out.data());
    // Arguments of -1 keep the previous format, one channel and 16 samples per slot, but the
    // filter history from the 0.5 tone must be cleared. Otherwise its tail would leak into the
    // silent granule and the zero check would fail.
    synth.Setup(true, -1, -1, -1);
    EXPECT_EQ(synth.OutputChannels(), 1);
    EXPECT_EQ(synth.SamplesPerSlot(), 16);
    std::vector<float> silence(576, 0.0f);
    synth.SynthGranule(silence.data(), 0, out.data());
    for (uint8_t b : out)
        ASSERT_EQ(b, 0);
}

TEST(PolyphaseSynth, RoutesChannels)
{
    // Channel 0 silent, channel 1 a tone in sub-band 1.
    std::vector<float> slots(36 * 64, 0.0f);
    for (int s = 0; s < 36; ++s)
        slots[size_t(s) * 64 + 32 + 1] = (s & 1) ? 0.3f : -0.3f;
    // The lambda sums squared samples of one output channel. It steps through the interleaved
    // buffer by the channel count the mode produces: 2 for kDual, 1 for the single-channel modes.
    const auto energy = [&](int mode, int channelOfInterest) {
        TAudioSynth synth;
        synth.Setup(false, 0, mode, 0);
        std::vector<uint8_t> out(36 * 32 * 2 * 2, 0);
        synth.SynthSlots(slots.data(), 36, out.data());
        const int channels = synth.OutputChannels();
        double sum = 0.0;
        // The limit is 36 × 32 samples per channel, taken in the buffer sized for two 16-bit
        // channels.
        for (size_t i = size_t(channelOfInterest); i < size_t(36 * 32 * channels); i += size_t(channels)) {
            const double v = int16_t(out[2 * i] | (out[2 * i + 1] << 8));
            sum += v * v;
        }
        return sum;
    };
    // Channel 0 of the input is silent and channel 1 carries the tone, so kLeftOnly must give zero
    // energy and kRightOnly a positive energy.
    EXPECT_EQ(energy(TAudioSynth::kDual, 0), 0.0);
    EXPECT_GT(energy(TAudioSynth::kDual, 1), 0.0);
    EXPECT_EQ(energy(TAudioSynth::kLeftOnly, 0), 0.0);
    EXPECT_GT(energy(TAudioSynth::kRightOnly, 0), 0.0);
    // The mean of the two halves the amplitude: a quarter of the energy.
    EXPECT_NEAR(energy(TAudioSynth::kDualToMono, 0) / energy(TAudioSynth::kRightOnly, 0), 0.25, 0.01);
}

// Varied sub-band values, a few of them past full scale so that clipping shows too.
std::vector<float> variedSubbands(size_t count, uint32_t seed)
{
    std::vector<float> values(count);
    for (float& v : values) {
        // This is a linear congruential step that wraps modulo 2^32 in unsigned arithmetic. The
        // same seed always yields the same sequence, so two synthesisers can be fed identical
        // input.
        seed = seed * 1103515245u + 12345u;
        // The upper 24 bits divided by 2^24 lie in [0, 1). Shifting and scaling maps them to
        // [-0.45, 0.45).
        v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.9f;
    }
    return values;
}

struct PlaneCase
{
    const char* name;
    int mode;
    int eightBit;
    int reduction;
    // The slot count per call: 36 in most instances, 12 in the instances named for Layer I.
    int slots;
};

void PrintTo(const PlaneCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlaneLayout : public ::testing::TestWithParam<PlaneCase>
{
};

// One plane per channel gives the samples the slot-by-slot layout gives, block after block
// (the filter state carries over), on the wide route and the narrow one.
TEST_P(PlaneLayout, GivesTheSamplesOfTheSlotLayout)
{
    const PlaneCase& c = GetParam();
    const bool available = SetMpegWideVectors(true);
    for (const bool wide : {true, false}) {
        SetMpegWideVectors(wide);
        TAudioSynth bySlot;
        TAudioSynth byPlane;
        bySlot.Setup(false, c.eightBit, c.mode, c.reduction);
        byPlane.Setup(false, c.eightBit, c.mode, c.reduction);
        // The byte count is slots × samples per slot × output channels × sample width. For
        // example, dual 16-bit with 36 slots gives 36 × 32 × 2 × 2 = 4608, and dual quarter-rate
        // 8-bit gives 36 × 8 × 2 × 1 = 576.
        const size_t bytes = size_t(c.slots) * size_t(bySlot.SamplesPerSlot() * bySlot.OutputChannels()) *
                             (c.eightBit ? 1u : 2u);
        // The same two synthesiser objects run three frames with different seeds. A mismatch in
        // how either layout carries filter state between calls would show from frame 1 on.
        for (uint32_t frame = 0; frame < 3; ++frame) {
            const std::vector<float> slots = variedSubbands(size_t(c.slots) * 64, 7 + frame);
            std::vector<float> planes(slots.size());
            for (int s = 0; s < c.slots; ++s)
                for (int ch = 0; ch < 2; ++ch)
                    for (int sb = 0; sb < 32; ++sb)
                        planes[size_t((ch * 32 + sb) * c.slots + s)] = slots[size_t(s * 64 + ch * 32 + sb)];
            std::vector<uint8_t> expected(bytes + 8, 0x5A);
            std::vector<uint8_t> actual(bytes + 8, 0x5A);
            bySlot.SynthSlots(slots.data(), c.slots, expected.data());
            byPlane.SynthPlanes(planes.data(), planes.data() + 32 * c.slots, c.slots, actual.data());
            ASSERT_EQ(actual, expected) << (wide ? "wide" : "narrow") << " route, frame " << frame;
            EXPECT_EQ(actual[bytes], 0x5A) << "writes past its samples";
        }
    }
    SetMpegWideVectors(available);
}

INSTANTIATE_TEST_SUITE_P(Modes, PlaneLayout,
                         ::testing::Values(PlaneCase{"dual", TAudioSynth::kDual, 0, 0, 36},
                                           PlaneCase{"dualLayer1", TAudioSynth::kDual, 0, 0, 12},
                                           PlaneCase{"dualHalfRate", TAudioSynth::kDual, 0, 1, 36},
                                           PlaneCase{"dualQuarterRate8Bit", TAudioSynth::kDual, 1, 2, 36},
                                           PlaneCase{"mono", TAudioSynth::kMono, 0, 0, 36},
                                           PlaneCase{"dualToMono", TAudioSynth::kDualToMono, 0, 0, 36},
                                           PlaneCase{"rightOnlyHalfRate", TAudioSynth::kRightOnly, 0, 1, 12},
                                           PlaneCase{"dual8Bit", TAudioSynth::kDual, 1, 0, 36}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stereo Layer III granule pair written into one interleaved buffer: each channel's
// samples are those a one-channel synthesis of it gives, and neither write disturbs the
// other channel's.
TEST(PolyphaseSynth, GranuleChannelsInterleaveWithoutTouchingEachOther)
{
    for (int reduction = 0; reduction <= 2; ++reduction)
        for (int eightBit = 0; eightBit <= 1; ++eightBit) {
            TAudioSynth stereo;
            // Mode 1 writes two interleaved channels. Each channel also gets its own one-channel
            // synthesiser, because each synthesiser keeps its own filter history across the three
            // granules.
            stereo.Setup(true, eightBit, 1, reduction);
            TAudioSynth mono[2];
            for (TAudioSynth& m : mono)
                m.Setup(true, eightBit, 0, reduction);
            const size_t width = eightBit ? 1 : 2;
            // There are 18 slots per granule, so at reduction 2 each channel has 18 × 8 = 144
            // samples.
            const size_t perChannel = size_t(18 * stereo.SamplesPerSlot());
            for (uint32_t granule = 0; granule < 3; ++granule) {
                const std::vector<float> left = variedSubbands(576, 100 + granule);
                const std::vector<float> right = variedSubbands(576, 200 + granule);
                std::vector<uint8_t> both(2 * perChannel * width + 8, 0x5A);
                // Both calls write into the same buffer, selected by the channel argument. The
                // right channel's write must leave the left channel's bytes intact.
                stereo.SynthGranule(left.data(), 0, both.data());
                stereo.SynthGranule(right.data(), 1, both.data());
                std::vector<uint8_t> alone[2];
                for (int ch = 0; ch < 2; ++ch) {
                    alone[ch].assign(perChannel * width, 0);
                    mono[ch].SynthGranule((ch == 0 ? left : right).data(), 0, alone[ch].data());
                }
                for (size_t i = 0; i < perChannel; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        for (size_t b = 0; b < width; ++b)
                            ASSERT_EQ(both[(2 * i + size_t(ch)) * width + b], alone[ch][i * width + b])
                                << "reduction " << reduction << (eightBit ? ", 8-bit" : "") << ", granule "
                                << granule << ", sample " << i << ", channel " << ch;
                EXPECT_EQ(both[2 * perChannel * width], 0x5A) << "writes past its samples";
            }
        }
}

struct RouteCase
{
    const char* name;
    // The program name and its options only; the test appends the input and output paths.
    std::vector<std::string> encoder; // the input and output file names follow
    const char* extension;
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class WideVectorRoute : public ::testing::TestWithParam<RouteCase>
{
};

// The synthesis window and the Layer III inverse transform give the same samples on the
// 256-bit route as on the narrow one: both accumulate in the same order without fused
// multiply-add.
TEST_P(WideVectorRoute, GivesTheSameSamplesAsTheNarrowRoute)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "sox");
    const RouteCase& c = GetParam();
    test::TempDir dir;
    const auto wav = dir.path() / "in.wav";
    const auto encoded = dir.path() / (std::string("out.") + c.extension);
    // The source is 3 seconds of stereo audio at 44100 Hz.
    ASSERT_TRUE(test::makeVariedWav(wav, 3.0, 44100, 2));
    std::vector<std::string> argv = c.encoder;
    // The ffmpeg command needs the input given with -i before the codec options, so it is inserted
    // after the program name. The other encoder takes input and output as trailing arguments.
    if (argv.front() == "ffmpeg") {
        argv.insert(argv.begin() + 1, {"-v", "error", "-y", "-i", wav.string()});
        argv.push_back(encoded.string());
    } else {
        argv.push_back(wav.string());
        argv.push_back(encoded.string());
    }
    ASSERT_TRUE(test::runTool(argv).ok());

    const bool available = SetMpegWideVectors(true);
    const auto wide = test::ourMpegPcm(encoded);
    // Switching the wide route off must report it as no longer in use before the narrow decode
    // runs.
    EXPECT_FALSE(SetMpegWideVectors(false));
    const auto narrow = test::ourMpegPcm(encoded);
    SetMpegWideVectors(available);
    // More than 44100 values ensures a real decode happened, so an empty result cannot pass as a
    // match.
    ASSERT_GT(narrow.size(), 44100u);
    EXPECT_EQ(wide.size(), narrow.size());
    size_t differing = 0;
    // Only the common length is compared; a size difference is reported separately. Exact equality
    // of every sample is required.
    for (size_t i = 0; i < std::min(wide.size(), narrow.size()); ++i)
        differing += wide[i] != narrow[i];
    EXPECT_EQ(differing, 0u);
    // Without AVX2 both decodes took the narrow route, so the comparison proves nothing and the
    // test is marked skipped after its checks.
    if (!available) GTEST_SKIP() << "no AVX2 here: only the narrow route ran";
}

// The instances cover Layer III at a constant 128 kbit/s, variable bit rate, MPEG-2 mono at 32
// kbit/s resampled to 22.05 kHz, and Layer II at 192 kbit/s.
INSTANTIATE_TEST_SUITE_P(
    Streams, WideVectorRoute,
    ::testing::Values(RouteCase{"layer3Stereo128", {"lame", "--quiet", "-b", "128"}, "mp3"},
                      RouteCase{"layer3Vbr", {"lame", "--quiet", "-V", "2"}, "mp3"},
                      RouteCase{"layer3Mpeg2Mono", {"lame", "--quiet", "-b", "32", "-m", "m", "--resample", "22.05"}, "mp3"},
                      RouteCase{"layer2Stereo192", {"ffmpeg", "-c:a", "mp2", "-b:a", "192k"}, "mp2"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sv
