// The FLAC format: stream values from STREAMINFO checked against ffprobe, bounded parsing of
// broken headers, and ID3 tags written and removed without touching the FLAC metadata.
#include "audio/flac/flac_file.h"

#include "audio/audio_file_facade.h"
#include "audio/flac/flac_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "components/core/memory_stream.h"
#include "components/core/string_conversions.h"
#include "support/temp_dir.h"
#include "support/test_programs.h"
#include "support/tools.h"
#include "support/wide_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kTagBytes = static_cast<std::size_t>(kId3v1TagSize);

using test::Wide;

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> Utf8Lines(const TWideStringList& lines)
{
    std::vector<std::string> out;
    for (int i = 0; i < lines.Count(); ++i)
        out.push_back(WideToUtf8Text(lines.Strings(i)));
    return out;
}

// The comments of the file's comment block as the format's own tools read them.
std::vector<std::string> ExportedComments(const fs::path& file)
{
    auto exported = test::runTool({"metaflac", "--export-tags-to=-", file.string()});
    EXPECT_TRUE(exported.ok()) << exported.err;
    return SplitLines(exported.out);
}

// A FLAC file taken apart here, independently of the code under test: what stands in front
// of "fLaC", the metadata blocks in order, and the audio frames behind the block flagged last.
struct FlacParts
{
    std::string front;
    struct Block
    {
        int type;
        bool last;
        std::string body;
    };
    std::vector<Block> blocks;
    std::string frames;

    const Block* first(int type) const
    {
        for (const Block& block : blocks)
            if (block.type == type) return &block;
        return nullptr;
    }
    std::vector<int> types() const
    {
        std::vector<int> out;
        for (const Block& block : blocks)
            out.push_back(block.type);
        return out;
    }
    std::string bytes() const
    {
        std::string out = front + "fLaC";
        for (const Block& block : blocks) {
            out += static_cast<char>(block.type | (block.last ? 0x80 : 0));
            for (int shift = 16; shift >= 0; shift -= 8)
                out += static_cast<char>((block.body.size() >> shift) & 0xFF);
            out += block.body;
        }
        return out + frames;
    }
};

FlacParts SplitFlac(const std::string& bytes)
{
    FlacParts parts;
    std::size_t pos = 0;
    if (bytes.compare(0, 3, "ID3") == 0 && bytes.size() >= 10) {
        std::size_t size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) & 0x7F);
        pos = 10 + size;
    }
    parts.front = bytes.substr(0, pos);
    EXPECT_EQ(bytes.substr(pos, 4), "fLaC");
    pos += 4;
    for (bool last = false; !last && pos + 4 <= bytes.size();) {
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
        last = (at(0) & 0x80) != 0;
        const std::size_t length = (std::size_t(at(1)) << 16) | (std::size_t(at(2)) << 8) | at(3);
        parts.blocks.push_back({at(0) & 0x7F, last, bytes.substr(pos + 4, length)});
        pos += 4 + length;
    }
    parts.frames = pos < bytes.size() ? bytes.substr(pos) : std::string();
    return parts;
}

// The checks every write and removal must pass: the format's tools accept the file, exactly
// the last block carries the last-block flag, and the audio frames are the ones given.
void ExpectSoundFlac(const fs::path& file, const std::string& frames)
{
    auto listed = test::runTool({"metaflac", "--list", file.string()});
    EXPECT_TRUE(listed.ok()) << listed.err;
    auto tested = test::runTool({"flac", "-t", "-s", file.string()});
    EXPECT_TRUE(tested.ok()) << tested.err;
    const FlacParts parts = SplitFlac(test::readFile(file));
    for (std::size_t i = 0; i < parts.blocks.size(); ++i)
        EXPECT_EQ(parts.blocks[i].last, i + 1 == parts.blocks.size()) << "block " << i;
    EXPECT_TRUE(parts.frames == frames) << "the audio frames changed";
}

// A Vorbis comment block body: vendor and comments.
std::string CommentBody(const std::string& vendor, const std::vector<std::string>& comments)
{
    auto le32 = [](std::size_t n) {
        std::string out;
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((n >> (8 * i)) & 0xFF);
        return out;
    };
    std::string body = le32(vendor.size()) + vendor + le32(comments.size());
    for (const std::string& comment : comments)
        body += le32(comment.size()) + comment;
    return body;
}

constexpr int kPadding = 1;
constexpr int kComments = 4;
constexpr int kPicture = 6;

// "fLaC" and a STREAMINFO block with the given values, then a padding block.
std::string FlacHeader(int rate, int channels, int bits, std::int64_t samples, bool lastIsStreamInfo = false)
{
    std::string out = "fLaC";
    out += static_cast<char>(lastIsStreamInfo ? 0x80 : 0x00);
    out += std::string("\x00\x00\x22", 3);
    std::string info(34, '\0');
    info[10] = static_cast<char>((rate >> 12) & 0xFF);
    info[11] = static_cast<char>((rate >> 4) & 0xFF);
    info[12] = static_cast<char>(((rate & 0x0F) << 4) | ((channels - 1) << 1) | (((bits - 1) >> 4) & 1));
    info[13] = static_cast<char>((((bits - 1) & 0x0F) << 4) | ((samples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        info[14 + i] = static_cast<char>((samples >> (8 * (3 - i))) & 0xFF);
    out += info;
    if (!lastIsStreamInfo) out += std::string("\x81\x00\x00\x04\x00\x00\x00\x00", 8);
    return out;
}

TEST(FlacStreamInfo, ReadsTheFieldsOfHandMadeHeaders)
{
    const std::string header = FlacHeader(96000, 6, 24, 0x123456789LL);
    TCustomMemoryStream stream(header.data(), static_cast<std::int64_t>(header.size()));
    auto info = ReadFlacStreamInfo(stream, 0, stream.Size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 96000);
    EXPECT_EQ(info->channels, 6);
    EXPECT_EQ(info->bitsPerSample, 24);
    EXPECT_EQ(info->totalSamples, 0x123456789LL);
    EXPECT_EQ(info->framesOffset, static_cast<std::int64_t>(header.size()));
}

TEST(FlacStreamInfo, RefusesBrokenHeaders)
{
    const std::string good = FlacHeader(44100, 2, 16, 1000);
    std::string notFirst = good;
    notFirst[4] = 0x04; // a comment block where STREAMINFO must be
    std::string overrun = good;
    overrun[42 + 1] = '\x7F'; // the padding block claims far more than the file holds
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no marker", "RIFF" + good.substr(4)},
        {"cut inside STREAMINFO", good.substr(0, 20)},
        {"STREAMINFO not first", notFirst},
        {"block beyond the end", overrun},
        {"sample rate zero", FlacHeader(0, 2, 16, 1000)},
    };
    for (const auto& c : cases) {
        TCustomMemoryStream stream(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_FALSE(ReadFlacStreamInfo(stream, 0, stream.Size())) << c.what;
    }
}

// The walk that reads STREAMINFO also lists the blocks for a writer: only those of a stream
// whose STREAMINFO is sound, STREAMINFO first, and a visitor that answers false ends the read.
TEST(FlacStreamInfo, AVisitorSeesTheBlocksOfASoundStreamOnly)
{
    const std::string good = FlacHeader(44100, 2, 16, 1000);
    std::string notFirst = good;
    notFirst[4] = 0x04;
    const struct
    {
        const char* what;
        std::string bytes;
        int stopAt; // the block type the visitor answers false to; -1: none
        bool read;
        std::vector<int> seen;
    } cases[] = {
        {"sound stream", good, -1, true, {kFlacStreamInfoBlock, kPadding}},
        {"visitor stops at the padding", good, kPadding, false, {kFlacStreamInfoBlock, kPadding}},
        {"visitor stops at STREAMINFO", good, kFlacStreamInfoBlock, false, {kFlacStreamInfoBlock}},
        {"STREAMINFO not first", notFirst, -1, false, {}},
        {"sample rate zero", FlacHeader(0, 2, 16, 1000), -1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCustomMemoryStream stream(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
        std::vector<int> seen;
        const auto info = ReadFlacStreamInfo(stream, 0, stream.Size(), [&](const TFlacBlock& block) {
            seen.push_back(block.type);
            return block.type != c.stopAt;
        });
        EXPECT_EQ(info.has_value(), c.read);
        EXPECT_EQ(seen, c.seen);
    }
}

// A copy of the test executable started with these two variables retitles the FLAC file named
// by the first to the title in the second, as the tag editor does, and ends.
constexpr const char* kRetitleFileVariable = "SV_TEST_RETITLE_FLAC";
constexpr const char* kRetitleTitleVariable = "SV_TEST_RETITLE_TO";

std::optional<int> retitleFlac()
{
    const char* path = std::getenv(kRetitleFileVariable);
    const char* title = std::getenv(kRetitleTitleVariable);
    if (path == nullptr || title == nullptr) return std::nullopt;
    try {
        TFLACFile flac(Utf8ToWideText(path));
        flac.Tags().SetValue(u"TITLE", Utf8ToWideText(title));
        return flac.WriteTags(tkVorbis) ? 0 : 1;
    } catch (const std::exception&) {
        return 2;
    }
}

[[maybe_unused]] const bool retitleHooked = test::AtProgramStart(retitleFlac);

// Each write into path that a log of `strace -y` shows, as (offset, byte count); a write() or
// a vectored write, whose offset the log does not give as such, counts with offset -1.
std::vector<std::pair<std::int64_t, std::int64_t>> WritesInto(const std::string& log, const std::string& path)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;
    const std::string fd = "<" + path + ">,";
    for (const std::string& line : SplitLines(log)) {
        const std::size_t open = line.find('(');
        if (open == std::string::npos) continue;
        // The first argument: the descriptor's number, then the path it names.
        const std::size_t fdAt = line.find(fd, open);
        if (fdAt == std::string::npos || line.find_first_not_of("0123456789", open + 1) != fdAt) continue;
        const std::string call = line.substr(0, open);
        const std::size_t end = line.rfind(") = ");
        if (call != "pwrite64" || end == std::string::npos) {
            writes.emplace_back(-1, -1);
            continue;
        }
        // pwrite64(fd<path>, "bytes"..., count, offset) = written
        const std::string arguments = line.substr(0, end);
        const std::size_t lastComma = arguments.rfind(", ");
        const std::size_t countComma = arguments.rfind(", ", lastComma - 1);
        if (lastComma == std::string::npos || countComma == std::string::npos) {
            writes.emplace_back(-1, -1);
            continue;
        }
        writes.emplace_back(std::stoll(arguments.substr(lastComma + 2)),
                            std::stoll(arguments.substr(countComma + 2, lastComma - countComma - 2)));
    }
    return writes;
}

class FlacFileTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_TOOLS("sox", "flac", "metaflac", "ffprobe"); }
    test::TempDir dir;
};

TEST_F(FlacFileTest, ValuesMatchFfprobe)
{
    const struct
    {
        double seconds;
        int rate;
        int channels;
        int bits;
    } cases[] = {{1.0, 44100, 2, 16}, {2.0, 48000, 1, 16}, {1.5, 96000, 2, 24}};
    for (const auto& c : cases) {
        auto wav = dir / "in.wav";
        ASSERT_TRUE(test::runTool({"sox", "-n", "-r", std::to_string(c.rate), "-c",
                                   std::to_string(c.channels), "-b", std::to_string(c.bits), wav.string(),
                                   "synth", std::to_string(c.seconds), "sine", "440"})
                        .ok());
        auto file = dir / ("t" + std::to_string(c.rate) + ".flac");
        ASSERT_TRUE(test::runTool({"flac", "-s", "-f", "-o", file.string(), wav.string()}).ok());
        auto probe = test::ffprobeValues(file);
        TFLACFile flac(Wide(file));
        EXPECT_EQ(flac.GetFileType(), aftFlac);
        EXPECT_EQ(flac.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(flac.GetChannels(), std::stoi(probe["channels"]));
        EXPECT_EQ(flac.GetBitsPerSample(), std::stoi(probe["bits_per_raw_sample"]));
        EXPECT_NEAR(flac.Duration() * 86400.0, std::stod(probe["duration"]), 0.001);
        // The audio frames' rate, metadata left out, as mutagen computes it.
        auto mutagen = test::runPython(
            "import sys, mutagen.flac as m; print(m.FLAC(sys.argv[1]).info.bitrate)", {file.string()});
        ASSERT_TRUE(mutagen.ok()) << mutagen.err;
        EXPECT_NEAR(flac.GetBitrate(), std::stod(mutagen.out), 2.0);
        EXPECT_EQ(flac.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(flac.GetPcmSize(), std::llround(c.seconds * c.rate) * c.channels * (c.bits / 8));
        EXPECT_EQ(flac.TagsPresent(), static_cast<std::uint32_t>(tkVorbis)); // the encoder's comment block
        EXPECT_EQ(flac.AudioStart(), 0);
        EXPECT_EQ(Utf8Lines(flac.Tags()), ExportedComments(file)); // what the encoder put in it
        std::int32_t n = 100;
        std::int16_t buffer[50];
        EXPECT_FALSE(flac.Read(buffer, n));
        EXPECT_EQ(n, 0);
    }
}

// Every other program keeps a FLAC file's tags in its Vorbis comment block: opened through
// the façade, the file shows them ahead of ID3 tags that disagree. An ID3 tag counts only when
// the block holds no comments, or when there is no block.
TEST_F(FlacFileTest, TheCommentBlockIsReadAheadOfId3Tags)
{
    SV_REQUIRE_TOOLS("metaflac");
    const struct
    {
        const char* what;
        bool comments;   // the block holds comments
        bool keepBlock;  // the file keeps its comment block
        bool id3v2, id3v1;
        std::u16string_view title, artist, album, track, year;
        std::uint32_t present;
    } cases[] = {
        {"comments only", true, true, false, false, u"Block title", u"Block artist", u"Block album", u"7",
         u"2001", tkVorbis},
        {"comments and two ID3 tags that disagree", true, true, true, true, u"Block title", u"Block artist",
         u"Block album", u"7", u"2001", tkVorbis | tkId3v2 | tkId3v1},
        {"empty block, ID3v2 and ID3v1", false, true, true, true, u"ID3v2 title", u"ID3v2 artist",
         u"ID3v2 album", u"3", u"1999", tkVorbis | tkId3v2 | tkId3v1},
        {"no block, ID3v1", false, false, false, true, u"ID3v1 title", u"ID3v1 artist", u"ID3v1 album", u"4",
         u"1998", tkId3v1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = dir / "read.flac";
        ASSERT_TRUE(test::makeFlac(file, 1.0));
        if (c.comments) {
            ASSERT_TRUE(test::runTool({"metaflac", "--set-tag=TITLE=Block title", "--set-tag=ARTIST=Block artist",
                                       "--set-tag=ALBUM=Block album", "--set-tag=TRACKNUMBER=7",
                                       "--set-tag=DATE=2001", file.string()})
                            .ok());
        }
        if (!c.keepBlock) {
            ASSERT_TRUE(test::runTool({"metaflac", "--remove", "--block-type=VORBIS_COMMENT", file.string()}).ok());
        }
        // The ID3 tags as another program left them.
        auto tagged = [&file](auto&& tag, std::initializer_list<const char16_t*> lines) {
            tag.ReadFromFile(Wide(file));
            for (const char16_t* line : lines)
                tag.Lines().Add(line);
            return tag.WriteToFile();
        };
        if (c.id3v2) {
            ASSERT_TRUE(tagged(TId3V2Tag(), {u"TITLE=ID3v2 title", u"ARTIST=ID3v2 artist", u"ALBUM=ID3v2 album",
                                             u"TRACK=3", u"YEAR=1999"}));
        }
        if (c.id3v1) {
            ASSERT_TRUE(tagged(TId3V1Tag(), {u"TITLE=ID3v1 title", u"ARTIST=ID3v1 artist", u"ALBUM=ID3v1 album",
                                             u"TRACK=4", u"YEAR=1998"}));
        }

        TAudioFile audio;
        audio.SetFileName(Wide(file));
        ASSERT_TRUE(audio.Open());
        TAbstractAudioFile& reader = *audio.Decoder();
        EXPECT_EQ(reader.TagsPresent(), c.present);
        TMetaTag tag; // as the library and the tag editor view it
        tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
        tag.SetLines(&reader.Tags());
        EXPECT_EQ(tag.GetValue(u"title"), c.title);
        EXPECT_EQ(tag.GetValue(u"artist"), c.artist);
        EXPECT_EQ(tag.GetValue(u"album"), c.album);
        EXPECT_EQ(tag.GetValue(u"track"), c.track);
        EXPECT_EQ(tag.GetValue(u"year"), c.year);
    }
}

// A STREAMINFO that claims a handful of samples over kilobytes of frames would give a bit rate
// past 32 bits (shown negative): no stream spends that much on a sample, so the file has no bit
// rate (0). A count that can be true gives the average over the frames.
TEST_F(FlacFileTest, ABitRateThatCannotBeTrueIsNone)
{
    const auto encoded = dir / "encoded.flac";
    ASSERT_TRUE(test::makeFlac(encoded, 1.0));
    const std::string bytes = test::readFile(encoded);
    const FlacParts parts = SplitFlac(bytes);
    const double frameBits = static_cast<double>(parts.frames.size()) * 8;
    // The total sample count: the low 4 bits of byte 13 of STREAMINFO and the 4 bytes behind.
    constexpr std::size_t kTotalAt = 4 + 4 + 13;
    const struct
    {
        std::uint64_t samples;
        bool none;
    } cases[] = {{1, true}, {3, true}, {100, true}, {44100, false}, {22050, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        std::string claimed = bytes;
        claimed[kTotalAt] = static_cast<char>((claimed[kTotalAt] & 0xF0) | ((c.samples >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i)
            claimed[kTotalAt + 1 + i] = static_cast<char>((c.samples >> (8 * (3 - i))) & 0xFF);
        const auto file = dir.write("claims.flac", claimed);
        TFLACFile flac(Wide(file));
        if (c.none)
            EXPECT_EQ(flac.GetBitrate(), 0);
        else
            EXPECT_NEAR(flac.GetBitrate(), frameBits * 44100 / static_cast<double>(c.samples), 1.0);
    }
}

TEST_F(FlacFileTest, AFileThatIsNotFlacIsRefused)
{
    auto file = dir.write("x.flac", std::string(1000, 'x'));
    try {
        TFLACFile flac(Wide(file));
        FAIL() << "opened";
    } catch (const EFlacError& error) {
        EXPECT_EQ(error.Message(), "Invalid FLAC file " + file.string());
    }
}

// An edit goes into the comment block, where other programs read it. An ID3v2 tag that
// another program put in front is kept in step (track, year and comment under its own frame
// names); a file with a comment block receives no ID3v2 tag.
TEST_F(FlacFileTest, AnEditGoesIntoTheCommentBlockAndAnId3v2TagInFrontKeepsStep)
{
    SV_REQUIRE_TOOLS("ffmpeg");
    for (const bool withId3v2 : {false, true}) {
        SCOPED_TRACE(withId3v2 ? "ID3v2 tag in front" : "comment block only");
        auto file = dir / "song.flac";
        ASSERT_TRUE(test::makeFlac(file, 1.0));
        ASSERT_TRUE(test::runTool({"metaflac", "--set-tag=TITLE=Own comment", "--set-tag=ARTIST=One",
                                   "--set-tag=ARTIST=Two", file.string()})
                        .ok());
        if (withId3v2) {
            TId3V2Tag id3v2; // as another program left it
            id3v2.ReadFromFile(Wide(file));
            id3v2.Lines().Add(u"TITLE=Old title");
            id3v2.Lines().Add(u"TRACK=1");
            id3v2.Lines().Add(u"YEAR=1999");
            id3v2.Lines().Add(u"COMMENTS=Old comment");
            ASSERT_TRUE(id3v2.WriteToFile());
        }
        const std::string md5 = test::decodedAudioMd5(file);
        {
            TFLACFile flac(Wide(file));
            TMetaTag tag;
            tag.SetOptions(static_cast<std::uint8_t>(flac.TagsPresent()));
            tag.SetLines(&flac.Tags());
            EXPECT_EQ(tag.GetValue(u"title"), u"Own comment");
            tag.EditValue(u"title", u"Written");
            tag.EditValue(u"track", u"5");
            tag.EditValue(u"year", u"2003");
            tag.EditValue(u"comments", u"Said");
            EXPECT_TRUE(flac.WriteTags(tkAll));
        }
        EXPECT_EQ(ExportedComments(file),
                  (std::vector<std::string>{"TITLE=Written", "ARTIST=One", "ARTIST=Two", "TRACKNUMBER=5",
                                            "DATE=2003", "COMMENT=Said"}));
        auto vorbis = test::mutagenTags(file, "flac");
        EXPECT_EQ(vorbis.count("TITLE"), 1u);
        EXPECT_EQ(vorbis.find("TITLE")->second, "Written");
        EXPECT_EQ(vorbis.count("ARTIST"), 2u);
        const std::string bytes = test::readFile(file);
        EXPECT_EQ(bytes.substr(0, 3) == "ID3", withId3v2);
        if (withId3v2) {
            auto id3 = test::mutagenTags(file, "id3");
            ASSERT_EQ(id3.count("TIT2"), 1u);
            EXPECT_EQ(id3.find("TIT2")->second, "Written");
            ASSERT_EQ(id3.count("TRCK"), 1u);
            EXPECT_EQ(id3.find("TRCK")->second, "5");
        }
        EXPECT_EQ(bytes.find("APETAGEX"), std::string::npos);
        EXPECT_NE(bytes.substr(bytes.size() - 128, 3), "TAG");
        EXPECT_TRUE(test::runTool({"flac", "-t", "-s", file.string()}).ok());
        EXPECT_EQ(test::decodedAudioMd5(file), md5);

        TFLACFile tagged(Wide(file));
        EXPECT_EQ(tagged.TagsPresent(), static_cast<std::uint32_t>(withId3v2 ? tkVorbis | tkId3v2 : tkVorbis));
        EXPECT_EQ(tagged.Tags().Values(u"TITLE"), u"Written");
        EXPECT_EQ(tagged.GetSampleRate(), 44100);
        EXPECT_NEAR(tagged.Duration() * 86400.0, 1.0, 1e-6);

        // Removing every kind empties the comment block and takes the ID3v2 tag away.
        EXPECT_TRUE(tagged.RemoveTags(tkAll));
        TFLACFile clean(Wide(file));
        EXPECT_EQ(clean.TagsPresent(), static_cast<std::uint32_t>(tkVorbis));
        EXPECT_EQ(clean.Tags().Count(), 0);
        EXPECT_EQ(clean.AudioStart(), 0);
        EXPECT_TRUE(ExportedComments(file).empty());
        EXPECT_TRUE(test::runTool({"flac", "-t", "-s", file.string()}).ok());
        EXPECT_EQ(test::decodedAudioMd5(file), md5);
    }
}

// The format's own decoder must accept the file after every write and removal: it skips an
// ID3v2 tag in front, but refuses bytes behind the last frame, so no ID3v1 tag is added.
TEST_F(FlacFileTest, TheReferenceDecoderAcceptsTheFileAfterEveryWriteAndRemoval)
{
    auto accepted = [](const fs::path& file) {
        const fs::path wav = file.string() + ".wav";
        const bool tested = test::runTool({"flac", "-t", "-s", file.string()}).ok();
        const bool decoded =
            test::runTool({"flac", "-d", "-s", "-f", "-o", wav.string(), file.string()}).ok() &&
            fs::exists(wav) && fs::file_size(wav) > 44;
        fs::remove(wav);
        return tested && decoded;
    };
    auto endsWithId3v1 = [](const fs::path& file) {
        const std::string bytes = test::readFile(file);
        return bytes.size() >= kTagBytes && bytes.substr(bytes.size() - kTagBytes, 3) == "TAG";
    };
    const struct
    {
        const char* what;
        bool id3v2First; // an ID3v2 tag is in front before the write
        std::uint8_t writeMask, removeMask;
        std::uint32_t presentAfterWrite;
    } cases[] = {
        {"ID3v1", false, tkId3v1, tkId3v1, tkVorbis},
        {"ID3v2", true, tkId3v2, tkId3v2, tkVorbis | tkId3v2},
        {"comment block", false, tkVorbis, tkVorbis, tkVorbis},
        {"both ID3 kinds", true, tkId3v1 | tkId3v2, tkId3v1 | tkId3v2, tkVorbis | tkId3v2},
        {"every kind", false, tkAll, tkAll, tkVorbis},
        {"every kind, ID3v2 removed", true, tkAll, tkId3v2, tkVorbis | tkId3v2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = dir / "kinds.flac";
        ASSERT_TRUE(test::makeFlac(file, 1.0));
        if (c.id3v2First) {
            TId3V2Tag id3v2;
            id3v2.ReadFromFile(Wide(file));
            id3v2.Lines().Add(u"TITLE=Before");
            ASSERT_TRUE(id3v2.WriteToFile());
        }
        {
            TFLACFile flac(Wide(file));
            flac.Tags().SetValue(u"TITLE", u"Written");
            flac.Tags().SetValue(u"ARTIST", u"Artist");
            flac.WriteTags(c.writeMask);
        }
        EXPECT_FALSE(endsWithId3v1(file));
        EXPECT_TRUE(accepted(file)) << "after the write";
        EXPECT_TRUE(test::runTool({"metaflac", "--list", file.string()}).ok()) << "after the write";
        TFLACFile written(Wide(file));
        EXPECT_EQ(written.TagsPresent(), c.presentAfterWrite);
        EXPECT_TRUE(written.RemoveTags(c.removeMask));
        EXPECT_TRUE(accepted(file)) << "after the removal";
        EXPECT_TRUE(test::runTool({"metaflac", "--list", file.string()}).ok()) << "after the removal";
    }
}

TEST_F(FlacFileTest, AnId3v1TagAlreadyThereIsReadKeptByWritesAndRemovable)
{
    auto file = dir / "old.flac";
    ASSERT_TRUE(test::makeFlac(file, 1.0));
    const std::string audio = test::readFile(file);
    {
        TId3V1Tag id3v1; // as another program left it
        id3v1.ReadFromFile(Wide(file));
        id3v1.Lines().Add(u"TITLE=Old title");
        ASSERT_TRUE(id3v1.WriteToFile());
    }
    const std::string withId3v1 = test::readFile(file);
    ASSERT_EQ(withId3v1.size(), audio.size() + kTagBytes);

    TFLACFile flac(Wide(file));
    EXPECT_EQ(flac.TagsPresent(), static_cast<std::uint32_t>(tkVorbis | tkId3v1)); // the block is empty
    EXPECT_EQ(flac.Tags().Values(u"TITLE"), u"Old title");
    flac.Tags().SetValue(u"TITLE", u"New title");
    EXPECT_TRUE(flac.WriteTags(tkAll));
    const std::string written = test::readFile(file);
    EXPECT_TRUE(written.substr(written.size() - kTagBytes) == withId3v1.substr(audio.size()))
        << "the ID3v1 tag is neither rewritten nor duplicated";

    TFLACFile tagged(Wide(file));
    EXPECT_EQ(tagged.TagsPresent(), static_cast<std::uint32_t>(tkVorbis | tkId3v1)); // no ID3v2 added
    EXPECT_EQ(tagged.Tags().Values(u"TITLE"), u"New title");
    // The ID3v1 tag's fields became comments; its empty ones were left out, and so was its
    // genre byte 255, which says there is none.
    EXPECT_EQ(ExportedComments(file), (std::vector<std::string>{"TITLE=New title"}));
    EXPECT_TRUE(tagged.RemoveTags(tkAll));
    EXPECT_TRUE(test::readFile(file) == audio) << "the emptied block gave its bytes back to the padding";
    EXPECT_TRUE(test::runTool({"flac", "-t", "-s", file.string()}).ok());
}

// The metadata keeps its size when the padding can give or take the difference, and the audio
// frames stay where they are; otherwise the file is rewritten with the frames copied as they
// were. Either way the format's own tools accept the result.
TEST_F(FlacFileTest, TheCommentBlockIsWrittenWithinThePaddingOrTheFileRewritten)
{
    using Args = std::vector<std::string>;
    const Args noPadding = {"--remove", "--block-type=PADDING", "--dont-use-padding"};
    const std::string longTitle(300, 'x');
    const struct
    {
        const char* what;
        std::vector<Args> prepare; // metaflac runs that make the layout
        bool remove;               // the edit: remove the comments, else set the title
        std::string title;
        bool sameSize;
        std::vector<int> typesAfter;
    } cases[] = {
        {"the padding takes the new comment", {}, false, "Title", true, {0, 3, kComments, kPadding}},
        {"a comment larger than the padding", {noPadding, {"--add-padding=16"}}, false, longTitle, false,
         {0, 3, kComments, kPadding}},
        {"the padding used up, header and all", {noPadding, {"--add-padding=16"}}, false, "0123456789", true,
         {0, 3, kComments}},
        {"no padding, comments removed", {{"--set-tag=TITLE=" + longTitle}, noPadding}, true, "", true,
         {0, 3, kComments, kPadding}},
        {"no comment block, padding", {{"--remove", "--block-type=VORBIS_COMMENT"}}, false, "Title", true,
         {0, kComments, 3, kPadding}},
        {"no comment block, no padding",
         {{"--remove", "--block-type=VORBIS_COMMENT,PADDING", "--dont-use-padding"}}, false, "Title", false,
         {0, kComments, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = dir / "layout.flac";
        ASSERT_TRUE(test::makeFlac(file, 1.0));
        for (Args args : c.prepare) {
            args.insert(args.begin(), "metaflac");
            args.push_back(file.string());
            ASSERT_TRUE(test::runTool(args).ok());
        }
        const std::string before = test::readFile(file);
        const auto inode = [&file] {
            struct stat st
            {
            };
            return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
        };
        const auto inodeBefore = inode();
        {
            TFLACFile flac(Wide(file));
            if (c.remove) {
                EXPECT_TRUE(flac.RemoveTags(tkVorbis));
            } else {
                flac.Tags().SetValue(u"TITLE", Utf8ToWideText(c.title));
                EXPECT_TRUE(flac.WriteTags(tkVorbis));
            }
        }
        ExpectSoundFlac(file, SplitFlac(before).frames);
        const std::string after = test::readFile(file);
        EXPECT_EQ(after.size() == before.size(), c.sameSize);
        // Within the padding only the changed bytes are written, in the file itself; a rewrite
        // renames a new file over it.
        EXPECT_EQ(inode() == inodeBefore, c.sameSize);
        EXPECT_EQ(SplitFlac(after).types(), c.typesAfter);
        EXPECT_EQ(ExportedComments(file), c.remove ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"TITLE=" + c.title});
        auto read = test::mutagenTags(file, "flac");
        EXPECT_EQ(read.count("TITLE"), c.remove ? 0u : 1u);
    }
}

// Only the first comment block changes, and in it only the fields edited: a picture block, a
// second comment block (which no reader takes), repeated artists and a picture kept as a
// comment stay as they were.
TEST_F(FlacFileTest, PicturesOtherBlocksAndRepeatedCommentsAreKept)
{
    auto file = dir / "kept.flac";
    ASSERT_TRUE(test::makeFlac(file, 1.0));
    const auto cover = dir / "cover.png";
    ASSERT_TRUE(test::runPython("import base64, sys; open(sys.argv[1], 'wb').write(base64.b64decode("
                                "'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAA"
                                "AABJRU5ErkJggg=='))",
                                {cover.string()})
                    .ok());
    const std::vector<std::string> comments = {"ARTIST=One", "ARTIST=Two", "GENRE=Jazz", "COMMENT=Élan vital",
                                               "METADATA_BLOCK_PICTURE=AAAAAwAAAAlpbWFnZS9wbmc="};
    std::vector<std::string> args = {"metaflac", "--import-picture-from=" + cover.string()};
    for (const std::string& comment : comments)
        args.push_back("--set-tag=" + comment);
    args.push_back(file.string());
    ASSERT_TRUE(test::runTool(args).ok());
    // A second comment block in front of the padding, as a careless program may leave one.
    FlacParts parts = SplitFlac(test::readFile(file));
    ASSERT_EQ(parts.blocks.back().type, kPadding);
    parts.blocks.insert(parts.blocks.end() - 1, {kComments, false, CommentBody("other", {"TITLE=Second block"})});
    test::writeFile(file, parts.bytes());
    const FlacParts before = SplitFlac(test::readFile(file));

    {
        TFLACFile flac(Wide(file));
        TMetaTag tag;
        tag.SetOptions(static_cast<std::uint8_t>(flac.TagsPresent()));
        tag.SetLines(&flac.Tags());
        EXPECT_EQ(tag.GetValue(u"title"), u"") << "the first comment block counts";
        EXPECT_EQ(tag.GetValue(u"artist"), u"One");
        tag.EditValue(u"title", u"Edited");
        tag.EditValue(u"artist", u"One"); // unchanged: the second artist stays
        EXPECT_TRUE(flac.WriteTags(tkVorbis));
    }
    ExpectSoundFlac(file, before.frames);
    const FlacParts after = SplitFlac(test::readFile(file));
    ASSERT_EQ(after.types(), before.types());
    bool firstComments = true;
    for (std::size_t i = 0; i < after.blocks.size(); ++i) {
        if (after.blocks[i].type == kComments && firstComments) {
            firstComments = false;
            continue;
        }
        if (after.blocks[i].type == kPadding) continue;
        EXPECT_TRUE(after.blocks[i].body == before.blocks[i].body) << "block " << i << " changed";
    }
    std::vector<std::string> expected = comments;
    expected.push_back("TITLE=Edited"); // a field the edit adds gets an upper-case name
    EXPECT_EQ(ExportedComments(file), expected);
    auto read = test::mutagenTags(file, "flac");
    EXPECT_EQ(read.count("ARTIST"), 2u);
    ASSERT_EQ(read.count("TITLE"), 1u);
    EXPECT_EQ(read.find("TITLE")->second, "Edited");
    ASSERT_NE(after.first(kPicture), nullptr);
}

// A comment block whose lengths do not fit, or a block running past the end of the file: the
// comments are not read, a write or removal is refused, and the file stays byte for byte.
TEST_F(FlacFileTest, DamagedMetadataIsRefusedAndTheFileKept)
{
    auto file = dir / "damaged.flac";
    ASSERT_TRUE(test::makeFlac(file, 1.0));
    ASSERT_TRUE(test::runTool({"metaflac", "--set-tag=TITLE=Kept", file.string()}).ok());
    const FlacParts good = SplitFlac(test::readFile(file));
    const std::string vendor = good.first(kComments)->body.substr(4, 32);
    auto withComments = [&](const std::string& body) {
        FlacParts parts = good;
        for (auto& block : parts.blocks)
            if (block.type == kComments) block.body = body;
        return parts.bytes();
    };
    const std::string okBody = CommentBody(vendor, {"TITLE=Kept"});
    std::string countBeyond = okBody;
    countBeyond[4 + vendor.size()] = '\x7F'; // 127 comments in a block that holds one
    std::string lengthBeyond = okBody;
    lengthBeyond[4 + vendor.size() + 4 + 1] = '\x10'; // the comment claims 4 KiB more
    std::string vendorBeyond = okBody;
    vendorBeyond[3] = '\x01';
    FlacParts overrun = good;
    overrun.blocks.back().body.clear();
    std::string blockBeyond = overrun.bytes();
    const std::size_t lastHeader = blockBeyond.size() - good.frames.size() - 4;
    blockBeyond.replace(lastHeader + 1, 3, "\x7F\xFF\xFF"); // the padding claims 8 MiB

    const struct
    {
        const char* what;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"comment count beyond the block", withComments(countBeyond), true},
        {"comment length beyond the block", withComments(lengthBeyond), true},
        {"vendor length beyond the block", withComments(vendorBeyond), true},
        {"a block beyond the end of the file", blockBeyond, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(file, c.bytes);
        if (c.opens) {
            TFLACFile flac(Wide(file));
            EXPECT_EQ(flac.TagsPresent(), 0u);
            EXPECT_EQ(flac.Tags().Count(), 0);
            flac.Tags().SetValue(u"TITLE", u"New");
            EXPECT_FALSE(flac.WriteTags(tkAll));
            EXPECT_FALSE(flac.RemoveTags(tkVorbis));
        } else {
            EXPECT_THROW(TFLACFile flac(Wide(file)), EFlacError);
        }
        TFlacTag tag;
        EXPECT_FALSE(tag.ReadFromFile(Wide(file)));
        tag.Lines().Add(u"TITLE=New");
        EXPECT_FALSE(tag.WriteToFile());
        EXPECT_FALSE(tag.RemoveFromFile());
        EXPECT_TRUE(test::readFile(file) == c.bytes) << "the file changed";
    }
}

// A disk promises an untorn write only inside one sector: a retitle whose change lies across a
// sector boundary never writes into the file (a power cut could leave a title neither old nor
// new, or a length that makes the block unreadable); it writes a new file. A change inside one
// sector is written in place. The writes are those the system saw (strace) of a copy of this
// executable that retitles the file.
TEST_F(FlacFileTest, ARetitleWritesIntoTheFileOnlyInsideOneDiskSector)
{
    SV_REQUIRE_TOOLS("strace");
    constexpr std::int64_t kSector = 512;
    const std::string oldTitle(32, 'o');
    const std::string newTitle(32, 'n');
    const struct
    {
        const char* what;
        std::int64_t titleAt; // the offset in the file of the title's first byte
        bool inPlace;
    } cases[] = {
        {"a change across offset 512", 500, false},
        {"a change inside one sector", 520, true},
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = fs::canonical(dir.path()) / "song.flac";
        fs::remove(file);
        ASSERT_TRUE(test::makeFlac(file, 1.0));
        // A comment in front of the title moves it to titleAt.
        const auto tagWith = [&](std::int64_t fill) {
            return test::runTool({"metaflac", "--remove-all-tags",
                                  "--set-tag=COMMENT=" + std::string(static_cast<std::size_t>(fill), 'c'),
                                  "--set-tag=TITLE=" + oldTitle, file.string()})
                .ok();
        };
        const auto titleAt = [&] {
            const std::string bytes = test::readFile(file);
            const std::size_t at = bytes.find("TITLE=" + oldTitle);
            return at == std::string::npos ? std::int64_t{-1} : static_cast<std::int64_t>(at) + 6;
        };
        ASSERT_TRUE(tagWith(200));
        const std::int64_t fill = 200 + c.titleAt - titleAt();
        ASSERT_GE(fill, 0);
        ASSERT_TRUE(tagWith(fill));
        ASSERT_EQ(titleAt(), c.titleAt);
        struct stat before
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        const fs::path log = dir / "strace.log";
        const test::ToolResult run =
            test::runTool({"strace", "-y", "-e", "trace=pwrite64,pwritev,pwritev2,write,writev", "-o",
                           log.string(), "env", std::string(kRetitleFileVariable) + "=" + file.string(),
                           std::string(kRetitleTitleVariable) + "=" + newTitle,
                           // The leak check stops the process's threads through ptrace, which strace holds.
                           "ASAN_OPTIONS=detect_leaks=0", self});
        ASSERT_EQ(run.exitCode, 0) << run.err;

        EXPECT_EQ(ExportedComments(file),
                  (std::vector<std::string>{"COMMENT=" + std::string(static_cast<std::size_t>(fill), 'c'),
                                            "TITLE=" + newTitle}));
        const auto writes = WritesInto(test::readFile(log), file.string());
        for (const auto& [offset, count] : writes) {
            ASSERT_GE(offset, 0) << "a write into the file at an offset not told";
            EXPECT_EQ(offset / kSector, (offset + count - 1) / kSector)
                << count << " bytes written into the file at " << offset << ", across a sector boundary";
        }
        struct stat after
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
        EXPECT_EQ(!writes.empty(), c.inPlace);
    }
}

// A rewrite goes through a temporary file renamed over the original: the file keeps its
// permissions and no temporary file is left beside it.
TEST_F(FlacFileTest, ARewriteKeepsThePermissions)
{
    auto file = dir / "mode.flac";
    ASSERT_TRUE(test::makeFlac(file, 1.0));
    ASSERT_TRUE(test::runTool({"metaflac", "--remove", "--block-type=PADDING", "--dont-use-padding",
                               file.string()})
                    .ok());
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string before = test::readFile(file);
    {
        TFLACFile flac(Wide(file));
        flac.Tags().SetValue(u"TITLE", u"Grows the metadata");
        EXPECT_TRUE(flac.WriteTags(tkVorbis));
    }
    struct stat st
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_GT(test::readFile(file).size(), before.size());
    ExpectSoundFlac(file, SplitFlac(before).frames);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);
}

} // namespace
} // namespace sv
