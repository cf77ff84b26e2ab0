// HTTP and ISO dates: formats, parsing, zone handling and round trips.
#include "internet/utils/net_dates.h"

#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace sv {
namespace {

// Runs a test body under a fixed time zone and restores the previous one.
class ZoneGuard
{
public:
    // The old TZ is saved only when it is set. tzset makes the C library re-read the zone after
    // setenv, or local time would keep the old one.
    explicit ZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores TZ, or removes it when it was unset, and calls tzset again so later tests see the
    // original zone.
    ~ZoneGuard()
    {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Meaningful only when had_ is true, because an unset TZ and an empty TZ are different states.
    std::string saved_;
    bool had_ = false;
};

TEST(NetDates, HttpDateText)
{
    ZoneGuard zone("UTC-1"); // one hour east of Greenwich, no daylight rule
    // The bias is the minutes added to local time to reach UTC, so one hour east gives -60. A bias
    // of 330, which is local plus 5:30 equals UTC, is written as -0530, with the opposite sign.
    EXPECT_EQ(NetGetTimeZoneBias(), -60);
    EXPECT_EQ(NetTimeZoneText(), "+0100");
    EXPECT_EQ(NetTimeZoneText(330), "-0530");
    const TNetDateTime when = NetEncodeDateTime(1994, 11, 15, 8, 12, 31);
    // The time is written as given, in local time; the flag only decides whether the local offset
    // is appended.
    EXPECT_EQ(NetHttpDateText(when, true), "Tue, 15 Nov 1994 08:12:31 +0100");
    EXPECT_EQ(NetHttpDateText(when, false), "Tue, 15 Nov 1994 08:12:31");
    EXPECT_EQ(NetDateTimeToISOText(NetEncodeDateTime(2024, 5, 1, 12, 30, 0), false), "2024-05-01T12:30:00");
    EXPECT_EQ(NetDateTimeToISOText(NetEncodeDateTime(2024, 5, 1, 12, 30, 0), true),
              "2024-05-01T12:30:00+0100");
}

TEST(NetDates, ParseOneDigitDay)
{
    // A one-digit day is accepted in place of the usual two digits.
    const TNetDateTime v = NetParseHttpDate("Sun, 6 Nov 1994 08:49:37 GMT", false);
    int y, mo, d, h, mi, s;
    NetDecodeDateTime(v, y, mo, d, h, mi, s);
    EXPECT_EQ(y, 1994);
    EXPECT_EQ(mo, 11);
    EXPECT_EQ(d, 6);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(mi, 49);
    EXPECT_EQ(s, 37);
}

TEST(NetDates, ParseRejects)
{
    const char* bad[] = {"",
                         "Sun, 06 Nov 1994",
                         "Sun, 32 Nov 1994 08:49:37 GMT",
                         "Sun, 06 Foo 1994 08:49:37 GMT",
                         "Sun, xx Nov 1994 08:49:37 GMT",
                         "Mon, 29 Feb 2023 00:00:00 GMT"};
    // Each text must parse to 0.0, the failure value: missing time, day 32, unknown month,
    // non-numeric day, and 29 February in 2023, which is not a leap year.
    for (const char* text : bad)
        EXPECT_EQ(NetParseHttpDate(text, false), 0.0) << text;
    // An impossible time leaves the date alone.
    EXPECT_EQ(NetParseHttpDate("Sun, 06 Nov 1994 99:49:37 GMT", false), NetEncodeDateTime(1994, 11, 6));
}

TEST(NetDates, ZonesAppliedToLocalTime)
{
    ZoneGuard zone("UTC-2"); // local = UTC + 2h
    // 10:00 at +0100 is 09:00 UTC, 11:00 here.
    EXPECT_DOUBLE_EQ(NetParseHttpDate("Wed, 01 May 2024 10:00:00 +0100", true),
                     NetEncodeDateTime(2024, 5, 1, 11, 0, 0));
    // 10:00 at -0530 is 15:30 UTC, which is 17:30 at UTC+2.
    EXPECT_DOUBLE_EQ(NetParseHttpDate("Wed, 01 May 2024 10:00:00 -0530", true),
                     NetEncodeDateTime(2024, 5, 1, 17, 30, 0));
    // GMT means zero offset, so 10:00 becomes 12:00 here.
    EXPECT_DOUBLE_EQ(NetParseHttpDate("Wed, 01 May 2024 10:00:00 GMT", true),
                     NetEncodeDateTime(2024, 5, 1, 12, 0, 0));
}

TEST(NetDates, RoundTripsAndAgreesWithPython)
{
    ZoneGuard zone("UTC");
    const struct
    {
        // The dates include a leap day, the Unix epoch plus one second, and 03:14:08 on 19 January
        // 2038, the first second past a signed 32-bit Unix time.
        int y, mo, d, h, mi, s;
    } dates[] = {{1994, 11, 6, 8, 49, 37}, {2000, 2, 29, 23, 59, 59}, {2024, 1, 1, 0, 0, 0},
                 {2038, 1, 19, 3, 14, 8},  {1970, 1, 1, 0, 0, 1},     {2099, 12, 31, 12, 0, 0}};
    for (const auto& d : dates) {
        const TNetDateTime v = NetEncodeDateTime(d.y, d.mo, d.d, d.h, d.mi, d.s);
        const std::string text = NetHttpDateText(v, true);
        // The tolerance of 0.5 / 86400 is half a second in values that count days, so a round trip
        // through whole-second text must land within it.
        EXPECT_NEAR(NetParseHttpDate(text, true), v, 0.5 / 86400) << text;
        EXPECT_NEAR(NetParseHttpDate(NetHttpDateText(v, false), false), v, 0.5 / 86400);
        // Python turns the same UTC fields into a Unix time and formats it as a mail date, whose
        // first 25 characters, as in "Sun, 06 Nov 1994 08:49:37", must match the local text under
        // UTC.
        const auto r = test::runPython("import sys,calendar,email.utils\n"
                                       "t=calendar.timegm(tuple(int(x) for x in sys.argv[1:7])+(0,0,0))\n"
                                       "sys.stdout.write(email.utils.formatdate(t))",
                                       {std::to_string(d.y), std::to_string(d.mo), std::to_string(d.d),
                                        std::to_string(d.h), std::to_string(d.mi), std::to_string(d.s)});
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_EQ(text, r.out.substr(0, 25) + " +0000"); // python writes "-0000" for UTC
    }
}

} // namespace
} // namespace sv
