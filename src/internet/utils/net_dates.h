// Time zones and the HTTP and ISO date formats of the internet suite.
//
// Dates are date values as the suite's callers keep them: days (and fractions of a day) counted
// from 1899-12-30 00:00, in whatever zone the caller means.
#pragma once

#include <string>
#include <string_view>

namespace sv {

using TNetDateTime = double;

// Date value from parts; 0 when the parts do not make a valid date or time.
TNetDateTime NetEncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Parts of a date value (seconds rounded to the nearest whole second).
void NetDecodeDateTime(TNetDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                       int& second);

// Minutes such that UTC = local + bias (negative east of Greenwich), daylight saving included.
int NetGetTimeZoneBias();
// "+hhmm" / "-hhmm" of the bias: "+" for a bias of 0 or less (a bias of -60 gives +0100).
std::string NetTimeZoneText();
std::string NetTimeZoneText(int bias);

// "Tue, 15 Nov 1994 08:12:31", followed by " " and the zone text when asked.
std::string NetHttpDateText(TNetDateTime value, bool withZone);
// Reads an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", a one-digit day allowed); 0 when the
// text is 16 characters or shorter or the date is invalid. With applyZone (and a text longer
// than 28 characters) a "+hhmm"/"-hhmm" offset is taken out and the result is local time.
TNetDateTime NetParseHttpDate(std::string_view text, bool applyZone);
// "2024-05-01T12:30:00", followed by the zone text when asked.
std::string NetDateTimeToISOText(TNetDateTime value, bool withZone);

} // namespace sv
