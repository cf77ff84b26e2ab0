// The charset table, built once on first use.
#include "internet/utils/net_charset_table.h"

#include "components/core/ansi_strings.h"
#include "internet/utils/net_code_pages.h"

#include <iterator>

namespace sv {
namespace {

// One source row of the table; its charset id is not stored but follows from its place in kRows,
// the first row being id 2.
struct Row
{
    std::uint32_t codePage;
    // Space-separated aliases; the first one is what NetCodePageToMimeName returns for the row's
    // code page.
    const char* names;
    const char* description;
};

// Ids 2..79 in order.
constexpr Row kRows[] = {
    {65001, "utf-8 unicode-1-1-utf-8 unicode-2-0-utf-8 x-unicode20utf8", "Unicode (UTF-8)"},
    {1250, "windows-1250 x-cp1250 cp1250", "Central European (Windows)"},
    {1251, "windows-1251 x-cp1251 cp1251", "Cyrillic (Windows)"},
    {1252, "windows-1252 x-ansi cp1252", "Western European (Windows)"},
    {1253, "windows-1253 cp1253", "Greek (Windows)"},
    {1254, "windows-1254 cp1254", "Turkish (Windows)"},
    {1255, "windows-1255 cp1255", "Hebrew (Windows)"},
    {1256, "windows-1256 cp1256", "Arabic (Windows)"},
    {1257, "windows-1257 cp1257", "Baltic (Windows)"},
    {1258, "windows-1258 cp1258", "Vietnamese (Windows)"},
    {28591, "iso-8859-1 iso_8859-1:1987 iso-ir-100 iso_8859-1 latin1 l1 ibm819 cp819 csisoatin1",
     "Western European (ISO)"},
    {28592, "iso-8859-2 iso_8859-2:1987 iso-ir-101 iso_8859-2 latin2 l2 csisolatin2",
     "Central European (ISO)"},
    {28593, "iso-8859-3 iso_8859-3:1988 iso-ir-109 iso_8859-3 latin3 l3 csisolatin3", ""},
    {28594, "iso-8859-4 iso_8859-4:1988 iso-ir-110 iso_8859-4 latin4 l4 csisolatin4", "Baltic (ISO)"},
    {28595, "iso-8859-5 iso_8859-5:1988 iso-ir-144 iso_8859-5 cyrillic csisolatincyrillic", "Cyrillic (ISO)"},
    {28596, "iso-8859-6 iso_8859-6:1987 iso-ir-127 iso_8859-6 ecma-114 asmo-708 arabic csisolatinarabic",
     "Arabic (ISO)"},
    {28597, "iso-8859-7 iso_8859-7:1987 iso-ir-126 iso_8859-7 elot_928 ecma-118 greek greek8 csisolatingreek",
     "Greek (ISO)"},
    {28598, "iso-8859-8 iso_8859-8:1988 iso-ir-138 iso_8859-8 hebrew csisolatinhebrew visual",
     "Hebrew (ISO-Visual)"},
    {38598, "iso-8859-8-i iso_8859-8-i csiso88598i logical", "Hebrew (ISO-Logical)"},
    {28599, "iso-8859-9 iso_8859-9:1989 iso-ir-148 iso_8859-9 latin5 l5 csisolatin5", "Turkish (ISO)"},
    {28603, "iso-8859-13 iso_8859-13", "Estonian (ISO)"},
    {28605, "iso-8859-15 iso_8859-15 latin-9 latin9 l9 csisolatin9", "Latin 9 (ISO)"},
    {50220, "iso-2022-jp", ""},
    {50221, "csiso2022jp", ""},
    {50222, "iso-2022-jp-2", ""},
    {50225, "iso-2022-kr csiso2022kr", ""},
    {50229, "iso-2022-cn", ""},
    {50227, "x-cp50227", ""},
    {51932, "euc-jp cseucpkdfmtjapanese x-euc x-euc-jp", ""},
    {20936, "gb_2312-80 chinese csiso58gb231280 iso-ir-58", ""},
    {936, "gb2312 csgb2312 gbk cp936 ms936 windows-936", "Chinese Simplified (GB2312)"},
    {52936, "hz-gb-2312", "Chinese Simplified (HZ)"},
    {54936, "gb18030", "Chinese Simplified (GB18030)"},
    {51936, "euc-cn x-euc-cn", ""},
    {20866, "koi8-r cskoi8r koi koi8", "Cyrillic (KOI8-R)"},
    {21866, "koi8-u koi8-ru", "Cyrillic (KOI8-U)"},
    {1200, "utf-16 utf-16le unicode ucs-2", ""},
    {1201, "utf-16be unicodefffe", ""},
    {65000,
     "utf-7 csunicode11utf7 unicode-1-1-utf-7 unicode-2-0-utf-7 x-unicode-1-1-utf-7 x-unicode-2-0-utf-7",
     "Unicode (UTF-7)"},
    {932, "shift_jis csshiftjis cswindows31j ms_kanji shift-jis x-ms-cp932 x-sjis sjis",
     "Japanese (Shift-JIS)"},
    {950, "big5 big5-hkscs cn-big5 csbig5 x-x-big5", "Chinese Traditional (Big5)"},
    {949,
     "ks_c_5601-1987 csksc56011987 iso-ir-149 korean ks_c_5601 ks_c_5601_1987 ks_c_5601-1989 ksc_5601 "
     "ksc5601",
     "Korean"},
    {51949, "euc-kr cseuckr", "Korean (EUC)"},
    {874, "windows-874 dos-874 iso-8859-11 tis-620", "Thai (Windows)"},
    {37, "ibm037 cp037 csibm037 ebcdic-cp-ca ebcdic-cp-nl ebcdic-cp-us ebcdic-cp-wt", ""},
    {437, "ibm437 437 cp437 cspc8codepage437", ""},
    {500, "ibm500 cp500 csibm500 ebcdic-cp-be ebcdic-cp-ch", ""},
    {850, "ibm850 cp850", ""},
    {852, "ibm852 cp852", ""},
    {855, "ibm855 cp855", ""},
    {857, "ibm857 cp857", ""},
    {858, "ibm00858 ccsid00858 cp00858 cp858 pc-multilingual-850+euro", ""},
    {860, "ibm860 cp860", ""},
    {861, "ibm861 cp861", ""},
    {862, "ibm862 cp862 dos-862", ""},
    {863, "ibm863 cp863", ""},
    {864, "ibm864 cp864", ""},
    {865, "ibm865 cp865", ""},
    {866, "ibm866 cp866", ""},
    {869, "ibm869 cp869", ""},
    {870, "ibm870 cp870 csibm870 ebcdic-cp-roece ebcdic-cp-yu", ""},
    {1026, "ibm1026 cp1026 csibm1026", ""},
    {1047, "ibm1047 cp1047", ""},
    {1140, "ibm01140 ccsid01140 cp01140 ebcdic-us-37+euro", ""},
    {1141, "ibm01141 ccsid01141 cp01141 ebcdic-de-273+euro", ""},
    {1142, "ibm01142 ccsid01142 cp01142 ebcdic-dk-277+euro ebcdic-no-277+euro", ""},
    {1143, "ibm01143 ccsid01143 cp01143 ebcdic-fi-278+euro ebcdic-se-278+euro", ""},
    {1144, "ibm01144 ccsid01144 cp01144 ebcdic-it-280+euro", ""},
    {1145, "ibm01145 ccsid01145 cp01145 ebcdic-es-284+euro", ""},
    {1146, "ibm01146 ccsid01146 cp01146 ebcdic-gb-285+euro", ""},
    {1147, "ibm01147 ccsid01147 cp01147 ebcdic-fr-297+euro", ""},
    {1148, "ibm01148 ccsid01148 cp01148 ebcdic-international-500+euro", ""},
    {1149, "ibm01149 ccsid01149 cp01149 ebcdic-is-871+euro", ""},
    {10000, "macintosh mac csmacintosh", ""},
    {12000, "utf-32 utf-32le", ""},
    {12001, "utf-32be", ""},
    {20127,
     "us-ascii ascii us ansi_x3.4-1968 iso-ir-6 ansi_x3.4-1986 iso_646.irv:1991 iso646-us ibm367 cp367 "
     "csascii",
     ""},
    {20261, "t.61-8bit t.61 iso-ir-103 cst.61-8bit", ""},
};
// With 80 ids and two fixed entries in front, kRows must hold exactly 78 rows, so a row added or
// removed without changing kNetCharsetCount stops the build here.
static_assert(std::size(kRows) == kNetCharsetCount - 2, "charset ids 2..79");

// Pushes entries in id order (system at 0, unknown at 1, then kRows from 2), so each entry's index
// equals its CharsetId; NetMimeNameToCodePage and NetCharsetSystemCodePage index the vector by id
// and depend on this.
std::vector<TNetCharsetInfo> buildTable()
{
    std::vector<TNetCharsetInfo> table;
    table.reserve(kNetCharsetCount);
    const std::uint32_t system = NetSystemCodePage();
    // The system entry's names are a placeholder until the loop below copies the aliases of the
    // first row that has the same code page.
    table.push_back({kNetCharsetSystem, system, "dummy", ""});
    table.push_back({kNetCharsetUnknown, kNetUnknownCodePage, "", ""});
    // Counts up with the rows: the first row gets 2 and, given the static_assert, the last gets
    // 79, so the uint8_t never overflows.
    std::uint8_t id = 2;
    for (const Row& row : kRows)
        table.push_back({id++, row.codePage, row.names, row.description});
    // A system code page of 0, or one that no row carries, leaves the placeholder names in entry
    // 0.
    if (system != 0)
        for (std::size_t i = 2; i < table.size(); ++i)
            if (table[i].CodePage == system) {
                table[0].MimeNames = table[i].MimeNames;
                break;
            }
    return table;
}

// Splits names at each blank and compares every piece with name through SameText. For example,
// "koi8-r cskoi8r koi koi8" with "koi" fails on the first two pieces and matches on the third. Two
// blanks in a row give an empty piece, which never matches because NetMimeNameToCharsetId turns an
// empty name away first.
bool hasAlias(std::string_view names, std::string_view name)
{
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find(' ', start);
        if (end == std::string_view::npos) end = names.size();
        if (SameText(names.substr(start, end - start), name)) return true;
        // After the last piece, end is names.size(), so start moves one past the end and the loop
        // stops.
        start = end + 1;
    }
    return false;
}

} // namespace

const std::vector<TNetCharsetInfo>& NetCharsetTable()
{
    // The table is built on the first call only; concurrent first callers wait for that single
    // initialisation, as C++ requires of a function-local static.
    static const std::vector<TNetCharsetInfo> table = buildTable();
    return table;
}

std::uint8_t NetMimeNameToCharsetId(std::string_view name)
{
    // An empty name is answered here without a search, so hasAlias never compares against an empty
    // name.
    if (name.empty()) return kNetCharsetUnknown;
    const auto& table = NetCharsetTable();
    // The search starts at 2 because the system entry's aliases copy a row's and the unknown entry
    // has none. Rows are tried in id order, so an alias that two rows shared would resolve to the
    // lower id.
    for (std::size_t i = 2; i < table.size(); ++i)
        if (hasAlias(table[i].MimeNames, name)) return table[i].CharsetId;
    return kNetCharsetUnknown;
}

std::uint32_t NetMimeNameToCodePage(std::string_view name)
{
    // An unknown name yields id 1, whose code page is kNetUnknownCodePage, so no separate check is
    // needed before indexing.
    return NetCharsetTable()[NetMimeNameToCharsetId(name)].CodePage;
}

std::string NetCodePageToMimeName(std::uint32_t codePage)
{
    const auto& table = NetCharsetTable();
    // Rows are tried from id 2 in order, and the first row whose code page matches gives its first
    // alias; for example, 28591 gives "iso-8859-1". For a row with a single name, find returns
    // npos and substr keeps the whole string.
    for (std::size_t i = 2; i < table.size(); ++i)
        if (table[i].CodePage == codePage) {
            const std::string& names = table[i].MimeNames;
            return names.substr(0, names.find(' '));
        }
    // A code page no row carries, kNetUnknownCodePage included, gives an empty name.
    return {};
}

std::uint32_t NetCharsetSystemCodePage()
{
    // Reads entry 0, whose code page was fixed once when the table was built.
    return NetCharsetTable()[0].CodePage;
}

int NetCharsetSystemMaxCharSize()
{
    // Only the UTF-8 code page counts as more than one byte per character; any other system code
    // page yields 1.
    return NetCharsetSystemCodePage() == kNetCodePageUtf8 ? 4 : 1;
}

bool NetCharsetSystemIsSingleByte()
{
    return NetIsSBCSCodePage(NetCharsetSystemCodePage());
}

} // namespace sv
