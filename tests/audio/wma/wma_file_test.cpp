// Windows Media: the header's values and attributes against ffprobe on ffmpeg-made files,
// attribute lines of every type from built headers, the refusals with their messages, decoding
// against ffmpeg's PCM, and read-only tags.
#include "audio/wma/wma_file.h"

#include "components/core/string_conversions.h"
#include "support/asf_builder.h"
#include "support/codec_fixtures.h"
#include "support/pcm_compare.h"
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
using test::AsfBuilder;

using test::Wide;

// Flattens the file's tag list into UTF-8 strings in index order, so a whole tag set can be
// compared as one vector.
std::vector<std::string> Lines(const TAbstractAudioFile& file)
{
    std::vector<std::string> lines;
    for (int i = 0; i < file.Tags().Count(); ++i)
        lines.push_back(WideToUtf8Text(file.Tags().Get(i)));
    return lines;
}

// Lookup ignores case (AUTHOR, wm/albumtitle); names missing from the table come back unchanged,
// as WM/Conductor does, while BannerImageData maps to an empty name.
TEST(WmaNames, TheTableIsSearchedCaseBlindAndUnknownNamesStay)
{
    const struct
    {
        const char16_t* attribute;
        const char16_t* common;
    } cases[] = {
        {u"Title", u"TITLE"},
        {u"AUTHOR", u"ARTIST"},
        {u"wm/albumtitle", u"ALBUM"},
        {u"CurrentBitrate", u"BITRATE"},
        {u"WM/Lyrics", u"WRITER"},
        {u"BannerImageData", u""},
        {u"NSC_Description", u"RADIODESCRIPTION"},
        {u"WM/Conductor", u"WM/Conductor"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WmaCommonTagName(c.attribute), c.common) << WideToUtf8Text(c.attribute);
}

class WmaFileTest : public ::testing::Test
{
protected:
    // Every test in this fixture needs sox, ffprobe and ffmpeg, checked before it runs; dir holds
    // the files each test writes.
    void SetUp() override { SV_REQUIRE_TOOLS("sox", "ffprobe", "ffmpeg"); }
    test::TempDir dir;
};

TEST_F(WmaFileTest, ValuesAndTagsMatchFfprobe)
{
    const struct
    {
        const char* codec;
        int rate;
        int channels;
    } cases[] = {{"wmav2", 44100, 2}, {"wmav1", 22050, 1}, {"wmav2", 48000, 1}};
    // Each case encodes 1.5 s of audio with ffmpeg and checks the reader against ffprobe on the
    // same file, with a non-ASCII title to test the UTF-16 to UTF-8 path.
    for (const auto& c : cases) {
        const auto file = dir / (std::string(c.codec) + std::to_string(c.rate) + ".wma");
        ASSERT_TRUE(test::makeWithFfmpeg(file, c.codec, 1.5, c.rate, c.channels,
                                         {"-metadata", "title=Ünïcode Title", "-metadata", "album=The Album",
                                          "-metadata", "author=Some Author"}));
        auto probe = test::ffprobeValues(file);
        auto tags = test::ffprobeTags(file);
        TWMAAudioFile wma(Wide(file));
        EXPECT_EQ(wma.GetFileType(), aftWma);
        EXPECT_EQ(wma.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(wma.GetChannels(), std::stoi(probe["channels"]));
        EXPECT_EQ(wma.GetBitsPerSample(), 16);
        // The wave format describes the decoded 16-bit PCM, not the compressed stream: at 44100 Hz
        // stereo that is 44100 × 2 × 2 = 176,400 bytes a second.
        EXPECT_EQ(wma.WaveFormat().avgBytesPerSec, std::uint32_t(c.rate * c.channels * 2));
        EXPECT_EQ(wma.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        // Duration() counts in days, so multiplying by 86400 gives seconds to set beside ffprobe's
        // value.
        EXPECT_NEAR(wma.Duration() * 86400.0, std::stod(probe["duration"]), 0.1);
        EXPECT_GT(wma.GetBitrate(), 0);
        EXPECT_EQ(WideToUtf8Text(wma.GetTag(u"TITLE")), tags["title"]);
        EXPECT_EQ(WideToUtf8Text(wma.GetTag(u"ALBUM")), tags["album"]);
        // ffprobe may report the author under either artist or author, so whichever one it filled
        // is used.
        EXPECT_EQ(WideToUtf8Text(wma.GetTag(u"ARTIST")),
                  tags["artist"].empty() ? tags["author"] : tags["artist"]);
        EXPECT_EQ(WideToUtf8Text(wma.GetTag(u"ARTIST")), "Some Author");
        // For an ffmpeg-made file, the SEEKABLE tag and NotSeekable must agree.
        EXPECT_EQ(wma.GetTagInt(u"SEEKABLE"), 1);
        EXPECT_FALSE(wma.NotSeekable());
    }
}

TEST_F(WmaFileTest, AttributesOfEveryTypeBecomeTagLines)
{
    const std::string guid = AsfBuilder::guid("01234567-89AB-CDEF-0123-456789ABCDEF");
    // A preroll of 1500 ms is 15,000,000 units of 100 ns, so the 45,000,000 play duration leaves
    // the DURATION of 30,000,000 expected below; the empty third content-description field yields
    // no line.
    const std::string header = AsfBuilder()
                                   .fileProperties(30'000'000 + 15'000'000, 1500, 2, 128000)
                                   .audioStream(1, 2, 44100)
                                   .contentDescription(u"A Title", u"An Author", u"", u"Words")
                                   .extendedContent({
                                       {u"WM/AlbumTitle", 0, AsfBuilder::utf16(u"Album")},
                                       {u"WM/Conductor", 0, AsfBuilder::utf16(u"Someone")},
                                       {u"WM/Picture", 1, std::string(1000, '\x5A')},
                                       {u"IsVBR", 2, AsfBuilder::le32(1)},
                                       {u"WM/TrackNumber", 3, AsfBuilder::le32(7)},
                                       {u"WM/EncodingTime", 4, AsfBuilder::le64(0x0123456789ULL)},
                                       {u"WM/Year", 5, AsfBuilder::le16(1999)},
                                       {u"Odd", 9, "abc"},
                                   })
                                   .header();
    // A built header followed by 100 zero bytes is enough to open the file; nothing is decoded
    // here.
    const auto file = dir.write("types.wma", header + std::string(100, '\0'));
    TWMAAudioFile wma(Wide(file));
    // Strings print as text, type 1 as its byte length, types 2 to 5 as decimal numbers, and the
    // unknown type 9 as its byte length; known names take their common tag names and the others
    // keep their own.
    const std::vector<std::string> expected = {
        "DURATION=30000000",
        "BITRATE=128000",
        "SEEKABLE=1",
        "BROADCAST=0",
        "TITLE=A Title",
        "ARTIST=An Author",
        "DESCRIPTION=Words",
        "ALBUM=Album",
        "WM/Conductor=Someone",
        "WM/Picture= Binary of length(1000)",
        "IsVBR=1",
        "TRACKNUMBER=7",
        "WM/EncodingTime=" + std::to_string(0x0123456789ULL),
        "YEAR=1999",
        "Odd= Unknown data of length(3)",
    };
    EXPECT_EQ(Lines(wma), expected);
    EXPECT_EQ(wma.DurationAttribute(), 30'000'000u);
    EXPECT_EQ(wma.GetBitrate(), 128000);
    // The PCM size follows the 3-second duration: 3 × 44100 frames × 4 bytes for 16-bit stereo =
    // 529,200.
    EXPECT_EQ(wma.GetPcmSize(), 3 * 44100 * 4);
    EXPECT_NEAR(wma.Duration() * 86400.0, 3.0, 1e-9);

    // The GUID type is checked through WmaTagLine directly; its value prints as braced uppercase
    // text.
    TAsfAttribute guidAttribute{u"WM/MediaClassPrimaryID", wmtGuid, guid};
    EXPECT_EQ(WideToUtf8Text(WmaTagLine(guidAttribute)),
              "WM/MediaClassPrimaryID={01234567-89AB-CDEF-0123-456789ABCDEF}");
}

TEST_F(WmaFileTest, RefusalsCarryTheRuntimesMessages)
{
    // overrun is a valid header plus one byte, which the cases below cut to 60 bytes, so the
    // header ends partway through.
    const std::string overrun =
        AsfBuilder().fileProperties(1, 0, 2, 1).audioStream(1, 2, 44100).header() + "x";
    // lying carries an object whose stated size of 1<<30 bytes lies far beyond the end of the
    // file.
    std::string lying = AsfBuilder()
                            .fileProperties(1, 0, 2, 1)
                            .audioStream(1, 2, 44100)
                            .raw(AsfBuilder::object("75B22633-668E-11CF-A6D9-00AA0062CE6C", "", 1u << 30))
                            .header();
    const struct
    {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"two.wma", AsfBuilder().fileProperties(1, 0, 2, 1).audioStream(1, 2, 44100).videoStream(2).header(),
         "This Windows Media file contains too many outputs (2)"},
        {"video.asf", AsfBuilder().fileProperties(1, 0, 2, 1).videoStream(1).header(),
         "WMA doesn't contains Audio data"},
        {"lying.wma", lying, "Failed to open the wm file - 0xc00d0bbd"},
        {"count.wma", AsfBuilder().fileProperties(1, 0, 2, 1).audioStream(1, 2, 44100).header(3),
         "Failed to open the wm file - 0xc00d0bbd"},
        {"short.wma", overrun.substr(0, 60), "Failed to open the wm file - 0xc00d0bbd"},
        {"text.wma", std::string(4000, 'w'), "Failed to open the wm file - 0xc00d0bbd"},
    };
    // Each file must make the constructor throw EWmaError with exactly the listed message, and
    // opening counts as a failure; an extra video output and a file with only video get their own
    // messages, while every malformed layout shares one code.
    for (const auto& c : cases) {
        const auto file = dir.write(c.name, c.bytes);
        try {
            TWMAAudioFile wma(Wide(file));
            ADD_FAILURE() << c.name << " opened";
        } catch (const EWmaError& error) {
            EXPECT_EQ(error.Message(), c.message) << c.name;
        }
    }
    try {
        TWMAAudioFile wma(Wide(dir / "missing.wma"));
        ADD_FAILURE() << "opened";
    } catch (const EWmaError& error) {
        // A path with no file behind it fails with a different code from a malformed file.
        EXPECT_EQ(error.Message(), "Failed to open the wm file - 0x80070002");
    }
}

TEST_F(WmaFileTest, AFileWithAPictureStreamHasTwoOutputs)
{
    // ffmpeg stores an attached picture as a second stream; a reader sees two outputs.
    SV_REQUIRE_TOOLS("convert");
    const auto cover = dir / "cover.png";
    ASSERT_TRUE(test::runTool({"convert", "-size", "16x16", "xc:red", cover.string()}).ok());
    const auto wav = dir / "src.wav";
    ASSERT_TRUE(test::makeWav(wav, 0.5));
    const auto file = dir / "picture.wma";
    // The PNG is copied unchanged and mapped in beside the audio as a second stream.
    ASSERT_TRUE(test::runTool({"ffmpeg", "-y", "-v", "error", "-i", wav.string(), "-i", cover.string(),
                               "-map", "0", "-map", "1", "-c:a", "wmav2", "-c:v", "copy", "-disposition:v",
                               "attached_pic", file.string()})
                    .ok());
    try {
        TWMAAudioFile wma(Wide(file));
        ADD_FAILURE() << "opened";
    } catch (const EWmaError& error) {
        EXPECT_EQ(error.Message(), "This Windows Media file contains too many outputs (2)");
    }
}

TEST_F(WmaFileTest, AbsurdHeaderValuesNeitherWrapNorOpen)
{
    // The longest duration a header can state: its PCM size is cut, never negative.
    const auto endless = dir.write(
        "endless.wma", AsfBuilder().fileProperties(~0ULL, 0, 2, 1).audioStream(1, 2, 48000).header());
    TWMAAudioFile wma(Wide(endless));
    EXPECT_GT(wma.GetPcmSize(), 0);
    EXPECT_GT(wma.Duration(), 0.0);

    // A stream that claims 65535 channels is refused with the generic open error.
    const auto wide =
        dir.write("wide.wma", AsfBuilder().fileProperties(1, 0, 2, 1).audioStream(1, 65535, 48000).header());
    try {
        TWMAAudioFile refused(Wide(wide));
        ADD_FAILURE() << "opened";
    } catch (const EWmaError& error) {
        EXPECT_EQ(error.Message(), "Failed to open the wm file - 0xc00d0bbd");
    }
}

TEST_F(WmaFileTest, DecodesAsFfmpegAndLeavesTagsAlone)
{
    const auto file = dir / "d.wma";
    ASSERT_TRUE(test::makeWithFfmpeg(file, "wmav2", 1.0, 44100, 2, {"-metadata", "title=Keep"}));
    const std::string before = test::readFile(file);
    const std::string reference = test::ffmpegS16(file);
    TWMAAudioFile wma(Wide(file));
    std::string decoded;
    // 4097 samples make 8194 bytes per call; Read takes the wanted byte count in n, leaves the
    // count delivered there, and returns false once nothing is left.
    std::vector<std::int16_t> buffer(4097);
    for (;;) {
        std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
        if (!wma.Read(buffer.data(), n)) break;
        decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    // The whole stream must match ffmpeg's 16-bit output byte for byte, and the position counts
    // decoded bytes.
    EXPECT_EQ(decoded.size(), reference.size());
    EXPECT_TRUE(decoded == reference);
    EXPECT_EQ(wma.GetPosition(), static_cast<std::int64_t>(decoded.size()));

    // After rewinding, the first 8192 bytes must repeat the start of the reference.
    wma.Seek(0);
    EXPECT_EQ(wma.GetPosition(), 0);
    std::int32_t n = 8192;
    ASSERT_TRUE(wma.Read(buffer.data(), n));
    EXPECT_TRUE(std::memcmp(buffer.data(), reference.data(), std::size_t(n)) == 0);

    // Packet times count in milliseconds; on the decoder's frame grid the seek is exact.
    const std::int64_t target = 30000 * 4;
    wma.Seek(target);
    EXPECT_EQ(wma.GetPosition(), target);
    std::vector<std::int16_t> after;
    for (int i = 0; i < 4; ++i) {
        std::int32_t got = 8192;
        if (!wma.Read(buffer.data(), got)) break;
        after.insert(after.end(), buffer.begin(), buffer.begin() + got / 2);
    }
    // Up to four reads after the seek are compared with the reference from the same byte offset;
    // no lag and at most one step of error are allowed.
    ASSERT_GT(reference.size(), static_cast<std::size_t>(target));
    std::vector<std::int16_t> expected((reference.size() - static_cast<std::size_t>(target)) / 2);
    std::memcpy(expected.data(), reference.data() + target, expected.size() * 2);
    const auto difference = test::comparePcm(after, expected, 2, 2 * 64);
    EXPECT_EQ(difference.lag, 0) << difference.describe();
    EXPECT_LE(difference.maxAbsError, 1) << difference.describe();

    // Tags can change in memory, but WriteTags and RemoveTags both return false and the file's
    // bytes stay as they were.
    wma.Tags().SetValue(u"TITLE", u"Changed");
    EXPECT_FALSE(wma.WriteTags(tkAll));
    EXPECT_FALSE(wma.RemoveTags(tkAll));
    EXPECT_EQ(test::readFile(file), before);
}

} // namespace
} // namespace sv
