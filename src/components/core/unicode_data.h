// The program's own Unicode character database: categories, case mappings, decompositions,
// canonical combining classes and compositions, read from the embedded "UNICODEDATA"
// resources. Each table is loaded on first use, under one lock shared by all of them, and
// never changes afterwards, so any thread may call these look-ups.
#pragma once

#include "components/core/types.h"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace sv {

enum TCharacterCategory : std::uint8_t
{
    ccLetterUppercase,
    ccLetterLowercase,
    ccLetterTitlecase,
    ccMarkNonSpacing,
    ccMarkSpacingCombining,
    ccMarkEnclosing,
    ccNumberDecimalDigit,
    ccNumberLetter,
    ccNumberOther,
    ccSeparatorSpace,
    ccSeparatorLine,
    ccSeparatorParagraph,
    ccOtherControl,
    ccOtherFormat,
    ccOtherSurrogate,
    ccOtherPrivate,
    ccOtherUnassigned,
    ccLetterModifier,
    ccLetterOther,
    ccPunctuationConnector,
    ccPunctuationDash,
    ccPunctuationOpen,
    ccPunctuationClose,
    ccPunctuationInitialQuote,
    ccPunctuationFinalQuote,
    ccPunctuationOther,
    ccSymbolMath,
    ccSymbolCurrency,
    ccSymbolModifier,
    ccSymbolOther,
    ccLeftToRight,
    ccLeftToRightEmbedding,
    ccLeftToRightOverride,
    ccRightToLeft,
    ccRightToLeftArabic,
    ccRightToLeftEmbedding,
    ccRightToLeftOverride,
    ccPopDirectionalFormat,
    ccEuropeanNumber,
    ccEuropeanNumberSeparator,
    ccEuropeanNumberTerminator,
    ccArabicNumber,
    ccCommonNumberSeparator,
    ccBoundaryNeutral,
    ccSegmentSeparator,
    ccWhiteSpace,
    ccOtherNeutrals,
    ccComposed,
    ccNonBreaking,
    ccSymmetric,
    ccHexDigit,
    ccQuotationMark,
    ccMirroring,
    ccAssigned,
    ccASCIIHexDigit,
    ccBidiControl,
    ccDash,
    ccDeprecated,
    ccDiacritic,
    ccExtender,
    ccHyphen,
    ccIdeographic,
    ccIDSBinaryOperator,
    ccIDSTrinaryOperator,
    ccJoinControl,
    ccLogicalOrderException,
    ccNonCharacterCodePoint,
    ccOtherAlphabetic,
    ccOtherDefaultIgnorableCodePoint,
    ccOtherGraphemeExtend,
    ccOtherIDContinue,
    ccOtherIDStart,
    ccOtherLowercase,
    ccOtherMath,
    ccOtherUppercase,
    ccPatternSyntax,
    ccPatternWhiteSpace,
    ccRadical,
    ccSoftDotted,
    ccSTerm,
    ccTerminalPunctuation,
    ccUnifiedIdeograph,
    ccVariationSelector
};

// A set of categories (88 bits, as the data carries them).
class TCharacterCategories
{
public:
    constexpr TCharacterCategories() = default;
    constexpr TCharacterCategories(std::initializer_list<TCharacterCategory> categories)
    {
        for (auto c : categories)
            Include(c);
    }
    constexpr void Include(unsigned category)
    {
        if (category < kBits) bits_[category / 8] |= static_cast<std::uint8_t>(1u << (category % 8));
    }
    constexpr bool Contains(unsigned category) const
    {
        return category < kBits && (bits_[category / 8] >> (category % 8)) & 1u;
    }
    constexpr bool Intersects(const TCharacterCategories& other) const
    {
        for (unsigned i = 0; i < sizeof bits_; ++i)
            if (bits_[i] & other.bits_[i]) return true;
        return false;
    }
    static constexpr unsigned kBits = 88;

private:
    std::uint8_t bits_[kBits / 8] = {};
};

enum TCaseKind : std::uint8_t
{
    ckFold = 0,
    ckLower = 1,
    ckTitle = 2,
    ckUpper = 3
};

// True when the character has at least one of the categories.
bool CategoryLookup(UCS4 cp, const TCharacterCategories& categories);
bool UnicodeIsWhiteSpace(UCS4 cp);
bool UnicodeIsControl(UCS4 cp);

// The case mapping list, empty when there is none. Asked for the fold mapping of a character
// that has none, it answers the lower-case mapping.
std::span<const UCS4> CaseLookup(UCS4 cp, TCaseKind kind);
// The folded form of a character (one or more code points, as UTF-16).
WideString WideFoldCaseChar(UCS4 cp);

// The full decomposition, empty when there is none (or when it is a compatibility one and
// compatible is false). Hangul syllables decompose by rule.
std::span<const UCS4> GetDecomposition(UCS4 cp, bool compatible);
// The decomposition's formatting tag: 0 canonical, 1-16 compatibility kinds; 0xFF for none.
std::uint8_t DecompositionTag(UCS4 cp);

std::uint8_t CanonicalCombiningClass(UCS4 cp);

// The character that the canonical pair (first, second) composes to, Hangul included; 0 when
// the pair does not compose. Composition exclusions never come back.
UCS4 ComposePair(UCS4 first, UCS4 second);
// True when the character can be the second of a composing pair.
bool IsCompositionSecond(UCS4 cp);
// True when none of the 256 characters from blockStart (a multiple of 256 beyond the BMP) has
// a combining class or a decomposition or can be the second of a composing pair; false when
// that is not known without asking for each.
bool NormalizationBlockIsPlain(UCS4 blockStart);
// The longest sequence the composition data holds.
unsigned MaxCompositionLength();

} // namespace sv
