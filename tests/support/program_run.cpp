#include "support/program_run.h"

#include "app/desktop/settings_key.h"
#include "components/core/file_mapping.h"
#include "components/core/settings_store.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace sv::test {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(50);
constexpr int kFirstDisplay = 200;  // above what desktops and xvfb-run -a use
constexpr int kDisplaySpread = 500; // concurrent tests start at different numbers
constexpr int kDisplayAttempts = 20;
// How long a child of ours asked to end may take before it is killed: a server that hangs must
// not hold the test that started it.
constexpr auto kEndGrace = std::chrono::seconds(10);

// Sanitized runs report with these exit statuses, so that a report is never mistaken for a
// clean end even when standard error is not looked at.
constexpr const char* kAsanOptions = "ASAN_OPTIONS=halt_on_error=1:exitcode=86:detect_leaks=1";
constexpr const char* kUbsanOptions = "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87";

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Asks a child of ours to end and reaps it; killed when it has not ended within the grace.
void endChild(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

} // namespace

std::string programPath()
{
    // Test programs live somewhere below <build>/tests; the program is <build>/src/app/sonovault.
    std::error_code error;
    auto dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        const auto candidate = dir / "src" / "app" / "sonovault";
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

ProgramHome::ProgramHome()
{
    for (const char* folder : {"data", "config", "run"})
        std::filesystem::create_directories(dir_ / folder);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

ProgramHome::~ProgramHome()
{
    removeRuntimeObjects(dir_ / "run");
}

void removeRuntimeObjects(const std::filesystem::path& runtime)
{
    // Every object of a start names its runtime folder after "_Run_", spelled as object names
    // spell it; a temporary folder's name is unique, so no other start's objects match.
    const std::string prefix = SharedObjectName("");
    const std::string folder = SharedObjectName("_Run_" + runtime.string()).substr(prefix.size());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = "/" + entry.path().filename().string();
        if (name.starts_with(prefix) && name.find(folder) != std::string::npos) ::shm_unlink(name.c_str());
    }
}

std::filesystem::path ProgramHome::dataFolder() const
{
    return dir_ / "data" / "Pellmoor" / "Sonovault";
}

std::filesystem::path ProgramHome::libraryFile() const
{
    return dataFolder() / "sv.sel";
}

std::filesystem::path ProgramHome::logFile() const
{
    return dataFolder() / "Sonovault.log";
}

void WriteQuietSettings(const ProgramHome& home, const std::vector<std::pair<std::string, std::string>>& more)
{
    SettingsStore settings(home / "config");
    settings.WriteString(kSettingsKey, "LogMode", "1");
    settings.WriteString(kSettingsKey, "AutoUpdate", "0");
    settings.WriteString(kSettingsKey, "UpdateServiceHost", "127.0.0.1:9");
    for (const auto& [name, value] : more)
        settings.WriteString(kSettingsKey, name, value);
}

std::string WriteSongs(const ProgramHome& home, const std::string& folder, int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        const std::string title = std::to_string(i + 10) + " Song";
        const auto song = home / "music" / folder / (title + ".mp3");
        std::filesystem::create_directories(song.parent_path());
        writeFile(song, "the start only asks whether the file exists");
        lines += song.string() + "\t" + title + "\t" + folder + "\tArtist\r\n";
    }
    return lines;
}

void WriteLibrary(const ProgramHome& home, std::string_view lines)
{
    std::filesystem::create_directories(home.dataFolder());
    writeFile(home.libraryFile(), lines);
}

std::set<std::string> lineSet(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

std::set<std::string> libraryPaths(const std::string& content)
{
    std::set<std::string> paths;
    for (const std::string& line : lineSet(content))
        paths.insert(line.substr(0, line.find('\t')));
    return paths;
}

std::vector<std::string> ProgramHome::environment() const
{
    std::vector<std::string> env{
        "HOME=" + path().string(),
        "XDG_DATA_HOME=" + (dir_ / "data").string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
        "PATH=/usr/bin:/bin",
    };
    for (auto& option : sanitizerEnvironment())
        env.push_back(std::move(option));
    return env;
}

std::vector<std::string> sanitizerEnvironment()
{
    return {kAsanOptions, kUbsanOptions,
            "LSAN_OPTIONS=suppressions=" + (sourceRoot() / "tests/support/lsan_suppressions.txt").string()};
}

bool hasSanitizerReport(const std::string& text)
{
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

std::string ProgramExit::describe() const
{
    std::string text = timedOut ? "did not end in time"
                       : signal != 0
                           ? "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"
                           : "exit status " + std::to_string(exitCode);
    if (!err.empty()) text += "; standard error:\n" + err;
    return text;
}

RunningProgram::RunningProgram(const ProgramHome& home, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& extraEnvironment)
    : errFile_(home / "stderr.txt")
{
    const std::string built = programPath();
    if (built.empty()) return;
    // Started under a path of its own, the program never hands over to a copy that another
    // test runs at the same moment (the executable's path is part of the running copy's scope).
    const auto own = home / "bin" / "sonovault";
    std::error_code error;
    std::filesystem::create_directories(own.parent_path(), error);
    // A later start in the same home runs the same path, so it meets the first copy.
    if (!std::filesystem::exists(own, error)) {
        std::filesystem::create_hard_link(built, own, error);
        if (error) std::filesystem::copy_file(built, own, error);
    }
    const std::string exe = error ? built : own.string();
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = home.environment();
    for (const std::string& entry : extraEnvironment) {
        // An entry of the same name (PATH, say) is replaced: the first of two would win.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const auto same =
            std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (same != env.end())
            *same = entry;
        else
            env.push_back(entry);
    }
    auto argp = pointersTo(argv);
    auto envp = pointersTo(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argp.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram()
{
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool RunningProgram::running()
{
    if (pid_ <= 0 || reaped_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

void RunningProgram::sendSignal(int signal) const
{
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

ProgramExit RunningProgram::wait(std::chrono::seconds limit)
{
    ProgramExit result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPollStep);
    if (running()) {
        result.timedOut = true;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
    result.err = readFile(errFile_);
    return result;
}

bool waitForLog(const ProgramHome& home, RunningProgram& program, const std::string& text,
                std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        if (readFile(home.logFile()).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return false;
}

char processState(pid_t pid)
{
    if (pid <= 0) return '?';
    // "pid (name) state ...": the name may hold any character, so the state follows the last ')'.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool waitForStopped(pid_t pid, bool stopped, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const char state = processState(pid);
        if (state == '?' || state == 'Z' || state == 'X') return false; // it will never change
        if ((state == 'T') == stopped) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProgramExit runProgram(const ProgramHome& home, const std::vector<std::string>& arguments,
                       std::chrono::seconds limit)
{
    RunningProgram program(home, arguments);
    return program.wait(limit);
}

VirtualDisplay::VirtualDisplay()
{
    if (!haveTool("Xvfb")) return;
    char messages[] = "/tmp/sv-xvfb-XXXXXX";
    const int fd = ::mkstemp(messages);
    if (fd >= 0) {
        ::close(fd);
        messagesPath_ = messages;
    }
    // Low display numbers are where the desktops and other test runs of this machine live; a
    // number taken by any of them makes Xvfb give up, and the next one is tried.
    const int first = kFirstDisplay + static_cast<int>(::getpid() % kDisplaySpread);
    for (int attempt = 0; attempt < kDisplayAttempts && name_.empty(); ++attempt)
        start(first + attempt);
}

void VirtualDisplay::start(int number)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{"Xvfb",       ":" + std::to_string(number),
                                  "-displayfd", std::to_string(fds[1]),
                                  "-nolisten",  "tcp",
                                  "-screen",    "0",
                                  "1024x768x24"};
    auto argp = pointersTo(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive the exec under its own number.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, messagesPath_.empty() ? "/dev/null" : messagesPath_.c_str(),
                                     O_WRONLY | O_APPEND, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return;
    }
    // Xvfb writes the display number once it accepts clients, and ends at once when the
    // number is taken.
    std::string written;
    pollfd watch{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&watch, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        written += c;
    ::close(fds[0]);
    if (written == std::to_string(number)) {
        pid_ = pid;
        name_ = ":" + written;
        return;
    }
    endChild(pid);
}

VirtualDisplay::~VirtualDisplay()
{
    if (pid_ > 0) endChild(pid_);
    if (!messagesPath_.empty()) ::unlink(messagesPath_.c_str());
}

void VirtualDisplay::kill()
{
    if (pid_ <= 0) return;
    const pid_t killed = pid_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // What the server would have removed on a normal end, so that the number is free again; but
    // once it is dead another test's server may already have taken the number (the stale lock
    // names a dead process), and its socket and lock are not ours to remove.
    const std::string number = name_.substr(1);
    const std::string lock = "/tmp/.X" + number + "-lock";
    std::ifstream lockText(lock);
    long owner = 0;
    if (!(lockText >> owner) || owner != static_cast<long>(killed)) return;
    ::unlink(("/tmp/.X11-unix/X" + number).c_str());
    ::unlink(lock.c_str());
}

std::vector<std::string> VirtualDisplay::environment() const
{
    return {"DISPLAY=" + name_, "QT_QPA_PLATFORM=xcb"};
}

std::string VirtualDisplay::describe() const
{
    return "windows on " + name_ + ":\n" + runTool({"xwininfo", "-display", name_, "-root", "-tree"}).out +
           "X server:\n" + (messagesPath_.empty() ? std::string() : readFile(messagesPath_));
}

bool VirtualDisplay::waitForWindow(const std::string& title, std::chrono::seconds limit,
                                   RunningProgram& program) const
{
    const std::string quoted = "\"" + title + "\"";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        const ToolResult tree = runTool({"xwininfo", "-display", name_, "-root", "-tree"});
        if (tree.out.find(quoted) != std::string::npos) return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return false;
}

bool Desktop::onWindow(const std::string& titlePattern, const std::vector<std::string>& steps) const
{
    std::vector<std::string> argv{"env",       "DISPLAY=" + display_.name(), "xdotool", "search", "--name",
                                  titlePattern};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return runTool(argv).exitCode == 0;
}

bool Desktop::click(const std::string& titlePattern, Spot at) const
{
    return onWindow(titlePattern, {"mousemove", "--window", "%1", std::to_string(at.x), std::to_string(at.y),
                                   "click", "1"});
}

bool Desktop::doubleClick(const std::string& titlePattern, Spot at) const
{
    return onWindow(titlePattern, {"mousemove", "--window", "%1", std::to_string(at.x), std::to_string(at.y),
                                   "click", "--repeat", "2", "--delay", "80", "1"});
}

bool Desktop::type(const std::string& text) const
{
    return runTool({"env", "DISPLAY=" + display_.name(), "xdotool", "type", "--delay", "20", text})
               .exitCode == 0;
}

bool Desktop::key(const std::vector<std::string>& keys) const
{
    std::vector<std::string> argv{"env", "DISPLAY=" + display_.name(), "xdotool", "key", "--delay", "50"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return runTool(argv).exitCode == 0;
}

} // namespace sv::test
