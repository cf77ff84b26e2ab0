// File access of the tag readers and writers: bounded reads, the stamp that tells a file
// unchanged since it was read, the buffers a whole tag is read and built in, and the one way a
// tag is ever written, which replaces one region of the file (the tag) and keeps every other
// byte.
#pragma once

#include "common/wide_file_stream.h"
#include "components/core/types.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace sv {

// What a file was when it was read: its identity, size and change times. A later look at the
// file tells it unchanged, without reading it again, only where every change moves the stamp:
// on a local file system that stamps each change with this machine's clock (tmpfs, ext2/3/4,
// XFS, Btrfs, F2FS), for a file last changed more than kStampMarginNs (two seconds) before the
// stamp was taken (a change in the same tick, or second, as the stamp could leave it as it
// was; a write under way as the file was read ended long ago), and when the file still has
// the stamp once its bytes are read. Elsewhere (telling is false) the bytes are compared.
// Changes made through a shared mapping of the file need not move the stamp either: it spares
// the compare only of bytes a write leaves alone (see RewriteFileRegion).
struct TagFileStamp
{
    static constexpr std::int64_t kStampMarginNs = 2'000'000'000;

    bool telling = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = -1;
    timespec modified{};
    timespec changed{};
};

// The stamp of the file open as handle, taken before its bytes are read.
TagFileStamp TakeTagFileStamp(int handle);
// Once the bytes are read: the stamp tells nothing when the file no longer has it.
void ConfirmTagFileStamp(TagFileStamp& stamp, int handle);
// True when the stamp tells and the file at path (UTF-8) still has it: the file read, unchanged.
bool UnchangedSince(const std::string& path, const TagFileStamp& stamp);

// A byte buffer that a whole tag is read or built in, taken from the few spare buffers the
// thread has used before and given back to them when it goes. A tag with a large picture thus
// lands in memory that is mapped already rather than in fresh pages, each of which costs a
// page fault (on a virtual machine many times what reading the bytes costs): the allocator
// hands large blocks back to the system when they are freed. No view of the bytes may outlive
// the buffer.
class TagBuffer
{
public:
    TagBuffer();
    ~TagBuffer();
    TagBuffer(TagBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    TagBuffer& operator=(TagBuffer&& other) noexcept
    {
        bytes_.swap(other.bytes_);
        return *this;
    }

    std::string& bytes() { return bytes_; }
    const std::string& bytes() const { return bytes_; }
    std::string_view view() const { return bytes_; }

private:
    std::string bytes_;
};

// A file opened for reading, others may read and write. The open error (EFOpenError)
// passes to the caller.
class TagFileReader
{
public:
    explicit TagFileReader(const WideString& path);
    // The block read at each end of the file, from which the small reads there are served.
    static constexpr std::size_t kEndBlock = 4096;

    // Reads through a descriptor the caller has open for reading and keeps (a file opened once
    // for its audio and all its tags); size is the file's size as the caller took it. head,
    // when the caller has read them already, is the file's first min(size, kEndBlock) bytes;
    // stamp, the file's stamp as the caller took it before reading anything.
    TagFileReader(int handle, std::int64_t size, std::string_view head = {}, const TagFileStamp& stamp = {});
    TagFileReader(const TagFileReader&) = delete;
    TagFileReader& operator=(const TagFileReader&) = delete;

    std::int64_t size() const { return size_; }
    // Up to n bytes at offset; fewer at the end of the file. Raises on a read error.
    std::string readAt(std::int64_t offset, std::size_t n);
    // The same into out, whose memory is reused.
    void readAt(std::int64_t offset, std::size_t n, std::string& out);
    // Reads exactly n bytes at offset into into; false when the file ends before.
    bool readExactly(std::int64_t offset, std::size_t n, char* into);
    // Whether the file open here still has the stamp (taken through any opening of it).
    bool stillStamped(const TagFileStamp& stamp) const;
    // Whether the file holds expected at offset, compared in pieces through a spare buffer.
    bool holds(std::int64_t offset, std::string_view expected);
    // The file's stamp, confirmed once what is needed of it is read.
    TagFileStamp stampAsRead();

private:
    // Appends count bytes read at offset to out (fewer at the end of the file).
    void readInto(std::string& out, std::int64_t offset, std::size_t count);

    std::optional<TWFileStream> stream_; // when opened here
    int handle_ = -1;
    std::int64_t size_ = 0;
    // The tag readers look at a file's first and last bytes several times in small reads (a
    // header, then the tag behind it; an ID3v1 tag, then the APEv2 footer in front of it):
    // each end is read once in a block, and what lies inside it is served from there.
    std::string head_;
    std::string tail_;
    std::int64_t tailStart_ = 0;
    TagFileStamp stamp_;
};

// [first, last) of the bytes that differ between two texts of one length; first == last when
// they are equal. Compared a block at a time: tags can hold pictures of megabytes.
std::pair<std::size_t, std::size_t> DifferingSpan(std::string_view a, std::string_view b);

// Replaces the bytes [offset, offset + oldLength) of the file by newBytes, as long as the
// file still has expectedSize bytes (else it changed since it was read, and EStreamError is
// raised). When the region keeps its length and the bytes that change lie inside one aligned
// disk sector (512 bytes), they are overwritten in place and synced (such a write is done
// whole or not at all, also on a power cut); otherwise a complete new file is written beside
// the old one, synced and renamed over it. Either way an interruption at any point leaves the
// old file or the new.
//
// currentBytes, when given, is what the region held when it was read: an in-place write then
// checks that the region still holds it and writes only the span that differs. asRead, when
// given, is the file's stamp as it was read: while the file still has it, an in-place write
// checks only the span it replaces, and a write of the whole region of the same length still
// compares all of it.
void RewriteFileRegion(const WideString& path, std::int64_t expectedSize, std::int64_t offset,
                       std::int64_t oldLength, std::string_view newBytes, std::string_view currentBytes = {},
                       const TagFileStamp* asRead = nullptr);

} // namespace sv
