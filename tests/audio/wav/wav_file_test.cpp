// The WAV format: values of sox-made files against ffprobe, the chunk walk on hand-made
// files (unknown and odd-sized chunks, sizes beyond the file), the five messages, and reads
// that stop at the end of the audio data.
#include "audio/wav/wav_file.h"

#include "audio/tags/id3v2_tag.h"
#include "components/core/string_conversions.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sv {
namespace {

namespace fs = std::filesystem;

WideString Wide(const fs::path& path)
{
    return Utf8ToWideText(path.string());
}

std::string Le(std::uint32_t v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string Chunk(const std::string& id, const std::string& body, std::int64_t sizeField = -1)
{
    std::string out =
        id +
        Le(sizeField < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(sizeField),
           4) +
        body;
    if (body.size() % 2) out.push_back('\0'); // pad byte
    return out;
}

std::string Fmt(int tag = 1, int channels = 2, int rate = 44100, int bits = 16, int size = 16)
{
    std::string body = Le(tag, 2) + Le(channels, 2) + Le(rate, 4) +
                       Le(static_cast<std::uint32_t>(std::int64_t{rate} * channels * bits / 8), 4) +
                       Le(channels * bits / 8, 2) + Le(bits, 2);
    if (size > 16) body += Le(size - 18, 2) + std::string(size - 18, '\0');
    return Chunk("fmt ", body);
}

std::string Riff(const std::string& chunks)
{
    return "RIFF" + Le(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks;
}

std::string Pcm(int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(i * 7));
    return out;
}

TEST(WavFile, ValuesOfSoxFilesMatchFfprobe)
{
    SV_REQUIRE_TOOLS("sox", "ffprobe");
    test::TempDir dir;
    const struct
    {
        int rate, channels, bits;
        double seconds;
    } cases[] = {{44100, 2, 16, 1.0}, {22050, 1, 8, 0.5}, {48000, 1, 16, 0.25}};
    for (const auto& c : cases) {
        auto file = dir / ("t" + std::to_string(c.bits) + ".wav");
        ASSERT_TRUE(
            test::runTool({"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels), "-b",
                           std::to_string(c.bits), "-e", c.bits == 8 ? "unsigned" : "signed", file.string(),
                           "synth", std::to_string(c.seconds), "sine", "440"})
                .ok());
        auto probe = test::ffprobeValues(file);
        TWavAudioFile wav(Wide(file));
        EXPECT_EQ(wav.GetFileType(), aftWav);
        EXPECT_EQ(wav.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(wav.GetChannels(), std::stoi(probe["channels"]));
        EXPECT_EQ(wav.GetBitrate(), std::stoi(probe["bit_rate"]));
        EXPECT_EQ(wav.GetBitsPerSample(), c.bits);
        EXPECT_NEAR(wav.Duration() * 86400.0, std::stod(probe["duration"]), 1e-4);
        EXPECT_EQ(wav.GetPcmSize(), std::llround(c.rate * c.seconds) * c.channels * c.bits / 8);
        EXPECT_EQ(wav.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(wav.TagsPresent(), 0u);
    }
}

TEST(WavFile, ExtensibleFilesFromSoxAreRefused)
{
    SV_REQUIRE_TOOLS("sox");
    test::TempDir dir;
    auto file = dir / "t24.wav"; // sox writes 24-bit audio as WAVE_FORMAT_EXTENSIBLE
    ASSERT_TRUE(test::runTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", file.string(), "synth",
                               "0.1", "sine", "440"})
                    .ok());
    EXPECT_THROW(TWavAudioFile(Wide(file)), EWavError);
}

TEST(WavFile, ChunkWalkCases)
{
    test::TempDir dir;
    const std::string audio = Pcm(1000);
    const struct
    {
        const char* what;
        std::string bytes;
        std::int64_t pcmSize;
    } cases[] = {
        {"plain", Riff(Fmt() + Chunk("data", audio)), 1000},
        {"LIST before fmt",
         Riff(Chunk("LIST", "INFOISFT" + Le(4, 4) + "sox!") + Fmt() + Chunk("data", audio)), 1000},
        {"odd-sized unknown chunk is padded", Riff(Chunk("junk", "abc") + Fmt() + Chunk("data", audio)),
         1000},
        {"18-byte fmt", Riff(Fmt(1, 2, 44100, 16, 18) + Chunk("data", audio)), 1000},
        {"fmt with extra bytes",
         Riff(Fmt(1, 2, 44100, 16, 40) + Chunk("fact", Le(250, 4)) + Chunk("data", audio)), 1000},
        {"data size beyond the file", Riff(Fmt() + Chunk("data", audio, 0xFFFFFFFF)), 1000},
        {"data followed by another chunk", Riff(Fmt() + Chunk("data", audio) + Chunk("LIST", "INFOxxxx")),
         1000},
    };
    for (const auto& c : cases) {
        auto file = dir.write("case.wav", c.bytes);
        TWavAudioFile wav(Wide(file));
        EXPECT_EQ(wav.GetPcmSize(), c.pcmSize) << c.what;
        EXPECT_EQ(wav.GetChannels(), 2) << c.what;
        EXPECT_EQ(wav.GetSampleRate(), 44100) << c.what;
        EXPECT_EQ(wav.GetBitrate(), 44100 * 2 * 16) << c.what;
        // Reading gives exactly the audio data, nothing of what follows it.
        std::string read;
        std::int16_t buffer[128];
        for (;;) {
            std::int32_t n = sizeof buffer;
            if (!wav.Read(buffer, n)) break;
            read.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(read, audio) << c.what;
    }
}

TEST(WavFile, TheFiveMessages)
{
    test::TempDir dir;
    const struct
    {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "Bad .wav format. RIFF chunk not found"},
        {"XXXX" + Le(4, 4) + "WAVE", "Bad .wav format. RIFF chunk not found"},
        {Chunk("data", "1234"), "Bad .wav format. 1st chunk is not an RIFF chunk"},
        {Riff(Chunk("data", "1234")), "Bad .wav format. Can't find FMT chunk"},
        {Riff(Fmt(0xFFFE) + Chunk("data", "1234")), "Bad .wav format. Only PCM data is supported"},
        {Riff(Fmt(3) + Chunk("data", "1234")), "Bad .wav format. Only PCM data is supported"},
        {Riff(Fmt()), "Bad .wav format. Can't find audio data"},
        {Riff(Fmt() + Chunk("LIST", "INFO", 0x7FFFFFF0)), "Bad .wav format. Can't find audio data"},
    };
    for (const auto& c : cases) {
        auto file = dir.write("bad.wav", c.bytes);
        try {
            TWavAudioFile wav(Wide(file));
            ADD_FAILURE() << "opened: " << c.message;
        } catch (const EWavError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
}

// The stage behind the format plays a sample frame only when it fits its block of 4,096 bytes:
// a header that claims more channels (a 4 KB file of 65,534 channels took a gigabyte and
// seconds to open, a block of the resampler for each) is refused at open, with the reason.
TEST(WavFile, MoreChannelsThanCanBePlayedAreRefusedWithTheReason)
{
    test::TempDir dir;
    const struct
    {
        int channels;
        bool opens;
    } cases[] = {{2, true}, {6, true}, {2048, true}, {2049, false}, {65534, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const auto file =
            dir.write("channels.wav", Riff(Fmt(1, c.channels, 8000, 16) + Chunk("data", Pcm(4000))));
        try {
            TWavAudioFile wav(Wide(file));
            EXPECT_TRUE(c.opens) << "opened";
            EXPECT_EQ(wav.GetChannels(), c.channels);
        } catch (const EWavError& error) {
            EXPECT_FALSE(c.opens) << error.Message();
            EXPECT_EQ(error.Message(), "Bad .wav format. " + std::to_string(c.channels) +
                                           " channels, at most 2048 can be played");
        }
    }
}

TEST(WavFile, SeekRoundsDownToAWholeFrame)
{
    test::TempDir dir;
    const std::string audio = Pcm(4000);
    auto file = dir.write("a.wav", Riff(Fmt() + Chunk("data", audio)));
    TWavAudioFile wav(Wide(file));
    wav.Seek(1001);
    EXPECT_EQ(wav.GetPosition(), 1000);
    std::int16_t buffer[2];
    std::int32_t n = 4;
    ASSERT_TRUE(wav.Read(buffer, n));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 4), audio.substr(1000, 4));
    wav.Seek(1 << 30); // past the end: stays at the end of the data
    n = 4;
    EXPECT_FALSE(wav.Read(buffer, n));
    EXPECT_EQ(n, 0);
}

// An ID3v2 tag another program put in front of "RIFF" is read, skipped, and kept in step by a
// write; none is ever added.
TEST(WavFile, AnId3v2TagInFrontIsReadSkippedAndKeptInStep)
{
    test::TempDir dir;
    const std::string riff = Riff(Fmt() + Chunk("data", Pcm(400)));
    auto file = dir.write("tagged.wav", riff);
    {
        TWavAudioFile wav(Wide(file));
        wav.Tags().SetValue(u"TITLE", u"In front");
        EXPECT_FALSE(wav.WriteTags(tkId3v2));
        EXPECT_EQ(wav.TagWriteRefusal(), kNoId3v2InFrontOfRiff);
        EXPECT_EQ(test::readFile(file), riff);
    }
    {
        TId3V2Tag other;
        other.ReadFromFile(Wide(file));
        other.Lines().Add(u"TITLE=In front");
        ASSERT_TRUE(other.WriteToFile());
    }
    ASSERT_EQ(test::readFile(file).substr(0, 3), "ID3");
    {
        TWavAudioFile wav(Wide(file));
        EXPECT_EQ(wav.Tags().Values(u"TITLE"), u"In front");
        EXPECT_EQ(wav.GetPcmSize(), 400);
        EXPECT_EQ(wav.TagsPresent(), static_cast<std::uint32_t>(tkId3v2));
        wav.Tags().SetValue(u"TITLE", u"Kept in step");
        EXPECT_TRUE(wav.WriteTags(tkId3v2));
    }
    TWavAudioFile wav(Wide(file));
    EXPECT_EQ(wav.Tags().Values(u"TITLE"), u"Kept in step");
    EXPECT_EQ(wav.GetPcmSize(), 400);
}

} // namespace
} // namespace sv
