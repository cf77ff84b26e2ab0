// TApeFile: a Monkey's Audio file. Its values come from the file's descriptor and header as
// the FFmpeg demuxer reads them (no decoding at open); its tags are ID3v2, ID3v1 and APEv2
// with APEv2 first. PCM is decoded by FFmpeg from the first Read or Seek on.
//
// Sources of more than 16 bits are delivered as 16-bit PCM (the chain after the format takes
// 8 or 16 bits); GetBitsPerSample answers the delivered width, SourceBitsPerSample the file's.
// Every position and size is 64-bit: files of more than 2 GiB of PCM are measured right.
#pragma once

#include "audio/audio_file.h"
#include "audio/ffmpeg/ffmpeg_decoder.h"

#include <cstdint>
#include <memory>

namespace sv {

class EApeError : public Exception
{
public:
    using Exception::Exception;
};

class TApeFile : public TAbstractAudioFile
{
public:
    // Raises EApeError "APE format support library (<soname>) not found." without the
    // libraries, "Invalid APE file <name>" when the file is not Monkey's Audio, and the same
    // with the count and the limit behind it when it claims more channels than the decoder
    // plays.
    explicit TApeFile(const WideString& fileName);
    ~TApeFile() override;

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
    // WriteTags and RemoveTags are the base class's: ID3v1, ID3v2 then APEv2, each only when
    // its bit is in the mask, true when every one succeeded.

    std::int32_t SourceBitsPerSample() const { return SourceBits; }
    std::int64_t TotalBlocks() const { return Blocks; }

private:
    // Bytes of one block (one sample of every channel) as delivered.
    std::int64_t BlockBytes() const;

    std::unique_ptr<TFfmpegDecoder> Decoder;
    std::int32_t Channels = 0;
    std::int32_t Rate = 0;
    std::int32_t SourceBits = 0;
    std::int32_t Bits = 16;
    std::int64_t Blocks = 0;
    std::int64_t FileSize = 0;
    std::int32_t Bitrate = 0;
};

} // namespace sv
