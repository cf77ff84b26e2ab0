// TWavAudioFile: uncompressed PCM in a RIFF/WAVE file, and TWaveChunk, one RIFF chunk header.
// Chunk sizes are unsigned and never trusted beyond the end of the file.
#pragma once

#include "audio/audio_file.h"
#include "common/wide_file_stream.h"

#include <cstdint>
#include <memory>

namespace sv {

class EWavError : public Exception
{
public:
    using Exception::Exception;
};

// Known chunk kinds; the index is the kind, -1 for any other identifier.
enum TWaveChunkKind : std::int32_t
{
    wckUnknown = -1,
    wckRiff = 0,
    wckList = 1,
    wckFmt = 2, // only "fmt" is compared, so "fmt " matches
    wckData = 3,
    wckFact = 4,
    wckDisp = 5,
    wckPad = 6,
};

class TWaveChunk
{
public:
    explicit TWaveChunk(std::int32_t level = 0) : Level(level) {}

    // Reads the 8-byte header (and the form type of "RIFF" and "LIST"); answers whether the
    // identifier is a known one. False as well when the stream ends inside the header.
    bool ReadHeader(TStream& stream);
    bool IdentifyKind();
    bool HasFormType() const { return Level == 0 && (Kind == wckRiff || Kind == wckList); }

    std::int64_t HeaderStart() const { return HeaderStart_; }
    std::int64_t DataStart() const { return DataStart_; }
    // The size the header gives (form type included for "RIFF" and "LIST").
    std::uint32_t DataSize() const { return Size; }
    // Where the next chunk starts: chunks of odd size are followed by a pad byte.
    std::int64_t NextChunk() const { return HeaderStart_ + 8 + std::int64_t(Size) + (Size & 1); }

    char Id[4] = {};
    std::uint32_t Size = 0;
    char FormType[4] = {};
    std::int32_t Kind = wckUnknown;
    std::int32_t Level = 0;
    bool Complete = false; // the whole header was there

private:
    std::int64_t HeaderStart_ = 0;
    std::int64_t DataStart_ = 0;
};

// The first 18 bytes of the "fmt " chunk.
struct TWaveFormat
{
    std::uint16_t formatTag = 0; // 1 = PCM
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

// The refusal of an ID3v2 tag for a WAV file that has none.
inline constexpr const char* kNoId3v2InFrontOfRiff =
    "a WAV file must begin with its RIFF header, not an ID3v2 tag";

class TWavAudioFile : public TAbstractAudioFile
{
public:
    // Raises EWavError with "Bad .wav format. ..." when the file is not PCM RIFF/WAVE, or
    // claims more channels than can be played.
    explicit TWavAudioFile(const WideString& fileName);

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
    // The base class's writer, but a WAV file gets no new ID3v2 tag in front of its RIFF
    // header (readers expect the file to begin with it): that kind is left out, and refused
    // when it is the only one asked for.
    bool WriteTags(std::uint8_t mask) override;
    // Reads the audio data as stored, never past the end of the "data" chunk.
    bool Read(std::int16_t* buffer, std::int32_t& byteCount) override;

    const TWaveFormat& Format() const { return Fmt; }
    std::int64_t DataStart() const { return DataStart_; }

private:
    std::unique_ptr<TWFileStream> Stream;
    std::int64_t StreamSize = 0;
    TWaveFormat Fmt;
    std::int64_t DataStart_ = 0;
    std::int64_t DataSize = 0; // bounded by the file
};

} // namespace sv
