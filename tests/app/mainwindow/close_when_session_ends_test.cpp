// The real program's session ends under it: its X server goes away (a session that ends, a
// tunnel that drops) or its terminal is closed (SIGHUP). Either way the close runs as the close
// box's does: the library is saved, "Closing" is logged and the running copy's socket goes; the
// program ends without a crash (in a sanitized build, without a report). The library file is
// taken away while the program runs, so only the close's save can bring it back. A start that
// ignores SIGHUP (nohup) outlives its terminal.
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
constexpr int kSongs = 6;

enum class SessionEnd
{
    DisplayGone,
    TerminalClosed,
};

struct Case
{
    const char* what;
    SessionEnd end;
    int exitCode; // the display's loss is a failed run; a closed terminal is an asked close
};
constexpr Case kCases[] = {
    {"X server killed", SessionEnd::DisplayGone, 1},
    {"SIGHUP", SessionEnd::TerminalClosed, 0},
};

// Whether a line of the log says exactly message.
bool logged(const std::string& log, const std::string& message)
{
    for (const std::string& line : test::lineSet(log))
        if (line.size() > message.size() &&
            line.compare(line.size() - message.size() - 1, std::string::npos, "\t" + message) == 0)
            return true;
    return false;
}

std::vector<std::string> socketsIn(const fs::path& folder)
{
    std::vector<std::string> sockets;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".sock") sockets.push_back(entry.path().filename().string());
    return sockets;
}

TEST(CloseWhenSessionEnds, TheCloseRunsWhenTheDisplayGoesOrTheTerminalCloses)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        test::VirtualDisplay display;
        ASSERT_TRUE(display.started());

        test::ProgramHome home;
        test::WriteQuietSettings(home);
        const std::string library = test::WriteSongs(home, "Album", kSongs);
        test::WriteLibrary(home, library);
        const fs::path libraryFile = home.libraryFile();
        const auto log = [&] { return test::readFile(home.logFile()); };

        test::RunningProgram program(home, {}, display.environment());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kStartLimit)) << log();
        ASSERT_FALSE(socketsIn(home / "run").empty());
        // What the program holds is no longer on the disk.
        fs::remove(libraryFile);

        if (c.end == SessionEnd::DisplayGone)
            display.kill();
        else
            program.sendSignal(SIGHUP);
        const test::ProgramExit exit = program.wait();
        EXPECT_EQ(exit.exitCode, c.exitCode) << exit.describe();
        EXPECT_EQ(exit.signal, 0) << exit.describe();
        EXPECT_FALSE(exit.timedOut);
        EXPECT_FALSE(test::hasSanitizerReport(exit.err)) << exit.err;

        const std::string closed = log();
        EXPECT_NE(closed.find("DB saved"), std::string::npos) << closed;
        EXPECT_TRUE(logged(closed, "Closing")) << closed;
        EXPECT_EQ(test::lineSet(test::readFile(libraryFile)), test::lineSet(library)) << closed;
        EXPECT_EQ(socketsIn(home / "run"), std::vector<std::string>{});
    }
}

// The signals /proc says the process ignores.
std::uint64_t ignoredSignals(pid_t pid)
{
    const std::string status = test::readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("SigIgn:\t");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8, 16), nullptr, 16);
}

// Started under nohup (SIGHUP ignored, as nohup or a launcher leaves it), the program keeps
// running when its terminal closes: it still takes a later start's hand-over, and closes at a
// logout's SIGTERM as ever.
TEST(CloseWhenSessionEnds, AStartUnderNohupOutlivesItsTerminal)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    test::WriteLibrary(home, test::WriteSongs(home, "Album", kSongs));
    const fs::path handed = home / "handed";
    fs::create_directories(handed);
    const auto log = [&] { return test::readFile(home.logFile()); };

    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous
    {
    };
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    test::RunningProgram program(home, {}, display.environment());
    ::sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kStartLimit)) << log();
    EXPECT_NE(ignoredSignals(program.pid()) & (std::uint64_t{1} << (SIGHUP - 1)), 0u);

    program.sendSignal(SIGHUP);
    {
        test::RunningProgram second(home, {handed.string()}, display.environment());
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait(kStartLimit).exitCode, 0);
    }
    ASSERT_TRUE(test::waitForLog(home, program, "Adding items from external command line...", kStartLimit))
        << log();
    EXPECT_TRUE(program.running());
    EXPECT_FALSE(logged(log(), "Closing")) << log();

    program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait();
    EXPECT_TRUE(exit.clean()) << exit.describe();
    EXPECT_TRUE(logged(log(), "Closing")) << log();
}

} // namespace
} // namespace sv
