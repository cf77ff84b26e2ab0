// The resampler stage: widening, channel mapping and rate conversion of a source's PCM.
#include "audio/resample/rsmp_filter.h"

#include <algorithm>
#include <cstring>

namespace sv {

TRsmpFilter::TRsmpFilter(TAbstractAudioFile* source, std::int32_t channels, std::int32_t rate)
    : TAbstractAudioFile(source->FileName()), source_(source), channels_(channels), rate_(rate)
{
    // At least one channel is assumed, so frame sizes and the channel ratios below never divide by
    // zero.
    sourceChannels_ = std::max(1, source->GetChannels());
    // 8-bit samples are widened to 16 bits, which doubles every byte count.
    eightBit_ = source->GetBitsPerSample() == 8;
    channelChange_ = channels_ != sourceChannels_;
    const std::int32_t sourceRate = source->GetSampleRate();
    // Rate conversion runs only when both rates are known and differ; otherwise samples pass at
    // the source rate.
    rateChange_ = sourceRate > 0 && rate_ > 0 && sourceRate != rate_;
    if (rateChange_) {
        factor_ = double(rate_) / sourceRate;
        // Uses the small filter without table interpolation and not the linear mode.
        resampler_ = std::make_unique<TResampler>(false, false, false);
        resampler_->Init(sourceChannels_, factor_);
    }
}

std::int32_t TRsmpFilter::GetBitrate()
{
    return source_->GetBitrate();
}

std::int32_t TRsmpFilter::GetChannels()
{
    return channels_;
}

std::int64_t TRsmpFilter::GetFileSize()
{
    return source_->GetFileSize();
}

std::int64_t TRsmpFilter::ScaleToTarget(std::int64_t v) const
{
    // Each stage scales a source byte count: at factor 2, 1 to 2 channels and 8-bit, 1000 becomes
    // 2000, then 4000, then 8000.
    if (rateChange_) v = static_cast<std::int64_t>(double(v) * factor_);
    if (channelChange_) v = v * channels_ / sourceChannels_;
    if (eightBit_) v *= 2;
    return v;
}

std::int64_t TRsmpFilter::GetPosition()
{
    return ScaleToTarget(source_->GetPosition());
}

std::int64_t TRsmpFilter::GetPcmSize()
{
    return ScaleToTarget(source_->GetPcmSize());
}

std::int32_t TRsmpFilter::GetSampleRate()
{
    return rate_ > 0 ? rate_ : source_->GetSampleRate();
}

std::int32_t TRsmpFilter::GetBitsPerSample()
{
    return 16;
}

std::uint8_t TRsmpFilter::GetFileType()
{
    return source_->GetFileType();
}

void TRsmpFilter::Seek(std::int64_t p)
{
    // Undoes ScaleToTarget in reverse order, each division rounding down: 8000 goes back to 1000.
    if (rateChange_) p = static_cast<std::int64_t>(double(p) / factor_);
    if (channelChange_) p = p * sourceChannels_ / channels_;
    if (eightBit_) p /= 2;
    source_->Seek(p);
    // All buffered input and output is thrown away, and the resampler starts again with silent
    // history, so no sound from before the seek leaks out.
    held_.clear();
    pending_.clear();
    pendingOffset_ = 0;
    sourceEnded_ = false;
    drained_ = false;
    if (resampler_) resampler_->Init(sourceChannels_, factor_);
}

bool TRsmpFilter::CanDecode()
{
    return true;
}

bool TRsmpFilter::ReadSource16(std::uint8_t* buffer, std::int32_t& byteCount)
{
    // 16-bit sources are read straight into the caller's buffer.
    if (!eightBit_) return source_->Read(reinterpret_cast<std::int16_t*>(buffer), byteCount);
    // Half as many source bytes as output bytes are asked for, since each 8-bit sample widens to
    // two bytes.
    std::int32_t n = byteCount / 2;
    scratch_.resize(static_cast<std::size_t>(n) + 2);
    const bool ok = source_->Read(reinterpret_cast<std::int16_t*>(scratch_.data()), n);
    // Bounds the reported count to what was asked, so the loop and the memset stay inside buffer.
    n = std::clamp(n, 0, byteCount / 2);
    for (std::int32_t i = 0; i < n; ++i) {
        // Unsigned 8-bit becomes signed 16-bit: 0 gives -32768, 128 gives 0, 255 gives 32512.
        const std::int16_t s = static_cast<std::int16_t>(scratch_[static_cast<std::size_t>(i)] * 256 - 32768);
        std::memcpy(buffer + 2 * i, &s, 2);
    }
    // The part of the buffer that was not filled is zeroed.
    std::memset(buffer + 2 * n, 0, static_cast<std::size_t>(byteCount - 2 * n));
    byteCount = 2 * n;
    return ok;
}

bool TRsmpFilter::ReadResampled(std::uint8_t* buffer, std::int32_t& byteCount)
{
    const std::int32_t wanted = std::max(0, byteCount);
    const std::int32_t frameBytes = 2 * sourceChannels_;
    std::int32_t delivered = 0;
    for (;;) {
        // Output already converted is served first; the source is read only when it runs short.
        const std::size_t ready = pending_.size() - pendingOffset_;
        const auto n = static_cast<std::int32_t>(
            std::min<std::size_t>(ready, static_cast<std::size_t>(wanted - delivered)));
        // Before the first block pending_ has no storage at all: memcpy wants a real pointer even
        // for no bytes.
        if (n > 0) std::memcpy(buffer + delivered, pending_.data() + pendingOffset_, static_cast<std::size_t>(n));
        delivered += n;
        pendingOffset_ += static_cast<std::size_t>(n);
        if (delivered >= wanted) break;

        // Keeps at least one block of input held while the source lasts; a failed or empty read
        // marks the end.
        if (held_.size() < kBlockBytes && !sourceEnded_) {
            const std::size_t old = held_.size();
            held_.resize(old + kBlockBytes);
            std::int32_t got = kBlockBytes;
            if (!ReadSource16(held_.data() + old, got) || got <= 0) {
                sourceEnded_ = true;
                got = 0;
            }
            // Only whole frames are kept, so a partial frame at the end is dropped.
            held_.resize(old + static_cast<std::size_t>(got - got % frameBytes));
        }
        if (held_.empty() && sourceEnded_) {
            if (drained_) break;
            // The last input samples still wait for the filter's look-ahead: give it silence.
            held_.assign(
                static_cast<std::size_t>(resampler_->Reach() + 1) * static_cast<std::size_t>(frameBytes), 0);
            drained_ = true;
        }

        // At most one block is offered; OutputCapacity sizes the output, and at least one frame is
        // always allowed.
        int inFrames = static_cast<int>(std::min<std::size_t>(held_.size(), kBlockBytes) /
                                        static_cast<std::size_t>(frameBytes));
        int outFrames = std::max(1, resampler_->OutputCapacity(kBlockBytes) / frameBytes);
        pending_.assign(static_cast<std::size_t>(outFrames) * static_cast<std::size_t>(frameBytes), 0);
        pendingOffset_ = 0;
        resampler_->Process(inFrames, outFrames, reinterpret_cast<std::int16_t*>(pending_.data()),
                            reinterpret_cast<const std::int16_t*>(held_.data()));
        // Process has changed both counts to what was produced and consumed, so pending_ and held_
        // are trimmed to match.
        pending_.resize(static_cast<std::size_t>(outFrames) * static_cast<std::size_t>(frameBytes));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(inFrames) * frameBytes);
        // After the padding, a pass that moves nothing means the stream is done.
        if (inFrames == 0 && outFrames == 0 && sourceEnded_ && drained_) {
            held_.clear();
            break;
        }
    }
    std::memset(buffer + delivered, 0, static_cast<std::size_t>(wanted - delivered));
    byteCount = delivered;
    // A read that gives nothing reports false, with the whole buffer zeroed.
    return delivered > 0;
}

bool TRsmpFilter::ReadConverted(std::uint8_t* buffer, std::int32_t& byteCount)
{
    return rateChange_ ? ReadResampled(buffer, byteCount) : ReadSource16(buffer, byteCount);
}

bool TRsmpFilter::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    auto* out = reinterpret_cast<std::uint8_t*>(buffer);
    if (!channelChange_) return ReadConverted(out, byteCount);

    const std::int32_t wanted = std::max(0, byteCount);
    // A target-frame count is turned into source bytes: 4000 bytes of stereo from mono is 1000
    // frames, or 2000 source bytes.
    const std::int32_t frames = wanted / (2 * channels_);
    std::int32_t sourceBytes = frames * 2 * sourceChannels_;
    std::vector<std::uint8_t> source(static_cast<std::size_t>(sourceBytes) + 2);
    const bool ok = ReadConverted(source.data(), sourceBytes);
    const std::int32_t got = std::max(0, sourceBytes) / (2 * sourceChannels_);
    const auto* in = reinterpret_cast<const std::int16_t*>(source.data());
    for (std::int32_t f = 0; f < got; ++f) {
        const std::int16_t* frame = in + static_cast<std::ptrdiff_t>(f) * sourceChannels_;
        std::int16_t mapped[2];
        if (channels_ == 1) {
            // Each half truncated toward zero: -3 and -3 give -2.
            mapped[0] =
                static_cast<std::int16_t>(frame[0] / 2 + (sourceChannels_ > 1 ? frame[1] / 2 : frame[0] / 2));
        } else {
            // For stereo, mono is copied to both sides, and a source with more channels gives its
            // first two.
            mapped[0] = frame[0];
            mapped[1] = sourceChannels_ > 1 ? frame[1] : frame[0];
        }
        for (std::int32_t c = 0; c < channels_; ++c) {
            // Target channels beyond the second get silence.
            const std::int16_t s = c < 2 ? mapped[c] : 0;
            std::memcpy(out + (static_cast<std::ptrdiff_t>(f) * channels_ + c) * 2, &s, 2);
        }
    }
    const std::int32_t produced = got * 2 * channels_;
    // Any bytes past the whole frames produced are zeroed.
    std::memset(out + produced, 0, static_cast<std::size_t>(wanted - produced));
    byteCount = produced;
    return ok && produced > 0;
}

} // namespace sv
