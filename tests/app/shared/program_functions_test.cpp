// Settings, number reading, name patterns, file-name cleaning, folders and the safe open.
#include "app/shared/program_functions.h"

#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "common/klog.h"
#include "components/core/safe_file_testing.h"
#include "components/core/path_text.h"
#include "components/core/string_conversions.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

namespace sv {
namespace {

TEST(ProgramFunctions, SettingsReadBackAndDefaults)
{
    test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(ReadSetting("NeverWritten"), "");
    EXPECT_TRUE(WriteSettingBool("MinimizeToTray", false));
    EXPECT_EQ(ReadSetting("MinimizeToTray"), "0");
    EXPECT_TRUE(WriteSettingInt("HTTPProxyPort", 8080));
    EXPECT_EQ(ReadSetting("HTTPProxyPort"), "8080");
    EXPECT_TRUE(WriteSetting("WorkingDir", "/music"));
    EXPECT_EQ(ReadSetting("workingdir"), "/music");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(ProgramFunctions, IntegerReading)
{
    struct Case
    {
        const char* text;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"12", 12},         {"  7", 7},
        {"-5", -5},         {"+5", 5},
        {"$1F", 31},        {"x10", 16},
        {"0X10", 16},       {"0x1g", -1},
        {"7 ", -1},         {"", -1},
        {"abc", -1},        {"2147483647", 2147483647},
        {"2147483648", -1}, {"-2147483648", INT32_MIN},
        {"-", -1},          {"1.5", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToIntDef(c.text, -1), c.expected) << c.text;
}

TEST(ProgramFunctions, ExpandPattern)
{
    EXPECT_EQ(ExpandPattern("%6 - %2", "", "", "Song", "", "", "", "7/12"), "07 - Song");
    EXPECT_EQ(ExpandPattern("%6 - %2", "", "", "Song", "", "", "", "A"), "00 - Song");
    EXPECT_EQ(ExpandPattern("%6", "", "", "", "", "", "", "3 "), "00");
    EXPECT_EQ(ExpandPattern("%6", "", "", "", "", "", "", " 3"), "03");
    EXPECT_EQ(ExpandPattern("%6", "", "", "", "", "", "", "123"), "123");
    EXPECT_EQ(ExpandPattern("%1/%3/%6 %2", "%2%6", "Art", "T", "Alb", "", "", "1"), "Art/Alb/%6 %2");
    EXPECT_EQ(ExpandPattern("%1 (%4) %5", "", "  Band\t", "", "", "1999", "Rock", ""), "Band (1999) Rock");
}

TEST(ProgramFunctions, PatternValuesArePutInAsTheyAre)
{
    // A code inside a value already put in is text of that value, never expanded again.
    struct Case
    {
        const char* pattern;
        const char* artist;
        const char* title;
        const char* album;
        const char* expected;
    };
    const Case cases[] = {
        {"%2", "Band", "Live at 100%3 Club", "Greatest Hits", "Live at 100%3 Club"},
        {"%1", "x%5", "", "", "x%5"},
        {"%1 - %2", "%2", "%1", "", "%2 - %1"},
        {"%%1%", "A", "", "", "%A%"},
        {"%3%", "", "", "50%", "50%%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandPattern(c.pattern, "", c.artist, c.title, c.album, "", "G", "1"), c.expected)
            << c.pattern;
    EXPECT_EQ(ExpandPatternToPath("/music", "%1/%2", "", "100%2", "T%1", "", "", "", ""), "/music/100%2/T%1");

    // Values that name each other stay their own size: the result is the values, not a cascade.
    std::string artist, title;
    for (int i = 0; i < 20; ++i) {
        artist += "%2";
        title += "%3";
    }
    EXPECT_EQ(ExpandPattern("%1", "", artist, title, title, "", "", ""), artist);
}

TEST(ProgramFunctions, PatternIntoPathKeepsTagsInsideOneComponent)
{
    // Each tag value is one path component: no separator, no "..", nothing outside the base.
    EXPECT_EQ(ExpandPatternToPath("/music", "%1/%3/%6 %2", "", "AC/DC", "T", "..", "", "", "1"),
              "/music/AC_DC/__/01 T");
    EXPECT_EQ(ExpandPatternToPath("/music", "%1", "", "../../etc", "", "", "", "", ""), "/music/_._.._etc");
    EXPECT_EQ(ExpandPatternToPath("/music", "../%1", "", "x", "", "", "", "", ""), "/music/__/x");
}

TEST(ProgramFunctions, PatternIntoPathGivesVisibleNamesThatFit)
{
    // No hidden folder from a value; no name beyond the file system's 255 bytes.
    EXPECT_EQ(ExpandPatternToPath("/music", "%1/%3", "", ".hidden", "", "._x", "", "", ""),
              "/music/_hidden/__x");
    EXPECT_EQ(ExpandPatternToPath("/music", "%1/%3", "", std::string(300, 'a'), "", "b", "", "", ""),
              "/music/" + std::string(255, 'a') + "/b");
}

TEST(ProgramFunctions, SanitizeFileName)
{
    EXPECT_EQ(SanitizeFileName("a/b|c", ""), "a_b_c");
    EXPECT_EQ(SanitizeFileName("C:\\x", ":\\"), "C:\\x");
    EXPECT_EQ(SanitizeFileName("what?*\"<>", "?"), "what?____");
    EXPECT_EQ(SanitizeFileName("caf\xC3\xA9", ""), "caf\xC3\xA9");
}

TEST(ProgramFunctions, LeadingDigits)
{
    EXPECT_EQ(LeadingDigits("07 Intro"), "07");
    EXPECT_EQ(LeadingDigits("Intro 07"), "");
}

TEST(ProgramFunctions, ForceFolderPrefixes)
{
    test::TempDir dir;
    const std::string base = dir.path().string();
    ForceFolderPrefixes(base + "/a/b/c");
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b"));
    EXPECT_FALSE(std::filesystem::exists(base + "/a/b/c"));
    ForceFolderPrefixes(base + "/a/b/c/");
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/c"));
}

TEST(ProgramFunctions, FailedOpenIsRetriedOnceAndLoggedTwice)
{
    test::TempDir dir;
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    TAudioFile file;
    file.SetFileName(u"/nonexistent/folder/song.mp3");
    SafeOpenAudioFile(file, sink);
    EXPECT_FALSE(file.IsOpened());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("Unable to open file : /nonexistent/folder/song.mp3 ["), std::string::npos)
            << line;
    EXPECT_TRUE(log.HasErrors());
}

TEST(ProgramFunctions, UnknownTypeOpensAsFalseWithoutALogLine)
{
    test::TempDir dir;
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    TAudioFile file;
    file.SetFileName(u"/x/song.fla");
    SafeOpenAudioFile(file, sink);
    EXPECT_FALSE(file.IsOpened());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(RemoveFileTags(&file, sink, 31));
    EXPECT_FALSE(RemoveFileTags(nullptr, sink, 31));
    EXPECT_EQ(FileDurationSeconds("/nonexistent.mp3"), 0);
    EXPECT_EQ(FileAudioStart("/nonexistent.mp3"), 0);
}

TEST(ProgramFunctions, WriteBasicTagsAndReadBackWithMutagen)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const auto mp3 = dir / "song.mp3";
    ASSERT_TRUE(test::makeMp3(mp3, {}, 2.0));
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    EXPECT_TRUE(WriteBasicTagsToPath(mp3.string(), sink, u"Artist", u"Title", u"Album", u"1999", u"Rock",
                                     u"3/12", u"", tkId3v2));
    const auto tags = test::mutagenTags(mp3, "id3");
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.find("TPE1")->second, "Artist");
    EXPECT_EQ(tags.find("TIT2")->second, "Title");
    EXPECT_EQ(tags.find("TALB")->second, "Album");
    EXPECT_EQ(tags.find("TRCK")->second, "3/12");
    EXPECT_EQ(tags.count("COMM"), 0u);
    EXPECT_GT(FileAudioStart(mp3.string()), 0);
    const auto seconds = FileDurationSeconds(mp3.string());
    EXPECT_GE(seconds, 2);
    EXPECT_LE(seconds, 3);
    EXPECT_FALSE(log.HasErrors());

    TAudioFile file;
    file.SetFileName(Utf8ToWideText(mp3.string()));
    SafeOpenAudioFile(file, sink);
    ASSERT_TRUE(file.IsOpened());
    EXPECT_TRUE(RemoveFileTags(&file, sink, tkId3v2));
    file.Close();
    EXPECT_EQ(FileAudioStart(mp3.string()), 0);
}

// An edit writes the seven fields as the tag editor shows them (the first value of each). A
// field whose value is unchanged keeps every line it had; a changed one becomes one line.
TEST(ProgramFunctions, WriteBasicTagsOnOggKeepsRepeatedCommentsOfFieldsLeftAlone)
{
    SV_REQUIRE_TOOLS("oggenc", "vorbiscomment");
    const std::vector<std::string> before = {
        "TITLE=Old",       "ARTIST=A1",       "PERFORMER=P1", "ARTIST=A2",
        "PERFORMER=P2",    "GENRE=G1",        "GENRE=G2",     "METADATA_BLOCK_PICTURE=ZnJvbnQ=",
        "DATE=2004-05-12", "TRACKNUMBER=1/6", "COMMENT=c",    "METADATA_BLOCK_PICTURE=YmFjaw=="};
    struct Fields
    {
        std::u16string artist = u"A1", title = u"Old", album, year = u"2004-05-12", genre = u"G1",
                       track = u"1/6", comments = u"c";
    };
    struct Case
    {
        const char* what;
        std::vector<std::string> extra; // lines added after before
        Fields fields;
        std::vector<std::string> after;
    };
    auto with = [](std::function<void(Fields&)> change) {
        Fields f;
        change(f);
        return f;
    };
    auto replaced = [&before](std::vector<std::pair<std::size_t, std::string>> changes,
                              std::vector<std::size_t> removed = {}, std::vector<std::string> added = {}) {
        std::vector<std::string> lines = before;
        for (const auto& [at, line] : changes)
            lines[at] = line;
        for (auto it = removed.rbegin(); it != removed.rend(); ++it)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
        lines.insert(lines.end(), added.begin(), added.end());
        return lines;
    };
    const Case cases[] = {
        {"title only", {}, with([](Fields& f) { f.title = u"New"; }), replaced({{0, "TITLE=New"}})},
        {"artist: its own second line goes",
         {},
         with([](Fields& f) { f.artist = u"X"; }),
         replaced({{1, "ARTIST=X"}}, {3})},
        {"comment: COMMENT is the field",
         {},
         with([](Fields& f) { f.comments = u"new"; }),
         replaced({{10, "COMMENT=new"}})},
        {"comment cleared", {}, with([](Fields& f) { f.comments = u""; }), replaced({}, {10})},
        {"album added at the end",
         {},
         with([](Fields& f) { f.album = u"L"; }),
         replaced({}, {}, {"ALBUM=L"})},
        {"our own COMMENTS line does not stay as a stale second comment",
         {"COMMENTS=mine"},
         with([](Fields& f) { f.comments = u"new"; }),
         replaced({{10, "COMMENT=new"}})},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto ogg = dir / "song.ogg";
        std::vector<std::string> lines = before;
        lines.insert(lines.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(test::makeOggWithComments(ogg, lines)) << c.what;
        ASSERT_EQ(test::vorbisCommentLines(ogg), lines) << c.what;
        TKLog log((dir / "sv.log").string(), false, 100, true);
        TKLogSink sink(&log);
        const Fields& f = c.fields;
        EXPECT_TRUE(WriteBasicTagsToPath(ogg.string(), sink, f.artist, f.title, f.album, f.year, f.genre,
                                         f.track, f.comments, 31))
            << c.what;
        EXPECT_EQ(test::vorbisCommentLines(ogg), c.after) << c.what;
        EXPECT_FALSE(log.HasErrors()) << c.what;
    }
}

// Puts byte where the first "#" of the file's text line is: a "UTF-8" field holding a byte of
// another code page, as some writers leave it. An Ogg page's checksum is made right again.
bool plantByte(const std::filesystem::path& file, const std::string& line, char byte)
{
    return test::runPython(
               "import sys, zlib\n"
               "path, line, byte = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])\n"
               "data = bytearray(open(path, 'rb').read())\n"
               "at = data.index(line) + line.index(b'#')\n"
               "data[at] = byte\n"
               "page = data.rfind(b'OggS', 0, at) if data.startswith(b'OggS') else -1\n"
               "if page >= 0:\n"
               "    segments = data[page + 26]\n"
               "    size = 27 + segments + sum(data[page + 27:page + 27 + segments])\n"
               "    data[page + 22:page + 26] = b'\\0\\0\\0\\0'\n"
               "    crc = 0\n"
               "    for b in data[page:page + size]:\n"
               "        crc ^= b << 24\n"
               "        for _ in range(8):\n"
               "            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF\n"
               "    data[page + 22:page + 26] = crc.to_bytes(4, 'little')\n"
               "open(path, 'wb').write(data)\n",
               {file.string(), line, std::to_string(static_cast<unsigned char>(byte))})
        .ok();
}

// The file's comment lines as raw bytes, as metaflac and vorbiscomment list them unconverted.
std::vector<std::string> rawCommentLines(const std::filesystem::path& file)
{
    if (file.extension() == ".ogg") return test::vorbisCommentLines(file);
    const auto listed = test::runTool({"metaflac", "--no-utf8-convert", "--export-tags-to=-", file.string()});
    std::vector<std::string> lines;
    std::istringstream in(listed.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A name that is not UTF-8 opens like any other, and an edit of the title writes a Latin-1
// byte the user left alone in another field back as the same byte, not as U+FFFD.
TEST(ProgramFunctions, WriteBasicTagsKeepsTheBytesOfFieldsLeftAlone)
{
    SV_REQUIRE_TOOLS("flac", "metaflac", "oggenc", "vorbiscomment", "lame");
    const std::string latin1Name = "bad\xE9name";
    const std::string artistRead = "ARTIST=Caf\xE9";
    struct Case
    {
        std::string name;
        std::string extension;
    } cases[] = {{"plain", ".flac"},   {latin1Name, ".flac"}, {"plain", ".ogg"},
                 {latin1Name, ".ogg"}, {"plain", ".mp3"},     {latin1Name, ".mp3"}};
    // One case a call: a failed assertion ends its case only.
    const auto check = [&](const Case& c) {
        test::TempDir dir;
        const std::filesystem::path made = dir / ("made" + c.extension);
        if (c.extension == ".flac") {
            ASSERT_TRUE(test::makeFlac(made, 0.3));
            ASSERT_TRUE(
                test::runTool({"metaflac", "--set-tag=ARTIST=Caf#", "--set-tag=TITLE=Old", made.string()})
                    .ok());
        } else if (c.extension == ".ogg") {
            ASSERT_TRUE(test::makeOggWithComments(made, {"ARTIST=Caf#", "TITLE=Old"}));
        } else {
            ASSERT_TRUE(test::makeMp3(made, {}, 0.3));
            ASSERT_TRUE(test::mutagenEdit(made, "t = APEv2()\nt['Artist'] = 'Caf#'\nt['Title'] = 'Old'\n"
                                                "t.save(path)\n"));
        }
        ASSERT_TRUE(plantByte(made, c.extension == ".mp3" ? "Caf#" : "ARTIST=Caf#", '\xE9'));
        const std::string path = (dir / (c.name + c.extension)).string();
        std::filesystem::rename(made, path);

        TKLog log((dir / "sv.log").string(), false, 100, true);
        TKLogSink sink(&log);
        const std::uint8_t kind = c.extension == ".mp3" ? tkApeV2 : tkVorbis;
        // The fields as the tag editor shows them, the title changed.
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file, sink);
        ASSERT_TRUE(file.IsOpened());
        TMetaTag tag;
        tag.SetOptions(kind);
        tag.SetLines(&file.Decoder()->Tags());
        const std::u16string artist = tag.GetValue(u"artist");
        EXPECT_EQ(artist, u"Caf\uFFFD");
        file.Close();
        ASSERT_TRUE(WriteBasicTagsToPath(path, sink, artist, u"New", u"", u"", u"", u"", u"", kind));
        EXPECT_FALSE(log.HasErrors());

        if (c.extension == ".mp3") {
            const std::string bytes = test::readFile(path);
            EXPECT_NE(bytes.find(std::string("Artist\0Caf\xE9", 11)), std::string::npos);
            // mutagen refuses an APEv2 text item that is not UTF-8: the items are checked as bytes.
            EXPECT_NE(bytes.find(std::string("\0New", 4)), std::string::npos);
        } else {
            const auto lines = rawCommentLines(path);
            EXPECT_NE(std::find(lines.begin(), lines.end(), artistRead), lines.end());
            EXPECT_NE(std::find(lines.begin(), lines.end(), "TITLE=New"), lines.end());
            if (c.extension == ".flac") {
                EXPECT_TRUE(test::runTool({"flac", "-t", "-s", path}).ok());
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + c.extension);
        check(c);
    }
}

// A year typed with blanks around it is stored without them, into every kind the editor's
// Update writes: an MP3 by lame with ID3v2 and ID3v1 tags, one whose APEv2 tag is shown, and a
// FLAC file. mutagen, metaflac and ffprobe read the year 1999 after, and so does the next open.
TEST(ProgramFunctions, AYearTypedWithBlanksIsStoredWithoutThem)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac", "ffprobe");
    const struct
    {
        const char* name;
        const char* extension;
        std::function<bool(const std::filesystem::path&)> make;
    } cases[] = {
        {"ID3v2 and ID3v1", ".mp3",
         [](const std::filesystem::path& p) {
             return test::makeMp3(p, {"--tt", "One", "--ta", "Band", "--ty", "1990", "--add-id3v2"}, 0.3);
         }},
        {"APEv2 shown", ".mp3",
         [](const std::filesystem::path& p) {
             return test::makeMp3(p, {}, 0.3) &&
                    test::mutagenEdit(p, "a = APEv2()\na['Artist'] = 'Band'\na['Title'] = 'One'\n"
                                         "a['Year'] = '1990'\na.save(path)\n");
         }},
        {"FLAC", ".flac",
         [](const std::filesystem::path& p) {
             return test::makeFlac(p, 0.3) &&
                    test::runTool({"metaflac", "--set-tag=ARTIST=Band", "--set-tag=TITLE=One",
                                   "--set-tag=DATE=1990", p.string()})
                        .ok();
         }},
    };
    const auto easyDate = [](const std::filesystem::path& file) {
        const auto r = test::runPython(
            "import sys, mutagen\nprint(';'.join(mutagen.File(sys.argv[1], easy=True).get('date', [])))\n",
            {file.string()});
        return r.ok() ? r.out : "mutagen failed: " + r.err;
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path song = dir / ("song" + std::to_string(n++) + c.extension);
        ASSERT_TRUE(c.make(song));
        const bool mp3 = std::string(c.extension) == ".mp3";
        const bool withId3 = !test::mutagenId3v2Tags(song, true).empty();
        if (withId3) {
            ASSERT_EQ(test::mutagenId3v1(song)["TDRC"], "1990");
        }

        TKLog log((dir / "sv.log").string(), false, 100, true);
        TKLogSink sink(&log);
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(song.string()));
        SafeOpenAudioFile(file, sink);
        ASSERT_TRUE(file.IsOpened());
        const auto kinds = static_cast<std::uint8_t>(file.Decoder()->TagsPresent());
        TMetaTag tag;
        tag.SetOptions(kinds);
        tag.SetLines(&file.Decoder()->Tags());
        ASSERT_EQ(tag.GetValue(u"year"), u"1990");
        // The seven fields as the editor shows them, the year typed with blanks in front.
        EXPECT_TRUE(WriteBasicTags(file, sink, tag.GetValue(u"artist"), tag.GetValue(u"title"),
                                   tag.GetValue(u"album"), u"  1999", tag.GetValue(u"genre"),
                                   tag.GetValue(u"track"), tag.GetValue(u"comments"), kinds));
        file.Close();
        EXPECT_FALSE(log.HasErrors());

        if (withId3) {
            const auto id3v2 = test::mutagenId3v2Tags(song, true);
            ASSERT_EQ(id3v2.count("TYER"), 1u);
            EXPECT_EQ(id3v2.find("TYER")->second, "1999");
            EXPECT_EQ(id3v2.count("TDRC"), 0u);
            EXPECT_EQ(test::mutagenId3v1(song)["TDRC"], "1999");
        }
        if (mp3 && !withId3) {
            const auto ape = test::mutagenTags(song, "ape");
            ASSERT_EQ(ape.count("YEAR"), 1u);
            EXPECT_EQ(ape.find("YEAR")->second, "1999");
        }
        if (!mp3) {
            EXPECT_EQ(test::runTool({"metaflac", "--show-tag=DATE", song.string()}).out, "DATE=1999\n");
        }
        if (!mp3 || withId3) {
            EXPECT_EQ(easyDate(song), "1999\n");
            EXPECT_EQ(test::ffprobeTags(song)["date"], "1999");
        }
        TAudioFile again;
        again.SetFileName(Utf8PathToWide(song.string()));
        SafeOpenAudioFile(again, sink);
        ASSERT_TRUE(again.IsOpened());
        TMetaTag shown;
        shown.SetOptions(static_cast<std::uint8_t>(again.Decoder()->TagsPresent()));
        shown.SetLines(&again.Decoder()->Tags());
        EXPECT_EQ(shown.GetValue(u"year"), u"1999");
    }
}

// A writer that refuses the file answers false, and that is reported as the failure it is.
TEST(ProgramFunctions, WriteBasicTagsReportsARefusedWrite)
{
    SV_REQUIRE_TOOLS("oggenc", "vorbiscomment", "lame");
    struct Case
    {
        const char* what;
        const char* name;
        std::function<bool(const std::filesystem::path&)> make;
        bool unchanged; // the whole file as it was
    } cases[] = {
        {"Ogg page with a bad checksum: the rewrite refuses", "bad.ogg",
         [](const std::filesystem::path& p) {
             return test::makeOggWithComments(p, {"TITLE=Old"}) && test::breakOggPageChecksum(p, 1);
         },
         true},
        // ID3v1 and APEv2 are written, the ID3v2 tag is refused: a partial save is a failure.
        {"MP3 whose ID3v2 tag is unreadable", "bogus.mp3",
         [](const std::filesystem::path& p) {
             return test::makeMp3(p, {"--tt", "Old", "--add-id3v2"}, 0.5) &&
                    test::setBogusId3v2ExtendedHeaderFlag(p);
         },
         false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto file = dir / c.name;
        ASSERT_TRUE(c.make(file)) << c.what;
        const std::string bytes = test::readFile(file);
        TKLog log((dir / "sv.log").string(), false, 100, true);
        TKLogSink sink(&log);
        EXPECT_FALSE(WriteBasicTagsToPath(file.string(), sink, u"A", u"New", u"", u"", u"", u"", u"", 31))
            << c.what;
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("Unable to write Tags to file : " + file.string()), std::string::npos)
            << lines[0];
        EXPECT_TRUE(log.HasErrors()) << c.what;
        if (c.unchanged) {
            EXPECT_EQ(test::readFile(file), bytes) << c.what;
        }
    }
}

// A tag write that fails on the way (a disk without room for the new ID3v1 tag) is logged with
// the system's own words for the cause, not as a tag that cannot be written, and leaves the file
// as it was.
TEST(ProgramFunctions, WriteBasicTagsLogsWhyAWriteFailed)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const auto file = dir / "full.mp3";
    ASSERT_TRUE(test::makeMp3(file, {"--tt", "Old", "--id3v2-only"}, 0.5));
    const std::string bytes = test::readFile(file);
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    int temporaryFiles = 0;
    SetSafeFileFaultHook([&temporaryFiles](SafeFileStep step) {
        if (step == SafeFileStep::CreateTemp && temporaryFiles++ == 0) RaiseLastOSError(ENOSPC);
    });
    const bool written =
        WriteBasicTagsToPath(file.string(), sink, u"", u"New", u"", u"", u"", u"", u"", tkId3v1 | tkId3v2);
    SetSafeFileFaultHook({});
    EXPECT_FALSE(written);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Unable to write Tags to file : " + file.string() + " [" + SysErrorMessage(ENOSPC) + "]"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("without damage"), std::string::npos) << lines[0];
    EXPECT_TRUE(test::readFile(file) == bytes) << "the file changed";
}

// A removal the writer refuses answers false, and is reported as a removal, with the file's
// name, whichever caller removes.
TEST(ProgramFunctions, RemoveFileTagsReportsARefusedRemoval)
{
    SV_REQUIRE_TOOLS("oggenc", "vorbiscomment");
    struct Case
    {
        const char* what;
        std::function<bool(const std::filesystem::path&)> make;
    } cases[] = {
        {"Ogg page with a bad checksum",
         [](const std::filesystem::path& p) {
             return test::makeOggWithComments(p, {"TITLE=Old"}) && test::breakOggPageChecksum(p, 1);
         }},
        {"Ogg stream multiplexed with another",
         [](const std::filesystem::path& p) {
             const auto other = p.parent_path() / "other.ogg";
             if (!test::makeOggWithComments(p, {"TITLE=Old"}) || !test::makeOgg(other, 0.3)) return false;
             const std::string muxed = test::interleaveOggPages(test::readFile(p), test::readFile(other));
             if (muxed.empty()) return false;
             test::writeFile(p, muxed);
             return true;
         }},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto file = dir / "refused.ogg";
        ASSERT_TRUE(c.make(file)) << c.what;
        const std::string bytes = test::readFile(file);
        TKLog log((dir / "sv.log").string(), false, 100, true);
        TKLogSink sink(&log);
        TAudioFile audio;
        audio.SetFileName(Utf8ToWideText(file.string()));
        SafeOpenAudioFile(audio, sink);
        ASSERT_TRUE(audio.IsOpened()) << c.what;
        ASSERT_NE(audio.Decoder()->TagsPresent() & tkVorbis, 0u) << c.what;
        EXPECT_FALSE(RemoveFileTags(&audio, sink, tkAll)) << c.what;
        audio.Close();
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("Unable to remove Tags from file : " + file.string()), std::string::npos)
            << lines[0];
        EXPECT_TRUE(log.HasErrors()) << c.what;
        EXPECT_EQ(test::readFile(file), bytes) << c.what;
    }
}

TEST(ProgramFunctions, IntegerList)
{
    TIntegerList list;
    EXPECT_EQ(list.Add(5), 0);
    EXPECT_EQ(list.Add(-2), 1);
    EXPECT_EQ(list.Get(1), -2);
    EXPECT_THROW(list.Get(2), std::out_of_range);
}

} // namespace
} // namespace sv

namespace sv {
namespace {

// The ID3v2 frames that share a field's name without being the field: the content group beside
// the title, the original artist and album, player data and a comment of another language; the
// artist a frame of two values.
constexpr const char* kId3v2OtherFrames = "t = ID3()\n"
                                          "t.add(TIT2(encoding=3, text='Song'))\n"
                                          "t.add(TIT1(encoding=3, text='Group'))\n"
                                          "t.add(TPE1(encoding=3, text=['Ann', 'Bob']))\n"
                                          "t.add(TOPE(encoding=3, text='Orig Artist'))\n"
                                          "t.add(TALB(encoding=3, text='Album'))\n"
                                          "t.add(TOAL(encoding=3, text='Orig Album'))\n"
                                          "t.add(COMM(encoding=3, lang='eng', desc='', text='Hello'))\n"
                                          "t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text=' 21C'))\n"
                                          "t.add(COMM(encoding=3, lang='fra', desc='', text='Bonjour'))\n"
                                          "t.save(path, v2_version=4, v1=0)\n";

using TagItems = std::multimap<std::string, std::string>;

// Only the line that is the field counts as held, gives its values to another kind and takes an
// edit: the tag editor's Update (WriteBasicTags with the fields as the editor shows them) on files
// made by lame, flac and mutagen, each kind read by mutagen or metaflac after, and the next open.
TEST(ProgramFunctions, OnlyTheFieldItselfIsHeldAndPassedOn)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac");
    const struct
    {
        const char* what;
        const char* extension;
        std::string mutagen; // what mutagen puts on the file
        WideString artist, title, album, comment; // as the editor then shows and passes them
        std::uint8_t mask;
        // Each kind after the write as mutagen (ID3v2 as stored, APEv2) and metaflac read them;
        // the kind the next open shows and its title.
        TagItems id3v2, ape, vorbis;
        std::uint32_t shown;
        WideString shownTitle;
    } cases[] = {
        {"an ID3v2-only MP3, every kind written: the new APEv2 tag takes the fields alone",
         ".mp3",
         kId3v2OtherFrames,
         u"Ann; Bob",
         u"New",
         u"Album",
         u"Hello",
         tkAll,
         {{"TIT2", "New"},
          {"TIT1", "Group"},
          {"TPE1", "Ann"},
          {"TPE1", "Bob"},
          {"TOPE", "Orig Artist"},
          {"TALB", "Album"},
          {"TOAL", "Orig Album"},
          {"COMM::eng", "Hello"},
          {"COMM:iTunNORM:eng", " 21C"},
          {"COMM::fra", "Bonjour"}},
         {{"TITLE", "New"}, {"ARTIST", "Ann"}, {"ARTIST", "Bob"}, {"ALBUM", "Album"}, {"COMMENT", "Hello"}},
         {},
         tkApeV2,
         u"New"},
        {"a FLAC file whose comments are built from the ID3v2 tag in front",
         ".flac",
         kId3v2OtherFrames,
         u"Ann",
         u"New",
         u"Album",
         u"Hello",
         tkAll,
         {{"TIT2", "New"},
          {"TIT1", "Group"},
          {"TPE1", "Ann"},
          {"TPE1", "Bob"},
          {"TOPE", "Orig Artist"},
          {"TALB", "Album"},
          {"TOAL", "Orig Album"},
          {"COMM::eng", "Hello"},
          {"COMM:iTunNORM:eng", " 21C"},
          {"COMM::fra", "Bonjour"}},
         {},
         {{"TITLE", "New"}, {"ARTIST", "Ann"}, {"ARTIST", "Bob"}, {"ALBUM", "Album"}, {"COMMENT", "Hello"}},
         tkVorbis,
         u"New"},
        {"an ID3v2 tag of the content group alone gains no title beside a shown APEv2 tag",
         ".mp3",
         "a = APEv2()\n"
         "a['Title'] = 'Song'\n"
         "a['Artist'] = 'Ann'\n"
         "a.save(path)\n"
         "t = ID3()\n"
         "t.add(TIT1(encoding=3, text='Group'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.save(path, v2_version=3, v1=0)\n",
         u"Ann",
         u"New",
         u"",
         u"",
         tkId3v2 | tkApeV2,
         {{"TIT1", "Group"}, {"TPE1", "Ann"}},
         {{"TITLE", "New"}, {"ARTIST", "Ann"}},
         {},
         tkApeV2,
         u"New"},
        {"an empty APEv2 artist item is no artist: an artist edit leaves it, ID3v2 stays shown",
         ".mp3",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.add(TCOM(encoding=3, text='Composer'))\n"
         "t.save(path, v2_version=3, v1=0)\n"
         "a = APEv2()\n"
         "a['Artist'] = ''\n"
         "a['Album'] = 'Album'\n"
         "a.save(path)\n",
         u"Bob",
         u"Song",
         u"",
         u"",
         tkId3v2 | tkApeV2,
         {{"TIT2", "Song"}, {"TPE1", "Bob"}, {"TCOM", "Composer"}},
         {{"ARTIST", ""}, {"ALBUM", "Album"}},
         {},
         tkId3v2,
         u"Song"},
    };
    test::TempDir dir;
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.path() / ("song" + std::to_string(n++) + c.extension);
        const bool flac = std::string(c.extension) == ".flac";
        ASSERT_TRUE(flac ? test::makeFlac(file, 0.5) : test::makeMp3(file, {}, 0.5));
        ASSERT_TRUE(test::mutagenEdit(file, c.mutagen));

        EXPECT_TRUE(WriteBasicTagsToPath(file.string(), sink, c.artist, c.title, c.album, u"", u"", u"", c.comment,
                                         c.mask));

        EXPECT_EQ(test::mutagenId3v2Tags(file, true), c.id3v2);
        if (!flac) {
            EXPECT_EQ(test::mutagenTags(file, "ape"), c.ape);
        }
        if (flac) {
            TagItems vorbis;
            for (const std::string& line : test::flacCommentLines(file))
                vorbis.emplace(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
            EXPECT_EQ(vorbis, c.vorbis);
        }
        TAudioFile again;
        again.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(again.Open());
        EXPECT_EQ(again.Decoder()->TagsReadFrom(), c.shown);
        TMetaTag shown;
        shown.SetOptions(static_cast<std::uint8_t>(again.Decoder()->TagsPresent()));
        shown.SetLines(&again.Decoder()->Tags());
        EXPECT_EQ(WideToUtf8Text(shown.GetValue(u"title")), WideToUtf8Text(c.shownTitle));
    }
    EXPECT_FALSE(log.HasErrors());
}


// The editor's Update and Add (WriteBasicTags with the fields as the editor shows them, the title
// typed anew) on files made by lame and flac, tagged by mutagen: a field's values reach every kind
// as values, also one that holds "; ", and a genre given by its number reaches every kind built
// by its name; each kind read by mutagen or metaflac after, and what the next open shows.
TEST(ProgramFunctions, ValuesAndNumberedGenresReachEveryKindAsTheyAre)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac");
    const struct
    {
        const char* what;
        const char* extension;
        std::string mutagen;
        std::uint8_t mask;
        WideString shownArtist, shownGenre, shownComment; // at the open before the write
        std::optional<WideString> typedComment;           // else the comment goes back as shown
        // After the write, as mutagen (ID3v2 as stored, APEv2 and ID3v1) and metaflac read them.
        TagItems id3v2, ape, vorbis;
        std::string id3v1Artist, id3v1Genre;
        WideString nextArtist, nextGenre, nextComment; // what the next open shows
    } cases[] = {
        {"an ID3v2.4 frame of two values, one holding \"; \": new APEv2 and ID3v1 tags take them as two",
         ".mp3",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text=['Earth; Wind', 'Fire']))\n"
         "t.add(TCON(encoding=3, text='(17)'))\n"
         "t.save(path, v2_version=4, v1=0)\n",
         tkAll,
         u"Earth; Wind; Fire",
         u"Rock",
         u"",
         std::nullopt,
         {{"TIT2", "New"}, {"TPE1", "Earth; Wind"}, {"TPE1", "Fire"}, {"TCON", "(17)"}},
         {{"TITLE", "New"}, {"ARTIST", "Earth; Wind"}, {"ARTIST", "Fire"}, {"GENRE", "Rock"}},
         {},
         "Earth; Wind",
         "Rock",
         u"Earth; Wind; Fire",
         u"Rock",
         u""},
        {"a genre given as its number alone is passed on by its name",
         ".mp3",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.add(TCON(encoding=3, text='17'))\n"
         "t.save(path, v2_version=3, v1=0)\n",
         tkId3v2 | tkApeV2,
         u"Ann",
         u"Rock",
         u"",
         std::nullopt,
         {{"TIT2", "New"}, {"TPE1", "Ann"}, {"TCON", "17"}},
         {{"TITLE", "New"}, {"ARTIST", "Ann"}, {"GENRE", "Rock"}},
         {},
         "",
         "",
         u"Ann",
         u"Rock",
         u""},
        {"a genre refined after its number is passed on by the number's name",
         ".mp3",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.add(TCON(encoding=3, text='(4)Eurodisco'))\n"
         "t.save(path, v2_version=3, v1=0)\n",
         tkId3v2 | tkApeV2,
         u"Ann",
         u"Disco",
         u"",
         std::nullopt,
         {{"TIT2", "New"}, {"TPE1", "Ann"}, {"TCON", "(4)Eurodisco"}},
         {{"TITLE", "New"}, {"ARTIST", "Ann"}, {"GENRE", "Disco"}},
         {},
         "",
         "",
         u"Ann",
         u"Disco",
         u""},
        {"a FLAC comment block built from the ID3v2 tag in front: two values and the genre's name "
         "(the block's first artist line is the one shown)",
         ".flac",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text=['Earth; Wind', 'Fire']))\n"
         "t.add(TCON(encoding=3, text='(17)'))\n"
         "t.save(path, v2_version=4, v1=0)\n",
         tkAll,
         u"Earth; Wind",
         u"Rock",
         u"",
         std::nullopt,
         {{"TIT2", "New"}, {"TPE1", "Earth; Wind"}, {"TPE1", "Fire"}, {"TCON", "(17)"}},
         {},
         {{"TITLE", "New"}, {"ARTIST", "Earth; Wind"}, {"ARTIST", "Fire"}, {"GENRE", "Rock"}},
         "",
         "",
         u"Earth; Wind",
         u"Rock",
         u""},
        {"an APEv2 comment of two values is shown as values; one typed there reaches the ID3v2 "
         "comment whole",
         ".mp3",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.add(COMM(encoding=3, lang='eng', desc='', text=['one', 'two']))\n"
         "t.save(path, v2_version=3, v1=0)\n"
         "a = APEv2()\n"
         "a['Title'] = 'Song'\n"
         "a['Artist'] = 'Ann'\n"
         "a['Comment'] = 'one\\x00two'\n"
         "a.save(path)\n",
         tkId3v2 | tkApeV2,
         u"Ann",
         u"",
         u"one; two",
         u"one; two; three",
         {{"TIT2", "New"},
          {"TPE1", "Ann"},
          {"COMM:Comments:eng", "one"},
          {"COMM:Comments:eng", "two"},
          {"COMM:Comments:eng", "three"}},
         {{"TITLE", "New"}, {"ARTIST", "Ann"}, {"COMMENT", "one"}, {"COMMENT", "two"}, {"COMMENT", "three"}},
         {},
         "",
         "",
         u"Ann",
         u"",
         u"one; two; three"},
    };
    test::TempDir dir;
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.path() / ("values" + std::to_string(n++) + c.extension);
        const bool flac = std::string(c.extension) == ".flac";
        ASSERT_TRUE(flac ? test::makeFlac(file, 0.5) : test::makeMp3(file, {}, 0.5));
        ASSERT_TRUE(test::mutagenEdit(file, c.mutagen));

        // The fields as the editor shows them (ShowFields), the title typed anew.
        const auto shownAtOpen = [&file](std::u16string_view field) {
            TAudioFile opened;
            opened.SetFileName(Utf8ToWideText(file.string()));
            if (!opened.Open()) return WideString(u"<not opened>");
            TMetaTag shown;
            shown.SetOptions(static_cast<std::uint8_t>(opened.Decoder()->TagsPresent()));
            shown.SetLines(&opened.Decoder()->Tags());
            return shown.GetValue(field);
        };
        EXPECT_EQ(WideToUtf8Text(shownAtOpen(u"artist")), WideToUtf8Text(c.shownArtist));
        EXPECT_EQ(WideToUtf8Text(shownAtOpen(u"genre")), WideToUtf8Text(c.shownGenre));
        EXPECT_EQ(WideToUtf8Text(shownAtOpen(u"comments")), WideToUtf8Text(c.shownComment));
        EXPECT_TRUE(WriteBasicTagsToPath(file.string(), sink, shownAtOpen(u"artist"), u"New",
                                         shownAtOpen(u"album"), shownAtOpen(u"year"), shownAtOpen(u"genre"),
                                         shownAtOpen(u"track"),
                                         c.typedComment.value_or(shownAtOpen(u"comments")), c.mask));

        EXPECT_EQ(test::mutagenId3v2Tags(file, true), c.id3v2);
        if (flac) {
            TagItems vorbis;
            for (const std::string& line : test::flacCommentLines(file))
                vorbis.emplace(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
            EXPECT_EQ(vorbis, c.vorbis);
        } else {
            EXPECT_EQ(test::mutagenTags(file, "ape"), c.ape);
            auto id3v1 = test::mutagenId3v1(file);
            EXPECT_EQ(id3v1["TPE1"], c.id3v1Artist);
            EXPECT_EQ(id3v1["TCON"], c.id3v1Genre);
        }
        EXPECT_EQ(WideToUtf8Text(shownAtOpen(u"artist")), WideToUtf8Text(c.nextArtist));
        EXPECT_EQ(WideToUtf8Text(shownAtOpen(u"genre")), WideToUtf8Text(c.nextGenre));
        EXPECT_EQ(WideToUtf8Text(shownAtOpen(u"comments")), WideToUtf8Text(c.nextComment));
    }
    EXPECT_FALSE(log.HasErrors());
}

// ID3v1 stores a genre as one byte: a number the byte cannot hold names no genre and is stored as
// none, not as the genre its low bits would give; a byte outside the list read from a file goes
// back as it came. Through the editor's Update on an MP3 made by lame, read back by mutagen.
TEST(ProgramFunctions, AGenreNumberNoByteHoldsIsStoredAsNone)
{
    SV_REQUIRE_TOOLS("lame");
    const struct
    {
        WideString typed;
        int stored; // the genre byte
    } cases[] = {{u"300", 255}, {u"256", 255}, {u"17", 17},   {u"(17)", 17},
                 {u"Rock", 17}, {u"200", 200}, {u"Nope", 255}};
    test::TempDir dir;
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8Text(c.typed));
        const auto file = dir.path() / ("genre" + std::to_string(n++) + ".mp3");
        ASSERT_TRUE(test::makeMp3(file, {}, 0.5));
        ASSERT_TRUE(
            WriteBasicTagsToPath(file.string(), sink, u"Ann", u"Song", u"", u"", c.typed, u"", u"", tkId3v1));
        const std::string bytes = test::readFile(file);
        ASSERT_GE(bytes.size(), 128u);
        ASSERT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
        EXPECT_EQ(static_cast<unsigned char>(bytes.back()), c.stored);
        EXPECT_EQ(test::mutagenId3v1(file)["TPE1"], "Ann");
    }
    EXPECT_FALSE(log.HasErrors());
}

} // namespace
} // namespace sv

namespace sv {
namespace {

// An ID3v1 tag of these fields, appended by hand (mutagen writes ID3v1 only from the ID3v2
// frames): Python code for mutagenEdit.
std::string appendTitledId3v1(const std::string& title, const std::string& artist)
{
    return "def _f(s, n): return s.encode('latin-1')[:n].ljust(n, b'\\0')\n"
           "open(path, 'ab').write(b'TAG' + _f('" +
           title + "', 30) + _f('" + artist + "', 30) + _f('', 30) + _f('', 4) + _f('', 30) + b'\\xff')\n";
}

// A field whose own frame is absent shows nothing, whatever another frame under its name holds
// (the original artist, the content group, player data in a comment, an APEv2 item of a NUL
// alone), and the editor's Update of the value typed writes it, also where it equals that other
// frame's text. Files made by lame and tagged by mutagen; each kind read by mutagen after the
// editor's WriteBasicTags, and what the next open shows.
TEST(ProgramFunctions, AFieldWhoseFrameIsAbsentShowsNothingAndAnEditWritesIt)
{
    SV_REQUIRE_TOOLS("lame");
    const struct
    {
        const char* what;
        std::string mutagen;
        // As the editor shows the song when it opens.
        std::uint32_t shownBefore;
        WideString artistBefore, titleBefore, commentBefore;
        // What the user then passes to Update, and the kinds written.
        WideString artist, title, year, comment;
        std::uint8_t mask;
        // After: the ID3v2 frames as stored, the APEv2 items (nullopt: as before), the ID3v1
        // artist ("<none>": no ID3v1 tag); the next open's kind, artist and title.
        TagItems id3v2;
        std::optional<TagItems> ape;
        const char* id3v1Artist;
        std::uint32_t shownAfter;
        WideString artistAfter, titleAfter;
    } cases[] = {
        {"the original artist alone is no artist: its text typed is written as the artist",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TOPE(encoding=3, text='Ann'))\n"
         "t.save(path, v2_version=3, v1=0)\n" +
             appendTitledId3v1("Song", "Zed"),
         tkId3v2,
         u"",
         u"Song",
         u"",
         u"Ann",
         u"Song",
         u"",
         u"",
         tkId3v1 | tkId3v2,
         {{"TIT2", "Song"}, {"TOPE", "Ann"}, {"TPE1", "Ann"}},
         TagItems{},
         "Ann",
         tkId3v2,
         u"Ann",
         u"Song"},
        {"the content group alone is no title: a year edit that builds an APEv2 tag shows none",
         "t = ID3()\n"
         "t.add(TIT1(encoding=3, text='Classical'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.save(path, v2_version=3, v1=0)\n",
         tkId3v2,
         u"Ann",
         u"",
         u"",
         u"Ann",
         u"",
         u"1999",
         u"",
         tkAll,
         {{"TIT1", "Classical"}, {"TPE1", "Ann"}, {"TYER", "1999"}},
         TagItems{{"ARTIST", "Ann"}, {"YEAR", "1999"}},
         "Ann",
         tkApeV2,
         u"Ann",
         u""},
        {"player data in a comment is no comment: its text typed is written as the comment",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text='Note'))\n"
         "t.save(path, v2_version=3, v1=0)\n",
         tkId3v2,
         u"Ann",
         u"Song",
         u"",
         u"Ann",
         u"Song",
         u"",
         u"Note",
         tkId3v2,
         {{"TIT2", "Song"}, {"TPE1", "Ann"}, {"COMM:iTunNORM:eng", "Note"}, {"COMM:Comments:eng", "Note"}},
         TagItems{},
         "<none>",
         tkId3v2,
         u"Ann",
         u"Song"},
        {"an APEv2 artist item of a NUL alone holds no artist: the ID3v2 tag stays shown",
         "t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.save(path, v2_version=3, v1=0)\n"
         "a = APEv2()\n"
         "a['Artist'] = '\\x00'\n"
         "a['Album'] = 'Album'\n"
         "a.save(path)\n",
         tkId3v2,
         u"Ann",
         u"Song",
         u"",
         u"Ann",
         u"Song",
         u"2001",
         u"",
         tkId3v2 | tkApeV2,
         {{"TIT2", "Song"}, {"TPE1", "Ann"}, {"TYER", "2001"}},
         std::nullopt,
         "<none>",
         tkId3v2,
         u"Ann",
         u"Song"},
    };
    test::TempDir dir;
    TKLog log((dir / "sv.log").string(), false, 100, true);
    TKLogSink sink(&log);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.path() / ("absent" + std::to_string(n++) + ".mp3");
        ASSERT_TRUE(test::makeMp3(file, {}, 0.5));
        ASSERT_TRUE(test::mutagenEdit(file, c.mutagen));
        const TagItems apeBefore = test::mutagenTags(file, "ape");

        TAudioFile song;
        song.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(song.Open());
        TMetaTag before;
        before.SetOptions(static_cast<std::uint8_t>(song.Decoder()->TagsPresent()));
        before.SetLines(&song.Decoder()->Tags());
        EXPECT_EQ(song.Decoder()->TagsReadFrom(), c.shownBefore);
        EXPECT_EQ(WideToUtf8Text(before.GetValue(u"artist")), WideToUtf8Text(c.artistBefore));
        EXPECT_EQ(WideToUtf8Text(before.GetValue(u"title")), WideToUtf8Text(c.titleBefore));
        EXPECT_EQ(WideToUtf8Text(before.GetValue(u"comments")), WideToUtf8Text(c.commentBefore));
        EXPECT_TRUE(WriteBasicTags(song, sink, c.artist, c.title, u"", c.year, u"", u"", c.comment, c.mask));
        song.Close();

        EXPECT_EQ(test::mutagenId3v2Tags(file, true), c.id3v2);
        EXPECT_EQ(test::mutagenTags(file, "ape"), c.ape ? *c.ape : apeBefore);
        const auto id3v1 = test::mutagenId3v1(file);
        const auto artist = id3v1.find("TPE1");
        EXPECT_EQ(id3v1.empty() ? "<none>" : artist == id3v1.end() ? "" : artist->second, c.id3v1Artist);

        TAudioFile again;
        again.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(again.Open());
        EXPECT_EQ(again.Decoder()->TagsReadFrom(), c.shownAfter);
        TMetaTag shown;
        shown.SetOptions(static_cast<std::uint8_t>(again.Decoder()->TagsPresent()));
        shown.SetLines(&again.Decoder()->Tags());
        EXPECT_EQ(WideToUtf8Text(shown.GetValue(u"artist")), WideToUtf8Text(c.artistAfter));
        EXPECT_EQ(WideToUtf8Text(shown.GetValue(u"title")), WideToUtf8Text(c.titleAfter));
    }
    EXPECT_FALSE(log.HasErrors());
}

} // namespace
} // namespace sv
