// TAudioFile: the one way the application opens an audio file. It picks the format from the
// file name by an ordered list of name masks, creates the format object and stacks the
// resampler (16-bit stereo 44100 Hz) and the compressor on it.
//
// Formats register in the mask list; the list starts with the program's table. The formats
// decoded through FFmpeg (Windows Media, Monkey's Audio, AC-3, Musepack) raise their "not
// found" message, naming the library looked for, when a file of theirs is opened on a machine
// without it.
#pragma once

#include "audio/audio_file.h"
#include "audio/compressor.h"
#include "audio/resample/rsmp_filter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sv {

// A format that cannot be used on this machine (its library is missing).
class EAudioFormatUnavailable : public Exception
{
public:
    using Exception::Exception;
};

using TAudioFileFactory = std::function<std::unique_ptr<TAbstractAudioFile>(const WideString& fileName)>;

struct TAudioFormatEntry
{
    WideString Mask; // "*.mp[123]": '*', '?' and [sets] with ranges, case-blind
    std::uint8_t FileType = aftUnknown;
    TAudioFileFactory Create;
};

// Puts a format in the mask list: an entry with the same mask (compared case-blind) takes
// the new file type and factory in its place; a new mask goes to the end. Thread-safe.
void RegisterAudioFormat(const WideString& mask, std::uint8_t fileType, TAudioFileFactory create);
// The list as it is now, in matching order.
std::vector<TAudioFormatEntry> RegisteredAudioFormats();

// The class library's file-mask match: '*' any run, '?' any one character, "[abc]", "[a-z]"
// and "[!abc]" sets; letters compared without regard to case. The whole name must match.
bool MatchesMask(std::u16string_view name, std::u16string_view mask);

// The consumer of the PCM (a player): it stops when asked and clears the file's Busy flag.
struct TAudioPlayer
{
    std::atomic<bool> StopRequested{false};
};

class TAudioFile
{
public:
    TAudioFile();
    ~TAudioFile(); // Stop, then Close
    TAudioFile(const TAudioFile&) = delete;
    TAudioFile& operator=(const TAudioFile&) = delete;

    // Ignored while opened; otherwise stores the name and picks FileType by the mask list.
    void SetFileName(const WideString& fileName);
    bool IsSupported() const { return FileType != aftUnknown; }
    // True at once when opened, false for an unknown type; otherwise builds the chain. A
    // format that rejects the file raises, and nothing stays allocated.
    bool Open();
    // Frees compressor, resampler and decoder; true when closed afterwards.
    bool Close();
    // When Busy: asks the player to stop and waits (running ProcessMessages) until it has.
    // Answers whether it was busy.
    bool Stop();

    TAbstractAudioFile* Decoder() const { return Decoder_.get(); }
    TRsmpFilter* Resampler() const { return Resampler_.get(); }
    TCompressor* Compressor() const { return Compressor_.get(); }
    std::uint8_t GetFileType() const { return FileType; }
    bool IsOpened() const { return Opened; }
    const WideString& FileName() const { return FileName_; }

    bool CompressorOn = false;
    std::int32_t OutBits = 16;
    std::int32_t OutChannels = 2;
    std::int32_t OutRate = 44100;
    TAudioPlayer* Player = nullptr;
    std::atomic<bool> Busy{false};
    // What Stop runs while it waits (the application's pending events); a short sleep when
    // not set.
    std::function<void()> ProcessMessages;

private:
    std::unique_ptr<TAbstractAudioFile> Decoder_;
    std::unique_ptr<TRsmpFilter> Resampler_;
    std::unique_ptr<TCompressor> Compressor_;
    std::uint8_t FileType = aftUnknown;
    TAudioFileFactory Factory;
    bool Opened = false;
    WideString FileName_;
};

} // namespace sv
