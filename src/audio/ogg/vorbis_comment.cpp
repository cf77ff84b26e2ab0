// Vorbis comment packets, and reading and rewriting them inside Ogg files.
#include "audio/ogg/vorbis_comment.h"

#include "audio/ogg/ogg_pages.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/utf8_lines_read.h"
#include "common/safe_file.h"
#include "common/wide_file.h"
#include "common/wide_file_stream.h"
#include "components/core/exceptions.h"
#include "components/core/string_conversions.h"
#include "components/core/unicode_normalization.h"

#include <algorithm>

namespace sv {

namespace {

// Each header packet starts with its type byte and the codec name, seven bytes in all, given with
// an explicit length; the checks below match them with starts_with.
constexpr std::string_view kIdHeaderStart("\x01vorbis", 7);
constexpr std::string_view kCommentHeaderStart("\x03vorbis", 7);
constexpr std::string_view kSetupHeaderStart("\x05vorbis", 7);
// IsVorbisIdentificationHeader turns away any packet shorter than this, even one that starts with
// the right seven bytes.
constexpr std::size_t kIdHeaderSize = 30;

// A file the rewrite will not touch; caught inside this unit.
struct RewriteRefused
{
};

// Gives nullopt when take yields nothing, which the check below treats as fewer than four bytes
// being left.
std::optional<std::uint32_t> TakeLe32(ByteReader& reader)
{
    const auto bytes = reader.take(4);
    if (!bytes) return std::nullopt;
    return ReadLittleEndian32(*bytes);
}

// A length-prefixed string.
std::optional<std::string_view> TakeString(ByteReader& reader)
{
    // A length larger than what remains makes take yield nothing, so the string, and every parse
    // that uses it, fails instead of being cut short.
    const auto length = TakeLe32(reader);
    if (!length) return std::nullopt;
    return reader.take(*length);
}

// Needs exactly the identification, comment and setup headers, in that order.
bool IsVorbisHeaders(const OggHeaderPackets& headers)
{
    return IsVorbisHeaderTriple(headers.packets);
}

} // namespace

bool IsVorbisIdentificationHeader(std::string_view packet)
{
    return packet.size() >= kIdHeaderSize && packet.starts_with(kIdHeaderStart);
}

// A fourth packet, or the headers in another order, fails the check just as a missing one does.
bool IsVorbisHeaderTriple(const std::vector<std::string>& packets)
{
    return packets.size() == 3 && IsVorbisIdentificationHeader(packets[0]) &&
           packets[1].starts_with(kCommentHeaderStart) && packets[2].starts_with(kSetupHeaderStart);
}

void VorbisCommentToLines(const VorbisCommentPacket& comment, TWideStringList& lines)
{
    // BeginUpdate and EndUpdate enclose the additions, so the list handles them as one change.
    lines.BeginUpdate();
    for (const std::string& text : comment.comments)
        lines.Add(Utf8ToWideText(text));
    lines.EndUpdate();
}

std::vector<std::string> LinesToVorbisComments(const TWideStringList& lines,
                                               const std::vector<std::string>& read)
{
    // A comment read is compared in the form the lines are held in (composed, as a rule): one
    // stored otherwise (decomposed, as some systems write names) and left as read keeps its bytes.
    std::vector<Utf8LinesRead::Line> shown;
    // Pairs each comment as read with its decoded text in the lines' normalization form, so a line
    // can be matched against it.
    for (const std::string& text : read)
        shown.push_back({WideNormalize(Utf8ToWideText(text), lines.NormalizationForm()), text});
    // Encode uses this table to give back a comment's stored bytes when a line equals its
    // normalized form, and fresh UTF-8 otherwise.
    Utf8LinesRead asRead = Utf8LinesRead::Of(shown);
    std::vector<std::string> comments;
    for (int i = 0; i < lines.Count(); ++i) {
        const WideString line = lines.Strings(i);
        // Empty lines are dropped, so the count written can be smaller than lines.Count().
        if (!line.empty()) comments.push_back(asRead.Encode(line));
    }
    return comments;
}

std::optional<VorbisCommentPacket> ParseVorbisComments(std::string_view bytes)
{
    ByteReader reader(bytes);
    VorbisCommentPacket result;
    const auto vendor = TakeString(reader);
    if (!vendor) return std::nullopt;
    result.vendor.assign(*vendor);
    const auto count = TakeLe32(reader);
    // Every comment takes at least its 4-byte length: a count beyond that is a lie.
    if (!count || *count > reader.remaining() / 4) return std::nullopt;
    // With the bound above, 10 bytes left allow a count of at most 2 (10 / 4), so reserve can
    // never ask for more than the packet could hold.
    result.comments.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto text = TakeString(reader);
        if (!text) return std::nullopt;
        result.comments.emplace_back(*text);
    }
    return result;
}

std::string BuildVorbisComments(const VorbisCommentPacket& comment)
{
    std::string bytes;
    // Lengths go out as 32-bit little-endian, in the same layout ParseVorbisComments reads.
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(comment.vendor.size()));
    bytes += comment.vendor;
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(comment.comments.size()));
    for (const std::string& text : comment.comments) {
        AppendLittleEndian32(bytes, static_cast<std::uint32_t>(text.size()));
        bytes += text;
    }
    return bytes;
}

std::optional<VorbisCommentPacket> ParseVorbisCommentPacket(std::string_view packet)
{
    // The vendor, count and comments begin right after the seven-byte type and name.
    if (!packet.starts_with(kCommentHeaderStart)) return std::nullopt;
    // The framing bit is not insisted on: the comments are complete without it.
    return ParseVorbisComments(packet.substr(kCommentHeaderStart.size()));
}

std::string BuildVorbisCommentPacket(const VorbisCommentPacket& comment)
{
    std::string packet(kCommentHeaderStart);
    packet += BuildVorbisComments(comment);
    // Parsing ignores this trailing byte, so a built packet parses back to the same vendor and
    // comments.
    packet.push_back(1); // framing bit
    return packet;
}

bool TVorbisCommentTag::ReadComments(
    const WideString& fileName, const std::function<std::optional<VorbisCommentPacket>(TStream& file)>& find)
{
    // State is reset first, so any failure below leaves the name stored and nothing marked as
    // existing.
    KeepComments(fileName, nullptr);
    try {
        // Opened to share with any other user; this reads only.
        TWFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
        const auto comment = find(stream);
        if (!comment) return false;
        KeepComments(fileName, &*comment);
    } catch (const Exception&) {
        // If find throws partway, this clears any lines kept before the failure.
        lines_.Clear();
        return false;
    }
    return true;
}

void TVorbisCommentTag::KeepComments(const WideString& fileName, const VorbisCommentPacket* comment)
{
    fileName_ = fileName;
    exists_ = false;
    vendor_.clear();
    lines_.Clear();
    if (comment == nullptr) return;
    vendor_ = comment->vendor;
    VorbisCommentToLines(*comment, lines_);
    exists_ = true;
}

void TVorbisCommentTag::TakeLines(const TWideStrings& lines)
{
    // The names held now are saved before Assign replaces the lines, because they decide which
    // spellings are kept.
    std::vector<WideString> storedNames;
    for (int i = 0; i < lines_.Count(); ++i)
        storedNames.push_back(lines_.GetName(i));
    lines_.Assign(lines);
    for (int i = 0; i < lines_.Count(); ++i) {
        WideString line = lines_.Strings(i);
        const std::size_t equals = line.find(u'=');
        // A line without '=' has no name and is left exactly as given.
        if (equals == WideString::npos) continue;
        const std::u16string_view name(line.data(), equals);
        // The match is exact, so "Artist" keeps its case only when a held line is named "Artist".
        if (std::find(storedNames.begin(), storedNames.end(), name) != storedNames.end()) continue;
        bool changed = false;
        // Only ASCII a to z is raised, so "Title" becomes "TITLE", while a non-ASCII letter in a
        // name keeps its case.
        for (std::size_t j = 0; j < equals; ++j) {
            if (line[j] < u'a' || line[j] > u'z') continue;
            line[j] = static_cast<WideChar>(line[j] - u'a' + u'A');
            changed = true;
        }
        if (changed) lines_.SetStrings(i, line);
    }
}

bool TOggTag::ReadFromFile(const WideString& fileName)
{
    return ReadComments(fileName, [](TStream& file) -> std::optional<VorbisCommentPacket> {
        // On reading, page checksums are not checked, unlike the rewrite below.
        const auto headers = ReadOggHeaderPackets(file, 3, kMaxVorbisHeaderPacket, false);
        if (!headers || !IsVorbisHeaders(*headers)) return std::nullopt;
        return ParseVorbisCommentPacket(headers->packets[1]);
    });
}

bool TOggTag::WriteToFile()
{
    // The vendor string read earlier is kept; only the comment list changes.
    return Write(Lines());
}

bool TOggTag::RemoveFromFile()
{
    // Writing an empty list keeps the comment header and the vendor; only the comments go.
    TWideStringList none;
    return Write(none);
}

bool TOggTag::Write(const TWideStringList& lines)
{
    try {
        // A RewriteRefused thrown inside the callback leaves it and becomes false in the handler
        // below.
        ReplaceFileContent(WidePathToNative(FileName()), [&](TStream& out) {
            // Writers are shut out so that the pages being copied cannot change during the copy.
            TWFileStream in(FileName(), fmOpenRead | fmShareDenyWrite);
            // Pages that are rewritten must be sound: their checksums are checked.
            const auto headers = ReadOggHeaderPackets(in, 3, kMaxVorbisHeaderPacket, true);
            // The setup header must end a page: audio pages are copied from endOffset, and a page
            // shared with audio would be lost or repeated.
            if (!headers || !IsVorbisHeaders(*headers) || !headers->lastPacketEndsPage)
                throw RewriteRefused{};
            const auto firstPage = ParseOggPage(headers->pages[0]);
            const auto old = ParseVorbisCommentPacket(headers->packets[1]);
            // The identification header must sit alone on the first page, as the format
            // asks; otherwise the first page cannot be kept as it is.
            if (!firstPage || firstPage->size - firstPage->headerSize != headers->packets[0].size() || !old)
                throw RewriteRefused{};

            const std::string packet =
                BuildVorbisCommentPacket({old->vendor, LinesToVorbisComments(lines, old->comments)});
            // The new pages keep the stream's serial and are numbered straight after the first
            // page.
            const std::vector<std::string> pages =
                PageOggPackets({packet, headers->packets[2]}, headers->serial, firstPage->sequence + 1);
            // Old headers over 1+2 pages and new ones over 3 give a shift of 3 - 2 = 1. Fewer new
            // pages make the subtraction wrap, which in 32-bit unsigned arithmetic lowers each
            // later number by the difference.
            const std::uint32_t shift = static_cast<std::uint32_t>(pages.size()) -
                                        static_cast<std::uint32_t>(headers->pages.size() - 1);

            // The first page, holding only the identification header, is written back byte for
            // byte.
            out.WriteBuffer(headers->pages[0].data(), static_cast<std::int64_t>(headers->pages[0].size()));
            for (const std::string& page : pages)
                out.WriteBuffer(page.data(), static_cast<std::int64_t>(page.size()));

            // The copy resumes right after the last header page.
            in.SetPosition(headers->endOffset);
            OggPageScanner scanner(in);
            bool ended = false;
            for (;;) {
                OggPageScanner::Item item = scanner.Next();
                // Items of other kinds are not checked; they are written through below unchanged.
                if (item.kind == OggPageScanner::Kind::End) break;
                if (item.kind == OggPageScanner::Kind::Page) {
                    // Pages of another stream (multiplexed or chained), or the stream going
                    // on after its end: rewriting only the first header could not be right.
                    if (item.page.serial != headers->serial || item.page.bos() || ended)
                        throw RewriteRefused{};
                    if (shift != 0) RenumberOggPage(item.bytes, item.page.sequence + shift);
                    // Set when a page carries the end-of-stream flag, so any page after it is
                    // refused.
                    ended = item.page.eos();
                }
                out.WriteBuffer(item.bytes.data(), static_cast<std::int64_t>(item.bytes.size()));
            }
        });
    } catch (const RewriteRefused&) {
        return false;
    } catch (const EFOpenError&) {
        // A file that cannot be opened gives false; other exceptions pass on to the caller.
        return false;
    }
    return true;
}

} // namespace sv
