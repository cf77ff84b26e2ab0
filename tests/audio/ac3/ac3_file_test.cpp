// AC-3: the tables against the standard's rules, values against ffprobe and ffmpeg's decoding,
// the frame search at odd offsets, the tag lines, decoding and seeking against ffmpeg's PCM,
// and two files open at once.
#include "audio/ac3/ac3_file.h"

#include "components/core/string_conversions.h"
#include "support/codec_fixtures.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

using test::Wide;

// Each code pairs with each rate index, and the test recomputes the frame's length in 16-bit words
// from the nominal bitrate: 192 kbps at 48 kHz gives 192000 × 1536 / 48000 / 16 = 384 words.
TEST(Ac3Tables, FrameSizesFollowTheNominalRates)
{
    // At 48 and 32 kHz a frame holds exactly 1536 samples' worth of the nominal rate; at 44.1
    // kHz the two lengths of a code pair straddle it.
    for (std::size_t code = 0; code < kAc3FrameWords.size(); ++code) {
        // Two consecutive codes share one nominal bitrate, so code / 2 picks its entry.
        const double kbps = kAc3Bitrates[code / 2];
        for (std::size_t rate = 0; rate < kAc3SampleRates.size(); ++rate) {
            const double exactWords = kbps * 1000 * kAc3SamplesPerFrame / kAc3SampleRates[rate] / 16;
            const double words = kAc3FrameWords[code][rate];
            // Index 1 is 44.1 kHz, where the exact count is not whole: 192 kbps gives 417.96
            // words, so the even code must hold 417 and the odd code 418.
            if (rate == 1)
                EXPECT_EQ(words, std::floor(exactWords) + (code % 2)) << code;
            else
                EXPECT_EQ(words, exactWords) << code << " " << rate;
        }
    }
}

// SetUp requires sox, ffprobe and ffmpeg before each test body, and every test gets its own
// temporary folder for the files it makes.
class Ac3FileTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_TOOLS("sox", "ffprobe", "ffmpeg"); }
    test::TempDir dir;
};

// Each case is encoded by ffmpeg at the given rate, channel count and bitrate, then the file's
// reported values are compared with ffprobe's fields and with the length of ffmpeg's own 16-bit
// decoding.
TEST_F(Ac3FileTest, ValuesMatchFfprobeAndFfmpegsDecoding)
{
    const struct
    {
        int rate;
        int channels;
        const char* bitrate;
        int decodedChannels;
    } cases[] = {{48000, 2, "192k", 2}, {44100, 2, "128k", 2}, {32000, 1, "96k", 1}, {48000, 6, "384k", 6}};
    for (const auto& c : cases) {
        const auto file = dir / ("t" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + ".ac3");
        ASSERT_TRUE(test::makeWithFfmpeg(file, "ac3", 1.0, c.rate, c.channels, {"-b:a", c.bitrate}));
        auto probe = test::ffprobeValues(file);
        const std::string pcm = test::ffmpegS16(file);
        TAc3File ac3(Wide(file));
        EXPECT_EQ(ac3.GetFileType(), aftAc3);
        EXPECT_EQ(ac3.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(ac3.GetChannels(), std::stoi(probe["channels"]));
        // ffprobe reports bits per second, so the "192k" case expects 192000.
        EXPECT_EQ(ac3.GetBitrate(), std::stoi(probe["bit_rate"]));
        EXPECT_EQ(ac3.GetBitsPerSample(), 16);
        EXPECT_EQ(ac3.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(ac3.FirstFrameOffset(), 0);
        // ffmpeg decodes whole frames; the count from the file's length must agree.
        EXPECT_EQ(ac3.GetPcmSize(), static_cast<std::int64_t>(pcm.size())) << c.rate;
        // Duration is a fraction of a day, hence the factor 86400; the 0.04 s tolerance is a
        // little more than one 48 kHz frame, 1536 / 48000 = 0.032 s.
        EXPECT_NEAR(ac3.Duration() * 86400.0, std::stod(probe["duration"]), 0.04);
    }
}

TEST_F(Ac3FileTest, FindsTheFirstFrameAtAnyOffset)
{
    const auto plain = dir / "plain.ac3";
    ASSERT_TRUE(test::makeWithFfmpeg(plain, "ac3", 0.5, 48000, 2));
    const std::string frames = test::readFile(plain);
    // Junk in front, including a false sync word whose successor is not a frame.
    for (const std::string& junk : {std::string("x"), std::string("abc"),
                                    std::string("\x0B\x77zz\x10\x40\x00\x00", 8), std::string(1001, '\0')}) {
        // Each pass overwrites odd.ac3 with a new prefix in front of the same frames, so the first
        // frame must be found exactly junk.size() bytes in.
        const auto file = dir.write("odd.ac3", junk + frames);
        TAc3File ac3(Wide(file));
        EXPECT_EQ(ac3.FirstFrameOffset(), static_cast<std::int64_t>(junk.size()));
        EXPECT_EQ(ac3.GetSampleRate(), 48000);
        EXPECT_EQ(ac3.GetChannels(), 2);
    }
}

TEST_F(Ac3FileTest, RefusesFilesWithoutAFrame)
{
    // An empty file, a bare sync word, 5000 bytes that never follow 0x0B with 0x77, and 3000000
    // bytes with no sync at all: each must throw EAc3Error with that message rather than
    // construct.
    for (const std::string& bytes :
         {std::string(), std::string("\x0B\x77", 2), std::string(5000, '\x0B'), std::string(3000000, 'z')}) {
        const auto file = dir.write("none.ac3", bytes);
        try {
            TAc3File ac3(Wide(file));
            ADD_FAILURE() << "opened";
        } catch (const EAc3Error& error) {
            EXPECT_EQ(error.Message(), "Invalid AC3 file");
        }
    }
}

// An untagged file yields one DECODER line; once mutagen writes an ID3v2 tag in front and an ID3v1
// tag behind, the title comes from the tags and the DECODER line is gone.
TEST_F(Ac3FileTest, TagLinesAreTheId3TagsElseTheDecoderLine)
{
    const auto file = dir / "tags.ac3";
    ASSERT_TRUE(test::makeWithFfmpeg(file, "ac3", 0.5, 48000, 2));
    {
        TAc3File ac3(Wide(file));
        ASSERT_EQ(ac3.Tags().Count(), 1);
        EXPECT_EQ(WideToUtf8Text(ac3.Tags().Get(0)), "DECODER=" + kAvCodecSoName);
        EXPECT_EQ(ac3.TagsPresent(), 0u);
    }
    ASSERT_TRUE(
        test::mutagenEdit(file, "t=ID3(); t.add(TIT2(encoding=3, text='Tagged')); t.save(path, v1=2)\n"));
    TAc3File ac3(Wide(file));
    EXPECT_EQ(WideToUtf8Text(ac3.GetTag(u"TITLE")), "Tagged");
    EXPECT_EQ(ac3.GetTag(u"DECODER"), u"");
    EXPECT_EQ(ac3.TagsPresent(), static_cast<std::uint32_t>(tkId3v1 | tkId3v2));
    // The ID3v2 header alone is 10 bytes, so the audio must now start beyond it, and the frame
    // search must begin at AudioStart.
    EXPECT_GT(ac3.FirstFrameOffset(), 10);
    EXPECT_EQ(ac3.FirstFrameOffset(), ac3.AudioStart());
    EXPECT_EQ(ac3.GetSampleRate(), 48000);
}

TEST_F(Ac3FileTest, DecodesAndSeeksAsFfmpegWithTwoFilesOpen)
{
    const auto file = dir / "d.ac3";
    ASSERT_TRUE(test::makeWithFfmpeg(file, "ac3", 1.0, 48000, 2));
    const std::string reference = test::ffmpegS16(file);
    TAc3File first(Wide(file));
    TAc3File second(Wide(file)); // each has its own decoder
    for (TAc3File* ac3 : {&first, &second}) {
        std::string decoded;
        // 1999 samples is not a multiple of a frame's 3072 stereo samples, so reads end in the
        // middle of frames.
        std::vector<std::int16_t> buffer(1999);
        for (;;) {
            // n goes in as the buffer's size in bytes and comes back as the bytes filled, which is
            // why only n bytes are appended.
            std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
            if (!ac3->Read(buffer.data(), n)) break;
            decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(decoded == reference) << decoded.size() << " vs " << reference.size();
        EXPECT_EQ(ac3->GetPosition(), ac3->GetPcmSize());
    }
    // The decoder dithers zero-bit mantissas with its own random sequence, which a seek
    // restarts: samples after a seek may differ from a straight decode by one step.
    for (const std::int64_t at : {std::int64_t(20000 * 4), std::int64_t(1536 * 4 * 3 + 6), std::int64_t(0)}) {
        first.Seek(at);
        // Positions are in bytes, four per stereo sample pair, so the second seek, 18438, rounds
        // down to 18436: one sample pair into the fourth frame.
        const std::size_t whole = static_cast<std::size_t>(at / 4 * 4);
        EXPECT_EQ(first.GetPosition(), static_cast<std::int64_t>(whole));
        std::vector<std::int16_t> buffer(2048);
        std::int32_t n = 4096;
        ASSERT_TRUE(first.Read(buffer.data(), n));
        ASSERT_EQ(n, 4096);
        int worst = 0;
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            std::int16_t expected;
            // memcpy reads the reference's 16-bit sample at the same byte offset without relying
            // on the string's alignment.
            std::memcpy(&expected, reference.data() + whole + 2 * i, 2);
            worst = std::max(worst, std::abs(buffer[i] - expected));
        }
        EXPECT_LE(worst, 1) << at;
    }
}

} // namespace
} // namespace sv
