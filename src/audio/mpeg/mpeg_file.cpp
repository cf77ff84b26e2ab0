// The MPEG audio file: header values, tag precedence and the PCM path over the decoder base.
#include "audio/mpeg/mpeg_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/tags/ape_tag.h"
#include "audio/tags/field_values.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"

namespace sv {

namespace {

constexpr int kBitrateWalkLimit = 3000;    // frames looked at for a variable bit rate
constexpr int kConstantBitrateFrames = 52; // this many equal rates in a row settle it

} // namespace

TMpegAudioFile::TMpegAudioFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    Loader_ = std::make_unique<TFrameLoader>(fileName, false);
    FileSize = Loader_->FileSize();
    Decoder = std::make_unique<TMpDec>();
    if (!Decoder->Open(Loader_.get())) {
        Decoder.reset();
        Loader_.reset();
        throw EMpegError("Unable to open the MPEG decoder");
    }
    FrameBytes = Decoder->FrameBytes();
    PcmBuffer.assign(2 * static_cast<size_t>(FrameBytes), 0);
    BytesLeft = 0;
    ReadTags();
}

TMpegAudioFile::~TMpegAudioFile()
{
    PcmBuffer.clear();
    Decoder.reset();
    Loader_.reset();
}

void TMpegAudioFile::ReadTags()
{
    // The file is opened once: every reader reads through the loader's descriptor, each on its
    // own (the first block as the frame search read it), and a tag that cannot be read counts as
    // absent.
    TagFileReader file(Loader_->FileHandle(), Loader_->FileSize(), Loader_->Head(), Loader_->Stamp());
    auto readSafely = [this, &file](auto& tag) {
        try {
            tag.ReadFromFile(FileName(), file);
            return tag.Exists();
        } catch (...) {
            return false;
        }
    };
    auto id3v2Tag = std::make_unique<TId3V2Tag>();
    TId3V2Tag& id3v2 = *id3v2Tag;
    TId3V1Tag id3v1;
    TAPEV2Tag ape;
    const bool hasId3v2 = readSafely(id3v2);
    // The tags behind the audio, found once for both readers behind the ID3v2 tag in front (as
    // its header states it when the tag cannot be read).
    bool hasId3v1 = false;
    bool hasApe = false;
    try {
        const TrailingTags found = FindTrailingTags(file, hasId3v2 ? id3v2.TagSize() : LeadingId3v2End(file));
        auto readBehind = [&](auto& tag) {
            try {
                tag.ReadFromFile(FileName(), file, found);
                return tag.Exists();
            } catch (...) {
                return false;
            }
        };
        hasId3v1 = readBehind(id3v1);
        hasApe = readBehind(ape);
    } catch (...) {
    }
    std::uint32_t present = 0;
    if (hasId3v1) present |= tkId3v1;
    if (hasId3v2) present |= tkId3v2;
    if (hasApe) present |= tkApeV2;
    SetTagsPresent(present);
    if (hasId3v2) SetAudioStart(id3v2.TagSize());
    Id3v2 = std::move(id3v2Tag);

    if (hasApe) {
        Tags().Assign(ape.Lines());
        SetTagsReadFrom(tkApeV2);
        // An item that holds no value (empty, or a NUL alone) is no artist.
        if (!FieldValuesOf(ape.Lines(), u"artist").empty()) return;
    }
    if (hasId3v2) {
        Tags().Assign(id3v2.Lines());
        SetTagsReadFrom(tkId3v2);
    } else if (hasId3v1) {
        Tags().Assign(id3v1.Lines());
        SetTagsReadFrom(tkId3v1);
    } else if (!hasApe) {
        // No tag: the lines a tool adds name no kind's fields.
        SetTagsReadFrom(0);
    }
}

std::int32_t TMpegAudioFile::GetBitrate()
{
    const std::int32_t first = Loader_->FirstHeader().Bitrate();
    const std::int64_t startFrame = Loader_->CurrentFrame();
    // Only the headers matter here; the frame the walk ends on is loaded once at the end. The
    // walk itself only watches for a constant rate; the rates of a varying one are added up
    // from the index afterwards, which holds every frame the walk visited.
    int walked = 0;
    bool constant = true;
    const std::int64_t moved = Loader_->WalkFrameHeaders(kBitrateWalkLimit, [&](const TMpegHeader& header) {
        if (!constant) return true;
        ++walked;
        constant = header.Bitrate() == first;
        return !(constant && walked == kConstantBitrateFrames);
    });
    std::int64_t sum = first;
    std::int64_t count = 1;
    if (!(constant && walked == kConstantBitrateFrames)) {
        sum += Loader_->BitrateSum(startFrame + 1, moved);
        count += moved;
    }
    if (Loader_->CurrentFrame() != startFrame) Loader_->SeekFrame(Loader_->CurrentFrame());
    return static_cast<std::int32_t>(sum / count);
}

bool TMpegAudioFile::WriteTags(std::uint8_t mask)
{
    return WriteTagKinds(mask, Id3v2.get());
}

std::int32_t TMpegAudioFile::GetChannels()
{
    return Loader_->FirstHeader().Channels();
}

std::int64_t TMpegAudioFile::GetFileSize()
{
    return FileSize;
}

std::int64_t TMpegAudioFile::GetPosition()
{
    return Position;
}

std::int64_t TMpegAudioFile::GetPcmSize()
{
    Loader_->ScanFrames(false);
    return Loader_->TotalSamples() * 2;
}

std::int32_t TMpegAudioFile::GetSampleRate()
{
    return Loader_->FirstHeader().SampleRate();
}

std::int32_t TMpegAudioFile::GetBitsPerSample()
{
    return 16;
}

std::uint8_t TMpegAudioFile::GetFileType()
{
    return aftMpeg;
}

double TMpegAudioFile::Duration()
{
    if (Loader_->Finished()) {
        const TMpegHeader& first = Loader_->FirstHeader();
        const double bytesPerSecond = double(first.Channels()) * 2.0 * first.SampleRate();
        return static_cast<double>(GetPcmSize()) / bytesPerSecond / kSecondsPerDay;
    }
    // The estimate TFastMp3size makes, from the loader's own index and stream rather than a
    // second opening of the file.
    return Loader_->EstimatedDuration();
}

// PCM comes from the layer decoders; until a layer has one, the file reports its values and
// tags but delivers no PCM.
bool TMpegAudioFile::CanDecode()
{
    return Decoder->HasDecoder();
}

void TMpegAudioFile::DecodeInto(std::uint8_t* destination)
{
    if (!Decoder->DecodeFrame(destination)) std::memset(destination, 0, static_cast<size_t>(FrameBytes));
}

bool TMpegAudioFile::Read(std::int16_t* buffer, std::int32_t& byteCount)
{
    if (!CanDecode() || FrameBytes <= 0 || byteCount <= 0) {
        byteCount = 0;
        return false;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(buffer);
    std::int32_t remaining = byteCount;
    const std::int32_t fromFrame = std::min(BytesLeft, remaining);
    std::memcpy(out, PcmBuffer.data() + (FrameBytes - BytesLeft), static_cast<size_t>(fromFrame));
    BytesLeft -= fromFrame;
    Position += fromFrame;
    out += fromFrame;
    remaining -= fromFrame;
    if (remaining == 0) return true;

    bool result = true;
    while (remaining > 0) {
        // Past the last frame the rest is silence rather than the last frame again.
        if (remaining > FrameBytes) {
            if (result)
                DecodeInto(out);
            else
                std::memset(out, 0, static_cast<size_t>(FrameBytes));
            out += FrameBytes;
            remaining -= FrameBytes;
            Position += FrameBytes;
        } else {
            if (result)
                DecodeInto(PcmBuffer.data());
            else
                std::memset(PcmBuffer.data(), 0, static_cast<size_t>(FrameBytes));
            std::memcpy(out, PcmBuffer.data(), static_cast<size_t>(remaining));
            BytesLeft = FrameBytes - remaining;
            Position += remaining;
            remaining = 0;
        }
        if (result) result = Loader_->NextFrame() && Loader_->FrameLoaded();
    }
    return result;
}

void TMpegAudioFile::Seek(std::int64_t pcmPosition)
{
    const std::int64_t position = pcmPosition & ~std::int64_t(3);
    if (position == Position) return;
    Position = position;
    const TMpegHeader& first = Loader_->FirstHeader();
    const double rate = first.SampleRate();
    const double frameMs = first.FrameDurationMs();
    const double channels = first.Channels();
    const double bytesPerFrameTime = rate * frameMs * 2.0 * channels / 1000.0;
    if (bytesPerFrameTime <= 0.0) return;
    std::int64_t frame = std::llround(static_cast<double>(position) / bytesPerFrameTime);
    const std::int64_t offset =
        std::llround(rate * (frameMs * static_cast<double>(frame)) * 2.0 * channels / 1000.0) &
        ~std::int64_t(3);
    std::int64_t skip = position - offset;
    const std::int64_t indexed = Loader_->FrameCount();
    if (frame < 0) {
        frame = 0;
        skip = 0;
    } else if (frame >= indexed) {
        frame = indexed - 1;
        skip = FrameBytes;
    }
    // Rounding to the nearest frame can land a few bytes after the position; the copy must
    // stay inside the decoded frame.
    skip = std::clamp<std::int64_t>(skip, 0, FrameBytes);
    if (frame != Loader_->CurrentFrame()) {
        Decoder->SeekFrame(frame);
        Loader_->SeekFrame(frame);
    }
    DecodeInto(PcmBuffer.data());
    Loader_->NextFrame();
    BytesLeft = FrameBytes - static_cast<std::int32_t>(skip);
}

} // namespace sv
