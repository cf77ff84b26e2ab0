// Demuxing and decoding one audio stream through the FFmpeg libraries.
#include "audio/ffmpeg/ffmpeg_decoder.h"

#include "components/core/exceptions.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sv {

namespace {

// The demuxers read their headers through it: a library scan reads little more than this per
// file, and decoding reads its packets a few at a time.
constexpr int kIoBufferSize = 8 * 1024;
// A damaged frame is dropped, as a player would; this many in a row end the stream, so a file
// of garbage cannot keep a reader busy.
constexpr int kMaxDecodeErrorsInRow = 64;
// Samples decoded and dropped before a seek's target: transform codecs build each frame's
// start from the frame before, so decoding resumes at least this far ahead of the target.
constexpr std::int64_t kSeekPreroll = 4096;

// Sample frames from a time in the stream's time base (128-bit: no product can overflow).
std::int64_t TimeToSamples(std::int64_t time, AVRational base, std::int32_t rate)
{
    if (base.den == 0) return 0;
    const __int128 product = static_cast<__int128>(time) * base.num * rate;
    return static_cast<std::int64_t>(product / base.den);
}

std::int64_t SamplesToTime(std::int64_t samples, AVRational base, std::int32_t rate)
{
    if (base.num == 0 || rate == 0) return 0;
    const __int128 product = static_cast<__int128>(samples) * base.den;
    return static_cast<std::int64_t>(product / (static_cast<__int128>(base.num) * rate));
}

std::int16_t ClipToInt16(long value)
{
    return static_cast<std::int16_t>(std::clamp<long>(value, -32768, 32767));
}

// One decoded sample as 16-bit, converted the way FFmpeg's own converter does (floats scaled
// by 32768 and rounded to nearest, wider integers cut to their top 16 bits), so that our PCM
// is the PCM `ffmpeg -f s16le` writes.
std::int16_t SampleAsInt16(const AVFrame& frame, int channel, int index, int channels)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = format >= AV_SAMPLE_FMT_U8P && format <= AV_SAMPLE_FMT_DBLP;
    const std::uint8_t* plane = planar ? frame.extended_data[channel] : frame.extended_data[0];
    const int at = planar ? index : index * channels + channel;
    switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return static_cast<std::int16_t>((plane[at] - 0x80) * 256);
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: {
        std::int16_t v;
        std::memcpy(&v, plane + at * 2, 2);
        return v;
    }
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: {
        std::int32_t v;
        std::memcpy(&v, plane + at * 4, 4);
        return static_cast<std::int16_t>(v >> 16);
    }
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: {
        float v;
        std::memcpy(&v, plane + at * 4, 4);
        return ClipToInt16(std::lrintf(v * 32768.0f));
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: {
        double v;
        std::memcpy(&v, plane + at * 8, 8);
        return ClipToInt16(std::lrint(v * 32768.0));
    }
    default:
        return 0;
    }
}

} // namespace

TFfmpegDecoder::TFfmpegDecoder(const WideString& fileName, std::string formatName)
    : fileName_(fileName), formatName_(std::move(formatName))
{
}

TFfmpegDecoder::~TFfmpegDecoder()
{
    Close();
}

void TFfmpegDecoder::Close()
{
    if (frame_) ff::av_frame_free(&frame_);
    if (packet_) ff::av_packet_free(&packet_);
    if (codec_) ff::avcodec_free_context(&codec_);
    if (format_) ff::avformat_close_input(&format_); // leaves our own I/O context alone
    if (io_) {
        ff::av_free(io_->buffer);
        ff::avio_context_free(&io_);
    }
    stream_.reset();
    headerOpen_ = false;
}

void TFfmpegDecoder::SetOutput(std::int32_t channels, bool eightBit)
{
    outChannels_ = std::max(1, channels);
    eightBit_ = eightBit;
}

bool TFfmpegDecoder::OpenHeader()
{
    if (headerOpen_) return true;
    if (!error_.empty()) return false;
    if (const std::string missing = MissingFfmpegLibrary(); !missing.empty()) {
        error_ = missing + " not found";
        return false;
    }
    try {
        stream_ = std::make_unique<TWFileStream>(fileName_, fmOpenRead | fmShareDenyNone);
        fileSize_ = stream_->Size();
    } catch (const Exception& e) {
        error_ = e.Message();
        return false;
    }
    const AVInputFormat* input = ff::av_find_input_format(formatName_.c_str());
    auto* buffer = static_cast<unsigned char*>(ff::av_malloc(kIoBufferSize));
    if (buffer)
        io_ = ff::avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadPacket, nullptr, &SeekStream);
    if (!io_) ff::av_free(buffer);
    format_ = io_ ? ff::avformat_alloc_context() : nullptr;
    if (!input || !format_) {
        error_ = "the " + formatName_ + " reader is not available";
        Close();
        return false;
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (ff::avformat_open_input(&format_, nullptr, input, nullptr) < 0) { // frees format_
        error_ = "not a " + formatName_ + " stream";
        Close();
        return false;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            streamIndex_ = static_cast<int>(i);
            break;
        }
    }
    if (streamIndex_ < 0) {
        error_ = "no audio stream";
        Close();
        return false;
    }
    const AVStream* audio = format_->streams[streamIndex_];
    sampleRate_ = audio->codecpar->sample_rate;
    channels_ = audio->codecpar->ch_layout.nb_channels;
    bitsPerCodedSample_ = audio->codecpar->bits_per_coded_sample;
    if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
        totalSamples_ = TimeToSamples(audio->duration, audio->time_base, sampleRate_);
    bitrate_ = format_->bit_rate > 0 ? format_->bit_rate : 0;
    if (outChannels_ == 0) SetOutput(channels_, false);
    headerOpen_ = true;
    return true;
}

bool TFfmpegDecoder::OpenCodec()
{
    if (codec_) return true;
    if (codecFailed_ || !OpenHeader()) return false;
    const AVCodecParameters* parameters = format_->streams[streamIndex_]->codecpar;
    const AVCodec* decoder = ff::avcodec_find_decoder(parameters->codec_id);
    codec_ = decoder ? ff::avcodec_alloc_context3(decoder) : nullptr;
    if (!packet_) packet_ = ff::av_packet_alloc();
    if (!frame_) frame_ = ff::av_frame_alloc();
    if (!codec_ || !packet_ || !frame_ || ff::avcodec_parameters_to_context(codec_, parameters) < 0 ||
        ff::avcodec_open2(codec_, decoder, nullptr) < 0) {
        codecFailed_ = true;
        error_ = "the " + formatName_ + " decoder refused the stream";
        if (codec_) ff::avcodec_free_context(&codec_);
        return false;
    }
    return true;
}

std::int64_t TFfmpegDecoder::Read(void* buffer, std::int64_t byteCount)
{
    const std::int64_t frameBytes = BytesPerSampleFrame();
    if (frameBytes <= 0 || byteCount < frameBytes || !OpenCodec()) return 0;
    const std::int64_t wanted = byteCount / frameBytes * frameBytes;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t got = 0;
    while (got < wanted) {
        if (pendingOffset_ == pending_.size()) {
            pending_.clear();
            pendingOffset_ = 0;
            if (!DecodeMore()) break;
            continue;
        }
        const std::int64_t n =
            std::min<std::int64_t>(wanted - got, static_cast<std::int64_t>(pending_.size() - pendingOffset_));
        std::memcpy(out + got, pending_.data() + pendingOffset_, static_cast<std::size_t>(n));
        pendingOffset_ += static_cast<std::size_t>(n);
        got += n;
    }
    position_ += got / frameBytes;
    return got;
}

bool TFfmpegDecoder::DecodeMore()
{
    if (ended_) return false;
    int errorsInRow = 0;
    for (;;) {
        const int received = ff::avcodec_receive_frame(codec_, frame_);
        if (received == 0) {
            errorsInRow = 0;
            const std::size_t before = pending_.size();
            AppendFrame(*frame_);
            if (pending_.size() > before) return true;
            continue; // everything in it lay before a seek's target
        }
        if (received == AVERROR_EOF) {
            ended_ = true;
            return false;
        }
        if (received != AVERROR(EAGAIN)) {
            if (++errorsInRow > kMaxDecodeErrorsInRow) {
                error_ = "the " + formatName_ + " stream is damaged";
                ended_ = true;
                return false;
            }
            continue;
        }
        if (draining_) {
            ended_ = true;
            return false;
        }
        if (ff::av_read_frame(format_, packet_) < 0) {
            draining_ = true;
            ff::avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index == streamIndex_) {
            if (ff::avcodec_send_packet(codec_, packet_) < 0 && ++errorsInRow > kMaxDecodeErrorsInRow) {
                ff::av_packet_unref(packet_);
                error_ = "the " + formatName_ + " stream is damaged";
                ended_ = true;
                return false;
            }
        }
        ff::av_packet_unref(packet_);
    }
}

void TFfmpegDecoder::AppendFrame(const AVFrame& frame)
{
    const int frameChannels = frame.ch_layout.nb_channels;
    if (frameChannels <= 0 || frame.nb_samples <= 0) return;
    if (!startKnown_) {
        startKnown_ = true;
        if (frame.best_effort_timestamp != AV_NOPTS_VALUE) startTime_ = frame.best_effort_timestamp;
    }
    std::int64_t first = 0;
    if (skipTo_ >= 0) {
        // The frames after a seek tell where decoding really resumed; a frame without a time
        // (the second of several decoded from one packet) follows the one before it.
        const AVStream* audio = format_->streams[streamIndex_];
        std::int64_t at = skipCursor_ >= 0 ? skipCursor_ : skipTo_;
        if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
            const std::int32_t rate = sampleRate_ ? sampleRate_ : frame.sample_rate;
            at = TimeToSamples(frame.best_effort_timestamp - startTime_, audio->time_base, rate);
            // A clock coarser than a sample (milliseconds in ASF) is rounded to the frame
            // grid the samples really lie on.
            const std::int64_t step = codec_->frame_size > 0 ? codec_->frame_size : frame.nb_samples;
            if (static_cast<__int128>(audio->time_base.num) * rate > audio->time_base.den && step > 0)
                at = (at + step / 2) / step * step;
        }
        skipCursor_ = at + frame.nb_samples;
        if (skipCursor_ <= skipTo_) return;
        first = std::max<std::int64_t>(0, skipTo_ - at);
        skipTo_ = -1;
    }
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool rawEightBit = format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P;
    const std::size_t sampleBytes = eightBit_ ? 1 : 2;
    const std::size_t start = pending_.size();
    const std::int64_t count = frame.nb_samples - first;
    pending_.resize(start + static_cast<std::size_t>(count) * outChannels_ * sampleBytes);
    std::uint8_t* out = pending_.data() + start;
    for (std::int64_t i = first; i < frame.nb_samples; ++i) {
        for (int c = 0; c < outChannels_; ++c) {
            // A frame with fewer channels than the header promised repeats its last one.
            const int from = std::min(c, frameChannels - 1);
            if (eightBit_) {
                const bool planar = format == AV_SAMPLE_FMT_U8P;
                if (rawEightBit)
                    *out++ = planar ? frame.extended_data[from][i]
                                    : frame.extended_data[0][i * frameChannels + from];
                else
                    *out++ = static_cast<std::uint8_t>(
                        (SampleAsInt16(frame, from, int(i), frameChannels) >> 8) + 0x80);
            } else {
                const std::int16_t v = SampleAsInt16(frame, from, int(i), frameChannels);
                *out++ = static_cast<std::uint8_t>(v & 0xFF);
                *out++ = static_cast<std::uint8_t>((v >> 8) & 0xFF);
            }
        }
    }
}

bool TFfmpegDecoder::Seek(std::int64_t sample)
{
    if (!OpenCodec()) return false;
    sample = std::max<std::int64_t>(0, sample);
    const AVStream* audio = format_->streams[streamIndex_];
    // Some containers do not start their clock at zero (an encoder's priming delay, a preroll
    // left in the times): the first frame decoded from the start says where sample 0 lies.
    if (!startKnown_) {
        DecodeMore();
        pending_.clear();
        pendingOffset_ = 0;
        startKnown_ = true;
    }
    const std::int64_t time =
        SamplesToTime(std::max<std::int64_t>(0, sample - kSeekPreroll), audio->time_base, sampleRate_) +
        startTime_;
    if (ff::av_seek_frame(format_, streamIndex_, time, AVSEEK_FLAG_BACKWARD) < 0 &&
        ff::av_seek_frame(format_, streamIndex_, startTime_, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // A fresh decoder rather than a flushed one: some decoders keep their overlap buffers
    // through a flush, and their first frame would carry the end of the old position.
    ff::avcodec_free_context(&codec_);
    if (!OpenCodec()) return false;
    pending_.clear();
    pendingOffset_ = 0;
    draining_ = false;
    ended_ = false;
    skipTo_ = sample;
    skipCursor_ = -1;
    position_ = sample;
    return true;
}

int TFfmpegDecoder::ReadPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto* self = static_cast<TFfmpegDecoder*>(opaque);
    try {
        const std::int64_t got = self->stream_ ? self->stream_->Read(buffer, size) : 0;
        return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
    } catch (...) {
        return AVERROR(EIO); // nothing may unwind through the library
    }
}

std::int64_t TFfmpegDecoder::SeekStream(void* opaque, std::int64_t offset, int whence)
{
    auto* self = static_cast<TFfmpegDecoder*>(opaque);
    if (!self->stream_) return -1;
    if (whence & AVSEEK_SIZE) return self->fileSize_;
    whence &= ~AVSEEK_FORCE;
    if (whence < SEEK_SET || whence > SEEK_END) return -1;
    try {
        const std::int64_t base = whence == SEEK_SET   ? 0
                                  : whence == SEEK_CUR ? self->stream_->Position()
                                                       : self->fileSize_;
        if (offset < -base) return -1;
        return self->stream_->Seek(base + offset, TSeekOrigin::soBeginning);
    } catch (...) {
        return -1;
    }
}

} // namespace sv
