// TWMAAudioFile: Windows Media Audio in an ASF file. The values and the tag lines come from the
// ASF header, read by our own parser (no decoding at open); PCM is decoded by FFmpeg from the
// first Read or Seek on, and the wave format reported is that PCM's (16-bit). Tags are read
// only: writing and removing them does nothing.
#pragma once

#include "audio/audio_file.h"
#include "audio/ffmpeg/ffmpeg_decoder.h"
#include "audio/wav/wav_file.h"
#include "audio/wma/asf_header.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace sv {

class EWmaError : public Exception
{
public:
    using Exception::Exception;
};

// The common tag name of a Windows Media attribute: the table's, searched from its last pair
// to its first with names compared case-blind; a name not in the table stays as it is.
WideString WmaCommonTagName(std::u16string_view attributeName);

// The tag line of one attribute.
WideString WmaTagLine(const TAsfAttribute& attribute);

// The result codes the messages carry, as the Windows Media runtime would report them.
inline constexpr std::uint32_t kWmFileNotFound = 0x80070002;  // the file cannot be opened
inline constexpr std::uint32_t kWmInvalidHeader = 0xC00D0BBD; // the header cannot be parsed

class TWMAAudioFile : public TAbstractAudioFile
{
public:
    // Raises EWmaError with the runtime's messages: the library not found, "Failed to open the
    // wm file - 0x%.8x", "This Windows Media file contains too many outputs (%d)", "WMA
    // doesn't contains Audio data".
    explicit TWMAAudioFile(const WideString& fileName);
    ~TWMAAudioFile() override;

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
    bool RemoveTags(std::uint8_t mask) override;
    bool WriteTags(std::uint8_t mask) override;

    // The delivered PCM's (16-bit) wave format.
    const TWaveFormat& WaveFormat() const { return Format; }
    std::uint64_t DurationAttribute() const { return DurationValue; } // 100 ns units
    bool NotSeekable() const { return NotSeekableFlag; }

private:
    std::unique_ptr<TFfmpegDecoder> Decoder;
    TWaveFormat Format;
    std::int64_t FileSize = 0;
    std::uint64_t DurationValue = 0;
    std::uint32_t BitrateValue = 0;
    bool NotSeekableFlag = false;
    std::int64_t PcmSize = 0;
    std::int64_t Delivered = 0;
};

} // namespace sv
