// The audio file base class: default stream shape, tag look-ups and the tag writers.
#include "audio/audio_file.h"

#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "components/core/string_conversions.h"

#include <algorithm>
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
    // ID3v1 first, before the ID3v2 tag shifts the file; APEv2 last, so that it finds the
    // fresh ID3v1 tag it must stay in front of.
    TId3V1Tag id3v1;
    TId3V2Tag id3v2;
    TAPEV2Tag ape;
    bool result = true;
    if (mask & tkId3v1) {
        id3v1.ReadFromFile(fileName_);
        id3v1.Lines().Assign(tags_);
        result = id3v1.WriteToFile() || refuseKind("ID3v1");
    }
    if (mask & tkId3v2) {
        // The tag read at open serves while the file is unchanged (a new ID3v1 tag changes it).
        // When another program changed the tag meanwhile, the write refuses it, and the tag
        // is read again as it is now, as it would have been without the one read at open.
        bool written = false;
        bool done = false;
        if (id3v2AsRead && id3v2AsRead->ReadWhole()) {
            try {
                setId3v2Lines(*id3v2AsRead);
                written = id3v2AsRead->WriteToFile();
                done = true;
            } catch (const EStreamError&) {
            }
        }
        if (!done) {
            id3v2.ReadFromFile(fileName_);
            setId3v2Lines(id3v2);
            written = id3v2.WriteToFile();
        }
        result = (written || refuseKind("ID3v2")) && result;
    }
    if (mask & tkApeV2) {
        ape.ReadFromFile(fileName_);
        ape.Lines().Assign(tags_);
        result = (ape.WriteToFile() || refuseKind("APEv2")) && result;
    }
    return result;
}

void TAbstractAudioFile::setId3v2Lines(TId3V2Tag& tag) const
{
    if (tagsReadFrom_ == 0 || tagsReadFrom_ == tkId3v2 || !tag.Exists()) {
        tag.Lines().Assign(tags_);
        return;
    }
    // The fields every tag kind holds, which a tag editor shows and writes, come from the lines
    // shown; the tag keeps its own lines of every other name, so that frames of fields the
    // other kind lacks are carried as they were.
    static constexpr std::u16string_view kCommonFields[] = {u"TITLE", u"ARTIST", u"ALBUM",   u"YEAR",
                                                            u"GENRE", u"TRACK",  u"COMMENTS"};
    auto common = [](std::u16string_view name) {
        return std::any_of(std::begin(kCommonFields), std::end(kCommonFields),
                           [name](std::u16string_view field) { return SameFieldName(name, field); });
    };
    TWideStringList& lines = tag.Lines();
    for (int i = lines.Count() - 1; i >= 0; --i)
        if (common(lines.GetName(i))) lines.Delete(i);
    for (const std::u16string_view field : kCommonFields) {
        const WideString value = Id3WriterValue(tags_, field);
        if (!value.empty()) lines.Add(WideString(field) + u"=" + value);
    }
}

bool TAbstractAudioFile::refuseKind(const char* kind)
{
    return Refuse(std::string("its ") + kind + " tag cannot be rewritten without damage");
}

bool TAbstractAudioFile::RemoveTags(std::uint8_t mask)
{
    TId3V1Tag id3v1;
    TId3V2Tag id3v2;
    TAPEV2Tag ape;
    bool result = true;
    if (mask & tkId3v1) {
        id3v1.ReadFromFile(fileName_);
        result = id3v1.RemoveFromFile() || refuseKind("ID3v1");
    }
    if (mask & tkId3v2) {
        id3v2.ReadFromFile(fileName_);
        result = (id3v2.RemoveFromFile() || refuseKind("ID3v2")) && result;
    }
    if (mask & tkApeV2) {
        ape.ReadFromFile(fileName_);
        result = (ape.RemoveFromFile() || refuseKind("APEv2")) && result;
    }
    return result;
}

} // namespace sv
