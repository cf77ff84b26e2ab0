// TMpegAudioFile: an MPEG audio file (Layers I to III) as the library sees it: its bit rate,
// sample rate and duration from the frame headers, its tags by the APEv2, ID3v2, ID3v1
// precedence, and PCM through the decoder base.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_file.h"
#include "audio/mpeg/frame_loader.h"
#include "audio/mpeg/mpeg_decoder_base.h"
#include "audio/tags/id3v2_tag.h"

namespace sv {

class TMpegAudioFile : public TAbstractAudioFile
{
public:
    // Finds the first frame and reads the tags; raises "Invalid MPEG file <name>" when there
    // is no frame and "Unable to open the MPEG decoder" for a layer the decoder cannot take.
    explicit TMpegAudioFile(const WideString& fileName);
    ~TMpegAudioFile() override;

    std::int32_t GetBitrate() override;
    std::int32_t GetChannels() override;
    std::int64_t GetFileSize() override;
    std::int64_t GetPosition() override;
    std::int64_t GetPcmSize() override;
    std::int32_t GetSampleRate() override;
    std::int32_t GetBitsPerSample() override;
    std::uint8_t GetFileType() override;
    void Seek(std::int64_t pcmPosition) override;
    double Duration() override;
    bool CanDecode() override;
    bool Read(std::int16_t* buffer, std::int32_t& byteCount) override;
    bool WriteTags(std::uint8_t mask) override;

    TFrameLoader& Loader() { return *Loader_; }

private:
    void ReadTags();
    // Decodes the loader's current frame into destination (silence when it cannot).
    void DecodeInto(std::uint8_t* destination);

    std::unique_ptr<TFrameLoader> Loader_;
    // The ID3v2 tag as read at open (and as last written): a retitle writes it without
    // reading the tag, which may hold a large picture, again.
    std::unique_ptr<TId3V2Tag> Id3v2;
    std::unique_ptr<TMpDec> Decoder;
    std::vector<std::uint8_t> PcmBuffer;
    std::int32_t FrameBytes = 0;
    std::int32_t BytesLeft = 0;
    std::int64_t FileSize = 0;
    std::int64_t Position = 0;
};

} // namespace sv
