// The album wizard's worker on real files: tag kinds outside the mask go only after the file
// took the disc's data, a move never replaces a file, and reply text stays inside the base.
#include "app/dialogs/freedb_thd.h"

#include "app/dialogs/freedb_wizard_rules.h"
#include "app/shared/organizer_naming.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/string_conversions.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace sv;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> runJob(TFreeDBThd& job, const test::TempDir& dir)
{
    job.RunToEnd();
    TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
    job.Log().ForwardTo(&log);
    return log.Lines();
}

bool logged(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

bool tagVorbis(const fs::path& file, const std::string& key, const std::string& value)
{
    return test::runPython("import sys\nfrom mutagen.oggvorbis import OggVorbis\nf = OggVorbis(sys.argv[1])\n"
                           "f[sys.argv[2]] = sys.argv[3]\nf.save()\n",
                           {file.string(), key, value})
        .ok();
}

// Every regular file below root, as paths relative to it.
std::vector<std::string> filesBelow(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() != "Sonovault.log")
            found.push_back(fs::relative(entry.path(), root).string());
    std::sort(found.begin(), found.end());
    return found;
}

// Moves and renames below dir/base by the patterns, the playlist going there too.
void moveBelowBase(TFreeDBThd& job, const test::TempDir& dir, const std::string& movePattern,
                   const std::string& renamePattern, const std::string& playlistPattern)
{
    job.Move = true;
    job.Rename = true;
    job.MovePattern = movePattern;
    job.RenamePattern = renamePattern;
    job.MoveBaseDir = (dir / "base").string() + "/";
    job.PlaylistFolder = (dir / "base").string() + "/";
    job.PlaylistPattern = playlistPattern;
}

// Moves the one song into dir/base/Band (the artist's folder).
void moveToBand(TFreeDBThd& job, const test::TempDir& dir, const fs::path& song)
{
    job.Move = true;
    job.MovePattern = "%1";
    job.MoveBaseDir = (dir / "base").string() + "/";
    job.FileList = {song.string()};
    job.Artist = "Band";
    job.Titles = {"t"};
}

} // namespace

// The wizard's first-run boxes (ID3v1 and APEv2) fit neither Ogg Vorbis nor FLAC files, nor does
// ID3v2 a FLAC file that has no such tag: the disc's data goes into the file's Vorbis comments,
// the log says so, the rename follows, and what else the comments held stays.
TEST(FreeDBThd, FilesWhoseKindIsNotTickedTakeTheirOwnKind)
{
    SV_REQUIRE_TOOLS("oggenc", "flac", "metaflac", "ffmpeg");
    const struct
    {
        const char* name;
        std::uint8_t mask;
    } cases[] = {
        {"song.ogg", tkId3v1 | tkApeV2},
        {"song.flac", tkId3v1 | tkApeV2},
        {"other.flac", tkId3v2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path song = dir / c.name;
        const bool ogg = song.extension() == ".ogg";
        if (ogg) {
            ASSERT_TRUE(test::makeOgg(song));
            ASSERT_TRUE(tagVorbis(song, "MOOD", "Calm"));
        } else {
            ASSERT_TRUE(test::makeFlac(song));
            ASSERT_TRUE(test::runTool({"metaflac", "--set-tag=MOOD=Calm", song.string()}).ok());
        }
        const std::string md5 = test::decodedAudioMd5(song);

        TFreeDBThd job;
        job.Mask = c.mask;
        job.FileList = {song.string()};
        job.Artist = "New Artist";
        job.Album = "Record";
        job.Titles = {"New Title"};
        job.Rename = true;
        job.RenamePattern = "%2";
        const auto lines = runJob(job, dir);

        const fs::path renamed = dir / ("New Title" + song.extension().string());
        ASSERT_EQ(job.FileList, std::vector<std::string>{renamed.string()});
        const auto tags = test::mutagenTags(renamed, ogg ? "vorbis" : "flac");
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"ARTIST", "New Artist"}, {"TITLE", "New Title"}, {"ALBUM", "Record"}, {"MOOD", "Calm"}}) {
            ASSERT_EQ(tags.count(key), 1u) << key;
            EXPECT_EQ(tags.find(key)->second, value);
        }
        EXPECT_EQ(test::decodedAudioMd5(renamed), md5);
        EXPECT_TRUE(logged(lines, "Vorbis comments written instead : " + song.string()));
        EXPECT_FALSE(logged(lines, "Unable"));
        EXPECT_EQ(job.Refreshed(), std::vector<std::string>{song.string()});
    }
}

TEST(FreeDBThd, OggTakesVorbisCommentsAndLosesNothingElse)
{
    SV_REQUIRE_TOOLS("oggenc", "ffmpeg");
    test::TempDir dir;
    const fs::path ogg = dir / "song.ogg";
    ASSERT_TRUE(test::makeOgg(ogg));
    const std::string md5 = test::decodedAudioMd5(ogg);
    TFreeDBThd job;
    job.Mask = tkId3v1 | tkVorbis;
    job.FileList = {ogg.string()};
    job.Artist = "Band";
    job.Album = "Record";
    job.Titles = {"One"};
    const auto lines = runJob(job, dir);
    const auto tags = test::mutagenTags(ogg, "vorbis");
    ASSERT_EQ(tags.count("TITLE"), 1u);
    EXPECT_EQ(tags.find("TITLE")->second, "One");
    EXPECT_EQ(tags.find("ARTIST")->second, "Band");
    EXPECT_EQ(test::decodedAudioMd5(ogg), md5);
    EXPECT_FALSE(logged(lines, "Unable"));
}

// A FLAC file's tags live in its Vorbis comment block: the disc's data goes there when the mask
// holds Vorbis comments, and no ID3 tag is added in front.
TEST(FreeDBThd, FlacTakesTheDiscDataInItsCommentBlock)
{
    SV_REQUIRE_TOOLS("flac", "metaflac", "ffmpeg");
    const struct
    {
        const char* what;
        std::uint8_t mask;
        const char* title;
        bool failure;
    } cases[] = {
        {"Vorbis comments", tkId3v1 | tkVorbis, "One", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path flac = dir / "song.flac";
        ASSERT_TRUE(test::makeFlac(flac));
        ASSERT_TRUE(test::runTool({"metaflac", "--set-tag=TITLE=Before", flac.string()}).ok());
        const std::string md5 = test::decodedAudioMd5(flac);
        TFreeDBThd job;
        job.Mask = c.mask;
        job.FileList = {flac.string()};
        job.Artist = "Band";
        job.Album = "Record";
        job.Titles = {"One"};
        const auto lines = runJob(job, dir);
        const auto tags = test::mutagenTags(flac, "flac");
        ASSERT_EQ(tags.count("TITLE"), 1u);
        EXPECT_EQ(tags.find("TITLE")->second, c.title);
        EXPECT_EQ(tags.count("ALBUM"), c.failure ? 0u : 1u);
        EXPECT_EQ(test::readFile(flac).substr(0, 3) == "ID3", false);
        EXPECT_TRUE(test::runTool({"flac", "-t", "-s", flac.string()}).ok());
        EXPECT_EQ(test::decodedAudioMd5(flac), md5);
        EXPECT_EQ(logged(lines, "Unable to write Tags to file : " + flac.string()), c.failure);
    }
}

// With the kinds chosen for MP3 files (ID3v1, ID3v2, APEv2), a FLAC file that carries an ID3v2
// tag in front still takes the disc's data in its comment block, where other programs read its
// tags, and keeps the block's other comments: the block is never emptied for a kind not chosen.
// The ID3v2 tag in front is kept in step. Made by flac, tagged by metaflac and mutagen.
TEST(FreeDBThd, AFlacFileKeepsItsCommentBlockWhateverKindsAreChosen)
{
    SV_REQUIRE_TOOLS("flac", "metaflac", "ffmpeg");
    test::TempDir dir;
    const fs::path flac = dir / "song.flac";
    ASSERT_TRUE(test::makeFlac(flac, 0.5));
    ASSERT_TRUE(test::runTool({"metaflac", "--set-tag=TITLE=Before", "--set-tag=ARTIST=Old",
                               "--set-tag=MOOD=Calm", flac.string()})
                    .ok());
    ASSERT_TRUE(test::mutagenEdit(flac,
                                  "t = ID3()\nt.add(TIT2(encoding=1, text='Before'))\n"
                                  "t.add(TPE1(encoding=1, text='Old'))\nt.save(path, v2_version=3, v1=0)\n"));
    const std::string md5 = test::decodedAudioMd5(flac);
    TFreeDBThd job;
    job.Mask = tkId3v1 | tkId3v2 | tkApeV2;
    job.FileList = {flac.string()};
    job.Artist = "Band";
    job.Album = "Record";
    job.Titles = {"One"};
    const auto lines = runJob(job, dir);
    EXPECT_FALSE(logged(lines, "Unable"));

    const auto listed = test::runTool({"metaflac", "--export-tags-to=-", flac.string()});
    EXPECT_EQ(listed.out, "TITLE=One\nARTIST=Band\nMOOD=Calm\nALBUM=Record\nTRACKNUMBER=1\n");
    const auto id3v2 = test::mutagenTags(flac, "id3");
    ASSERT_EQ(id3v2.count("TIT2"), 1u);
    EXPECT_EQ(id3v2.find("TIT2")->second, "One");
    EXPECT_EQ(id3v2.find("TPE1")->second, "Band");
    EXPECT_TRUE(test::runTool({"flac", "-t", "-s", flac.string()}).ok());
    EXPECT_EQ(test::decodedAudioMd5(flac), md5);
    // The next open shows the block's comments.
    TAudioFile audio;
    audio.SetFileName(Utf8ToWideText(flac.string()));
    ASSERT_TRUE(audio.Open());
    EXPECT_EQ(audio.Decoder()->GetTag(u"MOOD"), u"Calm");
    EXPECT_EQ(audio.Decoder()->GetTag(u"TITLE"), u"One");
}

// Every kind ticked takes the disc's data, also a tag of another kind than the one shown: an
// MP3's APEv2 tag of gain items keeps them and gains the artist, title, album and track, and the
// ID3v2 tag keeps its frames beyond the seven. Made by lame, tagged and read back by mutagen.
TEST(FreeDBThd, AnApeTagOfGainItemsKeepsThemAndTakesTheDiscData)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const fs::path mp3 = dir / "song.mp3";
    ASSERT_TRUE(test::makeMp3(mp3, {}, 0.5));
    ASSERT_TRUE(test::mutagenEdit(mp3, "t = ID3()\n"
                                       "t.add(TIT2(encoding=1, text='Before'))\n"
                                       "t.add(TPE1(encoding=1, text='Old'))\n"
                                       "t.add(TPE2(encoding=1, text='The Band'))\n"
                                       "t.add(TCOM(encoding=1, text='Composer'))\n"
                                       "t.add(TPOS(encoding=0, text='1/2'))\n"
                                       "t.save(path, v2_version=3, v1=0)\n"
                                       "a = APEv2()\n"
                                       "a['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\n"
                                       "a['REPLAYGAIN_TRACK_PEAK'] = '0.912000'\n"
                                       "a['MP3GAIN_UNDO'] = '+004,+004,N'\n"
                                       "a.save(path)\n"));
    const auto apeBefore = test::mutagenTags(mp3, "ape");
    TFreeDBThd job;
    job.Mask = tkId3v1 | tkId3v2 | tkApeV2;
    job.FileList = {mp3.string()};
    job.Artist = "Band";
    job.Album = "Record";
    job.Titles = {"One"};
    const auto lines = runJob(job, dir);
    EXPECT_FALSE(logged(lines, "Unable"));

    auto apeExpected = apeBefore;
    apeExpected.emplace("ARTIST", "Band");
    apeExpected.emplace("TITLE", "One");
    apeExpected.emplace("ALBUM", "Record");
    apeExpected.emplace("TRACK", "1");
    EXPECT_EQ(test::mutagenTags(mp3, "ape"), apeExpected);
    const auto id3v2 = test::mutagenTags(mp3, "id3");
    EXPECT_EQ(id3v2.find("TIT2")->second, "One");
    EXPECT_EQ(id3v2.find("TPE1")->second, "Band");
    EXPECT_EQ(id3v2.find("TPE2")->second, "The Band");
    EXPECT_EQ(id3v2.find("TCOM")->second, "Composer");
    EXPECT_EQ(id3v2.find("TPOS")->second, "1/2");
    TAudioFile audio;
    audio.SetFileName(Utf8ToWideText(mp3.string()));
    ASSERT_TRUE(audio.Open());
    EXPECT_EQ(audio.Decoder()->GetTag(u"TITLE"), u"One");
    EXPECT_EQ(audio.Decoder()->GetTag(u"ARTIST"), u"Band");
}

// The kinds the user ticks take the disc's data whether the file shows them or not, and the
// kinds outside the choice go only once they have it. Each row is an MP3 made by lame, tagged by
// mutagen in a layout other programs leave: an APEv2 tag of a gain tool's items beside the ID3
// tags, an ID3v2 tag of user-defined frames only beside an APEv2 tag that names the song, and a
// Lyrics3v2 block closed by an ID3v1 tag (which cannot go: it takes the data too). mutagen reads
// every kind back, and the next open shows the disc's data.
TEST(FreeDBThd, TheChosenKindsTakeTheDiscDataBeforeTheOthersGo)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg");
    constexpr const char* kId3Own = "t = ID3()\n"
                                    "t.add(TIT2(encoding=1, text='Before'))\n"
                                    "t.add(TPE1(encoding=1, text='Old'))\n"
                                    "t.add(TALB(encoding=1, text='Old Album'))\n"
                                    "t.save(path, v2_version=3, v1=2)\n";
    constexpr const char* kGainApe = "a = APEv2()\n"
                                     "a['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\n"
                                     "a['MP3GAIN_MINMAX'] = '080,211'\n"
                                     "a.save(path)\n";
    constexpr const char* kTxxxOnly =
        "t = ID3()\n"
        "t.add(TXXX(encoding=1, desc='replaygain_track_gain', text='-6.50 dB'))\n"
        "t.save(path, v2_version=3, v1=0)\n"
        "a = APEv2()\n"
        "a['Artist'] = 'Old'\n"
        "a['Title'] = 'Before'\n"
        "a['Album'] = 'Old Album'\n"
        "a.save(path)\n"
        "import mutagen.id3\n"
        "v1 = mutagen.id3.MakeID3v1({'TIT2': TIT2(text='Before'), "
        "'TALB': TALB(text='Old Album')})\n"
        "open(path, 'ab').write(v1)\n";
    constexpr const char* kLyricsTail =
        "lyr = b'Words of the song'\n"
        "body = b'LYRICSBEGIN' + b'IND0000211' + b'LYR' + b'%05d' % len(lyr) + lyr\n"
        "import mutagen.id3\n"
        "v1 = mutagen.id3.MakeID3v1({'TIT2': TIT2(text='Before'), "
        "'TALB': TALB(text='Old Album')})\n"
        "open(path, 'ab').write(body + b'%06d' % len(body) + b'LYRICS200' + v1)\n";
    const struct
    {
        const char* what;
        std::string made;
        std::uint8_t mask;
        bool ape;         // an APEv2 tag is left, holding the disc's data
        bool id3v2;       // an ID3v2 tag is left, holding the disc's data
        bool id3v1;       // an ID3v1 tag is left, holding the disc's data
        const char* kept; // an item of another program that stays where it was
        const char* note; // a log line that says why a kind stays
    } cases[] = {
        {"APEv2 over gain items", std::string(kId3Own) + kGainApe, tkApeV2, true, false, false,
         "REPLAYGAIN_TRACK_GAIN", nullptr},
        {"ID3v1 and APEv2 over gain items", std::string(kId3Own) + kGainApe, tkId3v1 | tkApeV2, true, false,
         true, "MP3GAIN_MINMAX", nullptr},
        {"ID3v2 over user-defined frames", kTxxxOnly, tkId3v2, false, true, false,
         "TXXX:replaygain_track_gain", nullptr},
        {"ID3v2 with an ID3v1 tag that closes a Lyrics3v2 block",
         std::string(kId3Own).replace(std::string(kId3Own).find("v1=2"), 4, "v1=0") + kGainApe + kLyricsTail,
         tkId3v2, false, true, true, nullptr, "The ID3v1 tag cannot be removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path mp3 = dir / "song.mp3";
        ASSERT_TRUE(test::makeMp3(mp3, {}, 0.5));
        ASSERT_TRUE(test::mutagenEdit(mp3, c.made));
        const std::string md5 = test::decodedAudioMd5(mp3);
        TFreeDBThd job;
        job.Mask = c.mask;
        job.FileList = {mp3.string()};
        job.Artist = "Band";
        job.Album = "Record";
        job.Titles = {"One"};
        const auto lines = runJob(job, dir);
        EXPECT_FALSE(logged(lines, "Unable"));
        if (c.note) {
            EXPECT_TRUE(logged(lines, std::string(c.note))) << c.note;
        }

        const auto ape = test::mutagenTags(mp3, "ape");
        const auto id3v2 = test::mutagenId3v2Tags(mp3);
        const auto id3v1 = test::mutagenId3v1(mp3);
        const auto valueOf = [](const std::multimap<std::string, std::string>& tags, const std::string& key) {
            const auto found = tags.find(key);
            return found == tags.end() ? std::string("(none)") : found->second;
        };
        if (c.ape) {
            EXPECT_EQ(valueOf(ape, "TITLE"), "One");
            EXPECT_EQ(valueOf(ape, "ARTIST"), "Band");
            EXPECT_EQ(valueOf(ape, "ALBUM"), "Record");
            EXPECT_EQ(valueOf(ape, "TRACK"), "1");
        } else {
            EXPECT_TRUE(ape.empty());
        }
        if (c.id3v2) {
            EXPECT_EQ(valueOf(id3v2, "TIT2"), "One");
            EXPECT_EQ(valueOf(id3v2, "TPE1"), "Band");
            EXPECT_EQ(valueOf(id3v2, "TALB"), "Record");
            EXPECT_EQ(valueOf(id3v2, "TRCK"), "1");
        } else {
            EXPECT_TRUE(id3v2.empty());
        }
        if (c.id3v1) {
            ASSERT_EQ(id3v1.count("TIT2"), 1u);
            EXPECT_EQ(id3v1.find("TIT2")->second, "One");
            EXPECT_EQ(id3v1.find("TALB")->second, "Record");
        } else {
            EXPECT_TRUE(id3v1.empty());
        }
        if (c.kept) {
            const auto& where = c.ape ? ape : id3v2;
            EXPECT_EQ(where.count(c.kept), 1u) << c.kept;
        }
        if (c.note) {
            const std::string bytes = test::readFile(mp3);
            EXPECT_NE(bytes.find("LYRICSBEGIN"), std::string::npos);
        }
        EXPECT_EQ(test::decodedAudioMd5(mp3), md5);
        TAudioFile next;
        next.SetFileName(Utf8ToWideText(mp3.string()));
        ASSERT_TRUE(next.Open());
        EXPECT_EQ(next.Decoder()->GetTag(u"TITLE"), u"One");
        EXPECT_EQ(next.Decoder()->GetTag(u"ARTIST"), u"Band");
        EXPECT_EQ(next.Decoder()->GetTag(u"ALBUM"), u"Record");
    }
}

// A chosen kind that cannot take the data (an ID3v2 tag whose header promises an extended
// header that is not there) leaves every kind of the file as it was, and the log says why the
// kinds outside the choice stayed.
TEST(FreeDBThd, KindsOutsideTheChoiceStayWhenTheChosenOnesTookNothing)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const fs::path mp3 = dir / "song.mp3";
    ASSERT_TRUE(test::makeMp3(mp3, {"--tt", "Before", "--ta", "Old", "--add-id3v2"}, 0.5));
    ASSERT_TRUE(
        test::mutagenEdit(mp3, "a = APEv2()\na['Title'] = 'Before'\na['Artist'] = 'Old'\na.save(path)\n"));
    ASSERT_TRUE(test::setBogusId3v2ExtendedHeaderFlag(mp3));
    const std::string before = test::readFile(mp3);
    TFreeDBThd job;
    job.Mask = tkId3v2;
    job.FileList = {mp3.string()};
    job.Artist = "Band";
    job.Album = "Record";
    job.Titles = {"One"};
    const auto lines = runJob(job, dir);
    EXPECT_TRUE(logged(lines, "Unable to write Tags to file : " + mp3.string()));
    EXPECT_TRUE(
        logged(lines, "Tags outside the chosen kinds kept, the chosen kinds took no data : " + mp3.string()));
    EXPECT_TRUE(test::readFile(mp3) == before) << "the file changed";
}

// A pattern that gives two files one name: the second stays where it was and says so.
TEST(FreeDBThd, AMoveNeverReplacesAFile)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg");
    test::TempDir dir;
    const fs::path a = dir / "a.mp3";
    const fs::path b = dir / "b.mp3";
    ASSERT_TRUE(test::makeMp3(a, {}, 1.0));
    ASSERT_TRUE(test::makeMp3(b, {}, 2.0));
    const std::string md5a = test::decodedAudioMd5(a);
    const std::string md5b = test::decodedAudioMd5(b);
    TFreeDBThd job;
    job.Rename = true;
    job.RenamePattern = "%3"; // the album: one name for both
    job.FileList = {a.string(), b.string()};
    job.Album = "Same";
    job.Titles = {"x", "y"};
    const auto lines = runJob(job, dir);
    const fs::path same = dir / "Same.mp3";
    EXPECT_EQ(test::decodedAudioMd5(same), md5a);
    EXPECT_EQ(test::decodedAudioMd5(b), md5b);
    EXPECT_EQ(job.FileList, (std::vector<std::string>{same.string(), b.string()}));
    EXPECT_TRUE(logged(lines, "Unable to move file : " + b.string()));
}

// The cover goes along with the first file and never replaces one already there.
TEST(FreeDBThd, FolderJpgMovesAlongWithoutReplacing)
{
    SV_REQUIRE_TOOLS("lame");
    struct Case
    {
        const char* name;
        bool coverAtTarget;
    };
    for (const Case c : {Case{"free target", false}, Case{"taken target", true}}) {
        test::TempDir dir;
        const fs::path song = dir / "src" / "a.mp3";
        fs::create_directories(song.parent_path());
        ASSERT_TRUE(test::makeMp3(song));
        test::writeFile(dir / "src" / "folder.jpg", "old cover");
        if (c.coverAtTarget) dir.write("base/Band/folder.jpg", "kept");
        TFreeDBThd job;
        moveToBand(job, dir, song);
        const auto lines = runJob(job, dir);
        EXPECT_TRUE(fs::exists(dir / "base" / "Band" / "a.mp3")) << c.name;
        if (c.coverAtTarget) {
            EXPECT_EQ(test::readFile(dir / "base" / "Band" / "folder.jpg"), "kept") << c.name;
            EXPECT_EQ(test::readFile(dir / "src" / "folder.jpg"), "old cover") << c.name;
            EXPECT_TRUE(logged(lines, "Unable to move file : " + (dir / "src" / "folder.jpg").string()))
                << c.name;
        } else {
            EXPECT_EQ(test::readFile(dir / "base" / "Band" / "folder.jpg"), "old cover") << c.name;
            EXPECT_FALSE(fs::exists(dir / "src" / "folder.jpg")) << c.name;
        }
    }
}

TEST(FreeDBThd, ReplyTextStaysInsideTheBaseFolder)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const fs::path song = dir / "src" / "a.mp3";
    fs::create_directories(song.parent_path());
    fs::create_directories(dir / "base");
    ASSERT_TRUE(test::makeMp3(song));
    TFreeDBThd job;
    moveBelowBase(job, dir, "%1/%3", "%6 - %2", "%1 - %3");
    job.FileList = {song.string()};
    job.Artist = "../../evil";
    job.Album = "..";
    job.Titles = {"../../../x"};
    runJob(job, dir);
    EXPECT_EQ(filesBelow(dir.path()), (std::vector<std::string>{"base/_._.._evil/__/01 - .._.._.._x.mp3"}));
    EXPECT_EQ(job.PlaylistPath, (dir / "base").string() + "/_._.._evil - __");
}

// Names made from reply values are never hidden and always fit the file system (255 bytes, cut
// on a character boundary, the extension kept), so the whole album moves together.
TEST(FreeDBThd, NamesFromRepliesAreVisibleAndFitTheFileSystem)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "base");
    const fs::path a = dir / "src" / "a.mp3";
    const fs::path b = dir / "src" / "b.mp3";
    const fs::path c = dir / "src" / "c.mp3";
    for (const fs::path& p : {a, b, c})
        ASSERT_TRUE(test::makeMp3(p));
    std::string longTitle;
    for (int n = 0; n < 150; ++n)
        longTitle += "\xC3\xA9"; // 300 characters, 2 bytes each
    std::string longAlbum(300, 'x');
    TFreeDBThd job;
    moveBelowBase(job, dir, "%1/%3", "%2", "%3");
    job.FileList = {a.string(), b.string(), c.string()};
    job.Artist = "._evil";
    job.Album = longAlbum;
    job.Titles = {longTitle, ".hidden", ""};
    const auto lines = runJob(job, dir);

    const std::string folder = "base/__evil/" + std::string(255, 'x') + "/";
    std::string cutTitle;
    for (int n = 0; n < 125; ++n)
        cutTitle += "\xC3\xA9"; // 250 bytes: 251 would split a character
    std::vector<std::string> expected{folder + cutTitle + ".mp3", folder + "_.mp3", folder + "_hidden.mp3"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesBelow(dir.path()), expected);
    EXPECT_FALSE(logged(lines, "Unable"));
    // The playlist's name leaves room for its ".m3u".
    EXPECT_EQ(job.PlaylistPath, (dir / "base").string() + "/" + std::string(251, 'x'));
}

// A move that fails says why.
TEST(FreeDBThd, AFailedMoveLogsItsReason)
{
    SV_REQUIRE_TOOLS("lame");
    struct Case
    {
        const char* name;
        const char* taken; // a file made before the run, below the base folder
        const char* reason;
    };
    for (const Case c : {Case{"name taken", "Band/a.mp3", "[File already exists]"},
                         Case{"folder is a file", "Band", "[Not a directory]"}}) {
        test::TempDir dir;
        const fs::path song = dir / "src" / "a.mp3";
        fs::create_directories(song.parent_path());
        fs::create_directories(dir / "base");
        ASSERT_TRUE(test::makeMp3(song));
        dir.write(std::string("base/") + c.taken, "in the way");
        TFreeDBThd job;
        moveToBand(job, dir, song);
        const auto lines = runJob(job, dir);
        EXPECT_TRUE(fs::exists(song)) << c.name;
        EXPECT_EQ(test::readFile(dir / "base" / c.taken), "in the way") << c.name;
        EXPECT_TRUE(logged(lines, "Unable to move file : " + song.string() + " " + c.reason)) << c.name;
    }
}

// Artist and title taken from "artist / title" lose the blanks around the separator.
TEST(FreeDBThd, VariousArtistsNamesAreTrimmed)
{
    SV_REQUIRE_TOOLS("lame");
    test::TempDir dir;
    const fs::path song = dir / "a.mp3";
    ASSERT_TRUE(test::makeMp3(song));
    TFreeDBThd job;
    job.Mask = tkId3v2;
    job.FileList = {song.string()};
    job.Artist = "Various";
    job.Album = "Hits";
    job.Titles = {"Anna / First"};
    job.VaArtist = true;
    job.VaTitle = true;
    job.Separator = "/";
    const auto lines = runJob(job, dir);
    const auto tags = test::mutagenTags(song, "id3");
    ASSERT_EQ(tags.count("TPE1"), 1u);
    ASSERT_EQ(tags.count("TIT2"), 1u);
    EXPECT_EQ(tags.find("TPE1")->second, "Anna");
    EXPECT_EQ(tags.find("TIT2")->second, "First");
    EXPECT_FALSE(logged(lines, "Unable"));
}

TEST(FreeDBThd, MoveFolderOfPatterns)
{
    const SongFields fields{"A/B", "Title", "Alb:um", "2001", "Rock", "3"};
    EXPECT_EQ(WizardMoveFolder("/base/", "%1/%3", fields), "/base/A_B/Alb_um/");
    EXPECT_EQ(WizardMoveFolder("/base", "%1\\%3", fields), "/base/A_B/Alb_um/");
    EXPECT_EQ(WizardMoveFolder("/base/", "%1-%2-%6", fields), "/base/A_B-%2-%6/");
    EXPECT_EQ(WizardMoveFolder("/base/", "../%3", fields), "/base/__/Alb_um/");
    EXPECT_EQ(WritableTagKinds(aftOgg), tkVorbis);
    EXPECT_EQ(WritableTagKinds(aftFlac), tkVorbis | tkId3v2);
    EXPECT_EQ(WritableTagKinds(aftMpeg), tkId3v1 | tkId3v2 | tkApeV2);
}
