// The wide string list compares under its locale: letters in each language's own order, accents
// counted, case ignored as that language ignores it; the "C" locale keeps code-point order.
#include "components/core/collation.h"
#include "components/core/wide_string_list.h"
#include "support/locale_environment.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sv;

namespace {

// Builds a list under the given locale, adds the lines in their given order, sorts once and copies
// every string back out by index. Each case can then compare the whole resulting order at once,
// rather than one pair at a time.
std::vector<std::u16string> sortedUnder(std::uint32_t locale, const std::vector<std::u16string>& lines)
{
    TWideStringList list;
    list.SetLocale(locale);
    for (const auto& line : lines)
        list.Add(line);
    list.Sort();
    std::vector<std::u16string> result;
    for (int i = 0; i < list.Count(); ++i)
        result.push_back(list.Strings(i));
    return result;
}

} // namespace

TEST(Collation, TheCollatorIsThere)
{
    // Every Debian system carries ICU; without it no language below would sort as it should.
    ASSERT_TRUE(CollationLibraryLoaded());
}

TEST(Collation, EachLanguageSortsInItsOwnOrder)
{
    // Each case pairs lines in a scrambled order with the order its locale must produce. `what`
    // labels the case in the failure output.
    struct Case
    {
        const char* what;
        std::uint32_t locale;
        std::vector<std::u16string> lines;
        std::vector<std::u16string> sorted;
    };
    // Worked orders: Swedish puts Å, ä and ö after z, in that order, whatever their case. German
    // and French sort ä and é next to a and e, so "école" < "ecrit" < "Eden" ranks by the letters
    // after the first. Turkish places ı between h and i. The C case folds "A" to "a" and then
    // ranks by code point: a < b < U+00E4 < U+0131.
    const Case cases[] = {
        {"Swedish: å, ä, ö after z",
         kLocaleSwedish,
         {u"\u00F6", u"\u00E4", u"z", u"\u00C5"},
         {u"z", u"\u00C5", u"\u00E4", u"\u00F6"}},
        {"German: ä with a",
         kLocaleGerman,
         {u"z", u"b", u"\u00C4pfel", u"apfel"},
         {u"apfel", u"\u00C4pfel", u"b", u"z"}},
        {"French: é with e",
         kLocaleFrench,
         {u"Eden", u"ecrit", u"\u00E9cole"},
         {u"\u00E9cole", u"ecrit", u"Eden"}},
        {"Turkish: dotless ı before i",
         kLocaleTurkish,
         {u"j", u"i", u"\u0131", u"h"},
         {u"h", u"\u0131", u"i", u"j"}},
        {"C: code points after case folding",
         kLocaleInvariant,
         {u"\u00E4", u"b", u"\u0131", u"A"},
         {u"A", u"b", u"\u00E4", u"\u0131"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sortedUnder(c.locale, c.lines), c.sorted) << c.what;
}

// IndexOfName matches the part before "=" and IndexOf matches the whole line, and the two must
// agree. 0 means the single line was found and -1 means it was not, so case may differ but accents
// and language-specific letters may not.
TEST(Collation, LookupsIgnoreCaseAsTheLanguageDoes)
{
    struct Case
    {
        const char* what;
        std::uint32_t locale;
        std::u16string line;
        std::u16string name;
        int found;
    };
    const Case cases[] = {
        {"German case", kLocaleGerman, u"\u00C4PFEL=1", u"\u00E4pfel", 0},
        {"German accent counts", kLocaleGerman, u"APFEL=1", u"\u00E4pfel", -1},
        {"French case", kLocaleFrench, u"\u00C9T\u00C9=1", u"\u00E9t\u00E9", 0},
        {"French accent counts", kLocaleFrench, u"ETE=1", u"\u00E9t\u00E9", -1},
        {"Swedish case", kLocaleSwedish, u"\u00D6L=1", u"\u00F6l", 0},
        {"Swedish ö is no o", kLocaleSwedish, u"OL=1", u"\u00F6l", -1},
        {"Turkish I is ı", kLocaleTurkish, u"ISPARTA=1", u"\u0131sparta", 0},
        {"Turkish İ is i", kLocaleTurkish, u"\u0130ZM\u0130R=1", u"izmir", 0},
        {"Turkish I is no i", kLocaleTurkish, u"ISPARTA=1", u"isparta", -1},
        {"C folds I to i", kLocaleInvariant, u"TITLE=1", u"title", 0},
    };
    for (const auto& c : cases) {
        // A fresh list per case keeps the previous case's locale and line out of the lookup.
        TWideStringList list;
        list.SetLocale(c.locale);
        list.Add(c.line);
        EXPECT_EQ(list.IndexOfName(c.name), c.found) << c.what;
        EXPECT_EQ(list.IndexOf(c.name + u"=1"), c.found) << c.what;
    }
}

TEST(Collation, LocaleIdentifiersBecomeLocaleNames)
{
    EXPECT_EQ(LocaleNameOf(kLocaleTurkish), "tr_TR");
    EXPECT_EQ(LocaleNameOf(kLocaleSwedish), "sv_SE");
    EXPECT_EQ(LocaleNameOf(kLocaleInvariant), "C");
    // An identifier missing from the table yields an empty name. The list then uses the
    // language-neutral order, which puts ä before b, unlike the C locale's code-point order.
    EXPECT_EQ(LocaleNameOf(0x0C0A), ""); // not in the table: the language-neutral order
    EXPECT_EQ(sortedUnder(0x0C0A, {u"b", u"\u00E4"}), (std::vector<std::u16string>{u"\u00E4", u"b"}));
}

TEST(Collation, TheDefaultIsTheUsersLocale)
{
    {
        const test::ScopedLocaleEnvironment env(nullptr, nullptr, "sv_SE.UTF-8");
        EXPECT_EQ(UserDefaultLocaleName(), "sv_SE");
        EXPECT_EQ(LocaleNameOf(kLocaleUserDefault), "sv_SE");
        TWideStringList list;
        // A list that was never given a locale reports kLocaleUserDefault and resolves it from the
        // environment when it sorts. Under sv_SE, ö follows z.
        EXPECT_EQ(list.Locale(), kLocaleUserDefault);
        list.Add(u"\u00F6");
        list.Add(u"z");
        list.Sort();
        EXPECT_EQ(list.Strings(0), u"z");
    }
    {
        // A list made after the variables change takes the new order.
        const test::ScopedLocaleEnvironment env(nullptr, nullptr, "de_DE.UTF-8");
        // Under de_DE, ö sorts with o, so it now comes before z.
        TWideStringList list;
        list.Add(u"z");
        list.Add(u"\u00F6");
        list.Sort();
        EXPECT_EQ(list.Strings(0), u"\u00F6");
    }
    {
        const test::ScopedLocaleEnvironment env(nullptr, "tr_TR.UTF-8", "de_DE.UTF-8");
        // The results show the precedence: the second value overrides the third, and the first
        // overrides both. Suffixes such as ".UTF-8" and "@euro" are dropped from the name.
        EXPECT_EQ(UserDefaultLocaleName(), "tr_TR");
    }
    {
        const test::ScopedLocaleEnvironment env("de_DE@euro", "tr_TR.UTF-8", "sv_SE.UTF-8");
        EXPECT_EQ(UserDefaultLocaleName(), "de_DE");
    }
    // "C.UTF-8", "POSIX" and an empty value all resolve to "C".
    for (const char* lang : {"C.UTF-8", "POSIX", ""}) {
        const test::ScopedLocaleEnvironment env(nullptr, nullptr, lang);
        EXPECT_EQ(UserDefaultLocaleName(), "C") << lang;
    }
}

TEST(Collation, ASortedListSortsAgainUnderANewLocale)
{
    TWideStringList list;
    list.SetLocale(kLocaleInvariant);
    for (const char16_t* line : {u"b", u"\u00E4", u"a"})
        list.Add(line);
    // A sorted list stays ordered. Under the C locale ä (U+00E4) ranks last, at index 2.
    list.SetSorted(true);
    EXPECT_EQ(list.Strings(2), u"\u00E4");
    // Changing the locale re-sorts the list: under German, ä falls between a and b at index 1.
    // Find then locates it from Ä because case is ignored.
    list.SetLocale(kLocaleGerman);
    EXPECT_EQ(list.Strings(1), u"\u00E4");
    int index = -1;
    EXPECT_TRUE(list.Find(u"\u00C4", index));
    EXPECT_EQ(index, 1);
}
