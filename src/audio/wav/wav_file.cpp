// RIFF chunk headers and the PCM WAV format.
#include "audio/wav/wav_file.h"

#include "audio/tags/standard_tags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

namespace sv {

namespace {

constexpr std::array<const char*, 7> kKnownIds = {"RIFF", "LIST", "fmt", "data", "fact", "DISP", "PAD "};
constexpr std::size_t kFormatRecordSize = 18;
// The stage behind the format takes its source a block of 4,096 bytes at a time, as 16-bit
// samples, and keeps only whole sample frames: a frame of more channels than fit one block
// never plays. A header that claims more is refused at open, before that stage sizes its
// buffers by the claim (a block for every channel).
constexpr std::uint16_t kMaxWavChannels = 2048;

std::uint32_t Le32(const unsigned char* b)
{
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

std::uint16_t Le16(const unsigned char* b)
{
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

} // namespace

bool TWaveChunk::IdentifyKind()
{
    Kind = wckUnknown;
    for (std::size_t i = 0; i < kKnownIds.size(); ++i) {
        const std::size_t n = std::strlen(kKnownIds[i]);
        if (std::memcmp(Id, kKnownIds[i], n) == 0) {
            Kind = static_cast<std::int32_t>(i);
            break;
        }
    }
    return Kind != wckUnknown;
}

bool TWaveChunk::ReadHeader(TStream& stream)
{
    Level = 0;
    HeaderStart_ = stream.Position();
    unsigned char header[8] = {};
    Complete = stream.Read(header, 8) == 8;
    std::memcpy(Id, header, 4);
    Size = Le32(header + 4);
    const bool known = Complete && IdentifyKind();
    if (!Complete) Kind = wckUnknown;
    if (known && HasFormType()) Complete = stream.Read(FormType, 4) == 4;
    DataStart_ = stream.Position();
    return known;
}

TWavAudioFile::TWavAudioFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    Stream = std::make_unique<TWFileStream>(fileName, fmOpenRead | fmShareDenyNone);
    StreamSize = Stream->Size();
    // The tags other programs put on a WAV file, with the precedence of the other formats
    // without tags of their own: an ID3v2 tag in front of "RIFF", APEv2 and ID3v1 behind the
    // RIFF chunk.
    const TStandardTags tags = ReadStandardTags(*Stream, fileName, Tags());
    SetTagsPresent(tags.present);
    SetTagsReadFrom(tags.linesFrom);
    const std::int64_t start = tags.leadingBytes;
    Stream->SetPosition(start);

    TWaveChunk chunk;
    if (!chunk.ReadHeader(*Stream)) throw EWavError("Bad .wav format. RIFF chunk not found");
    if (chunk.Kind != wckRiff) throw EWavError("Bad .wav format. 1st chunk is not an RIFF chunk");

    bool haveData = false;
    while (Stream->Position() < StreamSize) {
        chunk.ReadHeader(*Stream);
        if (!chunk.Complete) break;
        if (chunk.Kind == wckFmt) {
            unsigned char record[kFormatRecordSize] = {};
            const auto n = std::min<std::size_t>(chunk.Size, kFormatRecordSize);
            Stream->Read(record, static_cast<std::int64_t>(n));
            Fmt.formatTag = Le16(record);
            Fmt.channels = Le16(record + 2);
            Fmt.samplesPerSec = Le32(record + 4);
            Fmt.avgBytesPerSec = Le32(record + 8);
            Fmt.blockAlign = Le16(record + 12);
            Fmt.bitsPerSample = Le16(record + 14);
            Fmt.extraSize = Le16(record + 16);
        } else if (chunk.Kind == wckData) {
            haveData = true;
            DataStart_ = chunk.DataStart();
            // Streaming writers leave the size at its maximum; the file tells the truth.
            DataSize = std::min<std::int64_t>(chunk.Size, StreamSize - DataStart_);
            break;
        }
        // Skip from the header, not from where reading stopped: "LIST" has read its form
        // type already, "fmt " may be longer than the record.
        Stream->SetPosition(chunk.NextChunk());
    }
    if (Fmt.formatTag == 0) throw EWavError("Bad .wav format. Can't find FMT chunk");
    if (Fmt.formatTag != 1) throw EWavError("Bad .wav format. Only PCM data is supported");
    if (!haveData) throw EWavError("Bad .wav format. Can't find audio data");
    if (Fmt.channels > kMaxWavChannels)
        throw EWavError("Bad .wav format. " + std::to_string(Fmt.channels) + " channels, at most " +
                        std::to_string(kMaxWavChannels) + " can be played");
    Stream->SetPosition(DataStart_);
}

std::int32_t TWavAudioFile::GetBitrate()
{
    const std::int64_t rate = std::int64_t(Fmt.channels) * Fmt.samplesPerSec * Fmt.bitsPerSample;
    return static_cast<std::int32_t>(std::min<std::int64_t>(rate, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TWavAudioFile::GetChannels()
{
    return Fmt.channels;
}

std::int64_t TWavAudioFile::GetFileSize()
{
    return StreamSize;
}

std::int64_t TWavAudioFile::GetPosition()
{
    return Stream->Position() - DataStart_;
}

std::int64_t TWavAudioFile::GetPcmSize()
{
    return DataSize;
}

std::int32_t TWavAudioFile::GetSampleRate()
{
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(Fmt.samplesPerSec, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TWavAudioFile::GetBitsPerSample()
{
    return Fmt.bitsPerSample;
}

std::uint8_t TWavAudioFile::GetFileType()
{
    return aftWav;
}

void TWavAudioFile::Seek(std::int64_t pcmPosition)
{
    const std::int64_t frame = std::max<std::int64_t>(1, std::int64_t(Fmt.channels) * Fmt.bitsPerSample / 8);
    const std::int64_t p = std::clamp<std::int64_t>(pcmPosition, 0, DataSize);
    Stream->SetPosition(DataStart_ + (p / frame) * frame);
}

bool TWavAudioFile::WriteTags(std::uint8_t mask)
{
    // WAV readers expect the file to begin with "RIFF": no ID3v2 tag is put in front of it.
    // One another program put there is kept in step, the file as readable as it was.
    if ((mask & tkId3v2) && !(TagsPresent() & tkId3v2)) {
        mask = static_cast<std::uint8_t>(mask & ~tkId3v2);
        if (!(mask & (tkId3v1 | tkApeV2))) return Refuse(kNoId3v2InFrontOfRiff);
    }
    return TAbstractAudioFile::WriteTags(mask);
}

bool TWavAudioFile::CanDecode()
{
    return true;
}

bool TWavAudioFile::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    const std::int32_t wanted = std::max(0, byteCount);
    const std::int64_t left = std::max<std::int64_t>(0, DataStart_ + DataSize - Stream->Position());
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, left));
    std::int64_t got = n > 0 ? Stream->Read(buffer, n) : 0;
    if (got < 0) got = 0;
    std::memset(reinterpret_cast<char*>(buffer) + got, 0, static_cast<std::size_t>(wanted - got));
    byteCount = static_cast<std::int32_t>(got);
    return got > 0;
}

} // namespace sv
