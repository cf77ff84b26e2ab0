// ID3v2: hand-built tags of every version and shape, the rewrite rules, the refusals that
// keep damaged files as they are, and what mutagen and ffprobe read after our writes.
#include "audio/tags/id3v2_tag.h"

#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_bytes.h"
#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/core/string_conversions.h"
#include "settled_stamp.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace sv;
using sv::test::TempDir;

namespace {

std::string Be32(std::uint32_t v)
{
    std::string s;
    AppendBigEndian(s, v, 4);
    return s;
}

std::string Syncsafe(std::uint32_t v)
{
    std::string s;
    AppendSyncsafe(s, v);
    return s;
}

std::string Frame23(std::string_view id, std::string_view payload, std::uint16_t flags = 0)
{
    std::string f(id);
    f += Be32(static_cast<std::uint32_t>(payload.size()));
    f.push_back(static_cast<char>(flags >> 8));
    f.push_back(static_cast<char>(flags & 0xFF));
    return f + std::string(payload);
}

std::string Frame24(std::string_view id, std::string_view payload, std::uint16_t flags = 0)
{
    std::string f(id);
    f += Syncsafe(static_cast<std::uint32_t>(payload.size()));
    f.push_back(static_cast<char>(flags >> 8));
    f.push_back(static_cast<char>(flags & 0xFF));
    return f + std::string(payload);
}

std::string Frame22(std::string_view id, std::string_view payload)
{
    std::string f(id);
    AppendBigEndian(f, static_cast<std::uint32_t>(payload.size()), 3);
    return f + std::string(payload);
}

std::string Tag(int version, std::uint8_t flags, std::string_view body)
{
    std::string t = "ID3";
    t.push_back(static_cast<char>(version));
    t.push_back(0);
    t.push_back(static_cast<char>(flags));
    t += Syncsafe(static_cast<std::uint32_t>(body.size()));
    return t + std::string(body);
}

std::string Latin1(std::string_view text)
{
    return std::string(1, '\0') + std::string(text);
}

// Bytes standing in for MPEG audio; the tag code never looks at them.
std::string AudioBytes()
{
    std::string audio;
    for (int i = 0; i < 3000; ++i)
        audio.push_back(static_cast<char>((i * 7 + 1) & 0xFF));
    return audio;
}

std::vector<WideString> LinesOf(const TWideStrings& list)
{
    std::vector<WideString> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Strings(i));
    return lines;
}

// The frames of a version 2.3 tag at the start of bytes, by identifier (first of each).
std::map<std::string, std::string> Frames23(const std::string& bytes)
{
    std::map<std::string, std::string> frames;
    auto header = ParseId3v2Header(bytes);
    if (!header || header->version != 3) return frames;
    std::size_t pos = kId3v2HeaderSize;
    const std::size_t end = static_cast<std::size_t>(header->totalSize());
    while (pos + 10 <= end && bytes[pos] != 0) {
        const std::size_t size = ReadBigEndian(std::string_view(bytes).substr(pos + 4, 4), 4);
        if (pos + 10 + size > end) break;
        frames.emplace(bytes.substr(pos, 4), bytes.substr(pos, 10 + size));
        pos += 10 + size;
    }
    return frames;
}

// The identifiers of the frames of the version 2.3 tag at the start of bytes, in order.
std::vector<std::string> FrameIds23(const std::string& bytes)
{
    std::vector<std::string> ids;
    auto header = ParseId3v2Header(bytes);
    if (!header || header->version != 3) return ids;
    std::size_t pos = kId3v2HeaderSize;
    const std::size_t end = static_cast<std::size_t>(header->totalSize());
    while (pos + 10 <= end && bytes[pos] != 0) {
        const std::size_t size = ReadBigEndian(std::string_view(bytes).substr(pos + 4, 4), 4);
        if (pos + 10 + size > end) break;
        ids.push_back(bytes.substr(pos, 4));
        pos += 10 + size;
    }
    return ids;
}

std::vector<std::string> ValuesOf(const std::multimap<std::string, std::string>& tags, const std::string& key)
{
    std::vector<std::string> values;
    for (auto [it, end] = tags.equal_range(key); it != end; ++it)
        values.push_back(it->second);
    return values;
}

// The lines the Python code prints when given file, sorted, for a comparison that does not
// depend on the order the code meets things in. Code that fails fails the test, with what it
// wrote to standard error.
std::vector<std::string> SortedLinesPrinted(const char* code, const std::filesystem::path& file)
{
    const auto result = sv::test::runPython(code, {file.string()});
    EXPECT_TRUE(result.ok()) << result.err;
    std::vector<std::string> lines;
    std::stringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct TagFile
{
    TempDir dir;
    std::filesystem::path path;
    explicit TagFile(const std::string& bytes) : path(dir.write("song.mp3", bytes)) {}
    std::string bytes() const { return sv::test::readFile(path); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading

TEST(Id3v2Read, Version24SyncsafeSizesReachLaterFrames)
{
    std::string body = Frame24("TIT2", Latin1(std::string(199, 'x'))) + Frame24("TPE1", Latin1("Artist"));
    TagFile file(Tag(4, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.Version(), 4);
    EXPECT_EQ(tag.Lines().GetValue(u"TITLE"), WideString(199, u'x'));
    EXPECT_EQ(tag.Lines().GetValue(u"ARTIST"), u"Artist");
    EXPECT_EQ(tag.TagSize(), 10 + static_cast<int>(body.size()));
    EXPECT_TRUE(tag.Consistent());
}

TEST(Id3v2Read, PrimaryFrameIsReadFirst)
{
    std::string body = Frame23("TIT1", Latin1("Classical")) + Frame23("TIT2", Latin1("Symphony")) +
                       Frame23("TOPE", Latin1("Orig")) + Frame23("TPE1", Latin1("Main"));
    TagFile file(Tag(3, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    std::vector<WideString> expected = {u"TITLE=Symphony", u"ARTIST=Main", u"TITLE=Classical",
                                        u"ARTIST=Orig"};
    EXPECT_EQ(LinesOf(tag.Lines()), expected);
}

TEST(Id3v2Read, TextEncodingsAndTerminators)
{
    struct Case
    {
        const char* what;
        std::string payload;
        std::u16string value;
    } cases[] = {
        {"latin1", Latin1("Caf\xE9"), u"Caf\u00E9"},
        {"latin1 trailing nuls", std::string("\0abc\0\0", 6), u"abc"},
        {"utf16 le bom",
         std::string("\x01\xFF\xFE"
                     "A\0\x16\x04",
                     7),
         u"A\u0416"},
        {"utf16 be bom", std::string("\x01\xFE\xFF\0A\x04\x16", 7), u"A\u0416"},
        {"utf16 no bom",
         std::string("\x01"
                     "A\0B\0",
                     5),
         u"AB"},
        {"utf16 several values, the second without a mark",
         std::string("\x01\xFF\xFE"
                     "A\0\0\0B\0",
                     9),
         std::u16string(u"A\0B", 3)},
        {"latin1 several values", std::string("\0a\0\0b\0", 6), std::u16string(u"a\0b", 3)},
        {"utf8 several values", std::string("\x03\xC3\xA9\0x", 5), std::u16string(u"\u00E9\0x", 3)},
        {"a value holding \"; \" stays one of the values", std::string("\0a; b\0c", 7),
         std::u16string(u"a; b\0c", 6)},
        {"utf16 odd length",
         std::string("\x01\xFF\xFE"
                     "A\0B",
                     6),
         u"A"},
        {"utf16be", std::string("\x02\0A\x04\x16", 5), u"A\u0416"},
        {"utf8", std::string("\x03\xD0\x96\xE6\x97\xA5", 6), u"\u0416\u65E5"},
    };
    for (const auto& c : cases) {
        TagFile file(Tag(4, 0, Frame24("TALB", c.payload)) + AudioBytes());
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(file.path.u16string())) << c.what;
        EXPECT_EQ(tag.Lines().GetValue(u"ALBUM"), c.value) << c.what;
    }
}

TEST(Id3v2Read, CommentUserTextAndUrls)
{
    std::string body =
        Frame23("COMM", std::string("\0engdesc\0text\0", 14)) + Frame23("COMM", std::string("\0eng\0\0", 6)) +
        Frame23("TXXX", std::string("\x01\xFF\xFE"
                                    "d\0\0\0\xFF\xFEv\0",
                                    12)) +
        Frame23("WOAR", "http://a.example/") + Frame23("WXXX", std::string("\0\0http://b.example/", 19));
    TagFile file(Tag(3, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    // The empty comment gives no line; the described comment and the user text follow the
    // frames the writer produces.
    std::vector<WideString> expected = {u"ARTISTWEB=http://a.example/", u"WEB=http://b.example/",
                                        u"COMMENTS=text", u"USER=v"};
    EXPECT_EQ(LinesOf(tag.Lines()), expected);
}

TEST(Id3v2Read, MalformedPayloadsAreBoundsChecked)
{
    std::string payloads[] = {
        std::string(), // no encoding byte
        std::string("\x07"
                    "abc",
                    4),             // unknown encoding
        std::string("\x01\xFF", 2), // lone mark byte
        std::string("\x00"
                    "en",
                    3), // comment shorter than its language
        std::string("\x01\xFF\xFE"
                    "d\0d",
                    6), // description without terminator
    };
    for (const auto& p : payloads) {
        std::string body = Frame23("COMM", p) + Frame23("TXXX", p) + Frame23("TIT2", p) + Frame23("WXXX", p) +
                           Frame23("TPE1", Latin1("after"));
        TagFile file(Tag(3, 0, body) + AudioBytes());
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
        EXPECT_EQ(tag.Lines().GetValue(u"ARTIST"), u"after");
        EXPECT_TRUE(tag.Consistent());
    }
}

TEST(Id3v2Read, Version22)
{
    std::string body = Frame22("TT2", Latin1("Title")) + Frame22("TP1", Latin1("Artist")) +
                       Frame22("COM", std::string("\0eng\0Note", 9)) + Frame22("TYE", Latin1("")) +
                       Frame22("PIC", std::string("\0PNG\x03\0data", 10)) + Frame22("TT1", Latin1("Group"));
    TagFile file(Tag(2, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.Version(), 2);
    std::vector<WideString> expected = {u"TITLE=Title", u"ARTIST=Artist", u"COMMENTS=Note", u"YEAR=",
                                        u"TITLE=Group"};
    EXPECT_EQ(LinesOf(tag.Lines()), expected);
}

TEST(Id3v2Read, ExtendedHeadersAreSkipped)
{
    std::string frames = Frame23("TIT2", Latin1("Title"));
    std::string ext23 = Be32(6) + std::string(6, '\0');
    TagFile v3(Tag(3, 0x40, ext23 + frames) + AudioBytes());
    TId3V2Tag tag3;
    ASSERT_TRUE(tag3.ReadFromFile(v3.path.u16string()));
    EXPECT_EQ(tag3.Lines().GetValue(u"TITLE"), u"Title");

    std::string ext24 = Syncsafe(6) + std::string("\x01\x00", 2);
    TagFile v4(Tag(4, 0x40, ext24 + Frame24("TIT2", Latin1("Title"))) + AudioBytes());
    TId3V2Tag tag4;
    ASSERT_TRUE(tag4.ReadFromFile(v4.path.u16string()));
    EXPECT_EQ(tag4.Lines().GetValue(u"TITLE"), u"Title");

    TagFile bad(Tag(3, 0x40, Be32(500) + frames) + AudioBytes());
    TId3V2Tag tagBad;
    tagBad.ReadFromFile(bad.path.u16string());
    EXPECT_FALSE(tagBad.Consistent());
    EXPECT_FALSE(tagBad.WriteToFile());
    EXPECT_EQ(bad.bytes(), Tag(3, 0x40, Be32(500) + frames) + AudioBytes());
}

TEST(Id3v2Read, Unsynchronisation)
{
    // 2.3: the whole tag; an FF byte in the text is followed by an inserted zero.
    std::string frame = Frame23("TIT2", std::string("\0a\xFF\0b", 5));
    TagFile v3(Tag(3, 0x80, frame.substr(0, 4) + Be32(4) + frame.substr(8)) + AudioBytes());
    TId3V2Tag tag3;
    ASSERT_TRUE(tag3.ReadFromFile(v3.path.u16string()));
    EXPECT_EQ(tag3.Lines().GetValue(u"TITLE"), u"a\u00FFb");

    // 2.4: per frame, with a data length indicator in front of the text.
    std::string payload = Syncsafe(4) + std::string("\0a\xFF\0b", 5);
    TagFile v4(Tag(4, 0, Frame24("TIT2", payload, 0x0003)) + AudioBytes());
    TId3V2Tag tag4;
    ASSERT_TRUE(tag4.ReadFromFile(v4.path.u16string()));
    EXPECT_EQ(tag4.Lines().GetValue(u"TITLE"), u"a\u00FFb");
}

TEST(Id3v2Read, FooterCountsInTagSize)
{
    std::string body = Frame24("TIT2", Latin1("T"));
    std::string footer =
        "3DI" + std::string("\x04\0\x10", 3) + Syncsafe(static_cast<std::uint32_t>(body.size()));
    TagFile file(Tag(4, 0x10, body) + footer + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.TagSize(), static_cast<int>(body.size()) + 20);
}

TEST(Id3v2Read, CompressedAndEncryptedFramesAreNotDecoded)
{
    std::string body = Frame23("TIT2", Be32(100) + "zlibdata", 0x0080) +
                       Frame23("TALB",
                               "\x01"
                               "secret",
                               0x0040) +
                       Frame23("TPE1", Latin1("Plain"));
    TagFile file(Tag(3, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    std::vector<WideString> expected = {u"ARTIST=Plain"};
    EXPECT_EQ(LinesOf(tag.Lines()), expected);
}

TEST(Id3v2Read, PlainSizesInVersion24)
{
    // Some writers put plain big-endian sizes into 2.4 frames.
    std::string text = Latin1(std::string(200, 'y'));
    std::string frame = "TIT2" + Be32(static_cast<std::uint32_t>(text.size())) + std::string(2, '\0') + text;
    TagFile file(Tag(4, 0, frame + Frame24("TPE1", Latin1("Next"))) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"TITLE"), WideString(200, u'y'));
    EXPECT_EQ(tag.Lines().GetValue(u"ARTIST"), u"Next");
}

TEST(Id3v2Read, RecordingTimeGivesTheYear)
{
    TagFile file(Tag(4, 0, Frame24("TDRC", Latin1("2004-05-06"))) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"RECORDTIME"), u"2004-05-06");
    EXPECT_EQ(tag.Lines().GetValue(u"YEAR"), u"2004");

    TagFile both(Tag(4, 0, Frame24("TDRC", Latin1("2004")) + Frame24("TYER", Latin1("1999"))) + AudioBytes());
    ASSERT_TRUE(tag.ReadFromFile(both.path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"YEAR"), u"1999");
}

TEST(Id3v2Read, NoTag)
{
    TagFile file(AudioBytes());
    TId3V2Tag tag;
    EXPECT_FALSE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_FALSE(tag.Exists());
    EXPECT_EQ(tag.TagSize(), 0);
    TId3V2Tag missing;
    EXPECT_FALSE(missing.ReadFromFile(u"/nonexistent/file.mp3"));
}

// ---------------------------------------------------------------------------------------------
// Damaged tags: the writer and the remover refuse, the file stays byte for byte

TEST(Id3v2Damaged, WritersRefuseAndLeaveTheFileAlone)
{
    std::string frames = Frame23("TIT2", Latin1("Title"));
    struct Case
    {
        const char* what;
        std::string bytes;
        bool removable;
    } cases[] = {
        {"size beyond the file", Tag(3, 0, frames).substr(0, 6) + Syncsafe(1 << 20) + frames + AudioBytes(),
         false},
        {"size not syncsafe",
         Tag(3, 0, frames).substr(0, 6) + std::string("\x00\x00\x80\x10", 4) + frames + AudioBytes(), false},
        {"frame past the body", Tag(3, 0, "TIT2" + Be32(5000) + std::string(2, '\0') + "abc") + AudioBytes(),
         true},
        {"unknown version", Tag(5, 0, frames) + AudioBytes(), true},
        {"compressed 2.2 tag", Tag(2, 0x40, Frame22("TT2", Latin1("x"))) + AudioBytes(), true},
    };
    for (const auto& c : cases) {
        TagFile file(c.bytes);
        TId3V2Tag tag;
        tag.ReadFromFile(file.path.u16string());
        EXPECT_TRUE(tag.Exists()) << c.what;
        EXPECT_FALSE(tag.Consistent()) << c.what;
        tag.Lines().Clear();
        tag.Lines().Add(u"TITLE=New");
        EXPECT_FALSE(tag.WriteToFile()) << c.what;
        EXPECT_EQ(file.bytes(), c.bytes) << c.what;
        EXPECT_EQ(tag.RemoveFromFile(), c.removable) << c.what;
        EXPECT_EQ(file.bytes(), c.removable ? AudioBytes() : c.bytes) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(Id3v2Write, NewTagIsInsertedAtTheStart)
{
    TagFile file(AudioBytes());
    TId3V2Tag tag;
    tag.ReadFromFile(file.path.u16string());
    tag.Lines().Add(u"TITLE=T\u00E9");
    tag.Lines().Add(u"ARTIST=A");
    tag.Lines().Add(u"OFFICIALWEB=http://x/");
    tag.Lines().Add(u"COMMENTS=c");
    tag.Lines().Add(u"WEB=http://w/");
    ASSERT_TRUE(tag.WriteToFile());
    std::string comm = std::string("\x01"
                                   "eng\xFF\xFE",
                                   6) +
                       WideToUtf16Bytes(u"Comments", false) + std::string(2, '\0') + "\xFF\xFE" +
                       WideToUtf16Bytes(u"c", false) + std::string(2, '\0');
    std::string body = Frame23("COMM", comm) + Frame23("TIT2", std::string("\x01\xFF\xFET\0\xE9\0\0\0", 9)) +
                       Frame23("TPE1", std::string("\x01\xFF\xFE"
                                                   "A\0\0\0",
                                                   7)) +
                       Frame23("WOAF", "http://x/") +
                       Frame23("WXXX", std::string("\x01\xFF\xFEu\0r\0l\0\0\0http://w/", 20));
    EXPECT_EQ(file.bytes(), Tag(3, 0, body) + AudioBytes());
    EXPECT_EQ(tag.TagSize(), 10 + static_cast<int>(body.size()));
}

TEST(Id3v2Write, Latin1EncodingAndNothingToWrite)
{
    TagFile file(AudioBytes());
    TId3V2Tag tag;
    tag.ReadFromFile(file.path.u16string());
    tag.SetTextEncoding(0);
    tag.Lines().Add(u"ALBUM=Caf\u00E9");
    ASSERT_TRUE(tag.WriteToFile());
    EXPECT_EQ(file.bytes(), Tag(3, 0, Frame23("TALB", std::string("\0Caf\xE9\0", 6))) + AudioBytes());

    TagFile empty(AudioBytes());
    TId3V2Tag none;
    none.ReadFromFile(empty.path.u16string());
    none.Lines().Add(u"UNKNOWN=x");
    none.Lines().Add(u"USER=not written");
    ASSERT_TRUE(none.WriteToFile());
    EXPECT_EQ(empty.bytes(), Tag(3, 0, "") + AudioBytes());
}

TEST(Id3v2Write, OtherFramesAreCarriedAndTheTagKeepsItsPlace)
{
    std::string picture = std::string("\0image/png\0\x03\0", 13) + std::string(5000, '\x89');
    std::string body = Frame23("TIT2", Latin1("Old title")) + Frame23("APIC", picture) +
                       Frame23("USLT", std::string("\0eng\0lyrics", 11)) +
                       Frame23("TXXX", std::string("\0key\0val", 8)) +
                       Frame23("PRIV", std::string("owner\0data", 10)) + Frame23("PCNT", Be32(12)) +
                       Frame23("XYZW", "unknown") + std::string(2000, '\0');
    std::string original = Tag(3, 0, body) + AudioBytes();
    TagFile file(original);
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    tag.Lines().SetValue(u"TITLE", u"New title");
    ASSERT_TRUE(tag.WriteToFile());
    std::string bytes = file.bytes();
    ASSERT_EQ(bytes.size(), original.size()) << "the new tag fits the old one and is written in place";
    EXPECT_EQ(bytes.substr(bytes.size() - AudioBytes().size()), AudioBytes());
    for (std::string_view frame :
         {Frame23("APIC", picture), Frame23("USLT", std::string("\0eng\0lyrics", 11)),
          Frame23("TXXX", std::string("\0key\0val", 8)), Frame23("PRIV", std::string("owner\0data", 10)),
          Frame23("PCNT", Be32(12)), Frame23("XYZW", "unknown")})
        EXPECT_NE(bytes.find(frame), std::string::npos) << frame.substr(0, 4);
    EXPECT_EQ(bytes.find("Old title"), std::string::npos);

    TId3V2Tag again;
    ASSERT_TRUE(again.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(again.Lines().GetValue(u"TITLE"), u"New title");
    EXPECT_EQ(again.TagSize(), tag.TagSize());
}

TEST(Id3v2Write, GrowingTagRewritesTheFile)
{
    std::string original = Tag(3, 0, Frame23("TIT2", Latin1("a"))) + AudioBytes();
    TagFile file(original);
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    tag.Lines().SetValue(u"TITLE", WideString(300, u'b'));
    ASSERT_TRUE(tag.WriteToFile());
    std::string bytes = file.bytes();
    auto header = ParseId3v2Header(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bodySize, 10u + 1 + 2 + 600 + 2) << "size computed from the bytes encoded";
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(header->totalSize())), AudioBytes());
}

TEST(Id3v2Write, SecondaryFramesKeepTheirValues)
{
    std::string body = Frame23("TIT1", Latin1("Classical")) + Frame23("TIT2", Latin1("Symphony")) +
                       Frame23("TOPE", Latin1("Original")) +
                       Frame23("COMM", std::string("\0engiTunNORM\0 0001", 18));
    TagFile file(Tag(3, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"ARTIST"), u"Original");
    // What the common view does: every TITLE line gets the new value.
    for (int i = 0; i < tag.Lines().Count(); ++i)
        if (tag.Lines().GetName(i) == u"TITLE") tag.Lines().SetStrings(i, u"TITLE=Ninth");
    ASSERT_TRUE(tag.WriteToFile());
    std::string bytes = file.bytes();
    EXPECT_NE(bytes.find(Frame23("TIT1", Latin1("Classical"))), std::string::npos);
    EXPECT_NE(bytes.find(Frame23("TOPE", Latin1("Original"))), std::string::npos);
    EXPECT_EQ(bytes.find("TPE1"), std::string::npos)
        << "an artist only the original-artist frame gave is not copied";
    EXPECT_NE(bytes.find("iTunNORM"), std::string::npos);
    EXPECT_EQ(bytes.find("COMM"), bytes.rfind("COMM")) << "no second comment frame";
    TId3V2Tag again;
    ASSERT_TRUE(again.ReadFromFile(file.path.u16string()));
    std::vector<WideString> expected = {u"TITLE=Ninth", u"TITLE=Classical", u"ARTIST=Original",
                                        u"COMMENTS= 0001"};
    EXPECT_EQ(LinesOf(again.Lines()), expected);
}

// Text that some systems store decomposed (a letter, then its accent) is shown composed, as
// every line is held: a write of another field leaves it as the file holds it, the frames of
// the fields kept byte for byte, and a secondary comment gives no comment frame beside it.
TEST(Id3v2Write, DecomposedTextLeftAsReadIsKeptAsStored)
{
    SV_REQUIRE_TOOLS("lame");
    TempDir dir;
    const auto mp3 = dir / "decomposed.mp3";
    ASSERT_TRUE(sv::test::makeMp3(mp3, {}, 0.2));
    ASSERT_TRUE(sv::test::mutagenEdit(
        mp3, "t = ID3()\n"
             "t.add(TIT2(encoding=1, text='Old'))\n"
             "t.add(TPE1(encoding=1, text='Beyonce\\u0301'))\n"
             "t.add(TALB(encoding=3, text='Cafe\\u0301 del Mar'))\n"
             "t.add(COMM(encoding=1, lang='eng', desc='note', text='Re\\u0301sume\\u0301'))\n"
             "t.save(path, v2_version=3)\n"));
    const std::string before = sv::test::readFile(mp3);
    const auto frames = Frames23(before);
    {
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(mp3.u16string()));
        EXPECT_EQ(tag.Lines().GetValue(u"ARTIST"), u"Beyonc\u00e9");
        tag.Lines().SetValue(u"TITLE", u"New");
        ASSERT_TRUE(tag.WriteToFile());
    }
    const auto now = Frames23(sv::test::readFile(mp3));
    for (const char* id : {"TPE1", "TALB", "COMM"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(frames.count(id), 1u);
        EXPECT_EQ(now.count(id) ? now.at(id) : std::string(), frames.at(id));
    }
    const std::multimap<std::string, std::string> expected = {{"TIT2", "New"},
                                                              {"TPE1", "Beyonce\u0301"},
                                                              {"TALB", "Cafe\u0301 del Mar"},
                                                              {"COMM:note:eng", "Re\u0301sume\u0301"}};
    EXPECT_EQ(sv::test::mutagenId3v2Tags(mp3, true), expected);
}

TEST(Id3v2Write, Version24FramesAreConvertedTo23)
{
    std::string apic = std::string("\x00image/jpeg\0\x03\xE9\0", 15) + std::string(300, '\xFF');
    std::string grouped = std::string("\x07") + Syncsafe(4) + std::string("\0abc", 4);
    std::string body = Frame24("TIT2", Latin1("t")) + Frame24("APIC", apic, 0x4000) +
                       Frame24("TXXX", grouped, 0x0041) +
                       Frame24("RVA2", std::string("track\0\x01\0\0\0", 10));
    TagFile file(Tag(4, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    ASSERT_TRUE(tag.WriteToFile());
    std::string bytes = file.bytes();
    EXPECT_EQ(bytes[3], 3);
    EXPECT_NE(bytes.find(Frame23("APIC", apic, 0x8000)), std::string::npos) << "size plain, status moved";
    EXPECT_NE(bytes.find(Frame23("TXXX", std::string("\x07\0abc", 5), 0x0020)), std::string::npos)
        << "group byte kept, data length dropped";
    EXPECT_NE(bytes.find(Frame23("RVA2", std::string("track\0\x01\0\0\0", 10))), std::string::npos);
}

TEST(Id3v2Write, Version22FramesAreConvertedTo23)
{
    std::string body = Frame22("TT2", Latin1("Title")) + Frame22("TT1", Latin1("Group")) +
                       Frame22("PIC", std::string("\0JPG\x03\0data", 10)) +
                       Frame22("ULT", std::string("\0eng\0la", 7)) + Frame22("TDA", Latin1("0102")) +
                       Frame22("LNK", std::string("TT2http://a\0id", 14));
    TagFile file(Tag(2, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    ASSERT_TRUE(tag.WriteToFile());
    std::string bytes = file.bytes();
    EXPECT_NE(bytes.find(Frame23("TIT1", Latin1("Group"))), std::string::npos);
    EXPECT_NE(bytes.find(Frame23("APIC", std::string("\0image/jpeg\0\x03\0data", 18))), std::string::npos);
    EXPECT_NE(bytes.find(Frame23("USLT", std::string("\0eng\0la", 7))), std::string::npos);
    EXPECT_NE(bytes.find(Frame23("TDAT", Latin1("0102"))), std::string::npos);
    // The linked frame's identifier widened as the frame's own.
    EXPECT_NE(bytes.find(Frame23("LINK", std::string("TIT2http://a\0id", 15))), std::string::npos);
    EXPECT_EQ(bytes.find("LNK"), std::string::npos);
    TId3V2Tag again;
    ASSERT_TRUE(again.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(again.Lines().GetValue(u"TITLE"), u"Title");
    EXPECT_EQ(again.Lines().GetValue(u"DATE"), u""); // 2.3 has no row for TDAT: carried, not read
}

// A version 2.2 frame that version 2.3 has no frame for is not dropped by a rewrite: the write
// refuses, as for a version 2.4 frame without a 2.3 form, and the file stays byte for byte; the
// audio file gives the reason.
TEST(Id3v2Write, Version22FramesWithout23FormAreRefused)
{
    SV_REQUIRE_TOOLS("lame");
    struct Case
    {
        const char* what;
        std::string frame;
    } cases[] = {
        {"an encrypted meta frame", Frame22("CRM", std::string("owner\0explanation\0data", 22))},
        {"an unknown identifier", Frame22("XYZ", "data")},
        {"a link to a frame without a 2.3 form", Frame22("LNK", std::string("CRMhttp://a\0", 12))},
        {"a link to an unknown frame", Frame22("LNK", std::string("ZZZhttp://a\0", 12))},
        {"a link too short to name a frame", Frame22("LNK", "TT")},
        {"a picture too short for its fields", Frame22("PIC", std::string("\0JPG", 4))},
    };
    TempDir dir;
    const auto mp3 = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(mp3));
    const std::string audio = sv::test::readFile(mp3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string original = Tag(2, 0,
                                         Frame22("TT2", Latin1("Old")) + c.frame +
                                             Frame22("TP1", Latin1("A")) + std::string(32, '\0')) +
                                     audio;
        const auto path = dir.write("song.mp3", original);
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
        EXPECT_EQ(tag.Lines().GetValue(u"TITLE"), u"Old");
        tag.Lines().SetValue(u"TITLE", u"New");
        EXPECT_FALSE(tag.WriteToFile());
        EXPECT_TRUE(sv::test::readFile(path) == original);

        TAudioFile file;
        file.SetFileName(path.u16string());
        ASSERT_TRUE(file.Open());
        file.Decoder()->Tags().SetValue(u"TITLE", u"New");
        EXPECT_FALSE(file.Decoder()->WriteTags(tkId3v2));
        EXPECT_EQ(file.Decoder()->TagWriteRefusal(), "its ID3v2 tag cannot be rewritten without damage");
        file.Close();
        EXPECT_TRUE(sv::test::readFile(path) == original);
    }
}

// A version 2.4 recording time is written as version 2.3's year and date; an edited year then
// takes the old day and month away: nobody gave them to the new year.
TEST(Id3v2Write, EditedYearFollowsIntoRecordingTime)
{
    TagFile file(Tag(4, 0, Frame24("TDRC", Latin1("2004-05-06"))) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    ASSERT_TRUE(tag.WriteToFile());
    EXPECT_EQ(FrameIds23(file.bytes()), (std::vector<std::string>{"TYER", "TDAT"}));
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"YEAR"), u"2004");
    tag.Lines().SetValue(u"YEAR", u"2010");
    ASSERT_TRUE(tag.WriteToFile());
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"YEAR"), u"2010");
    EXPECT_EQ(FrameIds23(file.bytes()), (std::vector<std::string>{"TYER"}));
    const auto frames = Frames23(file.bytes());
    EXPECT_EQ(frames.at("TYER"), Frame23("TYER", std::string("\x01\xFF\xFE"
                                                             "2\0"
                                                             "0\0"
                                                             "1\0"
                                                             "0\0\0\0",
                                                             13)));
}

TEST(Id3v2Write, RemoveCutsExactlyTheTag)
{
    std::string body = Frame23("TIT2", Latin1("x")) + std::string(100, '\0');
    TagFile file(Tag(3, 0, body) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    ASSERT_TRUE(tag.RemoveFromFile());
    EXPECT_EQ(file.bytes(), AudioBytes());
    TId3V2Tag none;
    none.ReadFromFile(file.path.u16string());
    EXPECT_TRUE(none.RemoveFromFile());
    EXPECT_EQ(file.bytes(), AudioBytes());
}

TEST(Id3v2Write, FileChangedSinceReadIsNotTouched)
{
    TagFile file(Tag(3, 0, Frame23("TIT2", Latin1("x"))) + AudioBytes());
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    std::string changed = Tag(3, 0, Frame23("TIT2", Latin1("longer title"))) + AudioBytes();
    sv::test::writeFile(file.path, changed);
    tag.Lines().SetValue(u"TITLE", u"y");
    EXPECT_ANY_THROW(tag.WriteToFile());
    EXPECT_TRUE(file.bytes() == changed);
    EXPECT_ANY_THROW(tag.RemoveFromFile());
    EXPECT_TRUE(file.bytes() == changed);
}

// Another program changes a byte of the tag, keeping its size, right after the read: the write
// that would keep the tag's size (and write in place) finds it, and leaves the file alone.
TEST(Id3v2Write, AChangeOfTheSameSizeSinceTheReadIsFound)
{
    const std::string tag = Tag(3, 0, Frame23("TIT2", Latin1("x")) + Frame23("TPE1", Latin1("artist")));
    TagFile file(tag + AudioBytes());
    TId3V2Tag read;
    ASSERT_TRUE(read.ReadFromFile(file.path.u16string()));
    std::string changed = file.bytes();
    changed[changed.find("artist")] = 'A';
    sv::test::writeFile(file.path, changed);
    read.Lines().SetValue(u"TITLE", u"y");
    EXPECT_ANY_THROW(read.WriteToFile());
    EXPECT_TRUE(file.bytes() == changed);
}

// A file whose stamp tells is read without most of its large frames (a cover picture), which
// stay in the file. A write leaves them there when they keep their place, and reads them first
// when they move: either way the file ends as a write from the whole tag leaves it. A write
// that cannot tell the file unchanged, by its stamp, refuses it.
TEST(Id3v2Write, LargeFramesLeftUnreadAreKeptByEveryWrite)
{
    std::string picture = std::string("\0image/png\0\x03cover\0", 18);
    for (int i = 0; i < 200000; ++i)
        picture.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
    TagFile master(Tag(3, 0,
                       Frame23("TIT2", Latin1("x")) + Frame23("TPE1", Latin1("artist")) +
                           Frame23("APIC", picture) + std::string(2000, '\0')) +
                   AudioBytes());
    {
        // The tag as this writer lays it out.
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(master.path.u16string()));
        tag.Lines().SetValue(u"TITLE", u"t1");
        ASSERT_TRUE(tag.WriteToFile());
    }
    const std::string original = master.bytes();
    const std::size_t inPicture = original.find(picture.substr(100, 50));
    ASSERT_NE(inPicture, std::string::npos);

    struct Case
    {
        const char* what;
        const char16_t* title;
    } cases[] = {{"a title of the same length", u"t2"},
                 {"a longer title: the picture moves", u"a much longer title"}};
    TempDir dir;
    std::vector<std::filesystem::path> settled;
    for (std::size_t i = 0; i < std::size(cases) + 2; ++i)
        settled.push_back(dir.write("settled" + std::to_string(i) + ".mp3", original));
    sv::test::WaitUntilStampsTell(settled);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(settled[i].u16string()));
        tag.Lines().SetValue(u"TITLE", cases[i].title);
        ASSERT_TRUE(tag.WriteToFile()) << cases[i].what;
        // The same write from the whole tag, of a file just made (its stamp tells nothing).
        auto whole = dir.write("whole.mp3", original);
        TId3V2Tag reference;
        ASSERT_TRUE(reference.ReadFromFile(whole.u16string()));
        reference.Lines().SetValue(u"TITLE", cases[i].title);
        ASSERT_TRUE(reference.WriteToFile());
        EXPECT_TRUE(sv::test::readFile(settled[i]) == sv::test::readFile(whole)) << cases[i].what;
    }

    // Changed inside the picture after the read, the size kept: refused, the file left alone.
    const auto& changed = settled[std::size(cases)];
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(changed.u16string()));
    std::string changedBytes = original;
    changedBytes[inPicture] = static_cast<char>(~changedBytes[inPicture]);
    sv::test::writeFile(changed, changedBytes);
    tag.Lines().SetValue(u"TITLE", u"t2");
    EXPECT_THROW(tag.WriteToFile(), EStreamError);
    EXPECT_TRUE(sv::test::readFile(changed) == changedBytes);

    // After its own write the file's stamp tells nothing: a second write from the same tag,
    // which holds no picture to compare, refuses the file (the caller reads it again).
    const auto& twice = settled[std::size(cases) + 1];
    TId3V2Tag again;
    ASSERT_TRUE(again.ReadFromFile(twice.u16string()));
    again.Lines().SetValue(u"TITLE", u"t2");
    ASSERT_TRUE(again.WriteToFile());
    const std::string once = sv::test::readFile(twice);
    EXPECT_TRUE(once == sv::test::readFile(settled[0]));
    again.Lines().SetValue(u"TITLE", u"t3");
    EXPECT_THROW(again.WriteToFile(), EStreamError);
    EXPECT_TRUE(sv::test::readFile(twice) == once);
}

// A write that finds nothing to change writes nothing: the file is still the one read, by its
// stamp, and a later write from the same tag, of an edited title, takes it like the first write
// after the read would have, the picture left unread kept.
TEST(Id3v2Write, AWriteOfNothingLeavesTheTagReadyForTheNext)
{
    std::string picture = std::string("\0image/png\0\x03", 12) + std::string("cover\0", 6);
    for (int i = 0; i < 200000; ++i)
        picture.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
    TagFile file(Tag(3, 0,
                     Frame23("TIT2", Latin1("x")) + Frame23("TPE1", Latin1("artist")) +
                         Frame23("APIC", picture) + std::string(2000, '\0')) +
                 AudioBytes());
    {
        // The tag as this writer lays it out: a write of the same lines changes no byte of it.
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
        tag.Lines().SetValue(u"TITLE", u"t1");
        ASSERT_TRUE(tag.WriteToFile());
    }
    const std::string original = file.bytes();
    sv::test::WaitUntilStampsTell({file.path});
    {
        TagFileReader reader(file.path.u16string());
        reader.readAt(0, 10);
        if (!reader.stampAsRead().telling) GTEST_SKIP() << "stamps tell nothing on this file system";
    }
    struct stat before
    {
    };
    ASSERT_EQ(::stat(file.path.c_str(), &before), 0);

    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    ASSERT_TRUE(tag.WriteToFile());
    struct stat after
    {
    };
    ASSERT_EQ(::stat(file.path.c_str(), &after), 0);
    EXPECT_TRUE(file.bytes() == original);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

    tag.Lines().SetValue(u"TITLE", u"t2");
    bool written = false;
    EXPECT_NO_THROW(written = tag.WriteToFile());
    EXPECT_TRUE(written);
    auto tags = sv::test::mutagenId3v2Tags(file.path);
    auto values = [&](const std::string& key) {
        std::vector<std::string> found;
        for (auto [it, end] = tags.equal_range(key); it != end; ++it)
            found.push_back(it->second);
        return found;
    };
    EXPECT_EQ(values("TIT2"), std::vector<std::string>{"t2"});
    EXPECT_EQ(values("TPE1"), std::vector<std::string>{"artist"});
    auto stats = sv::test::mutagenFrameStats(file.path);
    EXPECT_EQ(stats["APIC"], "1");
    EXPECT_EQ(stats["APIC.bytes"], "200000");
    const std::string now = file.bytes();
    EXPECT_EQ(now.size(), original.size());
    EXPECT_TRUE(now.find(picture) != std::string::npos);
}

namespace {

// A zlib stream of data in stored blocks: what a compressed frame holds, readable by any
// inflater, without a compressor.
std::string ZlibStored(std::string_view data)
{
    std::string out = "\x78\x01";
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
        out.push_back(at + n == data.size() ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out += data.substr(at, n);
        at += n;
    } while (at < data.size());
    std::uint32_t a = 1, b = 0;
    for (const char c : data) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return out + Be32((b << 16) | a);
}

// What version 2.4 frames store with the unsynchronisation flag: a zero behind every 0xFF.
std::string Unsynchronised(std::string_view data)
{
    std::string out;
    for (const char c : data) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == 0xFF) out.push_back('\0');
    }
    return out;
}

// Picture bytes that neither repeat soon nor spare 0xFF.
std::string PictureBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    std::uint32_t x = 12345;
    for (auto& byte : bytes) {
        x = x * 1103515245 + 12345;
        byte = static_cast<char>(x >> 16);
    }
    return bytes;
}

// Every frame of the file's ID3v2 tag but the title, as two readers see it: a walk of the
// frames written here, which undoes unsynchronisation and the bytes the format flags add, and
// shows each frame's group, encryption method and decompressed size beside its data; and
// mutagen, given the tag without its grouped and encrypted frames (it takes a group byte for
// the data's first byte). Texts and picture descriptions are shown decoded, as a rewrite may
// store them in another encoding; any other data by its digest.
const char* kFramesBothWays = R"PY(
import sys, hashlib, struct, tempfile
from mutagen.id3 import ID3
path = sys.argv[1]
def digest(b): return '%s:%d' % (hashlib.sha1(b).hexdigest()[:16], len(b))
def syncsafe(b): return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]
def resync(b): return b.replace(b'\xff\x00', b'\xff')
def text(enc, b):
    codec = ['latin-1', 'utf-16', 'utf-16-be', 'utf-8'][enc]
    step = 2 if enc in (1, 2) else 1
    end = next((i for i in range(0, len(b) - step + 1, step) if b[i:i + step] == b'\0' * step), len(b))
    return b[:end].decode(codec, 'replace'), b[end + step:]
data = open(path, 'rb').read()
version, flags = data[3], data[5]
body = data[10:10 + syncsafe(data[6:10])]
if version == 3 and flags & 0x80: body = resync(body)
plain = b''  # the frames mutagen can read
pos = 0
while pos + 10 <= len(body) and body[pos] != 0:
    fid = body[pos:pos + 4].decode('latin-1')
    size = syncsafe(body[pos + 4:pos + 8]) if version == 4 else struct.unpack('>I', body[pos + 4:pos + 8])[0]
    fmt, whole, p = body[pos + 9], body[pos:pos + 10 + size], body[pos + 10:pos + 10 + size]
    pos += 10 + size
    if version == 3:
        compressed, encrypted, grouped, unsync, dli = fmt & 0x80, fmt & 0x40, fmt & 0x20, 0, fmt & 0x80
    else:
        grouped, compressed, encrypted, unsync, dli = fmt & 0x40, fmt & 0x08, fmt & 0x04, fmt & 0x02 or flags & 0x80, fmt & 0x01
    if not (grouped or encrypted): plain += whole
    if fid == 'TIT2': continue
    need = (1 if grouped else 0) + (1 if encrypted else 0) + (4 if dli else 0)
    if need > len(p):
        print('walk %s flags %02x claim more than %s' % (fid, fmt, digest(p)))
        continue
    group = method = size = None
    if version == 3:
        if compressed: size, p = struct.unpack('>I', p[:4])[0], p[4:]
        if encrypted: method, p = p[0], p[1:]
        if grouped: group, p = p[0], p[1:]
    else:
        if grouped: group, p = p[0], p[1:]
        if encrypted: method, p = p[0], p[1:]
        if dli: size, p = syncsafe(p[:4]) if all(c < 0x80 for c in p[:4]) else 'bad ' + p[:4].hex(), p[4:]
        if unsync: p = resync(p)
        if not (compressed or encrypted): size = None
    shown = digest(p)
    if not (compressed or encrypted) and fid == 'APIC' and p and p[0] < 4:
        mime, rest = text(0, p[1:])
        desc, picture = text(p[0], rest[1:])
        shown = 'mime=%r type=%d desc=%r picture=%s' % (mime, rest[0], desc, digest(picture))
    elif not (compressed or encrypted) and fid[0] == 'T' and p and p[0] < 4:
        shown = 'text=%r' % text(p[0], p[1:])[0]
    print('walk %s group=%s method=%s compressed=%s size=%s %s' % (fid, group, method, bool(compressed), size, shown))
with tempfile.NamedTemporaryFile(suffix='.mp3') as out:
    size = len(plain)
    out.write(b'ID3' + bytes([version, 0, flags & 0x7F]) +
              bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F]) + plain)
    out.flush()
    t = ID3(out.name, translate=False, load_v1=False)
    for f in t.values():
        if f.FrameID == 'TIT2': continue
        parts = [f.FrameID]
        for a in ('mime', 'type', 'desc', 'owner', 'filename', 'text'):
            if hasattr(f, a): parts.append('%s=%r' % (a, getattr(f, a)))
        if hasattr(f, 'data'): parts.append('data=' + digest(f.data))
        print('mutagen ' + ' '.join(parts))
)PY";

std::vector<std::string> FramesBothWays(const std::filesystem::path& file)
{
    return SortedLinesPrinted(kFramesBothWays, file);
}

} // namespace

// Frames with format flags (grouped, compressed, encrypted, with a data length indicator,
// unsynchronised, or flags that claim more bytes than the frame has) beside a 200 KB cover,
// whose frame is grouped: a title edit of a file whose stamp tells (read without the large
// frames it carries as they are) keeps every other frame as both readers see it, or refuses
// and leaves the file alone when the tag holds a version 2.4 frame that no version 2.3 frame
// can carry.
TEST(Id3v2Write, FlaggedFramesBesideALargeCoverKeepEveryByte)
{
    const std::string cover = PictureBytes(200 * 1024);
    const std::string priv = "example.org" + std::string(1, '\0') + PictureBytes(3000);
    const std::string geob = std::string("\0application/x-a\0a.bin\0Object\0", 30) + PictureBytes(500);
    auto picture = [&](char encoding, std::string_view description) {
        return std::string(1, encoding) + "image/jpeg" + std::string(1, '\0') + "\x03" +
               std::string(description) + cover;
    };
    // Descriptions in the encodings version 2.3 lacks: UTF-8, and UTF-16 big-endian.
    const std::string utf8 = picture(3, "Cov\xC3\xA9r" + std::string(1, '\0'));
    const std::string utf16be = picture(2, std::string("\0C\0o\0v\0\xE9\0\0", 10));
    const std::string groupedCover23 = Frame23("APIC", std::string(1, '\x01') + utf8, 0x0020);
    const std::string groupedCover24 = Frame24(
        "APIC",
        std::string(1, '\0') + Syncsafe(static_cast<std::uint32_t>(utf8.size())) + Unsynchronised(utf8),
        0x0043);
    const std::string title23 = Frame23("TIT2", Latin1("x")), title24 = Frame24("TIT2", Latin1("x"));

    struct Case
    {
        const char* what;
        int version;
        std::string frames;
        bool written; // else refused, the file left alone
    } cases[] = {
        {"2.3: a grouped cover, UTF-8 description (group 1)", 3, title23 + groupedCover23, true},
        {"2.3: a grouped cover, UTF-16BE description (group 0)", 3,
         title23 + Frame23("APIC", std::string(1, '\0') + utf16be, 0x0020), true},
        {"2.3: beside a compressed and grouped private frame", 3,
         title23 + groupedCover23 +
             Frame23("PRIV", Be32(static_cast<std::uint32_t>(priv.size())) + "\x07" + ZlibStored(priv),
                     0x00A0),
         true},
        {"2.3: beside an encrypted object and a grouped UTF-8 text", 3,
         title23 + groupedCover23 + Frame23("GEOB", "\x80" + geob, 0x0040) +
             Frame23("TPE2", std::string("\x05\x03") + "B\xC3\xA4nd", 0x0020),
         true},
        {"2.3: a compressed cover of 200 KB and a grouped one", 3,
         title23 + groupedCover23 +
             Frame23("APIC", Be32(static_cast<std::uint32_t>(utf16be.size())) + ZlibStored(utf16be), 0x0080),
         true},
        {"2.4: a grouped cover with a length, unsynchronised; a compressed frame with its length", 4,
         title24 + groupedCover24 +
             Frame24("PRIV", Syncsafe(static_cast<std::uint32_t>(priv.size())) + ZlibStored(priv), 0x0009),
         true},
        {"2.4: a grouped, encrypted frame", 4,
         title24 + groupedCover24 + Frame24("GEOB", "\x03\x81" + geob, 0x0044), true},
        {"2.4: compression without a data length indicator", 4,
         title24 + groupedCover24 + Frame24("PRIV", ZlibStored(priv), 0x0008), false},
        {"2.4: a data length indicator that is no syncsafe number", 4,
         title24 + groupedCover24 + Frame24("PRIV", "\xFF\xFF\xFF\xFF" + ZlibStored(priv), 0x0009), false},
        {"2.4: encrypted, with a data length indicator", 4,
         title24 + groupedCover24 +
             Frame24("GEOB", "\x81" + Syncsafe(static_cast<std::uint32_t>(geob.size())) + geob, 0x0005),
         false},
        {"2.4: flags that claim more added bytes than the frame has", 4,
         title24 + groupedCover24 + Frame24("PRIV", "\x05\x06", 0x0045), false},
    };
    TempDir dir;
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> originals;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        originals.push_back(Tag(cases[i].version, 0, cases[i].frames + std::string(3000, '\0')) +
                            AudioBytes());
        paths.push_back(dir.write("song" + std::to_string(i) + ".mp3", originals.back()));
    }
    sv::test::WaitUntilStampsTell(paths);
    {
        TagFileReader reader(paths[0].u16string());
        reader.readAt(0, 10);
        if (!reader.stampAsRead().telling) GTEST_SKIP() << "stamps tell nothing on this file system";
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto before = FramesBothWays(paths[i]);
        ASSERT_FALSE(before.empty());
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(paths[i].u16string()));
        tag.Lines().SetValue(u"TITLE", u"a new title");
        bool written = false;
        EXPECT_NO_THROW(written = tag.WriteToFile());
        EXPECT_EQ(written, cases[i].written);
        if (!cases[i].written) {
            EXPECT_TRUE(sv::test::readFile(paths[i]) == originals[i]);
            continue;
        }
        EXPECT_EQ(FramesBothWays(paths[i]), before);
        EXPECT_EQ(sv::test::mutagenId3Version(paths[i]), "2.3");
        auto titles = sv::test::mutagenId3v2Tags(paths[i]);
        EXPECT_EQ(titles.count("TIT2"), 1u);
        EXPECT_EQ(titles.find("TIT2")->second, "a new title");
        EXPECT_TRUE(sv::test::readFile(paths[i]).ends_with(AudioBytes()));
    }
}

namespace {

// data deflated by zlib at its best, as a tagger that compresses frames stores it.
std::string Deflated(std::string_view data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

// Letters that do not repeat soon: text that deflate shrinks to some five eighths.
std::string Letters(std::size_t n)
{
    std::string text(n, 'a');
    std::uint32_t x = 777;
    for (auto& c : text) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

} // namespace

// Compressed text frames of versions 2.3 (the decompressed size in front) and 2.4 (with the data
// length indicator, also unsynchronised or grouped) are read: the title of a file whose only
// TIT2 is compressed shows, as mutagen shows it. A frame that does not inflate to the size it
// states is not read, and a title edit replaces it. A title edit keeps a compressed frame whose
// value it leaves alone, byte for byte.
TEST(Id3v2Read, CompressedTextFramesAreInflated)
{
    const std::string title = std::string(1, '\x01') + "\xFF\xFE" + std::string("T\0i\0t\0l\0\xE9\0", 10);
    const std::string album = Latin1("Album " + Letters(300));
    const auto size = [](std::string_view data) { return static_cast<std::uint32_t>(data.size()); };
    const std::string deflated = Deflated(title), deflatedAlbum = Deflated(album);
    const std::string damaged = deflated.substr(0, deflated.size() - 3) + "\xAB\xCD\xEF";
    struct Case
    {
        const char* what;
        int version;
        std::string frames;
        std::u16string_view shown; // the title read ("" when the frame is not read)
        bool grouped = false;      // mutagen takes the group byte for the data's first byte
    } cases[] = {
        {"2.4: compressed, with its length", 4, Frame24("TIT2", Syncsafe(size(title)) + deflated, 0x0009),
         u"Titl\u00E9"},
        {"2.4: compressed, unsynchronised, with its length", 4,
         Frame24("TIT2", Syncsafe(size(title)) + Unsynchronised(deflated), 0x000B), u"Titl\u00E9"},
        {"2.4: grouped, compressed, with its length", 4,
         Frame24("TIT2", "\x09" + Syncsafe(size(title)) + deflated, 0x0049), u"Titl\u00E9", true},
        {"2.3: compressed", 3, Frame23("TIT2", Be32(size(title)) + deflated, 0x0080), u"Titl\u00E9"},
        {"2.3: compressed and grouped", 3, Frame23("TIT2", Be32(size(title)) + "\x02" + deflated, 0x00A0),
         u"Titl\u00E9", true},
        {"2.4: a length one byte short", 4, Frame24("TIT2", Syncsafe(size(title) - 1) + deflated, 0x0009),
         u""},
        {"2.3: a size one byte long", 3, Frame23("TIT2", Be32(size(title) + 1) + deflated, 0x0080), u""},
        {"2.3: a size of 4 GB", 3, Frame23("TIT2", Be32(0xFFFFFFFF) + deflated, 0x0080), u""},
        {"2.4: a damaged stream", 4, Frame24("TIT2", Syncsafe(size(title)) + damaged, 0x0009), u""},
        {"2.3: no zlib stream", 3, Frame23("TIT2", Be32(size(title)) + title, 0x0080), u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string albumFrame = c.version == 4
                                           ? Frame24("TALB", Syncsafe(size(album)) + deflatedAlbum, 0x0009)
                                           : Frame23("TALB", Be32(size(album)) + deflatedAlbum, 0x0080);
        TagFile file(Tag(c.version, 0, c.frames + albumFrame + std::string(100, '\0')) + AudioBytes());
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
        EXPECT_EQ(tag.Lines().GetValue(u"TITLE"), c.shown);
        EXPECT_EQ(tag.Lines().GetValue(u"ALBUM"), Latin1ToWide(album.substr(1)));
        if (!c.shown.empty() && !c.grouped) {
            EXPECT_EQ(sv::test::mutagenId3v2Tags(file.path).find("TIT2")->second, "Titl\xC3\xA9");
        }

        // An artist added: both compressed frames stay as they were (in version 2.3 form).
        tag.Lines().SetValue(u"ARTIST", u"Someone");
        ASSERT_TRUE(tag.WriteToFile());
        const auto frames = Frames23(file.bytes());
        ASSERT_EQ(frames.count("TALB"), 1u);
        EXPECT_EQ(frames.at("TALB"), Frame23("TALB", Be32(size(album)) + deflatedAlbum, 0x0080));
        TId3V2Tag again;
        ASSERT_TRUE(again.ReadFromFile(file.path.u16string()));
        EXPECT_EQ(again.Lines().GetValue(u"TITLE"), c.shown);

        // The title edited: one plain title frame.
        again.Lines().SetValue(u"TITLE", u"New");
        ASSERT_TRUE(again.WriteToFile());
        const auto tags = sv::test::mutagenId3v2Tags(file.path);
        EXPECT_EQ(ValuesOf(tags, "TIT2"), std::vector<std::string>{"New"});
        EXPECT_EQ(ValuesOf(tags, "TALB"), std::vector<std::string>{album.substr(1)});
        EXPECT_EQ(ValuesOf(tags, "TPE1"), std::vector<std::string>{"Someone"});
        EXPECT_TRUE(file.bytes().ends_with(AudioBytes()));
    }
}

// A compressed comment of over 64 KB beside a large cover, in a file whose stamp tells (read
// without the large frames it carries as they are): its value is read all the same.
TEST(Id3v2Read, ALargeCompressedCommentBesideALargeCoverIsRead)
{
    const std::string text = Letters(120 * 1024);
    const std::string comment = std::string("\0eng\0", 5) + text;
    const std::string deflated = Deflated(comment);
    ASSERT_GT(deflated.size(), 64u * 1024);
    const std::string cover = std::string("\0image/jpeg\0\x03\0", 14) + PictureBytes(200 * 1024);
    TagFile file(
        Tag(3, 0,
            Frame23("TIT2", Latin1("x")) + Frame23("APIC", cover) +
                Frame23("COMM", Be32(static_cast<std::uint32_t>(comment.size())) + deflated, 0x0080) +
                std::string(100, '\0')) +
        AudioBytes());
    sv::test::WaitUntilStampsTell({file.path});
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
    const WideString shown = tag.Lines().GetValue(u"COMMENTS");
    EXPECT_EQ(shown.size(), text.size());
    EXPECT_TRUE(shown == Latin1ToWide(text)); // not printed: 120 KB
}

namespace {

// What mutagen (which inflates compressed frames) reads in the file's ID3v2 tag as stored: each
// text frame's key and the length of its text, with the text itself when it is short; and each
// frame it cannot read ("unread ID length"). One line per frame, sorted.
std::vector<std::string> MutagenTextLengths(const std::filesystem::path& file)
{
    static const char* code = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], load_v1=False, translate=False)
for f in t.values():
    if not hasattr(f, 'text'): continue
    text = '|'.join(str(x) for x in f.text)
    print('%s %d%s' % (f.HashKey, len(text), ' ' + text if len(text) <= 40 else ''))
for data in t.unknown_frames:
    print('unread %s %d' % (data[:4].decode('latin-1'), len(data)))
)PY";
    return SortedLinesPrinted(code, file);
}

// A compressed frame in version 2.3 form (as the writer carries it) and in version 2.4 form.
struct CompressedFrame
{
    std::string v23, v24;
};

CompressedFrame Compressed(std::string_view id, std::string_view data)
{
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::string deflated = Deflated(data);
    return {Frame23(id, Be32(size) + deflated, 0x0080), Frame24(id, Syncsafe(size) + deflated, 0x0009)};
}

} // namespace

// A compressed frame states its own size, and its stream may truly give it: zlib makes
// megabytes of a few kilobytes. The reader inflates no frame that claims more than any real
// tag's text, nor more for all the frames of a tag than its budget: those frames are not read,
// and a write of another field through the audio file keeps them byte for byte (in version 2.3
// form), where mutagen, which inflates them, still finds them whole. An honest compressed frame
// beside them is read, as mutagen reads it.
TEST(Id3v2Read, CompressedFramesBeyondTheReadersBoundsAreCarriedUninflated)
{
    SV_REQUIRE_TOOLS("lame");
    TempDir dir;
    const auto mp3 = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(mp3));
    const std::string audio = sv::test::readFile(mp3);
    const std::string huge = Latin1(std::string(4 << 20, 'x'));    // beyond any text a tag holds
    const std::string large = Latin1(std::string(900 << 10, 'y')); // one is real; five are not
    const CompressedFrame band = Compressed("TPE2", Latin1("Honest Band"));
    struct Given
    {
        std::string id;
        std::u16string_view name;
        const std::string& data;
    };
    struct Case
    {
        const char* what;
        std::vector<Given> frames;
        std::size_t read; // how many of the frames, from the first, are read
    } cases[] = {
        {"a title of 4 MiB", {{"TIT2", u"TITLE", huge}}, 0},
        {"five frames of 900 KiB",
         {{"TIT2", u"TITLE", large},
          {"TALB", u"ALBUM", large},
          {"TCOM", u"COMPOSER", large},
          {"TPE1", u"ARTIST", large},
          {"TCON", u"GENRE", large}},
         2},
    };
    for (const int version : {3, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", version 2." + std::to_string(version));
            std::string body = version == 4 ? band.v24 : band.v23;
            std::vector<std::string> carried23{band.v23};
            std::vector<std::string> seen{"TPE2 11 Honest Band", "TRCK 1 7"};
            for (const auto& frame : c.frames) {
                const CompressedFrame compressed = Compressed(frame.id, frame.data);
                body += version == 4 ? compressed.v24 : compressed.v23;
                carried23.push_back(compressed.v23);
                seen.push_back(frame.id + " " + std::to_string(frame.data.size() - 1));
            }
            const auto path = dir.write("song.mp3", Tag(version, 0, body + std::string(256, '\0')) + audio);
            const std::vector<std::string> readBefore = MutagenTextLengths(path);

            TAudioFile file;
            file.SetFileName(path.u16string());
            ASSERT_TRUE(file.Open());
            TWideStringList& lines = file.Decoder()->Tags();
            EXPECT_EQ(lines.GetValue(u"BAND"), u"Honest Band");
            for (std::size_t i = 0; i < c.frames.size(); ++i) {
                const WideString shown = lines.GetValue(c.frames[i].name);
                EXPECT_EQ(shown.size(), i < c.read ? c.frames[i].data.size() - 1 : 0) << c.frames[i].id;
            }
            lines.SetValue(u"TRACK", u"7");
            ASSERT_TRUE(file.Decoder()->WriteTags(tkId3v2));
            file.Close();

            const std::string written = sv::test::readFile(path);
            EXPECT_TRUE(written.ends_with(audio));
            for (const auto& frame : carried23)
                EXPECT_NE(written.find(frame), std::string::npos)
                    << frame.substr(0, 4) << " kept byte for byte";
            std::vector<std::string> expected = seen;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(MutagenTextLengths(path), expected);
            std::erase(expected, "TRCK 1 7");
            EXPECT_EQ(readBefore, expected);

            TAudioFile again;
            again.SetFileName(path.u16string());
            ASSERT_TRUE(again.Open());
            EXPECT_EQ(again.Decoder()->Tags().GetValue(u"TRACK"), u"7");
            EXPECT_EQ(again.Decoder()->Tags().GetValue(u"BAND"), u"Honest Band");
            EXPECT_EQ(again.Decoder()->Tags().GetValue(c.frames.back().name).size(), 0u);
        }
    }
}

namespace {

// Another program holding the file mapped for writing, its pages written to once already (as
// any writer through a mapping does): its later changes reach the file without moving the
// file's change and modification times.
class MappedWriter
{
public:
    explicit MappedWriter(const std::filesystem::path& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR);
        size_ = static_cast<std::size_t>(std::filesystem::file_size(path));
        void* at = fd_ < 0 ? MAP_FAILED : ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        bytes_ = at == MAP_FAILED ? nullptr : static_cast<volatile char*>(at);
        for (std::size_t i = 0; bytes_ && i < size_; i += 4096)
            bytes_[i] = bytes_[i];
    }
    ~MappedWriter()
    {
        if (bytes_) ::munmap(const_cast<char*>(bytes_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedWriter(const MappedWriter&) = delete;
    MappedWriter& operator=(const MappedWriter&) = delete;

    bool mapped() const { return bytes_ != nullptr; }
    void set(std::size_t at, char byte) { bytes_[at] = byte; }

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    volatile char* bytes_ = nullptr;
};

} // namespace

// Another program edits a frame through a mapping after the read, which leaves the file's stamp
// as it was: a write that rewrites the whole tag (a tag that grows, a change across blocks, a
// picture that moves, a removal) still finds the change, refuses, and leaves the file alone.
TEST(Id3v2Write, AChangeThatKeepsTheStampIsNotWrittenOver)
{
    std::string picture = std::string("\0image/png\0\x03cover\0", 18);
    for (int i = 0; i < 200000; ++i)
        picture.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
    // Frames in the order this writer lays them out, the album first: the title's edit leaves
    // the album's bytes out of the span it changes.
    const std::string album = Frame23("TALB", Latin1("album"));
    const std::string pictured = album + Frame23("TIT2", Latin1("x")) + Frame23("APIC", picture);
    // An album long enough to place the title's text across the first block boundary.
    const std::string acrossBlocks = Tag(3, 0,
                                         Frame23("TALB", Latin1("album" + std::string(4092 - 32 - 5, 'p'))) +
                                             Frame23("TIT2", Latin1("abcdefgh")));
    ASSERT_EQ(acrossBlocks.find("abcdefgh"), 4092u);

    struct Case
    {
        const char* what;
        std::string tag;
        const char16_t* title; // nullptr: the tag is removed
    } cases[] = {
        {"a tag that grows", Tag(3, 0, album + Frame23("TIT2", Latin1("x"))), u"a much longer title"},
        {"a change across two blocks", acrossBlocks, u"ABCDEFGH"},
        {"a picture that moves within the tag", Tag(3, 0, pictured + std::string(2000, '\0')),
         u"a much longer title"},
        {"a picture that moves as the tag grows", Tag(3, 0, pictured), u"a much longer title"},
        {"a tag with a picture removed", Tag(3, 0, pictured + std::string(2000, '\0')), nullptr},
    };
    TempDir dir;
    std::vector<std::filesystem::path> paths;
    std::vector<std::unique_ptr<MappedWriter>> writers;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        paths.push_back(dir.write("song" + std::to_string(i) + ".mp3", cases[i].tag + AudioBytes()));
        writers.push_back(std::make_unique<MappedWriter>(paths.back()));
        ASSERT_TRUE(writers.back()->mapped()) << cases[i].what;
    }
    sv::test::WaitUntilStampsTell(paths);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(paths[i].u16string())) << cases[i].what;
        std::string changed = sv::test::readFile(paths[i]);
        const std::size_t at = changed.find("album");
        changed[at] = 'A';
        writers[i]->set(at, 'A');
        ASSERT_TRUE(sv::test::readFile(paths[i]) == changed) << cases[i].what;
        if (cases[i].title) {
            tag.Lines().SetValue(u"TITLE", cases[i].title);
            EXPECT_THROW(tag.WriteToFile(), EStreamError) << cases[i].what;
        } else {
            EXPECT_THROW(tag.RemoveFromFile(), EStreamError) << cases[i].what;
        }
        EXPECT_TRUE(sv::test::readFile(paths[i]) == changed) << cases[i].what;
    }
}

// ---------------------------------------------------------------------------------------------
// Oracles: files tagged by mutagen, rewritten by us, read back by mutagen and ffprobe

namespace {

const char* kMutagenTagging = R"PY(
t = ID3()
t.add(TIT2(encoding=ENC, text='\u0416\u0443\u0440\u043d\u0430\u043b'))
t.add(TPE1(encoding=ENC, text='Bj\xf6rk'))
t.add(TALB(encoding=0, text='Latin album'))
t.add(TRCK(encoding=0, text='3/12'))
t.add(TCON(encoding=ENC, text='Rock'))
t.add(TDRC(encoding=0, text='2001'))
t.add(COMM(encoding=ENC, lang='eng', desc='', text='\u65e5\u672c comment'))
t.add(COMM(encoding=0, lang='eng', desc='iTunNORM', text=' 0000 1111'))
t.add(TXXX(encoding=ENC, desc='MusicBrainz Album Id', text='abc-123'))
t.add(USLT(encoding=ENC, lang='eng', desc='', text='la la \u266a'))
t.add(APIC(encoding=ENC, mime='image/jpeg', type=3, desc='Cover \u00e9', data=b'\xff\xd8' + bytes(range(256)) * 2000))
t.add(PRIV(owner='example.org', data=b'\x00\x01\x02'))
t.save(path, v2_version=VERSION)
)PY";

std::string Tagging(int version, int encoding)
{
    std::string code = kMutagenTagging;
    auto replace = [&](const std::string& from, const std::string& to) {
        for (auto at = code.find(from); at != std::string::npos; at = code.find(from, at + to.size()))
            code.replace(at, from.size(), to);
    };
    replace("ENC", std::to_string(encoding));
    replace("VERSION", std::to_string(version));
    return code;
}

} // namespace

class Id3v2Oracle : public ::testing::TestWithParam<std::pair<int, int>>
{
};

TEST_P(Id3v2Oracle, EditsReadBackInMutagenAndFfprobeAndAudioIsUnchanged)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "ffprobe");
    auto [version, encoding] = GetParam();
    TempDir dir;
    auto path = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    const std::string md5 = sv::test::decodedAudioMd5(path);
    ASSERT_FALSE(md5.empty());
    ASSERT_TRUE(sv::test::mutagenEdit(path, Tagging(version, encoding)));
    ASSERT_EQ(sv::test::mutagenId3Version(path), "2." + std::to_string(version));
    auto before = sv::test::mutagenFrameStats(path);

    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    EXPECT_TRUE(tag.Consistent());
    EXPECT_EQ(tag.Lines().GetValue(u"TITLE"), u"\u0416\u0443\u0440\u043d\u0430\u043b");
    EXPECT_EQ(tag.Lines().GetValue(u"ARTIST"), u"Bj\u00F6rk");
    EXPECT_EQ(tag.Lines().GetValue(u"TRACK"), u"3/12");
    EXPECT_EQ(tag.Lines().GetValue(u"COMMENTS"), u"\u65E5\u672C comment");
    EXPECT_EQ(tag.Lines().GetValue(u"USER"), u"abc-123");
    if (version == 4) {
        EXPECT_EQ(tag.Lines().GetValue(u"RECORDTIME"), u"2001");
    }
    EXPECT_EQ(tag.Lines().GetValue(u"YEAR"), u"2001");

    tag.Lines().SetValue(u"TITLE", u"\u65B0\u3057\u3044 title");
    tag.Lines().SetValue(u"ALBUM", u"");
    tag.Lines().SetValue(u"YEAR", u"2002");
    tag.Lines().SetValue(u"GENRE", u"Jazz");
    ASSERT_TRUE(tag.WriteToFile());

    EXPECT_EQ(sv::test::mutagenId3Version(path), "2.3");
    auto tags = sv::test::mutagenTags(path, "id3");
    auto one = [&](const std::string& key) {
        auto range = tags.equal_range(key);
        return range.first == range.second ? std::string("<none>") : range.first->second;
    };
    EXPECT_EQ(one("TIT2"), "\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84 title");
    EXPECT_EQ(one("TPE1"), "Bj\xC3\xB6rk");
    EXPECT_EQ(one("TALB"), "<none>");
    EXPECT_EQ(one("TRCK"), "3/12");
    EXPECT_EQ(one("TCON"), "Jazz");
    EXPECT_EQ(one("TDRC"), "2002");
    EXPECT_EQ(one("TXXX:MusicBrainz Album Id"), "abc-123");
    EXPECT_EQ(one("USLT::eng"), "la la \xE2\x99\xAA");
    EXPECT_EQ(one("COMM:iTunNORM:eng"), " 0000 1111");
    // The comment was not edited: mutagen's frame (no description) is carried as it was.
    EXPECT_EQ(one("COMM::eng"), "\xE6\x97\xA5\xE6\x9C\xAC comment");
    auto after = sv::test::mutagenFrameStats(path);
    EXPECT_EQ(after["APIC"], "1");
    EXPECT_EQ(after["APIC.bytes"], before["APIC.bytes"]);
    EXPECT_EQ(after["PRIV.bytes"], "3");

    auto probe = sv::test::ffprobeTags(path);
    EXPECT_EQ(probe["title"], "\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84 title");
    EXPECT_EQ(probe["artist"], "Bj\xC3\xB6rk");
    EXPECT_EQ(probe["genre"], "Jazz");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);

    ASSERT_TRUE(tag.RemoveFromFile());
    EXPECT_EQ(sv::test::mutagenId3Version(path), "");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);
}

INSTANTIATE_TEST_SUITE_P(VersionsAndEncodings, Id3v2Oracle,
                         ::testing::Values(std::pair{3, 1}, std::pair{4, 1}, std::pair{4, 3},
                                           std::pair{4, 2}),
                         [](const auto& info) {
                             return "v2" + std::to_string(info.param.first) + "_enc" +
                                    std::to_string(info.param.second);
                         });

TEST(Id3v2Read, FromStreamRestoresThePosition)
{
    std::string bytes = "JUNK" + Tag(3, 0, Frame23("TIT2", Latin1("Streamed"))) + AudioBytes();
    sv::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(4);
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromStream(stream));
    EXPECT_EQ(tag.Lines().GetValue(u"TITLE"), u"Streamed");
    EXPECT_EQ(tag.TagOffset(), 4);
    EXPECT_EQ(stream.Position(), 4);
    stream.SetPosition(0);
    EXPECT_FALSE(tag.ReadFromStream(stream));
    EXPECT_EQ(stream.Position(), 0);
}

TEST(Id3v2Write, TextsIn24OnlyEncodingsAreStoredAsUtf16)
{
    std::string utf16 = "\xFF\xFE" + WideToUtf16Bytes(u"\u00E9", false);
    struct Case
    {
        std::string id, payload, expected;
    } cases[] = {
        {"TXXX",
         std::string("\x03"
                     "d\0\xC3\xA9",
                     5),
         "\x01\xFF\xFE" + WideToUtf16Bytes(u"d", false) + std::string(2, '\0') + utf16},
        {"COMM",
         std::string("\x02"
                     "eng\0x\0\0\0\xE9",
                     10),
         std::string("\x01"
                     "eng\xFF\xFEx\0\0\0",
                     10) +
             utf16},
        {"APIC", std::string("\x03image/png\0\x03\xC3\xA9\0PNGDATA", 22),
         std::string("\x01image/png\0\x03", 12) + utf16 + std::string(2, '\0') + "PNGDATA"},
        {"WXXX", std::string("\x03\xC3\xA9\0http://x/", 13),
         "\x01" + utf16 + std::string(2, '\0') + "http://x/"},
        {"USLT",
         std::string("\x03"
                     "eng\0\xC3\xA9",
                     7),
         std::string("\x01"
                     "eng\xFF\xFE\0\0",
                     8) +
             utf16},
        {"PRIV", std::string("\x03owner\0x", 8), std::string("\x03owner\0x", 8)},
    };
    for (const auto& c : cases) {
        TagFile file(Tag(4, 0, Frame24(c.id, c.payload)) + AudioBytes());
        TId3V2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(file.path.u16string()));
        ASSERT_TRUE(tag.WriteToFile());
        EXPECT_NE(file.bytes().find(Frame23(c.id, c.expected)), std::string::npos) << c.id;
    }
}

TEST(Id3v2Oracle22, HandBuiltVersion22RewrittenReadsInMutagen)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg");
    TempDir dir;
    auto path = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    const std::string md5 = sv::test::decodedAudioMd5(path);
    std::string body = Frame22("TT2", Latin1("Old")) +
                       Frame22("TP1", std::string("\x01\xFF\xFE"
                                                  "A\0",
                                                  5)) +
                       Frame22("PIC", std::string("\0JPG\x03\0", 6) + std::string(1000, '\xD8')) +
                       Frame22("ULT", std::string("\0eng\0words", 10)) + std::string(64, '\0');
    sv::test::writeFile(path, Tag(2, 0, body) + sv::test::readFile(path));
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    tag.Lines().SetValue(u"TITLE", u"New \u0416");
    ASSERT_TRUE(tag.WriteToFile());
    EXPECT_EQ(sv::test::mutagenId3Version(path), "2.3");
    auto tags = sv::test::mutagenId3v2Tags(path);
    EXPECT_EQ(tags.find("TIT2")->second, "New \xD0\x96");
    EXPECT_EQ(tags.find("TPE1")->second, "A");
    EXPECT_EQ(tags.find("USLT::eng")->second, "words");
    auto stats = sv::test::mutagenFrameStats(path);
    EXPECT_EQ(stats["APIC.bytes"], "1000");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);
}

// ---------------------------------------------------------------------------------------------
// Interrupted writes, years beside a recording time, several values in one frame

namespace {

// What the program's update does: every field of the editor is set again from what it showed,
// the title from what the user typed; then the tag is written.
bool EditTitleAsTheEditorDoes(const std::filesystem::path& path, std::u16string_view title,
                              std::optional<std::u16string_view> year = std::nullopt)
{
    TId3V2Tag tag;
    if (!tag.ReadFromFile(path.u16string())) return false;
    TMetaTag meta;
    meta.SetLines(&tag.Lines());
    for (std::u16string_view field : {u"artist", u"album", u"year", u"genre", u"track", u"comments"}) {
        const WideString shown = meta.GetValue(field);
        meta.SetValue(field, field == u"year" && year ? *year : std::u16string_view(shown), true);
    }
    meta.SetValue(u"title", title, true);
    meta.RemoveDuplicates();
    return tag.WriteToFile();
}

// Kills the child once delay nanoseconds have passed; what waiting for it answers.
pid_t KillAfter(pid_t child, long long delay)
{
    struct timespec pause
    {
        static_cast<time_t>(delay / 1000000000), static_cast<long>(delay % 1000000000)
    };
    ::nanosleep(&pause, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    return ::waitpid(child, &status, 0);
}

} // namespace

TEST(Id3v2Interrupted, AKilledTitleEditLeavesTheOldFileOrTheNew)
{
    SV_REQUIRE_TOOLS("lame");
    // In memory when the system has such a folder: a kill is about the process, not the disk,
    // and without the wait for the disk many more kills fit in a short test.
    TempDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
    const auto path = dir / "cover.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    ASSERT_TRUE(sv::test::mutagenEdit(path, R"PY(
import random
t = ID3()
t.add(TIT2(encoding=3, text='First'))
t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='Cover', data=random.Random(7).randbytes(5 << 20)))
t.save(path)
)PY"));
    // Titles of different lengths move the picture behind them.
    const std::u16string_view titles[2] = {u"Short", u"A title long enough to move the picture behind it"};
    auto editTitle = [&](int which) {
        TId3V2Tag tag;
        if (!tag.ReadFromFile(path.u16string())) return false;
        tag.Lines().SetValue(u"TITLE", titles[which]);
        return tag.WriteToFile();
    };
    // Once our writer has padded the tag, the file alternates between two states.
    ASSERT_TRUE(editTitle(1));
    std::string states[2];
    states[1] = sv::test::readFile(path);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(editTitle(0));
    const auto writeTime = std::chrono::steady_clock::now() - started;
    states[0] = sv::test::readFile(path);
    ASSERT_TRUE(editTitle(1));
    ASSERT_TRUE(sv::test::readFile(path) == states[1]);
    ASSERT_EQ(states[0].size(), states[1].size());
    ASSERT_FALSE(states[0] == states[1]);

    // Kills spread over the whole write, from before it starts to after it ends.
    constexpr int kKills = 150;
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(writeTime).count();
    const unsigned seed = sv::test::killSeed(20261213);
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delays(0, span + span / 2);
    int current = 1;
    for (int kill = 0; kill < kKills; ++kill) {
        const int next = 1 - current;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = false;
            try {
                ok = editTitle(next);
            } catch (...) {
            }
            ::_exit(ok ? 0 : 1);
        }
        const long long delay = delays(random);
        ASSERT_EQ(KillAfter(child, delay), child);
        const std::string now = sv::test::readFile(path);
        if (now == states[next])
            current = next;
        else
            ASSERT_TRUE(now == states[current])
                << "kill " << kill << " of seed " << seed << " left a file neither old nor new";
        // A killed write leaves its temporary file behind; clearing it keeps the disk from filling.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path() != path) std::filesystem::remove(entry.path());
    }
}

// The same for a file whose stamp tells, read without its picture: a title of the same length
// is written in place around it, a longer one reads it and rewrites the tag. Every copy is
// settled once, before the kills, and each kill meets a copy of its own.
TEST(Id3v2Interrupted, AKilledEditOfASettledFileLeavesTheOldFileOrTheNew)
{
    TempDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
    std::string picture = std::string("\0image/png\0\x03cover\0", 18);
    std::mt19937 bytes(20261214);
    for (int i = 0; i < 300000; ++i)
        picture.push_back(static_cast<char>(bytes() & 0xFF));
    const auto master = dir.write(
        "master.mp3",
        Tag(3, 0, Frame23("TIT2", Latin1("x")) + Frame23("APIC", picture) + std::string(2000, '\0')) +
            AudioBytes());
    auto editTitle = [](const std::filesystem::path& path, std::u16string_view title) {
        TId3V2Tag tag;
        if (!tag.ReadFromFile(path.u16string())) return false;
        tag.Lines().SetValue(u"TITLE", title);
        return tag.WriteToFile();
    };
    ASSERT_TRUE(editTitle(master, u"t1")); // the tag as this writer lays it out
    const std::string original = sv::test::readFile(master);

    struct Case
    {
        const char* what;
        const char16_t* title;
    } cases[] = {{"a title written in place", u"t2"},
                 {"a title that moves the picture", u"a much longer title"}};
    constexpr int kCopies = 40;
    std::set<std::filesystem::path> copies;
    std::vector<std::filesystem::path> paths[std::size(cases)];
    for (std::size_t c = 0; c < std::size(cases); ++c)
        for (int i = 0; i < kCopies; ++i) {
            paths[c].push_back(
                dir.write("copy" + std::to_string(c) + "_" + std::to_string(i) + ".mp3", original));
            copies.insert(paths[c].back());
        }
    sv::test::WaitUntilStampsTell(std::vector<std::filesystem::path>(copies.begin(), copies.end()));
    {
        TagFileReader reader(paths[0][0].u16string());
        reader.readAt(0, 10);
        if (!reader.stampAsRead().telling) GTEST_SKIP() << "stamps tell nothing on this file system";
    }

    std::mt19937 random(20261214);
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        // The new state, as a write from the whole tag leaves it.
        const auto whole = dir.write("whole.mp3", original);
        ASSERT_TRUE(editTitle(whole, cases[c].title));
        const std::string edited = sv::test::readFile(whole);
        std::filesystem::remove(whole);
        ASSERT_FALSE(edited == original);

        // A child's whole edit, from its start, as the kills below see it.
        auto editInChild = [&](const std::filesystem::path& path) {
            const pid_t child = ::fork();
            if (child == 0) {
                bool ok = false;
                try {
                    ok = editTitle(path, cases[c].title);
                } catch (...) {
                }
                ::_exit(ok ? 0 : 1);
            }
            return child;
        };
        const auto started = std::chrono::steady_clock::now();
        const pid_t first = editInChild(paths[c][0]);
        ASSERT_GE(first, 0);
        int firstStatus = 0;
        ASSERT_EQ(::waitpid(first, &firstStatus, 0), first);
        const auto span =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                .count();
        ASSERT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << cases[c].what;
        ASSERT_TRUE(sv::test::readFile(paths[c][0]) == edited) << cases[c].what;

        // Kills spread over the whole write, from before it starts to after it ends.
        std::uniform_int_distribution<long long> delays(0, span + span / 2);
        for (int i = 1; i < kCopies; ++i) {
            const pid_t child = editInChild(paths[c][i]);
            ASSERT_GE(child, 0);
            const long long delay = delays(random);
            ASSERT_EQ(KillAfter(child, delay), child);
            const std::string now = sv::test::readFile(paths[c][i]);
            ASSERT_TRUE(now == original || now == edited)
                << cases[c].what << ": kill " << i << " left a file neither old nor new";
            // A killed write leaves its temporary file behind; clearing it keeps the disk from filling.
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                if (!copies.count(entry.path()) && entry.path() != master)
                    std::filesystem::remove(entry.path());
        }
    }
}

TEST(Id3v2YearOracle, TheYearWrittenOrClearedIsWhatEveryReaderSees)
{
    SV_REQUIRE_TOOLS("lame", "ffprobe");
    const std::string none = "<none>";
    struct Case
    {
        const char* recordingTime;          // TDRC of the version 2.4 tag mutagen writes
        std::u16string_view year;           // the year then set in our editor
        std::string storedYear, storedDate; // TYER and TDAT as stored
        std::string storedTime;             // TDRC as stored: a year that is no date is kept there
        std::string date;                   // the date mutagen shows (TDRC, after its upgrade to 2.4)
        std::string probed;                 // the date ffprobe shows
    } cases[] = {
        {"2004-05-06", u"", none, none, none, none, none},
        {"2004", u"", none, none, none, none, none},
        // The old day and month went with the old year.
        {"2004-05-06", u"2010", "2010", none, none, "2010", "2010"},
        {"2004", u"1999", "1999", none, none, "1999", "1999"},
        // A year TYER cannot hold (four digits): no date to show, and no old one either.
        {"2004-05-06", u"1990s", none, none, "", "", "1990s"},
        {"2004-05-06", u"95", none, none, "0095", "0095", "95"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordingTime + std::string(" -> ") + WideToUtf8Text(WideString(c.year)));
        TempDir dir;
        const auto path = dir / "year.mp3";
        ASSERT_TRUE(sv::test::makeMp3(path));
        ASSERT_TRUE(
            sv::test::mutagenEdit(path, std::string("t = ID3()\nt.add(TIT2(encoding=3, text='Song'))\n"
                                                    "t.add(TDRC(encoding=3, text='") +
                                            c.recordingTime + "'))\nt.save(path)\n"));
        ASSERT_EQ(sv::test::mutagenId3Version(path), "2.4");
        ASSERT_TRUE(EditTitleAsTheEditorDoes(path, u"Song", c.year));

        TId3V2Tag ours;
        ASSERT_TRUE(ours.ReadFromFile(path.u16string()));
        EXPECT_EQ(ours.Lines().GetValue(u"YEAR"), c.year);
        auto stored = sv::test::mutagenId3v2Tags(path, true);
        auto first = [&](const std::multimap<std::string, std::string>& tags, const std::string& key) {
            auto it = tags.find(key);
            return it == tags.end() ? none : it->second;
        };
        EXPECT_EQ(first(stored, "TYER"), c.storedYear);
        EXPECT_EQ(first(stored, "TDAT"), c.storedDate);
        EXPECT_EQ(first(stored, "TDRC"), c.storedTime);
        EXPECT_EQ(first(sv::test::mutagenId3v2Tags(path), "TDRC"), c.date);
        // ffprobe shows a version 2.3 year of four characters only, with its date, and a TDRC
        // as it stands; never the old date.
        auto probe = sv::test::ffprobeTags(path);
        EXPECT_EQ(probe.count("date") ? probe["date"] : none, c.probed);
    }

    // Cleared, then set again: the new year alone.
    TempDir dir;
    const auto path = dir / "again.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    ASSERT_TRUE(
        sv::test::mutagenEdit(path, "t = ID3()\nt.add(TDRC(encoding=3, text='2004-05-06'))\nt.save(path)\n"));
    ASSERT_TRUE(EditTitleAsTheEditorDoes(path, u"Song", u""));
    ASSERT_TRUE(EditTitleAsTheEditorDoes(path, u"Song", u"2011"));
    EXPECT_EQ(ValuesOf(sv::test::mutagenId3v2Tags(path), "TDRC"), std::vector<std::string>{"2011"});
    TId3V2Tag ours;
    ASSERT_TRUE(ours.ReadFromFile(path.u16string()));
    EXPECT_EQ(ours.Lines().GetValue(u"YEAR"), u"2011");
}

namespace {

// The date and people frames of the file's ID3v2 tag as mutagen reads them: as stored (lines
// "stored ID=value"), and after its upgrade to version 2.4 ("upgraded ID=value"), sorted.
// Several texts of one frame are joined by "|", the pairs of people lists as "role:name".
std::vector<std::string> DateAndPeopleFrames(const std::filesystem::path& file)
{
    static const char* code = R"PY(
import sys
from mutagen.id3 import ID3
for translate in (False, True):
    t = ID3(sys.argv[1], load_v1=False, translate=translate)
    for f in t.values():
        if f.FrameID not in ('TYER', 'TDAT', 'TIME', 'TDRC', 'TORY', 'TDOR', 'IPLS', 'TIPL', 'TMCL'): continue
        if hasattr(f, 'people'): v = '|'.join('%s:%s' % (a, b) for a, b in f.people)
        else: v = '|'.join(str(x) for x in f.text)
        print('%s %s=%s' % ('upgraded' if translate else 'stored', f.FrameID, v))
)PY";
    return SortedLinesPrinted(code, file);
}

} // namespace

// The version 2.4 frames that version 2.3 has frames of its own for are written in that form:
// a recording time as year, date and time (TYER, TDAT, TIME), an original release time as
// TORY, the involved people and the musicians as one IPLS. A value that the 2.3 frames hold
// only in part keeps its 2.4 frame beside them; a 2.3 frame the tag holds already is not added
// again, and when it says something else the 2.4 frame stays as it is, alone. The frames as
// stored are checked by mutagen and by a walk of the tag's frame identifiers; a title edit
// changes nothing else that mutagen shows after its upgrade to 2.4.
TEST(Id3v2Write, FramesOf24AreWrittenInTheir23Form)
{
    const std::string utf8People = std::string("\x03", 1) + "producer" + std::string(1, '\0') + "Ann" +
                                   std::string(1, '\0') + "mix" + std::string(1, '\0') + "B\xC3\xB6" +
                                   std::string(1, '\0');
    const std::string musicians = Latin1(std::string("guitar\0Cy\0", 10));
    struct Case
    {
        const char* what;
        int version;
        std::string frames;
        std::vector<std::string> stored;   // what mutagen reads as stored after the title edit
        std::vector<std::string> upgraded; // and after its upgrade to 2.4 (as before the edit)
        std::string kept;                  // the version 2.4 frames kept as they are, in 2.3 form
    } cases[] = {
        {"a year", 4, Frame24("TDRC", Latin1("2004")), {"TYER=2004"}, {"TDRC=2004"}, ""},
        {"a date",
         4,
         Frame24("TDRC", Latin1("2004-05-06")),
         {"TDAT=0605", "TYER=2004"},
         {"TDRC=2004-05-06"},
         ""},
        // mutagen reads the time of TIME with its seconds.
        {"a date and time",
         4,
         Frame24("TDRC", Latin1("2004-05-06T12:34")),
         {"TDAT=0605", "TIME=1234", "TYER=2004"},
         {"TDRC=2004-05-06 12:34:00"},
         ""},
        {"seconds: the recording time stays beside",
         4,
         Frame24("TDRC", Latin1("2004-05-06T12:34:56")),
         {"TDAT=0605", "TDRC=2004-05-06 12:34:56", "TIME=1234", "TYER=2004"},
         {"TDRC=2004-05-06 12:34:56"},
         Frame23("TDRC", Latin1("2004-05-06T12:34:56"))},
        {"a month without its day",
         4,
         Frame24("TDRC", Latin1("2004-05")),
         {"TDRC=2004-05", "TYER=2004"},
         {"TDRC=2004-05"},
         Frame23("TDRC", Latin1("2004-05"))},
        {"a year frame that says another year",
         4,
         Frame24("TDRC", Latin1("2004-05-06")) + Frame24("TYER", Latin1("1999")),
         {"TDRC=2004-05-06", "TYER=1999"},
         {"TDRC=2004-05-06"},
         Frame23("TDRC", Latin1("2004-05-06"))},
        // mutagen shows no text that is not a time.
        {"no recording time",
         4,
         Frame24("TDRC", Latin1("sometime")),
         {"TDRC="},
         {"TDRC="},
         Frame23("TDRC", Latin1("sometime"))},
        {"2.3 with a year and a recording time",
         3,
         Frame23("TYER", Latin1("2010")) + Frame23("TDRC", Latin1("2010-05-06")),
         {"TDAT=0605", "TYER=2010"},
         {"TDRC=2010-05-06"},
         ""},
        {"2.3 with a date that says another day",
         3,
         Frame23("TYER", Latin1("2010")) + Frame23("TDAT", Latin1("0101")) +
             Frame23("TDRC", Latin1("2010-05-06")),
         {"TDAT=0101", "TDRC=2010-05-06", "TYER=2010"},
         {"TDRC=2010-05-06"},
         Frame23("TDRC", Latin1("2010-05-06"))},
        {"an original release year", 4, Frame24("TDOR", Latin1("1987")), {"TORY=1987"}, {"TDOR=1987"}, ""},
        {"an original release date",
         4,
         Frame24("TDOR", Latin1("1987-03-01")),
         {"TDOR=1987-03-01", "TORY=1987"},
         {"TDOR=1987-03-01"},
         Frame23("TDOR", Latin1("1987-03-01"))},
        // mutagen too puts the musicians into the involved people when it reads version 2.3.
        {"involved people and musicians",
         4,
         Frame24("TIPL", utf8People) + Frame24("TMCL", musicians),
         {"IPLS=producer:Ann|mix:B\xC3\xB6|guitar:Cy"},
         {"TIPL=producer:Ann|mix:B\xC3\xB6|guitar:Cy"},
         ""},
        {"musicians alone", 4, Frame24("TMCL", musicians), {"IPLS=guitar:Cy"}, {"TIPL=guitar:Cy"}, ""},
        // mutagen pairs a role without its name with an empty one.
        {"texts that make no pairs",
         4,
         Frame24("TIPL", Latin1(std::string("producer\0Ann\0mix\0", 17))),
         {"TIPL=producer:Ann|mix:"},
         {"TIPL=producer:Ann|mix:"},
         Frame23("TIPL", Latin1(std::string("producer\0Ann\0mix\0", 17)))},
        // Both stay: a reader that finds a TIPL beside an IPLS takes the TIPL alone.
        {"musicians beside people that make no pairs",
         4,
         Frame24("TIPL", Latin1(std::string("producer\0Ann\0mix\0", 17))) + Frame24("TMCL", musicians),
         {"TIPL=producer:Ann|mix:", "TMCL=guitar:Cy"},
         {"TIPL=producer:Ann|mix:", "TMCL=guitar:Cy"},
         Frame23("TIPL", Latin1(std::string("producer\0Ann\0mix\0", 17))) + Frame23("TMCL", musicians)},
        {"2.3 with a people list already",
         3,
         Frame23("IPLS", Latin1(std::string("mix\0Di\0", 7))) +
             Frame23("TIPL", Latin1(std::string("a\0b\0", 4))),
         {"IPLS=mix:Di", "TIPL=a:b"},
         {"TIPL=a:b"},
         Frame23("TIPL", Latin1(std::string("a\0b\0", 4)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title =
            c.version == 4 ? Frame24("TIT2", Latin1("Old")) : Frame23("TIT2", Latin1("Old"));
        TagFile file(Tag(c.version, 0, title + c.frames + std::string(64, '\0')) + AudioBytes());
        ASSERT_TRUE(EditTitleAsTheEditorDoes(file.path, u"New"));
        std::vector<std::string> storedAfter, upgradedAfter;
        for (const auto& line : DateAndPeopleFrames(file.path))
            (line.starts_with("stored ") ? storedAfter : upgradedAfter)
                .push_back(line.substr(line.find(' ') + 1));
        EXPECT_EQ(storedAfter, c.stored);
        EXPECT_EQ(upgradedAfter, c.upgraded);
        // As the walk of the frames sees them: no frame twice, a frame kept with every byte.
        auto ids = FrameIds23(file.bytes());
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        const auto frames = Frames23(file.bytes()), kept = Frames23(Tag(3, 0, c.kept));
        for (const char* id : {"TDRC", "TDOR", "TIPL", "TMCL"}) {
            const auto found = frames.find(id), expected = kept.find(id);
            EXPECT_EQ(found == frames.end() ? "" : found->second,
                      expected == kept.end() ? "" : expected->second)
                << id;
        }
        EXPECT_EQ(sv::test::mutagenId3v2Tags(file.path).find("TIT2")->second, "New");
        EXPECT_TRUE(file.bytes().ends_with(AudioBytes()));
    }
}

class Id3v2MultiValues : public ::testing::TestWithParam<int>
{
};

// Another tool's frames with several values: version 2.4 in UTF-8 with NUL separators, or
// version 2.3 in UTF-16 with NUL separators. We show the values joined; title edits carry the
// frames unchanged, and the 2.4 ones once converted to 2.3 (UTF-16, NUL-separated).
TEST_P(Id3v2MultiValues, EveryValueSurvivesSeveralTitleEdits)
{
    SV_REQUIRE_TOOLS("lame");
    const int version = GetParam();
    TempDir dir;
    const auto path = dir / "multi.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    const std::string encoding = version == 4 ? "3" : "1";
    std::string code = "t = ID3()\n"
                       "t.add(TIT2(encoding=E, text='Before'))\n"
                       "t.add(TPE1(encoding=E, text=['A1', 'A2']))\n"
                       "t.add(TPE2(encoding=E, text=['B1', 'B2']))\n"
                       "t.add(TCOM(encoding=E, text=['C1', 'C2']))\n"
                       "t.add(TCON(encoding=E, text=['Rock', 'Pop']))\n"
                       "t.save(path, v2_version=V, v23_sep=None)\n";
    for (auto at = code.find("E,"); at != std::string::npos; at = code.find("E,", at))
        code.replace(at, 1, encoding);
    code.replace(code.find("V,"), 1, std::to_string(version));
    ASSERT_TRUE(sv::test::mutagenEdit(path, code));
    const auto original = Frames23(sv::test::readFile(path));

    TId3V2Tag read;
    ASSERT_TRUE(read.ReadFromFile(path.u16string()));
    // The line holds the values apart; the common view shows them joined.
    EXPECT_EQ(read.Lines().GetValue(u"ARTIST"), std::u16string(u"A1\0A2", 5));
    TMetaTag shown;
    shown.SetLines(&read.Lines());
    EXPECT_EQ(shown.GetValue(u"ARTIST"), u"A1; A2");
    EXPECT_EQ(shown.GetValue(u"BAND"), u"B1; B2");
    EXPECT_EQ(shown.GetValue(u"COMPOSER"), u"C1; C2");
    EXPECT_EQ(shown.GetValue(u"GENRE"), u"Rock; Pop");

    std::map<std::string, std::string> firstSave;
    for (const std::u16string_view title : {u"One", u"A much longer second title", u"3"}) {
        ASSERT_TRUE(EditTitleAsTheEditorDoes(path, title));
        auto tags = sv::test::mutagenId3v2Tags(path);
        EXPECT_EQ(ValuesOf(tags, "TIT2"), std::vector<std::string>{WideToUtf8Text(WideString(title))});
        EXPECT_EQ(ValuesOf(tags, "TPE1"), (std::vector<std::string>{"A1", "A2"}));
        EXPECT_EQ(ValuesOf(tags, "TPE2"), (std::vector<std::string>{"B1", "B2"}));
        EXPECT_EQ(ValuesOf(tags, "TCOM"), (std::vector<std::string>{"C1", "C2"}));
        EXPECT_EQ(ValuesOf(tags, "TCON"), (std::vector<std::string>{"Rock", "Pop"}));
        const auto frames = Frames23(sv::test::readFile(path));
        for (const char* id : {"TPE1", "TPE2", "TCOM", "TCON"}) {
            ASSERT_TRUE(frames.count(id)) << id;
            if (version == 3) {
                EXPECT_TRUE(frames.at(id) == original.at(id)) << id << " carried byte for byte";
            }
            if (firstSave.count(id)) {
                EXPECT_TRUE(frames.at(id) == firstSave.at(id)) << id << " changed again";
            }
        }
        if (firstSave.empty()) firstSave = frames;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, Id3v2MultiValues, ::testing::Values(3, 4),
                         [](const auto& info) { return "v2" + std::to_string(info.param); });

namespace {

// The frames of the version 2.3 tag at the start of bytes, in order, but those of one identifier.
std::vector<std::string> FramesBut23(const std::string& bytes, std::string_view left)
{
    std::vector<std::string> frames;
    auto header = ParseId3v2Header(bytes);
    if (!header || header->version != 3) return frames;
    std::size_t pos = kId3v2HeaderSize;
    const std::size_t end = static_cast<std::size_t>(header->totalSize());
    while (pos + 10 <= end && bytes[pos] != 0) {
        const std::size_t size = ReadBigEndian(std::string_view(bytes).substr(pos + 4, 4), 4);
        if (pos + 10 + size > end) break;
        if (bytes.compare(pos, 4, left) != 0) frames.push_back(bytes.substr(pos, 10 + size));
        pos += 10 + size;
    }
    return frames;
}

} // namespace

// Comments and user texts of several values in the encodings only 2.4 has (mutagen separates
// the values by NULs), which we read as one text holding the NULs: the first rewrite (a new title)
// stores them as 2.3 text that reads as before, to us and to mutagen, and the next leaves them
// as they are.
TEST(Id3v2Write, TextsHoldingANulReadTheSameOnceRewrittenAs23)
{
    SV_REQUIRE_TOOLS("lame");
    for (const char* encoding : {"3", "2"}) { // UTF-8, UTF-16 big-endian without mark
        SCOPED_TRACE(std::string("encoding ") + encoding);
        TempDir dir;
        const auto path = dir / "nul.mp3";
        ASSERT_TRUE(sv::test::makeMp3(path));
        std::string code = "t = ID3()\n"
                           "t.add(TIT2(encoding=E, text='Before'))\n"
                           "t.add(COMM(encoding=E, lang='eng', desc='', text=['First', 'Second']))\n"
                           "t.add(COMM(encoding=E, lang='deu', desc='Other', text=['x', 'y']))\n"
                           "t.add(TXXX(encoding=E, desc='note', text=['one', 'two']))\n"
                           "t.save(path, v2_version=4)\n";
        for (auto at = code.find("E,"); at != std::string::npos; at = code.find("E,", at))
            code.replace(at, 1, encoding);
        ASSERT_TRUE(sv::test::mutagenEdit(path, code));
        auto expected = sv::test::mutagenId3v2Tags(path, true);
        ASSERT_EQ(ValuesOf(expected, "COMM::eng"), (std::vector<std::string>{"First", "Second"}));
        ASSERT_EQ(ValuesOf(expected, "TXXX:note"), (std::vector<std::string>{"one", "two"}));
        const auto linesBut = [&](std::u16string_view left) {
            TId3V2Tag tag;
            EXPECT_TRUE(tag.ReadFromFile(path.u16string()));
            std::vector<WideString> lines;
            for (const auto& line : LinesOf(tag.Lines()))
                if (!line.starts_with(left)) lines.push_back(line);
            return lines;
        };
        const auto before = linesBut(u"TITLE=");
        ASSERT_NE(std::find(before.begin(), before.end(), WideString(u"COMMENTS=First\0Second", 21)),
                  before.end());

        std::vector<std::string> firstWrite;
        for (const std::u16string_view title : {u"One", u"Two"}) {
            TId3V2Tag tag;
            ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
            tag.Lines().SetValue(u"TITLE", title);
            ASSERT_TRUE(tag.WriteToFile());
            EXPECT_EQ(sv::test::mutagenId3Version(path), "2.3");
            expected.erase("TIT2");
            expected.emplace("TIT2", WideToUtf8Text(WideString(title)));
            EXPECT_EQ(sv::test::mutagenId3v2Tags(path, true), expected);
            EXPECT_EQ(linesBut(u"TITLE="), before);
            const auto frames = FramesBut23(sv::test::readFile(path), "TIT2");
            if (firstWrite.empty())
                firstWrite = frames;
            else
                EXPECT_TRUE(frames == firstWrite) << "the second rewrite changed the frames the first wrote";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Written through the audio file as the tools write: comments the writer cannot read, dates,
// the version 2.2 frames of a common tagger

namespace {

// What the tag editor's Update does through the audio file: every field set again as it is
// shown, those typed to what was typed, which are the fields the write says it changed; then
// every tag kind the file holds is written.
bool UpdateAsTheEditorDoes(const std::filesystem::path& path,
                           const std::map<std::u16string_view, std::u16string_view>& typed)
{
    TAudioFile file;
    file.SetFileName(path.u16string());
    if (!file.Open()) return false;
    TAbstractAudioFile& reader = *file.Decoder();
    TMetaTag tag;
    tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
    tag.SetLines(&reader.Tags());
    std::vector<WideString> changed;
    for (std::u16string_view field :
         {u"artist", u"title", u"album", u"year", u"genre", u"track", u"comments"}) {
        const auto found = typed.find(field);
        const WideString value = found != typed.end() ? WideString(found->second) : tag.GetValue(field);
        if (value != tag.GetValue(field)) changed.emplace_back(field);
        tag.EditValue(field, value);
    }
    reader.SetWrittenFields(std::move(changed));
    const bool written = reader.WriteTags(static_cast<std::uint8_t>(reader.TagsPresent()));
    file.Close();
    return written;
}

// The value of a field as the audio file shows it at an open.
WideString ShownAtOpen(const std::filesystem::path& path, std::u16string_view field)
{
    TAudioFile file;
    file.SetFileName(path.u16string());
    if (!file.Open()) return u"<not opened>";
    TMetaTag tag;
    tag.SetOptions(static_cast<std::uint8_t>(file.Decoder()->TagsPresent()));
    tag.SetLines(&file.Decoder()->Tags());
    const WideString value = tag.GetValue(field);
    file.Close();
    return value;
}

} // namespace

// A comment frame the writer cannot read (encrypted, or compressed data that does not inflate
// or claims more than the reader inflates) is never the comment shown, and stays, byte for
// byte, when the comment is written: by an edit of the comment in the ID3v2 tag, and by one in
// the APEv2 tag shown (it names the artist), where the ID3v2 tag, holding no comment it can
// read, gains none. mutagen reads the new comment, and finds the encrypted one where it was.
TEST(Id3v2Write, CommentsTheWriterCannotReadStayWhenTheCommentIsWritten)
{
    SV_REQUIRE_TOOLS("lame");
    TempDir dir;
    const auto mp3 = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(mp3));
    const std::string audio = sv::test::readFile(mp3);
    const std::string comment = std::string("\0eng\0", 5) + "Old words";
    const std::string deflated = Deflated(comment);
    const std::string damaged = deflated.substr(0, deflated.size() - 3) + "\xAB\xCD\xEF";
    const std::string secret = "\x80 encrypted bytes";
    struct Case
    {
        const char* what;
        int version;
        std::string frame;   // as the tag holds it
        std::string frame23; // as the writer carries it
        bool mutagenKeeps;   // mutagen holds it as a frame it cannot read
    } cases[] = {
        {"encrypted, 2.3", 3, Frame23("COMM", secret, 0x0040), Frame23("COMM", secret, 0x0040), true},
        {"encrypted, 2.4", 4, Frame24("COMM", secret, 0x0004), Frame23("COMM", secret, 0x0040), true},
        {"compressed, damaged", 3,
         Frame23("COMM", Be32(static_cast<std::uint32_t>(comment.size())) + damaged, 0x0080),
         Frame23("COMM", Be32(static_cast<std::uint32_t>(comment.size())) + damaged, 0x0080), false},
        {"compressed, claiming 4 GiB", 3, Frame23("COMM", Be32(0xFFFFFFFF) + deflated, 0x0080),
         Frame23("COMM", Be32(0xFFFFFFFF) + deflated, 0x0080), false},
    };
    const struct
    {
        const char* what;
        bool apeShown;
    } writes[] = {{"the comment edited", false}, {"the comment edited, the APEv2 tag shown", true}};
    int n = 0;
    for (const auto& c : cases) {
        for (const auto& write : writes) {
            SCOPED_TRACE(std::string(c.what) + ", " + write.what);
            const std::string title =
                c.version == 4 ? Frame24("TIT2", Latin1("Old")) : Frame23("TIT2", Latin1("Old"));
            const auto path = dir.write("song" + std::to_string(n++) + ".mp3",
                                        Tag(c.version, 0, title + c.frame + std::string(64, '\0')) + audio);
            if (write.apeShown) {
                ASSERT_TRUE(sv::test::mutagenEdit(path,
                                                  "a = APEv2()\na['Title'] = 'Old'\na['Artist'] = 'Band'\n"
                                                  "a['Comment'] = 'Shown words'\na.save(path)\n"));
            }
            EXPECT_EQ(ShownAtOpen(path, u"comments"), write.apeShown ? u"Shown words" : u"");

            ASSERT_TRUE(UpdateAsTheEditorDoes(path, {{u"comments", u"New words"}}));

            const std::string written = sv::test::readFile(path);
            EXPECT_NE(written.find(c.frame23), std::string::npos) << "kept byte for byte";
            const auto tags = sv::test::mutagenId3v2Tags(path, true);
            EXPECT_EQ(ValuesOf(tags, "COMM:Comments:eng"),
                      write.apeShown ? std::vector<std::string>{} : std::vector<std::string>{"New words"});
            const std::vector<std::string> frames = MutagenTextLengths(path);
            EXPECT_EQ(
                std::count(frames.begin(), frames.end(), "unread COMM " + std::to_string(c.frame23.size())),
                c.mutagenKeeps ? 1 : 0);
            EXPECT_EQ(ShownAtOpen(path, u"comments"), u"New words");
        }
    }
}

// A common tagger adds to its version 2.2 tags a compilation flag and sort orders (TCP, TST,
// TSA, TSP, TS2, TSC) that it writes in version 2.3 as TCMP, TSOT, TSOA, TSOP, TSO2 and TSOC: a
// title edit through the audio file converts them so, where it would otherwise have to refuse
// the file. mutagen, which converts them the same way as it reads, reads every frame as before.
TEST(Id3v2Write, Version22FramesOfACommonTaggerTakeTheir23Forms)
{
    SV_REQUIRE_TOOLS("lame");
    TempDir dir;
    const auto path = dir / "tagger.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    const std::string body =
        Frame22("TT2", Latin1("Old")) + Frame22("TP1", Latin1("Artist")) + Frame22("TCP", Latin1("1")) +
        Frame22("TST", Latin1("Title, The")) + Frame22("TSA", Latin1("Album, The")) +
        Frame22("TSP", Latin1("Artist, The")) + Frame22("TS2", Latin1("Band, The")) +
        Frame22("TSC", std::string("\x01\xFF\xFE") + WideToUtf16Bytes(u"Composer \u00C9", false) +
                           std::string(2, '\0')) +
        std::string(64, '\0');
    sv::test::writeFile(path, Tag(2, 0, body) + sv::test::readFile(path));
    auto expected = sv::test::mutagenId3v2Tags(path);
    for (const char* id : {"TCMP", "TSOT", "TSOA", "TSOP", "TSO2", "TSOC"})
        ASSERT_EQ(expected.count(id), 1u) << id;

    ASSERT_TRUE(UpdateAsTheEditorDoes(path, {{u"title", u"New"}}));
    EXPECT_EQ(sv::test::mutagenId3Version(path), "2.3");
    expected.erase("TIT2");
    expected.emplace("TIT2", "New");
    EXPECT_EQ(sv::test::mutagenId3v2Tags(path, true), expected);
    const auto ids = FrameIds23(sv::test::readFile(path));
    for (const char* id : {"TCMP", "TSOT", "TSOA", "TSOP", "TSO2", "TSOC"})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    EXPECT_EQ(ShownAtOpen(path, u"title"), u"New");
    EXPECT_EQ(ShownAtOpen(path, u"artist"), u"Artist");
}

// The sort orders of that tagger show at the read as their 2.3 forms show once a write has
// converted them: the same lines, with the values mutagen reads, before the write and after.
TEST(Id3v2Read, Version22SortOrdersGiveTheLinesOfTheir23Forms)
{
    SV_REQUIRE_TOOLS("lame");
    TempDir dir;
    const auto path = dir / "tagger.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    const std::string body =
        Frame22("TT2", Latin1("Old")) + Frame22("TCP", Latin1("1")) + Frame22("TST", Latin1("Title, The")) +
        Frame22("TSA", Latin1("Album, The")) +
        Frame22("TSP", std::string("\x01\xFF\xFE") + WideToUtf16Bytes(u"Artist \u00C9, The", false) +
                           std::string(2, '\0')) +
        Frame22("TS2", Latin1("Band, The")) + Frame22("TSC", Latin1("Composer, The")) + std::string(64, '\0');
    sv::test::writeFile(path, Tag(2, 0, body) + sv::test::readFile(path));
    const auto mutagen = sv::test::mutagenId3v2Tags(path);
    const auto lines = [&] {
        TId3V2Tag tag;
        EXPECT_TRUE(tag.ReadFromFile(path.u16string()));
        std::vector<WideString> read;
        for (const auto& line : LinesOf(tag.Lines()))
            if (!line.starts_with(u"TITLE=")) read.push_back(line);
        std::sort(read.begin(), read.end());
        return read;
    };
    const struct
    {
        const char* id23;
        std::u16string_view name;
    } sortOrders[] = {{"TSOT", u"TITLESORTORDER"}, {"TSOA", u"SORTORDER"}, {"TSOP", u"PERFORMERSORTORDER"}};
    const auto before = lines();
    for (const auto& order : sortOrders) {
        const auto values = ValuesOf(mutagen, order.id23);
        ASSERT_EQ(values.size(), 1u) << order.id23;
        EXPECT_EQ(std::count(before.begin(), before.end(),
                             WideString(order.name) + u"=" + Utf8ToWideText(values.front())),
                  1)
            << order.id23;
    }
    ASSERT_TRUE(UpdateAsTheEditorDoes(path, {{u"title", u"New"}}));
    EXPECT_EQ(sv::test::mutagenId3Version(path), "2.3");
    EXPECT_EQ(lines(), before);
}

// Dates through the editor's Update: version 2.3 holds a year in TYER, four digits, its day and
// month in TDAT and its time in TIME. A year that is a full date is written so, whether typed or
// given by the APEv2 tag shown (with the ID3v2.4 tag's TDRC of the same date); a year typed on
// a song dated to the day takes the old day and month away. mutagen, as stored and after its
// upgrade to 2.4, and ffprobe read the date given, and the next open shows the year.
TEST(Id3v2YearOracle, AFullDateIsWrittenAsYearAndDateAndANewYearDropsTheOldDate)
{
    SV_REQUIRE_TOOLS("lame", "ffprobe");
    const std::string dated24 = "t = ID3()\nt.add(TIT2(encoding=3, text='Song'))\n"
                                "t.add(TDRC(encoding=3, text='1998-05-12'))\nt.save(path)\n";
    const std::string dated23 = "t = ID3()\nt.add(TIT2(encoding=3, text='Song'))\n"
                                "t.add(TDRC(encoding=3, text='1998-05-12'))\nt.save(path, v2_version=3)\n";
    const std::string apeDated =
        "a = APEv2()\na['Title'] = 'Song'\na['Artist'] = 'Band'\na['Year'] = '1998-05-12'\na.save(path)\n";
    const std::string year23 = "t = ID3()\nt.add(TIT2(encoding=3, text='Song'))\n"
                               "t.add(TDRC(encoding=3, text='2001'))\nt.save(path, v2_version=3)\n";
    struct Case
    {
        const char* what;
        std::string tagging;
        std::map<std::u16string_view, std::u16string_view> typed;
        std::vector<std::string> frames; // the date frames mutagen reads, as stored and upgraded
        std::string probed;              // the date ffprobe shows
        std::u16string_view shown;       // the year the next open shows
    } cases[] = {
        {"a title edit, the APEv2 year and the 2.4 TDRC both a full date",
         dated24 + apeDated,
         {{u"title", u"New"}},
         {"stored TDAT=1205", "stored TYER=1998", "upgraded TDRC=1998-05-12"},
         "1998-05-12",
         u"1998-05-12"},
        {"a year typed on a 2.3 date",
         dated23,
         {{u"year", u"2001"}},
         {"stored TYER=2001", "upgraded TDRC=2001"},
         "2001",
         u"2001"},
        {"a year typed on a 2.4 date",
         dated24,
         {{u"year", u"2001"}},
         {"stored TYER=2001", "upgraded TDRC=2001"},
         "2001",
         u"2001"},
        {"a full date typed on a plain year",
         year23,
         {{u"year", u"1998-05-12"}},
         {"stored TDAT=1205", "stored TYER=1998", "upgraded TDRC=1998-05-12"},
         "1998-05-12",
         u"1998"},
        {"a date and time typed on another date",
         dated23,
         {{u"year", u"2001-03-04T10:20"}},
         {"stored TDAT=0403", "stored TIME=1020", "stored TYER=2001", "upgraded TDRC=2001-03-04 10:20:00"},
         "2001-03-04 10:20",
         u"2001"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir / ("dated" + std::to_string(n++) + ".mp3");
        ASSERT_TRUE(sv::test::makeMp3(path));
        ASSERT_TRUE(sv::test::mutagenEdit(path, c.tagging));
        ASSERT_TRUE(UpdateAsTheEditorDoes(path, c.typed));
        EXPECT_EQ(sv::test::mutagenId3Version(path), "2.3");
        EXPECT_EQ(DateAndPeopleFrames(path), c.frames);
        auto probe = sv::test::ffprobeTags(path);
        EXPECT_EQ(probe.count("date") ? probe["date"] : "<none>", c.probed);
        EXPECT_EQ(ShownAtOpen(path, u"year"), c.shown);
        EXPECT_EQ(ShownAtOpen(path, u"title"), c.typed.count(u"title") ? u"New" : u"Song");
    }
}

// An edited line of a frame that held several values is written as several values again, split
// where the reader joined them; a frame of one value stays one value, whatever its text.
TEST(Id3v2EditedValues, AValueOfSeveralStaysSeveral)
{
    SV_REQUIRE_TOOLS("lame");
    TempDir dir;
    const auto path = dir / "multi.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    ASSERT_TRUE(sv::test::mutagenEdit(path, "t = ID3()\n"
                                            "t.add(TIT2(encoding=3, text='x; y'))\n"
                                            "t.add(TPE1(encoding=3, text=['a1', 'a2']))\n"
                                            "t.add(TCOM(encoding=3, text=['c1', 'c2']))\n"
                                            "t.add(TCON(encoding=3, text=['17', 'Jazz']))\n"
                                            "t.save(path, v2_version=4)\n"));
    TId3V2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    TMetaTag meta;
    meta.SetLines(&tag.Lines());
    meta.SetValue(u"title", u"x; z", false);
    meta.SetValue(u"artist", u"A1; A2", false);
    meta.SetValue(u"COMPOSER", u"C", false);
    meta.SetValue(u"genre", u"Rock; Jazz; Pop", false);
    ASSERT_TRUE(tag.WriteToFile());
    const auto tags = sv::test::mutagenId3v2Tags(path, true);
    EXPECT_EQ(ValuesOf(tags, "TIT2"), std::vector<std::string>{"x; z"});
    EXPECT_EQ(ValuesOf(tags, "TPE1"), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(ValuesOf(tags, "TCOM"), std::vector<std::string>{"C"});
    EXPECT_EQ(ValuesOf(tags, "TCON"), (std::vector<std::string>{"Rock", "Jazz", "Pop"}));
    TId3V2Tag again;
    ASSERT_TRUE(again.ReadFromFile(path.u16string()));
    TMetaTag shown;
    shown.SetLines(&again.Lines());
    EXPECT_EQ(shown.GetValue(u"ARTIST"), u"A1; A2");
    EXPECT_EQ(shown.GetValue(u"GENRE"), u"Rock; Jazz; Pop");
    EXPECT_EQ(shown.GetValues(u"ARTIST"), (std::vector<WideString>{u"A1", u"A2"}));
}
