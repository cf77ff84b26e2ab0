// A drive that goes away while the real program runs: with the library open, the folders of
// most of its songs are renamed away, as an unplugged drive or a lost network share would be,
// and the program is closed as usual (SIGTERM, as the close box). The close's save keeps every
// song the library holds; once the folders are back, the next start shows every song again.
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kFolderGoneStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine

struct Folder
{
    const char* name;
    int songs;
    bool goesAway;
};
constexpr Folder kFolders[] = {{"Drive A", 12, true}, {"Drive B", 13, true}, {"Kept", 8, false}};

TEST(CloseWithFolderGone, TheCloseKeepsEverySongAndTheNextStartShowsThemAgain)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());

    test::ProgramHome home;
    test::WriteQuietSettings(home);
    const fs::path music = home / "music";
    std::string library;
    for (const Folder& folder : kFolders)
        library += test::WriteSongs(home, folder.name, folder.songs);
    test::WriteLibrary(home, library);
    const fs::path libraryFile = home.libraryFile();
    const std::set<std::string> every = test::lineSet(library);
    ASSERT_EQ(every.size(), 33u);
    const auto log = [&] { return test::readFile(home.logFile()); };

    {
        test::RunningProgram program(home, {}, display.environment());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kFolderGoneStartLimit)) << log();
        for (const Folder& folder : kFolders)
            if (folder.goesAway)
                fs::rename(music / folder.name, music / (std::string(folder.name) + " away"));
        program.sendSignal(SIGTERM);
        const test::ProgramExit exit = program.wait();
        EXPECT_TRUE(exit.clean()) << exit.describe();
    }
    const std::string closed = log();
    ASSERT_NE(closed.find("DB saved"), std::string::npos) << closed;
    // Every song is still in the library file; none of them was given up at the close.
    EXPECT_EQ(test::lineSet(test::readFile(libraryFile)), every) << closed;

    // The drive comes back: the next start shows every song.
    for (const Folder& folder : kFolders)
        if (folder.goesAway) fs::rename(music / (std::string(folder.name) + " away"), music / folder.name);
    fs::rename(home.logFile(), home / "first.log");
    test::RunningProgram again(home, {}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(test::waitForLog(home, again, "DB loaded", kFolderGoneStartLimit)) << log();
    again.sendSignal(SIGKILL);
    again.wait();
    EXPECT_NE(log().find("): 33 entries"), std::string::npos) << log();
    EXPECT_EQ(test::lineSet(test::readFile(libraryFile)), every);
}

} // namespace
} // namespace sv
