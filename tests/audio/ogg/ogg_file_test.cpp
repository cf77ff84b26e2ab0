// The Ogg Vorbis format: values against ffprobe, decoding against oggdec, the two messages of
// the constructor, and comments written through the format.
#include "audio/ogg/ogg_file.h"

#include "audio/ogg/ogg_pages.h"
#include "components/core/string_conversions.h"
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

// SetUp skips each test when any of the command-line tools is missing; every test gets its own
// temporary directory.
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
        // The file is named after its rate, and the rates differ between cases, so no case
        // overwrites another's file.
        auto file = dir / ("t" + std::to_string(c.rate) + ".ogg");
        ASSERT_TRUE(test::makeOgg(file, c.seconds, c.rate, c.channels));
        auto probe = test::ffprobeValues(file);
        TOggFile ogg(Wide(file));
        EXPECT_EQ(ogg.GetFileType(), aftOgg);
        EXPECT_EQ(ogg.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(ogg.GetChannels(), std::stoi(probe["channels"]));
        EXPECT_EQ(ogg.GetBitsPerSample(), 16);
        EXPECT_EQ(ogg.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        // The PCM size is frames times 2 bytes times channels: for 2.5 s at 22050 Hz mono,
        // llround(55125) * 2 * 1 = 110250 bytes.
        EXPECT_EQ(ogg.GetPcmSize(), std::llround(c.seconds * c.rate) * 2 * c.channels);
        // Duration is a fraction of a day, so multiplying by 86400 gives seconds to compare with
        // ffprobe's value.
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
    // The oggdec options ask for raw, headerless, 16-bit, signed, little-endian PCM, which is the
    // form Read hands out.
    ASSERT_TRUE(test::runTool({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", raw.string(),
                               file.string()})
                    .ok());
    const std::string expected = test::readFile(raw);

    TOggFile ogg(Wide(file));
    std::string decoded;
    std::vector<std::int16_t> buffer(2000);
    for (;;) {
        // n goes in as the buffer's capacity in bytes (2000 samples * 2 = 4000) and comes back as
        // the number of bytes produced; Read returns false once nothing more can be decoded.
        std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
        if (!ogg.Read(buffer.data(), n)) break;
        decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected);
    // After a full decode the position has reached the PCM size exactly.
    EXPECT_EQ(ogg.GetPosition(), ogg.GetPcmSize());

    // A stereo 16-bit frame is 4 bytes, so byte 4003 falls inside frame 1000 and the position
    // becomes 4000.
    ogg.Seek(1000 * 4 + 3); // within a frame: goes to the frame's start
    EXPECT_EQ(ogg.GetPosition(), 1000 * 4);
    std::int32_t n = 8;
    ASSERT_TRUE(ogg.Read(buffer.data(), n));
    // The 8 bytes read are two frames and must equal oggdec's output from byte 4000 on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 8), expected.substr(4000, 8));
}

// Construction reads only the headers, so PCM size and position are known while the decoder is
// still closed; the first Read opens it.
TEST_F(OggFileTest, ValuesComeFromTheHeadersAndTheDecoderOpensOnFirstUse)
{
    auto file = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(file, 1.0));
    TOggFile ogg(Wide(file));
    EXPECT_FALSE(ogg.DecoderOpen());
    // One second at 44100 Hz, two channels of 16 bits: 44100 * 4 = 176400 bytes.
    EXPECT_EQ(ogg.GetPcmSize(), 44100 * 4);
    EXPECT_EQ(ogg.GetPosition(), 0);
    std::int16_t buffer[64];
    // The 64 samples are 128 bytes, and the position advances by exactly that.
    std::int32_t n = sizeof buffer;
    EXPECT_TRUE(ogg.Read(buffer, n));
    EXPECT_TRUE(ogg.DecoderOpen());
    EXPECT_EQ(ogg.GetPosition(), static_cast<std::int64_t>(sizeof buffer));
}

// The static callbacks take the file object as their data pointer and report failure through
// return values and Messages rather than by throwing.
TEST_F(OggFileTest, CallbacksAnswerFailuresTheCWayInsteadOfThrowing)
{
    auto file = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(file, 0.5));
    TOggFile ogg(Wide(file));
    // Origin 7 is not a valid origin: the seek returns -1 and records "Bad file origin".
    EXPECT_EQ(TOggFile::OggSeek(&ogg, 0, 7), -1);
    ASSERT_GT(ogg.Messages().Count(), 0);
    EXPECT_EQ(ogg.Messages().Strings(ogg.Messages().Count() - 1), u"Bad file origin");
    // Seeking to 4 from origin 0 leaves OggTell at 4.
    EXPECT_EQ(TOggFile::OggSeek(&ogg, 4, 0), 0);
    EXPECT_EQ(TOggFile::OggTell(&ogg), 4);
    char bytes[10];
    // Like fread, OggRead returns whole items read: five items of 2 bytes here, and zero when the
    // item size is 0.
    EXPECT_EQ(TOggFile::OggRead(bytes, 2, 5, &ogg), 5u);
    EXPECT_EQ(TOggFile::OggRead(bytes, 0, 5, &ogg), 0u);
    // Closing releases the stream; from then on every callback fails.
    EXPECT_EQ(TOggFile::OggClose(&ogg), 0);
    // Without its stream every callback fails quietly, and so does decoding.
    EXPECT_EQ(TOggFile::OggRead(bytes, 1, 10, &ogg), 0u);
    EXPECT_EQ(TOggFile::OggSeek(&ogg, 0, 0), -1);
    EXPECT_EQ(TOggFile::OggTell(&ogg), -1);
    std::int16_t pcm[8];
    std::int32_t n = sizeof pcm;
    EXPECT_FALSE(ogg.Read(pcm, n));
    // A failed Read also sets n to 0.
    EXPECT_EQ(n, 0);
}

// The two files are concatenated into one chained file: 1.0 s and 0.5 s at 44100 Hz stereo give
// (44100 + 22050) * 4 = 264600 bytes. Unlike a single link, the decoder is already open after
// construction.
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
    // 5000 bytes of 'x' contain no Ogg page, so the constructor throws with the path in quotes in
    // its message.
    auto file = dir.write("fake.ogg", std::string(5000, 'x'));
    try {
        TOggFile ogg(Wide(file));
        FAIL() << "opened";
    } catch (const EOggError& error) {
        EXPECT_EQ(error.Message(), "\"" + file.string() + "\" is not a Ogg bitstream");
    }
}

// Loading a missing name unbinds the library, so construction throws with the message about the
// missing library. ADD_FAILURE lets the test go on, so the real library is loaded again and a file
// opens once more.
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

// The mask picks the tag kinds to write; kinds this format does not hold succeed without touching
// a byte. tkAll writes the Vorbis comments and leaves the decoded audio unchanged.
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

    // Removing the Vorbis comments leaves no tags for mutagen or for a fresh TOggFile, and the
    // audio still decodes to the same MD5.
    EXPECT_TRUE(ogg.RemoveTags(tkVorbis));
    EXPECT_TRUE(test::mutagenTags(file, "vorbis").empty());
    TOggFile reopened(Wide(file));
    EXPECT_EQ(reopened.Tags().Count(), 0);
    EXPECT_EQ(test::decodedAudioMd5(file), md5);
}

// --- Streams multiplexed with the audio -----------------------------------------------------------

// One Ogg page of a single whole packet (below 255 * 255 bytes).
std::string oggPage(std::uint32_t serial, std::uint32_t sequence, std::uint8_t flags, std::int64_t granule,
                    const std::string& packet)
{
    // The header holds capture pattern, version 0, flags, an 8-byte little-endian granule
    // position, then serial, sequence and a zero checksum field at bytes 22 to 25, followed by the
    // segment count at byte 26.
    std::string page = "OggS";
    page += '\0';
    page += static_cast<char>(flags);
    for (int i = 0; i < 8; ++i)
        page += static_cast<char>((static_cast<std::uint64_t>(granule) >> (8 * i)) & 0xFF);
    for (std::uint32_t v : {serial, sequence, 0u})
        for (int i = 0; i < 4; ++i)
            page += static_cast<char>((v >> (8 * i)) & 0xFF);
    // There are size / 255 lacing values of 255 plus one remainder: 300 bytes give 255 and 45, and
    // exactly 255 bytes give 255 and a closing 0.
    std::string lacing(packet.size() / 255, '\xFF');
    lacing += static_cast<char>(packet.size() % 255);
    page += static_cast<char>(lacing.size());
    page += lacing + packet;
    // The checksum is computed with its field still zero and then written into bytes 22 to 25.
    const std::uint32_t crc = OggCrc(page);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return page;
}

// Walks the file page by page using each parsed page's size; bytes that do not parse as a page end
// the walk, and whatever follows them is dropped.
std::vector<std::string> splitPages(const std::string& file)
{
    std::vector<std::string> pages;
    for (std::size_t at = 0; at < file.size();) {
        const auto page = ParseOggPage(std::string_view(file).substr(at));
        if (!page) break;
        pages.push_back(file.substr(at, page->size));
        at += page->size;
    }
    return pages;
}

// The pages of a Vorbis file with those of a second, made-up stream between them: its
// beginning page before the audio's (videoFirst) or after it, then a page of it before each
// further audio page, and its last page at the end of the file.
std::string interleaveWithAnotherStream(const std::string& vorbis, bool videoFirst)
{
    const auto pages = splitPages(vorbis);
    constexpr std::uint32_t kSerial = 0x5EE1;
    const std::string first = oggPage(kSerial, 0, kOggFlagBos, 0, "\x80video" + std::string(30, 'v'));
    // pages[0] is the Vorbis beginning page; the other stream's beginning page goes before or
    // after it.
    std::string out = videoFirst ? first + pages[0] : pages[0] + first;
    std::uint32_t sequence = 1;
    for (std::size_t i = 1; i < pages.size(); ++i) {
        // Each page of the other stream gets its own sequence number, that number as its granule,
        // and a packet whose length grows with i, so no two of its pages are alike.
        out += oggPage(kSerial, sequence, 0, sequence, std::string(100 + i, 'p'));
        ++sequence;
        out += pages[i];
    }
    // The other stream's last page carries the end-of-stream flag and closes the file after the
    // final audio page.
    out += oggPage(kSerial, sequence, kOggFlagEos, sequence, std::string(50, 'e'));
    return out;
}

struct MuxCase
{
    const char* name;
    int kind; // 0: Theora video by ffmpeg, 1: made-up stream first, 2: made-up stream second
};

// Lets googletest print a case by its name.
void PrintTo(const MuxCase& c, std::ostream* os)
{
    *os << c.name;
}

class MultiplexedOgg : public ::testing::TestWithParam<MuxCase>
{
protected:
    void SetUp() override { SV_REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "ffprobe", "ffmpeg"); }
    test::TempDir dir;
};

TEST_P(MultiplexedOgg, VorbisStreamIsReadBesideTheOtherAndNotRewritten)
{
    const auto file = dir / "mux.ogg";
    if (GetParam().kind == 0) {
        // Skips the Theora case when ffmpeg was built without a Theora encoder.
        if (test::runTool({"ffmpeg", "-hide_banner", "-encoders"}).out.find("libtheora") == std::string::npos)
            GTEST_SKIP() << "ffmpeg has no Theora encoder";
        // ffmpeg synthesises 1.5 s of test video and a 32000 Hz sine, encodes them as Theora and
        // stereo Vorbis in one file, and puts the two comments on the audio stream only.
        ASSERT_TRUE(test::runTool({"ffmpeg",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=d=1.5:s=64x48",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=d=1.5:sample_rate=32000",
                                   "-ac",
                                   "2",
                                   "-c:v",
                                   "libtheora",
                                   "-c:a",
                                   "libvorbis",
                                   "-metadata:s:a:0",
                                   "ARTIST=Mux Artist",
                                   "-metadata:s:a:0",
                                   "REPLAYGAIN_TRACK_GAIN=-3.20 dB",
                                   file.string()})
                        .ok());
    } else {
        const auto audio = dir / "audio.ogg";
        // The comments are written while the file holds only the audio stream; the other stream is
        // woven in afterwards.
        ASSERT_TRUE(test::makeOgg(audio, 4.0, 32000, 2));
        ASSERT_TRUE(test::runTool({"vorbiscomment", "-w", "-t", "ARTIST=Mux Artist", "-t",
                                   "REPLAYGAIN_TRACK_GAIN=-3.20 dB", audio.string()})
                        .ok());
        test::writeFile(file, interleaveWithAnotherStream(test::readFile(audio), GetParam().kind == 1));
    }
    auto probe = test::ffprobeValues(file);
    ASSERT_EQ(probe["codec_name"], "vorbis");
    const std::string before = test::readFile(file);

    TOggFile ogg(Wide(file));
    EXPECT_EQ(ogg.GetSampleRate(), std::stoi(probe["sample_rate"]));
    EXPECT_EQ(ogg.GetChannels(), std::stoi(probe["channels"]));
    EXPECT_NEAR(ogg.Duration() * 86400.0, std::stod(probe["duration"]), 0.01);
    EXPECT_GT(ogg.GetBitrate(), 0);
    EXPECT_EQ(ogg.TagsPresent(), static_cast<std::uint32_t>(tkVorbis));
    EXPECT_EQ(ogg.Tags().Values(u"ARTIST"), u"Mux Artist");
    EXPECT_EQ(ogg.Tags().Values(u"REPLAYGAIN_TRACK_GAIN"), u"-3.20 dB");

    // The audio stream alone, as ffmpeg decodes it.
    const auto reference =
        test::runTool({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "s16le", "-"});
    ASSERT_TRUE(reference.ok());
    std::string decoded;
    std::vector<std::int16_t> buffer(4096);
    for (;;) {
        std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
        if (!ogg.Read(buffer.data(), n)) break;
        decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(static_cast<std::int64_t>(decoded.size()), ogg.GetPcmSize());
    ASSERT_EQ(decoded.size(), reference.out.size());
    int maxError = 0;
    // The samples are compared pairwise, and each may differ from ffmpeg's by at most one unit.
    for (std::size_t i = 0; i + 1 < decoded.size(); i += 2) {
        std::int16_t a, b;
        std::memcpy(&a, decoded.data() + i, 2);
        std::memcpy(&b, reference.out.data() + i, 2);
        maxError = std::max(maxError, std::abs(a - b));
    }
    EXPECT_LE(maxError, 1);

    // The comment rewrite takes one logical stream only: refused, and the file as it was.
    ogg.Tags().SetValue(u"ARTIST", u"Changed");
    // Both calls return false and the file keeps every byte it had.
    EXPECT_FALSE(ogg.WriteTags(tkVorbis));
    EXPECT_FALSE(ogg.RemoveTags(tkVorbis));
    EXPECT_TRUE(test::readFile(file) == before);
}

INSTANTIATE_TEST_SUITE_P(Files, MultiplexedOgg,
                         ::testing::Values(MuxCase{"TheoraVideo", 0}, MuxCase{"OtherStreamFirst", 1},
                                           MuxCase{"OtherStreamSecond", 2}),
                         [](const ::testing::TestParamInfo<MuxCase>& info) {
                             // The case name becomes the parameterised test's name.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace sv
