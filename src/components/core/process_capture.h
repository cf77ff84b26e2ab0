// Running a console program and capturing what it writes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// Result given when the run was aborted through the abort flag (the child is killed).
constexpr int kExecuteAborted = 1223;

// Priority classes by index: 0 idle, 1 normal, 2 high, 3 real-time, 4 below normal,
// 5 above normal. Raising priority needs privileges; without them the child runs at normal.
constexpr int kPriorityNormal = 1;

// How a child starts: where its standard output and standard error go (-1: where ours go), the
// folder it starts in (empty: ours), and whether it leads a session of its own (then it outlives
// us and gets no signal meant for our process group).
struct SpawnOptions
{
    int outputFd = -1;
    std::string directory;
    bool ownSession = false;
};

// Starts argv (argv[0] searched in PATH, no shell) with our environment, SIGPIPE at its default
// action and no signal blocked; it inherits no descriptor but standard input, output and error.
// 0 with pid set, or the errno of the failure.
int SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid);

// Splits a command line into arguments the way Windows programs do: blanks separate,
// double quotes group, backslashes escape a quote only when they precede one.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Runs the program (argv[0] searched in PATH, no shell), appends everything it writes to its
// standard output and standard error (one pipe, merged) to output, and returns its exit code:
// -1 when it ended by a signal, the errno of the failure (ENOENT 2: no such program) when it
// could not be started (output untouched), kExecuteAborted when *abort became true.
// NUL bytes in the output are dropped. Unless rawOutput, line ends are rewritten as a terminal
// shows them (RewriteCapturedLineEnds). Blocks until the child ends. Descriptors are
// close-on-exec; the child inherits standard input only.
int ExecuteAndCapture(const std::vector<std::string>& argv, std::string& output, bool rawOutput = false,
                      int priorityIndex = kPriorityNormal, std::atomic<bool>* abort = nullptr);
int ExecuteAndCapture(std::string_view commandLine, std::string& output, bool rawOutput = false,
                      int priorityIndex = kPriorityNormal, std::atomic<bool>* abort = nullptr);

// CR returns to the start of the line (later bytes overwrite), LF ends the line with CR LF
// after the last byte written on it; "abc\rx\n" gives "x\r\n", "a\nb" gives "a\r\nb".
std::string RewriteCapturedLineEnds(std::string_view raw);

} // namespace sv
