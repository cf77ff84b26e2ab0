// APEv2: footer placement around ID3v1, item layout, binary items, bounds, and what mutagen
// reads after our writes.
#include "audio/tags/ape_tag.h"

#include "audio/tags/tag_bytes.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

using namespace sv;
using sv::test::TempDir;

namespace {

std::string Le32(std::uint32_t v)
{
    std::string s;
    AppendLittleEndian32(s, v);
    return s;
}

std::string Item(std::string_view key, std::string_view value, std::uint32_t flags = 0)
{
    return Le32(static_cast<std::uint32_t>(value.size())) + Le32(flags) + std::string(key) +
           std::string(1, '\0') + std::string(value);
}

std::string Footer(std::size_t itemsSize, std::uint32_t count, std::uint32_t flags = 0,
                   std::uint32_t version = 2000)
{
    return "APETAGEX" + Le32(version) + Le32(static_cast<std::uint32_t>(itemsSize + 32)) + Le32(count) +
           Le32(flags) + std::string(8, '\0');
}

std::string Ape(const std::string& items, std::uint32_t count, bool header = false)
{
    std::string tag;
    if (header) {
        tag = Footer(items.size(), count, 0xA0000000u);
    }
    return tag + items + Footer(items.size(), count, header ? 0x80000000u : 0);
}

std::string Id3v1()
{
    std::string block(128, ' ');
    block.replace(0, 3, "TAG");
    return block;
}

std::string Audio()
{
    return std::string(2000, '\x55');
}

std::vector<WideString> LinesOf(const TWideStrings& list)
{
    std::vector<WideString> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Strings(i));
    return lines;
}

} // namespace

TEST(ApeRead, FooterBeforeId3v1AndHeaderForms)
{
    std::string items = Item("Title", "T\xC3\xA9") + Item("Artist", "A");
    struct Case
    {
        const char* what;
        std::string file;
        bool id3v1;
        int total;
    } cases[] = {
        {"plain", Audio() + Ape(items, 2), false, static_cast<int>(items.size()) + 32},
        {"before id3v1", Audio() + Ape(items, 2) + Id3v1(), true, static_cast<int>(items.size()) + 32},
        {"with header", Audio() + Ape(items, 2, true), false, static_cast<int>(items.size()) + 64},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.write("a.mp3", c.file);
        TAPEV2Tag tag;
        ASSERT_TRUE(tag.ReadFromFile(path.u16string())) << c.what;
        EXPECT_EQ(tag.HasId3v1(), c.id3v1) << c.what;
        EXPECT_EQ(tag.TagTotal(), c.total) << c.what;
        EXPECT_EQ(tag.TagStart(), 2000) << c.what;
        EXPECT_EQ(tag.ItemsSize(), static_cast<int>(items.size())) << c.what;
        std::vector<WideString> expected = {u"Title=T\u00E9", u"Artist=A"};
        EXPECT_EQ(LinesOf(tag.Lines()), expected) << c.what;
    }
}

TEST(ApeRead, LargeTagsAreRecognisedUpToTheCap)
{
    std::string big = Item("Comment", std::string(50000, 'c'));
    TempDir dir;
    auto path = dir.write("a.mp3", Audio() + Ape(big, 1));
    TAPEV2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    EXPECT_EQ(tag.Lines().GetValue(u"Comment").size(), 50000u);

    std::string footer = Footer(kApeMaxTagSize, 1);
    auto over = dir.write("b.mp3", std::string(100, 'a') + footer);
    TAPEV2Tag overTag;
    EXPECT_FALSE(overTag.ReadFromFile(over.u16string()));
    EXPECT_FALSE(overTag.Consistent());
    EXPECT_FALSE(overTag.WriteToFile());
    EXPECT_EQ(sv::test::readFile(over), std::string(100, 'a') + footer);
}

TEST(ApeRead, Version1000IsNotAnApev2Tag)
{
    TempDir dir;
    std::string items = Item("Title", "x");
    auto path = dir.write("a.mp3", Audio() + items + Footer(items.size(), 1, 0, 1000));
    TAPEV2Tag tag;
    EXPECT_FALSE(tag.ReadFromFile(path.u16string()));
    EXPECT_EQ(tag.Lines().Count(), 0);
}

TEST(ApeRead, BrokenItemsMakeTheTagUnwritable)
{
    std::string cases[] = {
        Le32(1000) + Le32(0) + "Key" + std::string(1, '\0') + "short", // value past the area
        Le32(1) + Le32(0) + "NoTerminator",                            // key without NUL
        Le32(1) + Le32(0),                                             // header only
    };
    for (const auto& items : cases) {
        TempDir dir;
        std::string bytes =
            Audio() + Item("Good", "g") + items + Footer(Item("Good", "g").size() + items.size(), 2);
        auto path = dir.write("a.mp3", bytes);
        TAPEV2Tag tag;
        EXPECT_TRUE(tag.ReadFromFile(path.u16string()));
        EXPECT_FALSE(tag.Consistent());
        EXPECT_EQ(tag.Lines().GetValue(u"Good"), u"g");
        EXPECT_FALSE(tag.WriteToFile());
        EXPECT_TRUE(tag.RemoveFromFile()) << "the extent is known";
        EXPECT_EQ(sv::test::readFile(path), Audio());
    }
}

TEST(ApeRead, HeaderFlagWithoutHeaderIsNotTrusted)
{
    TempDir dir;
    std::string items = Item("Title", "x");
    std::string bytes = std::string(2000, 'z') + items + Footer(items.size(), 1, 0x80000000u);
    auto path = dir.write("a.mp3", bytes);
    TAPEV2Tag tag;
    tag.ReadFromFile(path.u16string());
    EXPECT_FALSE(tag.Consistent());
    EXPECT_FALSE(tag.WriteToFile());
    EXPECT_FALSE(tag.RemoveFromFile());
    EXPECT_EQ(sv::test::readFile(path), bytes);
}

TEST(ApeWrite, ItemLayout)
{
    std::string tag = BuildApeTag({u"ARTIST=x"}, {});
    EXPECT_EQ(tag, Item("ARTIST", "x") + Footer(Item("ARTIST", "x").size(), 1));
    EXPECT_EQ(tag.size(), 32u + 8 + 8);
}

TEST(ApeWrite, LinesWithoutKeysAreSkipped)
{
    std::string tag = BuildApeTag({u"no equals", u"=empty name", u"X=one letter", u"K\u00E9y=non-ASCII",
                                   u"TAG=reserved", u"Title=a=b", u"Empty="},
                                  {});
    EXPECT_EQ(tag, Item("Title", "a=b") + Item("Empty", "") +
                       Footer(Item("Title", "a=b").size() + Item("Empty", "").size(), 2));
}

TEST(ApeWrite, FirstLineOfAKeyIsItsValue)
{
    // An ID3v2 tag with TIT2 and TIT1 gives two TITLE lines; the tag keeps the first.
    std::string tag = BuildApeTag({u"TITLE=Symphony", u"ARTIST=a", u"Title=Classical"}, {});
    EXPECT_EQ(tag, Item("TITLE", "Symphony") + Item("ARTIST", "a") +
                       Footer(Item("TITLE", "Symphony").size() + Item("ARTIST", "a").size(), 2));
}

TEST(ApeWrite, PlacementAroundId3v1AndBinaryItemsCarried)
{
    std::string cover = Item("Cover Art (Front)", std::string("cover.jpg\0\xFF\xD8\xFF", 13), 2);
    std::string link = Item("Related", "http://x/", 4);
    struct Case
    {
        const char* what;
        std::string before;
        std::string tail; // what must follow the new tag
    } cases[] = {
        {"no tag", Audio(), ""},
        {"only id3v1", Audio() + Id3v1(), Id3v1()},
        {"tag and id3v1", Audio() + Ape(Item("Old", "o") + cover + link, 3, true) + Id3v1(), Id3v1()},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.write("a.mp3", c.before);
        TAPEV2Tag tag;
        tag.ReadFromFile(path.u16string());
        tag.Lines().Clear();
        tag.Lines().Add(u"Title=\u65E5\u672C");
        ASSERT_TRUE(tag.WriteToFile()) << c.what;
        std::string items = Item("Title", "\xE6\x97\xA5\xE6\x9C\xAC");
        int count = 1;
        if (std::string(c.what) == "tag and id3v1") items += cover + link, count = 3;
        EXPECT_TRUE(sv::test::readFile(path) == Audio() + items + Footer(items.size(), count) + c.tail)
            << c.what;
        TAPEV2Tag again;
        ASSERT_TRUE(again.ReadFromFile(path.u16string()));
        std::vector<WideString> expected = {u"Title=\u65E5\u672C"};
        EXPECT_EQ(LinesOf(again.Lines()), expected);
    }
}

TEST(ApeWrite, RemoveKeepsId3v1AndHeaderGoesToo)
{
    TempDir dir;
    auto path = dir.write("a.mp3", Audio() + Ape(Item("A", "b") + Item("Title", "t"), 2, true) + Id3v1());
    TAPEV2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    ASSERT_TRUE(tag.RemoveFromFile());
    EXPECT_TRUE(sv::test::readFile(path) == Audio() + Id3v1());
    EXPECT_TRUE(tag.RemoveFromFile());
    EXPECT_TRUE(sv::test::readFile(path) == Audio() + Id3v1());
}

TEST(ApeOracle, MutagenTagsReadWrittenAndReadBack)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "ffprobe");
    TempDir dir;
    auto path = dir / "tone.mp3";
    ASSERT_TRUE(sv::test::makeMp3(path));
    // ffmpeg decodes a large tag at the end of an MP3 as audio, so the tags here stay small.
    const std::string md5 = sv::test::decodedAudioMd5(path);
    ASSERT_TRUE(sv::test::mutagenEdit(path, R"PY(
t = APEv2()
t['Title'] = '\u0416\u0443\u0440'
t['Artist'] = 'Bj\xf6rk'
t['Genre'] = 'Rock'
t['Cover Art (Front)'] = APEValue(b'front.jpg\x00' + bytes(range(100)), BINARY)
t.save(path)
)PY"));
    // An ID3v1 tag behind it, as players often leave.
    std::string bytes = sv::test::readFile(path);
    std::string v1(128, '\0');
    v1.replace(0, 3, "TAG");
    v1.replace(3, 5, "Title");
    sv::test::writeFile(path, bytes + v1);

    TAPEV2Tag tag;
    ASSERT_TRUE(tag.ReadFromFile(path.u16string()));
    EXPECT_TRUE(tag.HasId3v1());
    EXPECT_EQ(tag.Lines().GetValue(u"title"), u"\u0416\u0443\u0440");
    EXPECT_EQ(tag.Lines().IndexOfName(u"Cover Art (Front)"), -1) << "binary items are not text";
    tag.Lines().SetValue(u"Title", u"New \u65E5");
    tag.Lines().SetValue(u"Genre", u"");
    ASSERT_TRUE(tag.WriteToFile());

    auto tags = sv::test::mutagenTags(path, "ape");
    EXPECT_EQ(tags.find("TITLE")->second, "New \xE6\x97\xA5");
    EXPECT_EQ(tags.find("ARTIST")->second, "Bj\xC3\xB6rk");
    EXPECT_EQ(tags.count("GENRE"), 0u);
    EXPECT_EQ(tags.find("COVER ART (FRONT)")->second, "<110 bytes>");
    EXPECT_EQ(sv::test::mutagenId3v1(path)["TIT2"], "Title");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);

    ASSERT_TRUE(tag.RemoveFromFile());
    EXPECT_TRUE(sv::test::mutagenTags(path, "ape").empty());
    EXPECT_EQ(sv::test::mutagenId3v1(path)["TIT2"], "Title");
    EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);
}
