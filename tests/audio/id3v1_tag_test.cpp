// ID3v1: the genre list, the block layout, file edits, and what mutagen reads of our tags.
#include "audio/tags/id3v1_tag.h"

#include "audio/tags/ape_tag.h"

#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <map>

using namespace sv;
using sv::test::TempDir;

namespace {

// Builds a raw 128-byte ID3v1 block: "TAG", the title from byte 3, the comment from byte 97, bytes
// 125 and 126, and the genre in byte 127; artist, album and year stay NUL.
std::string Block(std::string title, std::string comment30, int genre, char b125 = 0, char b126 = 0)
{
    std::string block(128, '\0');
    block.replace(0, 3, "TAG");
    block.replace(3, title.size(), title);
    block.replace(97, comment30.size(), comment30);
    // Written after the comment, these replace its last two bytes, so a full 30-byte comment needs
    // its own last two bytes passed here, as Version1AndUnlistedGenre does.
    block[125] = b125;
    block[126] = b126;
    block[127] = static_cast<char>(genre);
    return block;
}

} // namespace

TEST(Id3v1Genres, ListHas148NamesSpeltAsStored)
{
    const auto& genres = Id3v1Genres();
    // 148 names, so listed indexes run 0 to 147.
    ASSERT_EQ(genres.size(), 148u);
    EXPECT_EQ(genres[0], "Blues");
    EXPECT_EQ(genres[17], "Rock");
    EXPECT_EQ(genres[40], "Alt. Rock");
    EXPECT_EQ(genres[78], "Rock & Roll");
    EXPECT_EQ(genres[133], "Negerpunk");
    EXPECT_EQ(genres[147], "Synthpop");
}

TEST(Id3v1Genres, NamesAndIndexes)
{
    EXPECT_EQ(GenreName(17), u"Rock");
    // Unlisted indexes, negatives too, are named by their decimal text.
    EXPECT_EQ(GenreName(200), u"200");
    EXPECT_EQ(GenreName(-1), u"-1");
    // Names match without regard to case; numbers up to 255 stand, listed or not (200); anything
    // else, whether empty, negative or above 255, gives 255.
    struct Case
    {
        std::u16string text;
        int index;
    } cases[] = {{u"rock", 17}, {u"ROCK", 17}, {u"Rock", 17},      {u"Unknown Genre", 255},
                 {u"300", 255}, {u"256", 255}, {u"255", 255},      {u"200", 200},
                 {u"0", 0},     {u"", 255},    {u"Synthpop", 147}, {u"-3", 255}};
    for (const auto& c : cases)
        EXPECT_EQ(GenreIndex(c.text), c.index) << std::string(c.text.begin(), c.text.end());
}

// A genre given by its number, as ID3v1 stores it and ID3v2 writers put it in a text ("17",
// "(17)", "(17)Rock"), is named from the list; any other text stands.
TEST(Id3v1Genres, AGenreGivenByItsNumberIsNamed)
{
    // Only a whole number is named: bare, zero-led ("017"), or in parentheses with optional text
    // after. Numbers past the list, and unclosed or trailing parentheses, leave the text as it is.
    const struct
    {
        std::u16string_view text, named;
    } cases[] = {
        {u"(17)", u"Rock"},    {u"17", u"Rock"},   {u"(17)Rock", u"Rock"}, {u"(9)", u"Metal"},
        {u"147", u"Synthpop"}, {u"0", u"Blues"},   {u"017", u"Rock"},      {u"(255)", u"(255)"},
        {u"148", u"148"},      {u"1000", u"1000"}, {u"Pop", u"Pop"},       {u"", u""},
        {u"-1", u"-1"},        {u"()", u"()"},     {u"(17", u"(17"},       {u"Rock (17)", u"Rock (17)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NamedGenre(c.text), c.named) << std::string(c.text.begin(), c.text.end());
    // The ID3v1 writer stores such a genre by its number.
    EXPECT_EQ(GenreIndex(u"(17)"), 17);
    // The parenthesised number decides, not the text after it.
    EXPECT_EQ(GenreIndex(u"(9)Metal"), 9);
    EXPECT_EQ(GenreIndex(u"(255)"), 255);
    // Arguments run title, artist, album, year, comment, track, genre.
    const std::string block = BuildId3v1Fields(u"", u"", u"", u"", u"", u"", u"(17)");
    EXPECT_EQ(static_cast<unsigned char>(block[127]), 17);
}

TEST(Id3v1Parse, Version11WithTrack)
{
    // Byte 125 zero and byte 126 nonzero mark ID3v1.1, read as version 2 with track 7; every field
    // gives a line, empty ones too.
    auto contents = ParseId3v1(Block("Song", std::string(28, 'c'), 17, 0, 7));
    EXPECT_EQ(contents.version, 2);
    std::vector<WideString> expected = {
        u"TITLE=Song", u"ARTIST=",   u"ALBUM=", u"YEAR=", u"COMMENTS=" + WideString(28, u'c'),
        u"TRACK=7",    u"GENRE=Rock"};
    EXPECT_EQ(contents.lines, expected);
}

TEST(Id3v1Parse, Version1AndUnlistedGenre)
{
    // A nonzero byte 125 makes this version 1, with all 30 bytes read as comment text; trailing
    // title spaces are dropped.
    auto contents = ParseId3v1(Block("A  ", "a full thirty byte comment xyz", 200, 'y', 'z'));
    EXPECT_EQ(contents.version, 1);
    EXPECT_EQ(contents.lines[0], u"TITLE=A");
    EXPECT_EQ(contents.lines[4], u"COMMENTS=a full thirty byte comment xyz");
    EXPECT_EQ(contents.lines.back(), u"GENRE=200");
}

TEST(Id3v1Parse, SpacePaddedTrackByteAndInnerNul)
{
    // A space in byte 125 still counts as the 1.1 mark, and the inner NUL stays in the title.
    std::string block = Block(std::string("Ab\0cd", 5), "", 255, ' ', 5);
    auto contents = ParseId3v1(block);
    EXPECT_EQ(contents.version, 2);
    EXPECT_EQ(contents.lines[0], WideString(u"TITLE=Ab\0cd", 11));
    EXPECT_EQ(contents.lines[5], u"TRACK=5");
    EXPECT_EQ(contents.lines[6], u"GENRE=255");
}

TEST(Id3v1Parse, Latin1AndUtf8Text)
{
    // One Latin-1 byte E9 and the UTF-8 pair C3 A9 both read as é.
    EXPECT_EQ(ParseId3v1(Block("Caf\xE9", "", 0)).lines[0], u"TITLE=Caf\u00E9");
    EXPECT_EQ(ParseId3v1(Block("Caf\xC3\xA9", "", 0)).lines[0], u"TITLE=Caf\u00E9");
}

TEST(Id3v1Build, FieldsTrackAndGenre)
{
    // Track "3/12" stores 3 and "260" stores 4, its low byte. An empty, zero or non-numeric track
    // keeps the 1.0 form with a 30-byte comment, and unknown genres store 255.
    struct Case
    {
        std::u16string track, genre;
        bool v11;
        int trackByte, genreByte;
    } cases[] = {
        {u"7", u"rock", true, 7, 17},  {u"3/12", u"Rock", true, 3, 17}, {u"", u"No such", false, 0, 255},
        {u"0", u"300", false, 0, 255}, {u"x", u"", false, 0, 255},      {u"260", u"0", true, 4, 0},
    };
    for (const auto& c : cases) {
        std::string block = BuildId3v1Fields(u"T", u"A", u"B", u"2024", u"comment", c.track, c.genre);
        ASSERT_EQ(block.size(), 128u);
        EXPECT_EQ(block.substr(0, 4), "TAGT");
        // The year takes bytes 93 to 96.
        EXPECT_EQ(block.substr(93, 4), "2024");
        EXPECT_EQ(static_cast<unsigned char>(block[127]), c.genreByte);
        if (c.v11) {
            EXPECT_EQ(block[125], 0);
            EXPECT_EQ(static_cast<unsigned char>(block[126]), c.trackByte);
        } else {
            EXPECT_EQ(block.substr(97, 30), "comment" + std::string(23, ' '));
        }
    }
}

TEST(Id3v1Build, LongTitleIsCutTo30Bytes)
{
    // A 40-character title keeps its first 30 bytes; byte 33, the empty artist's first, shows that
    // fields are padded with spaces.
    std::string block = BuildId3v1Fields(WideString(40, u'x'), u"", u"", u"", u"", u"", u"");
    EXPECT_EQ(block.substr(3, 30), std::string(30, 'x'));
    EXPECT_EQ(block[33], ' ');
}

TEST(Id3v1File, AppendThenOverwriteThenRemove)
{
    TempDir dir;
    std::string audio(1000, 'a');
    auto path = dir.write("song.mp3", audio);
    TId3V1Tag tag;
    // A tagless file reads as true with Exists false. The first write appends 128 bytes, and the
    // rewrite keeps the size at 1128 and puts the title at 1000 + 3.
    EXPECT_TRUE(tag.ReadFromFile(path.u16string()));
    EXPECT_FALSE(tag.Exists());
    tag.Lines().Add(u"TITLE=First");
    ASSERT_TRUE(tag.WriteToFile());
    EXPECT_EQ(sv::test::readFile(path).size(), 1128u);

    TId3V1Tag again;
    ASSERT_TRUE(again.ReadFromFile(path.u16string()));
    EXPECT_TRUE(again.Exists());
    EXPECT_EQ(again.Lines().GetValue(u"TITLE"), u"First");
    again.Lines().SetValue(u"TITLE", u"Second");
    ASSERT_TRUE(again.WriteToFile());
    std::string bytes = sv::test::readFile(path);
    EXPECT_EQ(bytes.size(), 1128u);
    EXPECT_EQ(bytes.substr(0, 1000), audio);
    EXPECT_EQ(bytes.substr(1003, 6), "Second");

    ASSERT_TRUE(again.RemoveFromFile());
    EXPECT_EQ(sv::test::readFile(path), audio);
    ASSERT_TRUE(again.RemoveFromFile()); // no tag: not a failure, nothing cut
    EXPECT_EQ(sv::test::readFile(path), audio);
}

TEST(Id3v1File, ShortFilesAreNeverCutOrWritten)
{
    TempDir dir;
    // 100 bytes beginning "TAG": too short for a tag, so the read fails with no lines, the write
    // refuses and the removal succeeds without change.
    std::string small(100, 'T');
    small.replace(0, 3, "TAG");
    auto path = dir.write("small.mp3", small);
    TId3V1Tag tag;
    EXPECT_FALSE(tag.ReadFromFile(path.u16string()));
    EXPECT_EQ(tag.Lines().Count(), 0);
    tag.Lines().Add(u"TITLE=x");
    EXPECT_FALSE(tag.WriteToFile());
    EXPECT_TRUE(tag.RemoveFromFile());
    EXPECT_EQ(sv::test::readFile(path), small);
}

// A file that ends with an APEv2 tag can hold "TAG" 128 bytes from its end without ending with
// an ID3v1 tag: the "TAG" of the tag's own "APETAGEX" header when the tag is 131 bytes long, or
// the start of an ID3v1 tag cut short in front of an APEv2 tag added later. Where an ID3v1 tag
// has its comment, such a file has the APEv2 footer. A write appends an ID3v1 tag behind the
// APEv2 tag and a removal cuts nothing, as mutagen reads afterwards.
TEST(Id3v1File, AnApeTagAtTheEndLeavesNoId3v1TagBehindATagBefore)
{
    // Case one: 32 + 21 + 23 + 23 + 32 = 131 bytes, so "APETAGEX" starts 131 bytes from the end
    // and its "TAG" 128. Case two: 41 bytes of cut tag ("TAG", a 9-byte title, 29 NULs) plus 32 +
    // 23 + 32 = 87 also make 128.
    const struct
    {
        const char* name;
        std::string audio;
        const char* ape; // mutagen code
    } cases[] = {
        // Items of 21 + 23 + 23 bytes between a header and a footer of 32 bytes each.
        {"the header of a tag of 131 bytes", std::string(1000, 'a'),
         "t = APEv2()\nt['Artist'] = 'Artist'\nt['Title'] = 'Ape Title'\nt['Lyrics'] = 'La la "
         "la'\nt.save(path)\n"},
        // 41 bytes of an ID3v1 tag, then one item of 23 bytes between a header and a footer.
        {"an ID3v1 tag cut short in front of a tag of 87 bytes",
         std::string(1000, 'a') + "TAG" + std::string("Cut Title") + std::string(29, '\0'),
         "t = APEv2()\nt['Title'] = 'Ape Title'\nt.save(path)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto path = dir.write("song.mp3", c.audio);
        ASSERT_TRUE(sv::test::mutagenEdit(path, c.ape));
        const std::string before = sv::test::readFile(path);
        ASSERT_EQ(before.substr(before.size() - 128, 3), "TAG");
        // Gathers mutagen's APEv2 items into a map, taken before the write and compared after it.
        const auto apeItems = [&] {
            std::map<std::string, std::string> items;
            for (const auto& [key, value] : sv::test::mutagenTags(path, "ape"))
                items[key] = value;
            return items;
        };
        const std::map<std::string, std::string> items = apeItems();
        ASSERT_EQ(items.at("TITLE"), "Ape Title");

        TId3V1Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
        // Both readers see past the stray "TAG": no ID3v1 tag is found, and the APEv2 title is
        // read whole.
        EXPECT_FALSE(tag.Exists());
        TAPEV2Tag ape;
        ASSERT_TRUE(ape.ReadFromFile(path.u16string()));
        EXPECT_FALSE(ape.HasId3v1());
        EXPECT_EQ(ape.Lines().GetValue(u"title"), u"Ape Title");

        ASSERT_TRUE(tag.RemoveFromFile());
        EXPECT_EQ(sv::test::readFile(path), before);

        tag.Lines().Add(u"TITLE=V1 Title");
        ASSERT_TRUE(tag.WriteToFile());
        const std::string after = sv::test::readFile(path);
        ASSERT_EQ(after.size(), before.size() + 128u);
        EXPECT_EQ(after.substr(0, before.size()), before);
        EXPECT_EQ(apeItems(), items);
        EXPECT_EQ(sv::test::mutagenId3v1(path)["TIT2"], "V1 Title");
    }
}

TEST(Id3v1File, MissingFile)
{
    TempDir dir;
    TId3V1Tag tag;
    // A missing file reads as false, while writing and removing throw.
    EXPECT_FALSE(tag.ReadFromFile((dir / "none.mp3").u16string()));
    EXPECT_ANY_THROW(tag.WriteToFile()); // the open error, as the writer's every failure
    EXPECT_ANY_THROW(tag.RemoveFromFile());
}

TEST(Id3v1Oracle, MutagenReadsWhatWeWriteAndWeReadWhatMutagenWrites)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg");
    TempDir dir;
    auto path = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    // The file is saved with both tags and the ID3v2 one is then deleted, so it holds only
    // ID3v1.1.
    ASSERT_TRUE(sv::test::mutagenEdit(path, R"PY(
t = ID3()
t.add(TIT2(encoding=0, text='Caf\xe9 song'))
t.add(TPE1(encoding=0, text='Artist'))
t.add(TRCK(encoding=0, text='5/9'))
t.add(TCON(encoding=0, text='Jazz'))
t.save(path, v1=2)
t.delete(path, delete_v1=False, delete_v2=True)
)PY"));
    // The decoded audio's checksum, compared after the write and after the removal.
    std::string md5 = sv::test::decodedAudioMd5(path);
    TId3V1Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    ASSERT_TRUE(tag.Exists());
    // Version 2 is ID3v1.1; of "5/9" only the 5 fits the track byte.
    EXPECT_EQ(tag.Version(), 2);
    EXPECT_EQ(tag.Lines().GetValue(u"TITLE"), u"Caf\u00E9 song");
    EXPECT_EQ(tag.Lines().GetValue(u"TRACK"), u"5");
    EXPECT_EQ(tag.Lines().GetValue(u"GENRE"), u"Jazz");

    // On write, "3/12" keeps 3 and the lower-case genre stores its index, which mutagen names
    // "Synthpop"; mutagen reads ï back as UTF-8 text.
    tag.Lines().SetValue(u"TITLE", u"Na\u00EFve");
    tag.Lines().SetValue(u"TRACK", u"3/12");
    tag.Lines().SetValue(u"GENRE", u"synthpop");
    ASSERT_TRUE(tag.WriteToFile());
    auto v1 = sv::test::mutagenId3v1(path);
    EXPECT_EQ(v1["TIT2"], "Na\xC3\xAFve");
    EXPECT_EQ(v1["TPE1"], "Artist");
    EXPECT_EQ(v1["TRCK"], "3");
    EXPECT_EQ(v1["TCON"], "Synthpop");
    // ffprobe takes ID3v1 text for UTF-8, mutagen (like the format) for ISO-8859-1: both
    // agree on ASCII.
    EXPECT_EQ(sv::test::ffprobeTags(path)["artist"], "Artist");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);

    ASSERT_TRUE(tag.RemoveFromFile());
    EXPECT_TRUE(sv::test::mutagenId3v1(path).empty());
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);
}
