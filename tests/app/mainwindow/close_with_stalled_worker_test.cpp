// Closing the real program while a worker it set aside is still running: a load stalls on a
// FIFO named like an Ogg Vorbis file ("Loading stopped because of corrupted file"), the window
// is closed, and the stalled reader goes on as the program ends. The program ends with status
// 0 and no signal (in a sanitized build, without a report): nothing it still runs loses a
// library from under it at exit.
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace sv {
namespace {

// The program gives up on a file after 20 s without progress; the rest is a busy machine's.
constexpr auto kStallLimit = std::chrono::seconds(180);
constexpr std::size_t kHeaderPart = 200; // bytes the reader gets before the stall

// Opens the FIFO for writing once the program opened it for reading; -1 when the program ended
// first.
int openWhenRead(const std::filesystem::path& fifo, test::RunningProgram& program)
{
    while (program.running()) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

TEST(CloseWithStalledWorker, TheProgramEndsCleanlyWhileTheStalledReaderGoesOn)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "xwininfo", "oggenc", "sox");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());

    test::ProgramHome home;
    test::WriteQuietSettings(home);
    const auto song = home / "song.ogg";
    ASSERT_TRUE(test::makeOgg(song, 0.5));
    const std::string bytes = test::readFile(song);
    ASSERT_GT(bytes.size(), kHeaderPart);
    const auto music = home / "music";
    std::filesystem::create_directories(music);
    const auto fifo = music / "x.ogg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    test::RunningProgram program(home, {music.string()},
                                 {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(program.started());
    const int fd = openWhenRead(fifo, program);
    ASSERT_GE(fd, 0) << program.wait().describe();
    // The start of a real file, then nothing: the reader waits inside its read.
    ASSERT_TRUE(writeAll(fd, std::string_view(bytes).substr(0, kHeaderPart)));
    const bool stalled = test::waitForLog(
        home, program, "Loading stopped because of corrupted file : " + fifo.string(), kStallLimit);
    if (!stalled) {
        ::close(fd);
        program.sendSignal(SIGKILL);
        FAIL() << program.wait().describe() << "\nlog:\n"
               << test::readFile(home.dataFolder() / "Sonovault.log");
    }

    // The window closes (as its close box does); the stalled reader gets the rest of the file
    // and its end while the program ends (a write after its end must not end this test).
    const auto oldPipeHandler = std::signal(SIGPIPE, SIG_IGN);
    program.sendSignal(SIGTERM);
    writeAll(fd, std::string_view(bytes).substr(kHeaderPart));
    ::close(fd);
    std::signal(SIGPIPE, oldPipeHandler);
    const test::ProgramExit exit = program.wait();
    EXPECT_TRUE(exit.clean()) << exit.describe();
    const std::string log = test::readFile(home.dataFolder() / "Sonovault.log");
    EXPECT_NE(log.find("Closing"), std::string::npos) << log.substr(0, 2000);
}

} // namespace
} // namespace sv
