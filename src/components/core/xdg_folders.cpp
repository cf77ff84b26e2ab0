/*
 * Resolves the per-user folders from the environment, taking a variable only when it holds an
 * absolute path. Otherwise it falls back to the home folder, which itself comes from HOME or from
 * the account entry. XdgRuntimeDir tries three candidates in turn and accepts each only after
 * isPrivateFolder confirms a real folder owned by the effective user with no group or other
 * permission bits. DataFolder chains XdgDataHome and ForceFolders, and falls back to the
 * executable's folder.
 */
#include "components/core/xdg_folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sv {

namespace {

std::string absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    // Relative values are invalid by the convention and must be ignored.
    if (!value || value[0] != '/') return {};
    return value;
}

// Keeps a lone "/" so the root stays a path; "/home/x//" becomes "/home/x".
std::string withoutFinalSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A folder that belongs to this user and that nobody else may enter.
bool isPrivateFolder(const std::string& path)
{
    // lstat does not follow a final symlink, so a link to a folder fails S_ISDIR; (mode & 077) ==
    // 0 demands that no group or other bits are set.
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

std::string HomeFolder()
{
    std::string home = absoluteEnv("HOME");
    if (!home.empty()) return withoutFinalSlash(home);
    // sysconf may give -1 when there is no fixed limit, and 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return withoutFinalSlash(found->pw_dir);
    // With no usable HOME and no account entry, the answer is the root folder.
    return "/";
}

std::string XdgConfigHome()
{
    const std::string value = absoluteEnv("XDG_CONFIG_HOME");
    return value.empty() ? HomeFolder() + "/.config" : withoutFinalSlash(value);
}

std::string XdgDataHome()
{
    const std::string value = absoluteEnv("XDG_DATA_HOME");
    return value.empty() ? HomeFolder() + "/.local/share" : withoutFinalSlash(value);
}

std::string XdgRuntimeDir()
{
    const std::string value = withoutFinalSlash(absoluteEnv("XDG_RUNTIME_DIR"));
    if (!value.empty() && isPrivateFolder(value)) return value;

    const std::string uid = std::to_string(::geteuid());
    const std::string perUser = "/run/user/" + uid;
    if (isPrivateFolder(perUser)) return perUser;

    std::string temp = absoluteEnv("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    const std::string own = withoutFinalSlash(temp) + "/sonovault-runtime-" + uid;
    // mkdir with mode 0700 either makes the folder or finds the name taken; any other error gives
    // up with an empty path.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else may have made the name first: use it only if it is ours and private.
    return isPrivateFolder(own) ? own : std::string();
}

bool ForceFolders(const std::string& path, unsigned mode)
{
    if (path.empty()) return false;
    struct stat st{};
    // Searching from index 1 skips the leading "/", so "/a/b" creates "/a" and then "/a/b"; the
    // last pass has pos at npos and takes the whole path.
    for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    // EEXIST is also reported when a file has that name, so the final stat confirms that a folder
    // is there.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFolder()
{
    std::vector<char> buffer(4096);
    // readlink does not terminate its result, so only the n bytes it returns are used.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "./";
    std::string exe(buffer.data(), static_cast<std::size_t>(n));
    // Keeps everything through the last "/", including the trailing slash.
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string DataFolder()
{
    const std::string folder = XdgDataHome() + "/" + kCompanyName + "/" + kProductName;
    // The trailing "/" is added here so the result has the same form as ProgramFolder's.
    if (ForceFolders(folder)) return folder + "/";
    return ProgramFolder();
}

} // namespace sv
