// The Ogg Vorbis format: values against ffprobe, decoding against oggdec, the two messages of
// the constructor, and comments written through the format.
#include "audio/ogg/ogg_file.h"

#include "components/core/string_conversions.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

WideString Wide(const fs::path& path)
{
    return Utf8ToWideText(path.string());
}

class OggFileTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_TOOLS("sox", "oggenc", "ffprobe", "ffmpeg"); }
    test::TempDir dir;
};

TEST_F(OggFileTest, ValuesMatchFfprobe)
{
    const struct
    {
        double seconds;
        int rate;
        int channels;
    } cases[] = {{1.0, 44100, 2}, {2.5, 22050, 1}, {0.5, 48000, 2}};
    for (const auto& c : cases) {
        auto file = dir / ("t" + std::to_string(c.rate) + ".ogg");
        ASSERT_TRUE(test::makeOgg(file, c.seconds, c.rate, c.channels));
        auto probe = test::ffprobeValues(file);
        TOggFile ogg(Wide(file));
        EXPECT_EQ(ogg.GetFileType(), aftOgg);
        EXPECT_EQ(ogg.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(ogg.GetChannels(), std::stoi(probe["channels"]));
        EXPECT_EQ(ogg.GetBitsPerSample(), 16);
        EXPECT_EQ(ogg.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(ogg.GetPcmSize(), std::llround(c.seconds * c.rate) * 2 * c.channels);
        EXPECT_NEAR(ogg.Duration() * 86400.0, std::stod(probe["duration"]), 0.01);
        EXPECT_GT(ogg.GetBitrate(), 0);
        EXPECT_TRUE(ogg.CanDecode());
        EXPECT_EQ(ogg.TagsPresent(), static_cast<std::uint32_t>(tkVorbis)); // oggenc writes the vendor header
    }
}

TEST_F(OggFileTest, DecodesTheSamePcmAsOggdec)
{
    SV_REQUIRE_TOOLS("oggdec");
    auto file = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(file, 1.0, 44100, 2));
    auto raw = dir / "song.raw";
    ASSERT_TRUE(test::runTool({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", raw.string(),
                               file.string()})
                    .ok());
    const std::string expected = test::readFile(raw);

    TOggFile ogg(Wide(file));
    std::string decoded;
    std::vector<std::int16_t> buffer(2000);
    for (;;) {
        std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
        if (!ogg.Read(buffer.data(), n)) break;
        decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected);
    EXPECT_EQ(ogg.GetPosition(), ogg.GetPcmSize());

    ogg.Seek(1000 * 4 + 3); // within a frame: goes to the frame's start
    EXPECT_EQ(ogg.GetPosition(), 1000 * 4);
    std::int32_t n = 8;
    ASSERT_TRUE(ogg.Read(buffer.data(), n));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 8), expected.substr(4000, 8));
}

TEST_F(OggFileTest, ValuesComeFromTheHeadersAndTheDecoderOpensOnFirstUse)
{
    auto file = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(file, 1.0));
    TOggFile ogg(Wide(file));
    EXPECT_FALSE(ogg.DecoderOpen());
    EXPECT_EQ(ogg.GetPcmSize(), 44100 * 4);
    EXPECT_EQ(ogg.GetPosition(), 0);
    std::int16_t buffer[64];
    std::int32_t n = sizeof buffer;
    EXPECT_TRUE(ogg.Read(buffer, n));
    EXPECT_TRUE(ogg.DecoderOpen());
    EXPECT_EQ(ogg.GetPosition(), static_cast<std::int64_t>(sizeof buffer));
}

TEST_F(OggFileTest, CallbacksAnswerFailuresTheCWayInsteadOfThrowing)
{
    auto file = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(file, 0.5));
    TOggFile ogg(Wide(file));
    EXPECT_EQ(TOggFile::OggSeek(&ogg, 0, 7), -1);
    ASSERT_GT(ogg.Messages().Count(), 0);
    EXPECT_EQ(ogg.Messages().Strings(ogg.Messages().Count() - 1), u"Bad file origin");
    EXPECT_EQ(TOggFile::OggSeek(&ogg, 4, 0), 0);
    EXPECT_EQ(TOggFile::OggTell(&ogg), 4);
    char bytes[10];
    EXPECT_EQ(TOggFile::OggRead(bytes, 2, 5, &ogg), 5u);
    EXPECT_EQ(TOggFile::OggRead(bytes, 0, 5, &ogg), 0u);
    EXPECT_EQ(TOggFile::OggClose(&ogg), 0);
    // Without its stream every callback fails quietly, and so does decoding.
    EXPECT_EQ(TOggFile::OggRead(bytes, 1, 10, &ogg), 0u);
    EXPECT_EQ(TOggFile::OggSeek(&ogg, 0, 0), -1);
    EXPECT_EQ(TOggFile::OggTell(&ogg), -1);
    std::int16_t pcm[8];
    std::int32_t n = sizeof pcm;
    EXPECT_FALSE(ogg.Read(pcm, n));
    EXPECT_EQ(n, 0);
}

TEST_F(OggFileTest, ChainedFilesAddTheirLinksUp)
{
    auto first = dir / "a.ogg";
    auto second = dir / "b.ogg";
    ASSERT_TRUE(test::makeOgg(first, 1.0));
    ASSERT_TRUE(test::makeOgg(second, 0.5));
    auto chained = dir.write("chain.ogg", test::readFile(first) + test::readFile(second));
    TOggFile ogg(Wide(chained));
    EXPECT_TRUE(ogg.DecoderOpen());
    EXPECT_EQ(ogg.GetPcmSize(), (44100 + 22050) * 4);
    EXPECT_NEAR(ogg.Duration() * 86400, 1.5, 1e-6);
}

TEST_F(OggFileTest, ANonOggFileNamesItselfInTheMessage)
{
    auto file = dir.write("fake.ogg", std::string(5000, 'x'));
    try {
        TOggFile ogg(Wide(file));
        FAIL() << "opened";
    } catch (const EOggError& error) {
        EXPECT_EQ(error.Message(), "\"" + file.string() + "\" is not a Ogg bitstream");
    }
}

TEST_F(OggFileTest, WithoutTheLibraryEveryFileFailsWithItsMessage)
{
    auto file = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(file, 0.5));
    ASSERT_FALSE(VorbisFileLibrary().Load("libvorbisfile-not-here.so.3"));
    try {
        TOggFile ogg(Wide(file));
        ADD_FAILURE() << "opened";
    } catch (const EOggError& error) {
        EXPECT_EQ(error.Message(), "File VORBISFILE.DLL not found in the path. This file is needed to "
                                   "activate the ogg vorbis support");
    }
    ASSERT_TRUE(VorbisFileLibrary().Load(kVorbisFileSoName));
    EXPECT_NO_THROW(TOggFile(Wide(file)));
}

TEST_F(OggFileTest, TagsAreWrittenAndRemovedByMask)
{
    SV_REQUIRE_TOOLS("vorbiscomment");
    auto file = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(file, 1.0));
    ASSERT_TRUE(test::runTool({"vorbiscomment", "-w", "-t", "TITLE=Old", file.string()}).ok());
    const std::string md5 = test::decodedAudioMd5(file);
    const std::string before = test::readFile(file);

    TOggFile ogg(Wide(file));
    EXPECT_EQ(ogg.Tags().Values(u"TITLE"), u"Old");
    ogg.Tags().SetValue(u"TITLE", u"New");
    ogg.Tags().SetValue(u"ARTIST", u"Someone");
    EXPECT_TRUE(ogg.WriteTags(tkId3v1 | tkId3v2 | tkApeV2)); // nothing for this format
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_TRUE(ogg.WriteTags(tkAll));
    auto tags = test::mutagenTags(file, "vorbis");
    EXPECT_EQ(tags.find("TITLE")->second, "New");
    EXPECT_EQ(tags.find("ARTIST")->second, "Someone");
    EXPECT_EQ(test::decodedAudioMd5(file), md5);

    EXPECT_TRUE(ogg.RemoveTags(tkVorbis));
    EXPECT_TRUE(test::mutagenTags(file, "vorbis").empty());
    TOggFile reopened(Wide(file));
    EXPECT_EQ(reopened.Tags().Count(), 0);
    EXPECT_EQ(test::decodedAudioMd5(file), md5);
}

} // namespace
} // namespace sv
