// Dates as tags hold them: which year a date text gives.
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

} // namespace sv
