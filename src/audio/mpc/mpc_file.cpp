// Musepack over the FFmpeg layer and the shared tag readers.
#include "audio/mpc/mpc_file.h"

#include "audio/tags/standard_tags.h"
#include "common/wide_file_stream.h"
#include "components/core/path_text.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <cstring>

namespace sv {

namespace {

// The stream header's first bytes: the magic, and for version 8 the whole "SH" packet.
constexpr std::size_t kHeaderProbe = 64;
// A version-8 packet size is a big-endian base-128 number; more digits than this would not
// fit the 64-bit sizes the format allows.
constexpr std::size_t kMaxVarintBytes = 9;
constexpr std::int32_t kSv8Rates[4] = {44100, 48000, 37800, 32000};
// Samples per channel of one Musepack frame, in both stream versions.
constexpr std::uint64_t kSamplesPerFrame = 1152;
// Each version-7 frame starts with its length in 20 bits: no frame is shorter.
constexpr std::uint64_t kMinSv7FrameBits = 20;
// A version-8 packet is at least its two-letter key and a one-byte size; an audio packet holds
// at most 4^7 frames (the header's frames-per-packet code has three bits).
constexpr std::uint64_t kMinSv8PacketBytes = 3;
// The Musepack decoders play mono and stereo only (a version-7 stream is always stereo; the
// version-8 header has room for 16 channels): a stream that claims more is refused at open.
constexpr std::int32_t kMaxMpcChannels = 2;
// The 16-bit PCM of the whole stream must have a size a 64-bit count holds, with room to spare.
constexpr std::uint64_t kMaxPcmBytes = std::uint64_t(1) << 60;

struct TMusepackHeader
{
    int version = 0;           // 7 or 8; 0 when neither magic is there
    std::int64_t samples = -1; // per channel, after the encoder's leading silence; -1 unknown
    std::int32_t rate = 0;
    std::int32_t channels = 0;
};

// Whether the 16-bit PCM of count samples per channel has a size a 64-bit count holds.
bool PcmFits(std::uint64_t count, std::int32_t channels)
{
    return channels > 0 &&
           static_cast<unsigned __int128>(count) * 2 * static_cast<std::uint64_t>(channels) <= kMaxPcmBytes;
}

// Whether the bytes of a stream after its header can hold count samples, in units (frames,
// packets) of at most framesPerUnit frames that each take at least minUnitBits: a count from a
// damaged or forged header is refused before any size or duration is computed from it.
bool CountFits(std::uint64_t count, std::int32_t channels, std::int64_t bytes, std::uint64_t framesPerUnit,
               std::uint64_t minUnitBits)
{
    const unsigned __int128 units = bytes > 0 ? static_cast<unsigned __int128>(bytes) * 8 / minUnitBits
                                              : static_cast<unsigned __int128>(0);
    return count <= units * framesPerUnit * kSamplesPerFrame && PcmFits(count, channels);
}

// Reads one base-128 number at bytes[at]; false when it runs past the end or too long.
bool ReadVarint(const unsigned char* bytes, std::size_t size, std::size_t& at, std::uint64_t& value)
{
    value = 0;
    for (std::size_t n = 0; n < kMaxVarintBytes && at < size; ++n) {
        const unsigned char b = bytes[at++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// The magic at offset ("MP+" with version nibble 7, or "MPCK"), and for version 8 the values
// of the stream header packet, which must come first. The stream ends trailingBytes (its tags)
// before the end of the file; a frame or sample count it cannot hold makes it no stream.
TMusepackHeader ReadMusepackHeader(const WideString& fileName, std::int64_t offset,
                                   std::int64_t trailingBytes)
{
    TMusepackHeader header;
    TWFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    const std::int64_t streamEnd = stream.Size() - std::max<std::int64_t>(0, trailingBytes);
    if (offset < 0 || streamEnd - offset < 4) return header;
    stream.SetPosition(offset);
    unsigned char bytes[kHeaderProbe] = {};
    const std::size_t size = static_cast<std::size_t>(stream.Read(bytes, kHeaderProbe));
    if (size >= 8 && std::memcmp(bytes, "MP+", 3) == 0 && (bytes[3] & 0x0F) == 7) {
        // A version-7 stream without frames is no stream. The stream's channels are in the
        // header's later fields: two is the most the version knows.
        const std::uint32_t frames =
            bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (std::uint32_t(bytes[7]) << 24);
        if (frames > 0 && CountFits(std::uint64_t(frames) * kSamplesPerFrame, 2, streamEnd - offset - 8, 1,
                                    kMinSv7FrameBits))
            header.version = 7;
        return header;
    }
    if (size < 4 || std::memcmp(bytes, "MPCK", 4) != 0) return header;
    std::size_t at = 4;
    std::uint64_t packetSize = 0;
    if (size < at + 2 || std::memcmp(bytes + at, "SH", 2) != 0) return header;
    at += 2;
    const std::size_t packetStart = at - 2;
    if (!ReadVarint(bytes, size, at, packetSize) || packetSize > size - packetStart) return header;
    const std::size_t end = packetStart + static_cast<std::size_t>(packetSize);
    at += 4; // CRC
    if (at + 1 > end || bytes[at++] != 8) return header;
    std::uint64_t samples = 0;
    std::uint64_t silence = 0;
    if (!ReadVarint(bytes, end, at, samples) || !ReadVarint(bytes, end, at, silence) || at + 2 > end)
        return header;
    header.version = 8;
    header.rate = kSv8Rates[(bytes[at] >> 5) & 0x03];
    header.channels = (bytes[at + 1] >> 4) + 1;
    const std::uint64_t framesPerPacket = std::uint64_t(1) << (2 * (bytes[at + 1] & 0x07));
    const std::int64_t afterHeader = streamEnd - offset - static_cast<std::int64_t>(end);
    if (samples >= silence &&
        CountFits(samples, header.channels, afterHeader, framesPerPacket, kMinSv8PacketBytes * 8))
        header.samples = static_cast<std::int64_t>(samples - silence);
    return header;
}

// Version 8 without a readable stream header is refused: nothing else says what it holds.
bool Usable(const TMusepackHeader& header)
{
    return header.version == 7 || (header.version == 8 && header.samples >= 0);
}

} // namespace

TMpcFile::TMpcFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    if (const std::string missing = MissingFfmpegLibrary(); !missing.empty())
        throw EMpcError("File " + missing +
                        " not found in the path. This file is needed to activate the MusePack support");
    const std::string notMpc = "\"" + WidePathToUtf8(fileName) + "\" is not a MPC bitstream";

    const TStandardTags tags = ReadStandardTags(fileName, Tags());
    const TMusepackHeader header = ReadMusepackHeader(fileName, tags.leadingBytes, tags.trailingBytes);
    Version = header.version;
    if (!Usable(header)) throw EMpcError(notMpc);
    Decoder = std::make_unique<TFfmpegDecoder>(fileName, Version == 8 ? "mpc8" : "mpc");
    if (!Decoder->OpenHeader() || Decoder->Channels() <= 0 || Decoder->SampleRate() <= 0)
        throw EMpcError(notMpc);
    if (Decoder->Channels() > kMaxMpcChannels)
        throw EMpcError(notMpc + ": " + std::to_string(Decoder->Channels()) +
                        " channels, the decoder plays at most " + std::to_string(kMaxMpcChannels));
    Channels = Decoder->Channels();
    Rate = Decoder->SampleRate();
    // The demuxer counts whole frames; the stream header knows the true length.
    TotalSamples = header.samples >= 0 ? header.samples : Decoder->TotalSamples();
    // The stream header's counts were checked against the file; what the demuxer made of them
    // must give a PCM size as well.
    if (TotalSamples < 0 || !PcmFits(static_cast<std::uint64_t>(TotalSamples), Channels))
        throw EMpcError(notMpc);
    if (header.rate > 0) Rate = header.rate;
    FileSize = Decoder->FileSize();
    Decoder->SetOutput(Channels, false);

    SetTagsPresent(tags.present);
    SetTagsReadFrom(tags.linesFrom);
    SetAudioStart(tags.leadingBytes);

    const std::int64_t audioBytes = FileSize - tags.leadingBytes - tags.trailingBytes;
    Bitrate = AverageBitrate(audioBytes, TotalSamples, Channels, Rate);
}

TMpcFile::~TMpcFile() = default;

std::int32_t TMpcFile::GetBitrate()
{
    return Bitrate;
}

std::int32_t TMpcFile::GetChannels()
{
    return Channels;
}

std::int64_t TMpcFile::GetFileSize()
{
    return FileSize;
}

std::int64_t TMpcFile::GetPosition()
{
    return Decoder->Position() * 2 * Channels;
}

std::int64_t TMpcFile::GetPcmSize()
{
    return TotalSamples * 2 * Channels;
}

std::int32_t TMpcFile::GetSampleRate()
{
    return Rate;
}

std::int32_t TMpcFile::GetBitsPerSample()
{
    return 16;
}

std::uint8_t TMpcFile::GetFileType()
{
    return aftMpc;
}

void TMpcFile::Seek(std::int64_t pcmPosition)
{
    const std::int64_t sample = std::max<std::int64_t>(0, pcmPosition) / (2 * Channels);
    if (!Decoder->Seek(std::min(sample, TotalSamples))) Messages().Add(Utf8ToWideText(Decoder->Error()));
}

bool TMpcFile::CanDecode()
{
    return true;
}

bool TMpcFile::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    // The decoder runs on to the end of the last whole frame; the stream ends before.
    const std::int64_t left = std::max<std::int64_t>(0, GetPcmSize() - GetPosition());
    const std::int64_t got = Decoder->Read(buffer, std::min<std::int64_t>(std::max(0, byteCount), left));
    byteCount = static_cast<std::int32_t>(got);
    return got > 0;
}

} // namespace sv
