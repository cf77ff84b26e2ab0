// Tag file access through the wide-path file stream and the safe file module.
#include "audio/tags/tag_file.h"

#include "common/safe_file.h"
#include "components/core/exceptions.h"
#include "components/core/path_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace sv {

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool HasStamp(const struct stat& st, const TagFileStamp& stamp)
{
    return S_ISREG(st.st_mode) && st.st_dev == stamp.device && st.st_ino == stamp.inode &&
           st.st_size == stamp.size && SameTime(st.st_mtim, stamp.modified) &&
           SameTime(st.st_ctim, stamp.changed);
}

// File systems whose every change of a file sets its change time from this machine's clock.
// Network and user-space file systems take their times elsewhere; FAT keeps two seconds.
bool StampsEveryChange(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

TagFileStamp TakeTagFileStamp(int handle)
{
    // The clock first: a change after this moment is stamped with this time or a later one.
    // The file systems stamp with the same coarse clock.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat st
    {
    };
    struct statfs fs
    {
    };
    TagFileStamp stamp;
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    stamp.telling = ::fstatfs(handle, &fs) == 0 && StampsEveryChange(fs) &&
                    Nanoseconds(st.st_ctim) + TagFileStamp::kStampMarginNs <= Nanoseconds(now);
    return stamp;
}

void ConfirmTagFileStamp(TagFileStamp& stamp, int handle)
{
    struct stat st
    {
    };
    if (stamp.telling && (::fstat(handle, &st) != 0 || !HasStamp(st, stamp))) stamp.telling = false;
}

bool UnchangedSince(const std::string& path, const TagFileStamp& stamp)
{
    struct stat st
    {
    };
    return stamp.telling && ::stat(path.c_str(), &st) == 0 && HasStamp(st, stamp);
}

namespace {

// The buffers given back, a few per thread. Larger ones than kLargestKept are freed: a rare
// giant tag should not hold its memory for good.
constexpr std::size_t kSpareBuffers = 3;
constexpr std::size_t kLargestKept = 32u << 20;

struct SpareTagBuffers
{
    std::vector<std::string> buffers;
    ~SpareTagBuffers();
};

// Set once the thread's spares are gone (a buffer that outlives them at the thread's end is
// freed); trivial, so that it is never destroyed itself.
thread_local bool t_sparesGone = false;
thread_local SpareTagBuffers t_spares;

SpareTagBuffers::~SpareTagBuffers()
{
    t_sparesGone = true;
}

} // namespace

TagBuffer::TagBuffer()
{
    if (t_sparesGone || t_spares.buffers.empty()) return;
    bytes_ = std::move(t_spares.buffers.back());
    t_spares.buffers.pop_back();
    bytes_.clear();
}

TagBuffer::~TagBuffer()
{
    if (t_sparesGone || bytes_.capacity() > kLargestKept || bytes_.capacity() < 4096) return;
    if (t_spares.buffers.size() < kSpareBuffers) t_spares.buffers.push_back(std::move(bytes_));
}

TagFileReader::TagFileReader(const WideString& path)
{
    stream_.emplace(path, fmOpenRead | fmShareDenyNone);
    handle_ = stream_->Handle();
    stamp_ = TakeTagFileStamp(handle_);
    size_ = stamp_.size >= 0 ? stamp_.size : stream_->Size();
}

TagFileReader::TagFileReader(int handle, std::int64_t size, std::string_view head, const TagFileStamp& stamp)
    : handle_(handle), size_(size), stamp_(stamp)
{
    if (size_ > 0 && head.size() == static_cast<std::size_t>(std::min<std::int64_t>(size_, kEndBlock)))
        head_ = head;
    if (stamp_.size != size_) stamp_.telling = false;
}

bool TagFileReader::readExactly(std::int64_t offset, std::size_t n, char* into)
{
    if (offset < 0 || offset + static_cast<std::int64_t>(n) > size_) return false;
    if (offset + static_cast<std::int64_t>(n) <= static_cast<std::int64_t>(head_.size())) {
        std::memcpy(into, head_.data() + offset, n);
        return true;
    }
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::pread(handle_, into + got, n - got, offset + static_cast<std::int64_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw EReadError();
        if (r == 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool TagFileReader::stillStamped(const TagFileStamp& stamp) const
{
    struct stat st
    {
    };
    return ::fstat(handle_, &st) == 0 && HasStamp(st, stamp);
}

bool TagFileReader::holds(std::int64_t offset, std::string_view expected)
{
    // A tag can hold a picture of megabytes: a piece at a time.
    constexpr std::size_t kPiece = 256 * 1024;
    TagBuffer piece;
    std::string& bytes = piece.bytes();
    for (std::size_t done = 0; done < expected.size();) {
        const std::size_t want = std::min(kPiece, expected.size() - done);
        readAt(offset + static_cast<std::int64_t>(done), want, bytes);
        if (bytes.size() != want || std::memcmp(bytes.data(), expected.data() + done, want) != 0)
            return false;
        done += want;
    }
    return true;
}

TagFileStamp TagFileReader::stampAsRead()
{
    ConfirmTagFileStamp(stamp_, handle_);
    return stamp_;
}

void TagFileReader::readInto(std::string& out, std::int64_t offset, std::size_t count)
{
    const std::size_t at = out.size();
    out.resize(at + count);
    // Positional reads: a descriptor shared with other readers keeps its offset.
    std::size_t got = 0;
    while (got < count) {
        const ssize_t r =
            ::pread(handle_, out.data() + at + got, count - got, offset + static_cast<std::int64_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && got == 0) {
            out.resize(at);
            throw EReadError();
        }
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(at + got);
}

std::string TagFileReader::readAt(std::int64_t offset, std::size_t n)
{
    std::string bytes;
    readAt(offset, n, bytes);
    return bytes;
}

void TagFileReader::readAt(std::int64_t offset, std::size_t n, std::string& out)
{
    out.clear();
    if (offset < 0 || offset >= size_) return;
    n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - offset));
    const auto end = offset + static_cast<std::int64_t>(n);
    if (end <= static_cast<std::int64_t>(kEndBlock)) {
        if (head_.empty())
            readInto(head_, 0, static_cast<std::size_t>(std::min<std::int64_t>(size_, kEndBlock)));
        if (end <= static_cast<std::int64_t>(head_.size())) {
            out.assign(head_, static_cast<std::size_t>(offset), n);
            return;
        }
    } else if (offset >= size_ - static_cast<std::int64_t>(kEndBlock)) {
        if (tail_.empty()) {
            tailStart_ = std::max<std::int64_t>(0, size_ - static_cast<std::int64_t>(kEndBlock));
            readInto(tail_, tailStart_, static_cast<std::size_t>(size_ - tailStart_));
        }
        if (offset >= tailStart_ && end <= tailStart_ + static_cast<std::int64_t>(tail_.size())) {
            out.assign(tail_, static_cast<std::size_t>(offset - tailStart_), n);
            return;
        }
    }
    // A longer read from the start (a whole tag) takes the first block as it was read already.
    if (offset < static_cast<std::int64_t>(head_.size())) {
        const std::size_t fromHead = head_.size() - static_cast<std::size_t>(offset);
        out.assign(head_, static_cast<std::size_t>(offset), fromHead);
        readInto(out, offset + static_cast<std::int64_t>(fromHead), n - fromHead);
        return;
    }
    readInto(out, offset, n);
}

std::pair<std::size_t, std::size_t> DifferingSpan(std::string_view a, std::string_view b)
{
    constexpr std::size_t kBlock = 4096;
    std::size_t first = 0, last = a.size();
    while (first + kBlock <= last && std::memcmp(a.data() + first, b.data() + first, kBlock) == 0)
        first += kBlock;
    while (first < last && a[first] == b[first])
        ++first;
    while (last - first >= kBlock &&
           std::memcmp(a.data() + last - kBlock, b.data() + last - kBlock, kBlock) == 0)
        last -= kBlock;
    while (last > first && a[last - 1] == b[last - 1])
        --last;
    return {first, last};
}


void RewriteFileRegion(const WideString& widePath, std::int64_t expectedSize, std::int64_t offset,
                       std::int64_t oldLength, std::string_view newBytes, std::string_view currentBytes,
                       const TagFileStamp* asRead)
{
    const std::string path = WidePathToUtf8(widePath);
    // A file that still has its stamp as read is the file read, unchanged: it is not read
    // again to check it (a tag with a large picture would be read twice).
    const bool unchanged = asRead && asRead->size == expectedSize && UnchangedSince(path, *asRead);
    const bool regionInside = offset >= 0 && oldLength >= 0 && offset + oldLength <= expectedSize;
    const bool sameLength = static_cast<std::int64_t>(newBytes.size()) == oldLength;
    // A title edit of the same length changes a few bytes of a tag that may hold a large
    // picture: when they lie in one disk sector, only they are written, and the one opening of
    // the file that writes them first checks its size and the whole region as it was read.
    const bool compared =
        sameLength && regionInside && oldLength > 0 && static_cast<std::int64_t>(currentBytes.size()) == oldLength;
    const auto [first, last] = compared ? DifferingSpan(newBytes, currentBytes) : std::pair<std::size_t, std::size_t>{};
    if (compared && first != last) {
        // Unchanged, only the bytes replaced are looked at again, by the opening that writes.
        // A write that cannot be done in place rewrites the whole region: all of it is compared
        // then, as a change made through a mapping of the file can leave its stamp as it was.
        for (const bool whole : {!unchanged, true}) {
            const std::size_t checkedFrom = whole ? 0 : first;
            const std::string_view checked = whole ? currentBytes : currentBytes.substr(first, last - first);
            const TCheckedOverwrite done = OverwriteCheckedRegionInPlace(
                path, expectedSize, offset + static_cast<std::int64_t>(checkedFrom), checked,
                offset + static_cast<std::int64_t>(first), newBytes.substr(first, last - first));
            if (done == TCheckedOverwrite::Written) return;
            if (done == TCheckedOverwrite::Changed)
                throw EStreamError("The file changed since its tags were read: " + path);
            if (whole) break;
        }
    }
    struct stat st
    {
    };
    if (!regionInside || (!unchanged && (::stat(path.c_str(), &st) != 0 || st.st_size != expectedSize)))
        throw EStreamError("The file changed since its tags were read: " + path);
    if (sameLength) {
        if (oldLength == 0 || (compared && first == last)) return;
        if (OverwriteRegionInPlace(path, offset, oldLength, newBytes)) return;
    }
    ReplaceFileFromPieces(path, {FilePiece::OldRange(0, offset), FilePiece::Bytes(std::string(newBytes)),
                                 FilePiece::OldRange(offset + oldLength, -1)});
}

} // namespace sv
