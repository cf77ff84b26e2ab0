// Opens arbitrary bytes as an MPEG audio file and asks for every value the program reads.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "audio/mpeg/frame_loader.h"
#include "audio/mpeg/frame_search.h"
#include "audio/mpeg/mpeg_decoder_base.h"
#include "audio/mpeg/mpeg_file.h"
#include "components/core/string_conversions.h"

namespace {

// The input as a file that exists only in memory, reached by path like any other file.
class MemoryFile
{
public:
    // Copies the input into an anonymous memory file; a failed or short write stops the copy,
    // leaving whatever prefix was written, and the path is set only once memfd_create succeeded.
    MemoryFile(const uint8_t* data, size_t size)
    {
        fd_ = memfd_create("mpeg_fuzz", MFD_CLOEXEC);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Through /proc/self/fd, code that opens files by name reaches the memory file.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile()
    {
        if (fd_ >= 0) close(fd_);
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Reads through the frame loader at changing widths and positions: i % 26 asks for 0 to 25 bits,
// and the bit position jumps by 4099 each round (i = 3 gives 12297), then the frames are scanned
// and seeks are made.
void exerciseLoader(const sv::WideString& name)
{
    sv::TFrameLoader loader(name, false);
    sv::TMpDec decoder;
    if (decoder.Open(&loader)) (void)decoder.FrameBytes();
    for (int i = 0; i < 64 && loader.NextFrame(); ++i) {
        uint8_t bytes[40];
        (void)loader.GetBits(static_cast<int>(i % 26));
        (void)loader.GetBit();
        loader.ReadBytes(bytes, sizeof bytes);
        loader.SetBitPos(static_cast<uint32_t>(i) * 4099u);
        (void)loader.GetBits(25);
    }
    (void)loader.TotalSamples();
    (void)decoder.SeekFrame(3);
    (void)decoder.SeekFrame(0);
    loader.ScanFrames(false);
    (void)loader.TotalSamples();
    (void)loader.SeekFrame(loader.FrameCount() - 1);
}

void exerciseFile(const sv::WideString& name)
{
    sv::TMpegAudioFile file(name);
    (void)file.GetBitrate();
    (void)file.GetSampleRate();
    (void)file.GetChannels();
    (void)file.Duration();
    (void)file.GetTag(u"ARTIST");
    (void)file.GetTag(u"TITLE");
    (void)file.AudioStart();
    (void)file.TagsPresent();
    (void)file.CanDecode();
    int16_t buffer[512];
    // The count is in bytes, not samples: 512 samples of 2 bytes give 1024.
    int32_t count = sizeof buffer;
    (void)file.Read(buffer, count);
    file.Seek(100000);
    (void)file.GetPcmSize();
    (void)file.Duration();
    (void)file.GetBitrate();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFile file(data, size);
    // An empty path means no memory file could be made, so this input is skipped.
    if (file.path().empty()) return 0;
    const sv::WideString name = sv::Utf8ToWideText(file.path());
    // Each stage catches its own exception, so a loader that throws still lets the file class and
    // the size estimate run.
    try {
        exerciseLoader(name);
    } catch (const sv::EMpegError&) {
    }
    try {
        exerciseFile(name);
    } catch (const sv::Exception&) {
    }
    sv::TFastMp3size estimate(name);
    (void)estimate.GetDuration();
    return 0;
}
