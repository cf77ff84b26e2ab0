// The real program's session ends under it: its X server goes away (a session that ends, a
// tunnel that drops) or its terminal is closed (SIGHUP). Either way the close runs as the close
// box's does: the library is saved, "Closing" is logged and the running copy's socket goes; the
// program ends without a crash (in a sanitized build, without a report). The library file is
// taken away while the program runs, so only the close's save can bring it back. A start that
// ignores SIGHUP (nohup) outlives its terminal, and a display that goes during the restore of a
// large library leaves the library file as it was.
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kSessionStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine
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
bool logHas(const std::string& log, const std::string& message)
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
        ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kSessionStartLimit)) << log();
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
        EXPECT_TRUE(logHas(closed, "Closing")) << closed;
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
    ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kSessionStartLimit)) << log();
    EXPECT_NE(ignoredSignals(program.pid()) & (std::uint64_t{1} << (SIGHUP - 1)), 0u);

    program.sendSignal(SIGHUP);
    {
        test::RunningProgram second(home, {handed.string()}, display.environment());
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait(kSessionStartLimit).exitCode, 0);
    }
    ASSERT_TRUE(
        test::waitForLog(home, program, "Adding items from external command line...", kSessionStartLimit))
        << log();
    EXPECT_TRUE(program.running());
    EXPECT_FALSE(logHas(log(), "Closing")) << log();

    program.sendSignal(SIGTERM);
    const test::ProgramExit exit = program.wait();
    EXPECT_TRUE(exit.clean()) << exit.describe();
    EXPECT_TRUE(logHas(log(), "Closing")) << log();
}

// --- The display going while the library is busy ----------------------------------------------------

// Songs of a large library whose restore lasts long enough to be hit: every file exists (of no
// real content: a restore only asks whether it is there), so no start drops a line.
constexpr int kLargeLibrarySongs = 150000;
constexpr int kSongsPerFolder = 1000;
constexpr int kDisplayKills = 8; // moments spread over the restore

std::string writeLargeLibrarySongs(const fs::path& music)
{
    std::string lines;
    lines.reserve(static_cast<std::size_t>(kLargeLibrarySongs) * 90);
    for (int i = 0; i < kLargeLibrarySongs; ++i) {
        const int folder = i / kSongsPerFolder;
        const fs::path file = music / std::to_string(folder) / (std::to_string(i) + ".mp3");
        if (i % kSongsPerFolder == 0) fs::create_directories(file.parent_path());
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return {};
        ::close(fd);
        lines += file.string() + "\tSong " + std::to_string(i) + "\tAlbum " + std::to_string(folder) +
                 "\tArtist " + std::to_string(folder % 37) + "\r\n";
    }
    return lines;
}

// Waits until the program's log holds one of texts; false when the program ended or the limit
// passed first.
bool waitForAnyLog(const test::ProgramHome& home, test::RunningProgram& program,
                   const std::vector<std::string>& texts, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        const std::string log = test::readFile(home.logFile());
        for (const std::string& text : texts)
            if (log.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The X server goes away at moments spread over the start-up restore of a large library. A
// close that cannot wait for the restore never writes the half-filled library over the stored
// one: after every end the library file holds every song, as it was. The moments follow what
// the program says: round 0 times its restore from the log's first sign of it ("Loading DB...",
// or its entries once they pushed that line out) to "DB loaded", and each later round kills
// the display that share of the time after the same sign, so that a busy machine, on which the
// whole start is slower, still sees its kills land during the restore; at least one must.
TEST(CloseWhenSessionEnds, TheDisplayGoingDuringTheRestoreKeepsEverySong)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb");
    test::TempDir shared;
    const std::string library = writeLargeLibrarySongs(shared / "music");
    ASSERT_FALSE(library.empty());
    const std::set<std::string> songs = test::lineSet(library);
    ASSERT_EQ(songs.size(), static_cast<std::size_t>(kLargeLibrarySongs));
    const std::vector<std::string> restoreBegun = {"Loading DB...", "Restoring DB entry"};

    double restoreMs = 0; // from the first sign of the restore to "DB loaded", as seen
    int during = 0;       // kills while the library was restored
    int after = 0;        // after it was loaded
    std::string moments;
    for (int round = 0; round <= kDisplayKills; ++round) {
        test::VirtualDisplay display;
        ASSERT_TRUE(display.started());
        test::ProgramHome home;
        test::WriteQuietSettings(home);
        test::WriteLibrary(home, library);
        const auto log = [&] { return test::readFile(home.logFile()); };
        // Round 0 lets the restore end; the others kill the display at a share of its time.
        const double at = round == 0 ? 0 : restoreMs * (round - 1) / kDisplayKills;
        test::RunningProgram program(home, {}, display.environment());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(waitForAnyLog(home, program, restoreBegun, kSessionStartLimit)) << log();
        const auto begun = std::chrono::steady_clock::now();
        if (round == 0) {
            ASSERT_TRUE(test::waitForLog(home, program, "DB loaded", kSessionStartLimit)) << log();
            restoreMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
        } else {
            std::this_thread::sleep_until(begun +
                                          std::chrono::microseconds(static_cast<long long>(at * 1000)));
        }
        display.kill();
        const test::ProgramExit exit = program.wait();
        const std::string closed = log();
        const bool loaded = closed.find("DB loaded") != std::string::npos;
        if (round > 0) {
            (loaded ? after : during) += 1;
            moments += " " + std::to_string(static_cast<int>(at)) + (loaded ? "" : "*");
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", display gone " +
                     std::to_string(static_cast<int>(at)) + " ms after the restore began");
        EXPECT_EQ(exit.signal, 0) << exit.describe();
        EXPECT_FALSE(exit.timedOut);
        EXPECT_FALSE(test::hasSanitizerReport(exit.err)) << exit.err;
        const std::set<std::string> kept = test::lineSet(test::readFile(home.libraryFile()));
        EXPECT_TRUE(kept == songs) << kept.size() << " of " << songs.size() << " songs kept\n"
                                   << closed.substr(0, 3000);
        if (HasFailure()) break;
    }
    std::printf("restore of %d songs: %.0f ms as the log shows it; display gone at (ms after its start, * "
                "during it):%s; %d during the restore, %d after it\n",
                kLargeLibrarySongs, restoreMs, moments.c_str(), during, after);
    EXPECT_GT(during, 0) << "no kill landed during the restore";
}

} // namespace
} // namespace sv
