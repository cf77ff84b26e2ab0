// TAc3File: a raw AC-3 (A/52) stream. Its values come from the first frame's header, found by
// our own search; its tags are an ID3v2 tag, else an ID3v1 tag. PCM (16-bit, the stream's own
// channels) is decoded by FFmpeg from the first Read or Seek on.
//
// The search for the first frame looks at every byte offset, not only at even ones: streams
// cut out of a container or behind a tag of odd length begin anywhere. A candidate counts
// only when its codes are valid and, when the file holds a second frame, that frame's sync
// word follows where the first frame's length says.
//
// Each file has its own decoder state, so any number of AC-3 files may be open at once.
#pragma once

#include "audio/ac3/ac3_tables.h"
#include "audio/audio_file.h"
#include "audio/ffmpeg/ffmpeg_decoder.h"

#include <cstdint>
#include <memory>

namespace sv {

class EAc3Error : public Exception
{
public:
    using Exception::Exception;
};

// Bytes searched for the first frame after the leading tag before the file counts as not
// AC-3: several frames of the largest size, far more than any encoder's padding.
inline constexpr std::int64_t kMaxAc3SyncSearch = 1024 * 1024;

class TAc3File : public TAbstractAudioFile
{
public:
    // Raises EAc3Error "<soname> not found. AC3 support is not enabled" without the
    // libraries and "Invalid AC3 file" when no frame is found.
    explicit TAc3File(const WideString& fileName);
    ~TAc3File() override;

    std::int32_t GetBitrate() override;
    std::int32_t GetChannels() override;
    std::int64_t GetFileSize() override;
    std::int64_t GetPosition() override;
    std::int64_t GetPcmSize() override;
    std::int32_t GetSampleRate() override;
    std::int32_t GetBitsPerSample() override;
    std::uint8_t GetFileType() override;
    void Seek(std::int64_t pcmPosition) override;
    bool CanDecode() override;
    bool Read(std::int16_t* buffer, std::int32_t& byteCount) override;

    std::int64_t FirstFrameOffset() const { return FirstFrame; }
    const TAc3FrameHeader& FirstFrameHeader() const { return Header; }

private:
    std::unique_ptr<TFfmpegDecoder> Decoder;
    TAc3FrameHeader Header;
    std::int64_t FirstFrame = 0;
    std::int64_t FileSize = 0;
    std::int64_t PcmSize = 0;
};

} // namespace sv
