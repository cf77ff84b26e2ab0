// The real program starts where an earlier session ended before its library took what a tool
// had noted (a kill, a display gone): a first session that never saved (no library file yet)
// still brings the songs its notes name into the library, and a noted path that is no regular
// file (a FIFO, whose reading would wait for a writer) holds neither the start nor the close a
// SIGTERM asks for. A noted song on a drive that stops answering (a FUSE view whose look at
// the file, or whose reading of it, waits) holds the start no longer than the load's stall
// limit, and the notes of the songs after it stay: the next start takes them.
#include "support/program_run.h"
#include "support/stalling_view.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kNotesStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
constexpr auto kNotesCloseLimit = std::chrono::seconds(60);

// Starts the program on its own display, waits for the end of its restore (and for the line
// until, when given), then ends it as a logout does; the exit must be clean. atClosing runs once
// the program has logged its close, before its exit is awaited: a thread of it held in a read
// of a drive that does not answer keeps the process from ending until the drive answers.
// Answers the log as the program left it.
std::string startAndTerminate(const test::ProgramHome& home, const std::string& until = {},
                              const std::function<void()>& atClosing = {})
{
    test::VirtualDisplay display;
    EXPECT_TRUE(display.started());
    test::RunningProgram program(home, {}, display.environment());
    EXPECT_TRUE(program.started());
    const auto log = [&] { return test::readFile(home.logFile()); };
    EXPECT_TRUE(test::waitForLog(home, program, "DB loaded", kNotesStartLimit)) << log();
    if (!until.empty()) {
        EXPECT_TRUE(test::waitForLog(home, program, until, kNotesStartLimit)) << log();
    }
    program.sendSignal(SIGTERM);
    if (atClosing) {
        EXPECT_TRUE(test::waitForLog(home, program, "]\tClosing\r\n", kNotesCloseLimit)) << log();
        atClosing();
    }
    const test::ProgramExit exit = program.wait(kNotesCloseLimit);
    EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log();
    return log();
}

// A tool placed three songs for the library (a USB transfer) in a first session that ended
// before it saved; a fourth never arrived. The next start finds no library file, takes the three
// with the tags of their files, and keeps them when it closes.
TEST(StartWithChangeNotes, AFirstStartTakesTheSongsItsNotesBrought)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "lame");
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    fs::create_directories(home.dataFolder());
    std::string notes;
    std::string expected;
    for (const char* title : {"One", "Two", "Three"}) {
        const fs::path song = home / "pc" / "Band" / (std::string(title) + ".mp3");
        fs::create_directories(song.parent_path());
        ASSERT_TRUE(test::makeMp3(song, {"--tt", title, "--ta", "Band", "--tl", "Disc", "--add-id3v2"}, 0.2));
        notes += "N\t" + song.string() + "\r\n";
        expected += song.string() + "\t" + title + "\tDisc\tBand\r\n";
    }
    notes += "N\t" + (home / "pc" / "Band" / "Never.mp3").string() + "\r\n";
    const fs::path notesFile = home.dataFolder() / "sv.sel.changes";
    test::writeFile(notesFile, notes);
    ASSERT_FALSE(fs::exists(home.libraryFile()));

    const std::string log = startAndTerminate(home);
    EXPECT_NE(log.find("DB file not found"), std::string::npos) << log;
    EXPECT_NE(log.find("DB saved : 3 entries"), std::string::npos) << log;
    EXPECT_EQ(test::lineSet(test::readFile(home.libraryFile())), test::lineSet(expected)) << log;
    EXPECT_FALSE(fs::exists(notesFile));
}

// The library holds a song and a FIFO that took the name of another (a ".mp3" name); the notes
// say the FIFO's tags were being written and that a second FIFO was being placed. The start
// reads neither: it ends, the FIFO's line stays as it was, the second FIFO stays out, and a
// SIGTERM then closes the program as ever.
TEST(StartWithChangeNotes, ANotedFifoHoldsNeitherTheStartNorItsClose)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "lame");
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    const fs::path folder = home / "music" / "Band";
    fs::create_directories(folder);
    const fs::path song = folder / "Song.mp3";
    ASSERT_TRUE(test::makeMp3(song, {"--tt", "Song", "--ta", "Band", "--tl", "Disc", "--add-id3v2"}, 0.2));
    const fs::path pipe = folder / "Pipe.mp3";
    const fs::path newPipe = folder / "New.mp3";
    for (const fs::path& fifo : {pipe, newPipe})
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string library =
        song.string() + "\tSong\tDisc\tBand\r\n" + pipe.string() + "\tPipe\tDisc\tBand\r\n";
    test::WriteLibrary(home, library);
    test::writeFile(home.dataFolder() / "sv.sel.changes",
                    "T\t" + pipe.string() + "\r\nN\t" + newPipe.string() + "\r\n");

    const std::string log = startAndTerminate(home);
    EXPECT_NE(log.find("DB saved : 2 entries"), std::string::npos) << log;
    EXPECT_EQ(test::lineSet(test::readFile(home.libraryFile())), test::lineSet(library)) << log;
    EXPECT_FALSE(fs::exists(home.dataFolder() / "sv.sel.changes"));
}

// A first session's transfer noted 22 songs; they sit on a drive that stops answering at the
// second one (its look, or its reading, waits). The start gives that song up after the load's
// stall limit and ends; the library keeps the song read before it, and the notes of the 20
// songs after it, never read, stay. Once the drive answers again, the next start takes all of
// them.
class StartWithStalledNote : public testing::TestWithParam<const char*>
{
};

TEST_P(StartWithStalledNote, TheSongsAfterTheStalledOneJoinTheNextStart)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "lame", "fusermount3");
    if (!test::canMountStallingView()) GTEST_SKIP() << "no FUSE here";
    const std::string hold = GetParam();
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    fs::create_directories(home.dataFolder());
    const fs::path own = home / "music" / "Own.mp3";
    fs::create_directories(own.parent_path());
    ASSERT_TRUE(test::makeMp3(own, {"--tt", "Own", "--ta", "Band", "--tl", "Disc", "--add-id3v2"}, 0.2));
    const std::string library = own.string() + "\tOwn\tDisc\tBand\r\n";
    test::WriteLibrary(home, library);
    const fs::path folder = home / "drive";
    fs::create_directories(folder);
    std::vector<std::string> names{"00 First.mp3", "01 stall.mp3"};
    for (int i = 2; i < 22; ++i)
        names.push_back((i < 10 ? "0" : "") + std::to_string(i) + " Song.mp3");
    for (const std::string& name : names)
        fs::copy_file(own, folder / name);
    const fs::path view = home / "view";
    test::StallingView stalling(folder, view, "stall", hold);
    ASSERT_TRUE(stalling.mounted());
    std::string notes;
    for (const std::string& name : names)
        notes += "N\t" + (view / name).string() + "\r\n";
    const fs::path notesFile = home.dataFolder() / "sv.sel.changes";
    test::writeFile(notesFile, notes);
    const auto libraryPaths = [&] { return test::libraryPaths(test::readFile(home.libraryFile())); };

    {
        test::VirtualDisplay display;
        ASSERT_TRUE(display.started());
        test::RunningProgram program(home, {}, display.environment());
        ASSERT_TRUE(program.started());
        const auto log = [&] { return test::readFile(home.logFile()); };
        // The restore gives the song up while the drive still holds it: after the stall limit
        // (20 s), not when the drive answers. (Its error line then asks whether to open the
        // log; the close answers that.)
        const bool stopped = test::waitForLog(
            home, program, "Loading stopped because of corrupted file : " + (view / names[1]).string(),
            kNotesStartLimit);
        // The notes of the songs never read stay, the one that stalled last, marked so, once
        // the restore has written the library file.
        std::string kept;
        for (std::size_t i = 2; i < names.size(); ++i)
            kept += "N\t" + (view / names[i]).string() + "\r\n";
        kept += "S\tN\t" + (view / names[1]).string() + "\r\n";
        const auto written = std::chrono::steady_clock::now() + kNotesCloseLimit;
        while (stopped && test::readFile(notesFile) == notes && std::chrono::steady_clock::now() < written)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string notesLeft = test::readFile(notesFile);
        stalling.Open();
        ASSERT_TRUE(stopped) << log();
        EXPECT_EQ(notesLeft, kept) << log();
        program.sendSignal(SIGTERM);
        const test::ProgramExit exit = program.wait(kNotesCloseLimit);
        EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log();
        EXPECT_EQ(libraryPaths(), (std::set<std::string>{own.string(), (view / names[0]).string()})) << log();
        EXPECT_EQ(test::readFile(notesFile), kept) << log();
    }

    // The drive still holds the song at the next start, which it no longer holds: the restore
    // ends without reading it (the songs after it join), and the song is tried once the
    // library is up, beside the window, with the stall limit; the log says once that it did not
    // answer, no error is prompted, and its note stays.
    stalling.Close();
    fs::rename(home.logFile(), home / "first.log");
    const std::string stalledPath = (view / names[1]).string();
    const std::string noAnswer =
        "Not read into the library, its file does not answer; its change note is kept : " + stalledPath;
    std::string log = startAndTerminate(home, noAnswer, [&] { stalling.Open(); });
    std::set<std::string> expected{own.string()};
    for (const std::string& name : names)
        expected.insert((view / name).string());
    std::set<std::string> withoutStalled = expected;
    withoutStalled.erase(stalledPath);
    EXPECT_EQ(log.find("Loading stopped because of corrupted file"), std::string::npos) << log;
    EXPECT_EQ(log.find("\tNot read into the library"), log.rfind("\tNot read into the library")) << log;
    // The log runs from its newest line: the try ended after the restore.
    EXPECT_LT(log.find(noAnswer), log.find("DB loaded")) << log;
    EXPECT_EQ(libraryPaths(), withoutStalled) << log;
    EXPECT_EQ(test::readFile(notesFile), "S\tN\t" + stalledPath + "\r\n") << log;

    // Once the drive answers, the next start takes it, once its restore has ended.
    stalling.Open();
    fs::rename(home.logFile(), home / "second.log");
    log = startAndTerminate(home, "DB entry added for a new song : " + stalledPath);
    EXPECT_EQ(libraryPaths(), expected) << log;
    EXPECT_FALSE(fs::exists(notesFile)) << log;
}

INSTANTIATE_TEST_SUITE_P(Drive, StartWithStalledNote, testing::Values("read", "stat"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "read" ? "ReadHolds" : "LookHolds";
                         });

} // namespace
} // namespace sv
