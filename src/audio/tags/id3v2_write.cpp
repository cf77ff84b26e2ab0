// ID3v2 writing: a version 2.3 tag built from the lines and the frames read.
#include "audio/tags/id3v2_tag.h"

#include "audio/tags/field_values.h"
#include "audio/tags/id3v2_frames.h"
#include "audio/tags/id3v2_layout.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_dates.h"
#include "components/core/unicode_normalization.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>

namespace sv {

namespace {

// Whether a tag holds at most one frame of a version 2.3 identifier the writer produces: a
// text or link frame of its own meaning, not a comment or a described link (several of which,
// told apart by their descriptions, may stand side by side).
bool HeldOnce(std::string_view id23)
{
    const Id3FrameRow* row = FindId3FrameRow(id23, 3);
    return row && (row->kind == Id3FrameKind::Text || row->kind == Id3FrameKind::Url);
}

// The payload of a text frame of several values, each a text of its own (valueOf gives them a
// NUL between two).
std::string SeveralValuesPayload(std::uint8_t encoding, std::u16string_view value)
{
    std::string payload(1, static_cast<char>(encoding));
    for (const WideString& one : SplitValues(value))
        payload += EncodeId3Text(encoding, one);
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
    if (frame.size() < id3v2::kFrameHeaderSize || frame[9] != 0) return std::nullopt;
    return DecodeId3FramePayload(Id3FrameKind::Text, frame.substr(id3v2::kFrameHeaderSize));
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
    const auto year = TimestampYear(value);
    if (!year) return std::nullopt;
    Time23 parts;
    parts.year = *year;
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
    if (frame.size() <= id3v2::kFrameHeaderSize || frame[9] != 0) return std::nullopt;
    const std::uint8_t encoding = ByteAt(frame, id3v2::kFrameHeaderSize);
    if (encoding > kId3Utf8) return std::nullopt;
    std::vector<WideString> texts;
    for (std::string_view rest = frame.substr(id3v2::kFrameHeaderSize + 1); !rest.empty();) {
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
    return id3v2::FrameHeader23(id, payload.size(), 0, 0) + payload;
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
        const bool several = row.kind == Id3FrameKind::Text && value.find(kValueSeparator) != WideString::npos;
        std::string payload =
            several ? SeveralValuesPayload(encoding, value) : TextPayload(row, encoding, value);
        const std::size_t at = tag.size();
        tag += id3v2::FrameHeader23(row.id, payload.size(), 0, 0);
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

} // namespace sv
