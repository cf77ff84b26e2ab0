/*
 * Wraps POSIX open, read, write, lseek and ftruncate behind the stream interface. FileOpen checks
 * a mode word with IsValidFileMode and turns its low two bits into an access flag, while
 * FileCreate creates or truncates. TFileStream picks one of the two by mode and turns failure into
 * the class library's exceptions. THandleStream's transfers retry on EINTR and loop until the full
 * count has moved.
 */
#include "components/core/handle_stream.h"

#include "components/core/exceptions.h"
#include "components/core/text_format.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

bool IsValidFileMode(std::uint16_t mode)
{
    if (mode == fmCreate) return true;
    // Access is the low two bits and sharing is bits 4 to 7: 0x42 (access 2, sharing 4) passes,
    // while access 3 or sharing 5 fails.
    return (mode & 0x3) != 3 && ((mode >> 4) & 0xF) <= 4;
}

int FileOpen(const std::string& path, std::uint16_t mode)
{
    if (path.empty() || mode == fmCreate || !IsValidFileMode(mode)) {
        errno = EINVAL;
        return kInvalidHandle;
    }
    // Indexing by mode & 0x3 stays in range because IsValidFileMode has already refused access 3.
    static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd;
    do {
        fd = ::open(path.c_str(), kAccess[mode & 0x3] | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A folder opens fine for reading here; as a file it is useless, so refuse it up front.
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return kInvalidHandle;
    }
    return fd;
}

int FileCreate(const std::string& path)
{
    if (path.empty()) {
        errno = EINVAL;
        return kInvalidHandle;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::int64_t THandleStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle_, out + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already read are reported rather than lost; the result is -1 only when nothing
            // arrived.
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    const auto* in = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle_, in + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const auto o = static_cast<unsigned>(origin);
    // An origin outside the three known values gives -1 without calling lseek.
    if (o > 2) return -1;
    return ::lseek(handle_, offset, kWhence[o]);
}

void THandleStream::SetSize(std::int64_t newSize)
{
    // Seeking first leaves the position at newSize. A negative size is refused with EINVAL before
    // any system call.
    if (newSize < 0 || Seek(newSize, TSeekOrigin::soBeginning) < 0) RaiseLastOSError(newSize < 0 ? EINVAL : errno);
    if (::ftruncate(handle_, newSize) != 0) RaiseLastOSError();
}

TFileStream::TFileStream(const std::string& path, std::uint16_t mode) : THandleStream(kInvalidHandle), fileName_(path)
{
    if (mode == fmCreate) {
        handle_ = FileCreate(path);
        if (handle_ < 0) throw EFCreateError(FormatText(SFCreateError, path.c_str()));
    } else {
        handle_ = FileOpen(path, mode);
        if (handle_ < 0) throw EFOpenError(FormatText(SFOpenError, path.c_str()));
    }
}

TFileStream::~TFileStream()
{
    if (handle_ >= 0) ::close(handle_);
}

} // namespace sv
