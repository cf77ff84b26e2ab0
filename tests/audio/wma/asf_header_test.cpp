// The ASF header parser on its own: bounds at every level and the attribute order.
#include "audio/wma/asf_header.h"

#include "support/asf_builder.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using test::AsfBuilder;

// Wraps the byte parser so each test can pass a std::string; on failure the parser leaves its
// reason in why, which the assertions print.
std::optional<TAsfHeader> Parse(const std::string& bytes, std::string& why)
{
    return ParseAsfHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), why);
}

TEST(AsfHeader, ReadsTheObjectsAndListsTheAttributesInReaderOrder)
{
    const std::string bytes = AsfBuilder()
                                  .contentDescription(u"T", u"")
                                  .fileProperties(50'000'000, 3000, 1, 64000)
                                  .audioStream(3, 1, 8000)
                                  .raw(AsfBuilder::object("00000000-0000-0000-0000-000000000000", "skipped"))
                                  .header();
    std::string why;
    const auto header = Parse(bytes, why);
    ASSERT_TRUE(header) << why;
    // Duration is the play duration minus the preroll: 3000 ms is 30,000,000 units of 100 ns, so
    // 50,000,000 − 30,000,000 = 20,000,000.
    EXPECT_EQ(header->Duration(), 20'000'000u);
    EXPECT_EQ(header->MaxBitrate, 64000u);
    ASSERT_EQ(header->Streams.size(), 1u);
    EXPECT_TRUE(header->Streams[0].Audio);
    EXPECT_EQ(header->Streams[0].Number, 3);
    EXPECT_EQ(header->Streams[0].Channels, 1);
    EXPECT_EQ(header->Streams[0].SampleRate, 8000u);
    std::vector<std::u16string> names;
    for (const auto& a : header->Attributes)
        names.push_back(a.Name);
    // The four attributes made from the file properties come first and the content description's
    // Title follows; the empty author adds no attribute, and the raw unknown object adds none
    // either.
    EXPECT_EQ(names,
              (std::vector<std::u16string>{u"Duration", u"Bitrate", u"Seekable", u"Broadcast", u"Title"}));
}

TEST(AsfHeader, TheHeaderExtensionsMetadataOfTheFileIsListedLast)
{
    const std::string guid = AsfBuilder::guid("01234567-89AB-CDEF-0123-456789ABCDEF");
    const std::string bytes = AsfBuilder()
                                  .fileProperties(1, 0, 2, 1)
                                  .audioStream(1, 2, 44100)
                                  .headerExtension({{0, u"WM/Picture", 1, std::string(1000, 'p')},
                                                    {1, u"PerStream", 3, AsfBuilder::le32(5)},
                                                    {0, u"WM/MediaClassPrimaryID", 6, guid}})
                                  .extendedContent({{u"WM/AlbumTitle", 0, AsfBuilder::utf16(u"Album")}})
                                  .header();
    std::string why;
    const auto header = Parse(bytes, why);
    ASSERT_TRUE(header) << why;
    // Seven attributes: the four made from the file properties, the extended content's album, then
    // the two metadata entries whose first field is 0; the PerStream entry, whose first field is
    // 1, is left out.
    ASSERT_EQ(header->Attributes.size(), 7u);
    EXPECT_EQ(header->Attributes[4].Name, u"WM/AlbumTitle");
    EXPECT_EQ(header->Attributes[5].Name, u"WM/Picture");
    EXPECT_EQ(header->Attributes[5].Type, wmtBinary);
    EXPECT_EQ(header->Attributes[5].Value.size(), 1000u);
    EXPECT_EQ(header->Attributes[6].Type, wmtGuid);
    EXPECT_EQ(GuidText(TGuid{}), "{00000000-0000-0000-0000-000000000000}");

    // An inner object that overruns the extension refuses the header.
    std::string broken = bytes;
    const std::size_t at = broken.find(AsfBuilder::guid("44231C94-9498-49D1-A141-1D134E457054"));
    ASSERT_NE(at, std::string::npos);
    // The object's little-endian 64-bit size follows its 16-byte GUID; setting byte 3 to 0x7F
    // makes that size at least 0x7F000000, far past the extension's end.
    broken[at + 16 + 3] = '\x7F';
    EXPECT_FALSE(Parse(broken, why));
}

TEST(AsfHeader, EveryBoundIsChecked)
{
    const std::string good = AsfBuilder().fileProperties(1, 0, 2, 1).audioStream(1, 2, 44100).header();
    std::string hugeCount = good;
    // Bytes 24 and 25 are the low half of the header's 32-bit object count, which becomes at least
    // 65535.
    hugeCount[24] = '\xFF';
    hugeCount[25] = '\xFF';
    std::string hugeHeader = good;
    // Byte 23 is the top byte of the header's 64-bit size, so the stated size dwarfs the buffer.
    hugeHeader[23] = '\x7F';
    // The first case keeps 29 bytes, one short of the header object's 30-byte fixed part.
    const std::string cases[] = {
        good.substr(0, 29),
        good.substr(0, good.size() - 1), // the header promises one byte more than there is
        hugeCount,
        hugeHeader,
        AsfBuilder().audioStream(1, 2, 44100).header(), // no file properties
        AsfBuilder()
            .fileProperties(1, 0, 2, 1)
            .raw(AsfBuilder::object("B7DC0791-A9B7-11CF-8EE6-00C00C205365", "short"))
            .header(),
        AsfBuilder()
            .fileProperties(1, 0, 2, 1)
            .raw(AsfBuilder::object("D2D0A440-E307-11D2-97F0-00A0C95EA850", AsfBuilder::le16(5)))
            .header(),
        AsfBuilder()
            .fileProperties(1, 0, 2, 1)
            .raw(AsfBuilder::object("D2D0A440-E307-11D2-97F0-00A0C95EA850", "", 10))
            .header(),
    };
    // Each case must fail and also explain itself through why; the untouched header must still
    // parse, so each failure comes from that case's edit alone.
    for (const std::string& bytes : cases) {
        std::string why;
        EXPECT_FALSE(Parse(bytes, why)) << bytes.size();
        EXPECT_FALSE(why.empty());
    }
    std::string why;
    EXPECT_TRUE(Parse(good, why)) << why;
}

} // namespace
} // namespace sv
