// Windows Media Audio: the ASF header's attributes as tag lines, FFmpeg's decoding.
#include "audio/wma/wma_file.h"

#include "common/wide_file_stream.h"
#include "components/core/string_conversions.h"
#include "components/core/wide_strings.h"

#include <algorithm>
#include <cstdio>

namespace sv {

namespace {

// The reason both tag writes refuse with.
constexpr const char* kAttributesNotWritten = "Windows Media attributes are read, never written";

struct NamePair
{
    const char16_t* attribute;
    const char16_t* common;
};

// Maps attribute names to common tag names: Bitrate and CurrentBitrate both map to BITRATE, and
// BannerImageData maps to an empty name, so its tag line starts with "=".
constexpr NamePair kAttributeNames[42] = {
    {u"Title", u"TITLE"},
    {u"Author", u"ARTIST"},
    {u"Description", u"DESCRIPTION"},
    {u"Rating", u"RATING"},
    {u"Copyright", u"COPYRIGHT"},
    {u"Duration", u"DURATION"},
    {u"Bitrate", u"BITRATE"},
    {u"Seekable", u"SEEKABLE"},
    {u"Stridable", u"STRIDABLE"},
    {u"Broadcast", u"BROADCAST"},
    {u"Use_DRM", u"USEDRM"},
    {u"DRM_Flags", u"DRMFLAGS"},
    {u"DRM_Level", u"DRMLEVEL"},
    {u"Is_Protected", u"PROTECTED"},
    {u"Is_Trusted", u"TRUSTED"},
    {u"Signature_Name", u"SIGNATURE"},
    {u"HasAudio", u"HASAUDIO"},
    {u"HasImage", u"HASIMAGE"},
    {u"HasScript", u"HASSCRIPT"},
    {u"HasVideo", u"HASVIDEO"},
    {u"CurrentBitrate", u"BITRATE"},
    {u"OptimalBitrate", u"OPTIMALBITRATE"},
    {u"WM/AlbumTitle", u"ALBUM"},
    {u"WM/Composer", u"COMPOSER"},
    {u"WM/Lyrics", u"WRITER"},
    {u"WM/Track", u"TRACK"},
    {u"WM/TrackNumber", u"TRACKNUMBER"},
    {u"WM/PromotionURL", u"WEB"},
    {u"WM/AlbumCoverURL", u"COVERWEB"},
    {u"WM/Genre", u"GENRE"},
    {u"WM/Year", u"YEAR"},
    {u"WM/GenreID", u"GENREID"},
    {u"WM/MCDI", u"MCDI"},
    {u"BannerImageType", u"BANNERIMAGETYPE"},
    {u"BannerImageData", u""},
    {u"BannerImageURL", u"BANNERIMAGEWEB"},
    {u"CopyrightURL", u"COPYRIGHTWEB"},
    {u"NSC_Name", u"RADIONAME"},
    {u"NSC_Address", u"RADIOADDRESS"},
    {u"NSC_Phone", u"RADIOPHONE"},
    {u"NSC_Email", u"RADIOEMAIL"},
    {u"NSC_Description", u"RADIODESCRIPTION"},
};

// ASF durations count 100 ns units, ten million to the second.
constexpr std::uint64_t kHundredNsPerSecond = 10'000'000;
// The output is always 16-bit PCM whatever the stream stores, and the format below is built from
// this, not from the stream's bits per sample.
constexpr std::uint16_t kDecodedBits = 16;
constexpr std::uint16_t kMaxChannels = 64;
// With these bounds blockAlign is at most 64 * 2 = 128 and avgBytesPerSec at most 128,000,000,
// both within their fields.
constexpr std::uint32_t kMaxSampleRate = 1'000'000;
// A duration no file can have (centuries of PCM) is cut here rather than wrapped negative.
constexpr std::int64_t kMaxPcmSize = std::int64_t(1) << 60;

std::string Hex8(std::uint32_t code)
{
    char text[16];
    // Eight lowercase hex digits, zero-padded: 255 gives "000000ff".
    std::snprintf(text, sizeof text, "%.8x", code);
    return text;
}

// The value's bytes as an unsigned little-endian number (missing bytes count as zero).
std::uint64_t Number(const std::string& bytes, std::size_t width)
{
    std::uint64_t value = 0;
    // Bytes past width are ignored and a shorter value is zero-extended: "\x10\x27" read with
    // width 4 is 10000.
    for (std::size_t i = 0; i < width && i < bytes.size(); ++i)
        value |= std::uint64_t(std::uint8_t(bytes[i])) << (8 * i);
    return value;
}

WideString Decimal(std::uint64_t value)
{
    return Utf8ToWideText(std::to_string(value));
}

} // namespace

WideString WmaCommonTagName(std::u16string_view attributeName)
{
    // Searched from the last entry to the first; a name found nowhere is returned unchanged.
    for (int i = 41; i >= 0; --i)
        if (WideSameStr(kAttributeNames[i].attribute, attributeName)) return kAttributeNames[i].common;
    return WideString(attributeName);
}

WideString WmaTagLine(const TAsfAttribute& attribute)
{
    const WideString name = WmaCommonTagName(attribute.Name);
    const std::string& v = attribute.Value;
    // Each type has its own rendering; a GUID only when its value is exactly 16 bytes, any other
    // length and any unknown type falling through to the length line at the end.
    switch (attribute.Type) {
    case wmtDword:
        return name + u"=" + Decimal(Number(v, 4));
    case wmtString: {
        WideString text;
        // Decoded as the parser does: pairs low byte first, an odd last byte dropped, trailing
        // zeros removed.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
            text.push_back(static_cast<char16_t>(std::uint8_t(v[i]) | (std::uint8_t(v[i + 1]) << 8)));
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        return name + u"=" + text;
    }
    case wmtBinary:
        return name + u"= Binary of length(" + Decimal(v.size()) + u")";
    case wmtBool:
        // Only the first byte counts, though the value is stored in four.
        return name + u"=" + Decimal(Number(v, 1));
    case wmtQword:
        return name + u"=" + Decimal(Number(v, 8));
    case wmtWord:
        return name + u"=" + Decimal(Number(v, 2));
    case wmtGuid:
        if (v.size() == 16) {
            TGuid guid{};
            std::copy(v.begin(), v.end(), guid.begin());
            return name + u"=" + Utf8ToWideText(GuidText(guid));
        }
        break;
    default:
        break;
    }
    return name + u"= Unknown data of length(" + Decimal(v.size()) + u")";
}

TWMAAudioFile::TWMAAudioFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    // Checked before the file is opened, so a missing FFmpeg library is reported whatever the
    // file.
    if (const std::string missing = MissingFfmpegLibrary(); !missing.empty())
        throw EWmaError("Windows Media Audio support DLL (" + missing +
                        ") not found or outdated. Download the latest Microsoft Windows Media player.");
    std::unique_ptr<TWFileStream> stream;
    try {
        stream = std::make_unique<TWFileStream>(fileName, fmOpenRead | fmShareDenyNone);
    } catch (const Exception&) {
        // The open failure's own message is replaced by a fixed code.
        throw EWmaError("Failed to open the wm file - 0x" + Hex8(kWmFileNotFound));
    }
    FileSize = stream->Size();
    std::string why;
    const auto header = ReadAsfHeader(*stream, FileSize, why);
    if (!header) {
        // The parser's reason goes to the messages; the exception carries only the code.
        Messages().Add(Utf8ToWideText(why));
        throw EWmaError("Failed to open the wm file - 0x" + Hex8(kWmInvalidHeader));
    }
    // Exactly one stream is accepted; a header with no stream also gets this message.
    if (header->Streams.size() != 1)
        throw EWmaError("This Windows Media file contains too many outputs (" +
                        std::to_string(header->Streams.size()) + ")");
    const TAsfStream& audio = header->Streams.front();
    if (!audio.Audio || audio.Channels == 0 || audio.SampleRate == 0)
        throw EWmaError("WMA doesn't contains Audio data");
    // Beyond these the wave format's own fields would overflow: no real stream comes near.
    if (audio.Channels > kMaxChannels || audio.SampleRate > kMaxSampleRate)
        throw EWmaError("Failed to open the wm file - 0x" + Hex8(kWmInvalidHeader));

    Format.formatTag = 1;
    Format.channels = audio.Channels;
    Format.samplesPerSec = audio.SampleRate;
    Format.bitsPerSample = kDecodedBits;
    // Two channels give blockAlign 4 and, at 44100 Hz, avgBytesPerSec 176400.
    Format.blockAlign = static_cast<std::uint16_t>(audio.Channels * (kDecodedBits / 8));
    Format.avgBytesPerSec = audio.SampleRate * Format.blockAlign;

    for (const TAsfAttribute& attribute : header->Attributes) {
        // Duration is the derived attribute, already without the preroll; each match assigns, so a
        // later attribute of the same name overwrites the value.
        if (WideSameStr(attribute.Name, u"Duration")) DurationValue = Number(attribute.Value, 8);
        if (WideSameStr(attribute.Name, u"Bitrate"))
            BitrateValue = static_cast<std::uint32_t>(Number(attribute.Value, 4));
        // A missing byte counts as zero, so an empty Seekable value marks the file not seekable.
        if (WideSameStr(attribute.Name, u"Seekable")) NotSeekableFlag = Number(attribute.Value, 1) == 0;
        // Every attribute becomes a tag line, the derived ones included.
        Tags().Add(WmaTagLine(attribute));
    }
    // 128-bit: a damaged duration must not overflow the product.
    const unsigned __int128 pcm =
        static_cast<unsigned __int128>(DurationValue) * Format.avgBytesPerSec / kHundredNsPerSecond;
    // Example: a duration of 20,000,000 units, two seconds, at 176400 bytes per second gives
    // 352,800 bytes.
    PcmSize = static_cast<std::int64_t>(std::min<unsigned __int128>(pcm, kMaxPcmSize));
    // Rounded down to whole frames of two bytes per channel: 352,801 bytes in stereo become
    // 352,800.
    PcmSize -= PcmSize % (2 * Format.channels);

    // Made last, after every check that may throw; its output is set to the header's channel
    // count.
    Decoder = std::make_unique<TFfmpegDecoder>(fileName, "asf");
    Decoder->SetOutput(Format.channels, false);
}

TWMAAudioFile::~TWMAAudioFile() = default;

std::int32_t TWMAAudioFile::GetBitrate()
{
    return static_cast<std::int32_t>(BitrateValue);
}

std::int32_t TWMAAudioFile::GetChannels()
{
    return Format.channels;
}

std::int64_t TWMAAudioFile::GetFileSize()
{
    return FileSize;
}

std::int64_t TWMAAudioFile::GetPosition()
{
    return Delivered;
}

std::int64_t TWMAAudioFile::GetPcmSize()
{
    return PcmSize;
}

std::int32_t TWMAAudioFile::GetSampleRate()
{
    return static_cast<std::int32_t>(Format.samplesPerSec);
}

std::int32_t TWMAAudioFile::GetBitsPerSample()
{
    return Format.bitsPerSample;
}

std::uint8_t TWMAAudioFile::GetFileType()
{
    return aftWma;
}

void TWMAAudioFile::Seek(std::int64_t pcmPosition)
{
    // Positions are byte offsets into the 16-bit output while the decoder seeks in frames: 1002
    // bytes in stereo are frame 250, reported as 1000; a negative position seeks to 0.
    const std::int64_t frameBytes = 2 * Format.channels;
    const std::int64_t whole = std::max<std::int64_t>(0, pcmPosition) / frameBytes;
    // The position changes only when the decoder's seek succeeds; otherwise its error goes to the
    // messages and GetPosition keeps the old value.
    if (Decoder->Seek(whole)) {
        Delivered = whole * frameBytes;
    } else {
        Messages().Add(Utf8ToWideText(Decoder->Error()));
    }
}

bool TWMAAudioFile::CanDecode()
{
    return true;
}

bool TWMAAudioFile::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    // A negative byteCount asks for nothing; byteCount comes back as the bytes actually decoded,
    // false meaning none came.
    const std::int64_t got = Decoder->Read(buffer, std::max(0, byteCount));
    byteCount = static_cast<std::int32_t>(got);
    Delivered += got;
    return got > 0;
}

bool TWMAAudioFile::RemoveTags(std::uint8_t)
{
    // Refused whatever the mask, as is WriteTags.
    return Refuse(kAttributesNotWritten);
}

bool TWMAAudioFile::WriteTags(std::uint8_t)
{
    return Refuse(kAttributesNotWritten);
}

} // namespace sv
