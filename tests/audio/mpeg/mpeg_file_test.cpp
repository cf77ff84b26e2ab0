// The MPEG audio file: values against ffprobe on encoded files, bit-rate walk and duration
// rules on hand-made files, tag precedence whatever sits before and behind the audio, and
// tag writing checked with mutagen and the decoded audio's checksum.
#include "audio/mpeg/mpeg_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "components/core/string_conversions.h"
#include "support/mpeg_fixtures.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

namespace sv {
namespace {

using test::mpegFrame;
using test::MpegHeaderFields;
using test::mpegHeaderWord;
using test::MpegVersion;

constexpr double kMsPerDay = 86400000.0;
const uint32_t k128 = mpegHeaderWord({});                                          // 417 bytes
const uint32_t k192 = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, 11, 0, 0, 1}); // 626 bytes

using test::Wide;

std::string frames(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += mpegFrame(k128, 417);
    return out;
}

// --- Tags made by hand --------------------------------------------------------------------------

std::string id3v2Text(const std::string& id, const std::string& text)
{
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    std::string frame = id;
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += static_cast<char>((size >> shift) & 0xFF);
    frame += std::string(2, '\0');
    frame += '\0'; // Latin-1
    frame += text;
    return frame;
}

std::string id3v2Tag(const std::string& title, const std::string& artist, size_t padding = 0)
{
    std::string body = id3v2Text("TIT2", title) + id3v2Text("TPE1", artist) + std::string(padding, '\0');
    return test::id3v2Header(static_cast<uint32_t>(body.size())) + body;
}

std::string id3v1Tag(const std::string& title, const std::string& artist)
{
    auto field = [](std::string s, size_t n) {
        s.resize(n, '\0');
        return s;
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field("", 30) + field("2001", 4) + field("", 30) +
           '\xFF';
}

std::string le32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string apeTag(const std::vector<std::pair<std::string, std::string>>& items)
{
    std::string area;
    for (const auto& [key, value] : items)
        area += le32(static_cast<uint32_t>(value.size())) + le32(0) + key + '\0' + value;
    const std::string footer = "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(area.size() + 32)) +
                               le32(static_cast<uint32_t>(items.size())) + le32(0) + std::string(8, '\0');
    return area + footer;
}

// --- Values against ffprobe ---------------------------------------------------------------------

struct EncodedCase
{
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lameArgs;
    int cbrKbps; // 0 for VBR
    int mp2Kbps = 0;
};

void PrintTo(const EncodedCase& c, std::ostream* os)
{
    *os << c.name;
}

bool hasInfoFrame(const std::filesystem::path& file)
{
    const std::string head = test::readFile(file).substr(0, 64);
    return head.find("Info") != std::string::npos || head.find("Xing") != std::string::npos;
}

class MpegFileEncodedFile : public ::testing::TestWithParam<EncodedCase>
{
};

TEST_P(MpegFileEncodedFile, ValuesAgreeWithFfprobe)
{
    const EncodedCase& c = GetParam();
    test::TempDir dir;
    const auto file = dir / "f.mp3";
    if (c.mp2Kbps > 0) {
        SV_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sox");
        ASSERT_TRUE(test::makeMp2(file, 12.0, c.rate, c.channels, c.mp2Kbps));
    } else {
        SV_REQUIRE_TOOLS("lame", "ffprobe", "sox");
        ASSERT_TRUE(test::makeMp3(file, c.lameArgs, 12.0, c.rate, c.channels));
    }
    auto probe = test::ffprobeValues(file, true);
    ASSERT_FALSE(probe.empty());
    const double probeMs = std::stod(probe["duration"]) * 1000.0;

    TMpegAudioFile mpeg(Wide(file));
    EXPECT_EQ(mpeg.GetSampleRate(), std::stoi(probe["sample_rate"]));
    EXPECT_EQ(mpeg.GetChannels(), std::stoi(probe["channels"]));
    EXPECT_EQ(mpeg.GetFileType(), aftMpeg);
    EXPECT_EQ(mpeg.GetBitsPerSample(), 16);
    EXPECT_EQ(mpeg.GetFileSize(), static_cast<int64_t>(std::filesystem::file_size(file)));
    const double frameMs = mpeg.Loader().FirstHeader().FrameDurationMs();
    const double infoMs = hasInfoFrame(file) ? frameMs : 0.0;

    // 12 s is more than 256 frames at every rate here: the estimate.
    const double estimateMs = mpeg.Duration() * kMsPerDay;
    EXPECT_DOUBLE_EQ(estimateMs, TFastMp3size(Wide(file)).GetDuration() * kMsPerDay);
    if (c.cbrKbps > 0 || c.mp2Kbps > 0) {
        EXPECT_NEAR(estimateMs, probeMs + infoMs, 1.0);
    } else {
        EXPECT_NEAR(estimateMs, probeMs, probeMs * 0.05);
    }

    const int32_t bitrate = mpeg.GetBitrate();
    if (c.cbrKbps > 0 || c.mp2Kbps > 0) {
        EXPECT_EQ(bitrate, (c.cbrKbps > 0 ? c.cbrKbps : c.mp2Kbps) * 1000);
    } else {
        const double audioBits = (static_cast<double>(std::filesystem::file_size(file)) - 0.0) * 8.0;
        EXPECT_NEAR(bitrate, audioBits / (probeMs / 1000.0), audioBits / (probeMs / 1000.0) * 0.10);
    }

    // Once the index is complete the duration counts every frame.
    const int64_t pcmBytes = mpeg.GetPcmSize();
    EXPECT_GT(pcmBytes, 0);
    const double exactMs = mpeg.Duration() * kMsPerDay;
    const double framesMs = mpeg.Loader().FrameCount() * frameMs;
    EXPECT_NEAR(exactMs, framesMs, 0.01);
    EXPECT_NEAR(exactMs, probeMs + infoMs, hasInfoFrame(file) ? 2 * frameMs + 1.0 : 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MpegFileEncodedFile,
    ::testing::Values(EncodedCase{"Mpeg1_44100_Cbr128", 44100, 2, {"-b", "128"}, 128},
                      EncodedCase{"Mpeg1_48000_Cbr192_NoInfo", 48000, 2, {"-b", "192", "-t"}, 192},
                      EncodedCase{"Mpeg1_32000_Mono_Vbr", 32000, 1, {"-m", "m", "-V", "3"}, 0},
                      EncodedCase{"Mpeg1_44100_Joint_Vbr", 44100, 2, {"-m", "j", "-V", "0"}, 0},
                      EncodedCase{"Mpeg2_22050_Cbr64_NoInfo", 22050, 2, {"-b", "64", "-t"}, 64},
                      EncodedCase{"Mpeg2_24000_Vbr", 24000, 2, {"-V", "4"}, 0},
                      EncodedCase{"Mpeg2_16000_Mono_Cbr32", 16000, 1, {"-m", "m", "-b", "32"}, 32},
                      EncodedCase{"Mpeg25_11025_Cbr32_NoInfo", 11025, 2, {"-b", "32", "-t"}, 32},
                      EncodedCase{"Mpeg25_8000_Mono_Vbr", 8000, 1, {"-m", "m", "-V", "6"}, 0},
                      EncodedCase{"Mpeg25_12000_Cbr24", 12000, 2, {"-b", "24"}, 24},
                      EncodedCase{"Layer2_44100", 44100, 2, {}, 0, 224},
                      EncodedCase{"Layer2_Mpeg2_22050_Mono", 22050, 1, {}, 0, 64}),
    [](const ::testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.name); });

// --- Opening ---------------------------------------------------------------------------------------

TEST(MpegAudioFile, NoFrameRaisesInvalidMpegFile)
{
    test::TempDir dir;
    const auto file = dir.write("text.mp3", std::string(20000, 'a'));
    try {
        TMpegAudioFile mpeg(Wide(file));
        FAIL() << "opened a file without frames";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid MPEG file " + file.string());
    }
    // An ID3v2 tag that claims more than the file holds leaves no audio behind it.
    const auto lying = dir.write("lying.mp3", test::id3v2Header(50000000) + frames(10));
    EXPECT_THROW(TMpegAudioFile(Wide(lying)), EMpegError);
}

// --- Files from the wild: what stands before the audio ----------------------------------------

struct WildCase
{
    const char* name;
    int channels;
    std::string before; // bytes put in front of the encoded file
};

void PrintTo(const WildCase& c, std::ostream* os)
{
    *os << c.name;
}

// A tag whose title is UTF-16 text: its byte-order mark and first letter read as an MPEG-1
// Layer I header at 32000 Hz.
std::string id3v2Utf16Title()
{
    const std::string text("\x01\xFF\xFEh\0i\0s\0s\0", 11);
    std::string body =
        "TIT2" + std::string(3, '\0') + static_cast<char>(text.size()) + std::string(2, '\0') + text;
    body += std::string(64, '\0');
    return test::id3v2Header(static_cast<uint32_t>(body.size())) + body;
}

// Junk holding a header that parses, of a rate and mode the audio behind it does not have.
std::string junkWith(uint32_t word)
{
    return "not audio " + mpegFrame(word, 700, 'j');
}

class FileFromTheWild : public ::testing::TestWithParam<WildCase>
{
};

TEST_P(FileFromTheWild, ValuesAgreeWithFfprobe)
{
    SV_REQUIRE_TOOLS("lame", "ffprobe", "sox");
    const WildCase& c = GetParam();
    test::TempDir dir;
    const auto encoded = dir / "encoded.mp3";
    ASSERT_TRUE(test::makeMp3(encoded, {"-b", "64", "-t"}, 4.0, 44100, c.channels));
    const auto file = dir.write("wild.mp3", c.before + test::readFile(encoded));
    auto probe = test::ffprobeValues(file, true);
    ASSERT_FALSE(probe.empty());
    const double probeMs = std::stod(probe["duration"]) * 1000.0;

    TMpegAudioFile mpeg(Wide(file));
    EXPECT_EQ(mpeg.GetSampleRate(), std::stoi(probe["sample_rate"]));
    EXPECT_EQ(mpeg.GetChannels(), std::stoi(probe["channels"]));
    EXPECT_EQ(mpeg.GetBitrate(), 64000);
    EXPECT_EQ(mpeg.Loader().FirstHeader().FramePos, static_cast<int64_t>(c.before.size()));
    EXPECT_NEAR(mpeg.Duration() * kMsPerDay, probeMs, 1.0);
    mpeg.GetPcmSize();
    EXPECT_NEAR(mpeg.Duration() * kMsPerDay, probeMs, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FileFromTheWild,
    ::testing::Values(WildCase{"Id3v2TagsInARow", 2, id3v2Tag("Outer", "Tagger", 30) + id3v2Utf16Title()},
                      WildCase{"JunkWithA24000StereoHeader", 1,
                               junkWith(mpegHeaderWord({MpegVersion::Mpeg2, 3, false, 8, 1, 0, 0}))},
                      WildCase{"JunkWithA22050MonoHeader", 2,
                               junkWith(mpegHeaderWord({MpegVersion::Mpeg2, 3, false, 8, 0, 0, 3}))}),
    [](const ::testing::TestParamInfo<WildCase>& info) { return std::string(info.param.name); });

TEST(MpegAudioFile, OtherFormatsNamedMp3AreRefused)
{
    SV_REQUIRE_TOOLS("sox", "flac", "oggenc");
    test::TempDir dir;
    ASSERT_TRUE(test::makeWav(dir / "a.wav", 2.0, 44100, 2));
    ASSERT_TRUE(test::makeFlac(dir / "a.flac", 2.0, 44100, 2));
    ASSERT_TRUE(test::makeOgg(dir / "a.ogg", 2.0, 44100, 2));
    std::vector<std::filesystem::path> files;
    for (const char* name : {"a.wav", "a.flac", "a.ogg"}) {
        files.push_back(dir / (std::string(name) + ".mp3"));
        std::filesystem::rename(dir / name, files.back());
    }
    // Bytes of every value: false syncs aplenty, none followed by a frame of its kind.
    std::string noise;
    uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        noise += static_cast<char>(state >> 23);
    }
    files.push_back(dir.write("noise.mp3", noise));
    for (const auto& file : files) {
        try {
            TMpegAudioFile mpeg(Wide(file));
            ADD_FAILURE() << file.filename() << " opened at " << mpeg.GetSampleRate() << " Hz";
        } catch (const EMpegError& e) {
            EXPECT_EQ(e.Message(), "Invalid MPEG file " + file.string());
        }
    }
}

TEST(MpegAudioFile, PcmIsNotDeliveredWithoutALayerDecoder)
{
    test::TempDir dir;
    SetLayerDecoderFactory(
        [](uint32_t, TFrameLoader&) -> std::unique_ptr<TMpegLayerDecoder> { return nullptr; });
    TMpegAudioFile mpeg(Wide(dir.write("a.mp3", frames(10))));
    SetLayerDecoderFactory(nullptr);
    EXPECT_FALSE(mpeg.CanDecode());
    int16_t buffer[64];
    int32_t count = sizeof buffer;
    EXPECT_FALSE(mpeg.Read(buffer, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mpeg.GetPosition(), 0);
}

// Every layer has its decoder: a Layer III file delivers PCM of its frames' length.
TEST(MpegAudioFile, PcmComesFromTheLayerDecoder)
{
    test::TempDir dir;
    TMpegAudioFile mpeg(Wide(dir.write("a.mp3", frames(10))));
    EXPECT_TRUE(mpeg.CanDecode());
    std::vector<int16_t> buffer(1152 * 2);
    int32_t count = static_cast<int32_t>(buffer.size() * 2);
    EXPECT_TRUE(mpeg.Read(buffer.data(), count));
    EXPECT_EQ(count, 1152 * 2 * 2);
    EXPECT_EQ(mpeg.GetPosition(), 1152 * 2 * 2);
}

// --- PCM path over a stand-in layer decoder ----------------------------------------------------

int g_decodes = 0;
constexpr int32_t kStandInFrameBytes = 1152 * 2 * 2;

// Each frame decodes to bytes that all hold a mark of the frame's index, so a test can tell
// which frames a read delivered and where.
class MarkingDecoder : public TMpegLayerDecoder
{
public:
    explicit MarkingDecoder(TFrameLoader& loader) : loader_(loader) {}
    bool Init(int, int, int) override { return true; }
    void DecodeFrame(uint8_t* buffer) override
    {
        ++g_decodes;
        if (buffer) std::memset(buffer, mark(loader_.CurrentFrame()), kStandInFrameBytes);
    }
    bool Seek() override { return true; }
    int32_t FrameBytes() const override { return kStandInFrameBytes; }
    static uint8_t mark(int64_t frame) { return static_cast<uint8_t>(0x40 + frame % 64); }

private:
    TFrameLoader& loader_;
};

class PcmPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLayerDecoderFactory([](uint32_t, TFrameLoader& loader) -> std::unique_ptr<TMpegLayerDecoder> {
            return std::make_unique<MarkingDecoder>(loader);
        });
        g_decodes = 0;
        file_ = dir_.write("pcm.mp3", frames(10));
    }
    void TearDown() override { SetLayerDecoderFactory(nullptr); }

    test::TempDir dir_;
    std::filesystem::path file_;
};

TEST_F(PcmPath, ReadSmallerThanWhatIsLeftDoesNotDecode)
{
    TMpegAudioFile mpeg(Wide(file_));
    ASSERT_TRUE(mpeg.CanDecode());
    std::vector<int16_t> buffer(64);
    int32_t count = 100;
    EXPECT_TRUE(mpeg.Read(buffer.data(), count));
    EXPECT_EQ(g_decodes, 1);
    count = 100;
    EXPECT_TRUE(mpeg.Read(buffer.data(), count));
    EXPECT_EQ(g_decodes, 1);
    EXPECT_EQ(mpeg.GetPosition(), 200);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(buffer.data())[99], MarkingDecoder::mark(0));
}

TEST_F(PcmPath, ReadAcrossFramesAndPastTheEnd)
{
    TMpegAudioFile mpeg(Wide(file_));
    std::vector<uint8_t> bytes(12 * kStandInFrameBytes + 2);
    int32_t count = 10000;
    EXPECT_TRUE(mpeg.Read(reinterpret_cast<int16_t*>(bytes.data()), count));
    EXPECT_EQ(g_decodes, 3);
    EXPECT_EQ(bytes[0], MarkingDecoder::mark(0));
    EXPECT_EQ(bytes[kStandInFrameBytes], MarkingDecoder::mark(1));
    EXPECT_EQ(bytes[9999], MarkingDecoder::mark(2));
    EXPECT_EQ(mpeg.GetPosition(), 10000);

    count = static_cast<int32_t>(bytes.size());
    EXPECT_FALSE(mpeg.Read(reinterpret_cast<int16_t*>(bytes.data()), count));
    const size_t rest = 3 * kStandInFrameBytes - 10000; // what was left of frame 2
    EXPECT_EQ(bytes[0], MarkingDecoder::mark(2));
    EXPECT_EQ(bytes[rest + 6 * kStandInFrameBytes], MarkingDecoder::mark(9));
    EXPECT_EQ(bytes[rest + 7 * kStandInFrameBytes], 0); // silence once the frames ran out
    EXPECT_EQ(bytes.back(), 0);
}

TEST_F(PcmPath, SeekLandsInsideTheFrame)
{
    TMpegAudioFile mpeg(Wide(file_));
    // Beyond the index: the last indexed frame, nothing of it left.
    mpeg.Seek(5 * kStandInFrameBytes + 100);
    EXPECT_EQ(mpeg.GetPosition(), 5 * kStandInFrameBytes + 100);
    EXPECT_EQ(mpeg.GetPcmSize(), 10 * kStandInFrameBytes);
    mpeg.Seek(5 * kStandInFrameBytes + 103); // rounded down to a multiple of 4
    EXPECT_EQ(mpeg.GetPosition(), 5 * kStandInFrameBytes + 100);
    mpeg.Seek(0);
    mpeg.Seek(5 * kStandInFrameBytes + 102);
    EXPECT_EQ(mpeg.GetPosition(), 5 * kStandInFrameBytes + 100);
    std::vector<uint8_t> bytes(kStandInFrameBytes);
    int32_t count = kStandInFrameBytes;
    EXPECT_TRUE(mpeg.Read(reinterpret_cast<int16_t*>(bytes.data()), count));
    EXPECT_EQ(bytes[0], MarkingDecoder::mark(5));
    EXPECT_EQ(bytes[kStandInFrameBytes - 101], MarkingDecoder::mark(5));
    EXPECT_EQ(bytes[kStandInFrameBytes - 100], MarkingDecoder::mark(6));
}

// --- Bit rate and duration rules ----------------------------------------------------------------

TEST(MpegAudioFile, ConstantBitrateSettlesAfter52Frames)
{
    test::TempDir dir;
    TMpegAudioFile mpeg(Wide(dir.write("cbr.mp3", frames(200))));
    EXPECT_EQ(mpeg.GetBitrate(), 128000);
    EXPECT_EQ(mpeg.Loader().FrameCount(), 53); // the first frame and the 52 walked
    EXPECT_EQ(mpeg.Loader().CurrentFrame(), 52);
    EXPECT_TRUE(mpeg.Loader().FrameLoaded());
    EXPECT_FALSE(mpeg.Loader().Finished());
}

TEST(MpegAudioFile, ShortFileGivesTheMeanOfItsRates)
{
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 10; ++i)
        bytes += i % 2 ? mpegFrame(k192, 626) : mpegFrame(k128, 417);
    TMpegAudioFile mpeg(Wide(dir.write("vbr.mp3", bytes)));
    EXPECT_EQ(mpeg.GetBitrate(), 160000);
    EXPECT_TRUE(mpeg.Loader().Finished());
    // The walk reached the end: the duration is exact.
    EXPECT_NEAR(mpeg.Duration() * kMsPerDay, 10 * 26.12245, 0.01);
}

TEST(MpegAudioFile, SingleFrameDurationEstimate)
{
    test::TempDir dir;
    // A lone frame counts only where nothing but a tag follows it.
    TMpegAudioFile mpeg(Wide(dir.write("one.mp3", frames(1) + "TAG" + std::string(125, 'x'))));
    EXPECT_NEAR(mpeg.Duration() * kMsPerDay, (417.0 + 128.0) / 417.0 * 26.12245, 1e-3);
}

// --- A file cut short while it is open ---------------------------------------------------------

// Frames of every MPEG-1 Layer III bit rate in turn: 1.5 MB, far more than the walks read.
std::string variableRateFrames(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        const uint32_t index = 1 + static_cast<uint32_t>(i * 5) % 14;
        const uint32_t word = mpegHeaderWord({MpegVersion::Mpeg1, 3, false, index, 0, 0, 1});
        static constexpr int kKbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
        out += mpegFrame(word, static_cast<size_t>(144 * kKbps[index] * 1000 / 44100));
    }
    return out;
}

struct CutCase
{
    const char* name;
    size_t keep; // bytes left of the file
    // Behind what the opening read ahead; a cut inside it leaves the walks the bytes read
    // before the cut.
    bool behindTheReadAhead = true;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileCutShort : public ::testing::TestWithParam<CutCase>
{
};

// Another program truncates the file between the opening and the walks: the walks read what
// remains (never a crash). The size taken at the opening still holds, so the values are those
// of a file of that size whose cut-off bytes are zeros: a frame that was whole at the opening
// still counts, and nothing behind the cut does.
TEST_P(FileCutShort, WalksGiveTheValuesOfWhatRemains)
{
    const CutCase& c = GetParam();
    test::TempDir dir;
    const std::string bytes = variableRateFrames(4000);
    const auto file = dir.write("cut.mp3", bytes);
    const auto copy =
        dir.write("copy.mp3", bytes.substr(0, c.keep) + std::string(bytes.size() - c.keep, '\0'));

    TMpegAudioFile mpeg(Wide(file));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.keep)), 0);
    const int32_t bitrate = mpeg.GetBitrate();
    const double duration = mpeg.Duration();
    const int64_t pcm = mpeg.GetPcmSize();

    EXPECT_GE(bitrate, 32000);
    EXPECT_LE(bitrate, 320000);
    if (!c.behindTheReadAhead) {
        // No frame starts past the bytes read at the opening.
        EXPECT_LT(mpeg.Loader().LastEnd(), 8192 + 1441);
        return;
    }
    TMpegAudioFile fresh(Wide(copy));
    EXPECT_EQ(bitrate, fresh.GetBitrate());
    EXPECT_EQ(duration, fresh.Duration());
    EXPECT_EQ(pcm, fresh.GetPcmSize());
    EXPECT_EQ(mpeg.Loader().FrameCount(), fresh.Loader().FrameCount());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FileCutShort,
    ::testing::Values(CutCase{"InsideTheBitrateWalk", 300000}, CutCase{"InsideTheDurationFrames", 40000},
                      CutCase{"LateInTheDurationFrames", 90000}, CutCase{"InsideTheFirstPage", 1000, false},
                      CutCase{"MidHeader", 200002}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The same while the walks run: one thread opens and walks the file again and again while
// another cuts it short and writes it back whole.
TEST(MpegAudioFile, FileCutShortDuringTheWalks)
{
    test::TempDir dir;
    const std::string bytes = variableRateFrames(4000);
    const auto file = dir.write("cut.mp3", bytes);
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        for (size_t round = 0; !done; ++round) {
            const off_t keep = static_cast<off_t>((round * 7919) % bytes.size());
            if (::truncate(file.c_str(), keep) != 0) break;
            std::this_thread::yield();
            test::writeFile(file, bytes);
        }
    });
    int walks = 0;
    // The cutter may hold the file short of its first frame for a whole run of opens on a busy
    // machine: go on until one open got as far as the walks.
    for (int i = 0; i < 300 || (walks == 0 && i < 20000); ++i) {
        try {
            TMpegAudioFile mpeg(Wide(file));
            const int32_t bitrate = mpeg.GetBitrate();
            EXPECT_GE(bitrate, 32000);
            EXPECT_LE(bitrate, 320000);
            EXPECT_GE(mpeg.Duration(), 0.0);
            mpeg.GetPcmSize();
            ++walks;
        } catch (const EMpegError&) {
            // Cut before its first frame: no MPEG file at that moment.
        }
    }
    done = true;
    cutter.join();
    EXPECT_GT(walks, 0);
}

// --- Tags ----------------------------------------------------------------------------------------

struct TagCase
{
    const char* name;
    std::string before; // bytes in front of the audio
    std::string after;  // bytes behind it
    uint32_t present;
    int64_t audioStart;
    const char16_t* artist;
    const char16_t* title;
};

void PrintTo(const TagCase& c, std::ostream* os)
{
    *os << c.name;
}

class TagPrecedence : public ::testing::TestWithParam<TagCase>
{
};

TEST_P(TagPrecedence, TagsComeFromTheRightKind)
{
    const TagCase& c = GetParam();
    test::TempDir dir;
    TMpegAudioFile mpeg(Wide(dir.write("t.mp3", c.before + frames(20) + c.after)));
    EXPECT_EQ(mpeg.TagsPresent(), c.present);
    EXPECT_EQ(mpeg.AudioStart(), c.audioStart);
    EXPECT_EQ(mpeg.GetTag(u"ARTIST"), WideString(c.artist));
    EXPECT_EQ(mpeg.GetTag(u"TITLE"), WideString(c.title));
    EXPECT_EQ(mpeg.GetSampleRate(), 44100);
}

const std::string kId3v2 = id3v2Tag("V2 Title", "V2 Artist", 300);
const int64_t kId3v2Size = static_cast<int64_t>(kId3v2.size());

INSTANTIATE_TEST_SUITE_P(
    Cases, TagPrecedence,
    ::testing::Values(
        TagCase{"None", "", "", 0, 0, u"", u""},
        TagCase{"Id3v2WithPaddingAndZeros", kId3v2 + std::string(700, '\0'), "", 2, kId3v2Size, u"V2 Artist",
                u"V2 Title"},
        TagCase{"Id3v1Only", "", id3v1Tag("V1 Title", "V1 Artist"), 1, 0, u"V1 Artist", u"V1 Title"},
        TagCase{"Id3v2OverId3v1", kId3v2, id3v1Tag("V1 Title", "V1 Artist"), 3, kId3v2Size, u"V2 Artist",
                u"V2 Title"},
        TagCase{"ApeWithArtistFirst", kId3v2,
                apeTag({{"Artist", "Ape Artist"}, {"Title", "Ape Title"}}) + id3v1Tag("V1", "V1"), 7,
                kId3v2Size, u"Ape Artist", u"Ape Title"},
        TagCase{"ApeWithoutArtistGivesWayToId3v2", kId3v2, apeTag({{"Title", "Ape Title"}}), 6, kId3v2Size,
                u"V2 Artist", u"V2 Title"},
        TagCase{"ApeWithoutArtistGivesWayToId3v1", "",
                apeTag({{"Title", "Ape Title"}}) + id3v1Tag("V1 Title", "V1 Artist"), 5, 0, u"V1 Artist",
                u"V1 Title"},
        TagCase{"ApeWithoutArtistAlone", "", apeTag({{"Title", "Ape Title"}}), 4, 0, u"", u"Ape Title"},
        TagCase{"JunkAndZerosBeforeAudio", std::string(5000, '\0') + "junk",
                id3v1Tag("V1 Title", "V1 Artist"), 1, 0, u"V1 Artist", u"V1 Title"}),
    [](const ::testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

TEST(MpegAudioFile, WritingAndRemovingTagsKeepsTheAudio)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "sox");
    test::TempDir dir;
    const auto file = dir / "w.mp3";
    ASSERT_TRUE(test::makeMp3(file, {"-b", "128"}, 3.0));
    const std::string audioMd5 = test::decodedAudioMd5(file);
    ASSERT_FALSE(audioMd5.empty());
    {
        TMpegAudioFile mpeg(Wide(file));
        EXPECT_EQ(mpeg.TagsPresent(), 0u);
        mpeg.Tags().SetValues(u"ARTIST", u"Written Artist");
        mpeg.Tags().SetValues(u"TITLE", u"Written Title");
        EXPECT_TRUE(mpeg.WriteTags(tkAll));
    }
    TMpegAudioFile reopened(Wide(file));
    EXPECT_EQ(reopened.TagsPresent(), uint32_t(tkId3v1 | tkId3v2 | tkApeV2));
    EXPECT_EQ(reopened.GetTag(u"ARTIST"), u"Written Artist");
    EXPECT_GT(reopened.AudioStart(), 0);
    EXPECT_EQ(test::decodedAudioMd5(file), audioMd5);
    const auto id3 = test::mutagenTags(file, "id3");
    ASSERT_EQ(id3.count("TPE1"), 1u);
    EXPECT_EQ(id3.find("TPE1")->second, "Written Artist");

    EXPECT_TRUE(reopened.RemoveTags(tkAll));
    TMpegAudioFile cleaned(Wide(file));
    EXPECT_EQ(cleaned.TagsPresent(), 0u);
    EXPECT_EQ(cleaned.AudioStart(), 0);
    EXPECT_EQ(test::decodedAudioMd5(file), audioMd5);
}

// A file of one frame still opens after any write of ours, with the values it had: the APEv2
// writer puts its items right behind the frame, with no header that could say "a tag here".
TEST(MpegAudioFile, OneFrameFileOpensAfterEachOfOurTagWritesWithItsValues)
{
    const struct
    {
        const char* name;
        std::uint8_t mask;
    } cases[] = {
        {"ID3v1", tkId3v1},
        {"ID3v2", tkId3v2},
        {"APEv2", tkApeV2},
        {"APEv2 and ID3v1", tkApeV2 | tkId3v1},
        {"ID3v2 and APEv2", tkId3v2 | tkApeV2},
        {"every kind", tkId3v1 | tkId3v2 | tkApeV2},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto file = dir.write("one.mp3", frames(1));
        std::int32_t bitrate = 0;
        std::int32_t rate = 0;
        std::int32_t channels = 0;
        double duration = 0;
        {
            TMpegAudioFile mpeg(Wide(file));
            bitrate = mpeg.GetBitrate(); // walks to the end: the duration is then exact
            rate = mpeg.GetSampleRate();
            channels = mpeg.GetChannels();
            duration = mpeg.Duration();
            mpeg.Tags().SetValues(u"ARTIST", u"Written Artist");
            mpeg.Tags().SetValues(u"TITLE", u"Written Title");
            ASSERT_TRUE(mpeg.WriteTags(c.mask)) << c.name;
        }
        std::unique_ptr<TMpegAudioFile> reopened;
        try {
            reopened = std::make_unique<TMpegAudioFile>(Wide(file));
        } catch (const EMpegError& error) {
            ADD_FAILURE() << c.name << ": " << error.Message();
            continue;
        }
        EXPECT_EQ(reopened->TagsPresent(), c.mask) << c.name;
        EXPECT_EQ(reopened->GetBitrate(), bitrate) << c.name;
        EXPECT_EQ(reopened->GetSampleRate(), rate) << c.name;
        EXPECT_EQ(reopened->GetChannels(), channels) << c.name;
        EXPECT_DOUBLE_EQ(reopened->Duration(), duration) << c.name;
        EXPECT_EQ(reopened->GetTag(u"ARTIST"), u"Written Artist") << c.name;
        EXPECT_EQ(reopened->GetTag(u"TITLE"), u"Written Title") << c.name;
    }
}

// A retitle writes the ID3v2 tag read at open without reading it again; when another program
// changed the tag in between (same size, a picture byte), that change must survive the write.
TEST(MpegAudioFile, RetitleAfterAnotherProgramChangedTheTagKeepsItsChange)
{
    SV_REQUIRE_TOOLS("lame", "python3");
    test::TempDir dir;
    const auto file = dir / "r.mp3";
    ASSERT_TRUE(test::makeMp3(file, {"-b", "64"}, 1.0, 22050, 1));
    ASSERT_TRUE(test::mutagenEdit(file, R"PY(
t = ID3()
t.add(TIT2(encoding=1, text='Old title'))
t.add(APIC(encoding=0, mime='image/png', type=3, desc='', data=bytes(20000)))
t.save(path, v2_version=3)
)PY"));
    TMpegAudioFile mpeg(Wide(file));
    ASSERT_EQ(mpeg.TagsPresent(), uint32_t(tkId3v2));
    {
        // Another program sets one byte inside the picture, deep in the tag.
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(15000);
        io.put('\x7F');
    }
    mpeg.Tags().SetValue(u"TITLE", u"New title");
    EXPECT_TRUE(mpeg.WriteTags(tkId3v2));
    ASSERT_TRUE(test::mutagenEdit(file, R"PY(
t = ID3(path)
assert str(t['TIT2']) == 'New title', str(t['TIT2'])
data = t.getall('APIC')[0].data
assert len(data) == 20000 and data.count(0x7F) == 1, data.count(0x7F)
)PY"));
}

} // namespace
} // namespace sv
