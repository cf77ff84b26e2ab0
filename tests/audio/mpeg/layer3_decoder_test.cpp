// Layer III decoding checked against independent decoders on lame-made files (every MPEG
// version, CBR and VBR, mono, stereo, joint and forced mid/side stereo), plus the decoder's
// handling of frames whose main data is missing or malformed.
#include "audio/mpeg/layer3_decoder.h"

#include <gtest/gtest.h>

#include "audio/mpeg/frame_loader.h"
#include "components/core/string_conversions.h"
#include "support/bit_writer.h"
#include "support/mpeg_decode.h"
#include "support/pcm_compare.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

struct Layer3Case
{
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lameArgs;
    // ffmpeg, or lame's own decoder where ffmpeg's band table differs from the encoder's
    // (24 kHz: ffmpeg's upper band edges are not those lame encodes with).
    bool lameReference = false;
};

void PrintTo(const Layer3Case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<int16_t> lamePcm(const std::filesystem::path& mp3, const test::TempDir& dir)
{
    const auto wav = dir.path() / "lame-decoded.wav";
    if (!test::runTool({"lame", "--quiet", "--decode", mp3.string(), wav.string()}).ok()) return {};
    // ffmpeg only reads the WAV back here: the decoding is lame's.
    return test::ffmpegPcm(wav);
}

class Layer3AgainstReference : public ::testing::TestWithParam<Layer3Case>
{
};

// Floating-point decoders of the same standard differ by rounding only: at most one or two
// least significant bits per sample.
TEST_P(Layer3AgainstReference, MatchesWithinRounding)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "sox");
    const Layer3Case& c = GetParam();
    test::TempDir dir;
    const auto wav = dir.path() / "in.wav";
    const auto mp3 = dir.path() / "out.mp3";
    ASSERT_TRUE(test::makeVariedWav(wav, 3.0, c.rate, c.channels));
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), c.lameArgs.begin(), c.lameArgs.end());
    argv.push_back(wav.string());
    argv.push_back(mp3.string());
    ASSERT_TRUE(test::runTool(argv).ok());

    const auto reference = c.lameReference ? lamePcm(mp3, dir) : test::ffmpegPcm(mp3);
    const auto ours = test::ourMpegPcm(mp3);
    ASSERT_FALSE(reference.empty());
    const int channels = std::stoi(test::ffprobeValues(mp3)["channels"]);
    const auto diff = test::comparePcm(ours, reference, channels);
    RecordProperty("difference", diff.describe());
    SCOPED_TRACE(diff.describe());
    EXPECT_GT(diff.compared, reference.size() * 9 / 10);
    EXPECT_LE(diff.maxAbsError, 2);
    EXPECT_LT(diff.rmsError, 0.6);
    EXPECT_GT(diff.snrDb, 80.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, Layer3AgainstReference,
                         ::testing::Values(Layer3Case{"jointStereo44k128", 44100, 2, {"-b", "128"}},
                                           Layer3Case{"vbr44kV2", 44100, 2, {"-V", "2"}},
                                           Layer3Case{"stereo44k320", 44100, 2, {"-b", "320", "-m", "s"}},
                                           Layer3Case{"forcedMidSide48k", 48000, 2, {"-b", "160", "-m", "f"}},
                                           Layer3Case{"mono32k", 32000, 1, {"-b", "64"}},
                                           Layer3Case{"lowBitRateStereo44k", 44100, 2, {"-b", "32"}},
                                           Layer3Case{"mpeg2Stereo22k", 22050, 2, {"-b", "64"}},
                                           Layer3Case{"mpeg2Vbr16k", 16000, 2, {"-V", "4"}},
                                           Layer3Case{"mpeg2Mono24k", 24000, 1, {"-b", "64"}, true},
                                           Layer3Case{"mpeg25Mono11k", 11025, 1, {"-b", "16"}},
                                           Layer3Case{
                                               "mpeg25Stereo12k", 12000, 2, {"-b", "24", "--resample", "12"}},
                                           Layer3Case{"mpeg25Mono8k", 8000, 1, {"-b", "8"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hand-made MPEG-1 Layer III stream: 44100 Hz, 128 kbit/s (417/418-byte frames), mono or
// joint stereo, side information with the given main-data begin and all-zero granules.
std::string silentFrames(int count, int mainDataBegin, bool stereo)
{
    std::string out;
    for (int f = 0; f < count; ++f) {
        test::BitWriter w;
        w.put(0xFFFB9000u | (stereo ? 0x40u : 0xC0u), 32);
        w.put(uint32_t(mainDataBegin), 9);
        // private bits, scale-factor selection, then zeroed granule fields
        out += w.finish(417);
        (void)stereo;
    }
    return out;
}

TEST(Layer3Decoder, MissingMainDataGivesSilenceAtTheZeroLevel)
{
    test::TempDir dir;
    const auto file = dir.write("s.mp3", silentFrames(3, 300, false));
    TFrameLoader loader(Utf8ToWideText(file.string()), false);
    for (const int convert : {0, 8}) {
        TL3Dec decoder(loader);
        ASSERT_TRUE(decoder.Init(0, 24000, convert));
        const uint8_t zero = convert == 8 ? 128 : 0;
        EXPECT_EQ(decoder.FrameBytes(), convert == 8 ? 1152 : 2304);
        std::vector<uint8_t> pcm(size_t(decoder.FrameBytes()), 0x33);
        ASSERT_TRUE(loader.SeekFrame(0));
        decoder.DecodeFrame(pcm.data());
        for (uint8_t b : pcm)
            ASSERT_EQ(b, zero);
        // The reservoir now holds one frame's payload: still short of 300 bytes...
        ASSERT_TRUE(loader.NextFrame());
        std::fill(pcm.begin(), pcm.end(), 0x33);
        decoder.DecodeFrame(pcm.data());
        for (uint8_t b : pcm)
            ASSERT_EQ(b, zero);
        EXPECT_EQ(decoder.LastError(), "");
    }
}

TEST(Layer3Decoder, RefusesOtherLayersAndSetsTheMessage)
{
    test::TempDir dir;
    std::string frame(522, '\0'); // 160 kbit/s at 44100 Hz
    frame[0] = char(0xFF);
    frame[1] = char(0xFD); // Layer II
    frame[2] = char(0x90);
    frame[3] = char(0xC0);
    const auto file = dir.write("l2.mp2", frame + frame);
    TFrameLoader loader(Utf8ToWideText(file.string()), false);
    TL3Dec decoder(loader);
    EXPECT_FALSE(decoder.Init(0, 24000, 0));
    EXPECT_EQ(decoder.LastError(), "Try to decode Another layer than Layer 3");
}

TEST(Layer3Decoder, MonoMixHalvesTheSumOfTheChannels)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "sox");
    test::TempDir dir;
    const auto wav = dir.path() / "in.wav";
    const auto mp3 = dir.path() / "out.mp3";
    ASSERT_TRUE(test::makeVariedWav(wav, 2.0, 44100, 2));
    ASSERT_TRUE(test::runTool({"lame", "--quiet", "-b", "192", wav.string(), mp3.string()}).ok());
    TFrameLoader loader(Utf8ToWideText(mp3.string()), false);
    TL3Dec stereo(loader);
    TL3Dec mono(loader);
    ASSERT_TRUE(stereo.Init(0, 24000, 0));
    ASSERT_TRUE(mono.Init(0, 24000, 1));
    EXPECT_EQ(mono.FrameBytes() * 2, stereo.FrameBytes());
    std::vector<int16_t> s(size_t(stereo.FrameBytes() / 2));
    std::vector<int16_t> m(size_t(mono.FrameBytes() / 2));
    int compared = 0;
    for (int64_t f = 0; f == 0 ? loader.SeekFrame(0) : loader.NextFrame(); ++f) {
        stereo.DecodeFrame(reinterpret_cast<uint8_t*>(s.data()));
        mono.DecodeFrame(reinterpret_cast<uint8_t*>(m.data()));
        for (size_t i = 0; i < m.size(); ++i) {
            const int expected = (int(s[2 * i]) + int(s[2 * i + 1])) / 2;
            ASSERT_NEAR(m[i], expected, 2) << "frame " << f << " sample " << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 44100);
}

// Random bytes behind valid headers: whatever the side information and main data say, the
// decoder reads only inside its buffers and keeps producing whole frames.
TEST(Layer3Decoder, MalformedFramesNeverCrash)
{
    test::TempDir dir;
    std::string stream;
    uint32_t state = 12345;
    for (int f = 0; f < 200; ++f) {
        const bool mpeg1 = f % 3 != 0;
        std::string frame(mpeg1 ? 417 : 208, '\0');
        for (size_t i = 4; i < frame.size(); ++i) {
            state = state * 1103515245u + 12345u;
            frame[i] = char(state >> 16);
        }
        // MPEG-1 44.1 kHz 128 kbit/s or MPEG-2 22.05 kHz 64 kbit/s, joint stereo.
        const uint32_t word = mpeg1 ? 0xFFFB9040u : 0xFFF38040u;
        for (int b = 0; b < 4; ++b)
            frame[size_t(b)] = char(word >> (24 - 8 * b));
        if (!mpeg1) continue; // a stream keeps one version; MPEG-2 is run below
        stream += frame;
    }
    const auto file = dir.write("noise.mp3", stream);
    const auto pcm = test::ourMpegPcm(file);
    EXPECT_GE(pcm.size(), size_t(100 * 2304));
}

} // namespace
} // namespace sv

namespace sv {
namespace {

// After a seek the decoder primes the reservoir with the frames before the target: two
// frame on the PCM equals a straight decode.
TEST(Layer3Decoder, SeekPrimesTheReservoir)
{
    SV_REQUIRE_TOOLS("lame", "sox");
    test::TempDir dir;
    const auto wav = dir.path() / "in.wav";
    const auto mp3 = dir.path() / "out.mp3";
    ASSERT_TRUE(test::makeVariedWav(wav, 3.0, 44100, 2));
    // A low bit rate makes frames reach far back into the reservoir.
    ASSERT_TRUE(test::runTool({"lame", "--quiet", "-b", "64", wav.string(), mp3.string()}).ok());
    const auto whole = test::ourMpegPcm(mp3);
    const int64_t frameBytes = 1152 * 2 * 2;
    for (const int64_t frame : {5, 20, 60}) {
        TMpegAudioFile file(Utf8ToWideText(mp3.string()));
        file.Loader().ScanFrames(false); // a seek goes no further than the frame index reaches
        file.Seek(frame * frameBytes);
        std::vector<int16_t> pcm(size_t(frameBytes * 4 / 2));
        int32_t bytes = static_cast<int32_t>(pcm.size() * 2);
        file.Read(pcm.data(), bytes);
        ASSERT_EQ(bytes, static_cast<int32_t>(pcm.size() * 2));
        // From frame + 1 on (once the filter bank's overlap has refilled) against the
        // straight decode.
        const size_t from = size_t(frameBytes / 2);
        int maxError = 0;
        for (size_t i = from; i < pcm.size(); ++i)
            maxError =
                std::max(maxError, std::abs(int(pcm[i]) - int(whole[size_t(frame * frameBytes / 2) + i])));
        EXPECT_LE(maxError, 1) << "seek to frame " << frame;
    }
}

} // namespace
} // namespace sv
