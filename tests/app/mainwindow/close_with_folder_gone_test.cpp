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
#include <sstream>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine

struct Folder
{
    const char* name;
    int songs;
    bool goesAway;
};
constexpr Folder kFolders[] = {{"Drive A", 12, true}, {"Drive B", 13, true}, {"Kept", 8, false}};

std::set<std::string> linesOf(const std::string& content)
{
    std::set<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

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
        for (int i = 0; i < folder.songs; ++i) {
            const fs::path song = music / folder.name / (std::to_string(i + 10) + " Song.mp3");
            fs::create_directories(song.parent_path());
            test::writeFile(song, "the start only asks whether the file exists");
            library +=
                song.string() + "\t" + std::to_string(i + 10) + " Song\t" + folder.name + "\tArtist\r\n";
        }
    fs::create_directories(home.dataFolder());
    const fs::path libraryFile = home.dataFolder() / "sv.sel";
    test::writeFile(libraryFile, library);
    const std::set<std::string> every = linesOf(library);
    ASSERT_EQ(every.size(), 33u);
    const auto log = [&] { return test::readFile(home.dataFolder() / "Sonovault.log"); };

    {
        test::RunningProgram program(home, {}, {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kStartLimit)) << log();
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
    EXPECT_EQ(linesOf(test::readFile(libraryFile)), every) << closed;

    // The drive comes back: the next start shows every song.
    for (const Folder& folder : kFolders)
        if (folder.goesAway) fs::rename(music / (std::string(folder.name) + " away"), music / folder.name);
    fs::rename(home.dataFolder() / "Sonovault.log", home / "first.log");
    test::RunningProgram again(home, {}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(test::waitForLog(home, again, "DB loaded", kStartLimit)) << log();
    again.sendSignal(SIGKILL);
    again.wait();
    EXPECT_NE(log().find("): 33 entries"), std::string::npos) << log();
    EXPECT_EQ(linesOf(test::readFile(libraryFile)), every);
}

} // namespace
} // namespace sv
