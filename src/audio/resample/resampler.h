// TResampler: sample-rate conversion by band-limited interpolation. Each output sample is
// the input filtered by a windowed-sinc lowpass at the output's time, taken from a fixed
// filter table in integer fixed point (15 bits of time fraction, 256 table entries per zero
// crossing). A linear-interpolation mode is there for cheap previews.
//
// All state (time register, buffers, counters) belongs to the instance: files are opened and
// read from worker threads, several resamplers may run at once.
#pragma once

#include "components/core/exceptions.h"

#include <cstdint>
#include <vector>

namespace sv {

class EResampleError : public Exception
{
public:
    using Exception::Exception;
};

// One filter design: the right wing of the impulse response and its neighbour differences.
struct TResampleFilter
{
    std::vector<std::int32_t> wing;
    std::vector<std::int32_t> differences;
    std::int32_t zeroCrossings = 0; // filter length multiple (both wings)
    std::int32_t gain = 0;
};

// The two designs: small (1536 entries, 13 crossings, gain 12471) and large (8192, 65, 14008).
const TResampleFilter& SmallResampleFilter();
const TResampleFilter& LargeResampleFilter();

class TResampler
{
public:
    static constexpr int kBlockSamples = 4096; // per channel and pass
    static constexpr int kPhaseBits = 15;
    static constexpr std::uint32_t kPhaseMask = 0x7FFF;
    static constexpr int kTableStep = 256; // entries per zero crossing

    TResampler(bool interpolate, bool large, bool linear);

    // Raises EResampleError unless factor (output rate / input rate) is finite and positive
    // and channels is at least 1, or when the filter's reach does not fit a block
    // ("IBUFFSIZE (or factor) is too small").
    void Init(int channels, double factor);

    // Converts interleaved 16-bit frames. On entry inFrames and outFrames are what is offered
    // and what is wanted; on return, what was consumed and what was produced. Input that
    // cannot be taken yet (the buffer holds the filter's look-ahead) is left to the caller.
    void Process(int& inFrames, int& outFrames, std::int16_t* output, const std::int16_t* input);

    // Output bytes that converting n input bytes can give at most: trunc(n × factor) with the
    // two low bits cleared, less 4 × trunc(factor) when upsampling.
    int OutputCapacity(int n) const;

    double Factor() const { return factor_; }
    int Channels() const { return channels_; }
    // Input frames held back for the filter's reach on both sides.
    int Reach() const { return xoff_; }

private:
    std::int32_t FilterSample(const std::int32_t* x, std::uint32_t time) const;
    std::int32_t LinearSample(const std::int32_t* x, std::uint32_t time) const;

    const TResampleFilter* filter_;
    bool interpolate_;
    bool linear_;
    int channels_ = 0;
    double factor_ = 1.0;
    int xoff_ = 0;
    std::int32_t gain_ = 0;
    std::uint32_t timeStep_ = 0;     // 32768 / factor, whole part
    std::uint32_t stepFraction_ = 0; // and its fraction in 1/2^32, carried so the rate is exact
    std::uint32_t timeFraction_ = 0;
    std::uint32_t tableStep_ = 0; // table position step per input sample, 7 fraction bits
    std::uint32_t time_ = 0;      // position in the buffers, 15 fraction bits
    int filled_ = 0;              // samples per channel in the buffers
    std::vector<std::vector<std::int32_t>> buffers_;
};

} // namespace sv
