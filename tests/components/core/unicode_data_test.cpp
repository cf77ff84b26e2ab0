// The generated character tables checked against ICU (same Unicode version).
#include "components/core/unicode_data.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <thread>
#include <vector>

using namespace sv;

namespace {

std::u16string units(char32_t cp)
{
    // A BMP value fits one UTF-16 unit. Above that, the value minus 0x10000 is split into 10-bit
    // halves: 0x10400 gives 0x400, so 0xD801 then 0xDC00.
    if (cp <= 0xFFFF) return std::u16string(1, static_cast<char16_t>(cp));
    cp -= 0x10000;
    return {static_cast<char16_t>(0xD800 | (cp >> 10)), static_cast<char16_t>(0xDC00 | (cp & 0x3FF))};
}

std::u16string icuFold(char32_t cp)
{
    const auto in = units(cp);
    UErrorCode status = U_ZERO_ERROR;
    char16_t out[16];
    // This is ICU full case folding with default options, so the result may be longer than the
    // input, as when 0xDF folds to "ss". A failed status marks the test failed, but the n units
    // are still returned.
    const int32_t n =
        u_strFoldCase(out, 16, in.data(), static_cast<int32_t>(in.size()), U_FOLD_CASE_DEFAULT, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    return std::u16string(out, static_cast<std::size_t>(n));
}

// Our category index for ICU's general category.
int categoryOf(int8_t icu)
{
    // Each assigned ICU general category maps to one cc constant; anything else falls to the
    // default.
    switch (icu) {
    case U_UPPERCASE_LETTER:
        return ccLetterUppercase;
    case U_LOWERCASE_LETTER:
        return ccLetterLowercase;
    case U_TITLECASE_LETTER:
        return ccLetterTitlecase;
    case U_NON_SPACING_MARK:
        return ccMarkNonSpacing;
    case U_COMBINING_SPACING_MARK:
        return ccMarkSpacingCombining;
    case U_ENCLOSING_MARK:
        return ccMarkEnclosing;
    case U_DECIMAL_DIGIT_NUMBER:
        return ccNumberDecimalDigit;
    case U_LETTER_NUMBER:
        return ccNumberLetter;
    case U_OTHER_NUMBER:
        return ccNumberOther;
    case U_SPACE_SEPARATOR:
        return ccSeparatorSpace;
    case U_LINE_SEPARATOR:
        return ccSeparatorLine;
    case U_PARAGRAPH_SEPARATOR:
        return ccSeparatorParagraph;
    case U_CONTROL_CHAR:
        return ccOtherControl;
    case U_FORMAT_CHAR:
        return ccOtherFormat;
    case U_SURROGATE:
        return ccOtherSurrogate;
    case U_PRIVATE_USE_CHAR:
        return ccOtherPrivate;
    case U_MODIFIER_LETTER:
        return ccLetterModifier;
    case U_OTHER_LETTER:
        return ccLetterOther;
    case U_CONNECTOR_PUNCTUATION:
        return ccPunctuationConnector;
    case U_DASH_PUNCTUATION:
        return ccPunctuationDash;
    case U_START_PUNCTUATION:
        return ccPunctuationOpen;
    case U_END_PUNCTUATION:
        return ccPunctuationClose;
    case U_INITIAL_PUNCTUATION:
        return ccPunctuationInitialQuote;
    case U_FINAL_PUNCTUATION:
        return ccPunctuationFinalQuote;
    case U_OTHER_PUNCTUATION:
        return ccPunctuationOther;
    case U_MATH_SYMBOL:
        return ccSymbolMath;
    case U_CURRENCY_SYMBOL:
        return ccSymbolCurrency;
    case U_MODIFIER_SYMBOL:
        return ccSymbolModifier;
    case U_OTHER_SYMBOL:
        return ccSymbolOther;
    default:
        return -1; // unassigned: no entry
    }
}

} // namespace

TEST(UnicodeData, DocumentedCases)
{
    EXPECT_TRUE(UnicodeIsWhiteSpace(0x20));
    EXPECT_TRUE(UnicodeIsWhiteSpace(0x3000));
    EXPECT_TRUE(UnicodeIsWhiteSpace(0x09));
    EXPECT_FALSE(UnicodeIsWhiteSpace(u'x'));
    EXPECT_TRUE(UnicodeIsControl(0x09));
    // 0x200D counts here although it is a format character among the general categories, so
    // UnicodeIsControl covers more than the control category.
    EXPECT_TRUE(UnicodeIsControl(0x200D));
    EXPECT_FALSE(UnicodeIsControl(u'x'));
    // Folding can change length: 0xDF becomes two letters, and 0x10400 folds to another character
    // outside the BMP.
    EXPECT_EQ(WideFoldCaseChar(0xDF), u"ss");
    EXPECT_EQ(WideFoldCaseChar(0x41), u"a");
    EXPECT_EQ(WideFoldCaseChar(0x10400), u"\U00010428");
    EXPECT_EQ(WideFoldCaseChar(u'1'), u"1");
    // Cherokee capitals fold to themselves although they have a lower case.
    EXPECT_EQ(WideFoldCaseChar(0x13A0), u"\u13A0");
    EXPECT_EQ(WideFoldCaseChar(0xAB70), u"\u13A0");
    // CaseLookup returns only real changes. An empty result means the character maps to itself, as
    // for 0x1C5 under title case and a digit under upper case.
    ASSERT_EQ(CaseLookup(0x41, ckLower).size(), 1u);
    EXPECT_EQ(CaseLookup(0x61, ckUpper)[0], 0x41u);
    ASSERT_EQ(CaseLookup(0x1C4, ckTitle).size(), 1u);
    EXPECT_EQ(CaseLookup(0x1C4, ckTitle)[0], 0x1C5u);
    EXPECT_TRUE(CaseLookup(0x1C5, ckTitle).empty()); // already title case
    EXPECT_TRUE(CaseLookup(u'1', ckUpper).empty());
    EXPECT_EQ(CanonicalCombiningClass(0x301), 230);
    EXPECT_EQ(CanonicalCombiningClass(0x316), 220);
    EXPECT_EQ(CanonicalCombiningClass(u'a'), 0);
    // With false only canonical decompositions apply: the Hangul syllable splits into three jamo,
    // while the ligature 0xFB03 decomposes only once compatibility forms are included.
    EXPECT_EQ(GetDecomposition(0xAC01, false).size(), 3u);
    EXPECT_TRUE(GetDecomposition(0xFB03, false).empty());
    EXPECT_EQ(GetDecomposition(0xFB03, true).size(), 3u);
    // ComposePair returns 0 when the pair does not compose.
    EXPECT_EQ(ComposePair(u'e', 0x301), 0xE9u);
    EXPECT_EQ(ComposePair(0x915, 0x93C), 0u); // excluded from composition
    EXPECT_EQ(ComposePair(u'f', u'f'), 0u);   // compatibility forms never compose
    EXPECT_TRUE(IsCompositionSecond(0x301));
    EXPECT_FALSE(IsCompositionSecond(u'a'));
    EXPECT_GE(MaxCompositionLength(), 2u);
}

TEST(UnicodeData, GeneralCategoriesMatchIcu)
{
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const int expected = categoryOf(u_charType(static_cast<UChar32>(cp)));
        if (expected < 0) {
            // ccAssigned works as a set member covering every assigned category, so an unassigned
            // code point must match nothing in it.
            ASSERT_FALSE(CategoryLookup(cp, {ccAssigned})) << std::hex << unsigned(cp);
            continue;
        }
        // A set holding only the expected category must match, as must the ccAssigned set. ASSERT
        // stops at the first mismatch, so a bad table reports one code point rather than
        // thousands.
        TCharacterCategories one;
        one.Include(static_cast<unsigned>(expected));
        ASSERT_TRUE(CategoryLookup(cp, one)) << std::hex << unsigned(cp);
        ASSERT_TRUE(CategoryLookup(cp, {ccAssigned})) << std::hex << unsigned(cp);
    }
}

TEST(UnicodeData, CaseFoldingMatchesIcu)
{
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogate code points are skipped, so only scalar values are compared.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        ASSERT_EQ(WideFoldCaseChar(cp), icuFold(cp)) << std::hex << unsigned(cp);
    }
}

// Full upper and lower case mappings of single characters (the root locale, no context).
TEST(UnicodeData, CaseMappingsMatchIcu)
{
    using IcuMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);
    const struct
    {
        TCaseKind kind;
        IcuMap icu;
    } maps[] = {{ckUpper, u_strToUpper}, {ckLower, u_strToLower}};
    for (const auto& map : maps) {
        for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            const auto in = units(cp);
            char16_t out[16];
            UErrorCode status = U_ZERO_ERROR;
            // The empty locale name selects root rules, matching mappings that take no context.
            const int32_t n = map.icu(out, 16, in.data(), static_cast<int32_t>(in.size()), "", &status);
            ASSERT_TRUE(U_SUCCESS(status));
            std::u16string ours;
            for (char32_t c : CaseLookup(cp, map.kind)) ours += units(c);
            // An empty CaseLookup means no change, so the character itself is the expected
            // mapping.
            if (ours.empty()) ours = in;
            ASSERT_EQ(ours, std::u16string(out, static_cast<std::size_t>(n))) << std::hex << unsigned(cp);
        }
    }
}

TEST(UnicodeData, CombiningClassesAndDecompositionsMatchIcu)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        ASSERT_EQ(CanonicalCombiningClass(cp), u_getCombiningClass(static_cast<UChar32>(cp)))
            << std::hex << unsigned(cp);
        char16_t buffer[32];
        status = U_ZERO_ERROR;
        // ICU returns a negative length when there is no decomposition, which must match an empty
        // result from us. Because NFD's decomposition is complete, GetDecomposition must return
        // the fully recursive form.
        const int32_t n = unorm2_getDecomposition(nfd, static_cast<UChar32>(cp), buffer, 32, &status);
        std::u16string ours;
        for (char32_t c : GetDecomposition(cp, false))
            ours += units(c);
        ASSERT_EQ(ours, n < 0 ? std::u16string() : std::u16string(buffer, static_cast<std::size_t>(n)))
            << std::hex << unsigned(cp);
    }
}

TEST(UnicodeData, BlocksCalledPlainHoldNothingNormalizationTouches)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
    ASSERT_TRUE(U_SUCCESS(status));
    int plainBlocks = 0;
    // Blocks are 256 code points, so this visits 4352 block starts and checks every code point of
    // each plain one.
    for (char32_t block = 0; block <= 0x10FFFF; block += 256) {
        if (!NormalizationBlockIsPlain(block)) continue;
        ++plainBlocks;
        for (char32_t cp = block; cp < block + 256; ++cp) {
            const auto c = static_cast<UChar32>(cp);
            char16_t buffer[32];
            status = U_ZERO_ERROR;
            ASSERT_EQ(u_getCombiningClass(c), 0) << std::hex << unsigned(cp);
            // A negative raw NFKD length means no decomposition of either kind.
            ASSERT_LT(unorm2_getRawDecomposition(nfkd, c, buffer, 32, &status), 0) << std::hex << unsigned(cp);
            // "Maybe" marks a character that can compose with the one before it.
            ASSERT_EQ(u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK), UNORM_YES) << std::hex << unsigned(cp);
        }
    }
    // At least 3000 of the 4352 blocks must be plain, so a function that answers false everywhere
    // fails.
    EXPECT_GT(plainBlocks, 3000);
    // The BMP is asked character by character; these blocks hold decompositions, combining
    // marks or second characters of composing pairs.
    for (char32_t block : {0x0000u, 0xAC00u, 0x11000u, 0x11300u, 0x1D100u, 0x1D400u, 0x2F800u})
        EXPECT_FALSE(NormalizationBlockIsPlain(block)) << std::hex << unsigned(block);
}

TEST(UnicodeData, FirstUseFromManyThreadsLoadsOnce)
{
    // Whichever thread comes first loads; the others must see complete tables.
    std::vector<std::thread> threads;
    // This uses int rather than bool because std::vector<bool> packs elements into shared words,
    // so threads writing neighbouring results would race.
    std::vector<int> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&results, i] {
            results[i] = UnicodeIsWhiteSpace(0x3000) && CanonicalCombiningClass(0x301) == 230 &&
                         WideFoldCaseChar(0xDF) == u"ss" && ComposePair(u'e', 0x301) == 0xE9;
        });
    // Joining every thread before reading results orders their writes before the checks.
    for (auto& t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 1);
}
