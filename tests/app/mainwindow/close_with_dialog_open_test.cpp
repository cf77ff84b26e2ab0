// Closing the real program (SIGTERM, as a logout does, or its display going away) while a
// dialog is open: the tag editor with an unsaved edit, the CDDB look-up in the middle of a
// transfer, the cover search, a tool window. The program ends by itself, the open dialogs end
// as cancelled (the edit is dropped, never written, and the log names the file), a cancelled
// transfer is never asked for again, and the library is saved as on any close (a close
// without its display, which cannot wait, leaves it as it is; a song removed in the library's
// files dialog was saved out of it already). The dialogs are opened as a user opens them, with
// the mouse and keyboard of the program's own virtual display (xdotool).
#include "support/canned_folder.h"
#include "support/program_run.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kDialogWindowLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
// Bound on the close: the program used to wait for the user for good.
constexpr auto kCloseLimit = std::chrono::seconds(60);

// A search page with one disc, and what the read of that disc would be (it is never answered).
constexpr const char* kSearchReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 71\r\n\r\n"
    "<html><b>Band / Disc</b> <a href=\"x\">Discid: rock / 7a0b1c03</a></html>";

// Where the parts of the windows are, in window coordinates (the forms have fixed layouts).
using test::Desktop;
using test::Spot;
constexpr Spot kTagEditorTool{513, 144}; // tools list of the main window
constexpr Spot kJukeboxTool{513, 210};
constexpr Spot kTitleField{261, 77}; // tag editor
constexpr Spot kIdentification{54, 577};
constexpr Spot kCoverDownload{490, 227};

struct DialogCloseCase
{
    const char* name;
    // Opens the dialogs as a user does; false when a step could not be made.
    std::function<bool(const Desktop&, const test::VirtualDisplay&, test::RunningProgram&)> open;
    const char* lastWindow;   // the window on screen when the close arrives
    const char* logLine;      // what the log says besides "Closing"
    bool readRunning = false; // the close arrives while the disc's read is in transfer
    // The X server goes away instead of a SIGTERM: the close cannot wait for the dialog, so
    // it leaves the library file as it is.
    bool displayGone = false;
};

void PrintTo(const DialogCloseCase& c, std::ostream* out)
{
    *out << c.name;
}

bool openTagEditor(const Desktop& desktop, const test::VirtualDisplay& display, test::RunningProgram& program)
{
    return desktop.doubleClick("^Sonovault v", kTagEditorTool) &&
           display.waitForWindow("Tags Editor", kDialogWindowLimit, program);
}

class CloseWithDialogOpen : public testing::TestWithParam<DialogCloseCase>
{
};

TEST_P(CloseWithDialogOpen, EndsTheProgramWithoutWritingOrFetchingAgain)
{
    const DialogCloseCase& c = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo", "xdotool", "lame");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());
    const Desktop desktop(display);

    // A stand-in for the CDDB service, reached as the HTTP proxy: the search is answered, the
    // read of the disc never is.
    test::TempDir serverDir;
    const test::CannedFolder canned(serverDir.path());
    canned.reply(0, kSearchReply, "keep");
    for (int n = 1; n < 8; ++n)
        canned.reply(n, "", "hang");
    test::ScriptedServer server{test::kCannedHttpScript, {canned.path().string()}};
    ASSERT_TRUE(server.ok());

    test::ProgramHome home;
    test::WriteQuietSettings(
        home, {{"UseHTTPProxy", "1"}, {"HTTPProxyHost", "127.0.0.1"}, {"HTTPProxyPort", server.portText()}});
    const fs::path song = home / "music" / "Band" / "Disc" / "01.mp3";
    fs::create_directories(song.parent_path());
    ASSERT_TRUE(test::makeMp3(song, {"--tt", "Song", "--ta", "Band", "--tl", "Disc", "--tn", "1"}, 0.3));
    const std::string songBefore = test::readFile(song);
    const fs::path library = home.dataFolder() / "sv.sel";
    fs::create_directories(home.dataFolder());
    const std::string libraryBefore = song.string() + "\tSong\tDisc\tBand\r\n";
    test::writeFile(library, libraryBefore);

    test::RunningProgram program(home, {}, {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(program.started());
    const auto logText = [&] { return test::readFile(home.dataFolder() / "Sonovault.log"); };
    // The start-up has ended once the log names the TLS library.
    test::waitForLog(home, program, "OpenSSL : ", kDialogWindowLimit);
    const auto deadline = std::chrono::steady_clock::now() + kDialogWindowLimit;
    const bool opened =
        c.open(desktop, display, program) && display.waitForWindow(c.lastWindow, kDialogWindowLimit, program);
    if (!opened) {
        // The screen as the program left it: its windows go with it.
        const std::string screen = display.describe();
        program.sendSignal(SIGKILL);
        const test::ProgramExit exit = program.wait();
        FAIL() << "no window \"" << c.lastWindow << "\"; " << screen << "program: " << exit.describe()
               << "\nlog:\n"
               << logText();
    }

    const auto reads = [&] {
        int count = 0;
        for (int n = 0; canned.hasRequest(n); ++n)
            if (canned.request(n).find("cddb+read") != std::string::npos) ++count;
        return count;
    };
    while (c.readRunning && reads() == 0 && program.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(!c.readRunning || reads() == 1) << logText();

    if (c.displayGone)
        display.kill();
    else
        program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait(kCloseLimit);
    const std::string log = logText();
    if (c.displayGone) {
        EXPECT_EQ(exit.exitCode, 1) << exit.describe();
        EXPECT_EQ(exit.signal, 0) << exit.describe();
        EXPECT_FALSE(test::hasSanitizerReport(exit.err)) << exit.err;
    } else {
        EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log;
    }
    EXPECT_NE(log.find("Closing"), std::string::npos) << log;
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    // Nothing was written to the song, and the library was saved as it was (or left so).
    EXPECT_TRUE(test::readFile(song) == songBefore);
    if (!c.displayGone) {
        EXPECT_NE(log.find("DB saved : 1 entries"), std::string::npos) << log;
    }
    EXPECT_EQ(test::readFile(library), libraryBefore);
    // The cancelled read of the disc is never asked for again.
    EXPECT_EQ(reads(), c.readRunning ? 1 : 0);
    // The log runs from the newest line: nothing was tried again after the close arrived.
    const auto closeArrived = log.find("Closing when the running job has ended");
    EXPECT_EQ(log.substr(0, closeArrived).find("FreeDB retry"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    RealProgram, CloseWithDialogOpen,
    testing::Values(
        DialogCloseCase{
            "TagEditorWithUnsavedEdit",
            [](const Desktop& desktop, const test::VirtualDisplay& display, test::RunningProgram& program) {
                return openTagEditor(desktop, display, program) &&
                       desktop.click("^Tags Editor$", kTitleField) && desktop.type(" edited");
            },
            "Tags Editor", "Unsaved tag changes dropped, the program is closing : "},
        DialogCloseCase{
            "TagEditorWithUnsavedEditDisplayGone",
            [](const Desktop& desktop, const test::VirtualDisplay& display, test::RunningProgram& program) {
                return openTagEditor(desktop, display, program) &&
                       desktop.click("^Tags Editor$", kTitleField) && desktop.type(" edited");
            },
            "Tags Editor", "Unsaved tag changes dropped, the program is closing : ", false, true},
        DialogCloseCase{
            "CddbReadInTransfer",
            [](const Desktop& desktop, const test::VirtualDisplay& display, test::RunningProgram& program) {
                return openTagEditor(desktop, display, program) &&
                       desktop.click("^Tags Editor$", kIdentification);
            },
            "Transfer in progress...", "Closing when the running job has ended", true},
        DialogCloseCase{
            "CoverSearch",
            [](const Desktop& desktop, const test::VirtualDisplay& display, test::RunningProgram& program) {
                return openTagEditor(desktop, display, program) &&
                       desktop.click("^Tags Editor$", kCoverDownload);
            },
            "Cover Art", "Closing when the running job has ended"},
        DialogCloseCase{"ToolWindow",
                        [](const Desktop& desktop, const test::VirtualDisplay&, test::RunningProgram&) {
                            return desktop.doubleClick("^Sonovault v", kJukeboxTool);
                        },
                        "Jukebox", "Closing when the running job has ended"}),
    [](const testing::TestParamInfo<DialogCloseCase>& info) { return std::string(info.param.name); });

// --- A removal in the library's files dialog, and then the display goes ---------------------

constexpr Spot kFilesButton{115, 548};  // main window
constexpr Spot kSecondFileRow{100, 61}; // files dialog
constexpr Spot kRemoveButton{576, 106};

// The user removes a song in the "Files" dialog and, with the dialog still open, the X server
// goes away. The close that cannot wait for the dialog leaves the library file as it is; the
// removal was saved when it was made, so the song stays out at the next start.
TEST(CloseWhenDisplayGoes, AfterARemovalInTheFilesDialogTheSongStaysOut)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo", "xdotool");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());
    const Desktop desktop(display);
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    const std::string library = test::WriteSongs(home, "Album", 3);
    test::WriteLibrary(home, library);
    const std::string removed =
        (home / "music" / "Album" / "11 Song.mp3").string() + "\t11 Song\tAlbum\tArtist";
    std::set<std::string> kept = test::lineSet(library);
    ASSERT_EQ(kept.erase(removed), 1u);
    const auto logText = [&] { return test::readFile(home.logFile()); };

    test::RunningProgram program(home, {}, display.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kDialogWindowLimit)) << logText();
    const auto shown = std::chrono::steady_clock::now() + kDialogWindowLimit;
    while (!desktop.onWindow("^Sonovault v", {}) && program.running() &&
           std::chrono::steady_clock::now() < shown)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(desktop.click("^Sonovault v", kFilesButton)) << display.describe();
    ASSERT_TRUE(display.waitForWindow("Files Selection", kDialogWindowLimit, program)) << display.describe();
    // The rows show the paths in the library's order: the second is "11 Song".
    ASSERT_TRUE(desktop.click("^Files Selection$", kSecondFileRow));
    ASSERT_TRUE(desktop.click("^Files Selection$", kRemoveButton));
    // The save of the removal, while the dialog stays open (a program that saves only when the
    // dialog closes never says it, and the display then goes after the limit).
    test::waitForLog(home, program, "DB saved : 2 entries", kDialogWindowLimit);

    display.kill();
    const test::ProgramExit exit = program.wait(kCloseLimit);
    EXPECT_EQ(exit.exitCode, 1) << exit.describe();
    EXPECT_EQ(exit.signal, 0) << exit.describe();
    EXPECT_FALSE(test::hasSanitizerReport(exit.err)) << exit.err;
    const std::string log = logText();
    EXPECT_NE(log.find("DB not saved : a job or dialog was open"), std::string::npos) << log;
    EXPECT_EQ(test::lineSet(test::readFile(home.libraryFile())), kept) << log;

    // The next start's library is that file.
    fs::remove(home.logFile());
    test::RunningProgram next(home, {}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(next.started());
    EXPECT_TRUE(test::waitForLog(home, next, "DB loaded", kDialogWindowLimit)) << logText();
    next.sendSignal(SIGTERM);
    const test::ProgramExit nextExit = next.wait(kCloseLimit);
    EXPECT_TRUE(nextExit.clean()) << nextExit.describe();
    EXPECT_NE(logText().find("DB saved : 2 entries"), std::string::npos) << logText();
    EXPECT_EQ(test::lineSet(test::readFile(home.libraryFile())), kept);
}

} // namespace
} // namespace sv
