/*
 * Tests running a child process and collecting what it prints: the exit code or a special value
 * for a missing program, a signal or an abort, standard output and error merged into one string,
 * NUL bytes dropped, and line ends rewritten to CR LF unless raw output is asked for. The runner
 * takes either an argument vector or one command-line string, and the last test checks how such a
 * string is split.
 */
#include "components/core/process_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace sv {
namespace {

TEST(ProcessCaptureTest, BothStreamsNonZeroExitAndNul)
{
    std::string output = "kept:";
    // Output is appended to what the string already holds, so "kept:" stays in front. The true
    // argument asks for raw output, and both streams land in one buffer in the order the shell
    // wrote them.
    const int code = ExecuteAndCapture(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "printf 'out1\\n'; printf 'err1\\n' >&2; printf 'a\\000b\\n'; exit 3"},
        output, true);
    EXPECT_EQ(code, 3);
    // The NUL byte is dropped, not what follows it.
    EXPECT_EQ(output, "kept:out1\nerr1\nab\n");
}

TEST(ProcessCaptureTest, LineEndsAreRewrittenUnlessRaw)
{
    std::string output;
    // Without the raw flag each bare '\n' becomes "\r\n". The final "line2" has no line end, so it
    // stays as is.
    EXPECT_EQ(ExecuteAndCapture("/bin/sh -c \"printf 'line1\\nline2'\"", output), 0);
    EXPECT_EQ(output, "line1\r\nline2");
    output.clear();
    EXPECT_EQ(ExecuteAndCapture("/bin/sh -c \"printf 'line1\\nline2'\"", output, true), 0);
    EXPECT_EQ(output, "line1\nline2");
}

TEST(ProcessCaptureTest, RewriteTable)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // A '\r' not followed by '\n' acts like a terminal's carriage return and drops what came
    // before it on that line. So "12345\r67\r8\n" keeps only "8" plus the line end, and a trailing
    // bare '\r' leaves nothing. A "\r\n" pair is kept whole.
    const Case cases[] = {
        {"abc\r\n", "abc\r\n"},
        {"abc\rx\n", "x\r\n"},
        {"\n", "\r\n"},
        {"a\nb", "a\r\nb"},
        {"abc\rxy", "xy"},
        {"abc\r", ""},
        {"12345\r67\r8\n", "8\r\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RewriteCapturedLineEnds(c.in), c.out) << c.in;
}

TEST(ProcessCaptureTest, MissingProgramGivesFileNotFound)
{
    std::string output = "unchanged";
    // 2 is the file-not-found result, for an absolute path and for a name looked up in PATH alike;
    // nothing is appended when the child never starts.
    EXPECT_EQ(ExecuteAndCapture("/no/such/program --x", output), 2);
    EXPECT_EQ(output, "unchanged");
    EXPECT_EQ(ExecuteAndCapture("no-such-program-in-path-42", output), 2);
    EXPECT_EQ(output, "unchanged");
}

TEST(ProcessCaptureTest, LargeOutputAndStdinNotNeeded)
{
    std::string output;
    // 300000 bytes exceed a typical Linux pipe buffer, so the child can only finish if its output
    // is read while it runs.
    EXPECT_EQ(
        ExecuteAndCapture(std::vector<std::string>{"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"},
                          output, true),
        0);
    EXPECT_EQ(output.size(), 300000u);
}

TEST(ProcessCaptureTest, AbortKillsTheChild)
{
    std::atomic<bool> abort{false};
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        // The run resets the flag when it starts; keep setting it until the run has ended.
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            abort = true;
        }
    });
    std::string output;
    // With the flag set, the sleep child is killed and the call returns kExecuteAborted long
    // before its 30 seconds pass.
    const int code = ExecuteAndCapture(std::vector<std::string>{"/bin/sleep", "30"}, output, false,
                                       kPriorityNormal, &abort);
    finished = true;
    stopper.join();
    EXPECT_EQ(code, kExecuteAborted);
}

TEST(ProcessCaptureTest, SignalGivesMinusOne)
{
    std::string output;
    // A child ended by a signal, here SIGKILL sent to itself, gives -1 instead of an exit status.
    EXPECT_EQ(ExecuteAndCapture(std::vector<std::string>{"/bin/sh", "-c", "kill -9 $$"}, output), -1);
}

TEST(ProcessCaptureTest, ChildGetsNoOtherDescriptors)
{
    const int leaky = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaky, 0);
    std::string output;
    // ls lists the descriptors open in the child; an inherited leaky would add a line to the
    // listing.
    EXPECT_EQ(ExecuteAndCapture(std::vector<std::string>{"/bin/sh", "-c", "ls /proc/self/fd"}, output, true),
              0);
    ::close(leaky);
    // 0, 1, 2 and the descriptor ls opens for the listing.
    int count = 0;
    for (char c : output)
        count += c == '\n';
    EXPECT_LE(count, 4) << output;
}

TEST(ProcessCaptureTest, SplitsLikeWindowsPrograms)
{
    using V = std::vector<std::string>;
    // Blanks separate arguments and double quotes group them. 2n backslashes before a quote give n
    // backslashes and the quote toggles quoting, while 2n+1 give n and a literal quote;
    // backslashes elsewhere stay as they are.
    EXPECT_EQ(SplitCommandLine("a b  c"), (V{"a", "b", "c"}));
    EXPECT_EQ(SplitCommandLine("\"a b\" c"), (V{"a b", "c"}));
    EXPECT_EQ(SplitCommandLine("a\\\\\"b c\""), (V{"a\\b c"}));
    EXPECT_EQ(SplitCommandLine("a\\\"b"), (V{"a\"b"}));
    EXPECT_EQ(SplitCommandLine("C:\\dir\\x.exe"), (V{"C:\\dir\\x.exe"}));
    EXPECT_EQ(SplitCommandLine("\"\""), (V{""}));
    EXPECT_EQ(SplitCommandLine("   "), V{});
}

} // namespace
} // namespace sv
