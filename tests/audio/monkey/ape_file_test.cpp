// Monkey's Audio: values against ffprobe on files built from the format's layout, the tag
// precedence and mask against mutagen's tags, decoding against ffmpeg's, sizes past 2 GiB
// of PCM, and the refusals.
#include "audio/monkey/ape_file.h"

#include "components/core/string_conversions.h"
#include "support/codec_fixtures.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

using test::Wide;

class ApeFileTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_TOOLS("ffprobe", "ffmpeg"); }
    test::TempDir dir;
};

TEST_F(ApeFileTest, ValuesMatchFfprobe)
{
    const struct
    {
        test::ApeLayout layout;
        std::int32_t deliveredBits;
    } cases[] = {
        {{44100, 44100, 2, 16}, 16},
        {{100000, 48000, 1, 16}, 16},
        {{300000, 22050, 2, 8}, 8},
        {{96000, 96000, 2, 24}, 16}, // delivered as 16-bit
    };
    for (const auto& c : cases) {
        const auto file =
            dir.write("t" + std::to_string(c.layout.rate) + ".ape", test::apeFileBytes(c.layout));
        auto probe = test::ffprobeValues(file);
        ASSERT_EQ(probe["codec_name"], "ape");
        TApeFile ape(Wide(file));
        EXPECT_EQ(ape.GetFileType(), aftApe);
        EXPECT_EQ(ape.GetSampleRate(), std::stoi(probe["sample_rate"]));
        EXPECT_EQ(ape.GetChannels(), std::stoi(probe["channels"]));
        EXPECT_EQ(ape.SourceBitsPerSample(), std::stoi(probe["bits_per_raw_sample"]));
        EXPECT_EQ(ape.GetBitsPerSample(), c.deliveredBits);
        EXPECT_EQ(ape.TotalBlocks(), c.layout.blocks);
        EXPECT_EQ(ape.GetPcmSize(), c.layout.blocks * c.layout.channels * c.deliveredBits / 8);
        EXPECT_EQ(ape.GetFileSize(), static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_NEAR(ape.Duration() * 86400.0, std::stod(probe["duration"]), 0.001);
        EXPECT_NEAR(ape.GetBitrate(), fs::file_size(file) * 8.0 / std::stod(probe["duration"]), 1.0);
        EXPECT_EQ(ape.TagsPresent(), 0u);
        EXPECT_EQ(ape.Tags().Count(), 0);
        EXPECT_TRUE(ape.CanDecode());
    }
}

TEST_F(ApeFileTest, SizesPastTwoGibibytesOfPcmDoNotWrap)
{
    // 600 million stereo 16-bit blocks: 2.4e9 bytes of PCM, beyond any 32-bit product.
    test::ApeLayout layout;
    layout.blocks = 600'000'000;
    const auto file = dir.write("long.ape", test::apeFileBytes(layout));
    auto probe = test::ffprobeValues(file);
    TApeFile ape(Wide(file));
    EXPECT_EQ(ape.GetPcmSize(), 2'400'000'000LL);
    EXPECT_NEAR(ape.Duration() * 86400.0, std::stod(probe["duration"]), 0.001);
    ape.Seek(2'200'000'000LL + 3); // rounds down to a whole block
    EXPECT_EQ(ape.GetPosition(), 2'200'000'000LL);
    std::vector<std::int16_t> buffer(4096);
    std::int32_t n = 8192;
    ASSERT_TRUE(ape.Read(buffer.data(), n));
    EXPECT_EQ(n, 8192);
    EXPECT_EQ(ape.GetPosition(), 2'200'000'000LL + 8192);
}

TEST_F(ApeFileTest, DecodesTheSamePcmAsFfmpeg)
{
    for (const std::int32_t channels : {1, 2}) {
        test::ApeLayout layout;
        layout.blocks = 200000; // three frames
        layout.channels = channels;
        const auto file = dir.write("d.ape", test::apeFileBytes(layout));
        const std::string expected = test::ffmpegS16(file);
        ASSERT_EQ(expected.size(), std::size_t(layout.blocks) * 2 * channels);

        TApeFile ape(Wide(file));
        std::string decoded;
        std::vector<std::int16_t> buffer(3001); // odd: reads end on whole blocks
        for (;;) {
            std::int32_t n = static_cast<std::int32_t>(buffer.size() * 2);
            if (!ape.Read(buffer.data(), n)) break;
            EXPECT_EQ(n % (2 * channels), 0);
            decoded.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(decoded == expected) << decoded.size() << " vs " << expected.size();
        EXPECT_EQ(ape.GetPosition(), ape.GetPcmSize());

        ape.Seek(ape.GetPcmSize() - 4000);
        std::int32_t n = 100000;
        std::vector<std::int16_t> rest(n / 2);
        ASSERT_TRUE(ape.Read(rest.data(), n));
        EXPECT_EQ(n, 4000);
    }
}

TEST_F(ApeFileTest, TagsFollowTheirPrecedenceAndMask)
{
    const struct
    {
        const char* name;
        const char* mutagen; // tags added to the file
        std::uint32_t mask;
        const char* title; // TITLE the file shows
    } cases[] = {
        {"none", "", 0, ""},
        {"v1", "open(path,'ab').write(b'TAG'+b'One'.ljust(30,b'\\0')+b'\\0'*94+b'\\xff')\n", tkId3v1, "One"},
        {"v2", "t=ID3(); t.add(TIT2(encoding=3, text='Two')); t.save(path, v1=0)\n", tkId3v2, "Two"},
        {"ape+v2",
         "t=ID3(); t.add(TIT2(encoding=3, text='Two')); t.save(path, v1=0)\n"
         "a=APEv2(); a['Title']='Three'; a['Artist']='Art'; a.save(path)\n",
         tkId3v2 | tkApeV2, "Three"},
    };
    for (const auto& c : cases) {
        const auto file = dir.write(std::string(c.name) + ".ape", test::apeFileBytes({}));
        if (*c.mutagen) {
            ASSERT_TRUE(test::mutagenEdit(file, c.mutagen)) << c.name;
        }
        TApeFile ape(Wide(file));
        EXPECT_EQ(ape.TagsPresent(), c.mask) << c.name;
        EXPECT_EQ(WideToUtf8Text(ape.GetTag(u"TITLE")), c.title) << c.name;
        EXPECT_EQ(ape.GetSampleRate(), 44100) << c.name;
        if (c.mask & tkId3v2)
            EXPECT_GT(ape.AudioStart(), 10) << c.name;
        else
            EXPECT_EQ(ape.AudioStart(), 0) << c.name;
    }
}

TEST_F(ApeFileTest, WritesAndRemovesTagsAsAskedAndKeepsTheAudio)
{
    const auto file = dir.write("w.ape", test::apeFileBytes({}));
    const std::string before = test::readFile(file);
    {
        TApeFile ape(Wide(file));
        ape.Tags().Add(u"TITLE=Written");
        ape.Tags().Add(u"ARTIST=Someone");
        EXPECT_TRUE(ape.WriteTags(0));
        EXPECT_EQ(test::readFile(file), before); // an empty mask writes nothing
        EXPECT_TRUE(ape.WriteTags(tkApeV2));
    }
    auto tags = test::mutagenTags(file, "ape");
    EXPECT_EQ(tags.find("TITLE")->second, "Written");
    EXPECT_EQ(tags.find("ARTIST")->second, "Someone");
    EXPECT_EQ(test::readFile(file).substr(0, before.size()), before);
    EXPECT_EQ(test::ffprobeValues(file)["sample_rate"], "44100");
    {
        TApeFile ape(Wide(file));
        EXPECT_EQ(ape.TagsPresent(), static_cast<std::uint32_t>(tkApeV2));
        EXPECT_EQ(WideToUtf8Text(ape.GetTag(u"TITLE")), "Written");
        EXPECT_TRUE(ape.RemoveTags(tkApeV2));
    }
    EXPECT_EQ(test::readFile(file), before);
}

// A file of one frame whose header claims frames frames (the seek table sized to match, as a
// reader checks): entries and frames that are not there.
std::string ApeClaiming(std::uint32_t frames)
{
    constexpr std::size_t kSeekTableBytesAt = 16;
    constexpr std::size_t kTotalFramesAt = 52 + 12; // in the header behind the descriptor
    std::string bytes = test::apeFileBytes({});
    auto put32 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(kSeekTableBytesAt, std::uint64_t(frames) * 4);
    put32(kTotalFramesAt, frames);
    return bytes;
}

TEST_F(ApeFileTest, RefusesWhatIsNotMonkeysAudio)
{
    // The forged count claims 81 days of sound in a file of 96 bytes.
    for (const std::string& bytes :
         {std::string("MAC "), std::string(2000, 'x'), std::string(), ApeClaiming(1 << 22)}) {
        const auto file = dir.write("bad.ape", bytes);
        try {
            TApeFile ape(Wide(file));
            ADD_FAILURE() << "opened";
        } catch (const EApeError& error) {
            EXPECT_EQ(error.Message(), "Invalid APE file " + file.string());
        }
    }
}

// The decoder plays mono and stereo only: a header that claims more channels is refused at
// open, with the count and the limit, before anything behind the format is sized by the claim
// (a resampler keeps a block for every channel: 65,534 of them took a gigabyte).
TEST_F(ApeFileTest, MoreChannelsThanTheDecoderPlaysAreRefusedWithTheReason)
{
    for (const std::int32_t channels : {1, 2, 3, 6, 65534}) {
        SCOPED_TRACE(channels);
        const auto file = dir.write("channels.ape", test::apeFileBytes({4000, 8000, channels, 16}));
        if (channels <= 2) {
            TApeFile ape(Wide(file));
            EXPECT_EQ(ape.GetChannels(), channels);
            continue;
        }
        try {
            TApeFile ape(Wide(file));
            ADD_FAILURE() << "opened";
        } catch (const EApeError& error) {
            EXPECT_EQ(error.Message(), "Invalid APE file " + file.string() + ": " + std::to_string(channels) +
                                           " channels, the decoder plays at most 2");
        }
    }
}

} // namespace
} // namespace sv
