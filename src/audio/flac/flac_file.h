// TFLACFile: a FLAC file. Its stream values come from the STREAMINFO block; its tags are the
// comments of its own Vorbis comment block, where every other program reads and writes them,
// and beside them the ID3v2 and ID3v1 tags that some programs put on FLAC files.
#pragma once

#include "audio/audio_file.h"
#include "components/core/stream.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace sv {

class EFlacError : public Exception
{
public:
    using Exception::Exception;
};

// What the STREAMINFO block says, and where the audio frames begin.
struct TFlacStreamInfo
{
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int64_t totalSamples = 0; // per channel; 0 = unknown
    std::int64_t framesOffset = 0; // stream offset of the first audio frame
    // The first VORBIS_COMMENT block (the one every reader takes): the stream offset of its
    // 4-byte header, -1 when there is none, and the length of its body.
    std::int64_t commentOffset = -1;
    std::uint32_t commentLength = 0;
};

// Metadata block types.
inline constexpr std::uint8_t kFlacStreamInfoBlock = 0;
inline constexpr std::uint8_t kFlacPaddingBlock = 1;
inline constexpr std::uint8_t kFlacVorbisCommentBlock = 4;
// Set in the type byte of the block that ends the metadata.
inline constexpr std::uint8_t kFlacLastBlockFlag = 0x80;
// The largest block body its 24-bit length can tell.
inline constexpr std::uint32_t kFlacMaxBlockLength = 0xFFFFFF;

// One metadata block: its type (without the last-block flag), the stream offset of its
// 4-byte header, and the length of its body.
struct TFlacBlock
{
    std::uint8_t type = 0;
    std::int64_t offset = 0;
    std::uint32_t length = 0;
};

// Reads the "fLaC" marker at start and walks the metadata blocks up to the one flagged last,
// every header and length checked against streamSize; visit sees each block in order (the
// stream's position is its own to move) and stops the walk by answering false. Answers where
// the audio frames begin; nullopt when the stream is not FLAC there, a block overruns it, or
// visit stopped the walk.
std::optional<std::int64_t> WalkFlacBlocks(TStream& stream, std::int64_t start, std::int64_t streamSize,
                                           const std::function<bool(const TFlacBlock&)>& visit);

// The walk above with a STREAMINFO block first. visit, when given, sees every block in order once
// the STREAMINFO block is found sound (that block included), as above. nullopt when the stream is
// not FLAC there, a block overruns it, or visit stopped the walk.
std::optional<TFlacStreamInfo> ReadFlacStreamInfo(TStream& stream, std::int64_t start,
                                                  std::int64_t streamSize,
                                                  const std::function<bool(const TFlacBlock&)>& visit = {});

class TFLACFile : public TAbstractAudioFile
{
public:
    // Raises EFlacError "Invalid FLAC file <name>" when no STREAMINFO block can be read.
    // Tags: the comments of the first comment block; when it holds none, the lines of the
    // ID3v2 tag, else of the ID3v1 tag (with a comment block there, track, year and comment
    // under the names the block gives them). A comment block whose lengths do not fit counts
    // as absent. TagsPresent has tkVorbis when a comment block was read.
    explicit TFLACFile(const WideString& fileName);

    std::int32_t GetBitrate() override;
    std::int32_t GetChannels() override;
    std::int64_t GetFileSize() override;
    std::int64_t GetPosition() override;
    std::int64_t GetPcmSize() override;
    std::int32_t GetSampleRate() override;
    std::int32_t GetBitsPerSample() override;
    std::uint8_t GetFileType() override;
    double Duration() override;
    bool CanDecode() override;
    // No decoder: delivers nothing.
    bool Read(std::int16_t* buffer, std::int32_t& byteCount) override;
    // Bit 8 empties the comment block (its vendor string and every other block stay); bits 1
    // and 2 remove the ID3 tags; bit 4 is ignored.
    bool RemoveTags(std::uint8_t mask) override;
    // Bit 8 writes Tags as the comments of the first comment block, adding one to a file that
    // has none; bit 2 rewrites an ID3v2 tag already in front, and never adds one; bits 1 and 4
    // are ignored (an ID3v1 tag behind the frames makes the format's own decoder refuse the
    // file). False when a kind asked for could not be written, or none of them could.
    bool WriteTags(std::uint8_t mask) override;

    const TFlacStreamInfo& StreamInfo() const { return Info; }

private:
    TFlacStreamInfo Info;
    std::int64_t FileSize = 0;
    std::int32_t Bitrate = 0;
};

} // namespace sv
