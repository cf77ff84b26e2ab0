#include "components/core/safe_file.h"

#include "components/core/exceptions.h"
#include "components/core/handle_stream.h"
#include "components/core/safe_file_testing.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

namespace {

constexpr int kMaxTempNameAttempts = 100;     // collisions of random names are rare; give up after these
constexpr unsigned kMaxNumberedNames = 10000; // "_n" names tried before reporting the folder as full
constexpr std::size_t kCopyBlockSize = 1 << 16;
// A disk sector: the one unit a disk promises to write whole or not at all on a power cut (a
// file-system block of 4,096 bytes is several sectors, any of which may be written alone).
constexpr std::int64_t kUntornWriteUnit = 512;

// --- fault injection (tests only) ---

std::mutex& hookLock()
{
    static std::mutex lock;
    return lock;
}
SafeFileFaultHook& faultHook()
{
    static SafeFileFaultHook hook;
    return hook;
}
SafeFileStreamWrapper& streamWrapper()
{
    static SafeFileStreamWrapper wrapper;
    return wrapper;
}

std::atomic<bool> forceRenameFallback{false};

void step(SafeFileStep s)
{
    SafeFileFaultHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock());
        hook = faultHook();
    }
    if (hook) hook(s);
}

[[noreturn]] void raise(int code)
{
    RaiseLastOSError(code);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Closes a descriptor (when there is one) however the scope is left.
struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

bool exists(const std::string& path, struct stat* st = nullptr)
{
    struct stat local
    {
    };
    return ::lstat(path.c_str(), st ? st : &local) == 0;
}

std::string randomSuffix()
{
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// --- temporary names ---
//
// A temporary file is named ".sonovault-<file>-<origin>-<pid>-<random>.tmp": <file> is a hash
// of the name of the file it will replace, <origin> a hash of the machine and process-id space
// of its writer, <pid> the writer's process id. A write that was killed leaves its temporary
// file behind; the next write of the same file removes the ones whose writer is gone. Only a
// writer of the same origin can tell that a process id is not alive: a folder shared by another
// machine or container is never cleaned of that one's files.

constexpr std::string_view kTempPrefix = ".sonovault-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;
constexpr std::size_t kMaxPidDigits = 10; // 2^32 has ten decimal digits

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex(std::uint64_t value, int digits)
{
    char text[17];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string fileKey(const std::string& target)
{
    const auto slash = target.rfind('/');
    return hex(fnv1a(slash == std::string::npos ? target : target.substr(slash + 1)), 16);
}

const std::string& originKey()
{
    static const std::string key = [] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        char space[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
        if (n > 0) space[n] = '\0';
        return hex(fnv1a(std::string(host) + '\n' + space) & 0xFFFFFFFFu, 8);
    }();
    return key;
}

// "<prefix of the file and origin>" + "<pid>-<16 hex digits>.tmp"; the pid, or 0 when the
// name is anything else.
pid_t leftoverWriter(std::string_view name, std::string_view prefix)
{
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return 0;
    name.remove_prefix(prefix.size());
    std::size_t digits = 0;
    std::uint64_t pid = 0;
    while (digits < name.size() && digits <= kMaxPidDigits && name[digits] >= '0' && name[digits] <= '9')
        pid = pid * 10 + static_cast<std::uint64_t>(name[digits++] - '0');
    // Written as std::to_string writes it: no sign, no leading zero.
    if (digits == 0 || digits > kMaxPidDigits || name[0] == '0' || pid > INT_MAX) return 0;
    name.remove_prefix(digits);
    if (name.size() != 1 + kRandomDigits + kTempSuffix.size() || name[0] != '-') return 0;
    for (std::size_t i = 1; i <= kRandomDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) ||
            std::isupper(static_cast<unsigned char>(name[i])))
            return 0;
    if (name.substr(1 + kRandomDigits) != kTempSuffix) return 0;
    return static_cast<pid_t>(pid);
}

// A process we may not signal (another user's) is alive as well.
bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Best effort: a leftover that cannot be removed never stops the write that follows.
void removeDeadLeftovers(const std::string& folder, const std::string& target)
{
    const std::string prefix = std::string(kTempPrefix) + fileKey(target) + "-" + originKey() + "-";
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = leftoverWriter(entry->d_name, prefix);
        if (pid != 0 && pid != ::getpid() && !processAlive(pid)) dead.emplace_back(entry->d_name);
    }
    for (const auto& name : dead) {
        struct stat st
        {
        };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

// The temporary file's stream, keeping the error of the first write the system refused.
class ErrorKeepingStream : public THandleStream
{
public:
    using THandleStream::THandleStream;
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        errno = 0;
        const std::int64_t written = THandleStream::Write(buffer, count);
        if (written != count && failure_ == 0) failure_ = errno;
        return written;
    }
    int failure() const { return failure_; }

private:
    int failure_ = 0;
};

// A temporary file beside the file it will replace, removed again unless committed.
class TempFile
{
public:
    // keepPrivate: create 0600 (the caller sets the final mode); else 0666 less the umask.
    TempFile(const std::string& target, bool keepPrivate)
    {
        step(SafeFileStep::CreateTemp);
        const std::string folder = folderOf(target);
        removeDeadLeftovers(folder, target);
        const std::string prefix = (folder == "/" ? std::string() : folder) + "/" + std::string(kTempPrefix) +
                                   fileKey(target) + "-" + originKey() + "-" + std::to_string(::getpid()) +
                                   "-";
        for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
            path_ = prefix + randomSuffix() + std::string(kTempSuffix);
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, keepPrivate ? 0600 : 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) break;
        }
        const int code = errno;
        path_.clear();
        raise(code);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Lets the caller's writer fill the file, through the test wrapper when one is set. A
    // write the system cut short raises its error ("No space left on device"), not the
    // stream's bare "write error".
    void fill(const std::function<void(TStream&)>& write)
    {
        ErrorKeepingStream file(fd_);
        SafeFileStreamWrapper wrapper;
        {
            std::lock_guard<std::mutex> guard(hookLock());
            wrapper = streamWrapper();
        }
        try {
            if (wrapper) {
                std::unique_ptr<TStream> wrapped = wrapper(file);
                write(*wrapped);
            } else {
                write(file);
            }
        } catch (const EWriteError&) {
            if (file.failure() != 0) raise(file.failure());
            throw;
        }
    }

    void sync()
    {
        step(SafeFileStep::SyncFile);
        if (::fsync(fd_) != 0) raise(errno);
    }

    // Permission bits, owner (where allowed) and, when given, the access and change times.
    void takeAttributes(const struct stat& from, bool withTimes)
    {
        step(SafeFileStep::SetPermissions);
        if (::fchmod(fd_, from.st_mode & 07777) != 0) raise(errno);
        // Only root or the owner may change these; a file we cannot give back its owner
        // still keeps its content and permission bits.
        if (::fchown(fd_, from.st_uid, from.st_gid) != 0 && errno != EPERM) raise(errno);
        if (withTimes) {
            const struct timespec times[2] = {from.st_atim, from.st_mtim};
            if (::futimens(fd_, times) != 0) raise(errno);
        }
    }

    void close()
    {
        step(SafeFileStep::CloseFile);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) raise(errno);
    }

    // The file now lives under another name; nothing to remove any more.
    void committed() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

// 0 or the errno of the failed rename; EEXIST when the target is taken.
int renameNoReplaceRaw(const std::string& from, const std::string& to)
{
    int code = EINVAL;
    if (!forceRenameFallback) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        code = errno;
    }
    if (code != EINVAL && code != ENOSYS && code != ENOTSUP && code != EOPNOTSUPP) return code;
    // The file system does not know the flag: a hard link fails on an existing name just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return 0;
        const int unlinkCode = errno;
        ::unlink(to.c_str());
        return unlinkCode;
    }
    const int linkCode = errno;
    if (linkCode == EEXIST) return EEXIST;
    if (linkCode != EPERM && linkCode != ENOTSUP && linkCode != EOPNOTSUPP && linkCode != ENOSYS &&
        linkCode != EMLINK)
        return linkCode;
    // No hard links either (FAT sticks, folders): test, then rename. The window between the two
    // is the best this file system allows.
    if (exists(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool sameEntry(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    }, sb{};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The file a path leads to: symbolic links are resolved so that the link survives a rewrite.
std::string rewriteTarget(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

void copyRange(int fd, std::int64_t offset, std::int64_t length, TStream& out)
{
    std::vector<char> buffer(std::min<std::int64_t>(length, kCopyBlockSize));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, buffer.size()));
        const ssize_t n = ::pread(fd, buffer.data(), want, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise(errno);
        if (n == 0) throw EReadError();
        out.WriteBuffer(buffer.data(), n);
        offset += n;
        length -= n;
    }
}

// An in-place write of a file is a write of it as much as a rewrite through a temporary file
// is: it takes the leftovers of the file's killed rewrites too, wherever the file is reached from.
void removeLeftoversOf(const std::string& path)
{
    const std::string target = rewriteTarget(path);
    removeDeadLeftovers(folderOf(target), target);
}

// Whether [offset, offset + length) lies inside one aligned disk sector, which a write either
// changes whole or not at all. A killed writer stops between pages of the page cache, larger
// than a sector; but a disk that loses power may write some sectors of a block and not others,
// so a span across two sectors could be left half old, half new.
bool withinOneSector(std::int64_t offset, std::int64_t length)
{
    if (length == 0) return true;
    return offset / kUntornWriteUnit == (offset + length - 1) / kUntornWriteUnit;
}

// Copies from's content and attributes to a temporary file in to's folder, then renames it
// into place. False (nothing changed) when to exists and may not be replaced.
bool copyThroughTemp(const std::string& from, const std::string& to, bool replaceExisting)
{
    if (!replaceExisting && exists(to)) return false;
    const int source = FileOpen(from, fmOpenRead);
    if (source < 0) raise(errno);
    const FdCloser closer{source};
    struct stat st
    {
    };
    if (::fstat(source, &st) != 0) raise(errno);
    if (!S_ISREG(st.st_mode)) raise(EINVAL);

    const std::string folder = folderOf(to);
    TempFile temp(to, true);
    temp.fill([&](TStream& out) { copyRange(source, 0, st.st_size, out); });
    temp.sync();
    temp.takeAttributes(st, true);
    temp.close();
    step(SafeFileStep::Rename);
    if (replaceExisting) {
        if (::rename(temp.path().c_str(), to.c_str()) != 0) raise(errno);
    } else {
        const int code = renameNoReplaceRaw(temp.path(), to);
        if (code == EEXIST) return false;
        if (code != 0) raise(code);
    }
    temp.committed();
    SyncFolder(folder);
    return true;
}

} // namespace

void SetSafeFileFaultHook(SafeFileFaultHook hook)
{
    std::lock_guard<std::mutex> guard(hookLock());
    faultHook() = std::move(hook);
}

void SetSafeFileRenameFallback(bool force)
{
    forceRenameFallback = force;
}

void SetSafeFileStreamWrapper(SafeFileStreamWrapper wrapper)
{
    std::lock_guard<std::mutex> guard(hookLock());
    streamWrapper() = std::move(wrapper);
}

void ReplaceFileContent(const std::string& path, const std::function<void(TStream& out)>& write)
{
    if (path.empty()) raise(ENOENT);
    const std::string target = rewriteTarget(path);
    struct stat original
    {
    };
    const bool hadOriginal = ::stat(target.c_str(), &original) == 0;
    if (!hadOriginal && errno != ENOENT) raise(errno);

    const std::string folder = folderOf(target);
    TempFile temp(target, hadOriginal);
    temp.fill(write);
    temp.sync();
    if (hadOriginal) temp.takeAttributes(original, false);
    temp.close();
    step(SafeFileStep::Rename);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) raise(errno);
    temp.committed();
    SyncFolder(folder);
}

void ReplaceFileContent(const std::string& path, std::string_view bytes)
{
    ReplaceFileContent(path, [bytes](TStream& out) {
        out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    });
}

FilePiece FilePiece::Bytes(std::string bytes)
{
    FilePiece piece;
    piece.bytes = std::move(bytes);
    return piece;
}

FilePiece FilePiece::OldRange(std::int64_t offset, std::int64_t length)
{
    FilePiece piece;
    piece.fromOldFile = true;
    piece.offset = offset;
    piece.length = length;
    return piece;
}

void ReplaceFileFromPieces(const std::string& path, const std::vector<FilePiece>& pieces)
{
    const bool needsOld =
        std::any_of(pieces.begin(), pieces.end(), [](const FilePiece& p) { return p.fromOldFile; });
    int old = -1;
    std::int64_t oldSize = 0;
    if (needsOld) {
        old = FileOpen(path, fmOpenRead);
        if (old < 0) raise(errno);
        struct stat st
        {
        };
        if (::fstat(old, &st) != 0) {
            const int code = errno;
            ::close(old);
            raise(code);
        }
        oldSize = st.st_size;
    }
    const FdCloser closer{old};

    // Check every range before anything is written, so a bad plan costs nothing.
    for (const FilePiece& piece : pieces) {
        if (!piece.fromOldFile) continue;
        const std::int64_t length = piece.length < 0 ? oldSize - piece.offset : piece.length;
        if (piece.offset < 0 || length < 0 || piece.offset > oldSize || length > oldSize - piece.offset)
            throw EReadError();
    }
    ReplaceFileContent(path, [&](TStream& out) {
        for (const FilePiece& piece : pieces) {
            if (piece.fromOldFile)
                copyRange(old, piece.offset, piece.length < 0 ? oldSize - piece.offset : piece.length, out);
            else
                out.WriteBuffer(piece.bytes.data(), static_cast<std::int64_t>(piece.bytes.size()));
        }
    });
}

bool OverwriteRegionInPlace(const std::string& path, std::int64_t offset, std::int64_t regionLength,
                            std::string_view bytes, char fillByte)
{
    if (offset < 0 || regionLength < 0 || static_cast<std::int64_t>(bytes.size()) > regionLength)
        return false;
    const int fd = FileOpen(path, fmOpenWrite);
    if (fd < 0) raise(errno);
    const FdCloser closer{fd};
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) raise(errno);
    if (offset > st.st_size || regionLength > st.st_size - offset) return false;
    if (!withinOneSector(offset, regionLength)) return false;
    removeLeftoversOf(path);

    std::string region(bytes);
    region.resize(static_cast<std::size_t>(regionLength), fillByte);
    std::size_t done = 0;
    while (done < region.size()) {
        const ssize_t n = ::pwrite(fd, region.data() + done, region.size() - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) raise(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // The size and the block layout did not change, so the data alone needs to reach the disk.
    if (::fdatasync(fd) != 0) raise(errno);
    return true;
}

TCheckedOverwrite OverwriteCheckedRegionInPlace(const std::string& path, std::int64_t expectedSize,
                                                std::int64_t expectedOffset, std::string_view expected,
                                                std::int64_t offset, std::string_view bytes)
{
    const int fd = FileOpen(path, fmOpenReadWrite);
    if (fd < 0) raise(errno);
    const FdCloser closer{fd};
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) raise(errno);
    if (st.st_size != expectedSize || expectedOffset < 0 ||
        expectedOffset + static_cast<std::int64_t>(expected.size()) > st.st_size)
        return TCheckedOverwrite::Changed;

    // Tags can hold pictures of megabytes: one block-sized buffer per thread, never regrown.
    constexpr std::size_t kCompareBlock = 256 * 1024;
    thread_local std::unique_ptr<char[]> compareBuffer;
    if (!compareBuffer) compareBuffer.reset(new char[kCompareBlock]);
    for (std::size_t done = 0; done < expected.size();) {
        const std::size_t want = std::min(kCompareBlock, expected.size() - done);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, compareBuffer.get() + got, want - got,
                                      expectedOffset + static_cast<std::int64_t>(done + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) raise(errno);
            if (n == 0) return TCheckedOverwrite::Changed;
            got += static_cast<std::size_t>(n);
        }
        if (std::memcmp(compareBuffer.get(), expected.data() + done, want) != 0)
            return TCheckedOverwrite::Changed;
        done += want;
    }

    const auto length = static_cast<std::int64_t>(bytes.size());
    if (offset < 0 || offset > st.st_size || length > st.st_size - offset || !withinOneSector(offset, length))
        return TCheckedOverwrite::NotInPlace;
    removeLeftoversOf(path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) raise(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // The size and the block layout did not change, so the data alone needs to reach the disk.
    if (::fdatasync(fd) != 0) raise(errno);
    return TCheckedOverwrite::Written;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (from == to) {
        if (!exists(from)) raise(ENOENT);
        return true;
    }
    if (sameEntry(from, to)) {
        if (::rename(from.c_str(), to.c_str()) != 0) raise(errno);
        return true;
    }
    const int code = renameNoReplaceRaw(from, to);
    if (code == EEXIST) return false;
    if (code != 0) raise(code);
    SyncFolder(folderOf(to));
    if (folderOf(to) != folderOf(from)) SyncFolder(folderOf(from));
    return true;
}

bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting)
{
    if (from == to || sameEntry(from, to)) return RenameNoReplace(from, to);
    int code = 0;
    if (replaceExisting)
        code = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    else
        code = renameNoReplaceRaw(from, to);
    if (code == 0) {
        SyncFolder(folderOf(to));
        if (folderOf(to) != folderOf(from)) SyncFolder(folderOf(from));
        return true;
    }
    if (code == EEXIST && !replaceExisting) return false;
    if (code != EXDEV) raise(code);

    if (!copyThroughTemp(from, to, replaceExisting)) return false;
    try {
        step(SafeFileStep::DeleteSource);
        if (::unlink(from.c_str()) != 0) raise(errno);
    } catch (...) {
        // Without a replaced file the move can be undone: take back the copy so the file exists
        // once, where it was. A replaced target is gone already; the complete copy stays.
        if (!replaceExisting) {
            ::unlink(to.c_str());
            SyncFolder(folderOf(to));
        }
        throw;
    }
    SyncFolder(folderOf(from));
    return true;
}

bool CopyFile(const std::string& from, const std::string& to, bool replaceExisting)
{
    if (IsSameFile(from, to)) raise(EINVAL);
    return copyThroughTemp(from, to, replaceExisting);
}

std::optional<FileIdentity> IdentityOfFile(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    const auto first = IdentityOfFile(a);
    return first && first == IdentityOfFile(b);
}

std::string NumberedFileName(const std::string& path, unsigned n)
{
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool DeleteFile(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

std::string UniqueFileName(const std::string& path)
{
    if (!exists(path)) return path;
    for (unsigned n = 1; n < kMaxNumberedNames; ++n) {
        std::string candidate = NumberedFileName(path, n);
        if (!exists(candidate)) return candidate;
    }
    raise(EEXIST);
}

std::string CleanPathComponent(std::string_view value, char replacement)
{
    const auto isBad = [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7F; };
    if (isBad(static_cast<unsigned char>(replacement)) || replacement == '.') replacement = '_';
    std::string result(value);
    for (char& c : result)
        if (isBad(static_cast<unsigned char>(c))) c = replacement;
    if (result == ".") return "_";
    if (result == "..") return "__";
    return result;
}

std::string FitEntryName(std::string_view stem, std::string_view extension)
{
    std::string name = CleanPathComponent(stem);
    if (!name.empty() && name.front() == '.') name.front() = '_';
    if (name.empty() && !extension.empty()) name = "_";
    const std::size_t room =
        extension.size() < kMaxEntryNameBytes ? kMaxEntryNameBytes - extension.size() : 0;
    if (name.size() > room) {
        // Never split a UTF-8 sequence: step back to the start of the character cut into.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name + std::string(extension);
}

bool IsInsideFolder(const std::string& base, const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path b = fs::path(base).lexically_normal();
    const fs::path p = fs::path(path).lexically_normal();
    if (b.empty() || p.empty() || b.is_absolute() != p.is_absolute()) return false;
    const fs::path relative = p.lexically_relative(b);
    if (relative.empty()) return false;
    const auto first = *relative.begin();
    return first != "..";
}

std::string JoinInsideFolder(const std::string& base, const std::vector<std::string>& components)
{
    std::string result = base;
    for (const std::string& component : components) {
        const std::string clean = CleanPathComponent(component);
        if (clean.empty()) continue;
        if (result.empty() || result.back() != '/') result += '/';
        result += clean;
    }
    if (!IsInsideFolder(base, result)) raise(EINVAL);
    return result;
}

} // namespace sv
