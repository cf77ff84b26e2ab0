// Which year a date text gives, whether a date is of a year, and a date as a tag stores it.
#include "audio/tags/tag_dates.h"

#include "components/core/string_conversions.h"

#include <gtest/gtest.h>

#include <optional>

namespace sv {
namespace {

// In these cases a year comes only from text that starts with four digits followed by the end or
// by '-'. Leading blanks, two digits, a fifth digit, a trailing 's' and '/' separators all give
// nothing.
TEST(TagDates, TheYearADateGives)
{
    const struct
    {
        std::u16string_view text;
        std::optional<std::u16string_view> year;
    } cases[] = {
        {u"1998", u"1998"},
        {u"1998-05-12", u"1998"},
        {u"1998-05-12T10:30", u"1998"},
        {u"1998-05", u"1998"},
        {u"1990s", std::nullopt},
        {u"95", std::nullopt},
        {u"  1999", std::nullopt},
        {u"", std::nullopt},
        {u"19981", std::nullopt},
        {u"1998/05/12", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimestampYear(c.text), c.year) << WideToUtf8Text(WideString(c.text));
}

// A match works in either direction between a full date and a bare year that share the same four
// digits. "1990s" matches only itself, two empty texts match, and "19980" is not of 1998.
TEST(TagDates, ADateIsOfAYear)
{
    const struct
    {
        std::u16string_view date, year;
        bool of;
    } cases[] = {
        {u"1998-05-12", u"1998", true},
        {u"1998", u"1998-03-14", true},
        {u"1998-11-02", u"1998-03-14", true},
        {u"1998", u"1998", true},
        {u"2001", u"1998", false},
        {u"1990", u"1990s", false},
        {u"1990s", u"1990", false},
        {u"1990s", u"1990s", true},
        {u"", u"1998", false},
        {u"", u"", true},
        {u"19980", u"1998", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateIsOfYear(c.date, c.year), c.of)
            << WideToUtf8Text(WideString(c.date)) << " under " << WideToUtf8Text(WideString(c.year));
}

// Blanks, tabs and newlines are cut from both ends only; an inner space stays, and an all-blank
// entry is stored as empty.
TEST(TagDates, ADateIsStoredWithoutTheBlanksAroundIt)
{
    const struct
    {
        std::u16string_view typed, stored;
    } cases[] = {
        {u"  1999", u"1999"}, {u"1999 ", u"1999"}, {u"\t1998-05-12\n", u"1998-05-12"},
        {u"1990s", u"1990s"}, {u"   ", u""},       {u"", u""},
        {u"19 99", u"19 99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredDate(c.typed), c.stored) << WideToUtf8Text(WideString(c.typed));
}

} // namespace
} // namespace sv
