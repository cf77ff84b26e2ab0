// Frame index, frame buffer and bit reader of an MPEG audio file, and the background scanner.
#include "audio/mpeg/frame_loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <pthread.h>
#include <sched.h>

#include "audio/tags/tag_file.h"
#include "components/core/path_text.h"

namespace sv {

namespace {

constexpr uint32_t kBitLimit = TFrameLoader::kFrameBufferSize * 8;

} // namespace

// ---------------------------------------------------------------------------------------------
// TThreadFrameScanner

TThreadFrameScanner::TThreadFrameScanner(TFrameLoader& loader) : Loader(loader)
{
    Thread = std::thread([this] { Execute(); });
}

TThreadFrameScanner::~TThreadFrameScanner()
{
    Terminate();
    WaitFor();
}

void TThreadFrameScanner::WaitFor()
{
    if (Thread.joinable()) Thread.join();
}

void TThreadFrameScanner::Execute()
{
    // Idle priority: the scan must not compete with anything the user is waiting for.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);

    MpegFileReader stream;
    TMpegHeader header;
    TFrameLoader::TFrameEntry run[TFrameLoader::kRunLength];
    if (stream.Open(Loader.FileName_)) {
        while (!Terminated) {
            int64_t countBefore;
            int64_t from;
            {
                std::lock_guard<std::mutex> guard(Loader.Lock);
                if (Loader.Finished_) break;
                countBefore = static_cast<int64_t>(Loader.Frames.size());
                from = Loader.LastEnd_;
                header.FramePos = Loader.Frames.back().Position;
                header.FrameLength = Loader.Frames.back().Length;
            }
            // A run read without the lock, or else the search for one frame.
            size_t found = stream.ReadFrameRun(from, TFrameLoader::kRunLength, run);
            if (found == 0 && header.ReadNext(stream, true)) {
                run[0] = {header.FramePos, header.FrameLength, header.HeaderWord};
                found = 1;
            }
            std::lock_guard<std::mutex> guard(Loader.Lock);
            if (Loader.Finished_) break;
            // The owner may have indexed the same frames meanwhile; then search again from there.
            if (static_cast<int64_t>(Loader.Frames.size()) != countBefore) continue;
            if (found == 0) break;
            Loader.AppendFrames(run, found);
        }
    }
    // Only a scan that reached the last frame knows the exact total; a stopped one leaves the
    // index open for the owner to complete.
    std::lock_guard<std::mutex> guard(Loader.Lock);
    if (!Terminated && stream.IsOpen()) Loader.FinishIndex();
}

// ---------------------------------------------------------------------------------------------
// TFrameLoader

TFrameLoader::TFrameLoader(const WideString& fileName, bool backgroundScan)
{
    if (!Open(fileName)) {
        Reset();
        throw EMpegError("Invalid MPEG file " + WidePathToUtf8(fileName));
    }
    if (backgroundScan) ScanFrames(true);
}

TFrameLoader::~TFrameLoader()
{
    ScanThread.reset(); // stops and joins a running scan before the index goes away
    Reset();
}

void TFrameLoader::Reset()
{
    Opened_ = false;
    Finished_ = false;
    TotalSamples_ = 0;
    Stream.Close();
    Head_.clear();
    Stamp_ = {};
    Frames.clear();
    SummedFrames_ = 0;
    DurationMs_ = 0.0;
    IndexedBytes_ = 0;
}

bool TFrameLoader::Open(const WideString& fileName)
{
    Reset();
    if (!Stream.Open(fileName)) return false;
    Stamp_ = TakeTagFileStamp(Stream.Handle());
    // The search starts by reading the file's first bytes; the tag readers, which begin there
    // too, take their block from that read instead of reading it again.
    const auto headSize = static_cast<size_t>(std::min<int64_t>(Stream.Size(), TagFileReader::kEndBlock));
    if (const uint8_t* head = Stream.Peek(0, headSize); head && headSize > 0)
        Head_.assign(reinterpret_cast<const char*>(head), headSize);
    AudioBytes_ = Stream.Size();
    LastEnd_ = 0;
    FileName_ = fileName;
    Stream.Seek(0);
    if (!FirstHeader_.ReadNext(Stream, false)) return false;
    Opened_ = true;
    Finished_ = false;
    Frames.reserve(kFastDurationFrames);
    AppendFrame(FirstHeader_);
    AudioBytes_ -= FirstHeader_.FramePos;
    // The index grows as frames are met: presetting it from the file size would reserve
    // hundreds of megabytes for a large file whose first "frame" is a false sync. Room for
    // the frames the duration estimate reads is all it starts with.
    SeekFrame(0);
    return true;
}

void TFrameLoader::AppendFrame(const TMpegHeader& header)
{
    const TFrameEntry entry{header.FramePos, header.FrameLength, header.HeaderWord};
    AppendFrames(&entry, 1);
}

void TFrameLoader::AppendFrames(const TFrameEntry* entries, size_t count)
{
    if (count == 0) return;
    Frames.insert(Frames.end(), entries, entries + count);
    LastEnd_ = entries[count - 1].Position + entries[count - 1].Length;
}

void TFrameLoader::SumFrames(size_t upTo)
{
    upTo = std::min(upTo, Frames.size());
    if (upTo <= SummedFrames_) return;
    // In frame order, one frame at a time: the duration adds up the same to the last bit
    // however the frames arrived and whenever it is asked for.
    double durationMs = DurationMs_;
    int64_t indexedBytes = IndexedBytes_;
    for (size_t i = SummedFrames_; i < upTo; ++i) {
        durationMs += mpeg_tables::kFrameDurations[mpeg_tables::DurationKey(Frames[i].HeaderWord)];
        indexedBytes += Frames[i].Length;
        if (i + 1 == kFastDurationFrames) {
            EstimateMs_ = durationMs;
            EstimateBytes_ = indexedBytes;
        }
    }
    DurationMs_ = durationMs;
    IndexedBytes_ = indexedBytes;
    SummedFrames_ = upTo;
}

size_t TFrameLoader::ReadAhead(MpegFileReader& stream, size_t max, TFrameEntry* out, bool finishAtEnd)
{
    if (Finished_ || max == 0) return 0;
    if (const size_t found = stream.ReadFrameRun(LastEnd_, max, out); found > 0) return found;
    TMpegHeader header;
    header.FramePos = Frames.back().Position;
    header.FrameLength = Frames.back().Length;
    if (!header.ReadNext(stream, true)) {
        if (finishAtEnd) FinishIndex();
        return 0;
    }
    out[0] = {header.FramePos, header.FrameLength, header.HeaderWord};
    return 1;
}

void TFrameLoader::IndexFrames(MpegFileReader& stream, int64_t count, bool finishAtEnd)
{
    TFrameEntry run[kIndexRunLength];
    while (count > 0) {
        const size_t found = ReadAhead(stream, static_cast<size_t>(std::min<int64_t>(count, kIndexRunLength)),
                                       run, finishAtEnd);
        if (found == 0) return;
        AppendFrames(run, found);
        count -= static_cast<int64_t>(found);
    }
}

int64_t TFrameLoader::SamplesFor(double durationMs) const
{
    const double k = FirstHeader_.IsStereo() ? 2.0 : 1.0;
    return std::llround(durationMs * FirstHeader_.SampleRate() * k / 1000.0);
}

void TFrameLoader::FinishIndex()
{
    if (Finished_) return;
    SumFrames(Frames.size());
    TotalSamples_ = SamplesFor(DurationMs_);
    Finished_ = true;
}

bool TFrameLoader::SeekFrame(int64_t i)
{
    FrameLoaded_ = false;
    int64_t position;
    int64_t length;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (i < 0 || i >= static_cast<int64_t>(Frames.size())) return false;
        position = Frames[static_cast<size_t>(i)].Position;
        length = Frames[static_cast<size_t>(i)].Length;
    }
    if (ExactHeaderHeld && CurrentHeader_.FramePos == position && CurrentHeader_.FrameLength > 0) {
        Stream.Seek(position + 4);
        if (CurrentHeader_.IsProtected()) {
            uint8_t crc[2] = {0, 0};
            Stream.Read(crc, 2);
            CurrentHeader_.Crc = static_cast<uint16_t>((crc[0] << 8) | crc[1]);
        }
    } else if (!CurrentHeader_.ReadAt(Stream, position)) {
        ExactHeaderHeld = false;
        return true;
    }
    ExactHeaderHeld = false;
    CurrentFrame_ = i;
    const size_t want = static_cast<size_t>(std::clamp<int64_t>(length - 4, 0, kFrameBufferSize));
    const size_t got = Stream.Read(FrameBuffer_.data(), want);
    // A frame cut short by the end of the file (a protected one reads two bytes past its own
    // end) is decoded as if the missing bytes were zero; four more zeros close the bit window.
    std::memset(FrameBuffer_.data() + got, 0, std::min(want - got + 4, FrameBuffer_.size() - got));
    BitPos_ = 0;
    FrameLoaded_ = true;
    return true;
}

void TFrameLoader::IndexNextFrame()
{
    std::lock_guard<std::mutex> guard(Lock);
    ExactHeaderHeld = false;
    while (!Finished_ && CurrentFrame_ >= static_cast<int64_t>(Frames.size()) - 1) {
        // Continue behind the last indexed frame rather than behind the frame in the
        // buffer, which may be an earlier one after SetFrameIndex.
        CurrentHeader_.FramePos = Frames.back().Position;
        CurrentHeader_.FrameLength = Frames.back().Length;
        if (CurrentHeader_.ReadNext(Stream, true)) {
            AppendFrame(CurrentHeader_);
            ExactHeaderHeld = true;
        } else {
            FinishIndex();
        }
    }
}

bool TFrameLoader::EnsureIndexed(int64_t i)
{
    if (!Finished_ && i >= static_cast<int64_t>(Frames.size()))
        IndexFrames(Stream, i + 1 - static_cast<int64_t>(Frames.size()), true);
    return i >= 0 && i < static_cast<int64_t>(Frames.size());
}

bool TFrameLoader::NextFrame()
{
    IndexNextFrame();
    return SeekFrame(CurrentFrame_ + 1);
}

bool TFrameLoader::NextFrameHeader()
{
    IndexNextFrame();
    FrameLoaded_ = false;
    const int64_t next = CurrentFrame_ + 1;
    if (ExactHeaderHeld) {
        // The search has just decoded this very header.
        ExactHeaderHeld = false;
        CurrentFrame_ = next;
        return true;
    }
    const int64_t position = FramePosition(next);
    if (position < 0) return false;
    if (CurrentHeader_.ReadAt(Stream, position)) CurrentFrame_ = next;
    return true;
}

double TFrameLoader::EstimatedDuration()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Frames.size() < kFastDurationFrames)
        IndexFrames(Stream, static_cast<int64_t>(kFastDurationFrames - Frames.size()), false);
    ExactHeaderHeld = false;
    const bool enough = Frames.size() >= kFastDurationFrames;
    SumFrames(enough ? kFastDurationFrames : Frames.size());
    const double timeMs = enough ? EstimateMs_ : DurationMs_;
    const double bytes = static_cast<double>(enough ? EstimateBytes_ : IndexedBytes_);
    if (bytes <= 0) return 0.0;
    return static_cast<double>(AudioBytes_) / bytes * timeMs / kMsPerDay;
}

bool TFrameLoader::ScanFrames(bool background)
{
    if (!Opened_) return false;
    if (Finished()) return true;
    if (background) {
        if (!ScanThread) ScanThread = std::make_unique<TThreadFrameScanner>(*this);
        return true;
    }
    MpegFileReader stream;
    if (!stream.Open(FileName_)) return false;
    std::lock_guard<std::mutex> guard(Lock);
    while (!Finished_)
        IndexFrames(stream, std::numeric_limits<int64_t>::max(), true);
    return false;
}

int64_t TFrameLoader::TotalSamples()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Finished_) return TotalSamples_;
    // Scale by the audio indexed so far: both sides start at the first frame, so a large
    // leading tag does not shrink the estimate.
    const int64_t indexedSpan = LastEnd_ - FirstHeader_.FramePos;
    if (indexedSpan <= 0) return 0;
    SumFrames(Frames.size());
    const double k = FirstHeader_.IsStereo() ? 2.0 : 1.0;
    return std::llround(DurationMs_ * FirstHeader_.SampleRate() * k * static_cast<double>(AudioBytes_) /
                        (static_cast<double>(indexedSpan) * 1000.0));
}

bool TFrameLoader::Finished()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Finished_;
}

int64_t TFrameLoader::LastEnd()
{
    std::lock_guard<std::mutex> guard(Lock);
    return LastEnd_;
}

int64_t TFrameLoader::FrameCount()
{
    std::lock_guard<std::mutex> guard(Lock);
    return static_cast<int64_t>(Frames.size());
}

double TFrameLoader::DurationMs()
{
    std::lock_guard<std::mutex> guard(Lock);
    SumFrames(Frames.size());
    return DurationMs_;
}

int64_t TFrameLoader::FramePosition(int64_t i)
{
    std::lock_guard<std::mutex> guard(Lock);
    return i >= 0 && i < static_cast<int64_t>(Frames.size()) ? Frames[static_cast<size_t>(i)].Position : -1;
}

int64_t TFrameLoader::FrameLength(int64_t i)
{
    std::lock_guard<std::mutex> guard(Lock);
    return i >= 0 && i < static_cast<int64_t>(Frames.size()) ? Frames[static_cast<size_t>(i)].Length : 0;
}

int64_t TFrameLoader::BitrateSum(int64_t first, int64_t count)
{
    std::lock_guard<std::mutex> guard(Lock);
    const int64_t end = std::min(first + count, static_cast<int64_t>(Frames.size()));
    TMpegHeader header;
    int64_t sum = 0;
    for (int64_t i = std::max<int64_t>(first, 0); i < end; ++i) {
        header.HeaderWord = Frames[static_cast<size_t>(i)].HeaderWord;
        sum += header.Bitrate();
    }
    return sum;
}

void TFrameLoader::SetBitPos(uint32_t bitPos)
{
    BitPos_ = std::min(bitPos, kBitLimit);
}

// Reads past the frame buffer give zeros and leave BitPos at the buffer's end, so a corrupt
// frame cannot make a decoder read outside it.
uint32_t TFrameLoader::GetBits(int n)
{
    if (n <= 0) return 0;
    n = std::min(n, kMaxGetBits);
    uint32_t value = 0;
    if (BitPos_ < kBitLimit) {
        const uint8_t* p = FrameBuffer_.data() + (BitPos_ >> 3);
        const uint32_t window =
            (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        value = (window << (BitPos_ & 7)) >> (32 - n);
    }
    BitPos_ = std::min(BitPos_ + static_cast<uint32_t>(n), kBitLimit);
    return value;
}

uint32_t TFrameLoader::GetBit()
{
    uint32_t value = 0;
    if (BitPos_ < kBitLimit) value = (FrameBuffer_[BitPos_ >> 3] >> (7 - (BitPos_ & 7))) & 1;
    BitPos_ = std::min(BitPos_ + 1, kBitLimit);
    return value;
}

void TFrameLoader::ReadBytes(void* destination, size_t count)
{
    auto* out = static_cast<uint8_t*>(destination);
    const size_t from = BitPos_ >> 3;
    const size_t available = from < kFrameBufferSize ? kFrameBufferSize - from : 0;
    const size_t n = std::min(count, available);
    if (n > 0) std::memcpy(out, FrameBuffer_.data() + from, n);
    if (count > n) std::memset(out + n, 0, count - n);
    const uint64_t advanced = uint64_t(BitPos_) + uint64_t(count) * 8;
    BitPos_ = static_cast<uint32_t>(std::min<uint64_t>(advanced, kBitLimit));
}

} // namespace sv
