// The WAV format: values of sox-made files against ffprobe, the chunk walk on hand-made
// files (unknown and odd-sized chunks, sizes beyond the file), the five messages, reads that
// stop at the end of the audio data, and the ID3v2 tag in the id3 chunk, where other WAV
// readers find it, checked with mutagen, sox, Python's wave module and ffprobe.
#include "audio/wav/wav_file.h"

#include "audio/audio_file_facade.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/meta_tag.h"
#include "components/core/string_conversions.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

using test::Wide;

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
// write; none is ever added there: the ID3v2 kind goes into the id3 chunk, and while a tag in
// front takes it, an id3 chunk keeps its bytes.
TEST(WavFile, AnId3v2TagInFrontIsReadSkippedAndKeptInStep)
{
    test::TempDir dir;
    const std::string riff = Riff(Fmt() + Chunk("data", Pcm(400)));
    auto file = dir.write("tagged.wav", riff);
    {
        TWavAudioFile wav(Wide(file));
        wav.Tags().SetValue(u"TITLE", u"In the chunk");
        EXPECT_TRUE(wav.WriteTags(tkId3v2)) << wav.TagWriteRefusal();
    }
    const std::string chunked = test::readFile(file);
    ASSERT_EQ(chunked.substr(0, 4), "RIFF");
    ASSERT_EQ(chunked.substr(riff.size(), 4), "id3 ");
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
    const std::string after = test::readFile(file);
    EXPECT_TRUE(after.substr(after.size() - chunked.size()) == chunked) << "the RIFF form changed";
}

// --- The id3 chunk, against the readers of other programs --------------------------------

// The chunks of a RIFF form as its stated sizes give them: identifier and data, in order.
// exact: they fill the form to its stated end (the last chunk's pad byte counted or not), and
// the form lies inside the file.
struct Form
{
    std::vector<std::pair<std::string, std::string>> chunks;
    bool exact = false;
    std::size_t end = 0; // where the form says it ends
};

Form ReadForm(const std::string& bytes)
{
    Form form;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return form;
    auto le32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    form.end = 8 + std::size_t{le32(4)};
    std::size_t at = 12;
    while (at + 8 <= std::min(form.end, bytes.size())) {
        const std::size_t size = le32(at + 4);
        if (at + 8 + size > bytes.size()) return form;
        form.chunks.emplace_back(bytes.substr(at, 4), bytes.substr(at + 8, size));
        at = std::min(at + 8 + size + (size & 1), form.end);
    }
    form.exact = at == form.end && form.end <= bytes.size();
    return form;
}

// The chunks other than the id3 chunk.
std::vector<std::pair<std::string, std::string>> OtherChunks(const Form& form)
{
    std::vector<std::pair<std::string, std::string>> chunks;
    for (const auto& chunk : form.chunks)
        if (chunk.first != "id3 " && chunk.first != "ID3 ") chunks.push_back(chunk);
    return chunks;
}

// The ID3v2 frames mutagen's WAVE reader finds in the file's id3 chunk, by their keys, as it
// prints them; nullopt when it finds no tag (or cannot read the file).
std::optional<std::multimap<std::string, std::string>> WaveId3(const fs::path& file)
{
    const auto read =
        test::runPython("import sys\n"
                        "from mutagen.wave import WAVE\n"
                        "def esc(s): return s.replace('\\\\', '\\\\\\\\').replace('\\n', '\\\\n')\n"
                        "w = WAVE(sys.argv[1])\n"
                        "if w.tags is None: sys.exit(3)\n"
                        "for f in w.tags.values():\n"
                        "    print(esc(f.HashKey) + '\\t' + esc(f.pprint()))\n",
                        {file.string()});
    if (!read.ok()) return std::nullopt;
    std::multimap<std::string, std::string> frames;
    std::size_t from = 0;
    while (from < read.out.size()) {
        std::size_t end = read.out.find('\n', from);
        if (end == std::string::npos) end = read.out.size();
        const std::string line = read.out.substr(from, end - from);
        if (const auto tab = line.find('\t'); tab != std::string::npos)
            frames.emplace(line.substr(0, tab), line.substr(tab + 1));
        from = end + 1;
    }
    return frames;
}

// What the other programs read of the audio: sox's samples and sample count, Python's wave
// module's frames, ffprobe's duration.
struct Audio
{
    std::string soxSamples;
    std::string soxCount;
    std::string waveFrames;
    std::string duration;
    bool operator==(const Audio&) const = default;
};

Audio ReadAudio(const fs::path& file)
{
    Audio audio;
    const auto sox = test::runTool({"sox", file.string(), "-t", "raw", "-"});
    if (sox.ok()) audio.soxSamples = sox.out;
    const auto count = test::runTool({"soxi", "-s", file.string()});
    if (count.ok()) audio.soxCount = count.out;
    const auto wave = test::runPython("import sys, wave, hashlib\n"
                                      "w = wave.open(sys.argv[1])\n"
                                      "n = w.getnframes()\n"
                                      "print(n, hashlib.md5(w.readframes(n)).hexdigest())\n",
                                      {file.string()});
    if (wave.ok()) audio.waveFrames = wave.out;
    audio.duration = test::ffprobeValues(file)["duration"];
    return audio;
}

// A tool's write through the façade, as the tag editor's Update makes it (every kind) or as
// Album Infos does (the kinds the file holds, the applied fields alone). Answers the lines
// the write was given, or nullopt when it did not write (the refusal added as a failure).
std::optional<std::vector<WideString>> WriteWavAsTool(const fs::path& file, std::u16string_view field,
                                                      std::u16string_view value, bool everyKind)
{
    TAudioFile audio;
    audio.SetFileName(Wide(file));
    if (!audio.Open()) {
        ADD_FAILURE() << "not opened";
        return std::nullopt;
    }
    TAbstractAudioFile& reader = *audio.Decoder();
    TMetaTag tag;
    tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
    tag.SetLines(&reader.Tags());
    tag.EditValue(field, value);
    if (!everyKind) reader.SetWrittenFields({WideString(field)});
    const auto mask = static_cast<std::uint8_t>(everyKind ? std::uint32_t{tkAll} : reader.TagsPresent());
    if (!reader.WriteTags(mask)) {
        ADD_FAILURE() << "refused: " << reader.TagWriteRefusal();
        return std::nullopt;
    }
    std::vector<WideString> lines;
    for (int i = 0; i < reader.Tags().Count(); ++i)
        lines.push_back(reader.Tags().Strings(i));
    return lines;
}

// Lines as values shown: names are keys compared without regard to case, and the order of the
// lines is the order of the frames, which the writer sets.
std::vector<WideString> AsShown(std::vector<WideString> lines)
{
    for (WideString& line : lines)
        for (std::size_t i = 0; i < std::min(line.find(u'='), line.size()); ++i)
            if (line[i] >= u'a' && line[i] <= u'z') line[i] = static_cast<char16_t>(line[i] - u'a' + u'A');
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines the next open shows, and the tag kinds it finds.
std::pair<std::vector<WideString>, std::uint32_t> Shown(const fs::path& file)
{
    TAudioFile audio;
    audio.SetFileName(Wide(file));
    if (!audio.Open()) return {};
    std::vector<WideString> lines;
    for (int i = 0; i < audio.Decoder()->Tags().Count(); ++i)
        lines.push_back(audio.Decoder()->Tags().Strings(i));
    return {lines, audio.Decoder()->TagsPresent()};
}

// Frames mutagen puts into an id3 chunk, v2.4 with its default padding.
constexpr const char* kMutagenFrames = "from mutagen.wave import WAVE\n"
                                       "w = WAVE(path)\n"
                                       "w.add_tags()\n"
                                       "w.tags.add(TIT2(encoding=3, text='Old'))\n"
                                       "w.tags.add(TPE1(encoding=3, text='Artist'))\n"
                                       "w.tags.add(TALB(encoding=3, text='Album'))\n"
                                       "w.tags.add(TPE2(encoding=3, text='The Band'))\n"
                                       "w.tags.add(TCON(encoding=3, text='Jazz'))\n"
                                       "w.tags.add(TXXX(encoding=3, desc='note', text='kept'))\n"
                                       "w.tags.add(COMM(encoding=3, lang='eng', desc='', text='A comment'))\n"
                                       "w.tags.add(APIC(encoding=0, mime='image/png', type=3, desc='',\n"
                                       "                data=bytes(range(256)) * 4))\n";
// Appends a chunk to the RIFF form, its size counted.
constexpr const char* kAppendList = "import struct\n"
                                    "d = bytearray(open(path, 'rb').read())\n"
                                    "body = b'INFOISFT' + struct.pack('<I', 6) + b'mixer\\0'\n"
                                    "d += b'LIST' + struct.pack('<I', len(body)) + body\n"
                                    "d[4:8] = struct.pack('<I', len(d) - 8)\n"
                                    "open(path, 'wb').write(d)\n";
// Tags behind the RIFF chunk, as earlier versions wrote them: an ID3v1 tag, and an APEv2 tag
// in front of it.
constexpr const char* kTagsBehindRiff =
    "a = APEv2()\n"
    "a['Title'] = 'Old'\n"
    "a['Artist'] = 'Artist'\n"
    "a['Album'] = 'Album'\n"
    "a['Genre'] = 'Jazz'\n"
    "a['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\n"
    "a.save(path)\n"
    "f = lambda s, n: s.encode().ljust(n, b'\\0')\n"
    "open(path, 'ab').write(b'TAG' + f('Old', 30) + f('Artist', 30) + f('Album', 30)\n"
    "                       + b'\\0' * 4 + b'\\0' * 30 + b'\\x08')\n";
// The pad byte of the odd-sized audio data left out of the file and of the form's size, as
// some writers leave it.
constexpr const char* kNoPadByte = "import struct\n"
                                   "d = bytearray(open(path, 'rb').read())\n"
                                   "assert len(d) % 2 == 0 and d[-1] == 0\n"
                                   "d = d[:-1]\n"
                                   "d[4:8] = struct.pack('<I', len(d) - 8)\n"
                                   "open(path, 'wb').write(d)\n";

// A title written through the façade lands in the id3 chunk, which mutagen, ffprobe and the
// next open read, whoever made the file; an id3 chunk another program wrote is read and
// replaced in place or grown where it is, its other frames kept, every other chunk kept byte
// for byte, the RIFF size right; APEv2 and ID3v1 tags behind the form, as earlier versions
// wrote them, keep being shown and kept in step, and none is added; sox, Python's wave module
// and ffprobe read the same audio throughout. Removing the ID3v2 kind takes the chunk out.
TEST(WavFile, TheId3v2TagIsTheId3ChunkThatOtherReadersFind)
{
    SV_REQUIRE_TOOLS("sox", "soxi", "ffprobe");
    const struct
    {
        const char* what;
        int rate, channels;
        double seconds;
        std::string made; // mutagen code run on sox's file
        bool everyKind;   // the editor's Update; else Album Infos' genre
        bool sameSize;    // the new tag takes the old chunk's place
        std::uint32_t kinds;
    } cases[] = {
        {"sox alone, Update", 22050, 1, 0.5, "", true, false, tkId3v2},
        {"an id3 chunk by mutagen, Update", 22050, 2, 0.5, kMutagenFrames + std::string("w.save()\n"), true,
         true, tkId3v2},
        {"an id3 chunk by mutagen, Album Infos' genre", 22050, 2, 0.5,
         kMutagenFrames + std::string("w.save()\n"), false, true, tkId3v2},
        {"an id3 chunk without padding in front of a LIST chunk, Update", 22050, 1, 0.5,
         kMutagenFrames + std::string("w.save(padding=lambda info: 0)\n") + kAppendList, true, false,
         tkId3v2},
        {"APEv2 and ID3v1 behind the RIFF chunk, Update", 22050, 1, 0.5, kTagsBehindRiff, true, false,
         tkAll & 7},
        {"APEv2 and ID3v1 behind the RIFF chunk, Album Infos' genre", 22050, 1, 0.5, kTagsBehindRiff, false,
         false, tkId3v1 | tkApeV2},
        {"8-bit audio of odd size, its pad byte left out, Update", 8000, 1, 0.000625, kNoPadByte, true, false,
         tkId3v2},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / ("song" + std::to_string(n++) + ".wav");
        ASSERT_TRUE(test::runTool({"sox", "-n", "-r", std::to_string(c.rate), "-c",
                                   std::to_string(c.channels), "-b", c.rate == 8000 ? "8" : "16",
                                   file.string(), "synth", std::to_string(c.seconds), "sine", "440"})
                        .ok());
        ASSERT_TRUE(test::mutagenEdit(file, c.made));
        const std::string before = test::readFile(file);
        const Form formBefore = ReadForm(before);
        const Audio audio = ReadAudio(file);
        ASSERT_FALSE(audio.soxSamples.empty());
        ASSERT_FALSE(audio.waveFrames.empty());
        const auto framesBefore = WaveId3(file);
        const auto apeBefore = test::mutagenTags(file, "ape");
        const auto shownBefore = Shown(file);
        if (framesBefore) {
            EXPECT_EQ(shownBefore.second, static_cast<std::uint32_t>(tkId3v2)) << "the id3 chunk is read";
            EXPECT_NE(std::find(shownBefore.first.begin(), shownBefore.first.end(), u"TITLE=Old"),
                      shownBefore.first.end());
        }

        const std::u16string_view field = c.everyKind ? u"title" : u"genre";
        const std::u16string_view value = c.everyKind ? u"New" : u"Blues";
        const auto written = WriteWavAsTool(file, field, value, c.everyKind);
        ASSERT_TRUE(written);

        const std::string after = test::readFile(file);
        const Form formAfter = ReadForm(after);
        EXPECT_EQ(after.substr(0, 4), "RIFF");
        EXPECT_TRUE(formAfter.exact) << "the RIFF size or a chunk size is wrong";
        EXPECT_TRUE(OtherChunks(formAfter) == OtherChunks(formBefore)) << "another chunk changed";
        if (apeBefore.empty()) {
            EXPECT_EQ(after.substr(std::min(formAfter.end, after.size())),
                      before.substr(std::min(formBefore.end, before.size())))
                << "the bytes behind the RIFF chunk changed";
        }
        if (c.sameSize) {
            EXPECT_EQ(after.size(), before.size());
        }
        EXPECT_TRUE(ReadAudio(file) == audio) << "the audio the other programs read changed";

        // The next open shows the kind it showed, with the lines the write was given.
        const auto shown = Shown(file);
        EXPECT_EQ(shown.second, c.kinds);
        EXPECT_EQ(AsShown(shown.first), AsShown(*written));

        const auto frames = WaveId3(file);
        const std::string expected = c.everyKind ? "New" : "Blues";
        if (c.kinds & tkId3v2) {
            ASSERT_TRUE(frames) << "mutagen finds no id3 chunk";
            const char* key = c.everyKind ? "TIT2" : "TCON";
            ASSERT_EQ(frames->count(key), 1u);
            EXPECT_EQ(frames->find(key)->second, std::string(key) + "=" + expected);
            // ffprobe reports a LIST chunk's texts in place of the id3 chunk's, mutagen's as ours.
            const bool list = std::any_of(formAfter.chunks.begin(), formAfter.chunks.end(),
                                          [](const auto& chunk) { return chunk.first == "LIST"; });
            if (!list) {
                EXPECT_EQ(test::ffprobeTags(file)[c.everyKind ? "title" : "genre"], expected);
            }
            if (framesBefore) {
                auto kept = *framesBefore;
                kept.erase(key);
                kept.emplace(key, std::string(key) + "=" + expected);
                EXPECT_EQ(*frames, kept) << "a frame of the chunk changed";
            }
        } else {
            EXPECT_FALSE(frames) << "an id3 chunk was added by a write of the kinds the file holds";
        }
        if (apeBefore.empty()) {
            EXPECT_TRUE(test::mutagenTags(file, "ape").empty()) << "an APEv2 tag was added";
            EXPECT_TRUE(test::mutagenId3v1(file).empty()) << "an ID3v1 tag was added";
        } else {
            auto ape = apeBefore;
            ape.erase(c.everyKind ? "TITLE" : "GENRE");
            ape.emplace(c.everyKind ? "TITLE" : "GENRE", expected);
            EXPECT_EQ(test::mutagenTags(file, "ape"), ape);
            EXPECT_EQ(test::mutagenId3v1(file)[c.everyKind ? "TIT2" : "TCON"], expected);
        }

        // The ID3v2 kind removed: the chunk goes, nothing else.
        {
            TAudioFile opened;
            opened.SetFileName(Wide(file));
            ASSERT_TRUE(opened.Open());
            EXPECT_TRUE(opened.Decoder()->RemoveTags(tkId3v2)) << opened.Decoder()->TagWriteRefusal();
        }
        const std::string removed = test::readFile(file);
        const Form formRemoved = ReadForm(removed);
        EXPECT_TRUE(formRemoved.exact);
        EXPECT_TRUE(formRemoved.chunks == OtherChunks(formAfter)) << "another chunk changed";
        EXPECT_FALSE(WaveId3(file)) << "mutagen still finds an id3 chunk";
        EXPECT_TRUE(ReadAudio(file) == audio);
        EXPECT_EQ(Shown(file).second, c.kinds & ~std::uint32_t{tkId3v2});
    }
}

// Sizes a file claims are not trusted: where the form's size, or a chunk's, does not agree
// with the file, the id3 chunk is neither added nor grown (nor is a chunk of that name that
// holds no tag replaced) and the file is left byte for byte with the reason; a chunk that
// keeps its size is still written in place. A write of every kind whose id3 chunk is refused
// writes none of them.
TEST(WavFile, SizesThatDoNotAgreeWithTheFileAreNotTrusted)
{
    test::TempDir dir;
    const std::string fmt = Fmt();
    const std::string data = Chunk("data", Pcm(1000));
    // A tag of 200 bytes, padding included: room for the title written below.
    const std::string tag = std::string("ID3\3\0\0\0\0\1\x3e", 10) + "TIT2" + Le(0, 3) + "\x04" +
                            std::string("\0\0\0Old", 6) + std::string(200 - 10 - 14, '\0');
    ASSERT_EQ(tag.size(), 200u);
    auto riffSized = [](std::uint32_t size, const std::string& chunks) {
        return "RIFF" + Le(size, 4) + "WAVE" + chunks;
    };
    const struct
    {
        const char* what;
        std::string bytes;
        bool written;
        const char* refusal;
    } cases[] = {
        {"the RIFF size of a streaming writer", riffSized(0xFFFFFFFF, fmt + data), false, kRiffSizesUntrue},
        {"a data size of a streaming writer", Riff(fmt + Chunk("data", Pcm(1000), 0xFFFFFFFF)), false,
         kRiffSizesUntrue},
        {"a RIFF size that ends before the audio",
         riffSized(4 + static_cast<std::uint32_t>(fmt.size()), fmt + data), false, kRiffSizesUntrue},
        {"a RIFF size that ends inside a chunk",
         riffSized(4 + static_cast<std::uint32_t>(fmt.size() + 100), fmt + data), false, kRiffSizesUntrue},
        {"stray bytes at the end of the form", Riff(fmt + data + "xyz"), false, kRiffSizesUntrue},
        {"more chunks than are walked", Riff([] {
             std::string junk;
             for (int i = 0; i < 1100; ++i)
                 junk += Chunk("junk", "");
             return junk;
         }() + fmt + data),
         false, kRiffSizesUntrue},
        {"an id3 chunk that claims more than the file",
         riffSized(4 + static_cast<std::uint32_t>(fmt.size() + data.size() + 8 + tag.size()),
                   fmt + data + "id3 " + Le(100000, 4) + tag),
         false, "its ID3v2 tag cannot be rewritten without damage"},
        {"an id3 chunk that holds no tag", Riff(fmt + data + Chunk("id3 ", "not a tag at all")), false,
         "its ID3v2 tag cannot be rewritten without damage"},
        {"an id3 chunk whose tag claims more than the chunk",
         Riff(fmt + data + Chunk("id3 ", tag.substr(0, 100))), false,
         "its ID3v2 tag cannot be rewritten without damage"},
        {"a streaming writer's sizes, the title fits the chunk",
         riffSized(0xFFFFFFFF, fmt + data + Chunk("ID3 ", tag)), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.write("song.wav", c.bytes);
        for (const std::uint8_t mask : {std::uint8_t{tkId3v2}, std::uint8_t{tkAll}}) {
            TWavAudioFile wav(Wide(file));
            wav.Tags().SetValue(u"TITLE", u"New");
            const bool written = wav.WriteTags(mask);
            EXPECT_EQ(written, c.written) << wav.TagWriteRefusal();
            if (!c.written) {
                EXPECT_EQ(wav.TagWriteRefusal(), c.refusal);
                EXPECT_TRUE(test::readFile(file) == c.bytes) << "the file changed";
            }
        }
        if (c.written) {
            const std::string after = test::readFile(file);
            ASSERT_EQ(after.size(), c.bytes.size());
            EXPECT_TRUE(after.substr(0, 12 + fmt.size() + data.size() + 8) ==
                        c.bytes.substr(0, 12 + fmt.size() + data.size() + 8))
                << "a byte in front of the chunk's data changed";
            TWavAudioFile wav(Wide(file));
            EXPECT_EQ(wav.Tags().Values(u"TITLE"), u"New");
            EXPECT_EQ(wav.TagsPresent(), static_cast<std::uint32_t>(tkId3v2));
        }
    }

    // An RF64 file states its sizes elsewhere: it is not opened, so never written.
    const auto rf64 =
        dir.write("rf64.wav", "RF64" + Le(0xFFFFFFFF, 4) + "WAVE" + Chunk("ds64", std::string(28, '\0')) +
                                  fmt + Chunk("data", Pcm(1000), 0xFFFFFFFF));
    EXPECT_THROW(TWavAudioFile(Wide(rf64)), EWavError);

    // A form that a new chunk would take past the largest size a RIFF header states (a sparse
    // file of 4 GiB): refused before any byte is copied.
    {
        const std::uint32_t audioBytes = 0xFFFFFFFFu - 4 - static_cast<std::uint32_t>(fmt.size()) - 8 - 11;
        const auto huge =
            dir.write("huge.wav", riffSized(4 + static_cast<std::uint32_t>(fmt.size()) + 8 + audioBytes,
                                            fmt + "data" + Le(audioBytes, 4)));
        fs::resize_file(huge, 8 + 4 + fmt.size() + 8 + audioBytes);
        TWavAudioFile wav(Wide(huge));
        wav.Tags().SetValue(u"TITLE", u"New");
        EXPECT_FALSE(wav.WriteTags(tkAll));
        EXPECT_EQ(wav.TagWriteRefusal(), kRiffFormFull);
        EXPECT_EQ(fs::file_size(huge), 8 + 4 + fmt.size() + 8 + audioBytes);
    }

    // APEv2 behind a form whose id3 chunk holds no tag: a write of every kind writes neither.
    const std::string bytes = Riff(fmt + data + Chunk("id3 ", "not a tag at all"));
    const auto file = dir.write("behind.wav", bytes);
    ASSERT_TRUE(test::mutagenEdit(file, "a = APEv2()\na['Title'] = 'Old'\na.save(path)\n"));
    const std::string tagged = test::readFile(file);
    TWavAudioFile wav(Wide(file));
    EXPECT_EQ(wav.TagsPresent(), static_cast<std::uint32_t>(tkApeV2));
    wav.Tags().SetValue(u"Title", u"New");
    EXPECT_FALSE(wav.WriteTags(tkAll));
    EXPECT_TRUE(test::readFile(file) == tagged) << "the file changed";
}

// Removing the ID3v2 kind takes out every id3 chunk (a second one would be the tag the next
// open shows), in one rewrite that keeps every other chunk; where it cannot, nothing is removed,
// not even a tag in front of "RIFF".
TEST(WavFile, RemovingTheId3v2KindTakesOutEveryId3Chunk)
{
    test::TempDir dir;
    const std::string tag =
        std::string("ID3\3\0\0\0\0\0\x0e", 10) + "TIT2" + Le(0, 3) + "\x04" + std::string("\0\0\0Old", 6);
    const std::string list = Chunk("LIST", "INFOISFT" + Le(3, 4) + "sox\0");
    const std::string kept = Riff(Fmt() + Chunk("data", Pcm(101)) + list);
    const auto file = dir.write(
        "two.wav", Riff(Fmt() + Chunk("id3 ", tag) + Chunk("data", Pcm(101)) + list + Chunk("ID3 ", tag)));
    {
        TWavAudioFile wav(Wide(file));
        EXPECT_EQ(wav.GetTag(u"TITLE"), u"Old");
        EXPECT_TRUE(wav.RemoveTags(tkAll)) << wav.TagWriteRefusal();
    }
    EXPECT_TRUE(test::readFile(file) == kept);
    EXPECT_EQ(TWavAudioFile(Wide(file)).TagsPresent(), 0u);

    // A tag in front, and chunks in a form whose size is a streaming writer's.
    const std::string streamed =
        "RIFF" + Le(0xFFFFFFFF, 4) + "WAVE" + Fmt() + Chunk("data", Pcm(100)) + Chunk("id3 ", tag);
    const auto lying = dir.write("lying.wav", streamed);
    {
        TId3V2Tag front;
        front.ReadFromFile(Wide(lying));
        front.Lines().Add(u"TITLE=In front");
        ASSERT_TRUE(front.WriteToFile());
    }
    const std::string before = test::readFile(lying);
    TWavAudioFile wav(Wide(lying));
    EXPECT_FALSE(wav.RemoveTags(tkId3v2));
    EXPECT_EQ(wav.TagWriteRefusal(), kRiffSizesUntrue);
    EXPECT_TRUE(test::readFile(lying) == before) << "the file changed";
}

// The tag readers look for APEv2 and ID3v1 tags from the file's end. In a RIFF form whose
// sizes the file bears out, what they find there lies inside a chunk: no tag, neither shown,
// written nor removed. Here mutagen's id3 chunk ends the file with a frame whose text begins
// "TAG" 128 bytes from the end; and audio data ends with the bytes of an APEv2 tag.
TEST(WavFile, TagsFoundInsideTheRiffChunkAreNoTags)
{
    SV_REQUIRE_TOOLS("sox");
    test::TempDir dir;
    const fs::path file = dir / "song.wav";
    ASSERT_TRUE(test::makeWav(file, 0.2, 22050, 1));
    ASSERT_TRUE(test::mutagenEdit(file,
                                  "from mutagen.wave import WAVE\n"
                                  "made = open(path, 'rb').read()\n"
                                  "for n in range(240, 260):\n"
                                  "    open(path, 'wb').write(made)\n"
                                  "    w = WAVE(path)\n"
                                  "    w.add_tags()\n"
                                  "    w.tags.add(TIT2(encoding=3, text='Old'))\n"
                                  "    text = 'TAG' + 'x' * (n // 2)\n"
                                  "    w.tags.add(TXXX(encoding=3, desc='n' * (n % 2 + 1), text=text))\n"
                                  "    w.save(padding=lambda info: 0)\n"
                                  "    if open(path, 'rb').read()[-128:-125] == b'TAG': break\n"
                                  "else:\n"
                                  "    raise SystemExit('no TAG 128 bytes from the end')\n"));
    const auto made = WaveId3(file);
    ASSERT_TRUE(made);
    const std::string before = test::readFile(file);
    {
        TWavAudioFile wav(Wide(file));
        EXPECT_EQ(wav.TagsPresent(), static_cast<std::uint32_t>(tkId3v2));
        EXPECT_EQ(wav.GetTag(u"TITLE"), u"Old");
        EXPECT_TRUE(wav.RemoveTags(tkId3v1 | tkApeV2));
        EXPECT_TRUE(test::readFile(file) == before) << "a removal cut the chunk";
    }
    const auto written = WriteWavAsTool(file, u"title", u"New", true);
    ASSERT_TRUE(written);
    const auto frames = WaveId3(file);
    ASSERT_TRUE(frames);
    // (mutagen, too, took the bytes from "TAG" on for an ID3v1 tag, and showed its fields
    // beside the chunk's frames.)
    ASSERT_EQ(made->count("TXXX:n"), 1u);
    const std::multimap<std::string, std::string> expected = {{"TIT2", "TIT2=New"}, *made->find("TXXX:n")};
    EXPECT_EQ(*frames, expected);
    EXPECT_TRUE(ReadForm(test::readFile(file)).exact);
    EXPECT_EQ(Shown(file).second, static_cast<std::uint32_t>(tkId3v2));

    // Audio data that ends with the bytes of an APEv2 tag, behind an ID3v2 tag in front: the
    // tag in front is what is shown.
    const fs::path ape = dir / "ape.bin";
    test::writeFile(ape, std::string(64, '\x11'));
    ASSERT_TRUE(test::mutagenEdit(ape, "a = APEv2()\na['Title'] = 'In the audio'\na.save(path)\n"));
    const std::string audio = test::readFile(ape);
    const fs::path inAudio = dir.write("in_audio.wav", Riff(Fmt(1, 1, 8000, 8) + Chunk("data", audio)));
    {
        TId3V2Tag front;
        front.ReadFromFile(Wide(inAudio));
        front.Lines().Add(u"TITLE=In front");
        ASSERT_TRUE(front.WriteToFile());
    }
    TWavAudioFile wav(Wide(inAudio));
    EXPECT_EQ(wav.TagsPresent(), static_cast<std::uint32_t>(tkId3v2));
    EXPECT_EQ(wav.GetTag(u"TITLE"), u"In front");
    EXPECT_EQ(wav.GetPcmSize(), static_cast<std::int64_t>(audio.size()));
}

// 8-bit audio of odd size made by sox, whose pad byte the file holds but the form's size leaves
// out, as some writers leave it: an Update with every kind puts the id3 chunk behind that pad
// byte, inside the form, and leaves no byte behind the form; every chunk but the id3 chunk keeps
// its bytes, mutagen finds the title, sox, Python's wave module and ffprobe the same audio, and
// the next write and open do the same.
TEST(WavFile, APadByteLeftOutOfTheFormStaysNoStrayByte)
{
    SV_REQUIRE_TOOLS("sox", "soxi", "ffprobe");
    test::TempDir dir;
    const fs::path file = dir / "odd.wav";
    ASSERT_TRUE(test::runTool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "8", file.string(), "synth", "0.000625",
                               "sine", "440"})
                    .ok());
    ASSERT_TRUE(test::mutagenEdit(file, "import struct\n"
                                        "d = bytearray(open(path, 'rb').read())\n"
                                        "assert len(d) % 2 == 0 and d[-1] == 0\n"
                                        "d[4:8] = struct.pack('<I', len(d) - 9)\n"
                                        "open(path, 'wb').write(d)\n"));
    const std::string before = test::readFile(file);
    const Form formBefore = ReadForm(before);
    ASSERT_TRUE(formBefore.exact);
    ASSERT_EQ(formBefore.end + 1, before.size());
    const Audio audio = ReadAudio(file);
    ASSERT_FALSE(audio.waveFrames.empty());

    for (const std::u16string_view title : {u"New", u"A longer title"}) {
        SCOPED_TRACE(WideToUtf8Text(WideString(title)));
        const auto written = WriteWavAsTool(file, u"title", title, true);
        ASSERT_TRUE(written);
        const std::string after = test::readFile(file);
        const Form formAfter = ReadForm(after);
        EXPECT_TRUE(formAfter.exact) << "the RIFF size or a chunk size is wrong";
        EXPECT_EQ(formAfter.end, after.size()) << "bytes behind the RIFF chunk";
        EXPECT_TRUE(OtherChunks(formAfter) == OtherChunks(formBefore)) << "another chunk changed";
        EXPECT_TRUE(ReadAudio(file) == audio) << "the audio the other programs read changed";
        const auto frames = WaveId3(file);
        ASSERT_TRUE(frames) << "mutagen finds no id3 chunk";
        const std::string expected = "TIT2=" + WideToUtf8Text(WideString(title));
        EXPECT_EQ(*frames, (std::multimap<std::string, std::string>{{"TIT2", expected}}));
        const auto shown = Shown(file);
        EXPECT_EQ(shown.second, static_cast<std::uint32_t>(tkId3v2));
        EXPECT_EQ(AsShown(shown.first), AsShown(*written));
    }
}

// An id3 chunk of odd size that ends the form, whose pad byte the file holds but the form's size
// leaves out: the byte is that chunk's pad, and goes with it. A write of the same size, a write
// that grows the chunk and the removal of the ID3v2 kind each leave no byte behind the form and
// every other chunk as it was; mutagen finds what was written, and the next open shows it.
TEST(WavFile, ThePadByteOfALastId3ChunkGoesWithTheChunk)
{
    test::TempDir dir;
    // A v2.3 tag of one frame and 37 bytes of padding: 61 bytes, room for a short title.
    const std::string tag = std::string("ID3\3\0\0\0\0\0\x33", 10) + "TIT2" + Le(0, 3) + "\x04" +
                            std::string("\0\0\0Old", 6) + std::string(37, '\0');
    ASSERT_EQ(tag.size() % 2, 1u);
    std::string bytes = Riff(Fmt() + Chunk("data", Pcm(160)) + Chunk("id3 ", tag));
    bytes.replace(4, 4, Le(static_cast<std::uint32_t>(bytes.size() - 9), 4)); // the pad byte left out
    const Form formBefore = ReadForm(bytes);
    ASSERT_TRUE(formBefore.exact);
    ASSERT_EQ(formBefore.end + 1, bytes.size());

    const struct
    {
        const char* name;
        const char16_t* title; // nullptr: the ID3v2 kind removed
    } cases[] = {{"a title that fits the chunk", u"New"}, {"a title that grows the chunk", u"A title too long for the room the tag has"}, {"removal", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.write(std::string(c.name) + ".wav", bytes);
        if (c.title) {
            ASSERT_TRUE(WriteWavAsTool(file, u"title", c.title, true));
        } else {
            TWavAudioFile wav(Wide(file));
            ASSERT_TRUE(wav.RemoveTags(tkId3v2)) << wav.TagWriteRefusal();
        }
        const std::string after = test::readFile(file);
        const Form formAfter = ReadForm(after);
        EXPECT_TRUE(formAfter.exact) << "the RIFF size or a chunk size is wrong";
        // Only a form that ends at an odd offset has left out its last chunk's pad byte.
        EXPECT_EQ(after.size(), formAfter.end + (formAfter.end & 1)) << "a stray byte behind the RIFF form";
        EXPECT_TRUE(OtherChunks(formAfter) == OtherChunks(formBefore)) << "another chunk changed";
        const auto frames = WaveId3(file);
        if (c.title) {
            ASSERT_TRUE(frames) << "mutagen finds no id3 chunk";
            EXPECT_EQ(frames->count("TIT2"), 1u);
            EXPECT_EQ(frames->find("TIT2")->second, "TIT2=" + WideToUtf8Text(WideString(c.title)));
            EXPECT_EQ(TWavAudioFile(Wide(file)).GetTag(u"TITLE"), WideString(c.title));
        } else {
            EXPECT_FALSE(frames) << "mutagen still finds an id3 chunk";
            EXPECT_EQ(TWavAudioFile(Wide(file)).TagsPresent(), 0u);
        }
    }
}

// A cut recording (the sizes of its RIFF form and audio data claim more than the file holds)
// behind an ID3v2 tag of no frames, its last bytes an APEv2 footer that states more than the
// file holds: no tag. A title written in front grows the tag there, and the footer, as far
// from the file's start as that, then states a tag that begins inside it: still no tag,
// neither shown nor kept in step, and the file takes the next write as it took this one;
// every byte behind the tag in front stays as it was.
TEST(WavFile, AFooterThatReachesIntoTheTagInFrontIsNoTag)
{
    SV_REQUIRE_TOOLS("sox");
    test::TempDir dir;
    const fs::path made = dir / "made.wav";
    ASSERT_TRUE(test::makeWav(made, 0.1, 8000, 1));
    std::string behind = test::readFile(made);
    behind.resize(behind.size() / 2);
    const std::string front("ID3\3\0\0\0\0\0\0", 10);
    constexpr std::uint32_t kHasHeader = 0x80000000u;
    // The stated size counts the footer, not the header: with both the tag is 4 bytes more
    // than the file.
    const auto stated = static_cast<std::uint32_t>(front.size() + behind.size() + 4);
    behind += "APETAGEX" + Le(2000, 4) + Le(stated, 4) + Le(1, 4) + Le(kHasHeader, 4) + std::string(8, '\0');
    const fs::path file = dir.write("cut.wav", front + behind);
    ASSERT_EQ(Shown(file).second, static_cast<std::uint32_t>(tkId3v2));

    for (const std::u16string_view title : {u"New", u"Newer"}) {
        SCOPED_TRACE(WideToUtf8Text(WideString(title)));
        ASSERT_TRUE(WriteWavAsTool(file, u"title", title, true));
        const std::string after = test::readFile(file);
        ASSERT_GT(after.size(), behind.size());
        const std::size_t tagEnd = after.size() - behind.size();
        EXPECT_TRUE(after.substr(tagEnd) == behind) << "bytes behind the tag in front changed";
        TAPEV2Tag ape;
        ape.ReadFromFile(Wide(file));
        ASSERT_LT(ape.TagStart(), static_cast<std::int64_t>(tagEnd))
            << "the footer does not reach into the tag";
        const std::multimap<std::string, std::string> frames = {{"TIT2", WideToUtf8Text(WideString(title))}};
        EXPECT_EQ(test::mutagenId3v2Tags(file), frames);
        const auto [lines, kinds] = Shown(file);
        EXPECT_EQ(AsShown(lines), AsShown({u"TITLE=" + WideString(title)}));
        EXPECT_EQ(kinds, static_cast<std::uint32_t>(tkId3v2));
    }
}

// A RIFF form behind an ID3v2 tag in front whose size states less or more than its chunks (so
// the open walks them to the audio data unbounded by it), where "TAG" stands 128 bytes from the
// end inside a chunk in front of the "fmt " and "data" headers: those bytes are the form's, no
// ID3v1 tag, neither shown nor written. A title written with every kind goes into the tag in
// front; every byte behind it stays as it was, and the next open finds the same audio.
TEST(WavFile, TagsFoundAmongTheChunksInFrontOfTheAudioAreNoTags)
{
    test::TempDir dir;
    const std::string front("ID3\3\0\0\0\0\0\0", 10);
    const std::string pcm = Pcm(40);
    // The last 128 bytes: "TAG" and the rest of a junk chunk, "fmt " and the audio data.
    const std::string chunks = Chunk("junk", "TAG" + std::string(53, 'x')) + Fmt(1, 1, 8000, 8) + Chunk("data", pcm);
    ASSERT_EQ(chunks.size() - chunks.find("TAG"), 128u);
    const auto audioOf = [](const fs::path& file) -> std::optional<std::string> {
        try {
            TWavAudioFile wav(Wide(file));
            std::string read(64, '\0');
            std::int32_t n = static_cast<std::int32_t>(read.size());
            wav.Read(reinterpret_cast<std::int16_t*>(read.data()), n);
            read.resize(static_cast<std::size_t>(std::max(0, n)));
            return read;
        } catch (const Exception& e) {
            ADD_FAILURE() << "not opened: " << e.Message();
            return std::nullopt;
        }
    };
    for (const std::uint32_t stated : {4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(stated);
        const std::string behind = "RIFF" + Le(stated, 4) + "WAVE" + chunks;
        const fs::path file = dir.write("song.wav", front + behind);
        ASSERT_EQ(audioOf(file), pcm);
        EXPECT_EQ(Shown(file).second, static_cast<std::uint32_t>(tkId3v2));
        for (const std::u16string_view title : {u"New", u"Newer"}) {
            SCOPED_TRACE(WideToUtf8Text(WideString(title)));
            ASSERT_TRUE(WriteWavAsTool(file, u"title", title, true));
            const std::string after = test::readFile(file);
            ASSERT_GT(after.size(), behind.size());
            EXPECT_TRUE(after.substr(after.size() - behind.size()) == behind)
                << "bytes behind the tag in front changed";
            EXPECT_EQ(audioOf(file), pcm);
            const auto [lines, kinds] = Shown(file);
            EXPECT_EQ(AsShown(lines), AsShown({u"TITLE=" + WideString(title)}));
            EXPECT_EQ(kinds, static_cast<std::uint32_t>(tkId3v2));
        }
    }
}

} // namespace
} // namespace sv
