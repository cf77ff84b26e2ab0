// Band-limited interpolation: filter tables and the fixed-point converter.
#include "audio/resample/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sv {

namespace {

constexpr int kCoefficientShift = 14; // product coefficient × sample scaled down by this
constexpr int kGuardShift = 2;        // wing sum scaled down by this before the gain
constexpr int kGainShift = 13;        // gain is in 1/8192
constexpr int kInterpolationBits = 7; // low bits of a 15-bit phase between table entries
constexpr double kRolloff = 0.90;     // pass band edge as a fraction of the lower Nyquist rate
constexpr double kKaiserBeta = 6.0;

double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

// A Kaiser-windowed sinc wing of `entries` taps at 256 per zero crossing, scaled so that
// the converter's arithmetic with `gain` passes a constant signal unchanged.
TResampleFilter MakeFilter(int entries, int zeroCrossings, int gain)
{
    std::vector<double> h(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const double t = double(i) / TResampler::kTableStep; // in input samples
        const double x = std::numbers::pi * kRolloff * t;
        const double sinc = i == 0 ? 1.0 : std::sin(x) / x;
        const double r = double(i) / entries;
        const double window =
            BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(kKaiserBeta);
        h[static_cast<std::size_t>(i)] = sinc * window;
    }
    // Response to a constant at phase 0: the centre once, every other tap on both sides.
    double dc = h[0];
    for (int i = TResampler::kTableStep; i < entries; i += TResampler::kTableStep)
        dc += 2 * h[static_cast<std::size_t>(i)];
    const double scale = double(1u << (kCoefficientShift + kGuardShift + kGainShift)) / (double(gain) * dc);

    TResampleFilter filter;
    filter.zeroCrossings = zeroCrossings;
    filter.gain = gain;
    filter.wing.resize(h.size());
    for (std::size_t i = 0; i < h.size(); ++i)
        filter.wing[i] = static_cast<std::int32_t>(std::lround(h[i] * scale));
    filter.differences.resize(h.size());
    for (std::size_t i = 0; i + 1 < h.size(); ++i)
        filter.differences[i] = filter.wing[i + 1] - filter.wing[i];
    filter.differences.back() = -filter.wing.back();
    return filter;
}

std::int16_t Saturate(std::int64_t v)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

} // namespace

const TResampleFilter& SmallResampleFilter()
{
    static const TResampleFilter filter = MakeFilter(1536, 13, 12471);
    return filter;
}

const TResampleFilter& LargeResampleFilter()
{
    static const TResampleFilter filter = MakeFilter(8192, 65, 14008);
    return filter;
}

TResampler::TResampler(bool interpolate, bool large, bool linear)
    : filter_(large ? &LargeResampleFilter() : &SmallResampleFilter()), interpolate_(interpolate),
      linear_(linear)
{
}

void TResampler::Init(int channels, double factor)
{
    if (!(factor > 0.0) || !std::isfinite(factor) || channels < 1)
        throw EResampleError("Invalid resampling factor or channel count");
    channels_ = channels;
    factor_ = factor;
    if (linear_) {
        xoff_ = 10;
    } else {
        xoff_ = static_cast<int>(std::max(1.0 / factor, 1.0) * (filter_->zeroCrossings + 1) / 2.0 + 10);
        if (2 * xoff_ > kBlockSamples) throw EResampleError("IBUFFSIZE (or factor) is too small");
    }
    gain_ = factor < 1.0 ? static_cast<std::int32_t>(filter_->gain * factor + 0.5) : filter_->gain;
    // A rounded 15-bit step would drift by up to half a step per output sample: a few
    // milliseconds a minute. The fraction is carried instead.
    const double step = 32768.0 / factor;
    timeStep_ = static_cast<std::uint32_t>(step);
    stepFraction_ = static_cast<std::uint32_t>((step - timeStep_) * 4294967296.0);
    timeFraction_ = 0;
    tableStep_ =
        static_cast<std::uint32_t>(std::min(1.0, factor) * kTableStep * (1 << kInterpolationBits) + 0.5);
    buffers_.assign(static_cast<std::size_t>(channels),
                    std::vector<std::int32_t>(static_cast<std::size_t>(kBlockSamples + 2 * xoff_), 0));
    filled_ = xoff_; // the filter's reach into the past starts as silence
    time_ = static_cast<std::uint32_t>(xoff_) << kPhaseBits;
}

int TResampler::OutputCapacity(int n) const
{
    int capacity = static_cast<int>(n * factor_) & ~3;
    if (factor_ > 1.0) capacity -= 4 * static_cast<int>(factor_);
    return std::max(0, capacity);
}

std::int32_t TResampler::FilterSample(const std::int32_t* x, std::uint32_t time) const
{
    const std::int32_t* wing = filter_->wing.data();
    const std::int32_t* diff = filter_->differences.data();
    const std::uint32_t nwing = static_cast<std::uint32_t>(filter_->wing.size());
    const std::int32_t* centre = x + (time >> kPhaseBits);
    const std::uint32_t phase = time & kPhaseMask;

    // One wing: table positions in 1/128 entry, stepping tableStep_ per input sample.
    auto wingSum = [&](std::uint32_t wingPhase, int direction, const std::int32_t* sample) {
        std::uint32_t pos = static_cast<std::uint32_t>((std::uint64_t(wingPhase) * tableStep_) >> kPhaseBits);
        std::uint32_t end = nwing;
        if (direction > 0) {
            --end;                                 // at phase one half both wings would use the last entry
            if (wingPhase == 0) pos += tableStep_; // the centre tap belongs to the left wing
        }
        std::int64_t sum = 0;
        for (std::uint32_t index; (index = pos >> kInterpolationBits) < end;
             pos += tableStep_, sample += direction) {
            std::int64_t coefficient = wing[index];
            if (interpolate_)
                coefficient += (std::int64_t(diff[index]) * (pos & ((1u << kInterpolationBits) - 1))) >>
                               kInterpolationBits;
            sum += (coefficient * *sample + (1 << (kCoefficientShift - 1))) >> kCoefficientShift;
        }
        return sum;
    };
    std::int64_t v = wingSum(phase, -1, centre) + wingSum((32768u - phase) & kPhaseMask, +1, centre + 1);
    v >>= kGuardShift;
    return Saturate((v * gain_ + (1 << (kGainShift - 1))) >> kGainShift);
}

std::int32_t TResampler::LinearSample(const std::int32_t* x, std::uint32_t time) const
{
    const std::int32_t* p = x + (time >> kPhaseBits);
    const std::int64_t phase = time & kPhaseMask;
    return Saturate(((32768 - phase) * p[0] + phase * p[1] + 16384) / 32768);
}

void TResampler::Process(int& inFrames, int& outFrames, std::int16_t* output, const std::int16_t* input)
{
    if (channels_ == 0) throw EResampleError("Resampler used before Init");
    const int offered = std::max(0, inFrames);
    const int wanted = std::max(0, outFrames);
    const int capacity = static_cast<int>(buffers_[0].size());
    int consumed = 0;
    int produced = 0;
    for (;;) {
        // Fill the buffers (de-interleaving) as far as they go.
        const int take = std::min(offered - consumed, capacity - filled_);
        for (int c = 0; c < channels_; ++c) {
            std::int32_t* x = buffers_[static_cast<std::size_t>(c)].data() + filled_;
            const std::int16_t* in = input + static_cast<std::ptrdiff_t>(consumed) * channels_ + c;
            for (int i = 0; i < take; ++i, in += channels_)
                x[i] = *in;
        }
        filled_ += take;
        consumed += take;

        // Produce while the filter's reach into the future is in the buffers.
        const int before = produced;
        while (produced < wanted && static_cast<int>(time_ >> kPhaseBits) + xoff_ < filled_) {
            for (int c = 0; c < channels_; ++c) {
                const std::int32_t* x = buffers_[static_cast<std::size_t>(c)].data();
                output[static_cast<std::ptrdiff_t>(produced) * channels_ + c] =
                    static_cast<std::int16_t>(linear_ ? LinearSample(x, time_) : FilterSample(x, time_));
            }
            ++produced;
            time_ += timeStep_;
            const std::uint32_t fraction = timeFraction_ + stepFraction_;
            if (fraction < timeFraction_) ++time_; // carry
            timeFraction_ = fraction;
        }

        // Drop what lies beyond the reach into the past.
        const int drop = std::min(static_cast<int>(time_ >> kPhaseBits) - xoff_, filled_);
        if (drop > 0) {
            for (auto& x : buffers_)
                std::copy(x.begin() + drop, x.begin() + filled_, x.begin());
            filled_ -= drop;
            time_ -= static_cast<std::uint32_t>(drop) << kPhaseBits;
        }
        if (take == 0 && produced == before) break;
        if (produced >= wanted && consumed >= offered) break;
    }
    inFrames = consumed;
    outFrames = produced;
}

} // namespace sv
