// The frame loader: index growth, frame loading, bit reads, totals, and the scans, on
// hand-made files and on encoded files checked against ffprobe's frame count.
#include "audio/mpeg/frame_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <type_traits>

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

// The three header words keep bit-rate index 9 at 44100 Hz, so each frame is 417 bytes: 144 ×
// 128000 / 44100 = 417.96, cut to 417. They differ in the protection flag and the last field, and
// the last field of 3 gives one channel, as the mono totals below show.
const uint32_t kStereo = mpegHeaderWord({});                                           // 417 bytes
const uint32_t kMono = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 9, 0, 0, 3});     // 417 bytes
const uint32_t kProtected = mpegHeaderWord({MpegVersion::Mpeg1, 3, true, 9, 0, 0, 1}); // 417 bytes
constexpr size_t kFrameLength = 417;

using test::Wide;

// Each frame's payload is filled with 0x10 + i % 64. A test can then tell which frame is loaded
// from FrameBuffer()[0], though the byte repeats every 64 frames.
std::string loaderFrames(int count, uint32_t word = kStereo)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += mpegFrame(word, kFrameLength, static_cast<char>(0x10 + i % 64));
    return out;
}

// 33 junk bytes come before the first frame. After opening, only that frame is indexed, yet
// AudioBytes already counts from it to the end of the file: 5 × 417.
TEST(FrameLoader, OpeningIndexesAndLoadsTheFirstFrame)
{
    test::TempDir dir;
    const auto file = dir.write("a.mp3", std::string(33, 'j') + loaderFrames(5));
    TFrameLoader loader(Wide(file), false);
    EXPECT_TRUE(loader.Opened());
    EXPECT_FALSE(loader.Finished());
    EXPECT_EQ(loader.FrameCount(), 1);
    EXPECT_EQ(loader.FramePosition(0), 33);
    EXPECT_EQ(loader.AudioBytes(), 5 * 417);
    EXPECT_EQ(loader.LastEnd(), 33 + 417);
    EXPECT_TRUE(loader.FrameLoaded());
    EXPECT_EQ(loader.CurrentFrame(), 0);
    // The frame buffer starts behind the 4-byte header, so its first byte is frame 0's fill.
    EXPECT_EQ(loader.FrameBuffer()[0], 0x10); // the bytes behind the header
}

TEST(FrameLoader, NoFrameRaisesInvalidMpegFile)
{
    test::TempDir dir;
    const auto file = dir.write("junk.mp3", std::string(3000, 'x'));
    try {
        TFrameLoader loader(Wide(file), false);
        FAIL() << "opened a file without frames";
    } catch (const EMpegError& e) {
        // The message is "Invalid MPEG file " followed by the path as given.
        EXPECT_EQ(std::string(e.what()), "Invalid MPEG file " + file.string());
    }
    // A file that does not exist raises the same error type as one without frames.
    EXPECT_THROW(TFrameLoader(Wide(dir / "missing.mp3"), false), EMpegError);
}

TEST(FrameLoader, SingleFrameFile)
{
    test::TempDir dir;
    TFrameLoader loader(Wide(dir.write("one.mp3", loaderFrames(1))), false);
    EXPECT_EQ(loader.FrameCount(), 1);
    EXPECT_FALSE(loader.NextFrame());
    EXPECT_TRUE(loader.Finished());
    // TotalSamples counts across channels: 1152 per frame times 2 channels.
    EXPECT_EQ(loader.TotalSamples(), 2304); // 1152 per channel
}

TEST(FrameLoader, NextFrameWalksAndFinishesTheIndex)
{
    test::TempDir dir;
    // The 128-byte ID3v1 tag behind the fourth frame is not taken as a frame.
    TFrameLoader loader(Wide(dir.write("a.mp3", loaderFrames(4) + "TAG" + std::string(125, ' '))), false);
    int loaded = 0;
    while (loader.NextFrame()) {
        ++loaded;
        EXPECT_EQ(loader.CurrentFrame(), loaded);
        EXPECT_EQ(loader.FrameBuffer()[0], 0x10 + loaded);
    }
    // Frame 0 is loaded at opening, so NextFrame steps only three times before returning false at
    // the end.
    EXPECT_EQ(loaded, 3);
    EXPECT_TRUE(loader.Finished());
    EXPECT_EQ(loader.FrameCount(), 4);
    // 4 × 1152 / 44100 s = 104.49 ms.
    EXPECT_NEAR(loader.DurationMs(), 4 * 26.12245, 1e-3);
}

TEST(FrameLoader, NextFrameAfterSetFrameIndexStillIndexesInOrder)
{
    test::TempDir dir;
    TFrameLoader loader(Wide(dir.write("a.mp3", loaderFrames(6))), false);
    ASSERT_TRUE(loader.NextFrame());
    ASSERT_TRUE(loader.NextFrame());
    // A negative index is clamped to frame 0.
    loader.SetFrameIndex(-5);
    EXPECT_EQ(loader.CurrentFrame(), 0);
    loader.SetFrameIndex(2); // the buffer still holds frame 2's header; the index ends at frame 2
    ASSERT_TRUE(loader.NextFrame());
    EXPECT_EQ(loader.CurrentFrame(), 3);
    EXPECT_EQ(loader.FramePosition(3), 3 * 417);
    // Frame 1 is inside the index, which at this point runs to frame 3, so the seek succeeds.
    ASSERT_TRUE(loader.SeekFrame(1));
    loader.SetFrameIndex(3); // buffer holds frame 1, the last indexed is 3
    ASSERT_TRUE(loader.NextFrame());
    // Five entries mean the step past frame 3 added frame 4 once and entered no frame twice.
    EXPECT_EQ(loader.FrameCount(), 5);
    EXPECT_EQ(loader.FramePosition(4), 4 * 417);
}

TEST(FrameLoader, SeekFrameBeyondTheIndex)
{
    test::TempDir dir;
    TFrameLoader loader(Wide(dir.write("a.mp3", loaderFrames(3))), false);
    // Only frame 0 is indexed after opening, so seeking to frame 1 fails and leaves no frame
    // loaded.
    EXPECT_FALSE(loader.SeekFrame(1));
    EXPECT_FALSE(loader.FrameLoaded());
    EXPECT_FALSE(loader.SeekFrame(-1));
    EXPECT_TRUE(loader.SeekFrame(0));
    EXPECT_TRUE(loader.FrameLoaded());
}

TEST(FrameLoader, BitReads)
{
    test::TempDir dir;
    std::string frame = mpegFrame(kStereo, kFrameLength);
    const char body[] = {'\xA5', '\x0F', '\xC3', '\x81', '\x7E'};
    // Bytes A5 0F C3 81 7E are placed right behind the 4-byte header, where the frame buffer
    // begins.
    frame.replace(4, sizeof body, body, sizeof body);
    TFrameLoader loader(Wide(dir.write("a.mp3", frame)), false);
    EXPECT_EQ(loader.GetBits(0), 0u);
    EXPECT_EQ(loader.BitPos(), 0u);
    EXPECT_EQ(loader.GetBits(4), 0xAu);
    // 0xA5 is 1010 0101: after the first four bits, bit 4 is 0 and bit 5 is 1.
    EXPECT_EQ(loader.GetBit(), 0u);
    EXPECT_EQ(loader.GetBit(), 1u);
    // The last two bits of 0xA5 (01) followed by all of 0x0F give 01 0000 1111 = 0x10F.
    EXPECT_EQ(loader.GetBits(10), 0x10Fu); // bits 6..15
    loader.SetBitPos(4);
    // Bits 4..28 of 0xA50FC381: dropping the top nibble leaves 0x50FC381 (28 bits), and its top 25
    // bits are that value shifted right by 3.
    EXPECT_EQ(loader.GetBits(25), (0x50FC381u >> 3) & 0x1FFFFFFu);
    loader.SetBitPos(8);
    uint8_t bytes[3];
    loader.ReadBytes(bytes, 3);
    EXPECT_EQ(bytes[0], 0x0F);
    EXPECT_EQ(bytes[2], 0x81);
    // ReadBytes moves the bit position on by 24 bits, from bit 8 to bit 32.
    EXPECT_EQ(loader.BitPos(), 32u);
}

TEST(FrameLoader, BitReadsStayInsideTheFrameBuffer)
{
    test::TempDir dir;
    TFrameLoader loader(Wide(dir.write("a.mp3", loaderFrames(1))), false);
    const uint32_t end = TFrameLoader::kFrameBufferSize * 8;
    loader.SetBitPos(end - 8);
    // From 8 bits before the end, a 25-bit read consumes only those 8 bits and stops at the end of
    // the buffer.
    loader.GetBits(25);
    EXPECT_EQ(loader.BitPos(), end);
    // At the end, reads return 0 and leave the position where it is.
    EXPECT_EQ(loader.GetBits(25), 0u);
    EXPECT_EQ(loader.GetBit(), 0u);
    EXPECT_EQ(loader.BitPos(), end);
    loader.SetBitPos(end - 16);
    uint8_t bytes[8];
    std::fill(std::begin(bytes), std::end(bytes), 0xEE);
    loader.ReadBytes(bytes, sizeof bytes);
    EXPECT_EQ(bytes[7], 0); // past the buffer: zero filled
    EXPECT_EQ(loader.BitPos(), end);
}

TEST(FrameLoader, ProtectedFrameBufferStartsBehindTheCrcAndAShortReadIsZeroFilled)
{
    test::TempDir dir;
    std::string frame = mpegFrame(kProtected, kFrameLength, 'p');
    frame[4] = '\xAB';
    frame[5] = '\xCD';
    frame[6] = 'q';
    TFrameLoader loader(Wide(dir.write("a.mp3", frame)), false);
    // The two bytes behind the header are read big-endian as the CRC.
    EXPECT_EQ(loader.CurrentHeader().Crc, 0xABCD);
    EXPECT_EQ(loader.FrameBuffer()[0], 'q');
    // 413 bytes are read behind the CRC; the file holds 411 of them.
    EXPECT_EQ(loader.FrameBuffer()[410], 'p');
    EXPECT_EQ(loader.FrameBuffer()[411], 0);
    EXPECT_EQ(loader.FrameBuffer()[412], 0);
}

TEST(FrameLoader, TotalSamplesMonoAndStereo)
{
    test::TempDir dir;
    TFrameLoader mono(Wide(dir.write("m.mp3", loaderFrames(10, kMono))), false);
    TFrameLoader stereo(Wide(dir.write("s.mp3", loaderFrames(10))), false);
    // Before the index is complete: scaled from what is indexed.
    EXPECT_EQ(mono.TotalSamples(), 11520);
    // ScanFrames returns false when the index was not yet complete, after completing it.
    EXPECT_FALSE(mono.ScanFrames(false));
    EXPECT_FALSE(stereo.ScanFrames(false));
    EXPECT_TRUE(mono.Finished());
    EXPECT_EQ(mono.TotalSamples(), 11520);
    // 10 frames × 1152 samples × 2 channels.
    EXPECT_EQ(stereo.TotalSamples(), 23040);
    EXPECT_TRUE(mono.ScanFrames(false)); // finished: true at once
    EXPECT_EQ(mono.FrameCount(), 10);
}

TEST(FrameLoader, TotalSamplesEstimateIgnoresALeadingTag)
{
    test::TempDir dir;
    // The tag occupies 100010 bytes before the audio. The estimate must not count them as audio.
    const std::string tag = test::id3v2Header(100000) + std::string(100000, 'x');
    TFrameLoader loader(Wide(dir.write("tagged.mp3", tag + loaderFrames(40))), false);
    ASSERT_TRUE(loader.NextFrame());
    // Two indexed frames scale to 40 × 2304 because the estimate is measured from the first frame,
    // not from the start of the file.
    EXPECT_EQ(loader.TotalSamples(), 40 * 2304); // estimated from two frames
    EXPECT_FALSE(loader.ScanFrames(false));
    EXPECT_EQ(loader.TotalSamples(), 40 * 2304);
}

TEST(FrameLoader, BackgroundScanCompletesTheIndex)
{
    test::TempDir dir;
    TFrameLoader loader(Wide(dir.write("a.mp3", loaderFrames(300))), true);
    // The test polls for up to 2000 × 5 ms = 10 s for the background scan to finish.
    for (int i = 0; i < 2000 && !loader.Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(loader.Finished());
    EXPECT_EQ(loader.FrameCount(), 300);
    EXPECT_EQ(loader.TotalSamples(), 300 * 2304);
    EXPECT_TRUE(loader.ScanFrames(true));
}

// The owner's walk and the background scan both extend one index. Each position i × 417 must
// appear exactly once, in order.
TEST(FrameLoader, BackgroundScanBesideTheOwnerKeepsOneEntryPerFrame)
{
    test::TempDir dir;
    TFrameLoader loader(Wide(dir.write("a.mp3", loaderFrames(400))), true);
    int walked = 0;
    while (loader.NextFrame())
        ++walked;
    EXPECT_EQ(walked, 399);
    for (int i = 0; i < 2000 && !loader.Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(loader.FrameCount(), 400);
    for (int64_t i = 0; i < 400; ++i)
        ASSERT_EQ(loader.FramePosition(i), i * 417);
}

TEST(FrameLoader, DestroyedWhileScanning)
{
    test::TempDir dir;
    const auto file = dir.write("a.mp3", loaderFrames(3000));
    // With 3000 frames, the scan is still running when each loader is destroyed, and destruction
    // has to end it.
    for (int i = 0; i < 5; ++i)
        TFrameLoader loader(Wide(file), true);
}

TEST(FrameLoader, NextFrameHeaderWalksHeadersOnly)
{
    test::TempDir dir;
    TFrameLoader loader(Wide(dir.write("a.mp3", loaderFrames(3))), false);
    // NextFrameHeader indexes and reads the next header without loading its payload.
    ASSERT_TRUE(loader.NextFrameHeader());
    EXPECT_EQ(loader.CurrentFrame(), 1);
    EXPECT_FALSE(loader.FrameLoaded());
    EXPECT_EQ(loader.CurrentHeader().FramePos, 417);
    loader.SetFrameIndex(0);
    ASSERT_TRUE(loader.NextFrameHeader()); // already indexed: read again from the file
    EXPECT_EQ(loader.CurrentFrame(), 1);
    EXPECT_EQ(loader.CurrentHeader().FramePos, 417);
    ASSERT_TRUE(loader.NextFrameHeader());
    EXPECT_FALSE(loader.NextFrameHeader());
    EXPECT_TRUE(loader.Finished());
    EXPECT_TRUE(loader.SeekFrame(2));
    // Seeking loads the payload: 0x12 is frame 2's fill.
    EXPECT_EQ(loader.FrameBuffer()[0], 0x12);
}

// The estimate taken from the loader's index is the one TFastMp3size makes on its own.
TEST(FrameLoader, EstimatedDurationIsTheFastEstimate)
{
    // 144 × 192000 / 44100 = 626.9, so the frame is 626 bytes.
    const uint32_t k192 = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 11, 0, 0, 1}); // 626 bytes
    // Behind 300 zero bytes, every third frame is the 626-byte kind. "junk" follows frames 7, 57,
    // 107 and so on, and an ID3v1 tag ends the file.
    auto mixed = [&](int count) {
        std::string out = std::string(300, '\0');
        for (int i = 0; i < count; ++i) {
            out += i % 3 ? mpegFrame(kStereo, kFrameLength) : mpegFrame(k192, 626);
            if (i % 50 == 7) out += "junk";
        }
        return out + "TAG" + std::string(125, 'x');
    };
    test::TempDir dir;
    // The counts run from a single frame to 900, with three on either side of 256.
    for (int count : {1, 40, 255, 256, 257, 900}) {
        const auto file = dir.write("m" + std::to_string(count) + ".mp3", mixed(count));
        const double fast = TFastMp3size(Wide(file)).GetDuration();
        TFrameLoader fresh(Wide(file), false);
        EXPECT_DOUBLE_EQ(fresh.EstimatedDuration(), fast) << count;
        TFrameLoader walked(Wide(file), false);
        // Walking up to 30 headers must leave the estimate unchanged.
        for (int i = 0; i < 30 && walked.NextFrameHeader(); ++i) {
        }
        EXPECT_DOUBLE_EQ(walked.EstimatedDuration(), fast) << count;
        // More than 30 frames cannot all be indexed by 30 header steps.
        EXPECT_FALSE(count > 1 && walked.Finished() && count > 30) << count;
    }
}

TEST(FrameLoader, IndexEntriesAre64Bit)
{
    // These are checked at compile time: positions and byte counts must be 64-bit to address files
    // past 4 GiB.
    static_assert(std::is_same_v<decltype(std::declval<TFrameLoader&>().FramePosition(0)), int64_t>);
    static_assert(std::is_same_v<decltype(std::declval<TFrameLoader&>().AudioBytes()), int64_t>);
    static_assert(std::is_same_v<decltype(TMpegHeader::FramePos), int64_t>);
}

// --- Encoded files against ffprobe -------------------------------------------------------------

struct LoaderEncodedCase
{
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lameArgs; // empty: Layer II through ffmpeg
    // A value above zero selects the ffmpeg Layer II path at this bit rate in kbit/s, and lameArgs
    // is then ignored.
    int mp2Kbps = 0;
};

// gtest prints each case by its name alone.
void PrintTo(const LoaderEncodedCase& c, std::ostream* os)
{
    *os << c.name;
}

// The frame count lame writes into its Info (Xing) frame, which does not count itself; -1
// when there is none (-t, or a frame too small to hold it).
int64_t infoFrameCount(const std::filesystem::path& file)
{
    // The Info or Xing tag lies inside the first frame, so only the first 64 bytes are searched.
    const std::string head = test::readFile(file).substr(0, 64);
    size_t at = head.find("Info");
    if (at == std::string::npos) at = head.find("Xing");
    // Bit 0 of the flag byte at offset 7 says the 4-byte frame count follows. That count is read
    // big-endian from offsets 8 to 11.
    if (at == std::string::npos || head.size() < at + 12 || (head[at + 7] & 1) == 0) return -1;
    int64_t count = 0;
    for (size_t i = at + 8; i < at + 12; ++i)
        count = count * 256 + static_cast<uint8_t>(head[i]);
    return count;
}

class FrameLoaderEncodedFile : public ::testing::TestWithParam<LoaderEncodedCase>
{
};

TEST_P(FrameLoaderEncodedFile, FrameCountAndTotalsAgreeWithFfprobe)
{
    const LoaderEncodedCase& c = GetParam();
    test::TempDir dir;
    const auto file = dir / "f.mp3";
    if (c.mp2Kbps > 0) {
        SV_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(test::makeMp2(file, 4.0, c.rate, c.channels, c.mp2Kbps));
    } else {
        SV_REQUIRE_TOOLS("lame", "ffprobe", "sox");
        ASSERT_TRUE(test::makeMp3(file, c.lameArgs, 4.0, c.rate, c.channels));
    }
    auto probe = test::ffprobeValues(file, true);
    ASSERT_FALSE(probe["nb_read_frames"].empty());
    const int64_t probeFrames = std::stoll(probe["nb_read_frames"]);

    TFrameLoader loader(Wide(file), false);
    // The index was incomplete after opening, so the full scan returns false.
    EXPECT_FALSE(loader.ScanFrames(false));
    const int64_t infoFrames = infoFrameCount(file);
    if (infoFrames < 0) {
        EXPECT_EQ(loader.FrameCount(), probeFrames);
    } else {
        // lame's Info frame is a silent frame to the search. ffprobe takes it as metadata and,
        // trimming the encoder's padding, may drop a last frame of 576 samples too.
        EXPECT_EQ(loader.FrameCount(), infoFrames + 1);
        // Files with 576 samples per frame may lose two frames to ffprobe: the Info frame and a
        // trimmed last frame.
        EXPECT_LE(loader.FrameCount() - probeFrames, loader.FirstHeader().SamplesPerFrame() == 576 ? 2 : 1);
    }
    EXPECT_EQ(loader.FirstHeader().SampleRate(), std::stoi(probe["sample_rate"]));
    EXPECT_EQ(loader.FirstHeader().Channels(), std::stoi(probe["channels"]));
    const int64_t expectedSamples =
        loader.FrameCount() * loader.FirstHeader().SamplesPerFrame() * loader.FirstHeader().Channels();
    // TotalSamples counts across channels, like the expected value, within 2 samples.
    EXPECT_NEAR(static_cast<double>(loader.TotalSamples()), static_cast<double>(expectedSamples), 2.0);
}

// Each instantiated test takes its case's name.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FrameLoaderEncodedFile,
    ::testing::Values(LoaderEncodedCase{"Mpeg1_44100_Cbr", 44100, 2, {"-b", "160"}},
                      LoaderEncodedCase{"Mpeg1_48000_Vbr_Mono", 48000, 1, {"-m", "m", "-V", "2"}},
                      LoaderEncodedCase{"Mpeg1_32000_Joint_NoInfo", 32000, 2, {"-m", "j", "-t"}},
                      LoaderEncodedCase{"Mpeg2_22050_Vbr", 22050, 2, {"-V", "4"}},
                      LoaderEncodedCase{"Mpeg2_24000_Cbr_Mono", 24000, 1, {"-m", "m", "-b", "48", "-t"}},
                      LoaderEncodedCase{"Mpeg2_16000_Cbr", 16000, 2, {"-b", "64"}},
                      LoaderEncodedCase{"Mpeg25_8000_Cbr", 8000, 2, {"-b", "24", "-t"}},
                      LoaderEncodedCase{"Mpeg25_11025_Vbr_Mono", 11025, 1, {"-m", "m", "-V", "7"}},
                      LoaderEncodedCase{"Mpeg25_12000_Cbr", 12000, 2, {"-b", "32"}},
                      LoaderEncodedCase{"Layer2_44100", 44100, 2, {}, 256},
                      LoaderEncodedCase{"Layer2_22050_Mono", 22050, 1, {}, 48}),
    [](const ::testing::TestParamInfo<LoaderEncodedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace sv
