// The frame search and the duration estimate: hand-made files for each path of the search,
// and files from lame and ffmpeg checked against ffprobe.
#include "audio/mpeg/frame_search.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "components/core/string_conversions.h"
#include "support/mpeg_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

namespace sv {
namespace {

using test::mpegFrame;
using test::MpegHeaderFields;
using test::mpegHeaderWord;
using test::MpegVersion;

constexpr double kMillisecondsPerDay = 86400000.0;

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes, 26.12245 ms.
const uint32_t kWord = mpegHeaderWord({});
constexpr size_t kLength = 417;

using test::Wide;

std::string searchFrames(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += mpegFrame(kWord, kLength);
    return out;
}

struct Found
{
    bool ok = false;
    int64_t pos = -1;
};

Found firstFrame(const std::filesystem::path& file)
{
    MpegFileReader reader;
    EXPECT_TRUE(reader.Open(Wide(file)));
    TMpegHeader header;
    Found found;
    found.ok = header.ReadNext(reader, false);
    if (found.ok) found.pos = header.FramePos;
    return found;
}

std::vector<int64_t> allFrames(const std::filesystem::path& file)
{
    MpegFileReader reader;
    EXPECT_TRUE(reader.Open(Wide(file)));
    TMpegHeader header;
    std::vector<int64_t> positions;
    if (!header.ReadNext(reader, false)) return positions;
    do {
        positions.push_back(header.FramePos);
    } while (header.ReadNext(reader, true));
    return positions;
}

// The frames a walk finds in runs of runLength after the search found the first, every
// frame's header word checked against its length.
std::vector<int64_t> framesInRuns(MpegFileReader& reader, size_t runLength)
{
    TMpegHeader header;
    if (!header.ReadNext(reader, false)) return {};
    std::vector<int64_t> found{header.FramePos};
    std::vector<TMpegFrameRef> run(runLength);
    for (;;) {
        const size_t n = reader.ReadFrameRun(header.FramePos + header.FrameLength, runLength, run.data());
        for (size_t j = 0; j < n; ++j) {
            found.push_back(run[j].Position);
            TMpegHeader decoded;
            decoded.Decode(run[j].HeaderWord);
            EXPECT_EQ(run[j].Length, decoded.FrameLength) << run[j].Position;
        }
        if (n > 0) {
            header.SetDecoded(run[n - 1].HeaderWord, run[n - 1].Length);
            header.FramePos = run[n - 1].Position;
        } else if (header.ReadNext(reader, true)) {
            found.push_back(header.FramePos);
        } else {
            return found;
        }
    }
}

struct SearchCase
{
    const char* name;
    std::string bytes;
    bool found;
    int64_t position;
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirstFrameSearch : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(FirstFrameSearch, FindsTheFirstFrameWhereExpected)
{
    test::TempDir dir;
    const auto file = dir.write("case.mp3", GetParam().bytes);
    const Found found = firstFrame(file);
    EXPECT_EQ(found.ok, GetParam().found);
    if (GetParam().found) {
        EXPECT_EQ(found.pos, GetParam().position);
    }
}

std::string zeros(size_t n)
{
    return std::string(n, '\0');
}

const uint32_t kFreeFormat = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 0, 0, 0, 1});
const uint32_t kIndex15 = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 15, 0, 0, 1});
const uint32_t kReservedRate = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 9, 3, 0, 1});

std::string falseSync(uint32_t word)
{
    return mpegFrame(word, 4);
}

// An ID3v2 tag with one UTF-16 text frame: the byte-order mark FF FE and the "h" behind it
// read as an MPEG-1 Layer I header at 32000 Hz whose 288-byte frame fits in the file.
std::string id3v2WithByteOrderMark()
{
    const std::string text("\x01\xFF\xFEh\0e\0l\0l\0o\0", 13);
    std::string frame = "TIT2" + std::string(3, '\0') + static_cast<char>(text.size()) + std::string(2, '\0');
    frame += text;
    return test::id3v2Header(static_cast<uint32_t>(frame.size())) + frame;
}

// MPEG-2 Layer III at 24000 Hz, 192 bytes, followed by no frame of its kind.
const uint32_t kMpeg2At24000 = mpegHeaderWord({MpegVersion::Mpeg2, 3, false, 8, 1, 0, 0});
// MPEG-1 Layer III at 32000 Hz, 576 bytes.
const uint32_t kMpeg1At32000 = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 9, 2, 0, 1});

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFrameSearch,
    ::testing::Values(
        SearchCase{"AtStart", searchFrames(3), true, 0},
        SearchCase{"Id3v2ThenZeroPadding",
                   test::id3v2Header(90) + std::string(90, 'x') + zeros(500) + searchFrames(2), true, 600},
        SearchCase{"Id3v2WithFooter", test::id3v2Header(40, true) + std::string(50, 'x') + searchFrames(2),
                   true, 60},
        SearchCase{"Id3v2ClaimingMoreThanTheFile", test::id3v2Header(1000000) + searchFrames(3), false, 0},
        SearchCase{"Id3v2ThenOnlyZeros", test::id3v2Header(10) + zeros(2000), false, 0},
        SearchCase{"LeadingZerosBelowLimit", zeros(5000) + searchFrames(2), true, 5000},
        SearchCase{"LeadingZerosAtLimit", zeros(8191) + searchFrames(2), true, 8191},
        // Zeros run past the limit: the search goes on from 8191 byte by byte.
        SearchCase{"LeadingZerosPastLimit", zeros(9000) + searchFrames(2), true, 9000},
        SearchCase{"FewLeadingZeros", zeros(3) + searchFrames(2), true, 3},
        SearchCase{"JunkBeforeAudio", std::string(777, 'j') + searchFrames(2), true, 777},
        SearchCase{"NearMissesBeforeAudio", std::string("The TA\xFF\x12 TAX \xFF ") + searchFrames(2), true,
                   15},
        // 0xFF then the frame's own 0xFF 0xFB reads as an invalid sync: the search moves on
        // by two and so past the first frame's header.
        SearchCase{"FalseSyncOverlappingAHeader", "\xFF" + searchFrames(2), true, 418},
        SearchCase{"FalseSyncFreeFormat", falseSync(kFreeFormat) + searchFrames(2), true, 4},
        SearchCase{"FalseSyncIndex15", "ab" + falseSync(kIndex15) + searchFrames(2), true, 6},
        SearchCase{"FalseSyncReservedRate", falseSync(kReservedRate) + searchFrames(2), true, 4},
        SearchCase{"FalseSyncReservedLayer", std::string("\xFF\xF9\x90\x00", 4) + searchFrames(2), true, 4},
        SearchCase{"TruncatedOnlyFrame", mpegFrame(kWord, kLength - 1), false, 0},
        SearchCase{"Id3v1BeforeAudio", "TAG" + std::string(125, 'x') + searchFrames(1), true, 128},
        SearchCase{"TagNearTheEnd", std::string(10, 'a') + "TAG" + std::string(121, 'x'), false, 0},
        SearchCase{"Empty", std::string(), false, 0},
        // A tag put in front of another is skipped as well, text and all.
        SearchCase{"Id3v2TagsInARow",
                   test::id3v2Header(20) + std::string(20, 'x') + id3v2WithByteOrderMark() + zeros(100) +
                       searchFrames(3),
                   true, 30 + 33 + 100},
        // A header that parses is taken only when the frame it points to agrees with it.
        SearchCase{"PlausibleHeaderInJunk", "junk" + mpegFrame(kMpeg2At24000, 300, 'j') + searchFrames(3),
                   true, 304},
        SearchCase{"FollowedByAnotherRate", mpegFrame(kMpeg1At32000, 576) + searchFrames(2), true, 576},
        SearchCase{"LoneFrameBeforeJunk", searchFrames(1) + std::string(300, 'k'), false, 0},
        SearchCase{"LoneFrameBeforeApeTag", searchFrames(1) + "APETAGEX" + zeros(24), true, 0},
        SearchCase{"LoneFrameBeforeLyrics", searchFrames(1) + "LYRICSBEGIN" + std::string(30, 'l'), true, 0},
        SearchCase{"LoneFrameBeforeAppendedId3v2", searchFrames(1) + test::id3v2Header(20) + zeros(20), true,
                   0},
        SearchCase{"PaddedFrameFollowed",
                   mpegFrame(mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 9, 0, 1, 1}), 418) +
                       searchFrames(2),
                   true, 0}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(FrameSearch, FramesAreFollowedBackToBackAndResynchronised)
{
    test::TempDir dir;
    const auto file = dir.write("a.mp3", searchFrames(2) + "junk" + searchFrames(1) + "TAG" +
                                             std::string(125, ' ') + searchFrames(1));
    EXPECT_EQ(allFrames(file), (std::vector<int64_t>{0, 417, 838, 838 + 417 + 128}));
}

TEST(FrameSearch, TruncatedLastFrameEndsTheSearch)
{
    test::TempDir dir;
    const auto file = dir.write("a.mp3", searchFrames(3) + mpegFrame(kWord, 200));
    EXPECT_EQ(allFrames(file), (std::vector<int64_t>{0, 417, 834}));
}

TEST(FrameSearch, TrailingId3v1IsSkipped)
{
    test::TempDir dir;
    const auto file = dir.write("a.mp3", searchFrames(2) + "TAG" + std::string(125, ' '));
    EXPECT_EQ(allFrames(file), (std::vector<int64_t>{0, 417}));
}

TEST(FrameSearch, ReadAtTakesTheCrcAndWorksBeyondFourGigabytes)
{
    test::TempDir dir;
    const auto path = dir / "sparse.mp3";
    const int64_t offset = (int64_t(5) << 30) + 3;
    const uint32_t word = mpegHeaderWord({MpegVersion::Mpeg1, 3, true, 9, 0, 0, 1});
    std::string frame = mpegFrame(word, kLength);
    frame[4] = '\x12';
    frame[5] = '\x34';
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool written =
        ::pwrite(fd, frame.data(), frame.size(), offset) == static_cast<ssize_t>(frame.size());
    ::close(fd);
    if (!written) GTEST_SKIP() << "no sparse file here";
    MpegFileReader reader;
    ASSERT_TRUE(reader.Open(Wide(path)));
    TMpegHeader header;
    ASSERT_TRUE(header.ReadAt(reader, offset));
    EXPECT_EQ(header.FramePos, offset);
    EXPECT_EQ(header.Crc, 0x1234);
    EXPECT_EQ(reader.Position(), offset + 6);
}

TEST(FrameSearch, LargeFileWithoutAudioIsReadThroughTheBuffer)
{
    test::TempDir dir;
    const std::string noise(8 << 20, 'n');
    const auto file = dir.write("noise.mp3", noise);
    MpegFileReader reader;
    ASSERT_TRUE(reader.Open(Wide(file)));
    TMpegHeader header;
    EXPECT_FALSE(header.ReadNext(reader, false));
    // Every byte was looked at, each fetched once.
    EXPECT_LE(reader.BytesFetched(), noise.size() + 8192);
}

// The runs a walk reads in one go stop wherever the search has work to do, and together with
// the search find the frames the search alone finds, in a file that fits in one read and in one
// that takes many.
TEST(FrameSearch, RunsAndSearchFindTheFramesTheSearchAloneFinds)
{
    const uint32_t crc = mpegHeaderWord({MpegVersion::Mpeg1, 3, true, 9, 0, 0, 1});
    const uint32_t layer2 = mpegHeaderWord({MpegVersion::Mpeg1, 2, false, 11, 1, 1, 0}); // 577 bytes
    const uint32_t mpeg25 = mpegHeaderWord({MpegVersion::Mpeg25, 3, false, 8, 2, 0, 3}); // 576 bytes
    const uint32_t freeFormat = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 0, 0, 0, 1});
    auto mixed = [&](int rounds) {
        std::string bytes = "junk in front " + std::string(300, '\0');
        for (int i = 0; i < rounds; ++i) {
            bytes +=
                searchFrames(20) + mpegFrame(crc, kLength) + mpegFrame(layer2, 577) + mpegFrame(mpeg25, 576);
            bytes += "TAG" + std::string(125, 't');                      // an ID3v1 tag between frames
            bytes += searchFrames(3) + "xx\xFF\xE0";                     // a gap holding a false sync
            bytes += mpegFrame(freeFormat, 500) + searchFrames(2);       // a header the search skips
            bytes += searchFrames(4).substr(0, 3 * kLength + 100) + searchFrames(5); // a frame cut short
        }
        return bytes + searchFrames(1).substr(0, 200);
    };
    // Runs of 7 frames, and runs as long as the far walks of the bit rate read.
    for (const auto& [rounds, runLength] : {std::pair{2, 7}, std::pair{40, 7}, std::pair{40, 256}}) {
        test::TempDir dir;
        const auto file = dir.write("mixed.mp3", mixed(rounds));
        const std::vector<int64_t> expected = allFrames(file);
        ASSERT_GT(expected.size(), size_t{20});

        MpegFileReader reader;
        ASSERT_TRUE(reader.Open(Wide(file)));
        EXPECT_EQ(framesInRuns(reader, runLength), expected) << rounds << " " << runLength;
    }
}

// Every frame's payload holds, 300 bytes in, a copy of the frame's own header: a chain of false
// frames beside the real one all the way, in frames of 417 and 418 bytes by turns. The false
// chain never meets the walk, and none of its frames may be taken.
TEST(FrameSearch, AChainOfFalseFramesBesideTheWalkIsNotTaken)
{
    const uint32_t words[2] = {mpegHeaderWord({}),
                               mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 9, 0, 1, 1})};
    std::string bytes;
    for (int i = 0; i < 1200; ++i) {
        const uint32_t word = words[i % 2];
        std::string copy(4, '\0');
        for (int b = 0; b < 4; ++b)
            copy[static_cast<size_t>(b)] = static_cast<char>(word >> (24 - 8 * b));
        bytes += mpegFrame(word, 417 + static_cast<size_t>(i % 2)).replace(300, 4, copy);
    }
    test::TempDir dir;
    const auto file = dir.write("beside.mp3", bytes);
    const std::vector<int64_t> expected = allFrames(file);
    ASSERT_EQ(expected.size(), size_t{1200});

    for (const size_t runLength : {size_t{255}, size_t{256}}) {
        MpegFileReader reader;
        ASSERT_TRUE(reader.Open(Wide(file)));
        EXPECT_EQ(framesInRuns(reader, runLength), expected) << runLength;
    }
}

// --- Reading through the buffer ------------------------------------------------------------------

// Frames of the given lengths (each the 417 or 418 bytes of 128 kbit/s, or the 1044 or 1045 of
// 320 kbit/s, by its padding), and the offsets they start at behind a lead of junk.
struct FrameLayout
{
    std::string bytes;
    std::vector<int64_t> starts;
};

FrameLayout framesBehind(size_t lead, const std::vector<size_t>& lengths)
{
    FrameLayout layout{std::string(lead, 'j'), {}};
    for (const size_t length : lengths) {
        const uint32_t index = length >= 1044 ? 14 : 9;
        const uint32_t padding = length == 418 || length == 1045 ? 1 : 0;
        layout.starts.push_back(static_cast<int64_t>(layout.bytes.size()));
        layout.bytes +=
            mpegFrame(mpegHeaderWord({MpegVersion::Mpeg1, 3, false, index, 0, padding, 1}), length);
    }
    return layout;
}

std::vector<size_t> repeated(const std::vector<size_t>& pattern, size_t count)
{
    std::vector<size_t> lengths;
    for (size_t i = 0; i < count; ++i)
        lengths.push_back(pattern[i % pattern.size()]);
    return lengths;
}

// The layout is built in the test, not in the case: gtest makes every case whenever the test
// program starts, for each of the hundreds of tests it runs one by one.
struct EdgeCase
{
    const char* name;
    size_t lead;
    std::vector<size_t> pattern;
    size_t frames;
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class BufferEdges : public ::testing::TestWithParam<EdgeCase>
{
};

// Reads start at the head of a file with a small piece and grow to a large one as a walk goes
// on, so headers meet the edge of what was read at every place: wherever they lie, the search
// and the runs of every length find exactly the frames the file holds.
TEST_P(BufferEdges, WalksFindEveryFrameWhereverTheReadsEnd)
{
    const EdgeCase& c = GetParam();
    const FrameLayout layout = framesBehind(c.lead, repeated(c.pattern, c.frames));
    test::TempDir dir;
    const auto file = dir.write("edges.mp3", layout.bytes);
    EXPECT_EQ(allFrames(file), layout.starts);
    for (const size_t runLength : {size_t{1}, size_t{7}, size_t{64}, size_t{256}}) {
        MpegFileReader reader;
        ASSERT_TRUE(reader.Open(Wide(file)));
        EXPECT_EQ(framesInRuns(reader, runLength), layout.starts) << runLength;
    }
}

// The first read of a file is 8 KiB; the largest, 256 KiB.
constexpr size_t kFirstRead = 8 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferEdges,
    ::testing::Values(
        // The search's first frame, and the one that confirms it, with headers cut by the first read.
        EdgeCase{"FirstHeaderAcrossTheFirstRead", kFirstRead - 2, {417}, 5},
        EdgeCase{"SecondHeaderAcrossTheFirstRead", kFirstRead - 417 - 3, {417}, 5},
        EdgeCase{"HeaderEndingAtTheFirstRead", kFirstRead - 417 - 4, {417}, 5},
        EdgeCase{"HeaderRightBehindTheFirstRead", kFirstRead - 417, {417}, 5},
        // Shorter than any read, down to a file whose last frame ends at its last byte.
        EdgeCase{"FileShorterThanTheFirstRead", 5, {417, 418}, 7},
        EdgeCase{"FileOfOneFrame", 0, {417}, 1},
        // Long walks whose reads end inside headers again and again: frames of two sizes in
        // an order that never repeats the same place against the reads.
        EdgeCase{"LongWalkOfMixedLengths", 300, {417, 1045, 418, 1044, 417, 417}, 3000},
        EdgeCase{"LongWalkOfMixedLengthsBehindALead", kFirstRead + 1, {1044, 418, 1045}, 2500}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

bool fileIsMapped(const std::filesystem::path& file)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(file.filename().string()) != std::string::npos) return true;
    return false;
}

// A long walk reads the file: it never maps it (the first touch of a mapped page is a page
// fault, which costs dearly on a virtual machine), and fetches little more than the file.
TEST(FrameSearch, ALongWalkReadsTheFileAndNeverMapsIt)
{
    const FrameLayout layout = framesBehind(0, repeated({417, 1045, 418, 1044}, 4000));
    test::TempDir dir;
    const auto file = dir.write("long_walk_never_mapped.mp3", layout.bytes);
    MpegFileReader reader;
    ASSERT_TRUE(reader.Open(Wide(file)));
    EXPECT_EQ(framesInRuns(reader, 256), layout.starts);
    EXPECT_FALSE(fileIsMapped(file));
    // Frames whose bodies straddle the end of one read are skipped by the next.
    EXPECT_GE(reader.BytesFetched(), layout.bytes.size() * 9 / 10);
    EXPECT_LE(reader.BytesFetched(), layout.bytes.size() + 2 * kFirstRead);
}

// Readers one after another on a thread read into the same memory, so that a library scan
// does not fault a fresh buffer in for every file; a reader on another thread has its own.
TEST(MpegReadBuffer, ReusedFromReaderToReaderOnAThread)
{
    const uint8_t* first = nullptr;
    {
        MpegReadBuffer buffer;
        buffer.Reserve(1000);
        first = buffer.data();
    }
    MpegReadBuffer again;
    again.Reserve(1000);
    EXPECT_EQ(again.data(), first);
    const uint8_t* elsewhere = nullptr;
    std::thread([&] {
        MpegReadBuffer other;
        other.Reserve(1000);
        elsewhere = other.data();
    }).join();
    EXPECT_NE(elsewhere, first);
}

// A file cut short between two openings on one thread: the second reads into the memory the
// first left behind, where the cut-off frames still lie, and must find only the frames the file
// still holds whole, whether the same reader opens it again or the next one does.
TEST(FrameSearch, FileCutShortBetweenOpeningsShowsOnlyWhatRemains)
{
    const FrameLayout layout = framesBehind(0, repeated({417, 1045, 418, 1044}, 1000));
    test::TempDir dir;
    const auto file = dir.write("shrinks.mp3", layout.bytes);
    for (const size_t keep : {size_t{100000}, size_t{3000}, size_t{kFirstRead + 2}}) {
        std::vector<int64_t> expected;
        for (size_t i = 0; i < layout.starts.size(); ++i) {
            const size_t end = i + 1 < layout.starts.size() ? static_cast<size_t>(layout.starts[i + 1])
                                                            : layout.bytes.size();
            if (end <= keep) expected.push_back(layout.starts[i]);
        }
        test::writeFile(file, layout.bytes);
        {
            MpegFileReader reader;
            ASSERT_TRUE(reader.Open(Wide(file)));
            ASSERT_EQ(framesInRuns(reader, 256), layout.starts);
            ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(keep)), 0);
            ASSERT_TRUE(reader.Open(Wide(file)));
            EXPECT_EQ(framesInRuns(reader, 256), expected) << "the same reader, " << keep;
        }
        MpegFileReader next;
        ASSERT_TRUE(next.Open(Wide(file)));
        EXPECT_EQ(framesInRuns(next, 7), expected) << "the next reader, " << keep;
    }
}

TEST(FastMp3size, SingleFrameIsAudioBytesOverFrameLengthTimesDuration)
{
    test::TempDir dir;
    const auto file =
        dir.write("one.mp3", std::string(100, 'j') + searchFrames(1) + "TAG" + std::string(125, 'k'));
    TFastMp3size estimate(Wide(file));
    const double expectedMs = (417.0 + 128.0) / 417.0 * 26.12245;
    EXPECT_NEAR(estimate.GetDuration() * kMillisecondsPerDay, expectedMs, 1e-3);
    EXPECT_NEAR(estimate.GetDuration() * kMillisecondsPerDay, expectedMs, 1e-3); // cached
}

TEST(FastMp3size, NoFrameGivesZero)
{
    test::TempDir dir;
    TFastMp3size estimate(Wide(dir.write("none.mp3", std::string(5000, 'x'))));
    EXPECT_EQ(estimate.GetDuration(), 0.0);
    TFastMp3size missing(Wide(dir / "missing.mp3"));
    EXPECT_EQ(missing.GetDuration(), 0.0);
}

TEST(FastMp3size, Mpeg2Layer3At22050)
{
    test::TempDir dir;
    const uint32_t word = mpegHeaderWord({MpegVersion::Mpeg2, 3, false, 8, 0, 0, 1});
    std::string bytes;
    for (int i = 0; i < 10; ++i)
        bytes += mpegFrame(word, 72 * 64000 / 22050);
    TFastMp3size estimate(Wide(dir.write("m2.mp3", bytes)));
    EXPECT_NEAR(estimate.GetDuration() * kMillisecondsPerDay, 10 * 26.12245, 1e-3);
}

// --- Encoded files against ffprobe -------------------------------------------------------------

struct SearchEncodedCase
{
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lameArgs; // empty: Layer II through ffmpeg
    int mp2Kbps = 0;
    double seconds = 3.0;
};

void PrintTo(const SearchEncodedCase& c, std::ostream* os)
{
    *os << c.name;
}

// lame leaves the Info frame out with -t, and when the frame is too small to hold it.
bool searchHasInfoFrame(const std::filesystem::path& file)
{
    const std::string head = test::readFile(file).substr(0, 64);
    return head.find("Info") != std::string::npos || head.find("Xing") != std::string::npos;
}

class FrameSearchEncodedFile : public ::testing::TestWithParam<SearchEncodedCase>
{
};

TEST_P(FrameSearchEncodedFile, FirstFrameAndDurationAgreeWithFfprobe)
{
    const SearchEncodedCase& c = GetParam();
    test::TempDir dir;
    const auto file = dir / "f.mp3";
    if (c.mp2Kbps > 0) {
        SV_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(test::makeMp2(file, c.seconds, c.rate, c.channels, c.mp2Kbps));
    } else {
        SV_REQUIRE_TOOLS("lame", "ffprobe", "sox");
        ASSERT_TRUE(test::makeMp3(file, c.lameArgs, c.seconds, c.rate, c.channels));
    }
    auto probe = test::ffprobeValues(file, true);
    ASSERT_FALSE(probe.empty());

    MpegFileReader reader;
    ASSERT_TRUE(reader.Open(Wide(file)));
    TMpegHeader header;
    ASSERT_TRUE(header.ReadNext(reader, false));
    EXPECT_EQ(header.SampleRate(), std::stoi(probe["sample_rate"]));
    EXPECT_EQ(header.Channels(), std::stoi(probe["channels"]));
    const double frameMs = header.FrameDurationMs();

    const double probeMs = std::stod(probe["duration"]) * 1000.0;
    const double ms = TFastMp3size(Wide(file)).GetDuration() * kMillisecondsPerDay;
    const bool vbr = std::find(c.lameArgs.begin(), c.lameArgs.end(), "-V") != c.lameArgs.end();
    const bool infoFrame = searchHasInfoFrame(file);
    if (vbr) {
        EXPECT_NEAR(ms, probeMs, probeMs * 0.05 + frameMs);
    } else {
        // The Info frame that lame writes first is a frame like any other to the search.
        const double expected = probeMs + (infoFrame ? frameMs : 0.0);
        EXPECT_NEAR(ms, expected, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FrameSearchEncodedFile,
    ::testing::Values(SearchEncodedCase{"Mpeg1_44100_Cbr_Info", 44100, 2, {"-b", "128"}},
                      SearchEncodedCase{"Mpeg1_44100_Cbr_NoInfo", 44100, 2, {"-b", "128", "-t"}},
                      SearchEncodedCase{
                          "Mpeg1_48000_Mono_Cbr", 48000, 1, {"-m", "m", "-b", "96", "-t"}, 0, 10.0},
                      SearchEncodedCase{"Mpeg1_32000_JointVbr", 32000, 2, {"-m", "j", "-V", "4"}, 0, 10.0},
                      SearchEncodedCase{"Mpeg2_22050_Cbr", 22050, 2, {"-b", "64", "-t"}},
                      SearchEncodedCase{"Mpeg2_24000_Mono_Vbr", 24000, 1, {"-m", "m", "-V", "5"}},
                      SearchEncodedCase{"Mpeg2_16000_Cbr_Info", 16000, 2, {"-b", "32"}},
                      SearchEncodedCase{"Mpeg25_8000_Mono_Cbr", 8000, 1, {"-m", "m", "-b", "16", "-t"}},
                      SearchEncodedCase{"Mpeg25_11025_Cbr_Info", 11025, 2, {"-b", "32"}, 0, 10.0},
                      SearchEncodedCase{"Mpeg25_12000_Vbr", 12000, 2, {"-V", "6"}},
                      SearchEncodedCase{"Layer2_48000", 48000, 2, {}, 192},
                      SearchEncodedCase{"Layer2_32000_Mono", 32000, 1, {}, 64, 10.0},
                      SearchEncodedCase{"Layer2_Mpeg2_24000", 24000, 2, {}, 64},
                      SearchEncodedCase{"Layer2_Mpeg2_16000_Mono", 16000, 1, {}, 32}),
    [](const ::testing::TestParamInfo<SearchEncodedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace sv
