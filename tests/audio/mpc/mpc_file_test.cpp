// Musepack: values against ffprobe and the reference decoder's sample count, tags written by
// the encoder, decoding and seeking against ffmpeg's PCM, and the refusal.
#include "audio/mpc/mpc_file.h"

#include "components/core/string_conversions.h"
#include "support/codec_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

using test::Wide;

class MpcFileTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_TOOLS("sox", "mpcenc", "mpcdec", "ffprobe", "ffmpeg"); }
    test::TempDir dir;
};

// Samples per channel as libmpcdec's own decoder writes them.
std::int64_t ReferenceSamples(const fs::path& file, const fs::path& wav)
{
    if (!test::runTool({"mpcdec", file.string(), wav.string()}).ok()) return -1;
    const auto soxi = test::runTool({"soxi", "-s", wav.string()});
    return soxi.ok() ? std::stoll(soxi.out) : -1;
}

std::string ReadAllPcm(TMpcFile& mpc)
{
    std::string decoded;
    std::vector<std::int16_t> buffer(2001);
    for (;;) {
        std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
        if (!mpc.Read(buffer.data(), n)) break;
        decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    return decoded;
}

TEST_F(MpcFileTest, ValuesMatchFfprobeAndTheReferenceDecoder)
{
    const struct
    {
        double seconds;
        int rate;
        int channels;
    } cases[] = {{1.0, 44100, 2}, {2.5, 48000, 1}, {0.7, 32000, 2}};
    for (const auto& c : cases) {
        const auto file = dir / ("t" + std::to_string(c.rate) + ".mpc");
        ASSERT_TRUE(test::makeMpc(file, c.seconds, c.rate, c.channels));
        auto probe = test::ffprobeValues(file);
        const std::int64_t samples = ReferenceSamples(file, dir / "ref.wav");
        TMpcFile mpc(Wide(file));
        EXPECT_EQ(mpc.GetFileType(), aftMpc);
        EXPECT_EQ(mpc.StreamVersion(), 8);
        EXPECT_EQ(mpc.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(mpc.GetChannels(), std::stoi(probe["channels"]));
        EXPECT_EQ(mpc.GetBitsPerSample(), 16);
        EXPECT_EQ(mpc.GetPcmSize(), samples * 2 * c.channels);
        EXPECT_EQ(samples, std::llround(c.seconds * c.rate));
        EXPECT_NEAR(mpc.Duration() * 86400.0, c.seconds, 0.001);
        EXPECT_EQ(mpc.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_NEAR(mpc.GetBitrate(), fs::file_size(file) * 8.0 / c.seconds, 1.0);
        EXPECT_EQ(mpc.AudioStart(), 0);
        EXPECT_TRUE(mpc.CanDecode());
    }
}

TEST_F(MpcFileTest, ReadsTheEncodersApeTagAndItsOwnWrites)
{
    const auto file = dir / "tagged.mpc";
    ASSERT_TRUE(
        test::makeMpc(file, 1.0, 44100, 2,
                      {"--artist", "Ärtist", "--album", "The Album", "--title", "A Title", "--track", "7"}));
    const auto oracle = test::mutagenTags(file, "ape");
    {
        TMpcFile mpc(Wide(file));
        EXPECT_EQ(mpc.TagsPresent(), static_cast<std::uint32_t>(tkApeV2));
        for (const char* key : {"ARTIST", "ALBUM", "TITLE", "TRACK"}) {
            ASSERT_EQ(oracle.count(key), 1u) << key;
            EXPECT_EQ(WideToUtf8Text(mpc.GetTag(Utf8ToWideText(key))), oracle.find(key)->second) << key;
        }
        mpc.Tags().SetValue(u"TITLE", u"Changed");
        EXPECT_TRUE(mpc.WriteTags(tkApeV2));
    }
    EXPECT_EQ(test::mutagenTags(file, "ape").find("TITLE")->second, "Changed");
    EXPECT_EQ(test::ffprobeValues(file)["sample_rate"], "44100");
}

TEST_F(MpcFileTest, DecodesAndSeeksAsFfmpeg)
{
    const auto file = dir / "d.mpc";
    ASSERT_TRUE(test::makeMpc(file, 1.5, 44100, 2));
    const std::string reference = test::ffmpegS16(file);
    TMpcFile mpc(Wide(file));
    const std::int64_t pcm = mpc.GetPcmSize();
    ASSERT_GE(static_cast<std::int64_t>(reference.size()), pcm);
    const std::string decoded = ReadAllPcm(mpc);
    ASSERT_EQ(static_cast<std::int64_t>(decoded.size()), pcm);
    EXPECT_TRUE(decoded == reference.substr(0, decoded.size()));
    EXPECT_EQ(mpc.GetPosition(), pcm);

    for (const std::int64_t at : {std::int64_t(40000 * 4), std::int64_t(1234 * 4 + 2), pcm - 400}) {
        mpc.Seek(at);
        const std::int64_t whole = at / 4 * 4;
        EXPECT_EQ(mpc.GetPosition(), whole);
        std::vector<std::int16_t> buffer(512);
        std::int32_t n = 1024;
        ASSERT_TRUE(mpc.Read(buffer.data(), n));
        EXPECT_EQ(n, std::min<std::int64_t>(1024, pcm - whole));
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(buffer.data()), std::size_t(n)) ==
                    reference.substr(std::size_t(whole), std::size_t(n)))
            << at;
    }
}

// A version-8 stream header packet ("SH") claiming samples per channel, and nothing after it.
std::string Sv8HeaderOnly(std::uint64_t samples)
{
    std::string count;
    for (int shift = 56; shift > 0; shift -= 7)
        if (samples >> shift) count += static_cast<char>(0x80 | ((samples >> shift) & 0x7F));
    count += static_cast<char>(samples & 0x7F);
    // CRC, version 8, the count, no leading silence, 44100 Hz, two channels, one frame a packet.
    const std::string body = std::string(4, '\0') + "\x08" + count + std::string("\x00\x00\x10", 3);
    return "MPCKSH" + std::string(1, static_cast<char>(3 + body.size())) + body;
}

// A version-7 header claiming frames, and bytes bytes after it.
std::string Sv7Claiming(std::uint32_t frames, std::size_t bytes)
{
    std::string header = "MP+\x07";
    for (int i = 0; i < 4; ++i)
        header += static_cast<char>((frames >> (8 * i)) & 0xFF);
    return header + std::string(bytes, '\x55');
}

TEST_F(MpcFileTest, RefusesWhatIsNotMusepack)
{
    // The forged counts are far more than the bytes behind them can hold: PCM sizes past the
    // 64-bit range, or days of sound in a few bytes.
    for (const std::string& bytes :
         {std::string("MPCKxx"), std::string("MP+\x07") + std::string(100, '\0'), std::string(5000, 'x'),
          std::string(), Sv8HeaderOnly((std::uint64_t(1) << 62) - 1), Sv8HeaderOnly(std::uint64_t(1) << 40),
          Sv8HeaderOnly(1), Sv7Claiming(0x00FFFFFF, 200)}) {
        const auto file = dir.write("bad.mpc", bytes);
        try {
            TMpcFile mpc(Wide(file));
            ADD_FAILURE() << "opened";
        } catch (const EMpcError& error) {
            EXPECT_EQ(error.Message(), "\"" + file.string() + "\" is not a MPC bitstream");
        }
    }
}

// The stream header of a version-8 file as the encoder wrote it, with its sample count and its
// channel count replaced where given (the count written in as many base-128 digits as it had).
std::string WithStreamHeader(std::string bytes, std::optional<std::uint64_t> samples,
                             std::optional<int> channels = std::nullopt)
{
    auto skipVarint = [&bytes](std::size_t at) {
        while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0x80))
            ++at;
        return at + 1;
    };
    EXPECT_EQ(bytes.substr(0, 6), "MPCKSH");
    std::size_t at = skipVarint(6) + 4; // the packet size, the CRC
    EXPECT_EQ(bytes[at], '\x08');
    const std::size_t countAt = ++at;
    at = skipVarint(countAt);
    if (samples) {
        std::uint64_t rest = *samples;
        for (std::size_t i = at; i-- > countAt; rest >>= 7)
            bytes[i] = static_cast<char>((rest & 0x7F) | (i + 1 < at ? 0x80 : 0));
        EXPECT_EQ(rest, 0u) << "the count needs more digits";
    }
    at = skipVarint(at); // the leading silence
    if (channels) bytes[at + 1] = static_cast<char>(((*channels - 1) << 4) | (bytes[at + 1] & 0x0F));
    return bytes;
}

// The decoder plays mono and stereo only (the header has room for sixteen channels): more are
// refused at open, with the count and the limit.
TEST_F(MpcFileTest, MoreChannelsThanTheDecoderPlaysAreRefusedWithTheReason)
{
    const auto encoded = dir / "encoded.mpc";
    ASSERT_TRUE(test::makeMpc(encoded, 1.0));
    const std::string bytes = test::readFile(encoded);
    for (const int channels : {1, 2, 3, 16}) {
        SCOPED_TRACE(channels);
        const auto file = dir.write("channels.mpc", WithStreamHeader(bytes, std::nullopt, channels));
        if (channels <= 2) {
            TMpcFile mpc(Wide(file));
            EXPECT_EQ(mpc.GetChannels(), channels);
            continue;
        }
        try {
            TMpcFile mpc(Wide(file));
            ADD_FAILURE() << "opened";
        } catch (const EMpcError& error) {
            EXPECT_EQ(error.Message(), "\"" + file.string() +
                                           "\" is not a MPC bitstream: " + std::to_string(channels) +
                                           " channels, the decoder plays at most 2");
        }
    }
}

// A header that claims a handful of samples over kilobytes of audio would give a bit rate past
// 32 bits (shown as -2,147,447,296): no stream spends that much on a sample, so the file has no
// bit rate (0). A count that can be true gives the average over the audio bytes.
TEST_F(MpcFileTest, ABitRateThatCannotBeTrueIsNone)
{
    const auto encoded = dir / "encoded.mpc";
    ASSERT_TRUE(test::makeMpc(encoded, 3.0));
    const std::string bytes = test::readFile(encoded);
    const double audioBits = static_cast<double>(bytes.size()) * 8;
    const struct
    {
        std::uint64_t samples;
        bool none;
    } cases[] = {{1, true}, {2, true}, {100, true}, {44100, false}, {3 * 44100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        const auto file = dir.write("claims.mpc", WithStreamHeader(bytes, c.samples));
        TMpcFile mpc(Wide(file));
        if (c.none)
            EXPECT_EQ(mpc.GetBitrate(), 0);
        else
            EXPECT_NEAR(mpc.GetBitrate(), audioBits * 44100 / static_cast<double>(c.samples), 1.0);
    }
}

} // namespace
} // namespace sv
