// Normalization checked against ICU, which carries the same Unicode version as the
// character database the tables are generated from.
#include "components/core/unicode_normalization.h"

#include <gtest/gtest.h>
#include <unicode/unorm2.h>
#include <unicode/utypes.h>

#include <random>
#include <string>
#include <vector>

using namespace sv;

namespace {

const UNormalizer2* icuForm(std::uint8_t form)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = nullptr;
    switch (form) {
    case 2:
        n = unorm2_getNFDInstance(&status);
        break;
    case 3:
        n = unorm2_getNFKCInstance(&status);
        break;
    case 4:
        n = unorm2_getNFKDInstance(&status);
        break;
    default:
        n = unorm2_getNFCInstance(&status);
        break;
    }
    EXPECT_TRUE(U_SUCCESS(status));
    return n;
}

std::u16string icuNormalize(const std::u16string& text, std::uint8_t form)
{
    UErrorCode status = U_ZERO_ERROR;
    std::u16string out(text.size() * 4 + 16, u'\0');
    const int32_t n = unorm2_normalize(icuForm(form), text.data(), static_cast<int32_t>(text.size()),
                                       out.data(), static_cast<int32_t>(out.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::u16string fromCodePoints(std::initializer_list<char32_t> cps)
{
    std::u16string s;
    for (char32_t cp : cps) {
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            s.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
            s.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            s.push_back(static_cast<char16_t>(cp));
        }
    }
    return s;
}

std::string hex(const std::u16string& s)
{
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

} // namespace

TEST(UnicodeNormalization, DocumentedCases)
{
    struct Case
    {
        std::u16string in;
        std::uint8_t form;
        std::u16string out;
    } cases[] = {
        {u"e\u0301", 1, u"\u00E9"},
        {u"\u00E9", 2, u"e\u0301"},
        {u"\u1100\u1161\u11A8", 1, u"\uAC01"},
        {u"\uAC00\u11A7", 1, u"\uAC00\u11A7"},   // U+11A7 is no trailing consonant
        {u"a\u0301\u0316", 2, u"a\u0316\u0301"}, // class 230 then 220 is reordered
        {u"a\u0301\u0300", 2, u"a\u0301\u0300"}, // equal classes keep their order
        {u"\U0001F3B5", 1, u"\U0001F3B5"},       // outside the BMP, unchanged
        {u"\uFA6C", 2, u"\U000242EE"},           // decomposes to a surrogate pair
        {u"\uFB03", 1, u"\uFB03"},               // NFC does not apply compatibility forms
        {u"ffi", 1, u"ffi"},                     // ... nor compose them
        {u"ffi", 3, u"ffi"},                     // NFKC does not compose "ffi" either
        {u"\uFB03", 3, u"ffi"},
        {u"x", 0, u"x"},
        {u"e\u0301", 0, u"e\u0301"}, // form 0 leaves the text alone
        {u"", 1, u""},
        {std::u16string{0xD800, u'a'}, 1, std::u16string{0xD800, u'a'}}, // lone surrogates pass
        {std::u16string{u'e', 0xDC00, 0x0301}, 1, std::u16string{u'e', 0xDC00, 0x0301}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideNormalize(c.in, c.form), c.out) << hex(c.in) << " form " << int(c.form);
}

TEST(UnicodeNormalization, HardCasesMatchIcu)
{
    const std::u16string cases[] = {
        u"\u1100\u1161\u11A8",                               // Hangul L V T
        u"\uAC00\u11A8",                                     // LV + T
        u"\uAC01\u11A8",                                     // LVT + T does not compose
        u"\u1100\u0301\u1161",                               // a mark between L and V blocks
        u"\uD55C\uAE00",                                     // precomposed syllables
        u"a\u0328\u0301\u0323\u0308",                        // several marks, mixed classes
        u"A\u030A\u0327",                                    // Å with cedilla
        u"\u212B",                                           // ANGSTROM SIGN, a singleton
        u"\u0958",                                           // composition exclusion
        u"\u0915\u093C",                                     // ... which stays decomposed
        u"\u0344",                                           // non-starter decomposition
        u"\u1E9B\u0323",                                     // long s with dot: NFKC differs
        u"\u0F73\u0F75\u0F81",                               // Tibetan vowel signs
        u"\u05B8\u05B9\u05B1\u0591\u05C3\u05B0\u05AC\u059F", // Hebrew marks
        u"\U0001D15E\U0001D165",                             // musical symbols (excluded, outside BMP)
        u"\U0001D160",
        u"\U00011099\U000110BA", // Kaithi: composes outside the BMP
        u"\U0002F800",           // CJK compatibility ideograph
        u"\u00C5\u0301\u0327",
        u"\u1E0B\u0323", // dot above then dot below
        u"\u0061\u0300\u0315\u0300\u05AE\u0300\u0062",
        u"\u03D3\u0308",
        u"\u01C4\u0323", // DŽ with mark
        u"\u3131\u314F", // compatibility jamo: NFKC composes
        u"\uFF76\uFF9E", // half-width katakana with voiced mark
        u"\u00BD\u2075",
        u"\u0B47\u0B3E\u0B57", // Oriya two-part vowels
        u"\u0CC6\u0CC2\u0CD5",
        u"Caf\u00E9 \u00C9t\u00E9 na\u0131\u0308ve",
    };
    for (const auto& text : cases)
        for (std::uint8_t form = 1; form <= 4; ++form)
            EXPECT_EQ(WideNormalize(text, form), icuNormalize(text, form))
                << hex(text) << " form " << int(form);
}

// Every BMP code point alone, and after a base letter followed by marks that it may combine
// or reorder with.
TEST(UnicodeNormalization, EveryBmpCodePointMatchesIcu)
{
    int failures = 0;
    for (char32_t cp = 0; cp <= 0xFFFF && failures < 20; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::u16string alone(1, static_cast<char16_t>(cp));
        const std::u16string context = u"a" + alone + u"\u0323\u0301";
        for (const auto& text : {alone, context}) {
            for (std::uint8_t form : {1, 2}) {
                const auto ours = WideNormalize(text, form);
                const auto icu = icuNormalize(text, form);
                if (ours != icu) {
                    ++failures;
                    ADD_FAILURE() << hex(text) << " form " << int(form) << ": " << hex(ours) << "!= ICU "
                                  << hex(icu);
                }
            }
        }
    }
}

// Two characters, a starter and any BMP code point: the shortest stretch that composes, in
// every form. The starters: plain and decomposable letters, jamo and syllables, and letters
// of scripts whose marks compose.
TEST(UnicodeNormalization, EveryBmpCodePointAfterAStarterMatchesIcu)
{
    const char16_t starters[] = {u'a',      u'A',      u'\u00E9', u'\u1100',
                                 u'\uAC00', u'\u0915', u'\u304B', u'\u0B47'};
    int failures = 0;
    for (char32_t cp = 0; cp <= 0xFFFF && failures < 20; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        for (char16_t starter : starters) {
            const std::u16string text{starter, static_cast<char16_t>(cp)};
            for (std::uint8_t form : {1, 2, 3, 4}) {
                const auto ours = WideNormalize(text, form);
                const auto icu = icuNormalize(text, form);
                if (ours != icu) {
                    ++failures;
                    ADD_FAILURE() << hex(text) << " form " << int(form) << ": " << hex(ours) << "!= ICU "
                                  << hex(icu);
                }
            }
        }
    }
}

TEST(UnicodeNormalization, CompatibilityFormsOfEveryCodePointMatchIcu)
{
    int failures = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && failures < 20; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const auto text = fromCodePoints({cp});
        for (std::uint8_t form : {1, 2, 3, 4}) {
            const auto ours = WideNormalize(text, form);
            const auto icu = icuNormalize(text, form);
            if (ours != icu) {
                ++failures;
                ADD_FAILURE() << hex(text) << " form " << int(form) << ": " << hex(ours) << "!= ICU "
                              << hex(icu);
            }
        }
    }
}

// Random sequences over the characters that interact most: jamo, marks of many classes,
// letters with and without decompositions, and characters outside the BMP.
TEST(UnicodeNormalization, RandomSequencesMatchIcu)
{
    const char32_t pool[] = {
        u'a',          u'e',          u'o',          u'A',          u'\u00E9',     u'\u00C5', u'\u0300',
        u'\u0301',     u'\u0308',     u'\u0316',     u'\u0323',     u'\u0327',     u'\u0328', u'\u0345',
        u'\u0344',     u'\u0958',     u'\u093C',     u'\u0915',     u'\u1100',     u'\u1161', u'\u11A8',
        u'\u11A7',     u'\uAC00',     u'\uAC01',     u'\u212B',     u'\u1E9B',     u'\u017F', u'\uFB03',
        u'\u3099',     u'\u304B',     u'\uFF76',     u'\uFF9E',     u'\u0F73',     u'\u0F71', u'\u0F72',
        U'\U0001D15E', U'\U0001D165', U'\U00011099', U'\U000110BA', U'\U0001F3B5', u'\u05B0', u'\u0591',
        u'\u0B47',     u'\u0B3E',     u'\u0B57',     u' '};
    std::mt19937 rng(12345);
    int failures = 0;
    for (int run = 0; run < 20000 && failures < 20; ++run) {
        std::u16string text;
        const int length = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < length; ++i)
            text += fromCodePoints({pool[rng() % std::size(pool)]});
        for (std::uint8_t form = 1; form <= 4; ++form) {
            const auto ours = WideNormalize(text, form);
            const auto icu = icuNormalize(text, form);
            if (ours != icu) {
                ++failures;
                ADD_FAILURE() << hex(text) << " form " << int(form) << ": " << hex(ours) << "!= ICU "
                              << hex(icu);
            }
        }
    }
}

// Long runs of marks of many classes, the kind of run that is sorted by merging rather than
// by insertion, with a starter now and then to end a run.
TEST(UnicodeNormalization, LongRunsOfMarksMatchIcu)
{
    const char32_t marks[] = {
        u'\u0300',     u'\u0301',     u'\u0308', u'\u0315', u'\u0316',     u'\u031B',     u'\u0323',
        u'\u0327',     u'\u0328',     u'\u0334', u'\u0345', u'\u0344',     u'\u05B0',     u'\u05B9',
        u'\u0591',     u'\u05AE',     u'\u093C', u'\u094D', u'\u0F71',     u'\u0F72',     u'\u0F74',
        u'\u0F80',     u'\u3099',     u'\u302A', u'\u302F', U'\U0001D165', U'\U0001D167', U'\U0001D16D',
        U'\U000110BA', U'\U0001E94A', u'\u0F73'};
    const char32_t starters[] = {u'a', u'e', u'\u00C5', u'\u1100', u'\u0915'};
    std::mt19937 rng(4711);
    int failures = 0;
    for (int run = 0; run < 100 && failures < 10; ++run) {
        std::u16string text = fromCodePoints({starters[rng() % std::size(starters)]});
        const int length = 9 + static_cast<int>(rng() % 2000);
        for (int i = 0; i < length; ++i) {
            const bool starter = rng() % 500 == 0;
            text += fromCodePoints(
                {starter ? starters[rng() % std::size(starters)] : marks[rng() % std::size(marks)]});
        }
        for (std::uint8_t form = 1; form <= 4; ++form) {
            const auto ours = WideNormalize(text, form);
            if (ours != icuNormalize(text, form)) {
                ++failures;
                ADD_FAILURE() << "run " << run << " of " << text.size() << " units, form " << int(form);
            }
        }
    }
}

// One letter and a million marks in the wrong order (class 230 before class 220, again and
// again), as a tag may hold them. Sorted by merging this takes a fraction of a second; an
// insertion sort moves every mark past half the run and takes minutes, and the time limit of
// this test file (tests/components/core/CMakeLists.txt) fails it.
TEST(UnicodeNormalization, WorstCaseRunOfMarksIsSortedInLinearLogarithmicTime)
{
    constexpr std::size_t kPairs = 1 << 19;
    std::u16string text = u"a";
    for (std::size_t i = 0; i < kPairs; ++i)
        text += u"\u0301\u0316";
    const std::u16string below(kPairs, u'\u0316'), above(kPairs, u'\u0301');
    EXPECT_TRUE(WideNormalize(text, 2) == u"a" + below + above);
    // The first acute composes with the letter past the marks below it; each later one is
    // blocked by the acute before it.
    EXPECT_TRUE(WideNormalize(text, 1) == u"\u00E1" + below + above.substr(1));
}

TEST(UnicodeNormalization, PartsOfTheAlgorithm)
{
    EXPECT_EQ(WideDecompose(u"\u1E9B", false), u"\u017F\u0307");
    EXPECT_EQ(WideDecompose(u"\u1E9B", true), u"s\u0307");
    EXPECT_EQ(WideDecompose(u"\uAC01", false), u"\u1100\u1161\u11A8");
    EXPECT_EQ(WideCanonicalOrder(u"a\u0301\u0316b\u0301\u0316"), u"a\u0316\u0301b\u0316\u0301");
    EXPECT_EQ(WideCompose(u"e\u0301\u1100\u1161", false), u"\u00E9\uAC00");
    EXPECT_EQ(WideCompose(u"ffi", true), u"ffi");
}
