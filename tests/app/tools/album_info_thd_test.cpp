// The album writer on its own, run on the test's thread: a write the file system refuses is
// logged and the run goes on, a file without any tag kind gets nothing, a file that cannot be
// opened is skipped.
#include "app/tools/album_info_dlg.h"

#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/exceptions.h"
#include "components/core/safe_file_testing.h"
#include "components/core/string_conversions.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

namespace sv {
namespace {

namespace fs = std::filesystem;

// Without the capabilities that let root write anywhere, for the life of the guard (this
// thread only, which is the one that writes).
class NoRootOverride
{
public:
    NoRootOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~NoRootOverride()
    {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

std::string infoValue(const std::multimap<std::string, std::string>& tags, const std::string& key)
{
    const auto it = tags.find(key);
    return it == tags.end() ? std::string("<none>") : it->second;
}

TEST(AlbumInfoThdTest, RefusedWritesAreLoggedAndTheRunGoesOn)
{
    test::TempDir dir;
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    const fs::path refused = locked / "refused.mp3";
    const fs::path broken = dir / "broken.mp3";
    const fs::path bare = dir / "bare.mp3";
    const fs::path good = dir / "good.mp3";
    ASSERT_TRUE(test::makeMp3(refused, {"--ta", "Old", "--add-id3v2", "--id3v2-only"}, 0.3));
    ASSERT_TRUE(test::makeMp3(good, {"--ta", "Old", "--tt", "Kept", "--add-id3v2", "--id3v2-only"}, 0.3));
    ASSERT_TRUE(test::makeMp3(bare, {}, 0.3));
    test::writeFile(broken, "not audio at all");
    const std::string refusedBefore = test::readFile(refused);
    const std::string bareBefore = test::readFile(bare);
    ::chmod(refused.c_str(), 0444);
    ::chmod(locked.c_str(), 0555);

    TAlbumInfoThd worker({refused.string(), broken.string(), bare.string(), good.string()}, "New", "Album",
                         "2001", "Jazz");
    {
        NoRootOverride guard;
        worker.RunToEnd();
    }
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(worker.CurrentIndex(), 4);

    TKLog log{(dir / "test.log").string(), false, 1000, true};
    worker.Log().ForwardTo(&log);
    bool refusedLogged = false;
    bool brokenLogged = false;
    for (const std::string& line : log.Lines()) {
        if (line.find("Unable to write Tags to file : " + refused.string() + " [Permission denied]") !=
            std::string::npos)
            refusedLogged = true;
        if (line.find("Unable to open file : " + broken.string()) != std::string::npos) brokenLogged = true;
        EXPECT_EQ(line.find(bare.string()), std::string::npos) << line;
        EXPECT_EQ(line.find(good.string()), std::string::npos) << line;
    }
    EXPECT_TRUE(refusedLogged);
    EXPECT_TRUE(brokenLogged);
    EXPECT_EQ(test::readFile(refused), refusedBefore);
    EXPECT_EQ(test::readFile(bare), bareBefore);
    const auto tags = test::mutagenId3v2Tags(good, true);
    EXPECT_EQ(infoValue(tags, "TPE1"), "New");
    EXPECT_EQ(infoValue(tags, "TALB"), "Album");
    EXPECT_EQ(infoValue(tags, "TCON"), "Jazz");
    EXPECT_EQ(infoValue(tags, "TIT2"), "Kept");
}

// Every failed write names its reason: the system's words for a full disk, and the kind a
// format has no place for (a FLAC file without a comment block, tagged only behind its audio).
TEST(AlbumInfoThdTest, AFailedWriteNamesItsReason)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac");
    test::TempDir dir;
    const fs::path full = dir / "full.mp3";
    const fs::path flac = dir / "behind.flac";
    ASSERT_TRUE(test::makeMp3(full, {"--ta", "Old", "--add-id3v2", "--id3v2-only"}, 0.3));
    ASSERT_TRUE(test::makeFlac(flac, 0.3));
    ASSERT_TRUE(test::runTool({"metaflac", "--remove", "--block-type=VORBIS_COMMENT", flac.string()}).ok());
    std::string id3v1(128, '\0');
    id3v1.replace(0, 3, "TAG");
    id3v1.replace(33, 3, "Old");
    test::writeFile(flac, test::readFile(flac) + id3v1);
    const struct
    {
        fs::path file;
        bool diskFull;
        std::string reason;
    } cases[] = {
        {full, true, "No space left on device"},
        {flac, false, "a tag kind this file type cannot hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const std::string before = test::readFile(c.file);
        // Longer than any padding: the tag is rewritten through a temporary file.
        TAlbumInfoThd worker({c.file.string()}, std::string(8192, 'N'), "", "", "");
        if (c.diskFull)
            SetSafeFileFaultHook([](SafeFileStep step) {
                if (step == SafeFileStep::SyncFile) RaiseLastOSError(ENOSPC);
            });
        worker.RunToEnd();
        SetSafeFileFaultHook({});
        TKLog log{(dir / "test.log").string(), false, 1000, true};
        worker.Log().ForwardTo(&log);
        const std::string expected =
            "Unable to write Tags to file : " + c.file.string() + " [" + c.reason + "]";
        const std::vector<std::string> lines = log.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(expected) != std::string::npos;
        })) << ::testing::PrintToString(lines);
        EXPECT_TRUE(test::readFile(c.file) == before);
    }
}

// The year applied to an MP3 is its whole date in the ID3v2.3 tag, as mutagen and ffprobe read
// it: a full date as year and date (TYER, TDAT), and a plain year with no day and month left
// of the song's old date.
TEST(AlbumInfoThdTest, TheYearAppliedToAnMp3IsItsWholeDate)
{
    SV_REQUIRE_TOOLS("lame", "ffprobe");
    test::TempDir dir;
    const struct
    {
        const char* what;
        const char* dated; // the song's date before, in the ID3v2.3 tag mutagen writes
        const char* applied;
        const char* date; // as mutagen and ffprobe read it after
    } cases[] = {{"a full date applied to a song of another year", "2001", "1998-05-12", "1998-05-12"},
                 {"a year applied to a song dated to the day", "1998-05-12", "2001", "2001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / (std::string(c.applied) + ".mp3");
        ASSERT_TRUE(test::makeMp3(file, {}, 0.3));
        ASSERT_TRUE(test::mutagenEdit(file, std::string("t = ID3()\nt.add(TIT2(encoding=3, text='Song'))\n"
                                                        "t.add(TDRC(encoding=3, text='") +
                                                c.dated + "'))\nt.save(path, v2_version=3)\n"));

        TAlbumInfoThd worker({file.string()}, std::nullopt, std::nullopt, c.applied, std::nullopt);
        worker.RunToEnd();

        const auto r = test::runPython("import sys, mutagen\nprint(';'.join(mutagen.File(sys.argv[1], "
                                       "easy=True).get('date', [])))\n",
                                       {file.string()});
        EXPECT_EQ(r.out, std::string(c.date) + "\n") << r.err;
        EXPECT_EQ(test::ffprobeTags(file)["date"], c.date);
        const auto stored = test::mutagenId3v2Tags(file, true);
        EXPECT_EQ(infoValue(stored, "TYER"), std::string(c.date).substr(0, 4));
        EXPECT_EQ(infoValue(stored, "TIT2"), "Song");
    }
}

// A year applied with blanks around it is stored without them, in each kind of an MP3 made by
// lame with ID3v2 and ID3v1 tags: the year 1999 for mutagen and ffprobe, and at the next open.
TEST(AlbumInfoThdTest, AYearAppliedWithBlanksIsStoredWithoutThem)
{
    SV_REQUIRE_TOOLS("lame", "ffprobe");
    test::TempDir dir;
    const fs::path file = dir / "song.mp3";
    ASSERT_TRUE(test::makeMp3(file, {"--tt", "One", "--ta", "Band", "--ty", "1990", "--add-id3v2"}, 0.3));
    ASSERT_EQ(test::mutagenId3v1(file)["TDRC"], "1990");

    TAlbumInfoThd worker({file.string()}, std::nullopt, std::nullopt, "  1999 ", std::nullopt);
    worker.RunToEnd();

    const auto stored = test::mutagenId3v2Tags(file, true);
    EXPECT_EQ(infoValue(stored, "TYER"), "1999");
    EXPECT_EQ(infoValue(stored, "TDRC"), "<none>");
    EXPECT_EQ(test::mutagenId3v1(file)["TDRC"], "1999");
    EXPECT_EQ(test::ffprobeTags(file)["date"], "1999");
    TAudioFile audio;
    audio.SetFileName(Utf8ToWideText(file.string()));
    ASSERT_TRUE(audio.Open());
    EXPECT_EQ(audio.Decoder()->GetTag(u"YEAR"), u"1999");
}

// A version 2.3 frame: identifier, size, no status flags, format flags, data.
std::string Frame23(const std::string& id, char format, const std::string& data)
{
    std::string frame = id;
    for (int shift : {24, 16, 8, 0})
        frame += static_cast<char>((data.size() >> shift) & 0xFF);
    return frame + '\0' + format + data;
}

// An MP3 whose APEv2 tag takes precedence (it names the artist) and whose ID3v2 tag has a
// title, a genre and comments of its own, one of them grouped and one encrypted: the genre
// applied alone goes into both tags, and every other frame and item stays as it was.
TEST(AlbumInfoThdTest, TheOtherTagKindTakesTheAppliedFieldsAlone)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const fs::path file = dir / "both.mp3";
    ASSERT_TRUE(test::makeMp3(file, {}, 0.3));
    // Written by hand: mutagen writes no grouped or encrypted frame.
    const std::string title = Frame23("TIT2", '\0', std::string("\0Id3 Title", 10));
    const std::string shown = Frame23("COMM", '\0', std::string("\0eng\0Shown note", 15));
    const std::string grouped = Frame23("COMM", '\x20', std::string("\x07\0eng\0Grouped note", 18));
    const std::string encrypted = Frame23("COMM", '\x40', "\x81secret!!");
    const std::string frames = title + Frame23("TPE1", '\0', std::string("\0Artist", 7)) +
                               Frame23("TCON", '\0', std::string("\0Rock", 5)) + shown + grouped + encrypted +
                               Frame23("TCOM", '\0', std::string("\0Composer", 9));
    std::string tag = "ID3\x03";
    tag += std::string(2, '\0');
    for (int shift : {21, 14, 7, 0})
        tag += static_cast<char>((frames.size() >> shift) & 0x7F);
    test::writeFile(file, tag + frames + test::readFile(file));
    ASSERT_TRUE(test::mutagenEdit(file, "a = APEv2()\n"
                                        "a['Artist'] = 'Artist'\n"
                                        "a['Title'] = 'Ape Title'\n"
                                        "a['Lyrics'] = 'La la la la'\n"
                                        "a.save(path)\n"));
    const auto apeBefore = test::mutagenTags(file, "ape");
    ASSERT_EQ(infoValue(apeBefore, "TITLE"), "Ape Title");

    TAlbumInfoThd worker({file.string()}, std::nullopt, std::nullopt, std::nullopt, "Jazz");
    worker.RunToEnd();

    const std::string after = test::readFile(file);
    for (const std::string* frame : {&title, &shown, &grouped, &encrypted})
        EXPECT_NE(after.find(*frame), std::string::npos) << "frame kept: " << frame->substr(0, 4);
    const auto id3v2 = test::mutagenId3v2Tags(file, true);
    EXPECT_EQ(infoValue(id3v2, "TIT2"), "Id3 Title");
    EXPECT_EQ(infoValue(id3v2, "TCON"), "Jazz");
    EXPECT_EQ(infoValue(id3v2, "TCOM"), "Composer");
    auto apeExpected = apeBefore;
    apeExpected.emplace("GENRE", "Jazz");
    EXPECT_EQ(test::mutagenTags(file, "ape"), apeExpected);
}

// Album Infos sets in a tag of another kind than the one shown only the fields it holds: an
// APEv2 tag of gain items gains no artist (which would make it the tag shown from then on, and
// hide the ID3v2 tag's own frames), an ID3v2 tag without a genre gains none. Files made by lame,
// tagged and read back by mutagen; the next open shows the kind it showed before.
TEST(AlbumInfoThdTest, AnotherKindGainsNoFieldItLacked)
{
    SV_REQUIRE_TOOLS("lame");
    const std::string id3v2 = "t = ID3()\n"
                              "t.add(TIT2(encoding=1, text='Title'))\n"
                              "t.add(TPE1(encoding=1, text='Old'))\n"
                              "t.add(TALB(encoding=1, text='Old Album'))\n"
                              "t.add(TPE2(encoding=1, text='The Band'))\n"
                              "t.add(TPOS(encoding=0, text='1/2'))\n"
                              "t.save(path, v2_version=3, v1=0)\n";
    const struct
    {
        const char* name;
        std::string tags;
        std::uint32_t shown;
        const char* apeGenre;   // after
        const char* id3v2Genre; // after
    } cases[] = {
        {"ID3v2 shown, APEv2 of gain items",
         id3v2 + "a = APEv2()\na['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\na['MP3GAIN_UNDO'] = '+004,+004,N'\n"
                 "a.save(path)\n",
         tkId3v2, "<none>", "Jazz"},
        {"APEv2 shown, ID3v2 without a genre",
         id3v2 + "a = APEv2()\na['Artist'] = 'Old'\na['Album'] = 'Old Album'\na.save(path)\n", tkApeV2,
         "Jazz", "<none>"},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("song" + std::to_string(n++) + ".mp3");
        ASSERT_TRUE(test::makeMp3(file, {}, 0.3));
        ASSERT_TRUE(test::mutagenEdit(file, c.tags));
        const auto apeBefore = test::mutagenTags(file, "ape");
        const auto id3v2Before = test::mutagenId3v2Tags(file, true);

        TAlbumInfoThd worker({file.string()}, "New", "Record", std::nullopt, "Jazz");
        worker.RunToEnd();

        auto apeExpected = apeBefore;
        auto id3v2Expected = id3v2Before;
        const auto set = [](std::multimap<std::string, std::string>& items, const std::string& key,
                            const std::string& to) {
            if (items.erase(key) == 0 && to == "<none>") return;
            if (to != "<none>") items.emplace(key, to);
        };
        set(id3v2Expected, "TPE1", "New");
        set(id3v2Expected, "TALB", "Record");
        set(id3v2Expected, "TCON", c.id3v2Genre);
        if (apeBefore.count("ARTIST")) {
            set(apeExpected, "ARTIST", "New");
            set(apeExpected, "ALBUM", "Record");
        }
        set(apeExpected, "GENRE", c.apeGenre);
        EXPECT_EQ(test::mutagenTags(file, "ape"), apeExpected);
        EXPECT_EQ(test::mutagenId3v2Tags(file, true), id3v2Expected);
        TAudioFile audio;
        audio.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(audio.Open());
        if (c.shown == tkId3v2) {
            EXPECT_EQ(audio.Decoder()->GetTag(u"BAND"), u"The Band");
        }
    }
}

// Album Infos reads a song's artist from its own frame alone: over an original artist (TOPE)
// of the same text and no artist frame, the artist applied is written into the ID3v2 tag and
// the ID3v1 tag, which held another ("Zed"). A file made by lame, tagged by mutagen (the ID3v1
// tag appended by hand) and read back by mutagen; the next open shows the artist.
TEST(AlbumInfoThdTest, AnArtistOverTheOriginalArtistAloneIsWritten)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const fs::path file = dir / "original.mp3";
    ASSERT_TRUE(test::makeMp3(file, {}, 0.3));
    ASSERT_TRUE(test::mutagenEdit(file, "t = ID3()\n"
                                        "t.add(TIT2(encoding=3, text='Song'))\n"
                                        "t.add(TOPE(encoding=3, text='Ann'))\n"
                                        "t.save(path, v2_version=3, v1=0)\n"
                                        "open(path, 'ab').write(b'TAG' + b'Song'.ljust(30, b'\\0') + "
                                        "b'Zed'.ljust(30, b'\\0') + bytes(64) + b'\\xff')\n"));
    ASSERT_EQ(test::mutagenId3v1(file)["TPE1"], "Zed");

    TAlbumInfoThd worker({file.string()}, "Ann", std::nullopt, std::nullopt, std::nullopt);
    worker.RunToEnd();

    const std::multimap<std::string, std::string> id3v2 = {
        {"TIT2", "Song"}, {"TOPE", "Ann"}, {"TPE1", "Ann"}};
    EXPECT_EQ(test::mutagenId3v2Tags(file, true), id3v2);
    auto id3v1 = test::mutagenId3v1(file);
    EXPECT_EQ(id3v1["TPE1"], "Ann");
    EXPECT_EQ(id3v1["TIT2"], "Song");
    TAudioFile audio;
    audio.SetFileName(Utf8ToWideText(file.string()));
    ASSERT_TRUE(audio.Open());
    EXPECT_EQ(audio.Decoder()->TagsReadFrom(), tkId3v2);
    EXPECT_EQ(WideToUtf8Text(audio.Decoder()->GetTag(u"ARTIST")), "Ann");
}

} // namespace
} // namespace sv
