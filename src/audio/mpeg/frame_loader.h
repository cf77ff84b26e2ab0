// The frame loader: an MPEG audio file's frame index, built lazily, the buffer holding one
// frame for the layer decoders with its bit reader, and the optional background scanner.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/mpeg/frame_search.h"
#include "audio/mpeg/mpeg_header.h"
#include "audio/tags/tag_file.h"
#include "components/core/exceptions.h"
#include "components/core/types.h"

namespace sv {

// Raised when an MPEG file cannot be used; the message is the user-facing text.
class EMpegError : public Exception
{
public:
    using Exception::Exception;
};

class TFrameLoader;

// Completes a loader's frame index on a thread of idle priority. The loader owns it and
// stops and joins it before it goes away.
class TThreadFrameScanner
{
public:
    explicit TThreadFrameScanner(TFrameLoader& loader);
    ~TThreadFrameScanner();
    TThreadFrameScanner(const TThreadFrameScanner&) = delete;
    TThreadFrameScanner& operator=(const TThreadFrameScanner&) = delete;

    void Terminate() { Terminated = true; }
    void WaitFor();

private:
    void Execute();

    TFrameLoader& Loader;
    std::atomic<bool> Terminated{false};
    std::thread Thread;
};

class TFrameLoader
{
public:
    // The largest frame the header tables allow is 1729 bytes; a frame's bytes behind its
    // header always fit.
    static constexpr size_t kFrameBufferSize = 8192;
    static constexpr int kMaxGetBits = 25;

    // Opens the file and indexes its first frame; raises "Invalid MPEG file <name>" when the
    // file cannot be read or holds no frame.
    TFrameLoader(const WideString& fileName, bool backgroundScan);
    ~TFrameLoader();
    TFrameLoader(const TFrameLoader&) = delete;
    TFrameLoader& operator=(const TFrameLoader&) = delete;

    // Completes the index: on a background thread (true at once) or here (false when done);
    // true at once when the index is already complete.
    bool ScanFrames(bool background);
    // Loads frame i into the frame buffer; false beyond the index. A frame whose header no
    // longer decodes counts as present but leaves FrameLoaded() false.
    bool SeekFrame(int64_t i);
    // Loads the frame after the current one, indexing it first when needed.
    bool NextFrame();
    // Moves on to the next frame as NextFrame does but reads only its header into
    // CurrentHeader (FrameLoaded() turns false): for walks that look at headers alone.
    bool NextFrameHeader();
    // Moves on by up to count frames as that many NextFrameHeader calls would, handing each
    // frame's header to visit (which answers false to stop there), in one pass over the index
    // and the file; CurrentHeader is the last one visited. Answers the frames moved.
    template <typename Visit> int64_t WalkFrameHeaders(int64_t count, Visit visit);
    // Days: the duration estimate from the first frames' headers (as TFastMp3size gives
    // it), taken from the index and extending it as far as needed.
    double EstimatedDuration();
    // PCM sample values of all channels: exact once the index is complete, else estimated.
    int64_t TotalSamples();
    void SetFrameIndex(int64_t i) { CurrentFrame_ = i < 0 ? 0 : i; }

    // Bits of the frame buffer, most significant first.
    uint32_t GetBits(int n);
    uint32_t GetBit();
    void ReadBytes(void* destination, size_t count);

    const WideString& FileName() const { return FileName_; }
    bool Opened() const { return Opened_; }
    bool Finished();
    int64_t AudioBytes() const { return AudioBytes_; }
    // The file's size when it was opened, and its descriptor (open while the loader lives).
    int64_t FileSize() const { return Stream.Size(); }
    int FileHandle() const { return Stream.Handle(); }
    // The file's first bytes (up to the tag readers' block) as the search read them.
    std::string_view Head() const { return Head_; }
    // The file's stamp, taken before anything of it was read.
    const TagFileStamp& Stamp() const { return Stamp_; }
    int64_t LastEnd();
    int64_t FrameCount();
    double DurationMs();
    int64_t FramePosition(int64_t i);
    int64_t FrameLength(int64_t i);
    // The bit rates of the indexed frames first to first + count - 1 added up (bit/s): after
    // a walk, in one pass over the index rather than frame by frame inside it.
    int64_t BitrateSum(int64_t first, int64_t count);
    const TMpegHeader& FirstHeader() const { return FirstHeader_; }
    const TMpegHeader& CurrentHeader() const { return CurrentHeader_; }
    int64_t CurrentFrame() const { return CurrentFrame_; }
    bool FrameLoaded() const { return FrameLoaded_; }
    uint32_t BitPos() const { return BitPos_; }
    void SetBitPos(uint32_t bitPos);
    const uint8_t* FrameBuffer() const { return FrameBuffer_.data(); }
    // Bytes the loader has fetched from the file so far.
    uint64_t BytesFetched() const { return Stream.BytesFetched(); }

private:
    friend class TThreadFrameScanner;

    void Reset();
    bool Open(const WideString& fileName);
    using TFrameEntry = TMpegFrameRef;
    // Frames a walk reads ahead of the index at a time: enough to make the set-up of each run
    // vanish, few enough that a walk stopped early (a constant bit rate settled after 52
    // frames) has not read far past its end.
    static constexpr size_t kRunLength = 64;
    // Frames still ahead of a walk from which on it is a far one (a bit rate that varies).
    static constexpr int64_t kFarWalkFrames = 1000;
    // Runs of IndexFrames, which never stops before its count: all the frames of the duration
    // estimate in one run, whose bytes the reader then reads at once.
    static constexpr size_t kIndexRunLength = kFastDurationFrames;
    // Runs of a far walk: the reader fetches the bytes of each run in one read, so longer runs
    // make fewer calls into the system (some hundred kilobytes each at the highest rates).
    static constexpr size_t kFarRunLength = 256;

    // These take Lock held by the caller.
    void AppendFrame(const TMpegHeader& header);
    void AppendFrames(const TFrameEntry* entries, size_t count);
    // Brings the sums over the index (duration, bytes, and those of the estimate's frames) up
    // to frame upTo. They are added up when they are read rather than as frames are indexed:
    // a walk over thousands of frames for the bit rate alone never needs them.
    void SumFrames(size_t upTo);
    // Up to max frames behind the last indexed one, read from stream into out but not indexed
    // yet: the run ReadFrameRun finds, or else the one frame the search finds. 0 when the
    // file has no more frames; then finishAtEnd finishes the index.
    size_t ReadAhead(MpegFileReader& stream, size_t max, TFrameEntry* out, bool finishAtEnd);
    // Indexes up to count more frames read from stream.
    void IndexFrames(MpegFileReader& stream, int64_t count, bool finishAtEnd);
    // Whether frame i is indexed, searching on behind the last indexed frame when it is not.
    bool EnsureIndexed(int64_t i);
    void FinishIndex();
    // Makes frame CurrentFrame + 1 indexed unless the file has no more frames.
    void IndexNextFrame();
    int64_t SamplesFor(double durationMs) const;

    WideString FileName_;
    MpegFileReader Stream;
    std::string Head_;
    TagFileStamp Stamp_;
    bool Opened_ = false;
    bool Finished_ = false;
    int64_t AudioBytes_ = 0;
    int64_t LastEnd_ = 0;
    TMpegHeader FirstHeader_;
    TMpegHeader CurrentHeader_;
    std::vector<TFrameEntry> Frames;
    size_t SummedFrames_ = 0; // the frames the sums below take in
    double DurationMs_ = 0.0;
    int64_t IndexedBytes_ = 0; // sum of the frames' lengths
    double EstimateMs_ = 0.0;  // duration and bytes of the first kFastDurationFrames
    int64_t EstimateBytes_ = 0;
    bool ExactHeaderHeld = false; // CurrentHeader_ was just decoded at the frame SeekFrame wants
    int64_t TotalSamples_ = 0;
    std::unique_ptr<TThreadFrameScanner> ScanThread;
    // Four zero bytes behind the buffer let GetBits read its 32-bit window at the last byte.
    std::vector<uint8_t> FrameBuffer_ = std::vector<uint8_t>(kFrameBufferSize + 4, 0);
    uint32_t BitPos_ = 0;
    int64_t CurrentFrame_ = 0;
    bool FrameLoaded_ = false;
    std::mutex Lock;
};

template <typename Visit> int64_t TFrameLoader::WalkFrameHeaders(int64_t count, Visit visit)
{
    FrameLoaded_ = false;
    ExactHeaderHeld = false;
    int64_t moved = 0;
    std::lock_guard<std::mutex> guard(Lock);
    // The walk may index up to count frames: room for them at once rather than a copy of the
    // index at every doubling.
    constexpr int64_t kReserveLimit = 1 << 16;
    if (count <= kReserveLimit) Frames.reserve(static_cast<size_t>(CurrentFrame_ + 1 + count));
    // The visitor sees a header of the walk's own, which becomes CurrentHeader_ at the end: what
    // it does not look at is not worked out for every frame.
    TMpegHeader header;
    TFrameEntry run[kFarRunLength];
    size_t runLength = kRunLength;
    bool stopped = false;
    while (moved < count && !stopped) {
        const int64_t next = CurrentFrame_ + 1;
        if (next < static_cast<int64_t>(Frames.size())) {
            const TFrameEntry& entry = Frames[static_cast<size_t>(next)];
            header.SetDecoded(entry.HeaderWord, entry.Length);
            header.FramePos = entry.Position;
            CurrentFrame_ = next;
            ++moved;
            stopped = !visit(static_cast<const TMpegHeader&>(header));
            continue;
        }
        if (Finished_) break;
        // Frames not indexed yet: read a run of them ahead and index what the walk visited,
        // so that the index ends where the walk stopped.
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(count - moved, static_cast<int64_t>(runLength)));
        const size_t found = ReadAhead(Stream, want, run, true);
        if (found == 0) break;
        size_t visited = 0;
        while (visited < found && !stopped) {
            header.SetDecoded(run[visited].HeaderWord, run[visited].Length);
            header.FramePos = run[visited].Position;
            ++visited;
            stopped = !visit(static_cast<const TMpegHeader&>(header));
        }
        AppendFrames(run, visited);
        CurrentFrame_ += static_cast<int64_t>(visited);
        moved += static_cast<int64_t>(visited);
        // A walk that goes on past its first run (a bit rate that varies) has far to go yet.
        if (!stopped && count - moved >= kFarWalkFrames) runLength = kFarRunLength;
    }
    if (moved > 0) {
        CurrentHeader_.SetDecoded(header.HeaderWord, header.FrameLength);
        CurrentHeader_.FramePos = header.FramePos;
    }
    return moved;
}

} // namespace sv
