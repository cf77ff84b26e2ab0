// Finding MPEG audio frames in a file: the buffered read-only file reader the search runs on,
// and the duration estimate from the first frames' headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/mpeg/mpeg_header.h"
#include "components/core/types.h"

namespace sv {

// Frames whose headers the duration estimate reads.
constexpr int kFastDurationFrames = 256;
constexpr double kMsPerDay = 86400000.0;

// The memory a file reader reads into. Opening one file after another (a library scan) would
// allocate and free a large block for each, and the allocator hands such blocks back to the
// system every time, to fault them in again for the next file: a thread's last released
// buffer is kept for its next reader instead.
class MpegReadBuffer
{
public:
    MpegReadBuffer() = default;
    ~MpegReadBuffer();
    MpegReadBuffer(const MpegReadBuffer&) = delete;
    MpegReadBuffer& operator=(const MpegReadBuffer&) = delete;

    // Makes room for at least size bytes; what the buffer held is lost.
    void Reserve(size_t size);
    uint8_t* data() { return data_.get(); }
    uint8_t operator[](size_t i) const { return data_[i]; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// One frame as a walk finds it and the index keeps it.
struct TMpegFrameRef
{
    int64_t Position;
    int32_t Length;
    uint32_t HeaderWord; // as the search decoded it
};

// Read-only positional access to a file through one buffer. The frame search walks a file
// byte by byte and the walks from frame to frame look at four bytes of every frame: both read
// the file in large pieces into the buffer and look at the bytes there.
//
// The reader never maps the file: each page of a fresh mapping costs a page fault on first
// touch, which on a virtual machine costs far more than reading the bytes into a buffer reused
// from file to file (bench/mpeg_bench measures both).
//
// The reader has no modes for its callers to set: what one read fetches follows from the call
// and from where it lands.
// - A run of frames (ReadFrameRun: the frame loader's walks for the bit rate, the duration
//   estimate and the whole index, the background scanner, TFastMp3size) fetches what the rest
//   of the run spans if its frames are as long as the frame before, up to 256 KiB.
// - Any other read (the search, a header, a frame's bytes for the decoder) that goes on from the
//   end of the buffer doubles the piece, up to 256 KiB; a step back to just before the buffer
//   keeps it; a jump (opening the file, a seek) starts again at 8 KiB, so that opening a file
//   reads little more than its head.
// A file that shrinks while it is open keeps the size it had at the opening: reads come up short
// at the new end, as they do in a file cut short before it was opened.
class MpegFileReader
{
public:
    MpegFileReader() = default;
    ~MpegFileReader();
    MpegFileReader(const MpegFileReader&) = delete;
    MpegFileReader& operator=(const MpegFileReader&) = delete;

    // Opens the file for reading and takes its size; false when it cannot be opened or sized.
    bool Open(const WideString& fileName);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The open descriptor, for other readers of the same file (the tags); stays the reader's.
    int Handle() const { return fd_; }

    const WideString& FileName() const { return fileName_; }
    int64_t Size() const { return size_; }
    int64_t Position() const { return pos_; }
    void Seek(int64_t position) { pos_ = position < 0 ? 0 : position; }

    // Reads up to count bytes at the position and moves on by what arrived (short at the end).
    size_t Read(void* destination, size_t count)
    {
        if (InBuffer(pos_, count)) {
            std::memcpy(destination, buffer_.data() + (pos_ - bufferStart_), count);
            pos_ += static_cast<int64_t>(count);
            return count;
        }
        return ReadSlow(destination, count);
    }

    bool ReadByte(uint8_t& value)
    {
        if (InBuffer(pos_, 1)) {
            value = buffer_[static_cast<size_t>(pos_ - bufferStart_)];
            ++pos_;
            return true;
        }
        return ReadByteSlow(value);
    }

    // The count bytes at position, in place in the buffer (valid until the next read); nullptr
    // when the file holds fewer bytes there. Does not move the position.
    const uint8_t* Peek(int64_t position, size_t count)
    {
        if (InBuffer(position, count)) return buffer_.data() + (position - bufferStart_);
        return PeekSlow(position, count);
    }

    // Offset of the first byte at or after from that is one of the two given values; -1 when
    // there is none before limit.
    int64_t FindEither(int64_t from, int64_t limit, uint8_t first, uint8_t second);

    // The frames that follow one another from position on, each header right behind the
    // frame before, as far as ReadNext(stream, true) would find each without searching: at most
    // max of them into out. Answers how many; fewer than max where the next frame needs the
    // search (or the file ends), where the caller goes on with ReadNext.
    size_t ReadFrameRun(int64_t position, size_t max, TMpegFrameRef* out);

    // Bytes fetched from the file so far (what the buffer cost, for measurements).
    uint64_t BytesFetched() const { return bytesFetched_; }

private:
    // Whether the buffer holds the count bytes at position.
    bool InBuffer(int64_t position, size_t count) const
    {
        return position >= bufferStart_ &&
               position + static_cast<int64_t>(count) <= bufferStart_ + static_cast<int64_t>(bufferLength_);
    }
    bool ReadByteSlow(uint8_t& value);
    const uint8_t* PeekSlow(int64_t position, size_t count);
    size_t ReadSlow(void* destination, size_t count);
    // Reads at least atLeast bytes at position into the buffer: span bytes when the caller knows
    // what it will need from there (up to a large chunk), else a chunk that grows as reading
    // goes on. False when not a byte arrived.
    bool Fill(int64_t position, size_t atLeast, size_t span = 0);

    WideString fileName_;
    int fd_ = -1;
    int64_t size_ = 0;
    int32_t runFrameLength_ = 0; // of the last frame a run found: the next run's read is sized by it
    int64_t pos_ = 0;
    MpegReadBuffer buffer_;
    int64_t bufferStart_ = 0;
    size_t bufferLength_ = 0;
    size_t chunk_ = 0;
    uint64_t bytesFetched_ = 0;
};

// Duration of an MPEG file from the headers of its first 256 frames, scaled to the whole file.
class TFastMp3size
{
public:
    explicit TFastMp3size(const WideString& fileName);

    // Days; 0 when the file holds no frame (or cannot be read).
    double GetDuration();

    uint64_t BytesFetched() const { return Stream.BytesFetched(); }

private:
    MpegFileReader Stream;
    int64_t FileSize = 0; // after the estimate: the audio bytes
    TMpegHeader Header;
    double Duration = 0.0;
};

} // namespace sv
