// TFLACFile: a FLAC file. Its stream values come from the STREAMINFO block; its tags are the
// ID3v2 and ID3v1 tags that some programs put on FLAC files (the file's own Vorbis comment
// block is not read).
#pragma once

#include "audio/audio_file.h"
#include "components/core/stream.h"

#include <cstdint>
#include <optional>

namespace sv {

class EFlacError : public Exception
{
public:
    using Exception::Exception;
};

// What the STREAMINFO block says, and where the audio frames begin.
struct TFlacStreamInfo
{
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int64_t totalSamples = 0; // per channel; 0 = unknown
    std::int64_t framesOffset = 0; // stream offset of the first audio frame
};

// Reads the "fLaC" marker at start and walks the metadata blocks, every length checked
// against streamSize. nullopt when the stream is not FLAC there or a block overruns it.
std::optional<TFlacStreamInfo> ReadFlacStreamInfo(TStream& stream, std::int64_t start,
                                                  std::int64_t streamSize);

class TFLACFile : public TAbstractAudioFile
{
public:
    // Raises EFlacError "Invalid FLAC file <name>" when no STREAMINFO block can be read.
    explicit TFLACFile(const WideString& fileName);

    std::int32_t GetBitrate() override;
    std::int32_t GetChannels() override;
    std::int64_t GetFileSize() override;
    std::int64_t GetPosition() override;
    std::int64_t GetPcmSize() override;
    std::int32_t GetSampleRate() override;
    std::int32_t GetBitsPerSample() override;
    std::uint8_t GetFileType() override;
    double Duration() override;
    bool CanDecode() override;
    // No decoder: delivers nothing.
    bool Read(std::int16_t* buffer, std::int32_t& byteCount) override;
    // Removes ID3v1 and ID3v2 only.
    bool RemoveTags(std::uint8_t mask) override;
    // Writes ID3v2 only: the other kinds (ID3v1 included) are ignored.
    bool WriteTags(std::uint8_t mask) override;

    const TFlacStreamInfo& StreamInfo() const { return Info; }

private:
    TFlacStreamInfo Info;
    std::int64_t FileSize = 0;
    std::int32_t Bitrate = 0;
};

} // namespace sv
