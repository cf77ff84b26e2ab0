/*
 * Checks the UTF-8 and UTF-16 converters on hand-picked cases: truncated, invalid or overlong
 * bytes become U+FFFD, an unpaired surrogate encodes as U+FFFD, and the 1-based position helpers
 * handle the six-byte form and refuse to write past the buffer.
 */
#include "components/core/string_conversions.h"

#include <gtest/gtest.h>

using namespace sv;

TEST(StringConversions, Utf8ToWideCases)
{
    struct Case
    {
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xF0\x9F\x8E\xB5", std::u16string{0xD83C, 0xDFB5}},
        {"\xC3", u"\uFFFD"},
        {"\xE2\x82\x41", u"\uFFFDA"},               // the bad byte starts the next character
        {std::string("\xC0\x80", 2), u"\uFFFD"},    // overlong NUL is refused
        {"\xE0\x80\xAF", u"\uFFFD"},                // overlong slash
        {"\xFF" "a", u"\uFFFDa"},
        {"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWideText(c.bytes), c.wide) << c.bytes;
}

TEST(StringConversions, WideToUtf8Cases)
{
    // A low surrogate with no high surrogate before it cannot form a character, so it becomes the
    // three-byte encoding of U+FFFD.
    EXPECT_EQ(WideToUtf8Text(std::u16string{0xDC00}), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8Text(std::u16string{0xD83C, 0xDFB5}), "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(WideToUtf8Text(u"Stra\u00DFe"), "Stra\xC3\x9F" "e");
}

// Positions are 1-based: writing 0x7FFFFFFF fills all six bytes and moves pos from 1 to 7;
// position 0 reads as the replacement character and stays put; a one-byte buffer cannot hold the
// two-byte form of 0xE9, so the write fails with pos unchanged.
TEST(StringConversions, SixByteFormAndPositions)
{
    std::string out(6, '\0');
    std::size_t pos = 1;
    ASSERT_TRUE(Utf8SetNextChar(out, pos, 0x7FFFFFFF));
    EXPECT_EQ(pos, 7u);
    std::size_t in = 1;
    EXPECT_EQ(Utf8GetNextChar(out, in), 0x7FFFFFFFu);
    std::size_t bad = 0;
    EXPECT_EQ(Utf8GetNextChar(out, bad), kReplacementChar);
    EXPECT_EQ(bad, 0u);
    std::string small(1, '\0');
    pos = 1;
    EXPECT_FALSE(Utf8SetNextChar(small, pos, 0xE9));
    EXPECT_EQ(pos, 1u);
}
