// Dates as tags hold them: which year a date text gives, and a date as a tag stores it.
#pragma once

#include "components/core/types.h"

#include <optional>
#include <string_view>

namespace sv {

bool IsFourDigitYear(std::u16string_view text);

// The year of a time in the form of ID3v2.4 (yyyy[-MM[-dd[THH[:mm[:ss]]]]], or what
// writers make of it): its four digits, when they stand alone or a month follows. Any other
// text ("1990s", "95") has no year a reader of dates can take.
std::optional<std::u16string_view> TimestampYear(std::u16string_view text);

// Whether a date agrees with a year already: the same text, or both give the same year
// (TimestampYear: the full date "1998-05-12" under the year "1998", the year "1998" under a
// full date). Text that gives no year ("1990s") agrees only with itself.
bool DateIsOfYear(std::u16string_view date, std::u16string_view year);

// A year or date as a tag stores it, whatever the tool it was typed into: without the blanks
// around it. Stored as typed, "  1999" would be the ID3v1 year "  19" and no date at all to
// the readers of the other kinds.
WideString StoredDate(std::u16string_view typed);

} // namespace sv
