// APEv2: footer placement around ID3v1, item layout, binary items, bounds, and what mutagen
// reads after our writes.
#include "audio/tags/ape_tag.h"

#include "audio/mpeg/mpeg_file.h"
#include "audio/tags/tag_bytes.h"
#include "components/core/string_conversions.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace sv;
using sv::test::TempDir;

namespace {

// Gives the four bytes of v, least significant first, as APEv2 stores its lengths, flags and
// sizes; Le32(2000) is D0 07 00 00.
std::string Le32(std::uint32_t v)
{
    std::string s;
    AppendLittleEndian32(s, v);
    return s;
}

// Builds one item as the tag holds it: value length, flags, the key, one NUL, then the value with
// no terminator. Item("ARTIST", "x") is 4 + 4 + 6 + 1 + 1 = 16 bytes, the figure the layout test
// adds to the 32 of the footer.
std::string Item(std::string_view key, std::string_view value, std::uint32_t flags = 0)
{
    return Le32(static_cast<std::uint32_t>(value.size())) + Le32(flags) + std::string(key) +
           std::string(1, '\0') + std::string(value);
}

// Builds the 32-byte footer, or a header when given the header flags: marker, version, size, item
// count, flags and eight zero bytes. The size counts the items and this one block but not a
// header, so Footer(16, 1) stores 48.
std::string Footer(std::size_t itemsSize, std::uint32_t count, std::uint32_t flags = 0,
                   std::uint32_t version = 2000)
{
    return "APETAGEX" + Le32(version) + Le32(static_cast<std::uint32_t>(itemsSize + 32)) + Le32(count) +
           Le32(flags) + std::string(8, '\0');
}

// With a header, the same block goes in front of the items with 0xA0000000 and the footer gets
// 0x80000000, the bit that the lone-footer test shows must be backed by a real header. Both blocks
// carry the same size, which is why a tag with a header spans the items plus 64.
std::string Ape(const std::string& items, std::uint32_t count, bool header = false)
{
    std::string tag;
    if (header) {
        tag = Footer(items.size(), count, 0xA0000000u);
    }
    return tag + items + Footer(items.size(), count, header ? 0x80000000u : 0);
}

// Only the "TAG" marker and the length of 128 are set, which is what locating an ID3v1 block at
// the end of a file needs; the rest is spaces.
std::string Id3v1()
{
    std::string block(128, ' ');
    block.replace(0, 3, "TAG");
    return block;
}

std::string Audio()
{
    // Every tag in these tests follows these 2000 bytes, which is why a tag read from them starts
    // at offset 2000.
    return std::string(2000, '\x55');
}

// A Lyrics3v2 block: the fields, then their size in six digits and the end marker.
std::string Lyrics3v2()
{
    const std::string block = "LYRICSBEGININD0000211LYR00012Some words.";
    // Seven bytes hold the six zero-padded digits plus the NUL that snprintf writes; the digits
    // count the block from LYRICSBEGIN up to, but not including, themselves.
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", block.size());
    return block + size + "LYRICS200";
}

// An ID3v2.4 tag with a footer, as a tag appended to a file carries it.
std::string AppendedId3v2()
{
    // The frame body is given an explicit length of 12 because it contains NUL bytes that would
    // end a plain literal; the whole frame is 16 bytes.
    const std::string body = "TIT2" + std::string("\0\0\0\x06\0\0\x03Hello", 12);
    std::string size;
    AppendSyncsafe(size, static_cast<std::uint32_t>(body.size()));
    // Header and footer carry the same 0x10 flag byte and the same syncsafe body size, so the
    // block ends in a complete ID3v2.4 footer, as an appended tag does.
    return std::string("ID3\x04\0\x10", 6) + size + body + std::string("3DI\x04\0\x10", 6) + size;
}

std::size_t Occurrences(const std::string& bytes, std::string_view what)
{
    std::size_t n = 0;
    // Each search restarts one byte after the last hit, so overlapping matches count too. The
    // write tests expect exactly one "APETAGEX", which rules out both a header and an old tag left
    // behind.
    for (auto at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1))
        ++n;
    return n;
}

// Copies the list into a vector so whole line lists can be compared with EXPECT_EQ and printed
// when they differ.
std::vector<WideString> LinesOf(const TWideStrings& list)
{
    std::vector<WideString> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Strings(i));
    return lines;
}

} // namespace

TEST(ApeRead, FooterBeforeId3v1AndHeaderForms)
{
    // The title value is the UTF-8 form of é, so the lines read back are checked to hold it
    // decoded to UTF-16.
    std::string items = Item("Title", "T\xC3\xA9") + Item("Artist", "A");
    struct Case
    {
        const char* what;
        std::string file;
        bool id3v1;
        // Bytes the tag spans: the items plus the 32-byte footer, and 32 more when a header leads.
        int total;
    } cases[] = {
        {"plain", Audio() + Ape(items, 2), false, static_cast<int>(items.size()) + 32},
        {"before id3v1", Audio() + Ape(items, 2) + Id3v1(), true, static_cast<int>(items.size()) + 32},
        {"with header", Audio() + Ape(items, 2, true), false, static_cast<int>(items.size()) + 64},
    };
    // Every layout must give the same start right after the audio bytes, the same item area and
    // the same lines; only the ID3v1 flag and the total differ.
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.write("a.mp3", c.file);
        TAPEV2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(path.u16string())) << c.what;
        EXPECT_EQ(tag.HasId3v1(), c.id3v1) << c.what;
        EXPECT_EQ(tag.TagTotal(), c.total) << c.what;
        EXPECT_EQ(tag.TagStart(), 2000) << c.what;
        EXPECT_EQ(tag.ItemsSize(), static_cast<int>(items.size())) << c.what;
        std::vector<WideString> expected = {u"Title=T\u00E9", u"Artist=A"};
        EXPECT_EQ(LinesOf(tag.Lines()), expected) << c.what;
    }
}

TEST(ApeRead, LargeTagsAreRecognisedUpToTheCap)
{
    // A single 50000-byte value must still be read whole.
    std::string big = Item("Comment", std::string(50000, 'c'));
    TempDir dir;
    auto path = dir.write("a.mp3", Audio() + Ape(big, 1));
    TAPEV2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"Comment").size(), 50000u);

    // This footer claims kApeMaxTagSize bytes of items plus 32 for itself, with only 100 bytes in
    // front of it. The read must fail, the tag counts as inconsistent, a write is refused and the
    // file keeps every byte.
    std::string footer = Footer(kApeMaxTagSize, 1);
    auto over = dir.write("b.mp3", std::string(100, 'a') + footer);
    TAPEV2Tag overTag;
    EXPECT_FALSE(overTag.ReadFromFile(over.u16string()));
    EXPECT_FALSE(overTag.Consistent());
    EXPECT_FALSE(overTag.WriteToFile());
    EXPECT_EQ(sv::test::readFile(over), std::string(100, 'a') + footer);
}

TEST(ApeRead, Version1000IsNotAnApev2Tag)
{
    TempDir dir;
    std::string items = Item("Title", "x");
    // The items are well formed and only the footer's version is 1000, so the version alone makes
    // the read fail and leave no lines.
    auto path = dir.write("a.mp3", Audio() + items + Footer(items.size(), 1, 0, 1000));
    TAPEV2Tag tag;
    EXPECT_FALSE(tag.ReadFromFile(path.u16string()));
    EXPECT_EQ(tag.Lines().Count(), 0);
}

TEST(ApeRead, BrokenItemsMakeTheTagUnwritable)
{
    // Each broken tail follows one good item, and the footer counts two items over the whole area.
    // The tails are a length of 1000 where only five bytes remain, a key that runs to the end
    // without its NUL, and eight header bytes with no key at all.
    std::string cases[] = {
        Le32(1000) + Le32(0) + "Key" + std::string(1, '\0') + "short", // value past the area
        Le32(1) + Le32(0) + "NoTerminator",                            // key without NUL
        Le32(1) + Le32(0),                                             // header only
    };
    for (const auto& items : cases) {
        TempDir dir;
        std::string bytes =
            Audio() + Item("Good", "g") + items + Footer(Item("Good", "g").size() + items.size(), 2);
        auto path = dir.write("a.mp3", bytes);
        TAPEV2Tag tag;
        // The good item in front is still read, but the tag is marked inconsistent and may not be
        // rewritten. Removing it is allowed because the footer alone fixes where the tag starts,
        // and removal leaves exactly the audio.
        EXPECT_TRUE(tag.ReadFromFile(path.u16string()));
        EXPECT_FALSE(tag.Consistent());
        EXPECT_EQ(tag.Lines().GetValue(u"Good"), u"g");
        EXPECT_FALSE(tag.WriteToFile());
        EXPECT_TRUE(tag.RemoveFromFile()) << "the extent is known";
        EXPECT_EQ(sv::test::readFile(path), Audio());
    }
}

TEST(ApeRead, HeaderFlagWithoutHeaderIsNotTrusted)
{
    TempDir dir;
    std::string items = Item("Title", "x");
    // The footer's 0x80000000 says a header precedes the items, yet the 2000 'z' bytes hold none.
    // Where the tag starts therefore cannot be relied on: writing and removing are both refused
    // and the file stays as it was.
    std::string bytes = std::string(2000, 'z') + items + Footer(items.size(), 1, 0x80000000u);
    auto path = dir.write("a.mp3", bytes);
    TAPEV2Tag tag;
    // The read's result is left unchecked, so the test fixes only what follows it, not whether
    // this counts as a tag found.
    tag.ReadFromFile(path.u16string());
    EXPECT_FALSE(tag.Consistent());
    EXPECT_FALSE(tag.WriteToFile());
    EXPECT_FALSE(tag.RemoveFromFile());
    EXPECT_EQ(sv::test::readFile(path), bytes);
}

TEST(ApeWrite, ItemLayout)
{
    // Written tags have a footer only, with no header and footer flags 0: 16 bytes of item plus 32
    // of footer.
    std::string tag = BuildApeTag({u"ARTIST=x"}, {});
    EXPECT_EQ(tag, Item("ARTIST", "x") + Footer(Item("ARTIST", "x").size(), 1));
    EXPECT_EQ(tag.size(), 32u + 8 + 8);
}

TEST(ApeWrite, LinesWithoutKeysAreSkipped)
{
    // Dropped, in order: a line with no '=', an empty key, a one-character key, a key with a
    // non-ASCII letter and the key TAG. A value is split at its first '=' only, and an empty value
    // still gives an item of length zero.
    std::string tag = BuildApeTag({u"no equals", u"=empty name", u"X=one letter", u"K\u00E9y=non-ASCII",
                                   u"TAG=reserved", u"Title=a=b", u"Empty="},
                                  {});
    EXPECT_EQ(tag, Item("Title", "a=b") + Item("Empty", "") +
                       Footer(Item("Title", "a=b").size() + Item("Empty", "").size(), 2));
}

TEST(ApeWrite, FirstLineOfAKeyIsItsValue)
{
    // An ID3v2 tag with TIT2 and TIT1 gives two TITLE lines; the tag keeps the first.
    std::string tag = BuildApeTag({u"TITLE=Symphony", u"ARTIST=a", u"Title=Classical"}, {});
    EXPECT_EQ(tag, Item("TITLE", "Symphony") + Item("ARTIST", "a") +
                       Footer(Item("TITLE", "Symphony").size() + Item("ARTIST", "a").size(), 2));
}

// Two hundred thousand items, as many as a tag of a few MiB holds, with a key repeated in other
// case at the end and a carried item of a key the lines hold. Checked in one look-up per item
// this takes a fraction of a second; compared with every key kept before, it takes minutes,
// and the time limit of this test file (tests/audio/CMakeLists.txt) fails it.
TEST(ApeWrite, ManyItemsAreCheckedForDuplicatesInOnePass)
{
    // KEY0 at the end repeats Key0 in a different case and is dropped. The carried key1 names a
    // key the lines hold and is dropped too, while Cover is carried after all text items with its
    // flags 2, giving kItems + 1 items.
    constexpr int kItems = 200000;
    std::vector<WideString> lines;
    std::string expected;
    for (int i = 0; i < kItems; ++i) {
        const std::string key = "Key" + std::to_string(i);
        lines.push_back(std::u16string(key.begin(), key.end()) + u"=v");
        expected += Item(key, "v");
    }
    lines.push_back(u"KEY0=again");
    // Carried items are given as key, flags and value, as the expected Item("Cover", "jpeg", 2)
    // shows.
    const std::vector<ApeItem> carried = {{"key1", 2, "binary"}, {"Cover", 2, "jpeg"}};
    expected += Item("Cover", "jpeg", 2);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
    // strings, which EXPECT_EQ would do.
    EXPECT_TRUE(BuildApeTag(lines, carried) == expected + Footer(expected.size(), kItems + 1));
}

TEST(ApeWrite, PlacementAroundId3v1AndBinaryItemsCarried)
{
    // The binary value has an explicit length of 13 because it holds a NUL after the file name;
    // flags 2 and 4 mark the binary and the external item, which a rewrite must carry over.
    std::string cover = Item("Cover Art (Front)", std::string("cover.jpg\0\xFF\xD8\xFF", 13), 2);
    std::string link = Item("Related", "http://x/", 4);
    struct Case
    {
        const char* what;
        std::string before;
        std::string tail; // what must follow the new tag
    } cases[] = {
        {"no tag", Audio(), ""},
        {"only id3v1", Audio() + Id3v1(), Id3v1()},
        {"tag and id3v1", Audio() + Ape(Item("Old", "o") + cover + link, 3, true) + Id3v1(), Id3v1()},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.write("a.mp3", c.before);
        TAPEV2Tag tag;
        // The read fails in the case without a tag, and its result is left unchecked. The lines
        // are then replaced whole, so the old text item "Old" must vanish.
        tag.ReadFromFile(path.u16string());
        tag.Lines().Clear();
        tag.Lines().Add(u"Title=\u65E5\u672C");
        ASSERT_TRUE(tag.WriteToFile()) << c.what;
        std::string items = Item("Title", "\xE6\x97\xA5\xE6\x9C\xAC");
        int count = 1;
        // Only the case with an old tag carries the binary and external items, placed after the
        // new text item, giving three items; the comma runs both assignments under the one if.
        if (std::string(c.what) == "tag and id3v1") items += cover + link, count = 3;
        // In every case the new tag starts right after the audio and has no header, even where the
        // old one had, and any ID3v1 block stays behind it.
        EXPECT_TRUE(sv::test::readFile(path) == Audio() + items + Footer(items.size(), count) + c.tail)
            << c.what;
        TAPEV2Tag again;
        ASSERT_TRUE(again.ReadFromFile(path.u16string()));
        std::vector<WideString> expected = {u"Title=\u65E5\u672C"};
        // Reading the file again gives only the text line: the carried binary and external items
        // never show up as lines.
        EXPECT_EQ(LinesOf(again.Lines()), expected);
    }
}

TEST(ApeWrite, RemoveKeepsId3v1AndHeaderGoesToo)
{
    TempDir dir;
    // The tag has a header, so removal must take header, items and footer while leaving the ID3v1
    // block at the end.
    auto path = dir.write("a.mp3", Audio() + Ape(Item("A", "b") + Item("Title", "t"), 2, true) + Id3v1());
    TAPEV2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    ASSERT_TRUE(tag.RemoveFromFile());
    EXPECT_TRUE(sv::test::readFile(path) == Audio() + Id3v1());
    // A second removal, with the tag already gone, still reports success and changes nothing.
    EXPECT_TRUE(tag.RemoveFromFile());
    EXPECT_TRUE(sv::test::readFile(path) == Audio() + Id3v1());
}

// mutagen writes the tag; this code then reads, edits and removes it, while mutagen and the
// decoded audio confirm each result.
TEST(ApeOracle, MutagenTagsReadWrittenAndReadBack)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "ffprobe");
    TempDir dir;
    auto path = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    // ffmpeg decodes a large tag at the end of an MP3 as audio, so the tags here stay small.
    const std::string md5 = sv::test::decodedAudioMd5(path);
    ASSERT_TRUE(sv::test::mutagenEdit(path, R"PY(
t = APEv2()
t['Title'] = '\u0416\u0443\u0440'
t['Artist'] = 'Bj\xf6rk'
t['Genre'] = 'Rock'
t['Cover Art (Front)'] = APEValue(b'front.jpg\x00' + bytes(range(100)), BINARY)
t.save(path)
)PY"));
    // An ID3v1 tag behind it, as players often leave.
    std::string bytes = sv::test::readFile(path);
    // A 128-byte ID3v1 block of zeros, with "TAG" and a title of "Title" in the title field that
    // starts right after the marker.
    std::string v1(128, '\0');
    v1.replace(0, 3, "TAG");
    v1.replace(3, 5, "Title");
    sv::test::writeFile(path, bytes + v1);

    TAPEV2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    EXPECT_TRUE(tag.HasId3v1());
    // The key is looked up in lower case, so name look-up on the lines ignores case; the Cyrillic
    // title mutagen wrote comes back as UTF-16.
    EXPECT_EQ(tag.Lines().GetValue(u"title"), u"\u0416\u0443\u0440");
    EXPECT_EQ(tag.Lines().IndexOfName(u"Cover Art (Front)"), -1) << "binary items are not text";
    tag.Lines().SetValue(u"Title", u"New \u65E5");
    // An empty value removes the item, as the GENRE count after the write shows.
    tag.Lines().SetValue(u"Genre", u"");
    ASSERT_TRUE(tag.WriteToFile());

    auto tags = sv::test::mutagenTags(path, "ape");
    EXPECT_EQ(tags.find("TITLE")->second, "New \xE6\x97\xA5");
    // Artist was never touched. It must survive the rewrite, as must the binary cover of 110
    // bytes: "front.jpg" and its NUL (10 bytes) plus 100 data bytes.
    EXPECT_EQ(tags.find("ARTIST")->second, "Bj\xC3\xB6rk");
    EXPECT_EQ(tags.count("GENRE"), 0u);
    EXPECT_EQ(tags.find("COVER ART (FRONT)")->second, "<110 bytes>");
    EXPECT_EQ(sv::test::mutagenId3v1(path)["TIT2"], "Title");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);

    // Removal must keep the ID3v1 block behind the tag and leave the audio alone.
    ASSERT_TRUE(tag.RemoveFromFile());
    EXPECT_TRUE(sv::test::mutagenTags(path, "ape").empty());
    EXPECT_EQ(sv::test::mutagenId3v1(path)["TIT2"], "Title");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);
}

// A tag need not be the last thing before ID3v1: a Lyrics3v2 block or an appended ID3v2 tag
// may stand behind it. It is read there, replaced there, and a new one goes in front of them.
TEST(ApeWrite, TagBeforeLyricsAndAppendedId3v2IsReplacedInPlace)
{
    // The second item holds data other tools keep in the tag; it must survive a change of the
    // title.
    const std::string old = Item("Title", "Old") + Item("REPLAYGAIN_TRACK_GAIN", "-6.50 dB");
    struct Case
    {
        const char* what;
        std::string tag;  // the tag there before, if any
        std::string tail; // what follows it
    } cases[] = {
        {"before lyrics and id3v1", Ape(old, 2, true), Lyrics3v2() + Id3v1()},
        {"before appended id3v2", Ape(old, 2), AppendedId3v2()},
        {"before appended id3v2 and id3v1", Ape(old, 2), AppendedId3v2() + Id3v1()},
        {"new before lyrics and id3v1", "", Lyrics3v2() + Id3v1()},
        {"new before appended id3v2", "", AppendedId3v2()},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.write("a.mp3", Audio() + c.tag + c.tail);
        TAPEV2Tag tag;
        // The read succeeds only where a tag was placed, even though a Lyrics3v2 block or an ID3v2
        // tag, not the APE footer, ends the file.
        EXPECT_EQ(tag.ReadFromFile(path.u16string()), !c.tag.empty()) << c.what;
        if (!c.tag.empty()) {
            std::vector<WideString> expected = {u"Title=Old", u"REPLAYGAIN_TRACK_GAIN=-6.50 dB"};
            EXPECT_EQ(LinesOf(tag.Lines()), expected) << c.what;
            // The tag is found at its real place, right after the audio, not at the end of the
            // file.
            EXPECT_EQ(tag.TagStart(), static_cast<std::int64_t>(Audio().size())) << c.what;
        }
        tag.Lines().SetValue(u"Title", u"New");
        ASSERT_TRUE(tag.WriteToFile()) << c.what;
        // The new title keeps its place as the first item, with the ReplayGain item after it; with
        // no old tag only the title is written.
        const std::string items = c.tag.empty()
                                      ? Item("Title", "New")
                                      : Item("Title", "New") + Item("REPLAYGAIN_TRACK_GAIN", "-6.50 dB");
        const std::string written = sv::test::readFile(path);
        EXPECT_TRUE(written == Audio() + items + Footer(items.size(), c.tag.empty() ? 1 : 2) + c.tail)
            << c.what;
        // One marker means the new tag has no header and the old one was overwritten in place, not
        // left behind next to a second tag.
        EXPECT_EQ(Occurrences(written, "APETAGEX"), 1u) << c.what;

        TAPEV2Tag again;
        ASSERT_TRUE(again.ReadFromFile(path.u16string())) << c.what;
        EXPECT_EQ(again.Lines().GetValue(u"Title"), u"New") << c.what;
        ASSERT_TRUE(again.RemoveFromFile()) << c.what;
        // Removal takes out only the tag, so the audio is followed directly by the same tail as
        // before.
        EXPECT_TRUE(sv::test::readFile(path) == Audio() + c.tail) << c.what;
    }
}

// The same through an MPEG file's save, checked with mutagen: the ReplayGain items of the
// tag that was there survive, and nothing else moves.
TEST(ApeOracle, TagBeforeLyricsOrAppendedId3v2KeepsItsItemsThroughASave)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "sox");
    for (const bool lyrics : {true, false}) {
        SCOPED_TRACE(lyrics ? "before lyrics" : "before appended id3v2");
        TempDir dir;
        auto path = dir / "tone.mp3";
        ASSERT_TRUE(sv::test::makeMp3(path, {"-b", "128"}, 2.0));
        const std::string md5 = sv::test::decodedAudioMd5(path);
        ASSERT_TRUE(sv::test::mutagenEdit(path, R"PY(
t = APEv2()
t['Title'] = 'Old'
t['Artist'] = 'Band'
t['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'
t['REPLAYGAIN_ALBUM_PEAK'] = '0.987654'
t.save(path)
)PY"));
        const std::string tail = lyrics ? Lyrics3v2() + Id3v1() : AppendedId3v2();
        // The tail goes after the tag mutagen wrote, so that tag no longer ends the file.
        sv::test::writeFile(path, sv::test::readFile(path) + tail);
        {
            TMpegAudioFile mpeg(path.u16string());
            EXPECT_EQ(mpeg.GetTag(u"ARTIST"), u"Band");
            EXPECT_EQ(mpeg.GetTag(u"REPLAYGAIN_TRACK_GAIN"), u"-6.50 dB");
            mpeg.Tags().SetValue(u"Title", u"New");
            // With lyrics, the ID3v1 block is written too, so its title becomes New. Otherwise
            // only the APEv2 tag is written, and the appended ID3v2 tag must be left as it was.
            ASSERT_TRUE(mpeg.WriteTags(lyrics ? tkApeV2 | tkId3v1 : tkApeV2));
        }
        std::string written = sv::test::readFile(path);
        EXPECT_EQ(Occurrences(written, "APETAGEX"), 1u); // one tag (the footer), not a second one
        if (lyrics) {
            // The Lyrics3v2 block must still sit right in front of the 128-byte ID3v1 block.
            EXPECT_EQ(written.substr(written.size() - 128 - Lyrics3v2().size(), Lyrics3v2().size()),
                      Lyrics3v2());
            EXPECT_EQ(sv::test::mutagenId3v1(path)["TIT2"], "New");
        } else {
            // Other readers look for the tag at the end only: they read it with the
            // appended tag cut off.
            ASSERT_EQ(written.substr(written.size() - tail.size()), tail);
            // The copy ends with the APE footer, and path now points at it, so every check below
            // reads the copy.
            written.resize(written.size() - tail.size());
            path = dir.write("cut.mp3", written);
        }
        auto tags = sv::test::mutagenTags(path, "ape");
        // Exactly one TITLE: the new value replaced the old item rather than being added next to
        // it.
        EXPECT_EQ(tags.count("TITLE"), 1u);
        EXPECT_EQ(tags.find("TITLE") != tags.end() ? tags.find("TITLE")->second : "", "New");
        EXPECT_EQ(tags.find("ARTIST") != tags.end() ? tags.find("ARTIST")->second : "", "Band");
        EXPECT_EQ(tags.find("REPLAYGAIN_TRACK_GAIN") != tags.end()
                      ? tags.find("REPLAYGAIN_TRACK_GAIN")->second
                      : "",
                  "-6.50 dB");
        EXPECT_EQ(tags.find("REPLAYGAIN_ALBUM_PEAK") != tags.end()
                      ? tags.find("REPLAYGAIN_ALBUM_PEAK")->second
                      : "",
                  "0.987654");
        // For the cut copy too, the decoded audio must match the MD5 taken before any tag was
        // written.
        EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);
    }
}

namespace {

// Each item of the APEv2 tag that ends the file, in order: its key, its flags as stored (read
// from the bytes: mutagen keeps no read-only flag) and its kind as mutagen reads it.
std::vector<std::string> ApeItemFlags(const std::filesystem::path& file)
{
    // The script takes size and count from bytes 12 to 19 of the last 32 and cuts the item area
    // out in front of the footer. It walks the area item by item (eight bytes of length and flags,
    // the key up to its NUL, then the value) and prints each key with its raw flags and the kind
    // mutagen gives it.
    static const char* code = R"PY(
import sys, struct
from mutagen.apev2 import APEv2
data = open(sys.argv[1], 'rb').read()
footer = data[-32:]
assert footer[:8] == b'APETAGEX'
size, count = struct.unpack('<II', footer[12:20])
items = data[len(data) - size:len(data) - 32]
kinds = {k.lower(): v.kind for k, v in APEv2(sys.argv[1]).items()}
at = 0
for _ in range(count):
    length, flags = struct.unpack('<II', items[at:at + 8])
    end = items.index(b'\0', at + 8)
    key = items[at + 8:end].decode('ascii')
    print('%s flags %d kind %d' % (key, flags, kinds[key.lower()]))
    at = end + 1 + length
)PY";
    // A failed run is reported without stopping the test, and whatever lines it printed are still
    // returned.
    const auto result = sv::test::runPython(code, {file.string()});
    EXPECT_TRUE(result.ok()) << result.err;
    std::vector<std::string> items;
    std::stringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        items.push_back(line);
    // Sorting makes the result independent of the order in which items are written, so a rewrite
    // may reorder them and still compare equal.
    std::sort(items.begin(), items.end());
    return items;
}

} // namespace

// Items marked read-only, of each kind, keep their flags through a rewrite, whether carried as
// they were or given a new value; the kinds mutagen reads stay as they were.
TEST(ApeOracle, ItemsKeepTheirFlagsThroughARewrite)
{
    SV_REQUIRE_TOOLS("lame");
    TempDir dir;
    const auto path = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    // mutagen writes no read-only flag: it is set in the bytes of the items named.
    ASSERT_TRUE(sv::test::mutagenEdit(path, R"PY(
import struct
t = APEv2()
t['Title'] = 'Old'
t['Artist'] = 'Locked artist'
t['Comment'] = 'Locked comment'
t['Genre'] = 'Free'
t['Cover Art (Front)'] = APEValue(b'front.jpg\x00' + bytes(range(40)), BINARY)
t['Related'] = APEValue('http://example.invalid/', EXTERNAL)
t.save(path)
data = bytearray(open(path, 'rb').read())
for key in (b'Artist', b'Comment', b'Cover Art (Front)', b'Related'):
    at = data.index(b'\0' + key + b'\0') - 3  # the item's flags end right before its key
    data[at] |= 1
open(path, 'wb').write(bytes(data))
)PY"));
    // The edit above finds the NUL in front of each key, which is the top byte of that item's
    // flags, and steps back three bytes to the low byte to set bit 0. The read-only items
    // therefore show flags 1, the cover 3 (binary 2 plus 1) and the link 5 (external 4 plus 1),
    // listed in sorted order.
    const std::vector<std::string> expected = {
        "Artist flags 1 kind 0", "Comment flags 1 kind 0", "Cover Art (Front) flags 3 kind 1",
        "Genre flags 0 kind 0",  "Related flags 5 kind 2", "Title flags 0 kind 0",
    };
    ASSERT_EQ(ApeItemFlags(path), expected);

    // The first pass gives the read-only comment its own value again, the second a new one. In
    // both, every item's flags, Comment's read-only bit among them, must come out as before.
    for (const std::u16string_view comment : {u"Locked comment", u"New comment"}) {
        SCOPED_TRACE(WideToUtf8Text(WideString(comment)));
        {
            // Each pass opens, changes and saves in its own scope, so the file is inspected only
            // after the TMpegAudioFile is gone.
            TMpegAudioFile mpeg(path.u16string());
            mpeg.Tags().SetValue(u"Title", u"New");
            mpeg.Tags().SetValue(u"Comment", comment);
            ASSERT_TRUE(mpeg.WriteTags(tkApeV2));
        }
        EXPECT_EQ(ApeItemFlags(path), expected);
        const auto tags = sv::test::mutagenTags(path, "ape");
        EXPECT_EQ(tags.find("COMMENT") != tags.end() ? tags.find("COMMENT")->second : "",
                  WideToUtf8Text(WideString(comment)));
        EXPECT_EQ(tags.find("ARTIST") != tags.end() ? tags.find("ARTIST")->second : "", "Locked artist");
        // A fresh TMpegAudioFile must read the saved values back.
        TMpegAudioFile again(path.u16string());
        EXPECT_EQ(again.GetTag(u"TITLE"), u"New");
        EXPECT_EQ(again.GetTag(u"COMMENT"), comment);
    }
}
