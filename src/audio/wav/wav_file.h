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

// Why a write of a WAV file refuses it. Tags behind the RIFF form are read by no other
// program: a write keeps those the file has in step but adds none.
inline constexpr const char* kNoNewTagBehindRiff =
    "a WAV file takes its tags in its id3 chunk, not in a new tag behind its RIFF chunk";
// The id3 chunk changes size, and with it the form's: only when the form's size and its
// chunks' sizes agree with the file is it known where each ends.
inline constexpr const char* kRiffSizesUntrue =
    "the sizes of its RIFF chunks do not agree with the file, so its id3 chunk cannot change size";
inline constexpr const char* kRiffFormFull =
    "its RIFF chunk would grow past the size a RIFF header can state";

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
    // The ID3v2 kind goes into the "id3 " chunk inside the RIFF form, where WAV readers look
    // for it (the chunk is replaced, or added at the end of the form); an ID3v2 tag that
    // another program put in front of "RIFF" takes it instead, as before. APEv2 and ID3v1 tags
    // behind the form are kept in step where the file has them, never added. Every chunk but
    // the id3 chunk keeps its bytes.
    bool WriteTags(std::uint8_t mask) override;
    // The base class's removal; the ID3v2 kind also takes out every id3 chunk, and nothing is
    // removed when they cannot be.
    bool RemoveTags(std::uint8_t mask) override;
    // Reads the audio data as stored, never past the end of the "data" chunk.
    bool Read(std::int16_t* buffer, std::int32_t& byteCount) override;

    const TWaveFormat& Format() const { return Fmt; }
    std::int64_t DataStart() const { return DataStart_; }

private:
    struct TFormEdit;
    // What a write of the id3 chunk changes, decided from the file as it is now before any
    // byte of it changes (false: refused, with the reason).
    bool planId3Chunk(TFormEdit& edit);
    bool planId3ChunkRemoval(TFormEdit& edit);
    void rewriteForm(const TFormEdit& edit);

    std::unique_ptr<TWFileStream> Stream;
    std::int64_t StreamSize = 0;
    TWaveFormat Fmt;
    std::int64_t DataStart_ = 0;
    std::int64_t DataSize = 0;  // bounded by the file
    bool leadingId3v2_ = false; // an ID3v2 tag in front of "RIFF" takes the ID3v2 kind
};

} // namespace sv
