// The dynamics compressor stage.
#include "audio/compressor.h"

#include <algorithm>
#include <cmath>

namespace sv {

// The knots start as the identity, with Output equal to Input, and are laid out in ascending
// Input.
TCompressor::TCompressor(TAbstractAudioFile* source) : TAbstractAudioFile(source->FileName()), Source(source)
{
    // Knot inputs from -95.24 dB up to -4.76 dB in steps of 100/21 dB.
    for (int n = kKnotCount - 1; n >= 0; --n) {
        const float input = -static_cast<float>(n + 1) * 100.0f / 21.0f;
        // Curve walks the knots in this ascending order.
        Knots_.push_back({input, input});
    }
    SetAmount(5);
    Enabled = true;
    SetLimit(1);
    Automatic = false;
    SetTarget(-12);
    SetRange(30);
    SetGate(-60);
    Fall_ = 0.5f;
    Rise_ = 0.07f;
}

void TCompressor::SetAmount(std::int32_t amount)
{
    Amount_ = amount;
    // Amount_ keeps the raw value, but the curve uses at most 49. Each knot moves k/50 of the way
    // toward 0 dB: input -50 with k 5 gives -45.
    const std::int32_t k = std::clamp(amount, 0, 49);
    for (TKnot& knot : Knots_)
        knot.Output = knot.Input + (0 - knot.Input) / 50 * static_cast<float>(k);
}

void TCompressor::SetLimit(float limit)
{
    // 32766 is full scale, so a limit of 0.5 gives 16383.
    Limit_ = std::min(std::fabs(limit), 1.0f);
    LimitSample_ = static_cast<std::int32_t>(std::lround(Limit_ * 32766));
}

void TCompressor::SetTarget(std::int32_t target)
{
    Target_ = std::clamp(target, -100, 0);
}

void TCompressor::SetRange(std::int32_t range)
{
    Range_ = std::clamp(range, 0, 100);
}

void TCompressor::SetGate(std::int32_t gate)
{
    // Any gate above -40 becomes -40, and anything below -100 becomes -100.
    Gate_ = gate >= -39 ? -40 : std::max(gate, -100);
}

void TCompressor::SetFall(float coefficient)
{
    Fall_ = std::clamp(coefficient, 0.0f, 1.0f);
}

void TCompressor::SetRise(float coefficient)
{
    Rise_ = std::clamp(coefficient, 0.0f, 1.0f);
}

double TCompressor::Curve(double x) const
{
    // Levels at or above 0 dB pass unchanged.
    if (x >= 0) return x;
    double x0 = -100, y0 = -100;
    // Points below x become the new left end. The first point at or above x closes the segment and
    // is interpolated; equal ends use slope 1.
    auto segment = [&](double x1, double y1, double& result) {
        if (x1 < x) {
            x0 = x1;
            y0 = y1;
            return false;
        }
        const double slope = x1 == x0 ? 1.0 : (y1 - y0) / (x1 - x0);
        result = slope * x + (y0 - x0 * slope);
        return true;
    };
    double result = x;
    if (segment(-100, -100, result)) return result;
    for (const TKnot& knot : Knots_)
        if (segment(knot.Input, knot.Output, result)) return result;
    // Past the last knot the line runs to (0, last Output), so it is flat up to 0 dB.
    segment(0, Knots_.back().Output, result);
    return result;
}

double TCompressor::BlockLevel(const std::int16_t* samples, std::int32_t bytes)
{
    // Squares each stereo pair's mid value, but divides by the count of values, not pairs.
    const std::int32_t values = bytes / 2;
    double sum = 0;
    for (std::int32_t i = 0; i < values - 1; i += 2) {
        const double mid = (double(samples[i]) + samples[i + 1]) * 0.5;
        sum += mid * mid;
    }
    double mean = values > 0 ? sum / values : 0;
    // A silent or empty block counts as mean 10, giving about -80.3 dB rather than log10(0). The
    // factor 2^-30 is 32768 squared, so a full-scale mean gives 0 dB.
    if (bytes < 2 || mean == 0) mean = 10.0;
    return 10.0 * std::log10(mean * std::ldexp(1.0, -30));
}

void TCompressor::ProcessBlock(std::int16_t* samples, std::int32_t bytes)
{
    const double level = BlockLevel(samples, bytes);
    const double out = Curve(level);
    const double diff = out - level;
    // Smoothing uses Rise_ when the gain must go up and Fall_ when it must go down. With Gain 0,
    // diff 5 and Rise_ 0.07, the new Gain is 0.35.
    const float c = diff > Gain ? Rise_ : Fall_;
    Gain = static_cast<float>(Gain * (1 - c) + diff * c);

    const double factor = std::pow(10.0, Gain / 20.0);
    const std::int32_t values = bytes / 2;
    for (std::int32_t i = 0; i < values - 1; i += 2) {
        for (int k = 0; k < 2; ++k) {
            const auto s = static_cast<std::int64_t>(samples[i + k] * factor); // toward zero
            samples[i + k] =
                static_cast<std::int16_t>(std::clamp<std::int64_t>(s, -LimitSample_, LimitSample_));
        }
    }

    // Only blocks at or above the gate adjust Amount_, by one per block: down when the output is
    // above target, up when it is below target minus range.
    if (Automatic && level >= Gate_) {
        if (out > Target_ && Amount_ > 0)
            SetAmount(Amount_ - 1);
        else if (out < Target_ - std::abs(Range_) && Amount_ < 100)
            SetAmount(Amount_ + 1);
    }
}

std::int32_t TCompressor::GetBitrate()
{
    // The stream's properties and Seek all delegate to Source.
    return Source->GetBitrate();
}

std::int32_t TCompressor::GetChannels()
{
    return Source->GetChannels();
}

std::int64_t TCompressor::GetFileSize()
{
    return Source->GetFileSize();
}

std::int64_t TCompressor::GetPosition()
{
    return Source->GetPosition();
}

std::int64_t TCompressor::GetPcmSize()
{
    return Source->GetPcmSize();
}

std::int32_t TCompressor::GetSampleRate()
{
    return Source->GetSampleRate();
}

std::int32_t TCompressor::GetBitsPerSample()
{
    return Source->GetBitsPerSample();
}

std::uint8_t TCompressor::GetFileType()
{
    return Source->GetFileType();
}

void TCompressor::Seek(std::int64_t pcmPosition)
{
    Source->Seek(pcmPosition);
}

bool TCompressor::CanDecode()
{
    return true;
}

bool TCompressor::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    const bool result = Source->Read(buffer, byteCount);
    // Levels the bytes the source reported, even when the read answered false.
    if (Enabled) ProcessBlock(buffer, byteCount);
    return result;
}

} // namespace sv
