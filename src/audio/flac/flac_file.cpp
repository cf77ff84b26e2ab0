// FLAC stream values from the STREAMINFO block, and the ID3 tags of FLAC files.
#include "audio/flac/flac_file.h"

#include "audio/tags/standard_tags.h"
#include "common/wide_file_stream.h"
#include "components/core/string_conversions.h"

#include <cmath>
#include <cstring>

namespace sv {

namespace {

constexpr std::uint8_t kBlockStreamInfo = 0;
constexpr std::uint32_t kStreamInfoSize = 34;
constexpr std::uint8_t kLastBlockFlag = 0x80;

} // namespace

std::optional<TFlacStreamInfo> ReadFlacStreamInfo(TStream& stream, std::int64_t start,
                                                  std::int64_t streamSize)
{
    if (start < 0 || streamSize - start < 4 + 4 + kStreamInfoSize) return std::nullopt;
    stream.SetPosition(start);
    unsigned char marker[4];
    if (stream.Read(marker, 4) != 4 || std::memcmp(marker, "fLaC", 4) != 0) return std::nullopt;

    TFlacStreamInfo info;
    std::int64_t pos = start + 4;
    bool first = true;
    for (;;) {
        unsigned char header[4];
        if (streamSize - pos < 4) return std::nullopt;
        stream.SetPosition(pos);
        if (stream.Read(header, 4) != 4) return std::nullopt;
        const std::uint8_t type = header[0] & 0x7F;
        const std::uint32_t length =
            (std::uint32_t(header[1]) << 16) | (std::uint32_t(header[2]) << 8) | header[3];
        pos += 4;
        if (length > streamSize - pos) return std::nullopt;
        if (first) {
            // STREAMINFO is always the first block.
            if (type != kBlockStreamInfo || length < kStreamInfoSize) return std::nullopt;
            unsigned char b[kStreamInfoSize];
            if (stream.Read(b, kStreamInfoSize) != kStreamInfoSize) return std::nullopt;
            info.sampleRate = static_cast<std::int32_t>((std::uint32_t(b[10]) << 12) |
                                                        (std::uint32_t(b[11]) << 4) | (b[12] >> 4));
            info.channels = ((b[12] >> 1) & 0x07) + 1;
            info.bitsPerSample = (((b[12] & 0x01) << 4) | (b[13] >> 4)) + 1;
            info.totalSamples = (std::int64_t(b[13] & 0x0F) << 32) | (std::int64_t(b[14]) << 24) |
                                (std::int64_t(b[15]) << 16) | (std::int64_t(b[16]) << 8) | b[17];
            if (info.sampleRate == 0) return std::nullopt; // not a valid stream
            first = false;
        }
        pos += length;
        if (header[0] & kLastBlockFlag) break;
    }
    info.framesOffset = pos;
    return info;
}

TFLACFile::TFLACFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    TWFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    FileSize = stream.Size();
    const TStandardTags tags = ReadStandardTags(stream, fileName, Tags(), tkId3v1 | tkId3v2);
    SetTagsPresent(tags.present);
    if (tags.leadingBytes > 0) SetAudioStart(tags.leadingBytes);

    auto info = ReadFlacStreamInfo(stream, AudioStart(), FileSize);
    if (!info) throw EFlacError("Invalid FLAC file " + WideToUtf8Text(fileName));
    Info = *info;
    if (Info.totalSamples > 0) {
        const std::int64_t audioBytes = FileSize - Info.framesOffset - tags.trailingBytes;
        const double seconds = double(Info.totalSamples) / Info.sampleRate;
        Bitrate = audioBytes > 0 ? static_cast<std::int32_t>(std::lround(audioBytes * 8.0 / seconds)) : 0;
    }
}

std::int32_t TFLACFile::GetBitrate()
{
    return Bitrate;
}

std::int32_t TFLACFile::GetChannels()
{
    return Info.channels;
}

std::int64_t TFLACFile::GetFileSize()
{
    return FileSize;
}

std::int64_t TFLACFile::GetPosition()
{
    return 0;
}

std::int64_t TFLACFile::GetPcmSize()
{
    return Info.totalSamples * Info.channels * ((Info.bitsPerSample + 7) / 8);
}

std::int32_t TFLACFile::GetSampleRate()
{
    return Info.sampleRate;
}

std::int32_t TFLACFile::GetBitsPerSample()
{
    return Info.bitsPerSample;
}

std::uint8_t TFLACFile::GetFileType()
{
    return aftFlac;
}

double TFLACFile::Duration()
{
    // From the sample count: bit depths like 20 do not fill whole bytes.
    return double(Info.totalSamples) / Info.sampleRate / kSecondsPerDay;
}

bool TFLACFile::CanDecode()
{
    return true;
}

bool TFLACFile::Read(std::int16_t* /*buffer*/, std::int32_t& byteCount)
{
    byteCount = 0;
    return false;
}

bool TFLACFile::RemoveTags(std::uint8_t mask)
{
    return TAbstractAudioFile::RemoveTags(mask & (tkId3v1 | tkId3v2));
}

bool TFLACFile::WriteTags(std::uint8_t mask)
{
    // An ID3v1 tag behind the last audio frame makes the format's own decoder refuse the file,
    // so none is ever added or rewritten; one already there is still read and can be removed.
    // An ID3v2 tag in front is skipped by that decoder and stays writable.
    return TAbstractAudioFile::WriteTags(mask & tkId3v2);
}

} // namespace sv
