// TCompressor: the last stage of the PCM chain. It passes its source through and levels each
// block of 16-bit stereo PCM: the block's loudness goes through a 20-point transfer curve
// (TKnot points in a TKnotArray), the difference becomes a smoothed gain, and samples are
// limited. An automatic mode moves the curve's strength towards a target level.
#pragma once

#include "audio/audio_file.h"

#include <cstdint>
#include <vector>

namespace sv {

// One point of the curve, levels in dB (0 dB = full scale).
struct TKnot
{
    float Input = 0;
    float Output = 0;
};

using TKnotArray = std::vector<TKnot>;

class TCompressor : public TAbstractAudioFile
{
public:
    static constexpr int kKnotCount = 20;

    explicit TCompressor(TAbstractAudioFile* source); // source not owned

    void SetAmount(std::int32_t amount);
    void SetLimit(float limit);
    void SetTarget(std::int32_t target);
    void SetRange(std::int32_t range);
    void SetGate(std::int32_t gate);
    void SetFall(float coefficient);
    void SetRise(float coefficient);
    void SetEnabled(bool enabled) { Enabled = enabled; }
    void SetAutomatic(bool automatic) { Automatic = automatic; }

    std::int32_t Amount() const { return Amount_; }
    float Limit() const { return Limit_; }
    std::int32_t LimitSample() const { return LimitSample_; }
    std::int32_t Target() const { return Target_; }
    std::int32_t Range() const { return Range_; }
    std::int32_t Gate() const { return Gate_; }
    float Fall() const { return Fall_; }
    float Rise() const { return Rise_; }
    bool IsEnabled() const { return Enabled; }
    bool IsAutomatic() const { return Automatic; }
    float CurrentGain() const { return Gain; }
    const TKnotArray& Knots() const { return Knots_; }

    // The transfer curve at an input level (dB).
    double Curve(double level) const;
    // Loudness of a block of interleaved 16-bit stereo (bytes long), in dB.
    static double BlockLevel(const std::int16_t* samples, std::int32_t bytes);
    // Levels one block in place.
    void ProcessBlock(std::int16_t* samples, std::int32_t bytes);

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

private:
    TAbstractAudioFile* Source;
    TKnotArray Knots_;
    float Gain = 0;
    bool Enabled = true;
    std::int32_t Amount_ = 5;
    float Limit_ = 1;
    std::int32_t LimitSample_ = 32766;
    std::int32_t Target_ = -12;
    std::int32_t Range_ = 30;
    std::int32_t Gate_ = -60;
    float Rise_ = 0.07f;
    float Fall_ = 0.5f;
    bool Automatic = false;
};

} // namespace sv
