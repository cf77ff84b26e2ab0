// The audio file base class: default stream shape, tag look-ups and the tag writers.
#include "audio/audio_file.h"

#include "audio/tags/ape_tag.h"
#include "audio/tags/field_names.h"
#include "audio/tags/field_values.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_frames.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <bit>
#include <ctime>
#include <langinfo.h>
#include <limits>

namespace sv {

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Date-time values count days from 1899-12-30.
constexpr long long kDaysFrom1899To1970 = 25569;

bool ParseDate(const std::string& text, const char* format, std::tm& tm)
{
    tm = {};
    const char* end = ::strptime(text.c_str(), format, &tm);
    return end && *end == '\0';
}

} // namespace

std::int32_t AverageBitrate(std::int64_t audioBytes, std::int64_t samples, std::int32_t channels,
                            std::int32_t rate)
{
    if (audioBytes <= 0 || samples <= 0 || channels <= 0 || rate <= 0) return 0;
    // bits / seconds = audioBytes x 8 x rate / samples, rounded to nearest; 128 bits hold every
    // product of these 64- and 32-bit values.
    const __int128 bits = static_cast<__int128>(audioBytes) * 8 * rate;
    const __int128 bitrate = (bits + samples / 2) / samples;
    const __int128 most = static_cast<__int128>(channels) * rate * kMaxCodedBitsPerSample;
    if (bitrate > most || bitrate > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(bitrate);
}

TAbstractAudioFile::TAbstractAudioFile(const WideString& fileName) : fileName_(fileName) {}

TAbstractAudioFile::~TAbstractAudioFile() = default;

std::int32_t TAbstractAudioFile::GetBitrate()
{
    return 0;
}

std::int32_t TAbstractAudioFile::GetChannels()
{
    return 0;
}

std::int64_t TAbstractAudioFile::GetFileSize()
{
    return 0;
}

std::int64_t TAbstractAudioFile::GetPosition()
{
    return 0;
}

std::int64_t TAbstractAudioFile::GetPcmSize()
{
    return 0;
}

std::int32_t TAbstractAudioFile::GetSampleRate()
{
    return 0;
}

std::int32_t TAbstractAudioFile::GetBitsPerSample()
{
    return 0;
}

std::uint8_t TAbstractAudioFile::GetFileType()
{
    return aftUnknown;
}

void TAbstractAudioFile::Seek(std::int64_t) {}

double TAbstractAudioFile::Duration()
{
    const std::int64_t bytesPerSecond =
        static_cast<std::int64_t>(GetChannels()) * GetSampleRate() * GetBitsPerSample() / 8;
    if (bytesPerSecond == 0) return 0.0; // no defined duration; callers ask opened formats only
    return static_cast<double>(GetPcmSize()) / static_cast<double>(bytesPerSecond) / kSecondsPerDay;
}

bool TAbstractAudioFile::CanDecode()
{
    return false;
}

WideString TAbstractAudioFile::GetTag(std::u16string_view name)
{
    return FieldTextOf(tags_, name);
}

std::int32_t TAbstractAudioFile::GetTagInt(std::u16string_view name)
{
    WideString value = GetTag(name);
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
    if (i == value.size()) return 0;
    long long number = 0;
    for (; i < value.size(); ++i) {
        if (value[i] < u'0' || value[i] > u'9') return 0;
        number = number * 10 + (value[i] - u'0');
        if (number > 0x80000000LL) return 0; // out of range: not an integer
    }
    if (negative) number = -number;
    if (number > 0x7FFFFFFF) return 0;
    return static_cast<std::int32_t>(number);
}

double TAbstractAudioFile::GetTagDate(std::u16string_view name)
{
    const std::string text = WideToUtf8Text(GetTag(name));
    std::tm tm{};
    if (!ParseDate(text, ::nl_langinfo(D_FMT), tm) && !ParseDate(text, "%Y-%m-%d", tm))
        throw EConvertError("'" + text + "' is not a valid date");
    long long days = DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                   static_cast<unsigned>(tm.tm_mday));
    return static_cast<double>(days + kDaysFrom1899To1970);
}

bool TAbstractAudioFile::WriteTags(std::uint8_t mask)
{
    return WriteTagKinds(mask, nullptr);
}

bool TAbstractAudioFile::WriteTagKinds(std::uint8_t mask, TId3V2Tag* id3v2AsRead)
{
    if (const char* refused = kindRefused(mask, id3v2AsRead)) return refuseKind(refused);
    // ID3v1 first, before the ID3v2 tag shifts the file; APEv2 last, so that it finds the
    // fresh ID3v1 tag it must stay in front of. A kind that answers false ends the write: the
    // kinds after it are not written either.
    if (mask & tkId3v1) {
        TId3V1Tag id3v1;
        id3v1.ReadFromFile(fileName_);
        GiveTagLines(tkId3v1, id3v1.Exists(), id3v1.Lines());
        if (!id3v1.WriteToFile()) return refuseKind("ID3v1");
    }
    if (mask & tkId3v2) {
        // The tag read at open serves while the file is unchanged (a new ID3v1 tag changes it).
        // When another program changed the tag meanwhile, the write refuses it, and the tag
        // is read again as it is now, as it would have been without the one read at open.
        bool written = false;
        bool done = false;
        if (id3v2AsRead && id3v2AsRead->ReadWhole()) {
            try {
                GiveTagLines(tkId3v2, id3v2AsRead->Exists(), id3v2AsRead->Lines());
                written = id3v2AsRead->WriteToFile();
                done = true;
            } catch (const EStreamError&) {
            }
        }
        if (!done) {
            TId3V2Tag id3v2;
            id3v2.ReadFromFile(fileName_);
            GiveTagLines(tkId3v2, id3v2.Exists(), id3v2.Lines());
            written = id3v2.WriteToFile();
        }
        if (!written) return refuseKind("ID3v2");
    }
    if (mask & tkApeV2) {
        TAPEV2Tag ape;
        ape.ReadFromFile(fileName_);
        GiveTagLines(tkApeV2, ape.Exists(), ape.Lines());
        if (!ape.WriteToFile()) return refuseKind("APEv2");
    }
    return true;
}

const char* TAbstractAudioFile::kindRefused(std::uint8_t mask, TId3V2Tag* id3v2AsRead, bool removing)
{
    const auto kinds = static_cast<std::uint8_t>(mask & (tkId3v1 | tkId3v2 | tkApeV2 | tkVorbis));
    const bool several = !removing && std::popcount(kinds) >= 2;
    const bool behind = (kinds & (tkId3v1 | tkApeV2)) != 0;
    if (!several && !behind) return nullptr;
    // The file is opened once for every look, and only when one needs it.
    std::optional<TagFileReader> opened;
    const auto file = [&]() -> TagFileReader& {
        if (!opened) opened.emplace(fileName_);
        return *opened;
    };
    if (several && (kinds & tkId3v1)) {
        TId3V1Tag id3v1;
        id3v1.ReadFromFile(fileName_, file());
        if (!id3v1.Writable()) return "ID3v1";
    }
    std::int64_t leadingEnd = 0; // where the ID3v2 tag in front ends
    if (several && (kinds & tkId3v2)) {
        TId3V2Tag read;
        const bool readAtOpen = id3v2AsRead && id3v2AsRead->ReadWhole();
        if (!readAtOpen) read.ReadFromFile(fileName_, file());
        TId3V2Tag& id3v2 = readAtOpen ? *id3v2AsRead : read;
        if (!id3v2.Writable()) return "ID3v2";
        if (id3v2.Exists()) leadingEnd = id3v2.TagSize();
    } else if (behind) {
        leadingEnd = LeadingId3v2End(file());
    }
    if (!behind) return nullptr;
    const TrailingTags found = FindTrailingTags(file(), leadingEnd);
    // In a short file the tags found from its end (an ID3v1 tag is any "TAG" 128 bytes from
    // the end) may begin inside the ID3v2 tag: a write or removal there would go over the ID3v2
    // tag's bytes and the audio behind it.
    if (found.overlapsLeading) return "ID3v2";
    if (several && (kinds & tkApeV2)) {
        TAPEV2Tag ape;
        ape.ReadFromFile(fileName_, file(), found);
        if (!ape.Writable()) return "APEv2";
    }
    return nullptr;
}

namespace {

// The seven fields every tag kind holds, as the common view (TMetaTag) names them: what a tool
// writes when it does not say which fields it sets.
constexpr std::u16string_view kCommonFields[] = {u"title", u"artist", u"album",   u"year",
                                                 u"genre", u"track",  u"comments"};

bool NamedAny(std::u16string_view name, const std::vector<WideString>& names)
{
    return std::any_of(names.begin(), names.end(),
                       [name](const WideString& one) { return SameFieldName(name, one); });
}

bool IsCommonField(std::u16string_view field)
{
    return std::any_of(std::begin(kCommonFields), std::end(kCommonFields),
                       [field](std::u16string_view common) { return SameFieldName(common, field); });
}

// A field in the lines of one kind.
struct KindField
{
    std::vector<WideString> names;  // its lines; a new one takes the first name
    std::u16string_view alsoHeldBy; // a line that holds it too, which the kind's writer keeps in step
};

// The field named as the common view names it, or as the lines of kind `shown` name it, in the
// lines of kind.
KindField FieldInKind(std::u16string_view field, std::uint32_t shown, std::uint32_t kind)
{
    const bool ape = kind == tkApeV2;
    if (SameFieldName(field, u"comments"))
        return {{ape ? u"Comment" : u"COMMENTS", ape ? u"Comments" : u"COMMENT"}, {}};
    // A 2.4 tag may hold its date in TDRC alone: that is the year it holds, and the ID3v2 writer
    // keeps TDRC in step with the year line.
    if (SameFieldName(field, u"year") && !ape) return {{u"YEAR"}, u"RECORDTIME"};
    WideString name = FieldNameIn(field, IsCommonField(field) ? 0 : shown, kind);
    // A field no kind shares a name for (one the cleaner's Fields Remover takes out, "ENCODER")
    // is the line of that name wherever a kind holds one, as the tool names it.
    if (name.empty()) name = field;
    return {{std::move(name)}, {}};
}

// Sets a field in the lines of kind to value (its values as ValuesAsLine gives them): lines that
// give those values already stay as they are (with the frames behind them, repeated values and
// all); else the lines that are the field give way to one line of the value, where the first of
// them was, and an empty value removes them. Other frames under the field's name stay. Where
// no line is the field with a value (an empty item holds none), nothing is added unless add.
void SetField(TWideStringList& lines, const KindField& field, const WideString& value, bool add)
{
    const std::vector<WideString> values = SplitValues(value);
    bool held = false;
    if (!field.alsoHeldBy.empty()) {
        const int at = FieldLineOf(lines, field.alsoHeldBy);
        held = at >= 0 && IsFieldLine(lines, at);
    }
    for (const WideString& name : field.names) {
        const int at = FieldLineOf(lines, name);
        if (at < 0 || !IsFieldLine(lines, at)) continue;
        if (ValuesOfLine(lines, at) == values) return;
        held = true;
        break;
    }
    if (!held && !add) return;
    int at = -1;
    WideString name = field.names.front();
    for (int i = lines.Count() - 1; i >= 0; --i) {
        if (!NamedAny(lines.GetName(i), field.names) || RoleOfLine(lines, i) == LineRole::OtherFrame) continue;
        at = i;
        name = lines.GetName(i);
        lines.Delete(i);
    }
    if (value.empty()) return;
    if (at >= 0)
        lines.Insert(at, name + u"=" + value);
    else
        lines.Add(name + u"=" + value);
}

} // namespace

bool KindLinesHoldField(const TWideStringList& lines, std::u16string_view field, std::uint32_t shown,
                        std::uint32_t kind)
{
    if (kind == tkId3v1 && !IsCommonField(field)) return false;
    const KindField inKind = FieldInKind(field, shown, kind);
    for (const WideString& name : inKind.names) {
        const int at = FieldLineOf(lines, name);
        if (at >= 0 && IsFieldLine(lines, at)) return true;
    }
    return false;
}

void TAbstractAudioFile::GiveTagLines(std::uint32_t kind, bool exists, TWideStringList& lines)
{
    if (!tagsReadFromTold_) {
        lines.Assign(tags_);
        return;
    }
    if (kind == tagsReadFrom_) {
        if (kind == tkApeV2) {
            TWideStringList read;
            read.Assign(lines);
            lines.Assign(tags_);
            SpellNewApeNames(lines, read);
        } else {
            lines.Assign(tags_);
        }
        return;
    }
    if (!exists) {
        // A kind the file does not hold yet is built from the lines shown, under its own names.
        TWideStringList built;
        LinesForKind(tags_, tagsReadFrom_, kind, built);
        lines.Assign(built);
        return;
    }
    // A tag of another kind than the one shown takes only the fields the tool sets, and only
    // those it holds: its other items, and the fields the shown kind lacks, stay as they are;
    // and a field it gains cannot make it the kind shown at the next open. ID3v1 holds every
    // field of its fixed seven.
    TMetaTag shown;
    shown.SetOptions(static_cast<std::uint8_t>(TagsPresent() & tkVorbis ? TMetaTag::kAliasModeOption : 0));
    shown.SetLines(&tags_);
    std::vector<WideString> fields;
    if (writtenFields_)
        fields = *writtenFields_;
    else
        fields.assign(std::begin(kCommonFields), std::end(kCommonFields));
    // A kind the user chose takes every field the tool writes, held or not: it is where the
    // user asked the data to go, and the kinds outside the choice may go once it has it.
    const bool chosen = (chosenKinds_ & kind) != 0;
    if (chosen)
        for (const WideString& field : chosenFields_)
            if (!NamedAny(field, fields)) fields.push_back(field);
    for (const WideString& field : fields) {
        // ID3v1 has a place for each of the seven and for nothing else.
        const bool fixed = kind == tkId3v1 && IsCommonField(field);
        if (kind == tkId3v1 && !fixed) continue;
        const KindField inKind = FieldInKind(field, tagsReadFrom_, kind);
        if (inKind.names.empty()) continue;
        // Every value of the field, as that kind holds several.
        const WideString value = ValuesAsLine(shown.GetValues(field), inKind.names.front(), kind);
        SetField(lines, inKind, value, fixed || (chosen && NamedAny(field, chosenFields_)));
    }
}

std::uint32_t TAbstractAudioFile::KindsNotShownHolding(std::u16string_view field)
{
    const std::uint32_t others = tagsPresent_ & ~tagsReadFrom_ & (tkId3v1 | tkId3v2 | tkApeV2);
    if (others == 0) return 0;
    std::uint32_t held = 0;
    TagFileReader file(fileName_);
    TId3V2Tag id3v2;
    id3v2.ReadFromFile(fileName_, file);
    if ((others & tkId3v2) && KindLinesHoldField(id3v2.Lines(), field, tagsReadFrom_, tkId3v2))
        held |= tkId3v2;
    if (!(others & (tkId3v1 | tkApeV2))) return held;
    const TrailingTags found =
        FindTrailingTags(file, id3v2.Exists() ? id3v2.TagSize() : LeadingId3v2End(file));
    if (others & tkId3v1) {
        TId3V1Tag id3v1;
        id3v1.ReadFromFile(fileName_, file, found);
        if (KindLinesHoldField(id3v1.Lines(), field, tagsReadFrom_, tkId3v1)) held |= tkId3v1;
    }
    if (others & tkApeV2) {
        TAPEV2Tag ape;
        ape.ReadFromFile(fileName_, file, found);
        if (KindLinesHoldField(ape.Lines(), field, tagsReadFrom_, tkApeV2)) held |= tkApeV2;
    }
    return held;
}

bool TAbstractAudioFile::refuseKind(const char* kind)
{
    return Refuse(std::string("its ") + kind + " tag cannot be rewritten without damage");
}

bool TAbstractAudioFile::removalRefused(std::uint8_t mask)
{
    if (const char* refused = kindRefused(mask, nullptr, true)) return !refuseKind(refused);
    if (mask & tkId3v1) {
        TId3V1Tag id3v1;
        id3v1.ReadFromFile(fileName_);
        if (id3v1.ClosesLyrics3v2Block()) return !Refuse(kLyricsBlockNeedsId3v1);
    }
    return false;
}

bool TAbstractAudioFile::RemoveTags(std::uint8_t mask)
{
    if (removalRefused(mask)) return false;
    // A kind that answers false ends the removal, as it ends a write. ID3v1 goes first: its
    // refusal changes nothing.
    if (mask & tkId3v1) {
        TId3V1Tag id3v1;
        id3v1.ReadFromFile(fileName_);
        if (id3v1.ClosesLyrics3v2Block()) return Refuse(kLyricsBlockNeedsId3v1);
        if (!id3v1.RemoveFromFile()) return refuseKind("ID3v1");
    }
    if (mask & tkId3v2) {
        TId3V2Tag id3v2;
        id3v2.ReadFromFile(fileName_);
        if (!id3v2.RemoveFromFile()) return refuseKind("ID3v2");
    }
    if (mask & tkApeV2) {
        TAPEV2Tag ape;
        ape.ReadFromFile(fileName_);
        if (!ape.RemoveFromFile()) return refuseKind("APEv2");
    }
    return true;
}

} // namespace sv
