// Layer I and II decoding checked against ffmpeg's decoding of the same files, plus the
// allocation-table choice and the joint-stereo bound.
#include "audio/mpeg/layer12_decoder.h"

#include <gtest/gtest.h>

#include "audio/mpeg/frame_loader.h"
#include "audio/mpeg/mpeg_header.h"
#include "support/bit_writer.h"
#include "support/mpeg_decode.h"
#include "support/mpeg_fixtures.h"
#include "support/pcm_compare.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

struct Layer2Case
{
    const char* name;
    int rate;
    int channels;
    const char* bitrate;
    std::vector<std::string> extra;
};

void PrintTo(const Layer2Case& c, std::ostream* os)
{
    *os << c.name;
}

class Layer2AgainstFfmpeg : public ::testing::TestWithParam<Layer2Case>
{
};

// Both decoders compute the same standard filter bank in floating point: they may differ
// by rounding, a least significant bit here and there.
TEST_P(Layer2AgainstFfmpeg, MatchesWithinRounding)
{
    SV_REQUIRE_TOOLS("ffmpeg", "sox");
    const Layer2Case& c = GetParam();
    test::TempDir dir;
    const auto wav = dir.path() / "in.wav";
    const auto mp2 = dir.path() / "out.mp2";
    ASSERT_TRUE(test::makeVariedWav(wav, 2.0, c.rate, c.channels));
    std::vector<std::string> argv = {"ffmpeg",     "-v",   "error", "-y",   "-i",
                                     wav.string(), "-c:a", "mp2",   "-b:a", c.bitrate};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.push_back(mp2.string());
    ASSERT_TRUE(test::runTool(argv).ok());

    const auto reference = test::ffmpegPcm(mp2);
    const auto ours = test::ourMpegPcm(mp2);
    ASSERT_FALSE(reference.empty());
    const auto diff = test::comparePcm(ours, reference, c.channels);
    RecordProperty("difference", diff.describe());
    SCOPED_TRACE(diff.describe());
    EXPECT_EQ(diff.lag, 0);
    EXPECT_GT(diff.compared, reference.size() * 9 / 10);
    EXPECT_LE(diff.maxAbsError, 2);
    EXPECT_LT(diff.rmsError, 0.6);
    EXPECT_GT(diff.snrDb, 70.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer2AgainstFfmpeg,
                         ::testing::Values(Layer2Case{"stereo44k192", 44100, 2, "192k", {}},
                                           Layer2Case{
                                               "jointStereo48k128", 48000, 2, "128k", {"-joint_stereo", "1"}},
                                           Layer2Case{"mono32k64", 32000, 1, "64k", {}},
                                           Layer2Case{"mono48k32", 48000, 1, "32k", {}},
                                           Layer2Case{"lowRate22k64", 22050, 2, "64k", {}},
                                           Layer2Case{"stereo44k384", 44100, 2, "384k", {}},
                                           Layer2Case{"lowBitRate44k64", 44100, 2, "64k", {}},
                                           Layer2Case{"lowBitRate32k96", 32000, 2, "96k", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Layer2Allocation, TableFollowsRateAndBitRatePerChannel)
{
    struct Row
    {
        uint32_t rateIndex; // 0 44.1 kHz, 1 48 kHz, 2 32 kHz
        uint32_t bitrateIndex;
        uint32_t mode; // 0 stereo, 3 mono
        int table;
    };
    // Layer II MPEG-1 bit-rate indexes: 4 = 64, 5 = 80, 8 = 128, 10 = 192, 3 = 56, 2 = 48, 6 = 96
    const Row rows[] = {
        {1, 8, 0, 0},  // 48 kHz, 64 kbit/s per channel
        {2, 6, 0, 3},  // 32 kHz, 48 per channel
        {0, 6, 0, 2},  // 44.1 kHz, 48 per channel
        {0, 10, 0, 1}, // 44.1 kHz, 96 per channel
        {0, 5, 3, 0},  // 44.1 kHz, 80 mono
        {0, 2, 3, 2},  // 44.1 kHz, 48 mono
        {1, 4, 3, 0},  // 48 kHz, 64 mono
    };
    for (const Row& r : rows) {
        TMpegHeader h;
        h.Decode(0xFFFC0000u | (r.bitrateIndex << 12) | (r.rateIndex << 10) | (r.mode << 6));
        ASSERT_NE(h.HeaderWord, 0u);
        EXPECT_EQ(TLayer12Decoder::AllocationTable(h), r.table) << r.rateIndex << " " << r.bitrateIndex;
    }
    TMpegHeader lsf;
    lsf.Decode(0xFFF40000u | (8u << 12));
    EXPECT_EQ(TLayer12Decoder::AllocationTable(lsf), 4);
}

} // namespace
} // namespace sv

namespace sv {
namespace {

// Layer I frames of random allocations, scale factors and samples: nothing encodes Layer I
// here, but ffmpeg decodes it, so random valid frames compare the two decoders on every
// allocation and on the joint-stereo bound.
std::string randomLayer1Stream(uint32_t seed, uint32_t mode, uint32_t modeExtension, int frames)
{
    uint32_t state = seed;
    const auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::string out;
    const int channels = mode == 3 ? 1 : 2;
    const int bound = mode == 3 ? 0 : mode == 1 ? int(modeExtension + 1) * 4 : 32;
    for (int f = 0; f < frames; ++f) {
        // 44100 Hz, 384 kbit/s (index 12), no padding: (12 * 384000 / 44100) * 4 = 416 bytes
        const uint32_t word = 0xFFFF0000u | (12u << 12) | (mode << 6) | (modeExtension << 4);
        test::BitWriter w;
        w.put(word, 32);
        int alloc[2][32] = {};
        for (int sb = 0; sb < 32; ++sb) {
            const bool shared = channels == 2 && sb >= bound;
            for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
                // Mostly small allocations so that the frame's bits suffice.
                int a = (next() % 4 == 0) ? int(next() % 15) : int(next() % 4);
                if (sb > 20) a = 0;
                alloc[ch][sb] = a;
                w.put(uint32_t(a), 4);
            }
            if (shared) alloc[1][sb] = alloc[0][sb];
        }
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                if (alloc[ch][sb]) w.put(12 + next() % 40, 6);
        for (int s = 0; s < 12; ++s)
            for (int sb = 0; sb < 32; ++sb) {
                const bool shared = channels == 2 && sb >= bound;
                for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
                    const int a = alloc[ch][sb];
                    if (a == 0) continue;
                    // The all-ones code is forbidden.
                    w.put(next() % ((2u << a) - 1), a + 1);
                }
            }
        if (w.bits() > 416 * 8) return {}; // the generator's budget is too small: caller fails
        out += w.finish(416);
    }
    return out;
}

struct Layer1Case
{
    const char* name;
    uint32_t mode;
    uint32_t modeExtension;
};

class Layer1AgainstFfmpeg : public ::testing::TestWithParam<Layer1Case>
{
};

TEST_P(Layer1AgainstFfmpeg, RandomFramesMatchWithinRounding)
{
    SV_REQUIRE_TOOLS("ffmpeg");
    const Layer1Case& c = GetParam();
    test::TempDir dir;
    const std::string stream =
        randomLayer1Stream(7 + c.mode * 4 + c.modeExtension, c.mode, c.modeExtension, 40);
    ASSERT_FALSE(stream.empty());
    const auto file = dir.write("random.mp1", stream);
    const auto reference = test::ffmpegPcm(file);
    const auto ours = test::ourMpegPcm(file);
    ASSERT_FALSE(reference.empty());
    const int channels = c.mode == 3 ? 1 : 2;
    const auto diff = test::comparePcm(ours, reference, channels, 0);
    SCOPED_TRACE(diff.describe());
    EXPECT_GT(diff.compared, reference.size() * 9 / 10);
    EXPECT_LE(diff.maxAbsError, 2);
    EXPECT_GT(diff.snrDb, 70.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Layer1AgainstFfmpeg,
                         ::testing::Values(Layer1Case{"stereo", 0, 0}, Layer1Case{"jointBound4", 1, 0},
                                           Layer1Case{"jointBound16", 1, 3}, Layer1Case{"dualChannel", 2, 0},
                                           Layer1Case{"mono", 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sv
