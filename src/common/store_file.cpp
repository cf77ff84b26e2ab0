// TStorefile: tagged record file (see store_file.h).
#include "common/store_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

namespace {

constexpr std::int32_t kHeadSize = 8;    // size field + tag
constexpr std::int32_t kFrameSize = 12;  // size field + tag + trailer
// Positions are 32-bit in the file format: a container never grows past this.
constexpr std::int64_t kMaxFileSize = std::numeric_limits<std::int32_t>::max();

// Assembled unsigned and cast back, so a set top bit gives a negative value: FF FF FF FF reads as
// -1, which the count check in Open rejects.
std::int32_t LoadLe32(const unsigned char* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 |
                                     static_cast<std::uint32_t>(p[3]) << 24);
}

void StoreLe32(unsigned char* p, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Retried on EINTR; O_CLOEXEC keeps the descriptor out of child processes, and the 0644 mode
// matters only with O_CREAT.
int OpenFile(const std::string& path, int flags)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

TStorefile::~TStorefile()
{
    try {
        Close();
    } catch (...) {
        // Closing in a destructor: the count could not be written back; nothing else to do.
    }
}

// Leaves fd_ alone, so callers close or clear the descriptor themselves; filename_, signature_ and
// readOnly_ survive for a later Open.
void TStorefile::ResetState()
{
    opened_ = false;
    openedReadOnly_ = false;
    end_ = count_ = index_ = 0;
    position_ = firstRecord_ = 0;
}

[[noreturn]] void TStorefile::Malformed(std::int64_t offset, const char* what) const
{
    throw EStorefileError("Malformed record file " + filename_ + " at offset " + std::to_string(offset) + ": " +
                          what);
}

void TStorefile::ReadAt(std::int64_t offset, void* out, std::size_t count)
{
    // Bounds come from end_, the size seen at open, and are written as count > end_ - offset so
    // the sum cannot overflow.
    if (offset < 0 || offset > end_ || count > static_cast<std::size_t>(end_ - offset))
        Malformed(offset, "data runs past the end of the file");
    auto* dest = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_, dest + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "Reading " + filename_);
        // A zero read inside end_ means the file is shorter than when it was opened.
        if (got == 0) Malformed(offset + static_cast<std::int64_t>(done), "the file ended early");
        done += static_cast<std::size_t>(got);
    }
}

void TStorefile::WriteAt(std::int64_t offset, const void* data, std::size_t count)
{
    const auto* src = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd_, src + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure too, so the loop cannot spin forever.
        if (put <= 0) throw EWriteError(std::string(SWriteError) + ": " + filename_);
        done += static_cast<std::size_t>(put);
    }
}

void TStorefile::Open()
{
    // Open on an open object or without a name does nothing; a failed open leaves opened_ false
    // without throwing, and only malformed content throws.
    if (opened_ || filename_.empty()) return;
    std::filesystem::path path(filename_);
    // A bare file name is made absolute against the current directory, so Erase's reopen finds the
    // same file even if the directory changes; a name with a directory part stays as given.
    if (!path.has_parent_path()) {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (!ec) filename_ = (cwd / path).string();
    }
    const auto L = static_cast<std::int64_t>(signature_.size());
    struct stat st {};
    if (::stat(filename_.c_str(), &st) == 0) {
        // An existing path that is not a regular file is left unopened.
        if (!S_ISREG(st.st_mode)) return;
        if (readOnly_) {
            fd_ = OpenFile(filename_, O_RDONLY);
            openedReadOnly_ = true;
            // Others may read along but not write while we hold the pack.
            if (fd_ >= 0 && ::flock(fd_, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                ::close(fd_);
                fd_ = -1;
            }
        } else {
            fd_ = OpenFile(filename_, O_RDWR);
            openedReadOnly_ = false;
        }
        // When the chosen open failed, a plain read-only open is tried; openedReadOnly_ then keeps
        // Close from writing the count back.
        if (fd_ < 0) {
            fd_ = OpenFile(filename_, O_RDONLY);
            openedReadOnly_ = true;
            if (fd_ < 0) {
                ResetState();
                return;
            }
        }
        struct stat opened {};
        // The size comes from the open descriptor, not the earlier stat, in case the path was
        // replaced in between.
        if (::fstat(fd_, &opened) != 0) {
            ::close(fd_);
            fd_ = -1;
            ResetState();
            return;
        }
        // end_ is set before any ReadAt, which bounds every read by it.
        end_ = opened.st_size;
        try {
            // With signature length L, the smallest valid file is L + 4 bytes: the signature and a
            // zero count.
            if (end_ < L + 4) {
                // Too short for a signature and a count: not one of ours.
                ::close(fd_);
                fd_ = -1;
                ResetState();
                return;
            }
            if (L > 0) {
                std::string found(static_cast<std::size_t>(L), '\0');
                ReadAt(0, found.data(), found.size());
                if (found != signature_) {
                    ::close(fd_);
                    fd_ = -1;
                    ResetState();
                    return;
                }
            }
            // Checked after the signature, so a foreign large file is declined quietly while one
            // of ours too large for 32-bit positions throws.
            if (end_ > kMaxFileSize) Malformed(0, "the file is larger than a record file can be");
            unsigned char raw[4];
            ReadAt(L, raw, 4);
            count_ = LoadLe32(raw);
            if (count_ < 0) Malformed(L, "negative record count");
        } catch (...) {
            ::close(fd_);
            fd_ = -1;
            ResetState();
            throw;
        }
        // Records start right after the count, and the cursor begins on the first one.
        firstRecord_ = position_ = L + 4;
        index_ = 0;
        opened_ = true;
        return;
    }

    openedReadOnly_ = false;
    std::error_code ec;
    // Errors creating directories are ignored; the open below then fails and Open returns
    // unopened.
    if (path = filename_; path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // O_EXCL: a file that appeared since the stat is not truncated; the open fails and nothing is
    // opened.
    fd_ = OpenFile(filename_, O_RDWR | O_CREAT | O_EXCL);
    if (fd_ < 0) {
        ResetState();
        return;
    }
    // A new file is the signature followed by a zero count.
    std::string head = signature_;
    head.append(4, '\0');
    end_ = static_cast<std::int64_t>(head.size());
    try {
        WriteAt(0, head.data(), head.size());
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        ResetState();
        throw;
    }
    firstRecord_ = position_ = end_;
    count_ = 0;
    index_ = 0;
    opened_ = true;
}

void TStorefile::Close()
{
    if (fd_ >= 0) {
        const int fd = fd_;
        bool written = true;
        // The count stays in memory while records are appended and reaches the file only here, at
        // offset L just after the signature.
        if (!openedReadOnly_) {
            unsigned char raw[4];
            StoreLe32(raw, count_);
            try {
                WriteAt(static_cast<std::int64_t>(signature_.size()), raw, 4);
            } catch (...) {
                written = false;
            }
        }
        // The object is closed and reset before a write failure is thrown, so calling Close again
        // does nothing.
        fd_ = -1;
        ResetState();
        ::close(fd);
        if (!written) throw EWriteError(std::string(SWriteError) + ": " + filename_);
    }
    ResetState();
}

void TStorefile::Erase()
{
    if (GetReadOnly()) throw EStorefileError(SStorefileReadOnly);
    const bool wasOpen = opened_;
    // Close writes the count back first; after the unlink, the reopen takes Open's create path and
    // starts an empty file.
    if (wasOpen) Close();
    if (!filename_.empty()) ::unlink(filename_.c_str());
    if (wasOpen) Open();
}

bool TStorefile::First()
{
    if (fd_ < 0) return false;
    index_ = 0;
    position_ = firstRecord_;
    return true;
}

bool TStorefile::Last()
{
    if (fd_ < 0) return false;
    // No records: Last is the same as First.
    if (count_ <= 0 || end_ <= firstRecord_) return First();
    if (end_ - firstRecord_ < kFrameSize) Malformed(end_, "the last record is shorter than its frame");
    unsigned char raw[4];
    ReadAt(end_ - 4, raw, 4);
    const std::int32_t trailer = LoadLe32(raw);
    // A trailer holds the whole record length from size field to trailer: end 200 with trailer 17
    // puts the last record at 183.
    if (trailer < kFrameSize || trailer > end_ - firstRecord_)
        Malformed(end_ - 4, "record trailer out of range");
    position_ = end_ - trailer;
    index_ = count_ - 1;
    return true;
}

TStorefile::RecordHead TStorefile::ReadHead()
{
    unsigned char raw[8];
    ReadAt(position_, raw, 8);
    RecordHead head;
    // Record layout: size field, tag, payload, trailer, with size = payload + 8 and trailer =
    // payload + 12; at position 100 with end 117, size 13 passes since 13 <= 117 - 100 - 4.
    head.size = LoadLe32(raw);
    head.tag = LoadLe32(raw + 4);
    // The size counts tag, payload and trailer; the record must end inside the file.
    if (head.size < kHeadSize || head.size > end_ - position_ - 4)
        Malformed(position_, "record size out of range");
    return head;
}

bool TStorefile::Next()
{
    if (Eof()) return false;
    const RecordHead head = ReadHead();
    // The size field does not count itself, hence the 4: a 5-byte payload has size 13 and moves
    // the cursor 17 bytes.
    position_ += 4 + head.size;
    ++index_;
    return true;
}

bool TStorefile::Prev()
{
    // Steps back by the previous record's trailer, checked the same way as in Last.
    if (fd_ < 0 || index_ <= 0 || position_ <= firstRecord_) return false;
    if (position_ - firstRecord_ < kFrameSize) Malformed(position_, "record before the position is too short");
    unsigned char raw[4];
    ReadAt(position_ - 4, raw, 4);
    const std::int32_t trailer = LoadLe32(raw);
    if (trailer < kFrameSize || trailer > position_ - firstRecord_)
        Malformed(position_ - 4, "record trailer out of range");
    position_ -= trailer;
    --index_;
    return true;
}

void TStorefile::GoTo(int index)
{
    if (index < 0 || index >= Count() || index == index_) return;
    // Picks the shortest walk from the current record, the first or the last: with 100 records at
    // index 10, target 95 costs 85, 95 and 4 steps, so it goes to Last and steps back 4.
    const int fromCurrent = index > index_ ? index - index_ : index_ - index;
    const int fromFirst = index;
    const int fromLast = count_ - 1 - index;
    // From the first only when strictly shorter than from the current record and no longer than
    // from the last; from the last only when strictly shorter than from the current one.
    if (fromFirst < fromCurrent && fromFirst <= fromLast)
        First();
    else if (fromLast < fromCurrent)
        Last();
    // A count field that promises more records than the file holds stops the walk at the end.
    while (index_ < index)
        if (!Next()) return;
    while (index_ > index)
        if (!Prev()) return;
}

std::int32_t TStorefile::PayloadSize()
{
    if (Eof()) return 0;
    // The size field counts the 4-byte tag and 4-byte trailer, so the payload is 8 less.
    return ReadHead().size - kHeadSize;
}

std::int32_t TStorefile::ReadBuffer(void* buffer, std::int32_t& n, bool advance)
{
    if (Eof()) {
        n = 0;
        return 0;
    }
    const RecordHead head = ReadHead();
    const std::int32_t payload = head.size - kHeadSize;
    // n is in and out: a negative or too large n reads the whole payload, a smaller one only its
    // first n bytes; with payload 10, n = 4 reads 4 and n = -1 becomes 10.
    if (n < 0 || n > payload) n = payload;
    if (n > 0) ReadAt(position_ + kHeadSize, buffer, static_cast<std::size_t>(n));
    if (advance) {
        position_ += 4 + head.size;
        ++index_;
    }
    // Without advance the cursor stays on the record, so the record can be read again.
    return head.tag;
}

std::int32_t TStorefile::ReadString(std::string& s, bool advance)
{
    if (Eof()) {
        s.clear();
        return 0;
    }
    // ReadHead bounded the payload by the file's length before anything is allocated.
    s.assign(static_cast<std::size_t>(PayloadSize()), '\0');
    std::int32_t n = static_cast<std::int32_t>(s.size());
    const std::int32_t tag = ReadBuffer(s.data(), n, advance);
    s.resize(static_cast<std::size_t>(n));
    return tag;
}

std::int32_t TStorefile::ReadInt(std::int32_t& v, bool advance)
{
    unsigned char raw[4];
    // v's own bytes fill raw first, so a payload shorter than 4 bytes replaces only the low bytes:
    // a 1-byte payload 05 with v = 0 gives 5, and at the end v is unchanged.
    StoreLe32(raw, v);
    std::int32_t n = 4;
    const std::int32_t tag = ReadBuffer(raw, n, advance);
    v = LoadLe32(raw);
    return tag;
}

int TStorefile::WriteBuffer(std::int32_t tag, const void* buffer, std::int32_t n)
{
    if (GetReadOnly()) throw EStorefileError(SStorefileReadOnly);
    // Appends only: the cursor must sit at the file's end, else nothing is written and 0 is
    // returned; a negative n also returns 0.
    if (fd_ < 0 || position_ != end_ || n < 0) return 0;
    // Keeps end_ + n + 12 within kMaxFileSize, written so the sum cannot overflow.
    if (n > kMaxFileSize - end_ - kFrameSize) throw EWriteError(std::string(SWriteError) + ": " + filename_);
    // Built in one buffer and written with one WriteAt: size field n + 8, tag, payload, trailer n
    // + 12.
    std::string record(static_cast<std::size_t>(n) + kFrameSize, '\0');
    auto* p = reinterpret_cast<unsigned char*>(record.data());
    StoreLe32(p, n + kHeadSize);
    StoreLe32(p + 4, tag);
    if (n > 0) std::memcpy(p + 8, buffer, static_cast<std::size_t>(n));
    StoreLe32(p + 8 + n, n + kFrameSize);
    WriteAt(end_, record.data(), record.size());
    // The count in the file's header is not touched here; Close writes count_ back. Returns the
    // new count.
    ++count_;
    ++index_;
    end_ += n + kFrameSize;
    position_ = end_;
    return count_;
}

int TStorefile::WriteString(std::int32_t tag, const std::string& s)
{
    // Checked before narrowing to 32 bits; WriteBuffer then applies the tighter limit of the space
    // left in the file.
    if (s.size() > static_cast<std::size_t>(kMaxFileSize)) throw EWriteError(std::string(SWriteError));
    return WriteBuffer(tag, s.data(), static_cast<std::int32_t>(s.size()));
}

int TStorefile::WriteInt(std::int32_t tag, std::int32_t v)
{
    unsigned char raw[4];
    // A 4-byte little-endian payload, the form ReadInt reads back.
    StoreLe32(raw, v);
    return WriteBuffer(tag, raw, 4);
}

} // namespace sv
