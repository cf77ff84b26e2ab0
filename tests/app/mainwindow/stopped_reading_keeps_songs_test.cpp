// A reading of the library that is stopped the orderly ways never costs the user a song the
// library held, in the real program. Search's "Set as selection" makes the hits the library and
// reads them again: a Cancel in "Loading Library..." or a SIGTERM (a logout) at the moment it
// shows leaves every hit in the library, not only those read. A Cancel in "Restore Database"
// followed by an added folder: the library file holds the old library and the new songs.
// Each library file is then counted against the files on disk, and so is the next start's
// library. The songs sit on a FUSE view of the tests' own (support/blockfs) whose chosen file
// holds its look or its reading until the test lets it, so the reading is stopped where the
// test chooses, however busy the machine.
#include "support/program_run.h"
#include "support/stalling_view.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kReadingWindowLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
constexpr int kSongCount = 30;

using test::Desktop;
using test::kSearchField;
using test::kSearchTool;
using test::libraryPaths;
using test::Spot;

// kSongCount songs that open (untagged) in folder, and the one whose name holds "hold" first in
// every order (its number); answers the lines of a library file for them, as seen at view.
std::string writeHeldSongs(const fs::path& tone, const fs::path& folder, const fs::path& view,
                           const std::string& album)
{
    fs::create_directories(folder);
    std::string lines;
    for (int i = 0; i < kSongCount; ++i) {
        const std::string title = i == 0 ? "00 hold Song" : std::to_string(i + 10) + " Song";
        fs::copy_file(tone, folder / (title + ".mp3"));
        lines += (view / (title + ".mp3")).string() + "\t" + title + "\t" + album + "\tArtist\r\n";
    }
    return lines;
}

// Presses the Cancel of the dialog titled caption (the only button it has, so its focus).
bool pressCancel(const Desktop& desktop, const std::string& caption)
{
    return desktop.onWindow("^" + caption + "$", {"windowfocus", "--sync", "%1"}) && desktop.key({"space"});
}

// Starts the program on home again with the view answering: its library, as it restored it.
std::set<std::string> nextStartLibrary(const test::ProgramHome& home, std::string& log)
{
    fs::rename(home.logFile(), home / "earlier.log");
    test::RunningProgram next(home, {}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_TRUE(next.started());
    EXPECT_TRUE(test::waitForLog(home, next, "DB loaded", kReadingWindowLimit))
        << test::readFile(home.logFile());
    next.sendSignal(SIGTERM);
    const test::ProgramExit exit = next.wait(kReadingWindowLimit);
    log = test::readFile(home.logFile());
    EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log;
    return libraryPaths(test::readFile(home.libraryFile()));
}

// --- Search's "Set as selection", its reading stopped -----------------------------------------

struct SetCase
{
    const char* name;
    bool terminate; // a SIGTERM when "Loading Library..." shows; else its Cancel
};

void PrintTo(const SetCase& c, std::ostream* out)
{
    *out << c.name;
}

class SetAsSelectionStopped : public testing::TestWithParam<SetCase>
{
};

TEST_P(SetAsSelectionStopped, EveryHitKeepsItsLine)
{
    const SetCase& c = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo", "xdotool", "lame", "fusermount3");
    if (!test::canMountStallingView()) GTEST_SKIP() << "no FUSE here";
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());
    const Desktop desktop(display);
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    const fs::path view = home / "view";
    const std::string library = writeHeldSongs(tone, home / "drive", view, "Album");
    // The hold file's reading waits (its look answers, so the restore goes through).
    test::StallingView stalling(home / "drive", view, "hold", "read");
    ASSERT_TRUE(stalling.mounted());
    test::WriteLibrary(home, library);
    const std::set<std::string> every = libraryPaths(library);
    ASSERT_EQ(every.size(), static_cast<std::size_t>(kSongCount));
    const auto logText = [&] { return test::readFile(home.logFile()); };

    test::RunningProgram program(home, {}, display.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kReadingWindowLimit)) << logText();
    const auto shown = std::chrono::steady_clock::now() + kReadingWindowLimit;
    while (!desktop.onWindow("^Sonovault v", {}) && program.running() &&
           std::chrono::steady_clock::now() < shown)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(desktop.doubleClick("^Sonovault v", kSearchTool)) << display.describe();
    ASSERT_TRUE(display.waitForWindow("Search", kReadingWindowLimit, program)) << display.describe();
    // Every song of the library is a hit; "Set as selection" comes after the hits' list.
    ASSERT_TRUE(desktop.click("^Search$", kSearchField));
    ASSERT_TRUE(desktop.type("Song"));
    ASSERT_TRUE(desktop.click("^Search$", kSearchField));
    ASSERT_TRUE(desktop.key({"Tab", "Tab", "space"}));

    // The hits are read again, the held one first: the reading is stopped at the map of its
    // dialog. The held file never answers while the program runs, so the load cannot end by
    // itself: it stops, asked to by the Cancel or the close, at the latest when the stall
    // watchdog sets it aside.
    const bool loading = display.waitForWindow("Loading Library...", kReadingWindowLimit, program);
    if (c.terminate)
        program.sendSignal(SIGTERM);
    else
        EXPECT_TRUE(pressCancel(desktop, "Loading Library\\.\\.\\.")) << display.describe();
    const auto stopped = std::chrono::steady_clock::now() + kReadingWindowLimit;
    const auto loadStopped = [&] {
        const std::string log = logText();
        return log.find("Loading stopped because of corrupted file") != std::string::npos ||
               log.find("Aborted by user") != std::string::npos;
    };
    while (program.running() && !loadStopped() && std::chrono::steady_clock::now() < stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(loadStopped()) << logText();
    ASSERT_TRUE(loading) << display.describe() << logText();
    stalling.Open();
    // (After the Cancel, the stall's error line asks whether to open the log; the close
    // answers that.)
    if (!c.terminate) program.sendSignal(SIGTERM);
    const std::string saved = "DB saved : " + std::to_string(kSongCount) + " entries";
    const test::ProgramExit exit = program.wait(kReadingWindowLimit);
    const std::string log = logText();
    EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log;
    EXPECT_NE(log.find(saved), std::string::npos) << log;
    EXPECT_EQ(libraryPaths(test::readFile(home.libraryFile())), every) << log;

    std::string nextLog;
    EXPECT_EQ(nextStartLibrary(home, nextLog), every) << nextLog;
    EXPECT_NE(nextLog.find(": " + std::to_string(kSongCount) + " entries"), std::string::npos) << nextLog;
}

INSTANTIATE_TEST_SUITE_P(RealProgram, SetAsSelectionStopped,
                         testing::Values(SetCase{"Cancel", false}, SetCase{"Terminate", true}),
                         [](const testing::TestParamInfo<SetCase>& info) {
                             return std::string(info.param.name);
                         });

// --- A cancelled restore, then a folder added ---------------------------------------------------

// An earlier session noted a new song on a drive that stops answering: the restore reads it
// after the library file's lines, and "Restore Database" shows meanwhile; its Cancel comes at
// the map (the restore leaves a noted song's reading at once when asked to stop). A second
// start then hands a folder over, which the library takes and saves, and the program is
// closed. The library file holds the old library and the new songs; the note stays, and the
// next start, with the drive answering, has all of them.
TEST(RestoreCancelledThenAdd, TheLibraryFileKeepsTheSongsItDidNotRead)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo", "xdotool", "lame", "fusermount3");
    if (!test::canMountStallingView()) GTEST_SKIP() << "no FUSE here";
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());
    const Desktop desktop(display);
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    std::string library;
    fs::create_directories(home / "music");
    for (int i = 0; i < kSongCount; ++i) {
        const std::string title = std::to_string(i + 10) + " Song";
        fs::copy_file(tone, home / "music" / (title + ".mp3"));
        library += (home / "music" / (title + ".mp3")).string() + "\t" + title + "\tOld\tArtist\r\n";
    }
    test::WriteLibrary(home, library);
    const fs::path view = home / "view";
    fs::create_directories(home / "drive");
    fs::copy_file(tone, home / "drive" / "hold.mp3");
    test::StallingView stalling(home / "drive", view, "hold", "read");
    ASSERT_TRUE(stalling.mounted());
    const fs::path notesFile = home.dataFolder() / "sv.sel.changes";
    const std::string notes = "N\t" + (view / "hold.mp3").string() + "\r\n";
    test::writeFile(notesFile, notes);
    const fs::path added = home / "added";
    fs::create_directories(added);
    std::set<std::string> kept = libraryPaths(library);
    for (int i = 0; i < 5; ++i) {
        const fs::path song = added / ("New " + std::to_string(i) + ".mp3");
        fs::copy_file(tone, song);
        kept.insert(song.string());
    }
    const auto logText = [&] { return test::readFile(home.logFile()); };

    test::RunningProgram program(home, {}, display.environment());
    ASSERT_TRUE(program.started());
    const bool restoring = display.waitForWindow("Restore Database", kReadingWindowLimit, program);
    EXPECT_TRUE(pressCancel(desktop, "Restore Database")) << display.describe();
    const bool aborted = test::waitForLog(home, program, "Aborted by user", kReadingWindowLimit);
    ASSERT_TRUE(restoring) << display.describe() << logText();
    ASSERT_TRUE(aborted) << logText();
    EXPECT_EQ(logText().find("DB loaded"), std::string::npos) << logText();
    // The reading left behind ends; it changes nothing.
    stalling.Open();

    test::RunningProgram second(home, {added.string()}, {"QT_QPA_PLATFORM=offscreen"});
    const test::ProgramExit secondExit = second.wait(kReadingWindowLimit);
    ASSERT_TRUE(secondExit.clean()) << secondExit.describe();
    const bool took = test::waitForLog(home, program, "DB saved", kReadingWindowLimit);
    program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait(kReadingWindowLimit);
    const std::string log = logText();
    EXPECT_TRUE(took) << log;
    EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log;
    EXPECT_NE(log.find("DB saved : " + std::to_string(kept.size()) + " entries"), std::string::npos) << log;
    EXPECT_EQ(libraryPaths(test::readFile(home.libraryFile())), kept) << log;
    EXPECT_EQ(test::readFile(notesFile), notes) << log;

    std::set<std::string> every = kept;
    every.insert((view / "hold.mp3").string());
    std::string nextLog;
    EXPECT_EQ(nextStartLibrary(home, nextLog), every) << nextLog;
    EXPECT_FALSE(fs::exists(notesFile)) << nextLog;
}

} // namespace
} // namespace sv
