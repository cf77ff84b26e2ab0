// The frame search: from the start of a file past its ID3v2 tags and leading zeros, then byte
// by byte to the next header that decodes (for the first frame: whose successor agrees with
// it), past ID3v1 tags met on the way.
#include "audio/mpeg/frame_search.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"
#include "common/wide_file.h"
#include "components/core/exceptions.h"
#include "components/core/stream.h"

namespace sv {

namespace {

constexpr size_t kSmallChunk = 8 * 1024;   // a header, a tag header, a few frames
constexpr size_t kLargeChunk = 256 * 1024; // reached after several sequential refills
constexpr int64_t kZeroSkipLimit = 8192;   // leading zero bytes consumed before giving up
constexpr int64_t kZeroSkipGiveUp = 8191;  // where the search goes on when the limit is hit
constexpr int64_t kId3v1Size = 128;
constexpr int64_t kId3v1MinTail = 124; // a "TAG" with this much or less behind it ends the search

uint32_t bigEndian32(const uint8_t* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap32(word);
}

// Where the tags behind the audio begin, found from the end of the file as the tag readers
// find them; the end of the file when there are none or they cannot be read.
int64_t trailingTagsStart(const MpegFileReader& stream)
{
    try {
        TagFileReader file(stream.Handle(), stream.Size());
        return FindTrailingTags(file, LeadingId3v2End(file)).start;
    } catch (const Exception&) {
        return stream.Size();
    }
}

// Whether what lies at next confirms the candidate frame whose header is word and that ends
// there: a header of the same version, layer and sample rate that decodes, the end of the
// file, or the tags that follow the audio (then the candidate is the file's only frame): those
// that begin with a marker, and those found from the end of the file (trailingStart, looked up
// once a search, when first needed), such as an APEv2 tag written without its header.
bool confirmedAt(MpegFileReader& stream, int64_t next, uint32_t word, std::optional<int64_t>& trailingStart)
{
    if (next == stream.Size()) return true;
    uint8_t bytes[11] = {};
    stream.Seek(next);
    const size_t got = stream.Read(bytes, sizeof bytes);
    if (got >= 4) {
        // Sync, version, layer and sample-rate bits.
        constexpr uint32_t kSameMask = 0xFFFE0C00;
        const uint32_t following = bigEndian32(bytes);
        if ((following & kSameMask) == (word & kSameMask)) {
            TMpegHeader header;
            header.Decode(following);
            if (header.FrameLength > 0) return true;
        }
    }
    auto startsWith = [&](const char* marker) {
        const size_t length = std::strlen(marker);
        return got >= length && std::memcmp(bytes, marker, length) == 0;
    };
    if (startsWith("TAG") || startsWith("APETAGEX") || startsWith("LYRICSBEGIN") || startsWith("ID3"))
        return true;
    if (!trailingStart) trailingStart = trailingTagsStart(stream);
    return next == *trailingStart;
}

} // namespace

namespace {

struct SpareReadBuffer
{
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

thread_local SpareReadBuffer t_spareReadBuffer;

} // namespace

MpegReadBuffer::~MpegReadBuffer()
{
    SpareReadBuffer& spare = t_spareReadBuffer;
    if (data_ && size_ > spare.size) {
        spare.data = std::move(data_);
        spare.size = size_;
    }
}

void MpegReadBuffer::Reserve(size_t size)
{
    if (size <= size_) return;
    SpareReadBuffer& spare = t_spareReadBuffer;
    if (spare.size >= size) {
        data_ = std::move(spare.data);
        size_ = spare.size;
        spare.size = 0;
        return;
    }
    // The largest chunk at once, so that a reader grows its buffer once at most.
    size_ = std::max(size, kLargeChunk);
    data_.reset(new uint8_t[size_]);
}

MpegFileReader::~MpegFileReader()
{
    Close();
}

bool MpegFileReader::Open(const WideString& fileName)
{
    Close();
    // Read-only, others may read and write: the file stays usable by every other program.
    // Opened here rather than through WideFileOpen, whose own status call (to refuse a folder)
    // would repeat the one below, which takes the size and refuses anything but a file.
    const std::string path = WidePathToNative(fileName);
    if (path.empty()) return false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    fileName_ = fileName;
    size_ = st.st_size;
    runFrameLength_ = 0;
    pos_ = 0;
    bufferStart_ = 0;
    bufferLength_ = 0;
    chunk_ = kSmallChunk;
    return true;
}

void MpegFileReader::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileName_.clear();
    size_ = 0;
    pos_ = 0;
    bufferLength_ = 0;
}

bool MpegFileReader::Fill(int64_t position, size_t atLeast, size_t span)
{
    if (fd_ < 0 || position >= size_) return false;
    // Reading on from the end of the buffer (a scan, a walk from frame to frame, frames read
    // one after another) grows the chunk, since every byte passed comes through it anyway; a
    // step back to a frame just before the buffer (the frame a walk that read ahead stopped
    // at, from which the next walk goes on) keeps it; a jump starts small again, so that
    // opening a file reads little more than its header.
    const int64_t end = bufferStart_ + static_cast<int64_t>(bufferLength_);
    const bool onward =
        bufferLength_ > 0 && position >= bufferStart_ && position <= end + static_cast<int64_t>(kSmallChunk);
    const bool stepBack = bufferLength_ > 0 && position < bufferStart_ &&
                          position + static_cast<int64_t>(kSmallChunk) >= bufferStart_;
    chunk_ = onward ? std::min(chunk_ * 2, kLargeChunk) : stepBack ? chunk_ : kSmallChunk;
    size_t want = std::max(span > 0 ? std::min(span, kLargeChunk) : chunk_, atLeast);
    want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), size_ - position));
    buffer_.Reserve(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ::pread(fd_, buffer_.data() + got, want - got, position + static_cast<int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytesFetched_ += got;
    bufferStart_ = position;
    bufferLength_ = got;
    return got > 0;
}

bool MpegFileReader::ReadByteSlow(uint8_t& value)
{
    if (!Fill(pos_, 1)) return false;
    value = buffer_[0];
    ++pos_;
    return true;
}

const uint8_t* MpegFileReader::PeekSlow(int64_t position, size_t count)
{
    if (position < 0 || !Fill(position, count) || bufferLength_ < count) return nullptr;
    return buffer_.data();
}

size_t MpegFileReader::ReadSlow(void* destination, size_t count)
{
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < count) {
        const int64_t end = bufferStart_ + static_cast<int64_t>(bufferLength_);
        if (pos_ >= bufferStart_ && pos_ < end) {
            const size_t n = std::min(count - done, static_cast<size_t>(end - pos_));
            std::memcpy(out + done, buffer_.data() + (pos_ - bufferStart_), n);
            done += n;
            pos_ += static_cast<int64_t>(n);
        } else if (!Fill(pos_, count - done)) {
            break;
        }
    }
    return done;
}

size_t MpegFileReader::ReadFrameRun(int64_t position, size_t max, TMpegFrameRef* out)
{
    // ReadNext gives up on a header that starts in the last four bytes.
    const int64_t lastStart = size_ - 4;
    size_t found = 0;
    while (found < max && position >= 0 && position < lastStart) {
        if (!InBuffer(position, 4)) {
            // What the rest of the run spans if its frames are as long as the one before
            // (padded), in one read and not much more: bytes read past the run's end would be
            // copied for nothing. Never less than a small chunk, so that frames of wildly varying
            // lengths do not make a read call every few frames.
            const int32_t before = found > 0 ? out[found - 1].Length : runFrameLength_;
            const size_t span =
                before > 0 ? std::max(kSmallChunk, (max - found) * static_cast<size_t>(before + 1) + 4) : 0;
            if (!Fill(position, 4, span) || bufferLength_ < 4) break;
        }
        const uint8_t* header = buffer_.data() + (position - bufferStart_);
        const int32_t length = mpeg_tables::FrameLengthAt(header);
        if (length == 0 || position + length > size_) break;
        out[found++] = {position, length, bigEndian32(header)};
        position += length;
    }
    if (found > 0) runFrameLength_ = out[found - 1].Length;
    return found;
}

int64_t MpegFileReader::FindEither(int64_t from, int64_t limit, uint8_t first, uint8_t second)
{
    limit = std::min(limit, size_);
    int64_t at = from;
    while (at < limit) {
        const int64_t end = bufferStart_ + static_cast<int64_t>(bufferLength_);
        if (at < bufferStart_ || at >= end) {
            // A scan: let the chunk grow as it goes.
            pos_ = at;
            uint8_t byte;
            if (!ReadByteSlow(byte)) return -1;
            continue;
        }
        const uint8_t* p = buffer_.data() + (at - bufferStart_);
        const uint8_t* stop = buffer_.data() + (std::min(end, limit) - bufferStart_);
        for (; p < stop; ++p)
            if (*p == first || *p == second) return bufferStart_ + (p - buffer_.data());
        at = bufferStart_ + (stop - buffer_.data());
    }
    return -1;
}

bool TMpegHeader::ReadAt(MpegFileReader& stream, int64_t offset)
{
    FramePos = offset;
    stream.Seek(offset);
    uint8_t bytes[4];
    Decode(stream.Read(bytes, 4) == 4 ? bigEndian32(bytes) : 0);
    if (FrameLength == 0) return false;
    if (IsProtected()) {
        uint8_t crc[2] = {0, 0};
        stream.Read(crc, 2);
        Crc = static_cast<uint16_t>((crc[0] << 8) | crc[1]);
    }
    return true;
}

bool TMpegHeader::ReadNext(MpegFileReader& stream, bool cont)
{
    const int64_t fileSize = stream.Size();
    int64_t start = cont ? FramePos + FrameLength : stream.Position();
    HeaderWord = 0;
    FrameLength = 0;
    PayloadSize = 0;

    if (cont) {
        // The walk from frame to frame: the next header is usually right behind the held one,
        // read in place.
        if (start >= fileSize - 4) return false;
        if (const uint8_t* p = stream.Peek(start, 4); p && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) {
            Decode(bigEndian32(p));
            if (FrameLength > 0 && start + FrameLength <= fileSize) {
                FramePos = start;
                stream.Seek(start + 4);
                return true;
            }
            Decode(0);
        }
        // Anything else takes the search below.
    }

    if (start == 0) {
        // Leading ID3v2 tags are skipped by their headers alone: their bodies are the tag
        // reader's business, and a size beyond the end of the file means there is no audio
        // behind them. Some taggers put a tag of their own in front of one already there, so
        // a tag that follows another (after its zero padding) is skipped as well.
        int64_t at = 0;
        for (;;) {
            uint8_t tag[10];
            stream.Seek(at);
            if (stream.Read(tag, sizeof tag) != sizeof tag || std::memcmp(tag, "ID3", 3) != 0) break;
            int64_t tagSize = (int64_t(tag[6] & 0x7F) << 21) | (int64_t(tag[7] & 0x7F) << 14) |
                              (int64_t(tag[8] & 0x7F) << 7) | int64_t(tag[9] & 0x7F);
            tagSize += 10;
            if (tag[5] & 0x10) tagSize += 10; // footer
            if (at + tagSize > fileSize) return false;
            stream.Seek(at + tagSize);
            uint8_t byte = 0;
            do {
                if (!stream.ReadByte(byte)) return false; // nothing but padding behind the tag
            } while (byte == 0);
            at = stream.Position() - 1;
        }
        start = at;
    }

    if (start == 0) {
        uint8_t head[4];
        stream.Seek(0);
        const size_t got = stream.Read(head, sizeof head);
        if (got == sizeof head && bigEndian32(head) == 0) {
            int64_t consumed = 4;
            start = kZeroSkipGiveUp;
            uint8_t byte = 0;
            while (consumed < kZeroSkipLimit) {
                if (!stream.ReadByte(byte)) break;
                ++consumed;
                if (byte != 0) {
                    start = consumed - 1;
                    break;
                }
            }
        }
    }

    std::optional<int64_t> trailingStart;
    uint8_t window[4];
    auto loadWindow = [&](int64_t at) {
        stream.Seek(at);
        return stream.Read(window, sizeof window) == sizeof window;
    };
    if (start >= fileSize - 4 || !loadWindow(start)) return false;
    for (;;) {
        if (start >= fileSize - 4) return false;
        if (window[0] == 0xFF && (window[1] & 0xE0) == 0xE0) {
            Decode(bigEndian32(window));
            if (FrameLength > 0) {
                const bool whole = start + FrameLength <= fileSize;
                // Behind a held frame the stream is already trusted; the first frame must be
                // confirmed by the one after it, or anything that happens to parse (a
                // byte-order mark inside a tag, junk, another format's data) sets the file's
                // rate and length.
                if (whole && (cont || confirmedAt(stream, start + FrameLength, HeaderWord, trailingStart))) {
                    FramePos = start;
                    stream.Seek(start + 4);
                    return true;
                }
                if (cont) {
                    Decode(0);
                    return false;
                }
                // A false sync: a real header may begin at its very next byte.
                Decode(0);
                ++start;
            } else {
                start += 2;
            }
            if (!loadWindow(start)) return false;
        } else if (window[0] == 'T' && window[1] == 'A' && window[2] == 'G') {
            if (start + kId3v1MinTail >= fileSize) return false;
            start += kId3v1Size;
            if (!loadWindow(start)) return false;
        } else {
            // Only a 0xFF or a "T" can start what the search looks for: go straight to the next.
            start = stream.FindEither(start + 1, fileSize - 4, 0xFF, 'T');
            if (start < 0 || !loadWindow(start)) return false;
        }
    }
}

TFastMp3size::TFastMp3size(const WideString& fileName)
{
    if (Stream.Open(fileName)) FileSize = Stream.Size();
}

double TFastMp3size::GetDuration()
{
    if (Duration != 0.0) return Duration;
    if (!Stream.IsOpen()) return 0.0;
    Stream.Seek(0);
    if (!Header.ReadNext(Stream, false)) return 0.0;
    FileSize -= Header.FramePos;
    double timeMs = Header.FrameDurationMs();
    double bytes = Header.FrameLength;
    constexpr size_t kRunLength = 64;
    TMpegFrameRef run[kRunLength];
    for (int i = 1; i < kFastDurationFrames;) {
        const size_t want = std::min<size_t>(kRunLength, static_cast<size_t>(kFastDurationFrames - i));
        const size_t found = Stream.ReadFrameRun(Header.FramePos + Header.FrameLength, want, run);
        for (size_t j = 0; j < found; ++j) {
            timeMs += mpeg_tables::kFrameDurations[mpeg_tables::DurationKey(run[j].HeaderWord)];
            bytes += run[j].Length;
        }
        if (found > 0) {
            Header.SetDecoded(run[found - 1].HeaderWord, run[found - 1].Length);
            Header.FramePos = run[found - 1].Position;
            i += static_cast<int>(found);
            continue;
        }
        if (!Header.ReadNext(Stream, true)) break;
        timeMs += Header.FrameDurationMs();
        bytes += Header.FrameLength;
        ++i;
    }
    Duration = static_cast<double>(FileSize) / bytes * timeMs / kMsPerDay;
    return Duration;
}

} // namespace sv
