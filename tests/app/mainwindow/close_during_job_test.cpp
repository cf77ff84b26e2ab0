// Closing the real program (SIGTERM closes it like the close box) while the library restore
// at start-up is still busy: the close waits for the job, the library file is never replaced
// by a tree that was not fully restored, and the program ends cleanly (no crash, and in a
// sanitized build no report). A restore that ended has fixed the file on its worker before
// its prompt, with the file as it was kept beside it.
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace sv {
namespace {

constexpr auto kWindowLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
constexpr int kHugeLibraryLines = 2'000'000;

std::string libraryLine(const std::string& path, const std::string& title)
{
    return path + "\t" + title + "\tAlbum\tArtist\r\n";
}

struct CloseCase
{
    const char* name;
    int missingLines;        // lines of files that do not exist, after the one that does
    const char* windowTitle; // the window on screen when the close arrives
    bool restoreEndsFirst;   // the job had ended (its error prompt was open): the restore is whole
    const char* logLine;     // what the log says of the close (the job's lines may push out others)
};

void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.name;
}

class CloseDuringJob : public testing::TestWithParam<CloseCase>
{
};

TEST_P(CloseDuringJob, WaitsForTheJobAndNeverSavesAPartialLibrary)
{
    const CloseCase& c = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());

    test::ProgramHome home;
    const auto song = home.path() / "music" / "01 present.mp3";
    std::filesystem::create_directories(song.parent_path());
    test::writeFile(song, "not decoded: the restore only asks whether the file exists");
    const std::string existingLine = libraryLine(song.string(), "Present");
    const auto library = home.dataFolder() / "sv.sel";
    std::filesystem::create_directories(home.dataFolder());
    {
        std::ofstream out(library, std::ios::binary);
        out << existingLine;
        for (int i = 0; i < c.missingLines; ++i)
            out << libraryLine("/nonexistent/" + std::to_string(i) + ".mp3", "Gone");
    }
    const std::string before = test::readFile(library);

    test::RunningProgram program(home, {}, {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(program.started());
    if (!display.waitForWindow(c.windowTitle, kWindowLimit, program)) {
        // The screen as the program left it: its windows go with it.
        const std::string screen = display.describe();
        program.sendSignal(SIGKILL);
        const test::ProgramExit exit = program.wait();
        FAIL() << "no window \"" << c.windowTitle << "\"; " << screen << "program: " << exit.describe()
               << "\nlog:\n"
               << test::readFile(home.dataFolder() / "Sonovault.log");
    }
    // A restore that has ended fixed the file on its worker, before its prompt, and kept the
    // file as it was beside it.
    const std::string atPrompt = test::readFile(library);
    const std::string aside = test::readFile(home.dataFolder() / "sv.sel.old");
    program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait();
    if (c.restoreEndsFirst) {
        EXPECT_EQ(atPrompt, existingLine);
        EXPECT_EQ(aside, before);
    }

    EXPECT_TRUE(exit.clean()) << exit.describe();
    const std::string after = test::readFile(library);
    if (c.restoreEndsFirst)
        // A whole restore drops the lines of missing files ("Fixing DB") and keeps the rest.
        EXPECT_EQ(after, existingLine);
    else
        EXPECT_TRUE(after == before) << "library file changed: " << after.size() << " of " << before.size()
                                     << " bytes";
    const std::string log = test::readFile(home.dataFolder() / "Sonovault.log");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    RealProgram, CloseDuringJob,
    testing::Values(
        // The restore has ended and asks whether to open the log of its missing files.
        CloseCase{"ErrorPromptOpen", 3, "Warning", true, "Closing when the running job has ended"},
        // The restore is still reading a library of millions of lines.
        CloseCase{"HugeRestoreRunning", kHugeLibraryLines, "Restore Database", false,
                  "Restore stopped: the program is closing"}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace sv
