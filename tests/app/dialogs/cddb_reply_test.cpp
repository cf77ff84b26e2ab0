/*
 * Checks the CDDB text handling on plain strings, with no network. ParseCddbRead turns a read
 * reply into a CddbDisc of artist, album, year, genre, titles and lengths; ParseCddbSearchPage
 * takes caption, category and disc id from each entry of a search page; CddbReadUrl and
 * CddbSearchUrl build the two request URLs. The cases feed malformed, oversized and
 * control-character text to show the bounds the readers keep: kMaxCddbReplyBytes of input,
 * kMaxCddbTracks titles, kMaxCddbFieldBytes per field and kMaxCddbResults hits. The worst-case
 * tests also need the readers to go over the text in one pass, since a slower reader runs past the
 * test executable's time limit.
 */
#include "app/dialogs/cddb_reply.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// Three frame offsets and a 600-second disc; the offset lines are written with blanks and, in the
// last one, with a tab, so both separators are read.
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
    // DTITLE is split at " / " into artist and album.
    EXPECT_EQ(disc.artist, "Some Artist");
    EXPECT_EQ(disc.album, "An Album");
    EXPECT_EQ(disc.year, "1999");
    EXPECT_EQ(disc.genre, "Rock");
    EXPECT_EQ(disc.titles, (std::vector<std::string>{"First", "Second \xc3\xa9t\xc3\xa9", "Third"}));
    // Lengths in seconds at 75 frames a second: (15000 - 150) / 75 = 198, (30000 - 15000) / 75 =
    // 200, and the last runs to the disc end, 600 * 75 = 45000 frames, so (45000 - 30000) / 75 =
    // 200.
    EXPECT_EQ(disc.lengths, (std::vector<std::int32_t>{198, 200, 200}));
    // Three titles with three lengths count as complete.
    EXPECT_TRUE(disc.Complete());
}

TEST(CddbReply, OneOffsetFewerThanTitlesLeavesTheLastLengthOut)
{
    std::string reply = kRead;
    // 9 is the length of "#\t30000\r\n", so the third offset goes; two offsets now face four
    // titles.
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
    // The leading \x00 ends the C string, so the last case reaches the reader as an empty reply.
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
    // Titles past kMaxCddbTracks are dropped, however many keys the reply holds.
    EXPECT_EQ(ParseCddbRead(reply).titles.size(), kMaxCddbTracks);
    std::string big(kMaxCddbReplyBytes, 'x');
    big += "DYEAR=2000\n";
    // Only the first kMaxCddbReplyBytes are read, so a DYEAR line after them is never seen.
    EXPECT_EQ(ParseCddbRead(big).year, "");
}

TEST(CddbReply, ReadUrl)
{
    // The hello part carries the program name with its blank turned into "+", and the version;
    // proto=6 closes the query.
    EXPECT_EQ(CddbReadUrl("host.example", "/~cddb/cddb.cgi", "rock", "7a0b1c03", "Sono Vault", "1.2.3.4"),
              "http://host.example/~cddb/cddb.cgi?cmd=cddb+read+rock+7a0b1c03&hello=Orvik+sonovault+Sono+Vault+"
              "1.2.3.4&proto=6");
}

// Category and id come from the search page: they go into the read request percent-encoded.
TEST(CddbReply, ReadUrlPercentEncodesCategoryAndId)
{
    const struct
    {
        const char* category;
        const char* id;
        const char* command;
    } cases[] = {
        {"rock", "7a0b1c03", "rock+7a0b1c03"},
        {"r&b", "7a0b1c03&cmd=x", "r%26b+7a0b1c03%26cmd%3Dx"},
        {"rock\r\nHost: evil", "7a 0b", "rock%0D%0AHost%3A%20evil+7a%200b"},
    };
    // "&" and "=" are encoded, so the category and id cannot add query fields, and CR, LF and
    // blanks become %0D, %0A and %20.
    for (const auto& c : cases)
        EXPECT_EQ(CddbReadUrl("h", "/c", c.category, c.id, "S", "1"),
                  std::string("http://h/c?cmd=cddb+read+") + c.command + "&hello=Orvik+sonovault+S+1&proto=6")
            << c.category;
}

TEST(CddbReply, SearchUrlJoinsWordsWithPlus)
{
    // Blanks around the words are dropped, and an empty album adds nothing.
    EXPECT_EQ(CddbSearchUrl("  Deep Purple ", ""), "http://gnudb.org/search/Deep+Purple");
    EXPECT_EQ(CddbSearchUrl("Queen", "A Night"), "http://gnudb.org/search/Queen+A+Night");
    // "%" is itself encoded, so text that looks already encoded is encoded again.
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
    // saw is written on every call: a page with the "<b>1</b>" marker but no disc sets it, and
    // "plain" clears it again.
    bool saw = false;
    const std::string page = "<b>1</b> page <b>Artist / Album</b> <a href=x>Discid: rock / 7a0b1c03</a>"
                             "<b>Other</b> Discid: jazz/0000000a<br>more</a>"
                             "<b>Broken</b> Discid: nothing</a>";
    const auto hits = ParseCddbSearchPage(page, &saw);
    EXPECT_TRUE(saw);
    // The "Broken" entry has no "/" after "Discid:", so it gives no hit; the second entry's id
    // ends at "<br>".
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

// A category or id holding a control character is no disc; blanks and line ends around them are
// trimmed as before.
TEST(CddbReply, SearchPageEntriesWithControlCharactersAreNoDiscs)
{
    // The DEL case is split into two literals because a hex escape takes every hex digit after it,
    // and "c" is one.
    const struct
    {
        const char* entry;
        const char* category; // empty: no hit
        const char* id;
    } cases[] = {
        {"Discid: rock\r\n / 7a0b1c03\r\n</a>", "rock", "7a0b1c03"},
        {"Discid: rock\nInfo\t[forged] Update self check / 7a0b1c03</a>", "", ""},
        {"Discid: rock / 7a0b\r\n1c03</a>", "", ""},
        {"Discid: ro\tck / 7a0b1c03</a>", "", ""},
        {"Discid: rock / 7a0b1c03\x1b[2J</a>", "", ""},
        {"Discid: ro\x7f"
         "ck / 7a0b1c03</a>",
         "", ""},
    };
    for (const auto& c : cases) {
        const auto hits = ParseCddbSearchPage(std::string("<b>Band / Record</b> ") + c.entry);
        // An empty expected category marks a case that must give no hit at all.
        if (*c.category == '\0') {
            EXPECT_TRUE(hits.empty()) << c.entry;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.entry;
        EXPECT_EQ(hits[0].category, c.category);
        EXPECT_EQ(hits[0].discId, c.id);
    }
}

// Replies built to make a reader search or copy the rest of the reply once per entry: each is
// as large as a reply may be. Read in one pass they take milliseconds; a reader that searches
// again for every entry takes minutes, and the time limit of this test executable (see
// tests/app/CMakeLists.txt) fails it.
std::string repeatToReplyCap(const std::string& unit, const std::string& tail = "")
{
    std::string text;
    // Adds whole units while the unit and the tail still fit, so the text plus tail never passes
    // kMaxCddbReplyBytes and the tail always ends it.
    while (text.size() + unit.size() + tail.size() <= kMaxCddbReplyBytes)
        text += unit;
    return text + tail;
}

TEST(CddbReply, WorstCasePagesAreReadInOnePass)
{
    const struct
    {
        const char* what;
        std::string page;
        std::size_t hits;
        const char* category; // of every hit
        const char* discId;
    } cases[] = {
        // The "/" of the next caption's "</b>" splits each entry.
        {"entries that never end", repeatToReplyCap("<b>x</b>Discid:"), kMaxCddbResults, "<b>x<",
         "b>Discid:<b>x<"},
        {"entries without a category that never end", repeatToReplyCap("<b>x</b>Discid: /"), 0, "", ""},
        {"entries ending at <br>, no </a> anywhere", repeatToReplyCap("<b>x</b>Discid: none<br>"), 0, "", ""},
        // Each entry runs on over the next ones, up to its second "/".
        {"entries all ending at the last </a>", repeatToReplyCap("<b>x</b>Discid: rock / 1 ", "</a>"),
         kMaxCddbResults, "rock", "1 <b>x<"},
        {"captions all ending at the last </b>", repeatToReplyCap("<b>Discid: rock / 1<br>", "</b>"),
         kMaxCddbResults, "rock", "1"},
    };
    for (const auto& c : cases) {
        bool saw = false;
        const auto hits = ParseCddbSearchPage(c.page, &saw);
        EXPECT_TRUE(saw) << c.what;
        ASSERT_EQ(hits.size(), c.hits) << c.what;
        for (const CddbSearchHit& hit : hits) {
            // Even when no "</b>" ends a caption nearby, the caption is held to
            // kMaxCddbFieldBytes.
            EXPECT_LE(hit.caption.size(), kMaxCddbFieldBytes) << c.what;
            EXPECT_EQ(hit.category, c.category) << c.what;
            EXPECT_EQ(hit.discId, c.discId) << c.what;
        }
    }
}

TEST(CddbReply, WorstCaseReadRepliesAreReadInOnePass)
{
    // Every key on one line: each value runs to the end of that line.
    std::string keys;
    for (std::size_t n = 0; n < kMaxCddbTracks; ++n)
        keys += "TTITLE" + std::to_string(n) + "=";
    // The keys, the filler and the line end come to exactly kMaxCddbReplyBytes, so none of it is
    // cut.
    const std::string sameLine = keys + std::string(kMaxCddbReplyBytes - keys.size() - 1, 'T') + "\n";
    const CddbDisc disc = ParseCddbRead(sameLine);
    ASSERT_EQ(disc.titles.size(), kMaxCddbTracks);
    for (const std::string& title : disc.titles)
        EXPECT_EQ(title.size(), kMaxCddbFieldBytes);
    EXPECT_EQ(disc.titles[kMaxCddbTracks - 1], std::string(kMaxCddbFieldBytes, 'T'));

    // The keys behind a reply that is all but their first letter.
    const std::string farKeys = std::string(kMaxCddbReplyBytes - keys.size() - 1, 'T') + keys + "\n";
    const CddbDisc far = ParseCddbRead(farKeys);
    ASSERT_EQ(far.titles.size(), kMaxCddbTracks);
    // Title 0's value starts right after its key, so it begins with the next key.
    EXPECT_EQ(far.titles[0].substr(0, 8), "TTITLE1=");
    // The last key is followed at once by the line end, so its title is empty.
    EXPECT_EQ(far.titles[kMaxCddbTracks - 1], "");
}

TEST(CddbReply, TrackKeysAreMatchedAsWritten)
{
    const struct
    {
        const char* reply;
        std::vector<std::string> titles;
    } cases[] = {
        {"TTITLE0=a\nTTITLE1=b\n", {"a", "b"}},
        {"TTITLE1=b\nTTITLE0=a\n", {"a", "b"}},
        {"TTITLE0=first\nTTITLE0=second\n", {"first"}},
        // A leading zero or more digits is another key.
        {"TTITLE00=a\nTTITLE01=b\n", {}},
        {"TTITLE0=a\nTTITLE01=b\nTTITLE10=c\n", {"a"}},
        {"TTITLE0=a\nTTITLE1000=x\nTTITLE1=b", {"a", ""}},
        {"TITLE0=  padded  \r\nEXTT0=\r\n", {"padded"}},
    };
    // Titles take their place by index whatever the key order; for a repeated index the first
    // value wins; only an unbroken run of indexes from 0 is kept, so TTITLE10 without 1 to 9 adds
    // nothing; blanks around a value are trimmed.
    for (const auto& c : cases)
        EXPECT_EQ(ParseCddbRead(c.reply).titles, c.titles) << c.reply;
}

} // namespace
} // namespace sv
