// The ID3v2 tag of a file: read (lazily past large frames), written in place or through a new
// file, removed.
#include "audio/tags/id3v2_tag.h"

#include "audio/tags/id3v2_frames.h"
#include "audio/tags/id3v2_layout.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_file.h"
#include "components/core/ansi_strings.h"
#include "components/core/exceptions.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/core/stream.h"
#include "components/core/unicode_normalization.h"
#include "components/core/wide_string_list.h"

#include <algorithm>

namespace sv {

namespace {

// Frames of at least this payload may be left unread.
constexpr std::size_t kLeftUnreadFrom = 64 * 1024;
// The pieces in which a tag with such frames is read.
constexpr std::size_t kReadPiece = 16 * 1024;

// Whether the parser carries a version 2.3 frame as it is without looking into its payload
// beyond the first byte of its data, firstByte (a picture's text encoding, behind the bytes the
// format flags add): a frame whose value is never read, and whose texts need no new encoding.
// An encrypted frame is never looked into, nor a compressed one whose value is not read.
bool CarriedUnlookedInto(std::string_view id, std::uint8_t format, std::uint8_t firstByte)
{
    if (format & id3v2::kV3Encrypted) return true;
    const bool valueRead = id3v2::DecodedFrame(id, 3);
    if (format & id3v2::kV3Compressed) return !valueRead;
    if (id[0] == 'T' || id == "COMM" || id == "USLT" || id == "WXXX") return false;
    if (id == "APIC" && firstByte > kId3Utf16Bom) return false;
    return !valueRead;
}

} // namespace

bool TId3V2Tag::readSkippingLargeFrames(TagFileReader& file, std::size_t size, std::size_t bodyEnd)
{
    std::string& bytes = tagBytes_.bytes();
    bytes.resize(size);
    std::size_t readEnd = 0; // bytes [readFrom, readEnd) are read, and all before but unread_
    auto readUpTo = [&](std::size_t to) {
        to = std::min(size, to);
        if (to <= readEnd) return true;
        const std::size_t upTo = std::min(size, std::max(to, readEnd + kReadPiece));
        if (!file.readExactly(static_cast<std::int64_t>(readEnd), upTo - readEnd, bytes.data() + readEnd))
            return false;
        readEnd = upTo;
        return true;
    };
    if (!readUpTo(kReadPiece)) return false;
    std::size_t pos = kId3v2HeaderSize;
    while (pos + id3v2::kFrameHeaderSize < bodyEnd) {
        readEnd = std::max(readEnd, pos); // behind a frame left unread
        if (!readUpTo(pos + id3v2::kFrameHeaderSize)) return false;
        // Where the parser stops: padding, or bytes that are no frame.
        const std::string_view id(bytes.data() + pos, 4);
        if (id[0] == 0 || !id3v2::IsFrameId(id) || id.substr(0, 3) == "MP3") break;
        const std::uint32_t length = ReadBigEndian(std::string_view(bytes.data() + pos + 4, 4), 4);
        if (length > bodyEnd - pos - id3v2::kFrameHeaderSize) break;
        const std::size_t payload = pos + id3v2::kFrameHeaderSize, end = payload + length;
        if (end > readEnd && length >= kLeftUnreadFrom) {
            // The first byte of the data proper, behind what the format flags add (a group
            // byte is no text encoding).
            const std::uint8_t format = ByteAt(bytes, pos + 9);
            const std::size_t data = payload + id3v2::AddedBytes23(format);
            if (!readUpTo(data + 1)) return false;
            if (CarriedUnlookedInto(id, format, ByteAt(bytes, data))) {
                const std::size_t from = std::max(readEnd, data + 1);
                unread_.emplace_back(from, end - from);
                pos = end;
                continue;
            }
        }
        if (!readUpTo(end)) return false;
        pos = end;
    }
    readEnd = std::max(readEnd, pos);
    return readUpTo(size);
}

bool TId3V2Tag::readTag(std::int64_t available,
                        const std::function<void(std::int64_t, std::size_t, std::string&)>& readAt,
                        TagFileReader* lazyFrom)
{
    unread_.clear();
    lines_.Clear();
    exists_ = false;
    tagSize_ = 0;
    contents_ = Id3v2Contents{};
    contentsStale_ = false;
    std::string& tagBytes = tagBytes_.bytes();
    tagBytes.clear();
    stamp_ = {};
    fileSize_ = available;
    readAt(0, kId3v2HeaderSize, headerBytes_);
    auto header = ParseId3v2Header(headerBytes_);
    if (!header) return false;
    exists_ = true;
    version_ = header->version;
    // A stated size beyond the end of the file is damage, not a tag to rely on: nothing of it
    // is read, and no writer may treat the bytes behind as tag.
    if (!header->sizeValid || header->totalSize() > available) {
        contents_.consistent = false;
        return false;
    }
    // A version 2.3 tag without unsynchronisation or extended header, of a file whose stamp
    // tells, is read without the large frames it carries as they are.
    const auto size = static_cast<std::size_t>(header->totalSize());
    if (lazyFrom && header->version == 3 && header->flags == 0 && size > kLeftUnreadFrom) {
        if (!readSkippingLargeFrames(*lazyFrom, size, kId3v2HeaderSize + header->bodySize)) tagBytes.clear();
    } else {
        readAt(0, size, tagBytes);
    }
    if (tagBytes.size() != size) {
        contents_.consistent = false;
        tagBytes.clear();
        unread_.clear();
        return false;
    }
    tagSize_ = static_cast<std::int32_t>(header->totalSize());
    contents_ = ParseId3v2Body(*header, tagBytes_.view().substr(kId3v2HeaderSize, header->bodySize));
    for (std::size_t i = 0; i < contents_.lines.size(); ++i)
        lines_.AddObject(contents_.lines[i], LineRoleMark(contents_.roles[i]));
    return true;
}

bool TId3V2Tag::unchangedSinceRead(TagFileReader& file)
{
    // The whole tag as read, or the first bytes of a file that had none; with parts of it left
    // unread, the stamp as it was read.
    if (file.size() != fileSize_) return false;
    if (!unread_.empty()) return stamp_.telling && file.stillStamped(stamp_);
    if (tagBytes_.bytes().empty()) return file.readAt(0, kId3v2HeaderSize) == headerBytes_;
    return file.holds(0, tagBytes_.view());
}

bool TId3V2Tag::ReadFromFile(const WideString& fileName)
{
    try {
        TagFileReader file(fileName);
        return ReadFromFile(fileName, file);
    } catch (...) {
        fileName_ = fileName;
        tagOffset_ = 0;
        lines_.Clear();
        readFailed_ = true;
        return false;
    }
}

bool TId3V2Tag::ReadFromFile(const WideString& fileName, TagFileReader& file)
{
    fileName_ = fileName;
    tagOffset_ = 0;
    readFailed_ = false;
    try {
        const TagFileStamp before = file.stampAsRead();
        const bool read = readTag(
            file.size(),
            [&file](std::int64_t offset, std::size_t n, std::string& out) { file.readAt(offset, n, out); },
            before.telling ? &file : nullptr);
        stamp_ = file.stampAsRead();
        return read;
    } catch (...) {
        lines_.Clear();
        readFailed_ = true;
        return false;
    }
}

bool TId3V2Tag::ReadFromStream(TStream& stream)
{
    const std::int64_t start = stream.Position();
    tagOffset_ = start;
    readFailed_ = false;
    struct Restore
    {
        TStream& stream;
        std::int64_t position;
        ~Restore() { stream.Seek(position, TSeekOrigin::soBeginning); }
    } restore{stream, start};
    const std::int64_t available = stream.Size() - start;
    return readTag(available,
                   [&stream, start, available](std::int64_t offset, std::size_t n, std::string& bytes) {
                       bytes.clear();
                       if (offset < 0 || offset >= available) return;
                       n = static_cast<std::size_t>(
                           std::min<std::int64_t>(static_cast<std::int64_t>(n), available - offset));
                       bytes.resize(n);
                       stream.Seek(start + offset, TSeekOrigin::soBeginning);
                       std::int64_t got = stream.Read(bytes.data(), static_cast<std::int64_t>(n));
                       bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                   });
}

bool TId3V2Tag::Writable()
{
    if (contentsStale_) {
        contents_ =
            ParseId3v2Body(*ParseId3v2Header(tagBytes_.view()), tagBytes_.view().substr(kId3v2HeaderSize));
        contentsStale_ = false;
    }
    return !readFailed_ && !(exists_ && (!contents_.consistent || !contents_.allCarried || tagSize_ == 0));
}

bool TId3V2Tag::WriteToFile()
{
    if (!Writable()) return false;
    std::int64_t oldSize = exists_ ? tagSize_ : 0;
    // The new tag is built in a buffer of its own: the frames carried over are views into
    // tagBytes_, which must stay untouched until the new tag has replaced it. Both buffers
    // are the thread's spares, so that no fresh memory is touched.
    TagBuffer builtBuffer;
    std::string& built = builtBuffer.bytes();
    const Id3ValueOf valueOf = [this](std::u16string_view name) { return Id3WriterValues(lines_, name); };
    if (!unread_.empty()) {
        // The frames with unread parts must land where they lay: then, with the file as its
        // stamp says it was read, only what changed around them is written.
        if (!UnchangedSince(WidePathToUtf8(fileName_), stamp_))
            throw EStreamError("The file changed since its tags were read");
        const std::string_view read = tagBytes_.view();
        std::size_t placed = 0;
        bool moved = false;
        const Id3CarriedAt carriedAt = [&](std::string_view frame, std::size_t at) {
            if (frame.data() < read.data() || frame.data() >= read.data() + read.size()) return;
            const auto from = static_cast<std::size_t>(frame.data() - read.data());
            for (const auto& [offset, length] : unread_) {
                if (offset < from || offset + length > from + frame.size()) continue;
                ++placed;
                moved = moved || at != from;
            }
        };
        if (!BuildId3v2Tag(&contents_, valueOf, textEncoding_, static_cast<std::size_t>(oldSize), built,
                           carriedAt))
            return false;
        const TUnreadWrite done = writeLeavingUnread(built, placed == unread_.size() && !moved);
        if (done != TUnreadWrite::NotDone) {
            finishWrite(builtBuffer, oldSize, done == TUnreadWrite::Written);
            return true;
        }
        readUnread();
        // Frames the read had to convert were made from what it had: parsed again from the
        // whole tag, no byte of theirs comes from a part that was not read.
        contents_ = ParseId3v2Body(
            *ParseId3v2Header(tagBytes_.view()),
            tagBytes_.view().substr(kId3v2HeaderSize, static_cast<std::size_t>(tagSize_) - kId3v2HeaderSize));
        built.clear();
    }
    if (!BuildId3v2Tag(exists_ ? &contents_ : nullptr, valueOf, textEncoding_,
                       static_cast<std::size_t>(oldSize), built))
        return false;
    const std::string_view old = tagBytes_.view();
    // A changed tag of the old size is written in place by an opening of the file that checks
    // the size and the old tag first; any other write is checked here, against the whole tag
    // as read: the new file carries every byte of it, and a change made through a mapping of
    // the file can leave the stamp as it was. A tag left as it was writes nothing: once the
    // file is known to be the one read, there is no byte of it to replace.
    const bool sameBytes = built == old; // compared once: a tag can hold a picture of megabytes
    const bool checkedByTheWrite = oldSize > 0 && built.size() == static_cast<std::size_t>(oldSize) &&
                                   old.size() == built.size() && !sameBytes;
    const bool nothingWritten = oldSize > 0 && sameBytes;
    if (!checkedByTheWrite && !(nothingWritten && UnchangedSince(WidePathToUtf8(fileName_), stamp_))) {
        TagFileReader file(fileName_);
        if (!unchangedSinceRead(file)) throw EStreamError("The file changed since its tags were read");
    }
    if (!nothingWritten) RewriteFileRegion(fileName_, fileSize_, 0, oldSize, built, old, &stamp_);
    finishWrite(builtBuffer, oldSize, !nothingWritten);
    return true;
}

bool TId3V2Tag::BuildTag(std::size_t padTo, std::string& tag)
{
    if (!Writable()) return false;
    if (!unread_.empty()) {
        readUnread();
        contents_ = ParseId3v2Body(
            *ParseId3v2Header(tagBytes_.view()),
            tagBytes_.view().substr(kId3v2HeaderSize, static_cast<std::size_t>(tagSize_) - kId3v2HeaderSize));
    }
    const Id3ValueOf valueOf = [this](std::u16string_view name) { return Id3WriterValues(lines_, name); };
    return BuildId3v2Tag(exists_ ? &contents_ : nullptr, valueOf, textEncoding_, padTo, tag);
}

void TId3V2Tag::finishWrite(TagBuffer& built, std::int64_t oldSize, bool written)
{
    // The file now holds what was just built: a later write starts from it (parsed then),
    // and checks the file against these bytes, as the stamp moved with a write; a write that
    // changed nothing leaves the file as read, and its stamp tells that as before. Parts left
    // unread lie where they lay.
    contentsStale_ = true;
    exists_ = true;
    version_ = 3;
    tagSize_ = static_cast<std::int32_t>(built.bytes().size());
    fileSize_ += tagSize_ - oldSize;
    headerBytes_ = built.bytes().substr(0, kId3v2HeaderSize);
    if (written) stamp_ = {};
    // The views of contents_ die with the old bytes, which go back to the spares with
    // built; the next write parses the new ones.
    contents_ = Id3v2Contents{};
    tagBytes_ = std::move(built);
}

TId3V2Tag::TUnreadWrite TId3V2Tag::writeLeavingUnread(const std::string& built, bool placedAsRead)
{
    const std::string_view read = tagBytes_.view();
    if (!placedAsRead || built.size() != read.size()) return TUnreadWrite::NotDone;
    // The bytes that change must lie around the unread parts (which are equal here, both
    // zeros), inside one disk sector, so that the checked in-place write takes them.
    constexpr std::size_t kSector = 512;
    const auto [first, last] = DifferingSpan(built, read);
    if (first == last) return TUnreadWrite::Unchanged;
    if (first / kSector != (last - 1) / kSector) return TUnreadWrite::NotDone;
    for (const auto& [offset, length] : unread_)
        if (first < offset + length && offset < last) return TUnreadWrite::NotDone;
    const std::string path = WidePathToUtf8(fileName_);
    switch (OverwriteCheckedRegionInPlace(path, fileSize_, static_cast<std::int64_t>(first),
                                          read.substr(first, last - first), static_cast<std::int64_t>(first),
                                          std::string_view(built).substr(first, last - first))) {
    case TCheckedOverwrite::Written:
        return TUnreadWrite::Written;
    case TCheckedOverwrite::Changed:
        throw EStreamError("The file changed since its tags were read: " + path);
    case TCheckedOverwrite::NotInPlace:
        break;
    }
    return TUnreadWrite::NotDone;
}

void TId3V2Tag::readUnread()
{
    TagFileReader file(fileName_);
    std::string& bytes = tagBytes_.bytes();
    for (const auto& [offset, length] : unread_)
        if (!file.readExactly(static_cast<std::int64_t>(offset), length, bytes.data() + offset))
            throw EReadError();
    if (!stamp_.telling || !file.stillStamped(stamp_))
        throw EStreamError("The file changed since its tags were read");
    unread_.clear();
}

bool TId3V2Tag::RemoveFromFile()
{
    if (readFailed_) return false;
    if (!exists_) return true;
    if (tagSize_ == 0) return false;
    // The tag's parts left unread are read first, so that the whole tag is compared.
    if (!unread_.empty()) readUnread();
    {
        TagFileReader file(fileName_);
        if (!unchangedSinceRead(file)) throw EStreamError("The file changed since its tags were read");
    }
    RewriteFileRegion(fileName_, fileSize_, 0, tagSize_, {});
    fileSize_ -= tagSize_;
    headerBytes_ = TagFileReader(fileName_).readAt(0, kId3v2HeaderSize);
    tagBytes_.bytes().clear();
    stamp_ = {};
    unread_.clear();
    contentsStale_ = false;
    exists_ = false;
    tagSize_ = 0;
    contents_ = Id3v2Contents{};
    return true;
}

} // namespace sv
