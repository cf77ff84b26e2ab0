// Monkey's Audio over the FFmpeg layer and the shared tag readers.
#include "audio/monkey/ape_file.h"

#include "audio/tags/standard_tags.h"
#include "components/core/path_text.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <string>

namespace sv {

namespace {

// The Monkey's Audio decoder plays mono and stereo only; a header that claims more is refused
// at open, before the stages behind the format size their buffers by the claim.
constexpr std::int32_t kMaxApeChannels = 2;

} // namespace

TApeFile::TApeFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    if (const std::string missing = MissingFfmpegLibrary(); !missing.empty())
        throw EApeError("APE format support library (" + missing + ") not found.");
    Decoder = std::make_unique<TFfmpegDecoder>(fileName, "ape");
    if (!Decoder->OpenHeader() || Decoder->Channels() <= 0 || Decoder->SampleRate() <= 0)
        throw EApeError("Invalid APE file " + WidePathToUtf8(fileName));
    if (Decoder->Channels() > kMaxApeChannels)
        throw EApeError("Invalid APE file " + WidePathToUtf8(fileName) + ": " +
                        std::to_string(Decoder->Channels()) + " channels, the decoder plays at most " +
                        std::to_string(kMaxApeChannels));
    Channels = Decoder->Channels();
    Rate = Decoder->SampleRate();
    SourceBits = Decoder->BitsPerCodedSample();
    Bits = SourceBits == 8 ? 8 : 16;
    Blocks = Decoder->TotalSamples();
    FileSize = Decoder->FileSize();
    Decoder->SetOutput(Channels, Bits == 8);

    const TStandardTags tags = ReadStandardTags(fileName, Tags());
    SetTagsPresent(tags.present);
    SetTagsReadFrom(tags.linesFrom);
    SetAudioStart(tags.leadingBytes);

    // The average over the compressed audio alone: the tags are not part of the stream.
    const std::int64_t audioBytes = FileSize - tags.leadingBytes - tags.trailingBytes;
    Bitrate = AverageBitrate(audioBytes, Blocks, Channels, Rate);
}

TApeFile::~TApeFile() = default;

std::int64_t TApeFile::BlockBytes() const
{
    return static_cast<std::int64_t>(Channels) * Bits / 8;
}

std::int32_t TApeFile::GetBitrate()
{
    return Bitrate;
}

std::int32_t TApeFile::GetChannels()
{
    return Channels;
}

std::int64_t TApeFile::GetFileSize()
{
    return FileSize;
}

std::int64_t TApeFile::GetPosition()
{
    return BlockBytes() * Decoder->Position();
}

std::int64_t TApeFile::GetPcmSize()
{
    return BlockBytes() * Blocks;
}

std::int32_t TApeFile::GetSampleRate()
{
    return Rate;
}

std::int32_t TApeFile::GetBitsPerSample()
{
    return Bits;
}

std::uint8_t TApeFile::GetFileType()
{
    return aftApe;
}

void TApeFile::Seek(std::int64_t pcmPosition)
{
    const std::int64_t block = std::max<std::int64_t>(0, pcmPosition) / BlockBytes();
    if (!Decoder->Seek(std::min(block, Blocks))) Messages().Add(Utf8ToWideText(Decoder->Error()));
}

bool TApeFile::CanDecode()
{
    return true;
}

bool TApeFile::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    const std::int64_t got = Decoder->Read(buffer, std::max(0, byteCount));
    byteCount = static_cast<std::int32_t>(got);
    return got > 0;
}

} // namespace sv
