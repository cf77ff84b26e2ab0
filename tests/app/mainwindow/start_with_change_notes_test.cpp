// The real program starts where an earlier session ended before its library took what a tool
// had noted (a kill, a display gone): a first session that never saved (no library file yet)
// still brings the songs its notes name into the library, and a noted path that is no regular
// file (a FIFO, whose reading would wait for a writer) holds neither the start nor the close a
// SIGTERM asks for.
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
constexpr auto kCloseLimit = std::chrono::seconds(60);

// Starts the program on its own display, waits for the end of its restore, then ends it as a
// logout does; the exit must be clean. Answers the log as the program left it.
std::string startAndTerminate(const test::ProgramHome& home)
{
    test::VirtualDisplay display;
    EXPECT_TRUE(display.started());
    test::RunningProgram program(home, {}, display.environment());
    EXPECT_TRUE(program.started());
    const auto log = [&] { return test::readFile(home.logFile()); };
    EXPECT_TRUE(test::waitForLog(home, program, "DB loaded", kStartLimit)) << log();
    program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait(kCloseLimit);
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

} // namespace
} // namespace sv
