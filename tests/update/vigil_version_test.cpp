// Version numbers: parsing edge cases, packing and comparison.
#include "update/vigil_version.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// Fields past the fourth, or any trailing text in a field, make that field 0, and values above
// 65535 also become 0.
TEST(VigilVersionTest, ParsesLikeTheServiceExpects)
{
    const struct
    {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"3.5.1.20", "3.5.1.20"},
        {"7", "7.0.0.0"},
        {"1.2", "1.2.0.0"},
        {"", "0.0.0.0"},
        {"1.2.3.4.5", "1.2.3.0"},
        {"70000.1.2.3", "0.1.2.3"},
        {"1.-2.3.4", "1.-2.3.4"},
        {"3.5.1.21\n", "3.5.1.0"},
        {"a.b.c.d", "0.0.0.0"},
        {"1.2.3.4 ", "1.2.3.0"},
        {"65535.0.0.65535", "65535.0.0.65535"},
        {"99999999999.1.1.1", "0.1.1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TVigilVersion(c.text).AsString(), c.parsed);
    }
}

// High is major*65536+minor and Low is release*65536+build; CreateHiLo inverts this.
TEST(VigilVersionTest, PacksIntoTwoWords)
{
    const TVigilVersion v("3.5.1.20");
    EXPECT_EQ(v.High(), 196613u);
    EXPECT_EQ(v.Low(), 65556u);
    EXPECT_EQ(v.HighText(), "196613");
    EXPECT_EQ(v.LowText(), "65556");
    EXPECT_EQ(TVigilVersion::CreateHiLo(196613u, 65556u).AsString(), "3.5.1.20");
}

TEST(VigilVersionTest, ComparesAndValidates)
{
    const TVigilVersion a("3.5.1.20");
    EXPECT_FALSE(a.IsNewerThan(TVigilVersion("3.5.1.20")));
    // Comparison is strict: the same version is never newer.
    EXPECT_FALSE(a.IsNewerThanHiLo(a.High(), a.Low()));
    EXPECT_TRUE(TVigilVersion("3.5.1.21").IsNewerThan(a));
    EXPECT_TRUE(TVigilVersion("3.5.1.21").IsNewerThanHiLo(a.High(), a.Low()));
    EXPECT_TRUE(TVigilVersion("4.0").IsNewerThan(a));
    EXPECT_FALSE(TVigilVersion("3.4.9.9").IsNewerThan(a));
    EXPECT_FALSE(TVigilVersion("3.5.1.21\n").IsNewerThanHiLo(a.High(), a.Low()));
    // The all-zero version is treated as no version at all.
    EXPECT_FALSE(TVigilVersion("0.0.0.0").IsValid());
    EXPECT_TRUE(TVigilVersion("0.0.0.1").IsValid());
}

} // namespace
} // namespace sv
