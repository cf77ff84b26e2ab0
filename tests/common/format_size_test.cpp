/*
 * Checks FormatSize against a table of byte counts under fixed unit words. Counts below 1024 are
 * shown whole in a four-character field. Larger counts are scaled by 1024 per unit, up to the
 * fifth word. No output may fall into exponent notation.
 */
#include "common/format_size.h"

#include <gtest/gtest.h>

using namespace sv;

TEST(FormatSize, Table)
{
    SetSizeUnitWords("b.", "Kb.", "Mb.", "Gb.", "Tb.");
    struct Case
    {
        std::int64_t count;
        const char* text;
    } cases[] = {
        {0, "0    b."},
        {5, "5    b."},
        {1023, "1023 b."},
        {1024, "1 Kb."},
        {1536, "1.5 Kb."},
        {10 * 1024 + 256, "10.2 Kb."},
        {1023 * 1024 + 900, "1023 Kb."},          // 1023.9 Kb.
        {1048575, "1023 Kb."},
        {1024000, "1000 Kb."},
        {1023900, "999 Kb."},                     // 999.9: no "1e+03"
        {1023500, "999 Kb."},                     // 999.5
        {1023400, "999 Kb."},                     // 999.4: three digits already
        {1048576, "1 Mb."},
        {std::int64_t(1023) * 1048576 + 1000000, "1023 Mb."},
        {std::int64_t(1) << 40, "1 Tb."},
        {std::int64_t(5000) << 40, "5000 Tb."},   // no unit above tera
        {-1, "-1   b."},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.count), c.text) << c.count;
}

TEST(FormatSize, NoExponentAnywhereBelowATeraUnit)
{
    SetSizeUnitWords("b.", "Kb.", "Mb.", "Gb.", "Tb.");
    // Each pass grows count by about a tenth of a percent plus one (1024 → 1026 → 1028). The sweep
    // reaches 2^42, four tera units, in some twenty thousand values and passes every unit boundary
    // on the way.
    for (std::int64_t count = 1024; count < (std::int64_t(1) << 42); count = count * 1001 / 1000 + 1)
        ASSERT_EQ(FormatSize(count).find('e'), std::string::npos) << count;
}
