// The audio file base class: default stream shape, tag look-ups and the tag writers.
#include "audio/audio_file.h"

#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_file.h"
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
    return tags_.GetValue(name);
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
        const auto header = ParseId3v2Header(file().readAt(0, kId3v2HeaderSize));
        if (header && header->sizeValid) leadingEnd = header->totalSize();
    }
    if (!behind) return nullptr;
    TAPEV2Tag ape;
    ape.ReadFromFile(fileName_, file());
    if (several && (kinds & tkApeV2) && !ape.Writable()) return "APEv2";
    // In a short file the tags found from its end (an ID3v1 tag is any "TAG" 128 bytes from
    // the end) may begin inside the ID3v2 tag: a write or removal there would go over the ID3v2
    // tag's bytes and the audio behind it.
    if (ape.TrailingTagsStart() < leadingEnd) return "ID3v2";
    return nullptr;
}

namespace {

// The fields every tag kind holds, as TMetaTag names them, with the name each kind's lines
// give them (ID3v1 and ID3v2 alike) and the one a new APEv2 item takes.
struct CommonField
{
    std::u16string_view field;
    std::u16string_view id3;
    std::u16string_view ape;
};
constexpr CommonField kCommonFields[] = {
    {u"title", u"TITLE", u"Title"},        {u"artist", u"ARTIST", u"Artist"}, {u"album", u"ALBUM", u"Album"},
    {u"year", u"YEAR", u"Year"},           {u"genre", u"GENRE", u"Genre"},    {u"track", u"TRACK", u"Track"},
    {u"comments", u"COMMENTS", u"Comment"}};

bool NamedAny(std::u16string_view name, const std::vector<std::u16string_view>& names)
{
    return std::any_of(names.begin(), names.end(),
                       [name](std::u16string_view one) { return SameFieldName(name, one); });
}

// Sets a field that goes by names in lines (a new line takes the first) to value. Lines that
// give the value already stay as they are (with the frames behind them, repeated values and
// all); else they give way to one line of the value, where the first of them was.
void SetLinesField(TWideStringList& lines, const std::vector<std::u16string_view>& names,
                   const WideString& value)
{
    for (const std::u16string_view name : names) {
        int at = -1;
        for (int i = 0; i < lines.Count() && at < 0; ++i)
            if (SameFieldName(lines.GetName(i), name)) at = i;
        if (at < 0) continue;
        const WideString& line = lines.Strings(at);
        if (std::u16string_view(line).substr(line.find(u'=') + 1) == value) return;
        break;
    }
    int at = -1;
    WideString name(names.front());
    for (int i = lines.Count() - 1; i >= 0; --i) {
        if (!NamedAny(lines.GetName(i), names)) continue;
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

void TAbstractAudioFile::GiveTagLines(std::uint32_t kind, bool exists, TWideStringList& lines)
{
    if (!tagsReadFromTold_ || tagsReadFrom_ == kind || !exists) {
        lines.Assign(tags_);
        return;
    }
    // The values as a tool shows them, whichever kind's names Tags() holds.
    TMetaTag shown;
    shown.SetOptions(static_cast<std::uint8_t>(TagsPresent() & tkVorbis ? TMetaTag::kAliasModeOption : 0));
    shown.SetLines(&tags_);
    std::vector<WideString> fields;
    if (writtenFields_)
        fields = *writtenFields_;
    else
        for (const CommonField& common : kCommonFields)
            fields.emplace_back(common.field);
    for (const WideString& field : fields) {
        const auto common = std::find_if(std::begin(kCommonFields), std::end(kCommonFields),
                                         [&](const CommonField& c) { return SameFieldName(c.field, field); });
        std::vector<std::u16string_view> names;
        if (common == std::end(kCommonFields))
            names = {field};
        else if (common->field == u"comments")
            names = {kind == tkApeV2 ? u"Comment" : u"COMMENTS", kind == tkApeV2 ? u"Comments" : u"COMMENT"};
        else
            names = {kind == tkApeV2 ? common->ape : common->id3};
        SetLinesField(lines, names, shown.GetValue(field));
    }
}

bool TAbstractAudioFile::refuseKind(const char* kind)
{
    return Refuse(std::string("its ") + kind + " tag cannot be rewritten without damage");
}

bool TAbstractAudioFile::RemoveTags(std::uint8_t mask)
{
    if (const char* refused = kindRefused(mask, nullptr, true)) return refuseKind(refused);
    // A kind that answers false ends the removal, as it ends a write.
    if (mask & tkId3v1) {
        TId3V1Tag id3v1;
        id3v1.ReadFromFile(fileName_);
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
