// The three library workers run on the calling thread: restore, scan and load.
#include "app/library/library_jobs.h"

#include "support/codec_fixtures.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace sv {
namespace {

std::vector<std::string> logLines(WorkerJob& job)
{
    TKLog log("/nonexistent/folder/x.log", false, 1000, true);
    job.Log().ForwardTo(&log);
    auto lines = log.Lines();
    std::reverse(lines.begin(), lines.end());
    for (auto& line : lines) { // drop the time stamp: level TAB [time] TAB message
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        line = line.substr(0, first) + " " + line.substr(second + 1);
    }
    return lines;
}

TEST(LibraryJobs, SupportedExtensions)
{
    for (const char* ext : {"mp3", ".MP3", "ogg", "ape", "mpc", "mpp", "mp+", "flac", ".Fla", "wv", "wvc"})
        EXPECT_TRUE(IsSupportedExt(ext)) << ext;
    for (const char* ext : {"", ".", "m", "wav", "mp4", "..mp3", "txt"})
        EXPECT_FALSE(IsSupportedExt(ext)) << ext;
}

TEST(LibraryJobs, RestoreKeepsValidLinesOfExistingFiles)
{
    test::TempDir dir;
    const std::string a = dir.write("a.mp3", "").string();
    const std::string b = dir.write("b.mp3", "").string();
    TRestoreThd job({a + "\tT1\tAl\tAr", "broken line", dir.path().string() + "/gone.mp3\tT\tAl\tAr",
                     b + "\tT2\tAl\tAr", "\tx\ty\tz"});
    job.Execute();
    EXPECT_TRUE(job.Ok());
    ASSERT_EQ(job.Restored().size(), 2u);
    EXPECT_EQ(job.Restored()[1].path, b);
    EXPECT_EQ(job.CurrentIndex(), 3);
    const auto lines = logLines(job);
    EXPECT_EQ(lines[0], "Verbose Restoring DB entry : " + a);
    EXPECT_EQ(lines[1], "Error Invalid DB entry : broken line");
    EXPECT_EQ(lines[2], "Error File not found : " + dir.path().string() + "/gone.mp3");
    EXPECT_EQ(lines.back(), "Error Invalid DB entry : \tx\ty\tz");
}

TEST(LibraryJobs, AHugeInvalidLineIsQuotedOnlyInPart)
{
    const std::string huge(20u << 20, 'z');
    TRestoreThd job({huge});
    job.Execute();
    const auto lines = logLines(job);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error Invalid DB entry : zzz", 0), 0u);
    EXPECT_LT(lines[0].size(), TKLog::kMaxMessageBytes + 8);
    EXPECT_EQ(lines[0].substr(lines[0].size() - TKLog::kCutMark.size()), TKLog::kCutMark);
}

TEST(LibraryJobs, TerminatedRestoreFails)
{
    TRestoreThd job({"/a\tb\tc\td"});
    job.Terminate();
    job.Execute();
    EXPECT_FALSE(job.Ok());
    EXPECT_TRUE(job.Restored().empty());
}

TEST(LibraryJobs, ScanFindsLibraryFilesOnceThroughALinkLoop)
{
    test::TempDir dir;
    dir.write("m/a.MP3", "");
    dir.write("m/b.txt", "");
    dir.write("m/sub/c.flac", "");
    dir.write("m/sub/deeper/d.ogg", "");
    std::filesystem::create_directory_symlink(dir / "m", dir / "m" / "sub" / "back");
    std::filesystem::create_directory_symlink(dir / "m" / "sub", dir / "m" / "again");
    ASSERT_EQ(::mkfifo((dir / "m" / "x.mp3").c_str(), 0600), 0);
    const std::string missing = (dir / "none.mp3").string();
    TLoadFilesThd job({(dir / "m").string(), missing});
    job.Execute();
    EXPECT_TRUE(job.Ok());
    auto found = job.Found();
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found)
        names.push_back(std::filesystem::path(f).lexically_relative(dir.path()).string());
    // Every file is found once, by whichever spelling the walk met first.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "m/a.MP3");
    EXPECT_TRUE(
        std::count_if(names.begin(), names.end(), [](const auto& n) { return n.ends_with("c.flac"); }) == 1);
    EXPECT_TRUE(
        std::count_if(names.begin(), names.end(), [](const auto& n) { return n.ends_with("d.ogg"); }) == 1);
    EXPECT_TRUE(
        std::count_if(names.begin(), names.end(), [](const auto& n) { return n.ends_with("x.mp3"); }) == 1);
    const auto lines = logLines(job);
    EXPECT_EQ(lines.back(), "Error File does not exist : " + missing);
    EXPECT_EQ(job.CurrentIndex(), 1);
}

TEST(LibraryJobs, CancelledScanStopsAndSaysSo)
{
    test::TempDir dir;
    dir.write("a.mp3", "");
    TLoadFilesThd job({dir.path().string()});
    job.Terminate();
    job.Execute();
    EXPECT_FALSE(job.Ok());
    EXPECT_TRUE(job.Found().empty());
    EXPECT_EQ(logLines(job).back(), "Info Aborted by user");
}

class FakeReader : public SongTagReader
{
public:
    bool Read(const std::string& path, LogSink& log, SongTexts& out) override
    {
        if (path.ends_with(".fla")) return false;
        if (path.ends_with("boom.mp3")) throw std::runtime_error("boom");
        if (path.ends_with("bad.mp3")) {
            log.Add("Unable to open file : " + path + " [bad]", llError);
            return false;
        }
        out.artist = path.ends_with("empty.mp3") ? "" : "Ar";
        out.album = path.ends_with("empty.mp3") ? "" : "Al";
        out.title = path.ends_with("empty.mp3") ? "" : "Ti";
        return true;
    }
};

TEST(LibraryJobs, LoadReadsTextsAndNamesTheUnknown)
{
    TLoadLibThd job({"/m/a.mp3", "/m/x/empty.mp3", "/m/b.fla", "/m/boom.mp3", "/m/bad.mp3"},
                    std::make_unique<FakeReader>());
    job.Execute();
    EXPECT_TRUE(job.Ok());
    const auto songs = job.TakeResults();
    ASSERT_EQ(songs.size(), 5u);
    EXPECT_TRUE(songs[0].opened);
    EXPECT_EQ(songs[1].texts.artist, "Unknown");
    EXPECT_EQ(songs[1].texts.album, "Unknown");
    EXPECT_EQ(songs[1].texts.title, "Unknown <empty.mp3>");
    EXPECT_FALSE(songs[2].opened);
    EXPECT_FALSE(songs[2].failed);
    EXPECT_TRUE(songs[3].failed);
    EXPECT_FALSE(songs[4].opened);
    const auto lines = logLines(job);
    EXPECT_EQ(lines[0], "Info Loading Library. Initilization : 5 files to be loaded");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Error Loading library open failed : /m/boom.mp3"),
              lines.end());
    EXPECT_EQ(lines.back().rfind("Info 4 files loaded to library in ", 0), 0u) << lines.back();
    EXPECT_TRUE(job.TakeResults().empty());
}

TEST(LibraryJobs, RealMp3TagsThroughTheAudioLayer)
{
    // The reader opens MPEG files through the audio-file layer; a file of no audio type
    // does not open, and a file that cannot be read is logged.
    test::TempDir dir;
    const std::string missing = (dir / "missing.mp3").string();
    const std::string other = dir.write("song.wv", "x").string();
    auto reader = MakeAudioSongTagReader();
    BufferedLogSink log;
    SongTexts texts;
    EXPECT_FALSE(reader->Read(other, log, texts));
    EXPECT_FALSE(reader->Read(missing, log, texts));
    TKLog klog("/nonexistent/x.log", false, 10, true);
    log.ForwardTo(&klog);
    EXPECT_EQ(klog.Lines().size(), 2u); // the retry and the first attempt
}

TEST(LibraryJobs, MonkeysAudioAndMusepackFilesShowTheirTags)
{
    // Both are in the library's extension list; they used to show as "Unknown".
    SV_REQUIRE_TOOLS("sox", "mpcenc", "python3");
    test::TempDir dir;
    const auto ape = dir.write("m/one.ape", test::apeFileBytes({}));
    ASSERT_TRUE(test::mutagenEdit(ape, "a=APEv2(); a['Artist']='Ape Artist'; a['Album']='Ape Album'; "
                                       "a['Title']='Ape Title'; a.save(path)\n"));
    const auto mpc = dir / "m" / "two.mpc";
    ASSERT_TRUE(test::makeMpc(mpc, 1.0, 44100, 2,
                              {"--artist", "Mpc Artist", "--album", "Mpc Album", "--title", "Mpc Title"}));
    TLoadLibThd job({ape.string(), mpc.string()}, MakeAudioSongTagReader());
    job.Execute();
    EXPECT_TRUE(job.Ok());
    const auto songs = job.TakeResults();
    ASSERT_EQ(songs.size(), 2u);
    const struct
    {
        const char* artist;
        const char* album;
        const char* title;
    } expected[] = {{"Ape Artist", "Ape Album", "Ape Title"}, {"Mpc Artist", "Mpc Album", "Mpc Title"}};
    for (std::size_t i = 0; i < songs.size(); ++i) {
        EXPECT_TRUE(songs[i].opened) << i;
        EXPECT_FALSE(songs[i].failed) << i;
        EXPECT_EQ(songs[i].texts.artist, expected[i].artist);
        EXPECT_EQ(songs[i].texts.album, expected[i].album);
        EXPECT_EQ(songs[i].texts.title, expected[i].title);
    }
}

TEST(LibraryJobs, FlacFilesShowTheirVorbisComments)
{
    // Other programs tag FLAC files in their comment block; such files used to show as
    // "Unknown / Unknown / Unknown".
    SV_REQUIRE_TOOLS("sox", "flac", "metaflac");
    test::TempDir dir;
    const auto flac = dir / "f" / "one.flac";
    std::filesystem::create_directories(flac.parent_path());
    ASSERT_TRUE(test::makeFlac(flac, 0.5));
    ASSERT_TRUE(test::runTool({"metaflac", "--set-tag=ARTIST=Flac Artist", "--set-tag=ALBUM=Flac Album",
                               "--set-tag=TITLE=Flac Title", flac.string()})
                    .ok());
    TLoadLibThd job({flac.string()}, MakeAudioSongTagReader());
    job.Execute();
    EXPECT_TRUE(job.Ok());
    const auto songs = job.TakeResults();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_TRUE(songs[0].opened);
    EXPECT_EQ(songs[0].texts.artist, "Flac Artist");
    EXPECT_EQ(songs[0].texts.album, "Flac Album");
    EXPECT_EQ(songs[0].texts.title, "Flac Title");
}

} // namespace
} // namespace sv
