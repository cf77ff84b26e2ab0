/*
 * Checks the free wide-string helpers: case-insensitive equality and ordering against ICU's full
 * case folding, trimming of blank and format characters, and length-prefixed WideChar buffers. The
 * helpers below print strings as hex units for failure messages and reduce comparison results to
 * -1, 0 or 1, so that our order and ICU's are compared by sign only.
 */
#include "components/core/wide_strings.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <random>

using namespace sv;

namespace {

std::string hex(const std::u16string& s)
{
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        // Each unit takes five characters plus the terminating NUL, which fits the 8-byte buffer.
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

int sign(int v)
{
    return (v > 0) - (v < 0);
}

int icuCaseCompare(const std::u16string& a, const std::u16string& b)
{
    UErrorCode status = U_ZERO_ERROR;
    // Default folding with code point order makes surrogate pairs sort by the code point they
    // form, not by the value of their units.
    const int r =
        u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                         U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    return sign(r);
}

} // namespace

TEST(WideStrings, SameStrCases)
{
    struct Case
    {
        std::u16string a, b;
        bool same;
    } cases[] = {
        {u"Stra\u00DFe", u"STRASSE", false}, // lengths differ before folding
        {u"\u00C4BC", u"\u00E4bc", true},
        {u"TITLE", u"title", true},
        {u"\u0391\u03A3", u"\u03B1\u03C2", true}, // final sigma folds like sigma
        {u"\U00010400", u"\U00010428", true},     // Deseret, outside the BMP
        {u"abc", u"abd", false},
        {u"", u"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideSameStr(c.a, c.b), c.same);
}

TEST(WideStrings, CompareFoldedOrdersLikeIcu)
{
    // Well-formed text only: for an unpaired surrogate ICU's order differs on purpose
    // (ours puts every surrogate unit after the rest of the BMP).
    const std::u16string pool[] = {u"a",      u"A",      u"b",          u"z",          u"\u00DF",
                                   u"s",      u"S",      u"\u00E9",     u"\u00C9",     u"\uFB03",
                                   u"\uE000", u"\uFFFD", u"\U00010400", u"\U00010428", u"\U0001F3B5",
                                   u"\u0130", u"i",      u"\u13A0",     u"\uAB70"};
    // The fixed seed keeps all 20000 pairs, each made of 0 to 4 pool entries, the same on every
    // run.
    std::mt19937 rng(7);
    for (int run = 0; run < 20000; ++run) {
        std::u16string a, b;
        for (int i = static_cast<int>(rng() % 5); i > 0; --i)
            a += pool[rng() % std::size(pool)];
        for (int i = static_cast<int>(rng() % 5); i > 0; --i)
            b += pool[rng() % std::size(pool)];
        ASSERT_EQ(sign(WideCompareFolded(a, b)), icuCaseCompare(a, b)) << hex(a) << "vs " << hex(b);
    }
    // Full folding makes ß equal to SS here, unlike WideSameStr, which returns false when the
    // lengths differ.
    EXPECT_EQ(WideCompareFolded(u"Stra\u00DFe", u"STRASSE"), 0);
    EXPECT_LT(WideCompareFolded(u"\uFFFD", u"\U00010000"), 0); // surrogates after other units
}

TEST(WideStrings, TrimCases)
{
    EXPECT_EQ(WideTrim(u"\t\u00A0x\u3000"), u"x");
    EXPECT_EQ(WideTrim(u" \r\n "), u"");
    EXPECT_EQ(WideTrim(u""), u"");
    EXPECT_EQ(WideTrim(u"\uFEFFa b\u200B"), u"a b");
    EXPECT_EQ(WideTrim(u" \U0001F3B5 "), u"\U0001F3B5");
    EXPECT_EQ(WideTrim(u"a\U000E0001"), u"a"); // a format character outside the BMP
    // A lone low surrogate is kept; only the space after it is trimmed.
    EXPECT_EQ(WideTrim(std::u16string{0xDC00, u' '}), std::u16string{0xDC00});
}

TEST(WideStrings, Buffers)
{
    WideChar* p = WideStrNew(u"abc");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WideStrLen(p), 3u);
    std::uint32_t size = 0;
    // The 4 bytes before the buffer hold its size: 4 units (3 plus the terminator) at 2 bytes
    // each, plus the 4-byte prefix, which makes 12.
    std::memcpy(&size, reinterpret_cast<unsigned char*>(p) - 4, 4);
    EXPECT_EQ(size, 4u * 2 + 4);
    EXPECT_EQ(WideFindSubstring(p, u"bc"), p + 1);
    EXPECT_EQ(WideFindSubstring(p, u"x"), nullptr);
    // An empty pattern gives nullptr rather than the start of the text, and so does a null text on
    // the next line.
    EXPECT_EQ(WideFindSubstring(p, u""), nullptr);
    EXPECT_EQ(WideFindSubstring(nullptr, u"a"), nullptr);
    // Swapping the byte order turns a (0x0061) into 0x6100, and the second swap restores it.
    WideSwapByteOrder(p);
    EXPECT_EQ(p[0], 0x6100);
    WideSwapByteOrder(p);
    WideChar* q = WideStrAlloc(8);
    EXPECT_EQ(WideStrMove(q, p, 2), q);
    EXPECT_EQ(std::u16string(q), u"ab");
    // A negative count copies nothing and leaves q as it was.
    WideStrMove(q, p, -1);
    EXPECT_EQ(std::u16string(q), u"ab");
    // An empty or null source gives nullptr rather than an allocated empty buffer.
    EXPECT_EQ(WideStrNew(u""), nullptr);
    EXPECT_EQ(WideStrNew(static_cast<const WideChar*>(nullptr)), nullptr);
    EXPECT_EQ(WideStrLen(nullptr), 0u);
    WideStrDispose(p);
    WideStrDispose(q);
    WideStrDispose(nullptr);
}
