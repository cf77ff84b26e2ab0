// TMpcFile: a Musepack file (stream versions 7 and 8). Its values come from the stream header
// as the FFmpeg demuxer reads it (no decoding at open); its tags are ID3v2, ID3v1 and APEv2
// with APEv2 first. PCM (16-bit) is decoded by FFmpeg from the first Read or Seek on.
#pragma once

#include "audio/audio_file.h"
#include "audio/ffmpeg/ffmpeg_decoder.h"

#include <cstdint>
#include <memory>

namespace sv {

class EMpcError : public Exception
{
public:
    using Exception::Exception;
};

class TMpcFile : public TAbstractAudioFile
{
public:
    // Raises EMpcError "File <soname> not found in the path. ..." without the libraries and
    // "\"<name>\" is not a MPC bitstream" when the file is not Musepack.
    explicit TMpcFile(const WideString& fileName);
    ~TMpcFile() override;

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

    // 7 or 8.
    int StreamVersion() const { return Version; }

private:
    std::unique_ptr<TFfmpegDecoder> Decoder;
    int Version = 0;
    std::int32_t Channels = 0;
    std::int32_t Rate = 0;
    std::int64_t TotalSamples = 0;
    std::int64_t FileSize = 0;
    std::int32_t Bitrate = 0;
};

} // namespace sv
