// ID3v2 reading (2.2, 2.3, 2.4), writing (2.3) and removal.
#include "audio/tags/id3v2_tag.h"

#include "audio/tags/id3v2_frames.h"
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
#include <array>
#include <deque>
#include <zlib.h>

namespace sv {

namespace {

// Header flag bits.
constexpr std::uint8_t kUnsynchronisation = 0x80;
constexpr std::uint8_t kExtendedHeader = 0x40; // version 2.2: compression of the whole tag
constexpr std::uint8_t kFooterPresent = 0x10;

// Frame format flags, version 2.3.
constexpr std::uint8_t kV3Compressed = 0x80, kV3Encrypted = 0x40, kV3Grouped = 0x20;
// Frame format flags, version 2.4.
constexpr std::uint8_t kV4Grouped = 0x40, kV4Compressed = 0x08, kV4Encrypted = 0x04, kV4Unsync = 0x02,
                       kV4DataLength = 0x01;
// Frame status flags, 2.4 -> 2.3: tag alter, file alter and read-only preservation.
constexpr std::uint8_t kV4TagAlter = 0x40, kV4FileAlter = 0x20, kV4ReadOnly = 0x10;
constexpr std::uint8_t kV3TagAlter = 0x80, kV3FileAlter = 0x40, kV3ReadOnly = 0x20;

constexpr std::size_t kFrameHeaderSize = 10, kFrameHeaderSize22 = 6;

// The bytes a version 2.3 frame's format flags add in front of its data: the decompressed
// size, the encryption method, the group.
std::size_t AddedBytes23(std::uint8_t format)
{
    return (format & kV3Compressed ? 4 : 0) + (format & kV3Encrypted ? 1 : 0) + (format & kV3Grouped ? 1 : 0);
}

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

// Whether the reader turns a frame's value into a line: only then is compressed data inflated.
bool DecodedFrame(std::string_view id, int majorVersion)
{
    const Id3FrameRow* row = FindId3FrameRow(id, majorVersion == 2 ? 2 : 3);
    return row && row->handled();
}

bool IsFrameIdChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsFrameId(std::string_view id)
{
    return !id.empty() && id[0] >= 'A' && id[0] <= 'Z' && std::all_of(id.begin(), id.end(), IsFrameIdChar);
}

// Whether a frame may start at pos: the end of the body, padding, or a frame identifier.
bool PlausibleFrameStart(std::string_view body, std::size_t pos)
{
    if (pos == body.size()) return true;
    if (pos > body.size()) return false;
    if (body[pos] == 0) return true;
    return pos + kFrameHeaderSize <= body.size() && IsFrameId(body.substr(pos, 4));
}

std::string FrameHeader23(std::string_view id, std::size_t size, std::uint8_t status, std::uint8_t format)
{
    std::string header(id);
    AppendBigEndian(header, static_cast<std::uint32_t>(size), 4);
    header.push_back(static_cast<char>(status));
    header.push_back(static_cast<char>(format));
    return header;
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

bool IsFourDigitYear(std::u16string_view text)
{
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](WideChar c) { return c >= u'0' && c <= u'9'; });
}

// The year of a time in the form of version 2.4 (yyyy[-MM[-dd[THH[:mm[:ss]]]]], or what
// writers make of it): its four digits, when they stand alone or a month follows. Any other
// text ("1990s", "95") has no year a reader of dates can take.
std::optional<std::u16string_view> TimestampYear(std::u16string_view text)
{
    if (text.size() < 4 || !IsFourDigitYear(text.substr(0, 4))) return std::nullopt;
    if (text.size() > 4 && text[4] != u'-') return std::nullopt;
    return text.substr(0, 4);
}

struct ReadLine
{
    WideString line;
    bool secondary;
};

// Whether a text frame's payload holds more than one value that is not empty (the reader
// shows them joined by kId3ValueSeparator).
bool HoldsSeveralValues(std::string_view payload)
{
    if (payload.empty()) return false;
    const std::uint8_t encoding = ByteAt(payload, 0);
    int values = 0;
    for (std::string_view rest = payload.substr(1); !rest.empty() && values < 2;) {
        const auto split = SplitId3Terminated(encoding, rest);
        const WideString text = DecodeId3Text(encoding, split.text);
        if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c != 0; })) ++values;
        rest = split.rest;
    }
    return values > 1;
}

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
        if (frame.writtenFromLines) {
            const bool first = contents_.namesWithPrimary.insert(WideString(row->name)).second;
            if (first && row->kind == Id3FrameKind::Text && HoldsSeveralValues(content))
                contents_.namesWithSeveralValues.insert(WideString(row->name));
        }
        if (row->name == u"RECORDTIME" && !value->empty()) recordingTime_ = *value;
        if (frame.id23 == "TYER") haveYearFrame_ = true;
        // 2.2 adds a line for every handled frame; 2.3 and 2.4 only for a value.
        if (header_.version == 2 || !value->empty())
            lines_.push_back({WideString(row->name) + u"=" + *value, secondary || !frame.writtenFromLines});
        contents_.frames.push_back(std::move(frame));
    }

    // 2.4 keeps the year inside the recording time.
    void addYearFromRecordingTime()
    {
        if (haveYearFrame_ || recordingTime_.empty()) return;
        WideString year(TimestampYear(recordingTime_).value_or(recordingTime_));
        lines_.push_back({u"YEAR=" + year, true});
    }

    void finishLines()
    {
        std::stable_partition(lines_.begin(), lines_.end(), [](const ReadLine& l) { return !l.secondary; });
        for (auto& l : lines_) {
            auto eq = l.line.find(u'=');
            contents_.readValues.emplace(l.line.substr(0, eq), l.line.substr(eq + 1));
            contents_.lines.push_back(std::move(l.line));
        }
    }

    const Id3v2Header& header_;
    std::string_view body_;
    std::string unsynced_;
    Id3v2Contents contents_;
    std::vector<ReadLine> lines_;
    WideString recordingTime_;
    bool haveYearFrame_ = false;
    std::uint32_t inflateBudget_ = kInflatedTagBudget;
};

// Whether a tag holds at most one frame of a version 2.3 identifier the writer produces: a
// text or link frame of its own meaning, not a comment or a described link (several of which,
// told apart by their descriptions, may stand side by side).
bool HeldOnce(std::string_view id23)
{
    const Id3FrameRow* row = FindId3FrameRow(id23, 3);
    return row && (row->kind == Id3FrameKind::Text || row->kind == Id3FrameKind::Url);
}

// The values of one field that another kind gave a line: a NUL between two, as APEv2 holds them.
constexpr std::u16string_view kPassedValueSeparator(u"\0", 1);

// The payload of a text frame of several values, each a text of its own again: those of a line
// another kind gave (NUL-separated), else those of a frame that held several, as the line shows
// them joined.
std::string SeveralValuesPayload(std::uint8_t encoding, std::u16string_view value)
{
    const std::u16string_view separator = value.find(kPassedValueSeparator) != std::u16string_view::npos
                                              ? kPassedValueSeparator
                                              : kId3ValueSeparator;
    std::string payload(1, static_cast<char>(encoding));
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(value.find(separator, start), value.size());
        if (end > start) payload += EncodeId3Text(encoding, value.substr(start, end - start));
        if (end == value.size()) break;
        start = end + separator.size();
    }
    if (payload.size() == 1) payload += EncodeId3Text(encoding, value);
    return payload;
}

std::string TextPayload(const Id3FrameRow& row, std::uint8_t encoding, std::u16string_view value)
{
    std::string payload;
    switch (row.kind) {
    case Id3FrameKind::Url:
        return WideToLatin1(value);
    case Id3FrameKind::UserUrl:
        payload.push_back(static_cast<char>(encoding));
        payload += EncodeId3Text(encoding, u"url");
        payload += WideToLatin1(value);
        return payload;
    case Id3FrameKind::Comment:
        payload.push_back(static_cast<char>(encoding));
        payload += "eng";
        payload += EncodeId3Text(encoding, u"Comments");
        payload += EncodeId3Text(encoding, value);
        return payload;
    default:
        payload.push_back(static_cast<char>(encoding));
        payload += EncodeId3Text(encoding, value);
        return payload;
    }
}

// The value of a text frame in version 2.3 form without format flags; nullopt for any other.
std::optional<WideString> PlainTextOf(std::string_view frame)
{
    if (frame.size() < kFrameHeaderSize || frame[9] != 0) return std::nullopt;
    return DecodeId3FramePayload(Id3FrameKind::Text, frame.substr(kFrameHeaderSize));
}

// A recording time of version 2.4 (yyyy[-MM[-dd[THH[:mm[:ss]]]]]) in the frames of 2.3: the
// year (TYER), day and month (TDAT, "ddMM"), hour and minute (TIME, "HHmm"); each empty when
// the value does not give it; nullopt when the value has no year (TimestampYear). whole: they
// hold the value entirely (no seconds, no month without its day, no hour without its minute,
// nothing else behind).
struct Time23
{
    WideString year, date, time;
    bool whole = false;
};

std::optional<Time23> SplitTime24(std::u16string_view value)
{
    auto digits = [&](std::size_t at, std::size_t n) {
        return at + n <= value.size() && std::all_of(value.begin() + at, value.begin() + at + n,
                                                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
    };
    auto sign = [&](std::size_t at, char16_t c) { return at < value.size() && value[at] == c; };
    if (!TimestampYear(value)) return std::nullopt;
    Time23 parts;
    parts.year = value.substr(0, 4);
    std::size_t end = 4;
    if (sign(4, u'-') && digits(5, 2)) {
        end = 7;
        if (sign(7, u'-') && digits(8, 2)) {
            end = 10;
            parts.date = WideString(value.substr(8, 2)) + WideString(value.substr(5, 2));
            if (sign(10, u'T') && digits(11, 2)) {
                end = 13;
                if (sign(13, u':') && digits(14, 2)) {
                    end = 16;
                    parts.time = WideString(value.substr(11, 2)) + WideString(value.substr(14, 2));
                    if (sign(16, u':') && digits(17, 2)) end = 19;
                }
            }
        }
    }
    parts.whole = end == value.size() && (end == 4 || end == 10 || end == 16);
    return parts;
}

// The texts of an involved-people frame (TIPL, TMCL, IPLS: pairs of a role and a name) in
// version 2.3 form without format flags, and whether they are all ISO-8859-1; nullopt for any
// other, or for texts that do not make pairs.
std::optional<std::pair<std::vector<WideString>, bool>> PeopleOf(std::string_view frame)
{
    if (frame.size() <= kFrameHeaderSize || frame[9] != 0) return std::nullopt;
    const std::uint8_t encoding = ByteAt(frame, kFrameHeaderSize);
    if (encoding > kId3Utf8) return std::nullopt;
    std::vector<WideString> texts;
    for (std::string_view rest = frame.substr(kFrameHeaderSize + 1); !rest.empty();) {
        const auto split = SplitId3Terminated(encoding, rest);
        texts.push_back(DecodeId3Text(encoding, split.text));
        rest = split.rest;
    }
    if (texts.empty() || texts.size() % 2 != 0) return std::nullopt;
    return std::make_pair(std::move(texts), encoding == kId3Latin1);
}

std::string TextFrame23(std::string_view id, std::uint8_t encoding, const std::vector<WideString>& texts)
{
    std::string payload(1, static_cast<char>(encoding));
    for (const auto& text : texts)
        payload += EncodeId3Text(encoding, text);
    return FrameHeader23(id, payload.size(), 0, 0) + payload;
}

// The version 2.4 frames that version 2.3 has frames of its own for, which 2.3 readers read
// and the 2.4 ones do not: TDRC (recording time) as TYER, TDAT and TIME; TDOR (original
// release time) as TORY; TIPL and TMCL (involved people, musicians) as one IPLS, both or
// neither. The writer holds them back until every other frame of the tag is known, then puts
// them in that form. A 2.3 frame the tag already holds is never added again; when one says
// something else than the 2.4 frame, or the 2.4 frame does not read as such a value, the 2.4
// frame stays as it is and nothing is added. A value that the 2.3 frames hold only in part (a
// time with seconds, a month without its day, several values) gets the frames for what they
// hold and keeps its 2.4 frame beside them.
class Form23Frames
{
public:
    // Whether a frame going into the tag is held back (then it is not put in the tag).
    bool holds(std::string_view frame)
    {
        const std::string_view id = frame.substr(0, 4);
        if (id[0] != 'T' && id != "IPLS") return false;
        if (HeldBack(id)) {
            held_.push_back(frame);
            return true;
        }
        if ((id == "TYER" || id == "TDAT" || id == "TIME" || id == "TORY" || id == "IPLS") &&
            !present_.contains(id))
            present_.emplace(id, PlainTextOf(frame));
        return false;
    }

    // The same for a frame just appended to tag from at on: held back, it leaves tag.
    void takeWritten(std::string& tag, std::size_t at)
    {
        const std::string_view frame = std::string_view(tag).substr(at);
        if (!HeldBack(frame.substr(0, 4))) {
            holds(frame);
            return;
        }
        made_.emplace_back(frame);
        held_.push_back(made_.back());
        tag.resize(at);
    }

    // Puts the frames held back, through put, in their 2.3 form or as they are.
    void putAll(std::uint8_t encoding, const std::function<void(std::string_view)>& put)
    {
        putTime("TDRC", {"TYER", "TDAT", "TIME"}, encoding, put);
        putTime("TDOR", {"TORY", {}, {}}, encoding, put);
        putPeople(put);
    }

private:
    static bool HeldBack(std::string_view id)
    {
        return id == "TDRC" || id == "TDOR" || id == "TIPL" || id == "TMCL";
    }

    std::vector<std::string_view> heldOf(std::string_view id) const
    {
        std::vector<std::string_view> frames;
        for (const auto frame : held_)
            if (frame.substr(0, 4) == id) frames.push_back(frame);
        return frames;
    }

    // ids: the frames of the year, the date and the time (empty: the 2.3 form has none).
    void putTime(std::string_view id, const std::array<std::string_view, 3>& ids, std::uint8_t encoding,
                 const std::function<void(std::string_view)>& put)
    {
        std::vector<std::string_view> frames = heldOf(id);
        std::optional<Time23> parts;
        if (frames.size() == 1) {
            if (const auto value = PlainTextOf(frames[0])) parts = SplitTime24(*value);
        }
        if (parts) {
            const WideString* values[] = {&parts->year, &parts->date, &parts->time};
            bool agree = true, whole = parts->whole;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (ids[i].empty()) {
                    whole = whole && values[i]->empty();
                    continue;
                }
                const auto found = present_.find(ids[i]);
                if (found != present_.end()) agree = agree && found->second == *values[i];
            }
            if (agree) {
                for (std::size_t i = 0; i < ids.size(); ++i)
                    if (!ids[i].empty() && !values[i]->empty() && !present_.contains(ids[i]))
                        put(TextFrame23(ids[i], encoding, {*values[i]}));
                if (whole) frames.clear();
            }
        }
        for (const auto frame : frames)
            put(frame);
    }

    // All or none: a reader that finds a TIPL beside an IPLS takes the TIPL alone.
    void putPeople(const std::function<void(std::string_view)>& put)
    {
        std::vector<std::string_view> frames = heldOf("TIPL");
        for (const auto frame : heldOf("TMCL"))
            frames.push_back(frame);
        std::vector<WideString> people;
        bool latin1 = true, all = !present_.contains("IPLS");
        for (const auto frame : frames) {
            const auto texts = all ? PeopleOf(frame) : std::nullopt;
            all = all && texts;
            if (!all) break;
            people.insert(people.end(), texts->first.begin(), texts->first.end());
            latin1 = latin1 && texts->second;
        }
        if (all && !people.empty()) {
            put(TextFrame23("IPLS", latin1 ? kId3Latin1 : kId3Utf16Bom, people));
            return;
        }
        for (const auto frame : frames)
            put(frame);
    }

    std::vector<std::string_view> held_;
    std::deque<std::string> made_; // held frames built by the writer (a deque keeps them in place)
    std::map<std::string, std::optional<WideString>, std::less<>> present_; // 2.3 frames, by id
};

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
    header.footer = header.version >= 4 && (header.flags & kFooterPresent);
    return header;
}

Id3v2Contents ParseId3v2Body(const Id3v2Header& header, std::string_view body)
{
    return BodyParser(header, body).run();
}

bool BuildId3v2Tag(const Id3v2Contents* previous, const Id3ValueOf& valueOf, std::uint8_t textEncoding,
                   std::size_t padTo, std::string& tag, const Id3CarriedAt& carriedAt)
{
    auto put = [&](std::string_view frame) {
        if (carriedAt) carriedAt(frame, tag.size());
        tag += frame;
    };
    Form23Frames forms;
    auto carry = [&](std::string_view frame) {
        if (!forms.holds(frame)) put(frame);
    };
    std::uint8_t encoding = textEncoding == kId3Latin1 ? kId3Latin1 : kId3Utf16Bom;
    // The values given come from lines, which a list holds composed (NFC): a value read is
    // compared in that form, or a value left as read whose frame holds it otherwise (decomposed,
    // as some systems write names) would count as changed, its frame be rewritten, and the value
    // of a secondary frame come back as a frame of the field beside it.
    auto readValue = [&](std::u16string_view name) -> std::optional<WideString> {
        if (!previous) return std::nullopt;
        auto it = previous->readValues.find(WideString(name));
        if (it == previous->readValues.end()) return std::nullopt;
        return WideNormalize(it->second, nfC);
    };

    // Version 2.3 keeps a year in TYER, four digits, and its day and time in TDAT and TIME;
    // readers of 2.4 take the date from TDRC before any of them. A year changed goes to TYER,
    // a full date ("1998-05-12") to TYER and TDRC, which the frames of 2.3 then take in their
    // form, and any other text ("1990s") to TDRC alone. The old day, month and time go with the
    // old year: a date stays only where the user wrote one.
    const WideString yearValue = valueOf(u"YEAR");
    const bool yearChanged = yearValue != readValue(u"YEAR").value_or(u"");
    WideString yearFrame, recordingTime = yearValue;
    if (const auto year = TimestampYear(yearValue)) yearFrame = *year;
    if (yearChanged && IsFourDigitYear(yearValue)) {
        // A recording time written beside a plain year says more of that year.
        const WideString given = valueOf(u"RECORDTIME");
        if (given != readValue(u"RECORDTIME").value_or(u"") && TimestampYear(given) == yearFrame)
            recordingTime = given;
    }
    auto valueOfRow = [&](const Id3FrameRow& row) {
        if (yearChanged && row.id == "TYER") return yearFrame;
        if (yearChanged && row.id == "TDRC") return recordingTime;
        return valueOf(row.name);
    };

    // The header's size is filled in at the end; frames go straight behind it.
    tag.assign(kId3v2HeaderSize, '\0');
    std::size_t carried = 0;
    if (previous)
        for (const auto& frame : previous->frames)
            carried += frame.Bytes23().size();
    tag.reserve(std::max(padTo, kId3v2HeaderSize + carried + 4096));
    std::set<std::string_view> written;
    for (const auto& row : Id3v23FrameTable()) {
        if (!row.handled() || row.kind == Id3FrameKind::UserText || IsSecondaryId3Frame(row.id)) continue;
        const WideString value = valueOfRow(row);
        if (value.empty()) continue;
        const bool unchanged = readValue(row.name) == value;
        const bool hadPrimary = previous && previous->namesWithPrimary.count(WideString(row.name));
        // A value that only a secondary frame gave, unchanged: that frame carries it already.
        if (previous && !hadPrimary && unchanged) continue;
        if (hadPrimary && unchanged) {
            // Frames whose value was left as read are carried as they were: their bytes may
            // hold what a line cannot show (several values, another encoding).
            bool carried = false;
            for (const auto& frame : previous->frames) {
                if (!frame.writtenFromLines || frame.id23 != row.id || frame.Bytes23().empty()) continue;
                carry(frame.Bytes23());
                carried = true;
            }
            if (carried) continue;
        }
        const bool several =
            row.kind == Id3FrameKind::Text &&
            (value.find(kPassedValueSeparator) != WideString::npos ||
             (previous && previous->namesWithSeveralValues.count(WideString(row.name)) != 0));
        std::string payload =
            several ? SeveralValuesPayload(encoding, value) : TextPayload(row, encoding, value);
        const std::size_t at = tag.size();
        tag += FrameHeader23(row.id, payload.size(), 0, 0);
        tag += payload;
        forms.takeWritten(tag, at);
        written.insert(row.id);
    }
    if (previous) {
        for (const auto& frame : previous->frames) {
            if (frame.Bytes23().empty() || frame.writtenFromLines) continue;
            // A frame we could not decode gives way to a new frame of the same identifier where
            // a tag holds one frame of it; a comment or link we cannot read (encrypted, or
            // compressed data that does not inflate) is never the one shown, and stays.
            if (!frame.decoded && written.count(frame.id23) && HeldOnce(frame.id23)) continue;
            if (yearChanged && (frame.id23 == "TDAT" || frame.id23 == "TIME")) continue;
            carry(frame.Bytes23());
        }
    }
    forms.putAll(encoding, put);
    if (tag.size() - kId3v2HeaderSize > kId3v2MaxBodySize - kId3v2HeaderSize) return false;
    if (padTo > tag.size() && padTo - kId3v2HeaderSize <= kId3v2MaxBodySize)
        tag.append(padTo - tag.size(), '\0');

    std::string header = "ID3";
    header.push_back(3);
    header.push_back(0);
    header.push_back(0);
    AppendSyncsafe(header, static_cast<std::uint32_t>(tag.size() - kId3v2HeaderSize));
    tag.replace(0, kId3v2HeaderSize, header);
    return true;
}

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
    if (format & kV3Encrypted) return true;
    const bool valueRead = DecodedFrame(id, 3);
    if (format & kV3Compressed) return !valueRead;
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
    while (pos + kFrameHeaderSize < bodyEnd) {
        readEnd = std::max(readEnd, pos); // behind a frame left unread
        if (!readUpTo(pos + kFrameHeaderSize)) return false;
        // Where the parser stops: padding, or bytes that are no frame.
        const std::string_view id(bytes.data() + pos, 4);
        if (id[0] == 0 || !IsFrameId(id) || id.substr(0, 3) == "MP3") break;
        const std::uint32_t length = ReadBigEndian(std::string_view(bytes.data() + pos + 4, 4), 4);
        if (length > bodyEnd - pos - kFrameHeaderSize) break;
        const std::size_t payload = pos + kFrameHeaderSize, end = payload + length;
        if (end > readEnd && length >= kLeftUnreadFrom) {
            // The first byte of the data proper, behind what the format flags add (a group
            // byte is no text encoding).
            const std::uint8_t format = ByteAt(bytes, pos + 9);
            const std::size_t data = payload + AddedBytes23(format);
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
    for (const auto& line : contents_.lines)
        lines_.Add(line);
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
    const Id3ValueOf valueOf = [this](std::u16string_view name) { return Id3WriterValue(lines_, name); };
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
    const Id3ValueOf valueOf = [this](std::u16string_view name) { return Id3WriterValue(lines_, name); };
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
