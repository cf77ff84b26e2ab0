// HTTP and ISO dates with fixed English day and month names (never the locale's).
#include "internet/utils/net_dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace sv {
namespace {

// Each name takes three characters, picked at offset index * 3 and printed with "%.3s", so the
// strings need no separators; day names start with Monday at index 0.
constexpr char kDayNames[] = "MonTueWedThuFriSatSun";
constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr long kUnixEpochDay = 25569; // 1970-01-01 counted from 1899-12-30

// Days from 1970-01-01 of a proleptic Gregorian date.
long daysFromCivil(long y, unsigned m, unsigned d)
{
    // Moving January and February into the previous year makes the year start in March, so a leap
    // day falls at the end of a year; 146097 is the number of days in 400 Gregorian years.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 gives 0.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Turns z days from 1970-01-01 back into a year, a month (1-12) and a day; the year again counts
// from March, so the last line adds one back for January and February.
void civilFromDays(long z, int& y, int& m, int& d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long>(yoe) + era * 400 + (m <= 2));
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1-12; NetEncodeDateTime checks the month before it calls this.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Decimal digits only; -1 otherwise.
int number(std::string_view s)
{
    // Empty text and any sign or space give -1, so a missing or malformed field fails the caller's
    // range checks; the fields read are at most four digits, which keeps v small.
    if (s.empty()) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

TNetDateTime NetEncodeDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // Any part out of range, such as 29 February 1900 (1900 is not a leap year), gives 0, which
    // callers take as no date.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
    const double days = static_cast<double>(
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay);
    // Example: 1970-01-01 12:00:00 gives 25569 + 0.5 = 25569.5, and 1899-12-29 06:00 gives -1 -
    // 0.25 = -1.25.
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before 1899-12-30 the fraction counts away from zero, as date values do.
    return days >= 0 ? days + time : days - time;
}

void NetDecodeDateTime(TNetDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                       int& second)
{
    double whole = std::trunc(value);
    double fraction = std::fabs(value - whole);
    // The fraction is taken as a magnitude, so negative values decode like positive ones: -1.25
    // gives whole -1 and 21600 seconds, 06:00 on 1899-12-29. Rounding can reach a full day
    // (0.9999999 of a day), which then moves to the next day away from zero.
    long seconds = std::lround(fraction * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += value >= 0 ? 1 : -1;
    }
    civilFromDays(static_cast<long>(whole) - kUnixEpochDay, year, month, day);
    hour = static_cast<int>(seconds / 3600);
    minute = static_cast<int>(seconds / 60 % 60);
    second = static_cast<int>(seconds % 60);
}

int NetGetTimeZoneBias()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return 0;
    // tm_gmtoff counts seconds east of UTC, so a zone two hours east (7200) gives a bias of -120.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

std::string NetTimeZoneText(int bias)
{
    const char* sign = bias <= 0 ? "+" : "-";
    const int magnitude = bias < 0 ? -bias : bias;
    char buffer[16];
    // After dividing by 60, "% 100" keeps the hour field at two digits; a bias of 330 gives
    // "-0530".
    std::snprintf(buffer, sizeof(buffer), "%s%.2d%.2d", sign, magnitude / 60 % 100, magnitude % 60);
    return buffer;
}

std::string NetTimeZoneText()
{
    return NetTimeZoneText(NetGetTimeZoneBias());
}

std::string NetHttpDateText(TNetDateTime value, bool withZone)
{
    int y, mo, d, h, mi, s;
    NetDecodeDateTime(value, y, mo, d, h, mi, s);
    const long whole = static_cast<long>(std::trunc(value));
    // Day 0 (1899-12-30) was a Saturday, index 5 of kDayNames. Shifting by 2 and folding negative
    // remainders into 0-6 keeps this true for earlier dates; 25569 (1970-01-01) gives index 3,
    // Thursday.
    const long weekday = ((whole - 2) % 7 + 7) % 7;
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.3s, %2.2d %.3s %4.4d %2.2d:%2.2d:%2.2d", kDayNames + weekday * 3,
                  d, kMonthNames + (mo - 1) * 3, y, h, mi, s);
    std::string text = buffer;
    if (withZone) text += " " + NetTimeZoneText();
    return text;
}

TNetDateTime NetParseHttpDate(std::string_view input, bool applyZone)
{
    if (input.size() <= 16) return 0;
    std::string text(input);
    // 1-based positions as in "Sun, 06 Nov 1994 08:49:37 GMT"; a one-digit day gets its "0".
    auto at = [&](std::size_t pos) { return pos <= text.size() ? text[pos - 1] : '\0'; };
    auto part = [&](std::size_t pos, std::size_t len) -> std::string_view {
        if (pos > text.size()) return {};
        return std::string_view(text).substr(pos - 1, len);
    };
    // "Sun, 6 Nov 1994 ..." has a space at position 7; the "0" goes in before the day so that
    // every later field sits at the fixed positions read below.
    if (at(7) == ' ') text.insert(5, "0");
    const int day = number(part(6, 2));
    const std::string_view monthName = part(9, 3);
    const std::size_t found =
        monthName.size() == 3 ? std::string_view(kMonthNames).find(monthName) : std::string_view::npos;
    // Each name takes three characters, so "Nov" at offset 30 gives (30 + 3) / 3 = 11.
    const int month = found == std::string_view::npos ? 0 : static_cast<int>((found + 1 + 2) / 3);
    const int year = number(part(13, 4));
    TNetDateTime value = NetEncodeDateTime(year, month, day);
    if (value == 0) return 0;
    // The time is added only when all three fields are valid; otherwise the date stays at midnight
    // and does not fail.
    if (text.size() > 24) {
        const int hour = number(part(18, 2)), minute = number(part(21, 2)), second = number(part(24, 2));
        if (hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60)
            value += (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    }
    // Text ending in " GMT" is 29 characters long, so zone handling needs at least one character
    // after the time. An offset such as "+0530" adds -330/1440 to bring the value to UTC, and the
    // 30 minutes are taken only from a '3' at position 30. Subtracting the local bias then turns
    // UTC into local time.
    if (applyZone && text.size() > 28) {
        if (at(27) == '+' || at(27) == '-') {
            int minutes = number(part(28, 2));
            if (minutes < 0) minutes = 0;
            minutes *= 60;
            if (at(30) == '3') minutes += 30;
            value += (at(27) == '+' ? -minutes : minutes) / 1440.0;
        }
        value -= NetGetTimeZoneBias() / 1440.0;
    }
    return value;
}

std::string NetDateTimeToISOText(TNetDateTime value, bool withZone)
{
    int y, mo, d, h, mi, s;
    NetDecodeDateTime(value, y, mo, d, h, mi, s);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", y, mo, d, h, mi, s);
    std::string text = buffer;
    // There is no space before the zone here, unlike NetHttpDateText, so the text reads
    // "...T12:30:00+0200".
    if (withZone) text += NetTimeZoneText();
    return text;
}

} // namespace sv
