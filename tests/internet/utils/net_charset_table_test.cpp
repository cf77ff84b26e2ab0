// The charset table's fixed rows and look-ups.
#include "internet/utils/net_charset_table.h"

#include "internet/utils/net_code_pages.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(NetCharsetTable, Rows)
{
    const auto& table = NetCharsetTable();
    // The table must hold exactly 80 rows, and each row's CharsetId must equal its index, so a
    // charset id can index the table directly.
    ASSERT_EQ(table.size(), 80U);
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i].CharsetId, i);
    EXPECT_EQ(table[0].CodePage, 65001U);
    // Row 0 carries code page 65001 and the same name list as row 2, which the spot list below
    // gives the first name utf-8 and the same code page.
    EXPECT_EQ(table[0].MimeNames, table[2].MimeNames);
    EXPECT_EQ(table[1].CodePage, 0x10000U);
    // Row 1 has a code page but an empty name list.
    EXPECT_EQ(table[1].MimeNames, "");
    EXPECT_EQ(table[12].MimeNames,
              "iso-8859-1 iso_8859-1:1987 iso-ir-100 iso_8859-1 latin1 l1 ibm819 cp819 csisoatin1");
    EXPECT_EQ(table[12].Description, "Western European (ISO)");
    EXPECT_EQ(table[32].MimeNames, "gb2312 csgb2312 gbk cp936 ms936 windows-936");
    EXPECT_EQ(table[32].Description, "Chinese Simplified (GB2312)");
    EXPECT_EQ(table[78].MimeNames, "us-ascii ascii us ansi_x3.4-1968 iso-ir-6 ansi_x3.4-1986 "
                                   "iso_646.irv:1991 iso646-us ibm367 cp367 csascii");
    EXPECT_EQ(table[78].Description, "");
    EXPECT_EQ(table[2].Description, "Unicode (UTF-8)");
    EXPECT_EQ(table[20].Description, "Hebrew (ISO-Logical)");
    EXPECT_EQ(table[45].Description, "Thai (Windows)");

    // Each spot entry checks a row's first name and its code page; the first name is the text
    // before the first space, or the whole string when find returns npos.
    const struct
    {
        std::size_t id;
        const char* first;
        std::uint32_t codePage;
    } spot[] = {{2, "utf-8", 65001},       {5, "windows-1252", 1252}, {20, "iso-8859-8-i", 38598},
                {31, "gb_2312-80", 20936}, {41, "shift_jis", 932},    {53, "ibm00858", 858},
                {75, "macintosh", 10000},  {79, "t.61-8bit", 20261}};
    for (const auto& s : spot) {
        EXPECT_EQ(table[s.id].MimeNames.substr(0, table[s.id].MimeNames.find(' ')), s.first);
        EXPECT_EQ(table[s.id].CodePage, s.codePage);
    }
    // These are the ids with a description. The count of non-empty descriptions must equal this
    // list's length, and each listed id must be non-empty, so no other row may have a description.
    const std::size_t described[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16, 17, 18,
                                     19, 20, 21, 22, 23, 32, 33, 34, 36, 37, 40, 41, 42, 43, 44, 45};
    std::size_t count = 0;
    for (const auto& row : table)
        count += row.Description.empty() ? 0 : 1;
    EXPECT_EQ(count, std::size(described));
    for (std::size_t id : described)
        EXPECT_FALSE(table[id].Description.empty()) << id;
}

TEST(NetCharsetTable, LookUps)
{
    // Name look-ups ignore case: LATIN1 finds the latin1 alias in row 12, and GBK finds the gbk
    // alias in row 32. An unknown name gives kNetCharsetUnknown, and an empty name gives
    // kNetUnknownCodePage.
    EXPECT_EQ(NetMimeNameToCharsetId("LATIN1"), 12);
    EXPECT_EQ(NetMimeNameToCodePage("GBK"), 936U);
    EXPECT_EQ(NetMimeNameToCodePage("utf-8"), 65001U);
    EXPECT_EQ(NetMimeNameToCharsetId("no-such-charset"), kNetCharsetUnknown);
    EXPECT_EQ(NetMimeNameToCodePage(""), kNetUnknownCodePage);
    EXPECT_EQ(NetCodePageToMimeName(1251), "windows-1251");
    // The system charset must be UTF-8 (65001), with up to 4 bytes per character, so it is not
    // single-byte.
    EXPECT_EQ(NetCharsetSystemCodePage(), 65001U);
    EXPECT_EQ(NetCharsetSystemMaxCharSize(), 4);
    EXPECT_FALSE(NetCharsetSystemIsSingleByte());
}

TEST(NetCharsetTable, EveryCodePageHasAConverter)
{
    // HZ (52936) has no converter in glibc; everything else converts.
    for (const auto& row : NetCharsetTable()) {
        // Rows with the unknown id are skipped along with HZ; every other row's code page must
        // yield a non-empty iconv name.
        if (row.CharsetId == kNetCharsetUnknown || row.CodePage == 52936) continue;
        EXPECT_FALSE(NetCodePageIconvName(row.CodePage).empty()) << row.CodePage;
    }
}

} // namespace
} // namespace sv
