/*
 * Runs a program without a shell and collects its standard output and standard error, merged into
 * one stream. ExecuteAndCapture makes a pipe and starts the child through SpawnProcess with the
 * pipe's write end as its output. It then polls the read end, together with a pidfd or a timed
 * waitid check, until the child ends or the abort flag is set. WaitExitCode then reaps the child,
 * the pipe is drained once more, and the text is appended to output.
 */
#include "components/core/process_capture.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sv {

namespace {

constexpr int kAbortPollMs = 50; // how often an abort request is noticed
constexpr int kExitPollMs = 100; // without pidfd: how often the child's end is looked for
constexpr std::size_t kReadChunk = 4096;

// Maps a priority index to a nice value; index 1 and any unknown index give 0, which leaves the
// child's priority untouched.
int NiceForPriority(int index)
{
    switch (index) {
    case 0:
        return 19;
    case 2:
        return -10;
    case 3:
        return -20;
    case 4:
        return 10;
    case 5:
        return -5;
    default:
        return 0;
    }
}

class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // -1 when the call fails or is unknown; the loop then checks for the child's end with waitid.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void AppendWithoutNul(std::string& pending, const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != '\0') pending += data[i];
}

// Reads what is available now; false at end of file or on error.
bool DrainAvailable(int fd, std::string& pending)
{
    char buffer[kReadChunk];
    for (;;) {
        // Needs a non-blocking descriptor: the loop stops only at EAGAIN, and a blocking read
        // would wait for more output instead.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            AppendWithoutNul(pending, buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

int WaitExitCode(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    // An odd count of backslashes before a quote makes the quote literal: two
                    // backslashes and a quote give one backslash and a grouping quote, while three
                    // give one backslash and a plain quote.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                // Inside quotes a doubled quote gives one literal quote. An empty pair "" still
                // yields an empty argument, since the argument is pushed even when nothing was
                // added.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string RewriteCapturedLineEnds(std::string_view raw)
{
    std::string result;
    std::string line;
    std::size_t pos = 0;
    bool afterReturn = false; // nothing written on the line since its last CR
    for (const char c : raw) {
        if (c == '\r') {
            pos = 0;
            afterReturn = true;
        } else if (c == '\n') {
            // After a CR with nothing written since, the whole line is kept, so abc CR LF gives
            // abc; otherwise the text past the last written byte is cut.
            if (!afterReturn) line.resize(pos);
            result += line;
            result += "\r\n";
            line.clear();
            pos = 0;
            afterReturn = false;
        } else {
            if (pos < line.size())
                line[pos] = c;
            else
                line += c;
            ++pos;
            afterReturn = false;
        }
    }
    line.resize(pos);
    result += line;
    return result;
}

int SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid)
{
    if (argv.empty() || argv[0].empty()) return ENOENT;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, options.outputFd, STDERR_FILENO);
    }
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    // Descriptors opened elsewhere without close-on-exec must not leak into the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A SIGPIPE ignored here is set back to its default in the child, and no signal we block stays
    // blocked in it.
    posix_spawnattr_setsigmask(&attributes, &none);
    int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int error = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

int ExecuteAndCapture(const std::vector<std::string>& argv, std::string& output, bool rawOutput,
                      int priorityIndex, std::atomic<bool>* abort)
{
    if (argv.empty() || argv[0].empty()) return ENOENT;
    int ends[2];
    // Close-on-exec keeps both ends out of the child; the dup2 in SpawnProcess gives the child an
    // inheritable copy of the write end as its output.
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    SpawnOptions options;
    options.outputFd = writeEnd.get();
    pid_t pid = 0;
    const int spawnError = SpawnProcess(argv, options, pid);
    if (spawnError != 0) return spawnError;
    // Our copy of the write end must be closed, or the pipe would never report end of file.
    writeEnd.reset();

    if (const int nice = NiceForPriority(priorityIndex); nice != 0) ::setpriority(PRIO_PROCESS, pid, nice);
    // The flag is cleared once the child runs, so a request made before this call is ignored.
    if (abort) abort->store(false);
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    Fd pidFd(OpenPidFd(pid));

    std::string pending;
    bool pipeOpen = true;
    bool exited = false;
    bool aborted = false;
    while (!exited) {
        if (abort && abort->load()) {
            aborted = true;
            break;
        }
        pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {pidFd.get(), POLLIN, 0}};
        // Without a pidfd only the pipe is polled; once the pipe has ended, its entry is -1, which
        // poll skips.
        const nfds_t count = pidFd.get() >= 0 ? 2 : 1;
        if (!pipeOpen) fds[0].fd = -1;
        int timeout = -1;
        if (abort) timeout = kAbortPollMs;
        // The timeout has no limit with a pidfd and no abort flag. It is 50 ms with an abort flag,
        // and at most 100 ms without a pidfd, so waitid is tried again.
        if (pidFd.get() < 0) timeout = (timeout < 0 || timeout > kExitPollMs) ? kExitPollMs : timeout;
        const int ready = ::poll(fds, count, timeout);
        // On a poll failure other than EINTR the loop ends, and WaitExitCode then blocks until the
        // child ends.
        if (ready < 0 && errno != EINTR) break;
        if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            pipeOpen = DrainAvailable(readEnd.get(), pending);
        if (pidFd.get() >= 0) {
            exited = (fds[1].revents & POLLIN) != 0;
        } else {
            siginfo_t info{};
            // WNOWAIT leaves the child unreaped, so WaitExitCode still gets its status; info
            // starts zeroed, so si_pid tells whether the child was found ended.
            exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == pid;
        }
    }
    // An aborted child is killed and then reaped; its real status is replaced by kExecuteAborted.
    if (aborted) ::kill(pid, SIGKILL);
    int exitCode = WaitExitCode(pid);
    if (aborted) exitCode = kExecuteAborted;
    // Whatever the child wrote before it ended is in the pipe now; a grandchild that still
    // holds the pipe open must not keep us here, so only what is already there is taken.
    if (pipeOpen) DrainAvailable(readEnd.get(), pending);

    output += rawOutput ? pending : RewriteCapturedLineEnds(pending);
    return exitCode;
}

int ExecuteAndCapture(std::string_view commandLine, std::string& output, bool rawOutput, int priorityIndex,
                      std::atomic<bool>* abort)
{
    return ExecuteAndCapture(SplitCommandLine(commandLine), output, rawOutput, priorityIndex, abort);
}

} // namespace sv
