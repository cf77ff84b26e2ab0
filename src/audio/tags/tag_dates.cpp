/*
 * Finds the four-digit year at the start of a date text, compares dates by that year, and trims
 * the blanks around a typed date before it is stored.
 */
#include "audio/tags/tag_dates.h"

#include <algorithm>

namespace sv {

bool IsFourDigitYear(std::u16string_view text)
{
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](WideChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<std::u16string_view> TimestampYear(std::u16string_view text)
{
    if (text.size() < 4 || !IsFourDigitYear(text.substr(0, 4))) return std::nullopt;
    // A fifth character other than '-' means the digits do not stand alone: "1990s" or "19981"
    // give no year.
    if (text.size() > 4 && text[4] != u'-') return std::nullopt;
    return text.substr(0, 4);
}

bool DateIsOfYear(std::u16string_view date, std::u16string_view year)
{
    if (date == year) return true;
    const auto given = TimestampYear(year);
    // A year text that gives no year leaves only the equality above to match.
    return given && TimestampYear(date) == given;
}

WideString StoredDate(std::u16string_view typed)
{
    // Spaces, tabs and the other controls a paste may bring.
    const auto blank = [](WideChar c) { return c <= u' '; };
    while (!typed.empty() && blank(typed.front()))
        typed.remove_prefix(1);
    while (!typed.empty() && blank(typed.back()))
        typed.remove_suffix(1);
    return WideString(typed);
}

} // namespace sv
