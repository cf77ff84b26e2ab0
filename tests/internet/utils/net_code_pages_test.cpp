// Code-page conversions against Python's codecs.
#include "internet/utils/net_code_pages.h"
#include "internet/utils/net_utils.h"

#include "components/core/string_conversions.h"
#include "support/tools.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// The text reaches Python as a hex string so that any bytes pass the command line intact. Python's
// 'replace' handler writes '?' for unmappable characters. Python's hex() is lowercase, so it is
// upper-cased to match NetStrToHex, which writes 617A for az. On failure the error text is
// returned, which can never equal a hex string, so the comparison fails and shows it.
std::string pythonEncode(const std::string& utf8, const char* codec)
{
    const auto r = test::runPython(
        "import sys; sys.stdout.write(bytes.fromhex(sys.argv[1]).decode('utf-8').encode(sys.argv[2], "
        "'replace').hex())",
        {NetStrToHex(utf8), codec});
    return r.ok() ? NetUpperCase(r.out) : "python failed: " + r.err;
}

TEST(NetCodePages, SystemCodePageIsUtf8)
{
    EXPECT_EQ(NetSystemCodePage(), 65001U);
    EXPECT_EQ(NetUnicodeToDefaultAnsi(u"Grüße"), "Grüße");
}

TEST(NetCodePages, SingleByteList)
{
    for (std::uint32_t cp : {37u, 437u, 862u, 1252u, 10082u, 28591u, 28605u, 38598u})
        EXPECT_TRUE(NetIsSBCSCodePage(cp)) << cp;
    for (std::uint32_t cp : {0u, 65001u, 932u, 936u, 1200u, 28600u, 50220u})
        EXPECT_FALSE(NetIsSBCSCodePage(cp)) << cp;
}

TEST(NetCodePages, AgreesWithPythonCodecs)
{
    const struct
    {
        std::uint32_t codePage;
        const char* codec;
        const char* text;
    } cases[] = {
        {1252, "cp1252", "Café – „quoted“ €"},
        {1251, "cp1251", "Привет, мир"},
        {28592, "iso8859_2", "Żółć gęślą"},
        {20866, "koi8_r", "Съешь же ещё"},
        {932, "cp932", "日本語テキスト"},
        {936, "gbk", "中文字符"},
        {950, "cp950", "繁體中文"},
        {1253, "cp1253", "Ελληνικά"},
        {437, "cp437", "Ça va? ░▒▓"},
        {1200, "utf-16-le", "Grüße 😀"},
        {28605, "iso8859_15", "€uro œuvre"},
    };
    // Each case must encode byte for byte as Python's codec does and then decode back to the
    // original text.
    for (const auto& c : cases) {
        const std::string ours = NetUtf8ToCodePage(c.text, c.codePage);
        EXPECT_EQ(NetStrToHex(ours), pythonEncode(c.text, c.codec)) << c.codePage;
        EXPECT_EQ(NetCodePageToUtf8(ours, c.codePage), c.text) << c.codePage;
    }
}

TEST(NetCodePages, UnmappableAndUndecodable)
{
    // ISO-8859-1 (28591) has neither € nor 中, so each unmappable character becomes one '?'.
    EXPECT_EQ(NetUtf8ToCodePage("a€b中c", 28591), "a?b?c");
    EXPECT_EQ(NetUnicodeToCodePage(u"x\U0001F600y", 1252), "x?y"); // a surrogate pair is one character
    WideString wide;
    // Bytes that cannot be decoded become U+FFFD while the call still reports success.
    ASSERT_TRUE(NetMultiByteToWide(932, "a\x81", wide)); // truncated double-byte character
    EXPECT_EQ(wide, u"a\uFFFD");
    ASSERT_TRUE(NetMultiByteToWide(65001,
                                   "a\xFF"
                                   "b",
                                   wide));
    EXPECT_EQ(wide, u"a\uFFFDb");
}

TEST(NetCodePages, ConvertRules)
{
    // Empty input stays empty. A conversion from a code page to itself returns the bytes as they
    // are, and \xE9 survives 1252 to 28591 unchanged.
    EXPECT_EQ(NetConvertCodePage("", 1252, 65001), "");
    EXPECT_EQ(NetConvertCodePage("\xE9", 1252, 1252), "\xE9");
    EXPECT_EQ(NetConvertCodePage("\xE9", 1252, 28591), "\xE9");
    EXPECT_EQ(NetConvertCodePage("abc", 4242, 65001), ""); // no such code page
    EXPECT_EQ(NetCodePageIconvName(4242), "");
}

} // namespace
} // namespace sv
