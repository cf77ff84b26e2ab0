// TFfmpegDecoder: one audio stream of a file, demuxed and decoded by the FFmpeg libraries and
// delivered as interleaved little-endian PCM, 16-bit signed (or 8-bit unsigned for 8-bit
// sources, as WAV holds them). The libraries read through our own file stream (64-bit
// positions, wide paths); nothing is decoded until PCM is asked for, so opening only reads the
// container's header.
//
// Positions are counted in sample frames (one sample of every channel). A seek goes to the
// container's nearest earlier entry point and then decodes forward, dropping samples, so the
// first sample delivered after a seek is exactly the one asked for whenever the container
// gives presentation times in samples.
#pragma once

#include "audio/ffmpeg/ffmpeg_bindings.h"
#include "common/wide_file_stream.h"
#include "components/core/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sv {

class TFfmpegDecoder
{
public:
    // formatName: the demuxer to use ("ape", "mpc8", "ac3", "asf", ...); nothing is opened yet.
    TFfmpegDecoder(const WideString& fileName, std::string formatName);
    ~TFfmpegDecoder();
    TFfmpegDecoder(const TFfmpegDecoder&) = delete;
    TFfmpegDecoder& operator=(const TFfmpegDecoder&) = delete;

    // Reads the container's header and finds its first audio stream. False (the reason in
    // Error()) when the libraries are missing or the demuxer refuses the file. Called again
    // after a success it answers true at once.
    bool OpenHeader();

    // What the container's header says; 0 when it does not say.
    std::int32_t SampleRate() const { return sampleRate_; }
    std::int32_t Channels() const { return channels_; }
    std::int32_t BitsPerCodedSample() const { return bitsPerCodedSample_; }
    std::int64_t TotalSamples() const { return totalSamples_; } // per channel
    std::int64_t ContainerBitrate() const { return bitrate_; }  // bit/s
    std::int64_t FileSize() const { return fileSize_; }

    // The shape of the delivered PCM: channels as the header says (a decoded frame with other
    // channels is mapped onto them), 16-bit unless eightBit.
    void SetOutput(std::int32_t channels, bool eightBit);
    std::int32_t BytesPerSampleFrame() const { return outChannels_ * (eightBit_ ? 1 : 2); }

    // Fills up to byteCount bytes with whole sample frames; answers the bytes written, 0 at the
    // end of the stream or on a decoding failure (see Error()).
    std::int64_t Read(void* buffer, std::int64_t byteCount);
    // Goes to sample frame `sample`; false when the container cannot seek there.
    bool Seek(std::int64_t sample);
    // The next sample frame Read delivers.
    std::int64_t Position() const { return position_; }

    const std::string& Error() const { return error_; }

private:
    bool OpenCodec();
    // Decodes the next frame into pending_; false at the end or on failure.
    bool DecodeMore();
    void AppendFrame(const AVFrame& frame);
    void Close();

    static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t SeekStream(void* opaque, std::int64_t offset, int whence);

    WideString fileName_;
    std::string formatName_;
    std::unique_ptr<TWFileStream> stream_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int streamIndex_ = -1;
    bool headerOpen_ = false;
    bool codecFailed_ = false;
    bool draining_ = false;
    bool ended_ = false;
    bool startKnown_ = false;
    std::int64_t startTime_ = 0; // the stream time of sample 0 (the first decoded frame's)

    std::int32_t sampleRate_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t bitsPerCodedSample_ = 0;
    std::int64_t totalSamples_ = 0;
    std::int64_t bitrate_ = 0;
    std::int64_t fileSize_ = 0;

    std::int32_t outChannels_ = 0;
    bool eightBit_ = false;
    std::vector<std::uint8_t> pending_; // converted PCM not delivered yet
    std::size_t pendingOffset_ = 0;
    std::int64_t position_ = 0;    // sample frame of the next byte delivered
    std::int64_t skipTo_ = -1;     // after a seek: drop decoded samples before this one
    std::int64_t skipCursor_ = -1; // while dropping: the sample frame after the last frame seen
    std::string error_;
};

} // namespace sv
