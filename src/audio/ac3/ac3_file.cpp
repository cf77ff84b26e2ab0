// Raw AC-3 streams: our own frame search and tables, FFmpeg's decoder.
#include "audio/ac3/ac3_file.h"

#include "audio/tags/standard_tags.h"
#include "common/wide_file_stream.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <vector>

namespace sv {

namespace {

struct FoundFrame
{
    std::int64_t offset = 0;
    TAc3FrameHeader header;
};

// Searches [from, end) at every byte offset for a frame whose successor (when the file has
// room for one) starts with the sync word too. Reads a small window at a time: the frame is
// almost always at its very start.
std::optional<FoundFrame> FindFirstFrame(TStream& stream, std::int64_t from, std::int64_t end)
{
    constexpr std::int64_t kWindow = 4096;
    const std::int64_t limit = std::min(end, from + kMaxAc3SyncSearch);
    std::vector<std::uint8_t> window;
    for (std::int64_t start = from; limit - start >= static_cast<std::int64_t>(kAc3HeaderBytes);) {
        const std::int64_t length = std::min(kWindow, limit - start);
        window.resize(static_cast<std::size_t>(length));
        stream.SetPosition(start);
        if (stream.Read(window.data(), length) != length) return std::nullopt;
        std::size_t at = 0;
        for (; at + kAc3HeaderBytes <= window.size(); ++at) {
            if (window[at] != kAc3Sync0 || window[at + 1] != kAc3Sync1) continue;
            const auto header = ParseAc3FrameHeader(window.data() + at);
            if (!header) continue;
            const std::int64_t offset = start + static_cast<std::int64_t>(at);
            const std::int64_t next = offset + header->frameBytes;
            if (next + 2 <= end) {
                std::uint8_t sync[2] = {};
                stream.SetPosition(next);
                if (stream.Read(sync, 2) != 2 || sync[0] != kAc3Sync0 || sync[1] != kAc3Sync1) continue;
            }
            return FoundFrame{offset, *header};
        }
        // The next window starts where a header no longer fitted in this one.
        start += static_cast<std::int64_t>(at);
    }
    return std::nullopt;
}

} // namespace

TAc3File::TAc3File(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    if (const std::string missing = MissingFfmpegLibrary(); !missing.empty())
        throw EAc3Error(missing + " not found. AC3 support is not enabled");
    TWFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    FileSize = stream.Size();

    const TStandardTags tags = ReadStandardTags(stream, fileName, Tags(), tkId3v1 | tkId3v2);
    SetTagsPresent(tags.present);
    SetTagsReadFrom(tags.linesFrom);
    if (tags.leadingBytes > 0) SetAudioStart(tags.leadingBytes);
    if (tags.present == 0) Tags().Add(u"DECODER=" + Utf8ToWideText(kAvCodecSoName));

    const std::int64_t audioEnd = FileSize - tags.trailingBytes;
    const auto first = FindFirstFrame(stream, AudioStart(), audioEnd);
    if (!first) throw EAc3Error("Invalid AC3 file");
    FirstFrame = first->offset;
    Header = first->header;
    // Frames at 44.1 kHz alternate between two lengths; the nominal bit rate gives their
    // average, and so the number of frames, for every rate.
    const __int128 frameBits = static_cast<__int128>(Header.bitrate) * kAc3SamplesPerFrame;
    const __int128 frames =
        (static_cast<__int128>(audioEnd - FirstFrame) * 8 * Header.sampleRate + frameBits / 2) / frameBits;
    PcmSize = static_cast<std::int64_t>(frames) * kAc3SamplesPerFrame * 2 * Header.channels;

    Decoder = std::make_unique<TFfmpegDecoder>(fileName, "ac3");
    Decoder->SetOutput(Header.channels, false);
}

TAc3File::~TAc3File() = default;

std::int32_t TAc3File::GetBitrate()
{
    return Header.bitrate;
}

std::int32_t TAc3File::GetChannels()
{
    return Header.channels;
}

std::int64_t TAc3File::GetFileSize()
{
    return FileSize;
}

std::int64_t TAc3File::GetPosition()
{
    return Decoder->Position() * 2 * Header.channels;
}

std::int64_t TAc3File::GetPcmSize()
{
    return PcmSize;
}

std::int32_t TAc3File::GetSampleRate()
{
    return Header.sampleRate;
}

std::int32_t TAc3File::GetBitsPerSample()
{
    return 16;
}

std::uint8_t TAc3File::GetFileType()
{
    return aftAc3;
}

void TAc3File::Seek(std::int64_t pcmPosition)
{
    const std::int64_t sample = std::max<std::int64_t>(0, pcmPosition) / (2 * Header.channels);
    if (!Decoder->Seek(sample)) Messages().Add(Utf8ToWideText(Decoder->Error()));
}

bool TAc3File::CanDecode()
{
    return true;
}

bool TAc3File::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    const std::int64_t got = Decoder->Read(buffer, std::max(0, byteCount));
    byteCount = static_cast<std::int32_t>(got);
    return got > 0;
}

} // namespace sv
