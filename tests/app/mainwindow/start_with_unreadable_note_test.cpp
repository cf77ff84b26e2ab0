// The real program starts with change notes that name songs on a drive whose open of them fails
// (EIO, as a failing drive's does; a FUSE view of the tests' own). Such a file was not read: a
// new song keeps its note and stays out of the library, a song the library holds keeps its line
// and, when noted, its note; the log gives the system's reason once for each, and the start
// ends (its error prompt answered, as a user would). Once the drive reads again, the next start
// takes the new song and the song's new texts, and the notes go.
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

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kNoteStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
constexpr auto kNoteCloseLimit = std::chrono::seconds(60);
// The question that ends a stage whose log holds an error: a message box of its own.
constexpr const char* kErrorPromptTitle = "Warning";

struct StartResult
{
    std::string log;
    bool prompted = false; // the error prompt came, and was answered No
};

// Starts the program on its own display and waits for the end of its restore and, when errors
// are expected, for the error prompt, which is answered No (Escape) as a user would. The prompt
// ends the restore's dialog when the restore's errors reached the log by then, or else comes
// with the start's own error prompt, after the restore's end. Then ends the program as a logout
// does; its exit must be clean.
StartResult startWithNoteAndTerminate(const test::ProgramHome& home, bool expectPrompt)
{
    StartResult result;
    test::VirtualDisplay display;
    EXPECT_TRUE(display.started());
    const test::Desktop desktop(display);
    test::RunningProgram program(home, {}, display.environment());
    EXPECT_TRUE(program.started());
    const auto log = [&] { return test::readFile(home.logFile()); };
    const std::string prompt = "^" + std::string(kErrorPromptTitle) + "$";
    const auto deadline = std::chrono::steady_clock::now() + kNoteStartLimit;
    bool loaded = false;
    bool ended = false;
    while (!ended && program.running() && std::chrono::steady_clock::now() < deadline) {
        // The box is named before it is shown: the focus cannot go to it yet, and xdotool then
        // fails, whether or not its key reached the box. A key lost so is sent again until the
        // box goes.
        if (desktop.onWindow(prompt, {})) {
            result.prompted = true;
            desktop.onWindow(prompt, {"windowfocus", "--sync", "%1", "key", "Escape"});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        loaded = log().find("DB loaded") != std::string::npos;
        ended = loaded && (result.prompted || !expectPrompt);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(loaded) << log() << "\n" << display.describe();
    EXPECT_EQ(result.prompted, expectPrompt) << log() << "\n" << display.describe();
    program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait(kNoteCloseLimit);
    EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log();
    result.log = log();
    return result;
}

std::size_t occurrencesOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(StartWithUnreadableNote, AFileWhoseOpenFailsIsNotReadUntilItOpens)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xdotool", "xwininfo", "lame", "fusermount3");
    if (!test::canMountStallingView()) GTEST_SKIP() << "no FUSE here";
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    fs::create_directories(home.dataFolder());

    // Three songs on a folder that reads; then the drive's: a new song, a song of the library
    // whose tags were being written (its line has the old title), and one the notes do not name.
    std::string library;
    for (const char* title : {"One", "Two", "Three"}) {
        const fs::path song = home / "music" / "Band" / (std::string(title) + ".mp3");
        fs::create_directories(song.parent_path());
        ASSERT_TRUE(test::makeMp3(song, {"--tt", title, "--ta", "Band", "--tl", "Disc", "--add-id3v2"}, 0.2));
        library += song.string() + "\t" + title + "\tDisc\tBand\r\n";
    }
    const fs::path folder = home / "drive";
    fs::create_directories(folder);
    for (const char* title : {"New", "Retagged", "Held"})
        ASSERT_TRUE(test::makeMp3(folder / ("failing " + std::string(title) + ".mp3"),
                                  {"--tt", title, "--ta", "Band", "--tl", "Drive", "--add-id3v2"}, 0.2));
    const fs::path view = home / "view";
    test::StallingView failing(folder, view, "failing", "eio");
    ASSERT_TRUE(failing.mounted());
    const std::string added = (view / "failing New.mp3").string();
    const std::string retagged = (view / "failing Retagged.mp3").string();
    const std::string held = (view / "failing Held.mp3").string();
    library += retagged + "\tOld title\tDrive\tBand\r\n" + held + "\tHeld\tDrive\tBand\r\n";
    test::WriteLibrary(home, library);
    const std::string notes = "N\t" + added + "\r\nT\t" + retagged + "\r\n";
    const fs::path notesFile = home.dataFolder() / "sv.sel.changes";
    test::writeFile(notesFile, notes);

    // The drive fails every open of its songs: nothing of them is read, nothing is lost.
    const std::string log = startWithNoteAndTerminate(home, true).log;
    EXPECT_EQ(test::lineSet(test::readFile(home.libraryFile())), test::lineSet(library)) << log;
    EXPECT_EQ(test::lineSet(test::readFile(notesFile)), test::lineSet(notes)) << log;
    for (const std::string& path : {added, retagged}) {
        const std::string reason = "Unable to open file : " + path + " [Input/output error]";
        EXPECT_EQ(occurrencesOf(log, reason), 1u) << reason << "\n" << log;
    }
    EXPECT_EQ(log.find("Invalid MPEG file"), std::string::npos) << log;

    // The drive reads again: the next start takes the new song and the written tags.
    failing.Open();
    fs::rename(home.logFile(), home / "first.log");
    const StartResult second = startWithNoteAndTerminate(home, false);
    std::string expected;
    for (const std::string& line : test::lineSet(library))
        if (line.rfind(retagged + "\t", 0) != 0) expected += line + "\r\n";
    expected += retagged + "\tRetagged\tDrive\tBand\r\n" + added + "\tNew\tDrive\tBand\r\n";
    EXPECT_EQ(test::lineSet(test::readFile(home.libraryFile())), test::lineSet(expected)) << second.log;
    EXPECT_FALSE(fs::exists(notesFile)) << second.log;
}

} // namespace
} // namespace sv
