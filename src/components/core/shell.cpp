/*
 * Maps the program's special-folder ids onto XDG folders and opens files and URLs by spawning
 * programs with argument vectors in their own session. ShellExec joins a relative name to the
 * directory and hands on to ShellExecEx. ShellExecEx either runs an executable with its split
 * parameters or passes the target to xdg-open. Both paths go through StartDetached, which may wait
 * briefly for an early exit and otherwise reaps the child on a background thread.
 */
#include "components/core/shell.h"

#include "components/core/process_capture.h"
#include "components/core/xdg_folders.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sv {

namespace {

// An opener that has not failed within this time is taken to have worked: xdg-open may run the
// chosen program in the foreground, so its end cannot be waited for.
constexpr int kOpenerGraceMs = 800;

std::string Home()
{
    return HomeFolder();
}

// XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Music" style values).
std::string UserDir(const std::string& name, const std::string& fallback)
{
    // If the file is missing, the stream is in a failed state, the loop never runs and the
    // fallback is returned. Example: XDG_MUSIC_DIR="$HOME/Music" gives the home folder plus
    // "/Music". A value that is still relative after expansion is skipped, and the search goes on
    // with later lines.
    std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_" + name + "_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = Home() + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return fallback;
}

bool IsUrl(const std::string& name)
{
    const auto colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = name[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    }
    // A scheme made of letters, digits, "+", "-" or "." counts only when "://" follows it, or for
    // mailto: and file:. So "C:foo" is taken for a file name.
    return name.compare(colon, 3, "://") == 0 || name.rfind("mailto:", 0) == 0 || name.rfind("file:", 0) == 0;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string GetSpecialFolderPath(int csidl)
{
    switch (csidl) {
    case CSIDL_DESKTOP:
        return UserDir("DESKTOP", Home() + "/Desktop");
    case CSIDL_PERSONAL:
        return UserDir("DOCUMENTS", Home());
    case CSIDL_MYMUSIC:
        return UserDir("MUSIC", Home() + "/Music");
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        return XdgDataHome();
    case CSIDL_COMMON_APPDATA: {
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        // Same rule as the system settings store: only an absolute first entry is used, otherwise
        // /usr/local/share.
        std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
        return (!first.empty() && first.front() == '/') ? first : std::string("/usr/local/share");
    }
    case CSIDL_PROFILE:
        return Home();
    default:
        return {};
    }
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& directory, int graceMs)
{
    SpawnOptions options;
    options.directory = directory;
    options.ownSession = true;
    pid_t pid = 0;
    if (SpawnProcess(argv, options, pid) != 0) return false;

    if (graceMs > 0) {
        // pidfd_open gives a descriptor that becomes readable when the child exits. If it cannot
        // be obtained, the grace wait is skipped and the start counts as a success.
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidFd >= 0) {
            pollfd fd{pidFd, POLLIN, 0};
            int ready;
            do
                ready = ::poll(&fd, 1, graceMs);
            while (ready < 0 && errno == EINTR);
            ::close(pidFd);
            // The child ended within the grace time, so it is reaped here, and success means exit
            // status 0. A timeout falls through to background reaping.
            if (ready > 0) {
                int status = 0;
                ::waitpid(pid, &status, 0);
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
        }
    }
    // Each child still running here gets a detached thread that blocks in waitpid, so it is reaped
    // whenever it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool ShellExecEx(const std::string& fileName, const std::string& parameters, const std::string& verb, int)
{
    if (fileName.empty()) return false;
    if (!verb.empty() && verb != "open" && verb != "explore") return false;
    if (!IsUrl(fileName)) {
        struct stat st
        {
        };
        if (::stat(fileName.c_str(), &st) != 0) return false;
        // Parameters are honoured only for an executable file. Any other file goes to xdg-open,
        // and its parameters are dropped.
        if (!parameters.empty() && IsExecutableFile(fileName)) {
            std::vector<std::string> argv{fileName};
            for (auto& arg : SplitCommandLine(parameters))
                argv.push_back(std::move(arg));
            if (argv[0].find('/') == std::string::npos) argv[0] = "./" + argv[0];
            // Grace 0: the program may run as long as it likes, and only a failed spawn gives
            // false.
            return StartDetached(argv, {}, 0);
        }
    }
    std::string target = fileName;
    // xdg-open would take a name beginning with "-" for an option.
    if (!target.empty() && target.front() == '-') target = "./" + target;
    return StartDetached({"xdg-open", target}, {}, kOpenerGraceMs);
}

bool ShellExec(void*, const std::string& operation, const std::string& fileName,
               const std::string& parameters, const std::string& directory, int showCommand)
{
    // Only a relative local name is joined to the directory; absolute paths and URLs pass through
    // unchanged.
    if (!directory.empty() && !fileName.empty() && fileName.front() != '/' && !IsUrl(fileName))
        return ShellExecEx(directory + "/" + fileName, parameters, operation, showCommand);
    return ShellExecEx(fileName, parameters, operation, showCommand);
}

bool FileExists(const std::string& path)
{
    struct stat st
    {
    };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ModuleFileName()
{
    char buffer[PATH_MAX];
    // readlink does not terminate the buffer, so the string is built from the length it answers.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace sv
