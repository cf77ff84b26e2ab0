// The three library workers run on the calling thread: restore, scan and load. (The restore
// reads the songs its notes name on a thread of its own.)
#include "app/library/library_jobs.h"

#include "app/library/library_changes.h"
#include "app/library/library_order.h"
#include "common/klog.h"

#include "support/codec_fixtures.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <thread>

// Allocations may be made to fail once, on the first thread other than the one that asked for
// it: a worker's helper thread then meets what any of its steps may meet.
namespace {

std::atomic<bool> g_failOneHelperAllocation{false};
thread_local bool t_armedFailure = false;

void armHelperAllocationFailure()
{
    t_armedFailure = true;
    g_failOneHelperAllocation = true;
}

} // namespace

void* operator new(std::size_t size)
{
    if (g_failOneHelperAllocation.load(std::memory_order_relaxed) && !t_armedFailure &&
        g_failOneHelperAllocation.exchange(false))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// Every form that a replaced delete may free comes from the replaced new, or a sanitizer
// sees memory of its own allocator given back to ours.
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace sv {
namespace {

std::vector<std::string> logLines(BufferedLogSink& sink, int maxLines = 1000)
{
    TKLog log("/nonexistent/folder/x.log", false, maxLines, true);
    sink.ForwardTo(&log);
    auto lines = log.Lines();
    std::reverse(lines.begin(), lines.end());
    for (auto& line : lines) { // drop the time stamp: level TAB [time] TAB message
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        line = line.substr(0, first) + " " + line.substr(second + 1);
    }
    return lines;
}

std::vector<std::string> logLines(WorkerJob& job)
{
    return logLines(job.Log());
}

// A tree as text, data and level of every node in pre-order.
std::vector<std::string> treeRows(const LibraryTree& tree)
{
    std::vector<std::string> rows;
    tree.ForEach([&](const LibraryNode& n) {
        rows.push_back(std::to_string(n.level) + " " + n.text + " " + std::to_string(n.data));
    });
    return rows;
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
    // The log writes control characters escaped.
    EXPECT_EQ(lines.back(), "Error Invalid DB entry : \\tx\\ty\\tz");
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

// The worker restores a library file in full: it reads the file, looks at the songs' files
// several at a time and builds and sorts a library of its own. What it makes is what the
// lines give one after another, and its library is the one the GUI thread makes of the same
// lines (ApplyRestoredLines, then the library order): the same nodes in the same order, the
// same indexes, the same Error lines for the paths it drops.
TEST(LibraryJobs, TheWorkersLibraryIsTheOneTheLinesGiveInTurn)
{
    test::TempDir dir;
    std::vector<std::string> lines;
    const auto song = [&](const std::string& name, bool exists) {
        const auto path = dir / "m" / name;
        if (exists) dir.write("m/" + name, "");
        return path.string();
    };
    // Runs of one artist and album, an artist met again later, empty texts, albums and songs
    // ordered by number, a path met twice, a missing file and invalid lines.
    const char* table[][5] = {
        {"10 b.mp3", "B", "Vol 10", "Zed", "1"},
        {"02 a.mp3", "A", "Vol 10", "Zed", "1"},
        {"x.mp3", "Intro", "Vol 2", "Zed", "1"},
        {"y.mp3", "intro", "Vol 2", "abba", "1"},
        {"gone.mp3", "Gone", "Vol 2", "abba", "0"},
        {"z.mp3", "Z", "", "abba", "1"},
        {"w.mp3", "W", "LP", "", "1"},
        {"10 b.mp3", "Again", "LP", "Zed", "1"},
        {"v.mp3", "V", "LP", "Zed", "1"},
    };
    for (const auto& row : table)
        lines.push_back(song(row[0], row[4][0] == '1') + "\t" + row[1] + "\t" + row[2] + "\t" + row[3]);
    lines.push_back("two\ttabs\tonly");
    lines.push_back("\tleading\ttab\there");
    // Enough songs for several threads to look at the files, one in seven of them gone.
    for (int i = 0; i < 3 * 4096 + 5; ++i)
        lines.push_back(song("bulk/" + std::to_string(i % 9) + std::to_string(i) + ".mp3", i % 7 != 3) +
                        "\tSong " + std::to_string(i) + "\tAlbum " + std::to_string(i / 5) + "\tArtist " +
                        std::to_string(i / 40));
    // With the path met twice, and without: a library file as the program writes it.
    const std::string twice = song("10 b.mp3", true);
    const auto check = [&](const std::vector<std::string>& lines, std::size_t duplicateCount) {
        std::string content;
        for (const std::string& line : lines)
            content += line + "\r\n";
        const std::string file = dir.write("sv.sel", content).string();

        const auto job = TRestoreThd::ForFile(file);
        job->Execute();
        ASSERT_TRUE(job->Ok());
        EXPECT_FALSE(job->ReadFailed());
        EXPECT_EQ(job->LineCount(), static_cast<int>(lines.size()));

        // The lines one after another, as the restore always read them.
        std::vector<LibraryLine> expected;
        std::vector<std::string> expectedLog;
        for (const std::string& line : lines) {
            LibraryLine entry;
            if (!ParseLibraryLine(line, entry)) {
                expectedLog.push_back("Error Invalid DB entry : " + TKLog::EscapeControls(line));
            } else if (!std::filesystem::is_regular_file(entry.path)) {
                expectedLog.push_back("Error File not found : " + entry.path);
            } else {
                expectedLog.push_back("Verbose Restoring DB entry : " + entry.path);
                expected.push_back(entry);
            }
        }
        ASSERT_EQ(job->Restored().size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(job->Restored()[i].path, expected[i].path);
            EXPECT_EQ(job->Restored()[i].title, expected[i].title);
            EXPECT_EQ(job->Restored()[i].album, expected[i].album);
            EXPECT_EQ(job->Restored()[i].artist, expected[i].artist);
        }
        EXPECT_EQ(logLines(job->Log(), 100000), expectedLog);

        TFDB fdb;
        LibraryTree tree;
        TKLog log("/nonexistent/folder/x.log", false, 100000, true);
        const int kept = ApplyRestoredLines(fdb, tree, expected, &log);
        SortLibraryTree(tree, fdb);
        EXPECT_EQ(job->LibraryKept(), kept);
        EXPECT_EQ(job->Library().Files(), fdb.Files());
        EXPECT_EQ(treeRows(job->LibraryTreeOf()), treeRows(tree));
        EXPECT_EQ(job->LibraryTreeOf().CountAtLevel(kArtistLevel), tree.CountAtLevel(kArtistLevel));
        const std::vector<std::string> duplicates = logLines(job->LibraryLog());
        ASSERT_EQ(duplicates.size(), duplicateCount);
        if (duplicateCount > 0) {
            EXPECT_EQ(duplicates[0], "Error Duplicate DB entry : " + twice);
        }
        EXPECT_EQ(log.Lines().size(), duplicateCount);
    };
    check(lines, 1);
    std::vector<std::string> once = lines;
    once.erase(std::find_if(once.begin(), once.end(), [](const std::string& line) {
        return line.find("\tAgain\t") != std::string::npos;
    }));
    check(once, 0);
}

TEST(LibraryJobs, ALibraryFileThatCannotBeReadRestoresNothing)
{
    test::TempDir dir;
    const auto fifo = dir / "sv.sel";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // opening it would wait for a writer
    for (const std::string& path : {fifo.string(), (dir / "gone.sel").string(), dir.path().string()}) {
        const auto job = TRestoreThd::ForFile(path);
        job->Execute();
        EXPECT_TRUE(job->ReadFailed()) << path;
        EXPECT_FALSE(job->Ok());
        EXPECT_TRUE(job->Restored().empty());
        EXPECT_EQ(job->Library().Count(), 0);
    }
}

TEST(LibraryJobs, TerminatedRestoreFails)
{
    TRestoreThd job({"/a\tb\tc\td"});
    job.Terminate();
    job.Execute();
    EXPECT_FALSE(job.Ok());
    EXPECT_TRUE(job.Restored().empty());
}

TEST(LibraryJobs, AHelperThreadsFailureFailsTheRestoreAndKeepsTheFile)
{
    test::TempDir dir;
    const std::string song = dir.write("a song with a long name.mp3", "x").string();
    std::string content;
    for (int i = 0; i < 3 * 4096; ++i) // enough lines for helper threads
        content += song + "\tSong " + std::to_string(i) + "\tAlbum\tArtist\r\n";
    const std::string file = dir.write("sv.sel", content).string();

    const auto job = TRestoreThd::ForFile(file);
    armHelperAllocationFailure();
    job->RunToEnd();
    ASSERT_FALSE(g_failOneHelperAllocation.exchange(false)); // a helper met the failure
    EXPECT_TRUE(job->Finished());
    EXPECT_FALSE(job->Ok());
    EXPECT_FALSE(job->ReadFailed());
    const std::vector<std::string> log = logLines(job->Log(), 100000);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Error Worker stopped by an error : std::bad_alloc");
    EXPECT_EQ(test::readFile(file), content);
}

// Reads that wait until the test lets them go (a file on a drive that hangs, one far larger
// than any song); the title is the file's name.
struct HeldJobReads
{
    std::atomic<bool> released{false};
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};

    void release()
    {
        released = true;
        released.notify_all();
    }
    // Waits until every read that began has returned: a reading the restore left still uses
    // this object until then.
    void waitForTheirEnd()
    {
        for (int now = ended; now != begun; now = ended)
            ended.wait(now);
    }
};

class HeldReader : public SongTagReader
{
public:
    explicit HeldReader(HeldJobReads& reads) : reads_(reads) {}
    bool Read(const std::string& path, LogSink&, SongTexts& out) override
    {
        ++reads_.begun;
        reads_.begun.notify_all();
        reads_.released.wait(false);
        out.title = std::filesystem::path(path).stem().string();
        out.album = "Read";
        out.artist = "Ar";
        ++reads_.ended;
        reads_.ended.notify_all();
        return true;
    }

private:
    HeldJobReads& reads_;
};

// The restore reads the songs its notes name on a thread it can leave. One file that holds that
// reading longer than the stall limit stops it as it stops a load: the start goes on with the
// lines as they were (a noted new song stays out), and says which file; a restore asked to stop
// meanwhile (the program closes) stops at once, the library file and its notes as they were.
TEST(LibraryJobs, ARestoreDoesNotWaitForANotedSongThatHoldsItsReading)
{
    struct Case
    {
        const char* what;
        int stallLimitMs;
        bool stopped; // the restore is asked to stop once the first read began
    };
    for (const Case c : {Case{"stall limit", 200, false}, Case{"asked to stop", 0, true}}) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string a = dir.write("m/a.mp3", "").string();
        const std::string b = dir.write("m/b.mp3", "").string();
        const std::string added = dir.write("m/n.mp3", "").string();
        const std::string file = (dir / "sv.sel").string();
        const std::string lines = a + "\tA\tAl\tAr\r\n" + b + "\tB\tAl\tAr\r\n";
        const std::string notes = "T\t" + a + "\r\nT\t" + b + "\r\nN\t" + added + "\r\n";
        test::writeFile(file, lines);
        test::writeFile(file + kChangesFileSuffix, notes);
        HeldJobReads reads;
        const auto job = TRestoreThd::ForFile(file);
        job->FixFile(file, std::make_unique<HeldReader>(reads));
        job->SetStallLimitMs(c.stallLimitMs);
        std::thread stop([&] {
            if (!c.stopped) return;
            reads.begun.wait(0);
            job->Terminate();
        });
        // Should the restore wait for the read after all, the test still ends (and fails).
        std::thread guard([&] {
            for (int i = 0; i < 1200 && !job->Finished(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            reads.release();
        });
        job->RunToEnd();
        const int begun = reads.begun;
        const int ended = reads.ended;
        stop.join();
        reads.release();
        guard.join();
        reads.waitForTheirEnd();
        EXPECT_EQ(begun, 1);
        EXPECT_EQ(ended, 0); // the restore did not wait for the read it left
        const std::vector<std::string> log = logLines(*job);
        // The songs keep their lines as they were, and the new one stays out.
        EXPECT_EQ(test::readFile(file), lines);
        if (c.stopped) {
            EXPECT_FALSE(job->Ok());
            EXPECT_EQ(test::readFile(file + kChangesFileSuffix), notes);
        } else {
            EXPECT_TRUE(job->Ok());
            // No noted song was read: each keeps its note, the one that stalled last.
            // The one that stalled the start is marked so: later starts read it only once the
            // library is up.
            EXPECT_EQ(test::readFile(file + kChangesFileSuffix),
                      "T\t" + b + "\r\nN\t" + added + "\r\nS\tT\t" + a + "\r\n");
            EXPECT_EQ(job->LeftUnread(),
                      (std::vector<UnreadSong>{{b, false}, {added, true}, {a, false, true}}));
            EXPECT_NE(
                std::find(log.begin(), log.end(), "Error Loading stopped because of corrupted file : " + a),
                log.end());
        }
    }
}

// A note whose song stalled an earlier start holds no later one: the restore does not read it
// (the line keeps its texts, a new song stays out), keeps its note and its mark, and hands it
// on to be read once the library is up; the other notes are read as ever.
TEST(LibraryJobs, ARestoreLeavesANoteThatStalledAnEarlierStartForLater)
{
    test::TempDir dir;
    const std::string a = dir.write("m/a.mp3", "").string();
    const std::string b = dir.write("m/b.mp3", "").string();
    const std::string added = dir.write("m/n.mp3", "").string();
    const std::string file = (dir / "sv.sel").string();
    test::writeFile(file, a + "\tA\tAl\tAr\r\n" + b + "\tB\tAl\tAr\r\n");
    test::writeFile(file + kChangesFileSuffix, "S\tT\t" + a + "\r\nT\t" + b + "\r\nS\tN\t" + added + "\r\n");
    HeldJobReads reads;
    reads.release(); // a read of a or of the new song would be seen: only b's is expected
    const auto job = TRestoreThd::ForFile(file);
    job->FixFile(file, std::make_unique<HeldReader>(reads));
    job->RunToEnd();
    reads.waitForTheirEnd();
    EXPECT_TRUE(job->Ok());
    EXPECT_EQ(reads.begun, 1);
    EXPECT_EQ(test::readFile(file), a + "\tA\tAl\tAr\r\n" + b + "\tb\tRead\tAr\r\n");
    EXPECT_EQ(test::readFile(file + kChangesFileSuffix), "S\tT\t" + a + "\r\nS\tN\t" + added + "\r\n");
    const std::vector<UnreadSong> later{{a, false, true}, {added, true, true}};
    EXPECT_EQ(job->StalledBefore(), later);

    // Read once the library is up: each is read, and owed nothing more.
    TStalledNotesThd stalled(later, std::make_unique<HeldReader>(reads), 0);
    stalled.RunToEnd();
    reads.waitForTheirEnd();
    ASSERT_EQ(stalled.Outcomes().size(), 2u);
    for (const TStalledNotesThd::Outcome& outcome : stalled.Outcomes()) {
        EXPECT_TRUE(outcome.reached);
        EXPECT_EQ(outcome.read, SongRead::Song);
        EXPECT_EQ(outcome.texts.album, "Read");
    }
}

// What a reading for the library made of a file is decided in one place: a file whose song was
// read, one that was read and holds none (no reader takes it; gone; no regular file), and one
// the system would not let be read (here a read that fails with EIO), whose reason is logged
// once, in place of the reader's words (which said "Invalid MPEG file", twice).
TEST(LibraryJobs, ASongIsReadOnlyWhenTheSystemLetItBeRead)
{
    test::TempDir dir;
    const std::string song = dir.write("m/song.mp3", "").string();
    const std::string noSong = dir.write("m/text.mp3", "just text").string();
    const std::string failing = (dir / "m" / "failing.mp3").string();
    std::filesystem::create_symlink("/proc/self/mem", failing); // reading its start fails: EIO
    const std::string gone = (dir / "m" / "gone.mp3").string();
    const std::string fifo = (dir / "m" / "fifo.mp3").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string path;
        bool looked; // the restore's reading, which looks at the path first
        SongRead expected;
    };
    const Case cases[] = {
        {song, false, SongRead::Song},          {noSong, false, SongRead::NoSong},
        {failing, false, SongRead::Unreadable}, {failing, true, SongRead::Unreadable},
        {gone, false, SongRead::NoSong},        {gone, true, SongRead::NoSong},
        {fifo, true, SongRead::NoSong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.looked ? " (looked at first)" : ""));
        struct SongOnly : SongTagReader
        {
            explicit SongOnly(std::unique_ptr<SongTagReader> audio, std::string song)
                : audio(std::move(audio)), song(std::move(song))
            {
            }
            bool Read(const std::string& path, LogSink& log, SongTexts& out) override
            {
                return path == song || audio->Read(path, log, out);
            }
            std::unique_ptr<SongTagReader> audio;
            std::string song;
        } reading(MakeAudioSongTagReader(), song);
        struct Lines : LogSink
        {
            void Add(std::string_view message, std::int32_t) override { all.emplace_back(message); }
            std::vector<std::string> all;
        } log;
        SongTexts texts;
        SongFileId id;
        EXPECT_EQ(ReadLibrarySong(reading, c.path, log, texts, c.looked ? &id : nullptr), c.expected);
        if (c.expected == SongRead::Unreadable) {
            EXPECT_EQ(log.all,
                      std::vector<std::string>{"Unable to open file : " + c.path + " [Input/output error]"});
        }
        if (c.path == noSong) {
            // The reader's own words, as the audio layer's open gives them (once for the try
            // and once for its retry).
            ASSERT_EQ(log.all.size(), 2u);
            EXPECT_NE(log.all[0].find("Invalid MPEG file"), std::string::npos) << log.all[0];
        }
    }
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

// A link back to a folder that holds the start folder would add the whole collection around
// it: the walk never enters one.
TEST(LibraryJobs, ScanNeverEntersAFolderHoldingTheStart)
{
    test::TempDir dir;
    dir.write("all/other/z.mp3", "");
    dir.write("all/start/a.mp3", "");
    dir.write("all/start/sub/b.mp3", "");
    const auto start = dir / "all" / "start";
    std::filesystem::create_directory_symlink("..", start / "loop");
    std::filesystem::create_directory_symlink("../../..", start / "sub" / "up");
    std::filesystem::create_directory_symlink(dir / "all" / "other", start / "side");
    TLoadFilesThd job({start.string()});
    job.Execute();
    auto found = job.Found();
    std::sort(found.begin(), found.end());
    // A link to a folder beside the start is still followed.
    EXPECT_EQ(found,
              (std::vector<std::string>{(start / "a.mp3").string(), (start / "side" / "z.mp3").string(),
                                        (start / "sub" / "b.mp3").string()}));
}

// One file is one song: a second name of it (a symbolic or a hard link), met in the same scan
// or already in the library, is not added again; within a scan the real name wins over a link.
TEST(LibraryJobs, ScanAddsAFileReachedByTwoNamesOnce)
{
    test::TempDir dir;
    dir.write("lib/kept.mp3", "k");
    dir.write("scan/real.mp3", "r");
    const auto scan = dir / "scan";
    std::filesystem::create_symlink("real.mp3", scan / "a-link.mp3");
    std::filesystem::create_symlink("real.mp3", scan / "z-link.mp3");
    std::filesystem::create_symlink(dir / "lib" / "kept.mp3", scan / "kept-link.mp3");
    std::filesystem::create_hard_link(dir / "lib" / "kept.mp3", scan / "kept-hard.mp3");
    const std::string kept = (dir / "lib" / "kept.mp3").string();
    TLoadFilesThd job({scan.string(), (scan / "a-link.mp3").string()}, {kept});
    job.Execute();
    EXPECT_TRUE(job.Ok());
    EXPECT_EQ(job.Found(), std::vector<std::string>{(scan / "real.mp3").string()});
    // The two names of the library's file are one file: the first met is named with the reason.
    const auto lines = logLines(job);
    const std::string reason = "Info Already in the library as " + kept + " : " + (scan / "kept-").string();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with(reason); }),
              1);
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

// The scan and the load log a line a file and hand their lines to the log themselves as they go,
// so that the window's thread never has a pile of them to forward.
TEST(LibraryJobs, ScanAndLoadForwardTheirLinesAsTheyGo)
{
    constexpr int kFiles = 600; // two forwards and some
    struct LogWatchingReader : SongTagReader
    {
        explicit LogWatchingReader(TKLog& log) : log(log) {}
        bool Read(const std::string& path, LogSink&, SongTexts& out) override
        {
            if (path.ends_with("last.mp3")) linesBeforeTheLast = log.Lines().size();
            out.artist = out.album = out.title = "x";
            return true;
        }
        TKLog& log;
        std::size_t linesBeforeTheLast = 0;
    };
    TKLog loadLog("/nonexistent/folder/load.log", false, 10000, true);
    std::vector<std::string> paths;
    for (int i = 0; i + 1 < kFiles; ++i)
        paths.push_back("/m/" + std::to_string(i) + ".mp3");
    paths.push_back("/m/last.mp3");
    auto reader = std::make_unique<LogWatchingReader>(loadLog);
    const LogWatchingReader& watching = *reader;
    TLoadLibThd load(paths, std::move(reader));
    load.SetLogTarget(&loadLog);
    load.Execute();
    EXPECT_GE(watching.linesBeforeTheLast, 512u);

    test::TempDir dir;
    for (int i = 0; i < kFiles; ++i)
        dir.write("song" + std::to_string(i) + ".mp3", "");
    TKLog scanLog("/nonexistent/folder/scan.log", false, 10000, true);
    TLoadFilesThd scan({dir.path().string()});
    scan.SetLogTarget(&scanLog);
    scan.Execute();
    EXPECT_EQ(scan.Found().size(), static_cast<std::size_t>(kFiles));
    EXPECT_GE(scanLog.Lines().size(), 512u);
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

// The tree shows a field from its own frame or item alone: an original artist (TOPE) or a
// content group (TIT1) without the artist or title frame is none, and an APEv2 artist item of
// a NUL alone holds no artist, so the ID3v2 tag behind it stays the kind shown. MP3s made by
// lame, tagged by mutagen.
TEST(LibraryJobs, TheTreeShowsTheFieldItself)
{
    SV_REQUIRE_TOOLS("lame", "python3");
    const struct
    {
        const char* mutagen;
        const char* artist;
        const char* title;
    } cases[] = {
        {"t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TOPE(encoding=3, text='Orig'))\n"
         "t.add(TIT1(encoding=3, text='Group'))\n"
         "t.save(path, v2_version=4, v1=0)\n",
         "Unknown", "Song"},
        {"t = ID3()\n"
         "t.add(TIT1(encoding=3, text='Group'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.save(path, v2_version=3, v1=0)\n",
         "Ann", "Unknown <song1.mp3>"},
        {"t = ID3()\n"
         "t.add(TIT2(encoding=3, text='Song'))\n"
         "t.add(TPE1(encoding=3, text='Ann'))\n"
         "t.save(path, v2_version=3, v1=0)\n"
         "a = APEv2()\n"
         "a['Artist'] = '\\x00'\n"
         "a.save(path)\n",
         "Ann", "Song"},
    };
    test::TempDir dir;
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        const auto file = dir / ("song" + std::to_string(paths.size()) + ".mp3");
        ASSERT_TRUE(test::makeMp3(file, {}, 0.3));
        ASSERT_TRUE(test::mutagenEdit(file, c.mutagen));
        paths.push_back(file.string());
    }
    TLoadLibThd job(paths, MakeAudioSongTagReader());
    job.Execute();
    EXPECT_TRUE(job.Ok());
    const auto songs = job.TakeResults();
    ASSERT_EQ(songs.size(), std::size(cases));
    for (std::size_t i = 0; i < songs.size(); ++i) {
        SCOPED_TRACE(cases[i].mutagen);
        EXPECT_EQ(songs[i].texts.artist, cases[i].artist);
        EXPECT_EQ(songs[i].texts.title, cases[i].title);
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
