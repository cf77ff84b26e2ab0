/*
 * Maps wide-text path operations onto POSIX calls: a path is turned into native UTF-8 text, with
 * its long-path prefix removed, and then opened, created, checked with stat or listed. A directory
 * listing runs as find-first, find-next and find-close over heap-allocated state that holds the
 * open directory stream, the folder and a glob pattern. WideFindFirst returns that state already
 * positioned on the first match, and the caller must release it with WideFindClose. The name
 * helpers split text on '/' only and never touch the disk.
 */
#include "common/wide_file.h"

#include "components/core/path_text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

namespace {

constexpr char16_t kSeparator = u'/';

// The open is retried when a signal interrupts it. O_CLOEXEC is added to every open so that the
// descriptors do not pass into programs started by exec.
int openRetrying(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void fillFindData(const std::string& fullPath, const char* name, TWideFindData& data)
{
    data = TWideFindData{};
    data.FileName = Utf8PathToWide(name);
    struct stat st
    {
    };
    // stat follows symbolic links, and lstat still describes a link whose target is gone. If both
    // fail, only the name is filled in.
    if (::stat(fullPath.c_str(), &st) != 0 && ::lstat(fullPath.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        data.Attributes |= kFileAttributeDirectory;
    else
        data.FileSize = st.st_size;
    if (name[0] == '.') data.Attributes |= kFileAttributeHidden;
    // A file is read-only when no one has a write permission bit.
    if ((st.st_mode & 0222) == 0) data.Attributes |= kFileAttributeReadOnly;
    // Normal is reported only when no other attribute was set.
    if (data.Attributes == 0) data.Attributes = kFileAttributeNormal;
    data.LastWriteTime = st.st_mtim.tv_sec;
}

} // namespace

struct WideFindState
{
    DIR* dir = nullptr;
    std::string folder;
    std::string pattern;
};

std::string WidePathToNative(const WideString& path)
{
    static const WideString kUncPrefix = u"\\\\?\\UNC\\";
    static const WideString kLongPrefix = u"\\\\?\\";
    // The UNC prefix becomes "//" and the plain long-path prefix is dropped; WidePathToUtf8
    // converts the rest.
    if (path.starts_with(kUncPrefix)) return "//" + WidePathToUtf8(WideString(path, kUncPrefix.size()));
    if (path.starts_with(kLongPrefix)) return WidePathToUtf8(WideString(path, kLongPrefix.size()));
    return WidePathToUtf8(path);
}

int WideFileOpen(const WideString& path, std::uint16_t mode)
{
    if (path.empty()) return kInvalidHandle;
    return FileOpen(WidePathToNative(path), mode);
}

int WideFileCreate(const WideString& path, std::uint32_t access, std::uint32_t, const void*,
                   std::uint32_t disposition, std::uint32_t, int)
{
    if (path.empty()) return kInvalidHandle;
    int flags = 0;
    const bool reads = access & kGenericRead, writes = access & kGenericWrite;
    // Read and write together give O_RDWR and write alone gives O_WRONLY; anything else, including
    // no access bits at all, opens for reading.
    flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case kCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case kCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case kOpenExisting:
        break;
    case kOpenAlways:
        flags |= O_CREAT;
        break;
    case kTruncateExisting:
        flags |= O_TRUNC;
        break;
    default:
        // An unknown disposition fails before any file is touched.
        return kInvalidHandle;
    }
    // Creating or truncating without write access cannot be what the caller meant.
    if ((flags & (O_CREAT | O_TRUNC)) && !writes) return kInvalidHandle;
    // Mode 0666 is further reduced by the process umask when a file is created.
    const int fd = openRetrying(WidePathToNative(path), flags, 0666);
    struct stat st
    {
    };
    // A directory can be opened for reading, so it is caught here, closed, and reported with errno
    // set to EISDIR.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return kInvalidHandle;
    }
    return fd;
}

bool WideCreateDir(const WideString& path)
{
    return !path.empty() && ::mkdir(WidePathToNative(path).c_str(), 0777) == 0;
}

WideFindHandle WideFindFirst(const WideString& path, TWideFindData& data)
{
    const std::string native = WidePathToNative(path);
    if (native.empty()) return nullptr;
    const auto slash = native.rfind('/');
    auto* state = new WideFindState;
    state->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    state->pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    // "*.*" is widened to "*" so that names without a dot match too.
    if (state->pattern == "*.*") state->pattern = "*";
    if (state->pattern.empty() || !(state->dir = ::opendir(state->folder.c_str()))) {
        delete state;
        return nullptr;
    }
    // When nothing matches, the stream is closed and null is returned, so a non-null handle always
    // comes with its first entry in data.
    if (!WideFindNext(state, data)) {
        WideFindClose(state);
        return nullptr;
    }
    return state;
}

bool WideFindNext(WideFindHandle handle, TWideFindData& data)
{
    if (!handle || !handle->dir) return false;
    while (const dirent* entry = ::readdir(handle->dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A name is accepted if the glob matches it or it equals the pattern literally, as with a
        // file named "a[1]".
        if (::fnmatch(handle->pattern.c_str(), entry->d_name, 0) != 0 && handle->pattern != entry->d_name)
            continue;
        // In the root folder no extra slash is added, so the result is "/name" and not "//name".
        const std::string full = (handle->folder == "/" ? "" : handle->folder) + "/" + entry->d_name;
        fillFindData(full, entry->d_name, data);
        return true;
    }
    return false;
}

void WideFindClose(WideFindHandle handle)
{
    if (!handle) return;
    if (handle->dir) ::closedir(handle->dir);
    delete handle;
}

bool WideFileExists(const WideString& path)
{
    struct stat st
    {
    };
    // A directory does not count as an existing file.
    return !path.empty() && ::stat(WidePathToNative(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WideDirectoryExists(const WideString& path)
{
    const std::string native = WidePathToNative(path);
    // Any path ending in a slash, other than "/" itself, is reported as not a directory.
    if (native.empty() || (native.size() > 1 && native.back() == '/')) return false;
    struct stat st
    {
    };
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

WideString WideIncludeTrailingBackslash(const WideString& path)
{
    if (path.empty() || path.back() == kSeparator) return path;
    return path + kSeparator;
}

WideString WideExcludeTrailingBackslash(const WideString& path)
{
    // The root has no other spelling: "/" stays "/".
    if (path.size() > 1 && path.back() == kSeparator) return path.substr(0, path.size() - 1);
    return path;
}

WideString WideExtractFileName(const WideString& path)
{
    const auto slash = path.rfind(kSeparator);
    return slash == WideString::npos ? path : path.substr(slash + 1);
}

WideString WideExtractFileDir(const WideString& path)
{
    const auto slash = path.rfind(kSeparator);
    if (slash == WideString::npos) return {};
    if (slash == 0) return WideString(1, kSeparator); // a file directly in the root
    return path.substr(0, slash);
}

WideString WideExtractFileExt(const WideString& path, bool dropDot)
{
    const auto slash = path.rfind(kSeparator);
    const auto dot = path.rfind(u'.');
    // A dot that lies in a folder name does not count: "/a.b/c" has no extension. For "x.tar.gz"
    // the result is "gz" with dropDot and ".gz" without it.
    if (dot == WideString::npos || (slash != WideString::npos && dot < slash)) return {};
    return path.substr(dropDot ? dot + 1 : dot);
}

WideString WideExtractFileNameNoExt(const WideString& path)
{
    const WideString name = WideExtractFileName(path);
    const auto dot = name.rfind(u'.');
    // Only the last extension is removed: "x.tar.gz" gives "x.tar", and ".profile" gives an empty
    // name.
    return dot == WideString::npos ? name : name.substr(0, dot);
}

std::int64_t GetFileSize64(const std::string& path)
{
    struct stat st
    {
    };
    // An empty path, a missing file and a directory all give 0, the same as an empty file.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return st.st_size;
}

} // namespace sv
