// ID3v2 reading: the header and the frames of versions 2.2, 2.3 and 2.4 into lines.
#include "audio/tags/id3v2_tag.h"

#include "audio/tags/field_values.h"
#include "audio/tags/id3v2_frames.h"
#include "audio/tags/id3v2_layout.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_dates.h"
#include "components/core/ansi_strings.h"

#include <algorithm>
#include <zlib.h>

namespace sv {

namespace {

std::string RemoveUnsynchronisation(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (ByteAt(bytes, i) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return out;
}

// A compressed frame states its own inflated size, and zlib gives about 1,000 bytes for each
// byte of a stream of one repeated byte: a tag of kilobytes can claim gigabytes. The reader
// inflates no frame that claims more than any real tag's text (the longest, liner notes in a
// comment, run to tens of kilobytes), and no more for all the frames of a tag together than
// its budget; such a frame is carried as it is, as one that does not inflate. A line holds
// each byte as a UTF-16 unit, and a read keeps a few copies of the lines: the budget keeps
// them to tens of megabytes.
constexpr std::uint32_t kMaxInflatedFrame = 1 << 20;
constexpr std::uint32_t kInflatedTagBudget = 2 << 20;

// The data of a compressed frame, inflated, when its zlib stream inflates to exactly the size
// the frame states; nullopt for anything else (damaged, shorter, longer). Memory grows only
// with what the stream gives, never beyond the stated size, which the caller bounds.
std::optional<std::string> InflateFrameData(std::string_view compressed, std::uint32_t statedSize)
{
    constexpr std::size_t kPiece = 64 * 1024;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    // One byte beyond the stated size tells a stream that gives more.
    const std::size_t bound = std::size_t(statedSize) + 1;
    std::string out;
    int rc = Z_OK;
    while (rc == Z_OK && out.size() < bound) {
        const std::size_t at = out.size();
        out.resize(std::min(bound, at + kPiece));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(out.size() - at);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || out.size() != statedSize) return std::nullopt;
    return out;
}

// Whether a frame may start at pos: the end of the body, padding, or a frame identifier.
bool PlausibleFrameStart(std::string_view body, std::size_t pos)
{
    if (pos == body.size()) return true;
    if (pos > body.size()) return false;
    if (body[pos] == 0) return true;
    return pos + id3v2::kFrameHeaderSize <= body.size() && id3v2::IsFrameId(body.substr(pos, 4));
}

std::string PictureFrom22(std::string_view payload)
{
    // PIC: encoding, three-letter image format, picture type, description, data.
    if (payload.size() < 5) return {};
    const std::string format = LowerText(payload.substr(1, 3));
    std::string mime = format == "jpg" ? "image/jpeg" : "image/" + format;
    std::string out(payload.substr(0, 1));
    out += mime;
    out.push_back('\0');
    out += payload.substr(4);
    return out;
}

std::string LinkFrom22(std::string_view payload)
{
    // LNK: the linked frame's three-letter identifier, then its URL and further data as in
    // LINK, whose identifier has four letters. A frame linked that has no 2.3 form cannot be.
    if (payload.size() < 3) return {};
    const std::string_view linked = Id3v22IdTo23(payload.substr(0, 3));
    if (linked.empty()) return {};
    return std::string(linked) + std::string(payload.substr(3));
}

struct ReadLine
{
    WideString line;
    bool after; // placed behind the lines of the fields the writer produces
    LineRole role;
};

// The parser names the format's constants and helpers unqualified; the namespace keeps that to
// it, away from the files compiled after this one in a batch.
namespace id3v2_body {

using namespace id3v2;

class BodyParser
{
public:
    BodyParser(const Id3v2Header& header, std::string_view body) : header_(header), body_(body) {}

    Id3v2Contents run()
    {
        if (header_.version < 2 || header_.version > 4 || !header_.sizeValid ||
            (header_.version == 2 && (header_.flags & kExtendedHeader))) {
            contents_.consistent = false;
            return std::move(contents_);
        }
        // Versions 2.2 and 2.3 unsynchronise the whole tag; 2.4 does it frame by frame.
        if ((header_.flags & kUnsynchronisation) && header_.version < 4) {
            unsynced_ = RemoveUnsynchronisation(body_);
            body_ = unsynced_;
        }
        std::size_t pos = 0;
        if (!skipExtendedHeader(pos)) {
            contents_.consistent = false;
            return std::move(contents_);
        }
        if (header_.version == 2)
            parseFrames22(pos);
        else
            parseFrames(pos);
        addYearFromRecordingTime();
        finishLines();
        return std::move(contents_);
    }

private:
    bool skipExtendedHeader(std::size_t& pos)
    {
        if (header_.version < 3 || !(header_.flags & kExtendedHeader)) return true;
        if (body_.size() < 4) return false;
        if (header_.version == 3) {
            // Size excludes its own four bytes: 6, or 10 with a CRC.
            std::uint32_t size = ReadBigEndian(body_, 4);
            if (size > body_.size() - 4) return false;
            pos = 4 + size;
            return true;
        }
        auto size = ReadSyncsafe(body_.substr(0, 4)); // includes itself
        if (!size || *size < 6 || *size > body_.size()) return false;
        pos = *size;
        return true;
    }

    // Some writers store plain sizes in 2.4 frames; take the reading that leads to the next
    // frame when only one of them does.
    std::uint32_t frameSize24(std::size_t pos) const
    {
        std::string_view raw = body_.substr(pos + 4, 4);
        std::uint32_t plain = ReadBigEndian(raw, 4);
        auto syncsafe = ReadSyncsafe(raw);
        if (!syncsafe) return plain;
        std::size_t start = pos + kFrameHeaderSize;
        if (*syncsafe != plain && !PlausibleFrameStart(body_, start + *syncsafe) &&
            PlausibleFrameStart(body_, start + plain))
            return plain;
        return *syncsafe;
    }

    void parseFrames(std::size_t pos)
    {
        while (body_.size() - pos >= kFrameHeaderSize) {
            std::string_view id = body_.substr(pos, 4);
            // Padding, or bytes that are no frame: the frames end here.
            if (id[0] == 0 || !IsFrameId(id) || id.substr(0, 3) == "MP3") return;
            std::uint32_t size =
                header_.version == 4 ? frameSize24(pos) : ReadBigEndian(body_.substr(pos + 4, 4), 4);
            if (size > body_.size() - pos - kFrameHeaderSize) {
                contents_.consistent = false; // the frame runs past the body
                return;
            }
            std::uint8_t status = ByteAt(body_, pos + 8), format = ByteAt(body_, pos + 9);
            std::string_view payload = body_.substr(pos + kFrameHeaderSize, size);
            if (header_.version == 3)
                frame23(id, body_.substr(pos, kFrameHeaderSize + size), format, payload);
            else
                frame24(id, status, format, payload);
            pos += kFrameHeaderSize + size;
        }
    }

    void parseFrames22(std::size_t pos)
    {
        while (body_.size() - pos >= kFrameHeaderSize22) {
            std::string_view id = body_.substr(pos, 3);
            if (id[0] == 0 || !IsFrameId(id)) return;
            std::uint32_t size = ReadBigEndian(body_.substr(pos + 3, 3), 3);
            if (size > body_.size() - pos - kFrameHeaderSize22) {
                contents_.consistent = false;
                return;
            }
            std::string_view payload = body_.substr(pos + kFrameHeaderSize22, size);
            Id3v2Frame frame;
            frame.id = id;
            frame.id23 = Id3v22IdTo23(id);
            if (!frame.id23.empty()) {
                std::string data = id == "PIC"   ? PictureFrom22(payload)
                                   : id == "LNK" ? LinkFrom22(payload)
                                                 : std::string(payload);
                if (auto reencoded = ReencodeId3PayloadFor23(frame.id23, data)) data = std::move(*reencoded);
                if (!data.empty() || payload.empty())
                    frame.bytes23 = FrameHeader23(frame.id23, data.size(), 0, 0) + data;
            }
            // A frame without a 2.3 form would be lost by a rewrite: the tag is not rewritten.
            if (frame.bytes23.empty()) contents_.allCarried = false;
            decode(frame, payload);
            pos += kFrameHeaderSize22 + size;
        }
    }

    void frame23(std::string_view id, std::string_view whole, std::uint8_t format, std::string_view payload)
    {
        Id3v2Frame frame;
        frame.id = id;
        frame.id23 = id;
        // A frame of the body as given is carried in place; one of the body undone from its
        // unsynchronisation lives in the parser alone and is kept as a copy.
        if (unsynced_.empty())
            frame.verbatim23 = whole;
        else
            frame.bytes23 = whole;
        const std::size_t extra = AddedBytes23(format);
        if ((format & kV3Encrypted) || extra > payload.size() ||
            ((format & kV3Compressed) && !DecodedFrame(id, 3))) {
            contents_.frames.push_back(std::move(frame)); // carried as it is, never decoded
            return;
        }
        if (format & kV3Compressed) {
            // Carried compressed as it is; its value is read from the data inflated to the
            // decompressed size in front of it. One that does not inflate, or claims more than
            // the reader inflates, is not read.
            auto inflated = inflate(payload.substr(extra), ReadBigEndian(payload, 4));
            if (!inflated) {
                contents_.frames.push_back(std::move(frame));
                return;
            }
            decode(frame, *inflated);
            return;
        }
        // Some writers put 2.4's encodings into 2.3 tags; the rewrite stores 2.3 text.
        if (auto reencoded = ReencodeId3PayloadFor23(id, payload.substr(extra))) {
            frame.bytes23 = FrameHeader23(id, extra + reencoded->size(), ByteAt(whole, 8), format) +
                            std::string(payload.substr(0, extra)) + *reencoded;
            frame.verbatim23 = {};
        }
        decode(frame, payload.substr(extra));
    }

    void frame24(std::string_view id, std::uint8_t status, std::uint8_t format, std::string_view payload)
    {
        Id3v2Frame frame;
        frame.id = id;
        frame.id23 = id;
        // Bytes added after the header, in flag order: group, encryption method, data length.
        ByteReader reader(payload);
        std::optional<std::uint8_t> group, method;
        std::optional<std::uint32_t> dataLength;
        bool ok = true;
        if (format & kV4Grouped) ok = ok && (group = reader.byte()).has_value();
        if (format & kV4Encrypted) ok = ok && (method = reader.byte()).has_value();
        if (format & kV4DataLength) {
            auto raw = reader.take(4);
            ok = ok && raw.has_value();
            if (raw) dataLength = ReadSyncsafe(*raw);
        }
        std::string data(reader.rest());
        if (ok && ((format & kV4Unsync) || (header_.flags & kUnsynchronisation)))
            data = RemoveUnsynchronisation(data);

        // The same frame in 2.3 form: status bits moved, extra bytes in 2.3's order.
        std::uint8_t status23 = (status & kV4TagAlter ? kV3TagAlter : 0) |
                                (status & kV4FileAlter ? kV3FileAlter : 0) |
                                (status & kV4ReadOnly ? kV3ReadOnly : 0);
        std::uint8_t format23 = 0;
        std::string extra23;
        if (format & kV4Compressed) {
            if (!dataLength)
                ok = false; // 2.3 needs the decompressed size
            else
                format23 |= kV3Compressed, AppendBigEndian(extra23, *dataLength, 4);
        } else if ((format & kV4Encrypted) && (format & kV4DataLength)) {
            ok = false; // the length of the decrypted data has no place in 2.3
        }
        if (method) format23 |= kV3Encrypted, extra23.push_back(static_cast<char>(*method));
        if (group) format23 |= kV3Grouped, extra23.push_back(static_cast<char>(*group));
        if (ok) {
            std::string body23 = data;
            if (!(format & (kV4Compressed | kV4Encrypted))) {
                if (auto reencoded = ReencodeId3PayloadFor23(id, data)) body23 = std::move(*reencoded);
            }
            frame.bytes23 =
                FrameHeader23(id, extra23.size() + body23.size(), status23, format23) + extra23 + body23;
        }

        // A frame without a 2.3 form would be lost by a rewrite: the tag is not rewritten.
        if (!ok) contents_.allCarried = false;
        if (ok && (format & kV4Compressed) && !(format & kV4Encrypted) && DecodedFrame(id, 4)) {
            // The data length indicator gives the inflated size (checked above).
            auto inflated = inflate(data, *dataLength);
            if (inflated) {
                decode(frame, *inflated);
                return;
            }
        }
        if (!ok || (format & (kV4Compressed | kV4Encrypted))) {
            contents_.frames.push_back(std::move(frame));
            return;
        }
        decode(frame, data);
    }

    // A compressed frame's data inflated, within the reader's bounds (the claim is charged to the
    // tag's budget whether the stream keeps it or not: it bounds the work as well as the memory).
    std::optional<std::string> inflate(std::string_view compressed, std::uint32_t statedSize)
    {
        if (statedSize > kMaxInflatedFrame || statedSize > inflateBudget_) return std::nullopt;
        inflateBudget_ -= statedSize;
        return InflateFrameData(compressed, statedSize);
    }

    // Reads the value of a handled frame and decides the frame's role in a rewrite.
    void decode(Id3v2Frame& frame, std::string_view content)
    {
        const Id3FrameRow* row = FindId3FrameRow(frame.id, header_.version == 2 ? 2 : 3);
        std::optional<WideString> value;
        if (row && row->handled()) value = DecodeId3FramePayload(row->kind, content);
        if (!value) {
            contents_.frames.push_back(std::move(frame));
            return;
        }
        frame.decoded = true;
        const Id3FrameRow* row23 = frame.id23.empty() ? nullptr : FindId3FrameRow(frame.id23, 3);
        bool secondary = IsSecondaryId3Frame(frame.id23);
        if (row->kind == Id3FrameKind::Comment || row->kind == Id3FrameKind::UserUrl) {
            // Only the frame the writer itself produces (empty description or its own) is the
            // field; others (player data in comments, extra links) keep their own values.
            auto description = Id3FrameDescription(row->kind, content).value_or(u"?");
            std::u16string_view own = row->kind == Id3FrameKind::Comment ? u"Comments" : u"url";
            secondary = !description.empty() && !SameFieldName(description, own);
        }
        frame.writtenFromLines =
            !secondary && row23 && row23->handled() && row23->kind != Id3FrameKind::UserText;
        // Which line is the field: a frame that shares its name with the field's frame (TIT1
        // beside TIT2, a comment of another description) is another frame, carried as it is.
        LineRole role = secondary ? LineRole::OtherFrame : LineRole::Field;
        if (frame.writtenFromLines) {
            const bool first = contents_.namesWithPrimary.insert(WideString(row->name)).second;
            if (row->kind == Id3FrameKind::Comment) {
                // The first comment is the one shown and written. A later one is another frame:
                // of another language it stays when the comment is written; of the same, it
                // gives way with the first, as two comments of one language and description
                // cannot stand side by side.
                const std::string_view language = content.substr(1, 3);
                if (first)
                    fieldCommentLanguage_ = language;
                else
                    role = LineRole::OtherFrame;
                if (!first && language != fieldCommentLanguage_) frame.writtenFromLines = false;
            }
        }
        if (role == LineRole::Field &&
            (row->kind == Id3FrameKind::Text || row->kind == Id3FrameKind::Comment))
            role = RoleOfValues(*value);
        if (row->name == u"RECORDTIME" && !value->empty()) recordingTime_ = *value;
        if (frame.id23 == "TYER") haveYearFrame_ = true;
        // 2.2 adds a line for every handled frame; 2.3 and 2.4 only for a value.
        if (header_.version == 2 || !value->empty())
            lines_.push_back({WideString(row->name) + u"=" + *value, secondary || !frame.writtenFromLines, role});
        contents_.frames.push_back(std::move(frame));
    }

    // 2.4 keeps the year inside the recording time.
    void addYearFromRecordingTime()
    {
        if (haveYearFrame_ || recordingTime_.empty()) return;
        WideString year(TimestampYear(recordingTime_).value_or(recordingTime_));
        lines_.push_back({u"YEAR=" + year, true, LineRole::Field});
    }

    void finishLines()
    {
        std::stable_partition(lines_.begin(), lines_.end(), [](const ReadLine& l) { return !l.after; });
        for (auto& l : lines_) {
            const auto eq = l.line.find(u'=');
            // The values each field was read with, as the writer is given them to compare.
            if (l.role != LineRole::OtherFrame)
                contents_.readValues.emplace(l.line.substr(0, eq),
                                             JoinValues(ValuesOfText(std::u16string_view(l.line).substr(eq + 1), l.role)));
            contents_.lines.push_back(std::move(l.line));
            contents_.roles.push_back(l.role);
        }
    }

    const Id3v2Header& header_;
    std::string_view body_;
    std::string unsynced_;
    Id3v2Contents contents_;
    std::vector<ReadLine> lines_;
    WideString recordingTime_;
    std::string fieldCommentLanguage_;
    bool haveYearFrame_ = false;
    std::uint32_t inflateBudget_ = kInflatedTagBudget;
};

} // namespace id3v2_body

} // namespace

std::optional<Id3v2Header> ParseId3v2Header(std::string_view bytes)
{
    if (bytes.size() < kId3v2HeaderSize || bytes.substr(0, 3) != "ID3") return std::nullopt;
    Id3v2Header header;
    header.version = ByteAt(bytes, 3);
    header.revision = ByteAt(bytes, 4);
    header.flags = ByteAt(bytes, 5);
    auto size = ReadSyncsafe(bytes.substr(6, 4));
    header.sizeValid = size.has_value() && header.version != 0xFF && header.revision != 0xFF;
    header.bodySize = size.value_or(0);
    header.footer = header.version >= 4 && (header.flags & id3v2::kFooterPresent);
    return header;
}

Id3v2Contents ParseId3v2Body(const Id3v2Header& header, std::string_view body)
{
    return id3v2_body::BodyParser(header, body).run();
}

} // namespace sv
