/*
 * Checks the byte-string helpers: ASCII character classes and case changes, character replacement
 * and search, and copying a buffer with a closing NUL. It also covers splitting and comparing
 * 64-bit integers, and case-blind comparison that folds only ASCII letters.
 */
#include "components/core/ansi_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <climits>

using namespace sv;

TEST(AnsiStrings, CharacterClasses)
{
    EXPECT_TRUE(CharIsUpper('Q'));
    EXPECT_FALSE(CharIsUpper('q'));
    EXPECT_TRUE(CharIsLower('q'));
    EXPECT_TRUE(CharIsDigit('7'));
    EXPECT_FALSE(CharIsDigit('a'));
    for (char c : std::string("0123456789abcdefABCDEF"))
        EXPECT_TRUE(CharIsHexDigit(c)) << c;
    EXPECT_FALSE(CharIsHexDigit('g'));
    EXPECT_TRUE(IsLineBreakChar('\r'));
    EXPECT_TRUE(IsLineBreakChar('\n'));
    EXPECT_FALSE(IsLineBreakChar('\v'));
    EXPECT_EQ(CharLower('A'), 'a');
    EXPECT_EQ(CharUpper('a'), 'A');
    // CharReflect swaps the case of a letter and leaves any other character as it is.
    EXPECT_EQ(CharReflect('a'), 'A');
    EXPECT_EQ(CharReflect('A'), 'a');
    EXPECT_EQ(CharReflect('1'), '1');
    EXPECT_EQ(CharLower('\xC3'), '\xC3'); // a UTF-8 lead byte is no letter
    EXPECT_EQ(AnsiReplacementChar(), '?');
}

TEST(AnsiStrings, StringHelpers)
{
    std::string s = "a/b/c";
    EXPECT_EQ(StrReplaceChar(s, '/', '_'), 2u);
    EXPECT_EQ(s, "a_b_c");
    // StrReplaceChar returns the number of characters changed, so replacing a character by itself
    // counts 0.
    EXPECT_EQ(StrReplaceChar(s, '_', '_'), 0u);
    EXPECT_EQ(s, "a_b_c");
    std::string t("ab\0cd", 5);
    TruncateAtNul(t);
    EXPECT_EQ(t, "ab");
    // StrFind gives a 1-based position, and 0 when nothing is found; a NUL in the text ends the
    // search, and an empty pattern gives 0.
    EXPECT_EQ(StrFind("hello", "ll"), 3u);
    EXPECT_EQ(StrFind(std::string_view("he\0llo", 6), "ll"), 0u);
    EXPECT_EQ(StrFind("hello", ""), 0u);
}

TEST(AnsiStrings, BufToStrWithNulReadsOnlyTheBuffer)
{
    // A buffer of exactly three bytes: under AddressSanitizer a read of a fourth would fail.
    auto buffer = std::make_unique<char[]>(3);
    std::memcpy(buffer.get(), "abc", 3);
    const std::string s = BufToStrWithNul(buffer.get(), 3);
    EXPECT_EQ(s, std::string("abc\0", 4));
    // A length of 0 still gives the single NUL; a negative length, one too large, or a null buffer
    // gives an empty string.
    EXPECT_EQ(BufToStrWithNul(buffer.get(), 0), std::string(1, '\0'));
    EXPECT_EQ(BufToStrWithNul(buffer.get(), 0x7FFFFFFFLL), "");
    EXPECT_EQ(BufToStrWithNul(buffer.get(), -1), "");
    EXPECT_EQ(BufToStrWithNul(nullptr, 2), "");
}

TEST(AnsiStrings, Int64Helpers)
{
    std::uint32_t low = 0, high = 0;
    SplitInt64(low, high, 0x123456789ABCDEF0LL);
    EXPECT_EQ(low, 0x9ABCDEF0u);
    EXPECT_EQ(high, 0x12345678u);
    // -1 splits into two all-ones halves, as all its bits are set.
    SplitInt64(low, high, -1);
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    EXPECT_EQ(Int64Max(LLONG_MIN, 5), 5);
    EXPECT_EQ(Int64Min(LLONG_MIN, 5), LLONG_MIN);
}

TEST(AnsiStrings, CaseBlindTextFoldsAsciiLettersOnly)
{
    struct Case
    {
        std::string_view a, b;
        int order; // sign of CompareText(a, b)
    };
    const Case cases[] = {
        {"Content-Length", "content-length", 0},
        {"abc", "abd", -1},
        {"abcd", "ABC", 1},
        {"", "", 0},
        {"_", "a", 1},               // letters compare as upper case: '_' sorts after 'A'
        {"\xC3\xA9", "\xC3\x89", 1}, // é and É stay apart
        {"caf\xE9", "CAF\xE9", 0},   // a byte of another encoding stands for itself
    };
    for (const Case& c : cases) {
        const int order = CompareText(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(SameText(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
        // UpperText folds the same way, so comparing two folded texts agrees in sign with
        // CompareText for each case.
        const int folded = UpperText(c.a).compare(UpperText(c.b));
        EXPECT_EQ((folded > 0) - (folded < 0), c.order) << c.a << " / " << c.b;
    }
    EXPECT_EQ(UpperText("Caf\xE9 z"), "CAF\xE9 Z");
    EXPECT_EQ(LowerText("Caf\xC3\x89 Z"), "caf\xC3\x89 z");
    // StartsText and EndsText take the text first and the part second, while ContainsText takes
    // the part first: "GNU gpl" is sought in the longer text, and an empty part is in every text.
    EXPECT_TRUE(StartsText("HTTP/1.1", "http/"));
    EXPECT_FALSE(StartsText("HT", "http"));
    EXPECT_TRUE(EndsText("Song.MP3", ".mp3"));
    EXPECT_FALSE(EndsText("mp3", ".mp3"));
    EXPECT_TRUE(ContainsText("GNU gpl", "under the gnu GPL v2"));
    EXPECT_TRUE(ContainsText("", "anything"));
    EXPECT_TRUE(ContainsText("", ""));
    EXPECT_FALSE(ContainsText("abc", "ab"));
}
