// TOggFile: an Ogg Vorbis file. Its values and comments come from the stream's header packets
// and its last page, read by our own page reader; the Vorbis file library, reading through
// our own file stream (so wide and long paths work), is opened when PCM is first asked for,
// or at once for files of several logical streams, whose totals only it can work out.
#pragma once

#include "audio/audio_file.h"
#include "audio/ogg/ogg_bindings.h"
#include "common/wide_file_stream.h"

#include <cstdint>
#include <memory>

namespace sv {

class EOggError : public Exception
{
public:
    using Exception::Exception;
};

class TOggFile : public TAbstractAudioFile
{
public:
    // Raises EOggError "File VORBISFILE.DLL not found in the path. ..." when the library is not
    // loaded, and "\"<name>\" is not a Ogg bitstream" when the file is not Ogg Vorbis.
    explicit TOggFile(const WideString& fileName);
    ~TOggFile() override;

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
    // Only bit 8 (Vorbis comments) means anything here.
    bool RemoveTags(std::uint8_t mask) override;
    bool WriteTags(std::uint8_t mask) override;

    // The library's callbacks. They never let an exception out into the library: a failure
    // is answered the C way (0 items, -1) and its text kept in Messages.
    static std::size_t OggRead(void* buffer, std::size_t size, std::size_t count, void* source);
    static int OggSeek(void* source, std::int64_t offset, int whence);
    static int OggClose(void* source);
    static long OggTell(void* source);

    // Whether the Vorbis file library has the file open (it is opened on the first PCM call).
    bool DecoderOpen() const { return VorbisFileOpen; }

private:
    // Opens the library's decoder on the file; false (and the reason in Messages) when it
    // refuses the file.
    bool OpenDecoder();

    std::unique_ptr<TWFileStream> Stream;
    std::int64_t StreamSize = 0;
    OggVorbisFileState VorbisFile{};
    bool VorbisFileOpen = false;
    std::int32_t Channels = 0;
    std::int32_t Rate = 0;
    std::int32_t NominalBitrate = 0;
    std::int64_t TotalSamples = 0;
    int CurrentSection = 0;
    bool DecoderFailed = false;
};

} // namespace sv
