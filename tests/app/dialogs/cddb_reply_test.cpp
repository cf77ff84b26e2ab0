#include "app/dialogs/cddb_reply.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

const char* const kRead =
    "210 rock 7a0b1c03 CD database entry follows (until terminating `.')\r\n"
    "# xmcd\r\n"
    "#\r\n"
    "# Track frame offsets:\r\n"
    "#       150\r\n"
    "#       15000\r\n"
    "#\t30000\r\n"
    "#\r\n"
    "# Disc length: 600 seconds\r\n"
    "#\r\n"
    "DISCID=7a0b1c03\r\n"
    "DTITLE=Some Artist / An Album\r\n"
    "DYEAR=1999\r\n"
    "DGENRE=Rock\r\n"
    "TTITLE0=First\r\n"
    "TTITLE1=Second \xc3\xa9t\xc3\xa9\r\n"
    "TTITLE2=Third\r\n"
    "EXTD=\r\n"
    ".\r\n";

TEST(CddbReply, ReadsEveryField)
{
    const CddbDisc disc = ParseCddbRead(kRead);
    EXPECT_EQ(disc.artist, "Some Artist");
    EXPECT_EQ(disc.album, "An Album");
    EXPECT_EQ(disc.year, "1999");
    EXPECT_EQ(disc.genre, "Rock");
    EXPECT_EQ(disc.titles, (std::vector<std::string>{"First", "Second \xc3\xa9t\xc3\xa9", "Third"}));
    EXPECT_EQ(disc.lengths, (std::vector<std::int32_t>{198, 200, 200}));
    EXPECT_TRUE(disc.Complete());
}

TEST(CddbReply, OneOffsetFewerThanTitlesLeavesTheLastLengthOut)
{
    std::string reply = kRead;
    reply.replace(reply.find("#\t30000\r\n"), 9, "");
    reply.insert(reply.find("TTITLE2"), "TTITLE3=Fourth\r\n");
    const CddbDisc disc = ParseCddbRead(reply);
    EXPECT_EQ(disc.titles.size(), 4u);
    EXPECT_FALSE(disc.Complete());
}

TEST(CddbReply, MalformedRepliesGiveEmptyFields)
{
    const struct
    {
        const char* reply;
        const char* artist;
        std::size_t titles;
    } cases[] = {
        {"", "", 0},
        {"DTITLE=No slash here\r\n", "", 0},
        {"DTITLE=A / B", "", 0}, // no line end: skipped
        {"TTITLE0=x\nTTITLE1=y", "", 2},
        {"# Track frame offsets:\n#\n#\n#\n# Disc length: lots seconds\nTTITLE0=a\n", "", 1},
        {"\x00\xff<b>\r\n", "", 0},
    };
    for (const auto& c : cases) {
        const CddbDisc disc = ParseCddbRead(c.reply);
        EXPECT_EQ(disc.artist, c.artist) << c.reply;
        EXPECT_EQ(disc.titles.size(), c.titles) << c.reply;
        EXPECT_LE(disc.lengths.size(), disc.titles.size()) << c.reply;
    }
}

TEST(CddbReply, HugeReplyIsCutAndTrackCountBounded)
{
    std::string reply;
    for (int n = 0; n < 2000; ++n) reply += "TTITLE" + std::to_string(n) + "=t\n";
    EXPECT_EQ(ParseCddbRead(reply).titles.size(), kMaxCddbTracks);
    std::string big(kMaxCddbReplyBytes, 'x');
    big += "DYEAR=2000\n";
    EXPECT_EQ(ParseCddbRead(big).year, "");
}

TEST(CddbReply, ReadUrl)
{
    EXPECT_EQ(CddbReadUrl("host.example", "/~cddb/cddb.cgi", "rock", "7a0b1c03", "Sono Vault", "1.2.3.4"),
              "http://host.example/~cddb/cddb.cgi?cmd=cddb+read+rock+7a0b1c03&hello=Orvik+sonovault+Sono+Vault+"
              "1.2.3.4&proto=6");
}

TEST(CddbReply, SearchUrlJoinsWordsWithPlus)
{
    EXPECT_EQ(CddbSearchUrl("  Deep Purple ", ""), "http://gnudb.org/search/Deep+Purple");
    EXPECT_EQ(CddbSearchUrl("Queen", "A Night"), "http://gnudb.org/search/Queen+A+Night");
    EXPECT_EQ(CddbSearchUrl("It%27s", ""), "http://gnudb.org/search/It%2527s");
}

// Everything but letters, digits, "-", "." and "_" is percent-encoded; an apostrophe arrives
// doubled, as the search pages expect.
TEST(CddbReply, SearchUrlPercentEncodesTheQuery)
{
    const struct
    {
        const char* artist;
        const char* album;
        const char* query;
    } cases[] = {
        {"AC/DC", "Back in Black", "AC%2FDC+Back+in+Black"},
        {"Simon & Garfunkel", "", "Simon+%26+Garfunkel"},
        {"It's", "#1?", "It%27%27s+%231%3F"},
        {"Bj\xC3\xB6rk", "a+b=c", "Bj%C3%B6rk+a%2Bb%3Dc"},
        {"x\r\nHost: evil", "", "x%0D%0AHost%3A+evil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CddbSearchUrl(c.artist, c.album), std::string("http://gnudb.org/search/") + c.query)
            << c.artist;
}

TEST(CddbReply, SearchPage)
{
    bool saw = false;
    const std::string page = "<b>1</b> page <b>Artist / Album</b> <a href=x>Discid: rock / 7a0b1c03</a>"
                             "<b>Other</b> Discid: jazz/0000000a<br>more</a>"
                             "<b>Broken</b> Discid: nothing</a>";
    const auto hits = ParseCddbSearchPage(page, &saw);
    EXPECT_TRUE(saw);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].caption, "Artist / Album");
    EXPECT_EQ(hits[0].category, "rock");
    EXPECT_EQ(hits[0].discId, "7a0b1c03");
    EXPECT_EQ(hits[1].category, "jazz");
    EXPECT_EQ(hits[1].discId, "0000000a");
    EXPECT_TRUE(ParseCddbSearchPage("<b>1</b> nothing else", &saw).empty());
    EXPECT_TRUE(saw);
    ParseCddbSearchPage("plain", &saw);
    EXPECT_FALSE(saw);
}

} // namespace
} // namespace sv
