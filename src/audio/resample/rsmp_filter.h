// TRsmpFilter: the stage of the PCM chain that presents its source at a requested channel
// count and sample rate, always as 16-bit samples. 8-bit sources are widened, channels are
// mapped (mono doubled, stereo averaged, further channels dropped) and a different sample
// rate goes through TResampler.
#pragma once

#include "audio/audio_file.h"
#include "audio/resample/resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sv {

class TRsmpFilter : public TAbstractAudioFile
{
public:
    static constexpr int kBlockBytes = 4096;

    // source is not owned. A source that reports no sample rate (0) is passed at its own
    // pace: there is no rate to convert from.
    TRsmpFilter(TAbstractAudioFile* source, std::int32_t channels, std::int32_t rate);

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

    bool RateChange() const { return rateChange_; }
    bool ChannelChange() const { return channelChange_; }
    double Factor() const { return factor_; }

private:
    // Source PCM as 16-bit samples; byteCount in and out as for Read.
    bool ReadSource16(std::uint8_t* buffer, std::int32_t& byteCount);
    // Source-channel PCM at the target rate.
    bool ReadResampled(std::uint8_t* buffer, std::int32_t& byteCount);
    bool ReadConverted(std::uint8_t* buffer, std::int32_t& byteCount);
    std::int64_t ScaleToTarget(std::int64_t sourceBytes) const;

    TAbstractAudioFile* source_;
    std::int32_t channels_;
    std::int32_t rate_;
    std::int32_t sourceChannels_;
    bool eightBit_;
    bool rateChange_ = false;
    bool channelChange_ = false;
    double factor_ = 1.0;
    std::unique_ptr<TResampler> resampler_;
    std::vector<std::uint8_t> held_;    // source bytes not yet taken by the resampler
    std::vector<std::uint8_t> pending_; // resampled bytes not yet delivered
    std::size_t pendingOffset_ = 0;
    bool sourceEnded_ = false;
    bool drained_ = false;
    std::vector<std::uint8_t> scratch_;
};

} // namespace sv
