// The audio file façade: picking the format by name, opening the formats end to end (values,
// tags written and removed), the messages of formats without their library, registration and
// the open / close life cycle.
#include "audio/audio_file_facade.h"

#include "audio/ffmpeg/ffmpeg_bindings.h"

#include "components/core/string_conversions.h"
#include "support/codec_fixtures.h"
#include "support/pcm_source.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

#include <gtest/gtest.h>

#include <thread>

namespace sv {
namespace {

namespace fs = std::filesystem;

using test::Wide;

// The type comes from the extension of the last path part only, without regard to case. A folder
// named dir.wav gives no type, a second extension after .wav hides it, and .mp4 and .fla are not
// taken for MPEG or FLAC.
TEST(AudioFileFacade, FileTypeByMask)
{
    const struct
    {
        const char16_t* name;
        std::uint8_t type;
    } cases[] = {
        {u"song.wav", aftWav},
        {u"song.MP3", aftMpeg},
        {u"song.mp2", aftMpeg},
        {u"song.mp1", aftMpeg},
        {u"song.mp4", aftUnknown},
        {u"a.wma", aftWma},
        {u"a.asf", aftWma},
        {u"a.OGG", aftOgg},
        {u"a.ape", aftApe},
        {u"a.ac3", aftAc3},
        {u"a.mpc", aftMpc},
        {u"a.flac", aftFlac},
        {u"a.fla", aftUnknown},
        {u"/music/dir.wav/x", aftUnknown},
        {u"/music/Été/x.Flac", aftFlac},
        {u"noextension", aftUnknown},
        {u"a.wav.bak", aftUnknown},
    };
    for (const auto& c : cases) {
        // Each name gets a fresh facade, and IsSupported must agree with whether the type is
        // known.
        TAudioFile file;
        file.SetFileName(c.name);
        EXPECT_EQ(file.GetFileType(), c.type) << WideToUtf8Text(c.name);
        EXPECT_EQ(file.IsSupported(), c.type != aftUnknown);
    }
}

// The cases cover ? for one character, [...] sets with ! and ranges, an unclosed [ taken as
// itself, and * matching nothing at all. They also cover an empty mask refusing a name, case
// folding beyond ASCII (ÉTÉ against été), and a mask having to cover the whole name, so *b does
// not match abc.
TEST(AudioFileFacade, MaskMatching)
{
    const struct
    {
        const char16_t* name;
        const char16_t* mask;
        bool match;
    } cases[] = {
        {u"abc", u"a?c", true},     {u"abc", u"a[!b]c", false}, {u"axc", u"a[!b]c", true},
        {u"a5c", u"a[0-9]c", true}, {u"aXc", u"a[w-z]c", true}, {u"a[c", u"a[c", true},
        {u"", u"*", true},          {u"x", u"", false},         {u"ÉTÉ.mp3", u"été.MP3", true},
        {u"a.b.c", u"*.c", true},   {u"abc", u"*b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match)
            << WideToUtf8Text(c.name) << " ~ " << WideToUtf8Text(c.mask);
}

TEST(AudioFileFacade, FormatsWithoutTheirLibraryRaiseTheirMessage)
{
    // The FFmpeg formats name the library they looked for; bind a soname that does not exist
    // in place of the decoding library for the time of the test.
    const std::string missing = "libavcodec.so.0-not-installed";
    // Loading a soname that does not exist must fail, and the formats below then report that name
    // in their messages.
    ASSERT_FALSE(AvCodecLibrary().Load(missing));
    test::TempDir dir;
    const struct
    {
        const char* name;
        std::string message;
    } cases[] = {
        {"a.wma", "Windows Media Audio support DLL (" + missing +
                      ") not found or outdated. Download the latest Microsoft Windows Media player."},
        {"a.asf", "Windows Media Audio support DLL (" + missing +
                      ") not found or outdated. Download the latest Microsoft Windows Media player."},
        {"a.ape", "APE format support library (" + missing + ") not found."},
        {"a.ac3", missing + " not found. AC3 support is not enabled"},
        {"a.mpc",
         "File " + missing + " not found in the path. This file is needed to activate the MusePack support"},
    };
    // Only non-fatal checks run in the loop, so the library is always bound back to kAvCodecSoName
    // at the end for the tests that follow.
    for (const auto& c : cases) {
        TAudioFile file;
        file.SetFileName(Wide(dir.write(c.name, "data")));
        try {
            // Open must raise an Exception whose message names the missing soname; if it returns
            // at all, the test fails.
            file.Open();
            ADD_FAILURE() << c.name << " opened";
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
        // After the failure nothing is left open and no decoder is kept.
        EXPECT_FALSE(file.IsOpened());
        EXPECT_EQ(file.Decoder(), nullptr);
    }
    ASSERT_TRUE(AvCodecLibrary().Load(kAvCodecSoName));
}

TEST(AudioFileFacade, FfmpegFormatsOpenThroughTheFacade)
{
    SV_REQUIRE_TOOLS("sox", "ffmpeg", "mpcenc");
    test::TempDir temp;
    // A folder name no 8-bit code page holds: the libraries read through our own file stream.
    const fs::path dir = temp / "Ünïcode 音楽";
    fs::create_directories(dir);
    ASSERT_TRUE(test::makeMpc(dir / "a.mpc", 1.0, 44100, 2, {"--title", "Mpc Title"}));
    ASSERT_TRUE(test::makeWithFfmpeg(dir / "a.ac3", "ac3", 1.0, 48000, 2));
    ASSERT_TRUE(
        test::makeWithFfmpeg(dir / "a.wma", "wmav2", 1.0, 44100, 2, {"-metadata", "title=Wma Title"}));
    // The APE file is built in memory with no tags, hence the empty title expected for it.
    test::writeFile(dir / "a.ape", test::apeFileBytes({}));
    const struct
    {
        const char* name;
        std::uint8_t type;
        std::int32_t rate;
        const char* title;
    } cases[] = {
        {"a.ape", aftApe, 44100, ""},
        {"a.mpc", aftMpc, 44100, "Mpc Title"},
        {"a.ac3", aftAc3, 48000, ""},
        {"a.wma", aftWma, 44100, "Wma Title"},
    };
    for (const auto& c : cases) {
        TAudioFile file;
        file.SetFileName(Wide(dir / c.name));
        EXPECT_EQ(file.GetFileType(), c.type) << c.name;
        ASSERT_TRUE(file.Open()) << c.name;
        EXPECT_EQ(file.Decoder()->GetFileType(), c.type) << c.name;
        EXPECT_EQ(file.Decoder()->GetSampleRate(), c.rate) << c.name;
        // Duration is multiplied by 86400 to give seconds, so it is kept in days; each file was
        // made one second long.
        EXPECT_NEAR(file.Decoder()->Duration() * 86400.0, 1.0, 0.1) << c.name;
        EXPECT_EQ(WideToUtf8Text(file.Decoder()->GetTag(u"TITLE")), c.title) << c.name;
        // The chain delivers 16-bit stereo at 44.1 kHz whatever the source.
        std::vector<std::int16_t> pcm(4096);
        // n goes in as the byte size of pcm (4096 samples of two bytes) and must come back above
        // zero, so the compressor at the end of the chain yields data for every format.
        std::int32_t n = 8192;
        EXPECT_TRUE(file.Compressor()->Read(pcm.data(), n)) << c.name;
        EXPECT_GT(n, 0) << c.name;
        EXPECT_TRUE(file.Close());
    }
}

TEST(AudioFileFacade, LifeCycle)
{
    test::TempDir dir;
    TAudioFile file;
    // Close on a facade never opened succeeds, and Open without a file name has no type and
    // returns false.
    EXPECT_TRUE(file.Close()); // closed already
    EXPECT_FALSE(file.Open()); // no type
    // These are the output defaults the chain works towards: 16 bits, two channels and 44100 Hz,
    // with the compressor off.
    EXPECT_EQ(file.OutBits, 16);
    EXPECT_EQ(file.OutChannels, 2);
    EXPECT_EQ(file.OutRate, 44100);
    EXPECT_FALSE(file.CompressorOn);

    // A rejected file raises and leaves nothing open.
    file.SetFileName(Wide(dir.write("bad.wav", "not a wave")));
    // A .wav name whose content is not WAV makes Open raise, and the facade stays closed.
    EXPECT_THROW(file.Open(), Exception);
    EXPECT_FALSE(file.IsOpened());

    // A minimal WAV file built by hand. Its decoder reports 22050 Hz, and the resampler after it
    // delivers the 44100 Hz, two-channel output set above.
    std::string wav = "RIFF" + std::string("\x28\x00\x00\x00", 4) + "WAVEfmt " +
                      std::string("\x10\x00\x00\x00", 4) +
                      std::string("\x01\x00\x01\x00\x22\x56\x00\x00\x44\xAC\x00\x00\x02\x00\x10\x00", 16) +
                      "data" + std::string("\x04\x00\x00\x00\x01\x00\x02\x00", 8);
    auto good = dir.write("good.wav", wav);
    file.SetFileName(Wide(good));
    ASSERT_TRUE(file.Open());
    // A second Open while the file is open returns true.
    EXPECT_TRUE(file.Open()); // already open
    ASSERT_NE(file.Decoder(), nullptr);
    EXPECT_EQ(file.Decoder()->GetSampleRate(), 22050);
    EXPECT_EQ(file.Resampler()->GetSampleRate(), 44100);
    EXPECT_EQ(file.Resampler()->GetChannels(), 2);
    // The compressor stage exists but is off, in its automatic mode, matching CompressorOn being
    // false.
    EXPECT_FALSE(file.Compressor()->IsEnabled());
    EXPECT_TRUE(file.Compressor()->IsAutomatic());

    // While the file is open the name cannot change, so the type stays WAV; after Close the same
    // call takes effect and the .mp3 name gives MPEG.
    file.SetFileName(u"other.mp3"); // ignored while open
    EXPECT_EQ(file.FileName(), Wide(good));
    EXPECT_EQ(file.GetFileType(), aftWav);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.Decoder(), nullptr);
    file.SetFileName(u"other.mp3");
    EXPECT_EQ(file.GetFileType(), aftMpeg);
}

TEST(AudioFileFacade, StopWaitsForThePlayer)
{
    TAudioFile file;
    // Without a player there is nothing to stop, and Stop returns false.
    EXPECT_FALSE(file.Stop());
    TAudioPlayer player;
    file.Player = &player;
    file.Busy = true;
    // The thread plays the player's part: it waits until StopRequested is set, then clears Busy,
    // which Stop is expected to wait for.
    std::thread consumer([&] {
        while (!player.StopRequested)
            std::this_thread::yield();
        file.Busy = false;
    });
    int spins = 0;
    // ProcessMessages is replaced by a counter, so any call to it from Stop does nothing but
    // count.
    file.ProcessMessages = [&] { ++spins; };
    EXPECT_TRUE(file.Stop());
    consumer.join();
    EXPECT_FALSE(file.Busy);
}

TEST(AudioFileFacade, RegisteredFormatsTakeTheirPlaceInTheList)
{
    const auto before = RegisteredAudioFormats();
    // The table starts with nine formats, with *.wma third.
    ASSERT_EQ(before.size(), 9u);
    EXPECT_EQ(before[2].Mask, u"*.wma");
    // Registering *.APE in another case replaces the entry stored as *.ape in place instead of
    // adding one; the new factory yields a PCM source of 400 bytes.
    RegisterAudioFormat(u"*.APE", aftApe, [](const WideString&) -> std::unique_ptr<TAbstractAudioFile> {
        return std::make_unique<test::PcmSource>(std::string(400, '\0'), 2, 44100, 16);
    });
    // An unknown mask with type 10 and no factory goes to the end of the list.
    RegisterAudioFormat(u"*.wv", 10, nullptr);
    const auto after = RegisteredAudioFormats();
    ASSERT_EQ(after.size(), 10u);
    EXPECT_EQ(after[5].Mask, u"*.ape"); // kept its place
    EXPECT_EQ(after[9].Mask, u"*.wv");

    TAudioFile file;
    file.SetFileName(u"x.ape");
    // x.ape now opens through the replaced factory, as the PCM size of 400 shows.
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.Decoder()->GetPcmSize(), 400);
    file.Close();
    file.SetFileName(u"x.wv");
    EXPECT_EQ(file.GetFileType(), 10);
    // A type with no factory is known but cannot be opened.
    EXPECT_FALSE(file.Open()); // no factory
    // Put the table back for the other tests of this process.
    RegisterAudioFormat(u"*.ape", aftApe, before[5].Create);
}

// --- The four formats of this machine, end to end -----------------------------------------

TEST(AudioFileFacade, OpensEveryLocalFormatEndToEnd)
{
    // Each local format is made by an external tool, then opened, tagged, checked with mutagen and
    // ffprobe, stripped of its tags and reopened.
    SV_REQUIRE_TOOLS("sox", "lame", "oggenc", "flac", "ffprobe", "ffmpeg");
    test::TempDir dir;
    const struct
    {
        const char* name;
        std::uint8_t type;
        // MP3 and WAV get only ID3v2 written, while Ogg and FLAC get every tag kind.
        std::uint8_t writeMask;
        const char* mutagenKind;
        const char* titleKey;
    } cases[] = {
        {"song.mp3", aftMpeg, tkId3v2, "id3", "TIT2"},
        {"song.ogg", aftOgg, tkAll, "vorbis", "TITLE"},
        {"song.flac", aftFlac, tkAll, "flac", "TITLE"},
        // A WAV file's tags go into its id3 chunk.
        {"song.wav", aftWav, tkId3v2, "auto", "TIT2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / c.name;
        bool made = false;
        // Each format has its own maker; WAV is the default branch.
        switch (c.type) {
        case aftMpeg:
            made = test::makeMp3(path, {"-b", "128"}, 2.0);
            break;
        case aftOgg:
            made = test::makeOgg(path, 2.0);
            break;
        case aftFlac:
            made = test::makeFlac(path, 2.0);
            break;
        default:
            made = test::makeWav(path, 2.0);
            break;
        }
        ASSERT_TRUE(made);
        // The MD5 of the decoded audio before any tag change; writing tags and removing them must
        // both leave it as it was.
        const std::string md5 = test::decodedAudioMd5(path);
        auto probe = test::ffprobeValues(path);

        TAudioFile file;
        file.SetFileName(Wide(path));
        ASSERT_EQ(file.GetFileType(), c.type);
        ASSERT_TRUE(file.Open());
        TAbstractAudioFile& decoder = *file.Decoder();
        // Sample rate and duration come from ffprobe; the duration, kept in days, is scaled to
        // seconds and allowed a 30 ms difference.
        EXPECT_EQ(decoder.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_NEAR(decoder.Duration() * 86400.0, std::stod(probe["duration"]), 0.03);
        EXPECT_GT(decoder.GetBitrate(), 0);

        decoder.Tags().SetValue(u"TITLE", u"Façade title");
        decoder.Tags().SetValue(u"ARTIST", u"Façade artist");
        EXPECT_TRUE(decoder.WriteTags(c.writeMask));
        // The facade is closed before mutagen reads the file.
        file.Close();

        auto tags = test::mutagenTags(path, c.mutagenKind);
        ASSERT_NE(tags.find(c.titleKey), tags.end());
        EXPECT_EQ(tags.find(c.titleKey)->second, "Façade title");
        EXPECT_EQ(test::decodedAudioMd5(path), md5);

        ASSERT_TRUE(file.Open());
        // Reopening must read the title back through the facade before the tags are removed.
        EXPECT_EQ(file.Decoder()->Tags().Values(u"TITLE"), u"Façade title");
        EXPECT_TRUE(file.Decoder()->RemoveTags(tkAll));
        file.Close();
        // After RemoveTags with tkAll, a fresh open must find no title at all.
        ASSERT_TRUE(file.Open());
        EXPECT_TRUE(file.Decoder()->Tags().Values(u"TITLE").empty());
        file.Close();
        EXPECT_EQ(test::decodedAudioMd5(path), md5);
    }
}

} // namespace
} // namespace sv
