// A second start hands songs over while the real program shows Search, which holds the
// library's paths as they were when it opened. Its "Set as selection" and its Play act on that
// library; the handed-over songs join it once the dialog has closed, and the library file then
// holds every one of them. The dialog is driven as a user drives it, with the mouse and keyboard
// of the program's own virtual display (xdotool).
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kHandOverWindowLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
constexpr int kLibrarySongs = 30;
constexpr int kHandedSongs = 20;

using test::Desktop;
using test::kSearchField;
using test::kSearchTool;
using test::libraryPaths;
using test::Spot;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

struct SearchCase
{
    const char* name;
    bool play; // Play; else "Set as selection"
};

void PrintTo(const SearchCase& c, std::ostream* out)
{
    *out << c.name;
}

class HandOverWhileSearchIsOpen : public testing::TestWithParam<SearchCase>
{
};

TEST_P(HandOverWhileSearchIsOpen, TheLibraryKeepsTheHandedOverSongs)
{
    const SearchCase& c = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo", "xdotool", "lame");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());
    const Desktop desktop(display);

    test::ProgramHome home;
    test::WriteQuietSettings(home);
    // Songs that open (the selection set is read again): untagged, each named after its file.
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    std::string library;
    fs::create_directories(home / "music" / "Album");
    for (int i = 0; i < kLibrarySongs; ++i) {
        const std::string title = std::to_string(i + 10) + " Song";
        const fs::path song = home / "music" / "Album" / (title + ".mp3");
        fs::copy_file(tone, song);
        library += song.string() + "\t" + title + "\tAlbum\tArtist\r\n";
    }
    test::WriteLibrary(home, library);
    const std::set<std::string> before = libraryPaths(library);
    const fs::path handed = home / "handed";
    fs::create_directories(handed);
    std::set<std::string> every = before;
    for (int i = 0; i < kHandedSongs; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Handed %02d.mp3", i);
        fs::copy_file(tone, handed / name);
        every.insert((handed / name).string());
    }
    // The player the program opens a playlist with: it notes what it was given.
    const fs::path opened = home / "opened.txt";
    fs::create_directories(home / "opener");
    test::writeFile(home / "opener" / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
    ::chmod((home / "opener" / "xdg-open").c_str(), 0755);
    std::vector<std::string> environment = display.environment();
    environment.push_back("PATH=" + (home / "opener").string() + ":/usr/bin:/bin");
    const auto logText = [&] { return test::readFile(home.logFile()); };

    test::RunningProgram program(home, {}, environment);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kHandOverWindowLimit)) << logText();
    const auto shown = std::chrono::steady_clock::now() + kHandOverWindowLimit;
    while (!desktop.onWindow("^Sonovault v", {}) && program.running() &&
           std::chrono::steady_clock::now() < shown)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(desktop.doubleClick("^Sonovault v", kSearchTool)) << display.describe();
    ASSERT_TRUE(display.waitForWindow("Search", kHandOverWindowLimit, program)) << display.describe();
    // Every song of the library is a hit.
    ASSERT_TRUE(desktop.click("^Search$", kSearchField));
    ASSERT_TRUE(desktop.type("Song"));

    // The hand-over, while Search is open: taken (the second start has ended once the running
    // copy took it), and either held back or loaded.
    test::RunningProgram second(home, {handed.string()}, {"QT_QPA_PLATFORM=offscreen"});
    const test::ProgramExit secondExit = second.wait(kHandOverWindowLimit);
    ASSERT_TRUE(secondExit.clean()) << secondExit.describe();
    const std::string loaded = "DB saved : " + std::to_string(kLibrarySongs + kHandedSongs) + " entries";
    const auto taken = std::chrono::steady_clock::now() + kHandOverWindowLimit;
    while (program.running() && std::chrono::steady_clock::now() < taken &&
           logText().find("Items from external command line wait for the open window to close") ==
               std::string::npos &&
           logText().find(loaded) == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Play is the default button; "Set as selection" comes after the hits' list.
    const std::size_t savesBefore = occurrences(logText(), loaded);
    ASSERT_TRUE(desktop.click("^Search$", kSearchField));
    if (c.play)
        ASSERT_TRUE(desktop.key({"Return"}));
    else
        ASSERT_TRUE(desktop.key({"Tab", "Tab", "space"}));
    // Once Search has closed, the handed-over songs join the library and it is saved with them.
    const auto saved = std::chrono::steady_clock::now() + kHandOverWindowLimit;
    while (program.running() && std::chrono::steady_clock::now() < saved &&
           occurrences(logText(), loaded) == savesBefore)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(occurrences(logText(), loaded), savesBefore) << logText();

    program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait(kHandOverWindowLimit);
    const std::string log = logText();
    EXPECT_TRUE(exit.clean()) << exit.describe() << "\nlog:\n" << log;
    EXPECT_EQ(libraryPaths(test::readFile(home.libraryFile())), every) << log;
    if (c.play) {
        // The playlist holds the hits of the library as it was when Play was pressed.
        const std::string playlist = (home.dataFolder() / "temp.m3u").string();
        EXPECT_EQ(test::readFile(opened), playlist + "\n");
        EXPECT_EQ(test::lineSet(test::readFile(playlist)), before);
    }
}

INSTANTIATE_TEST_SUITE_P(RealProgram, HandOverWhileSearchIsOpen,
                         testing::Values(SearchCase{"SetAsSelection", false}, SearchCase{"Play", true}),
                         [](const testing::TestParamInfo<SearchCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace sv
