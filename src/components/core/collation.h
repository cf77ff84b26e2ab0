// Case-blind, locale-aware comparison of UTF-16 texts: the order and equality of the wide string
// list's lines under the list's locale.
//
// A locale is a Windows locale identifier, as the lists carry it; LocaleNameOf turns it into a
// POSIX locale name (de_DE, sv_SE, ...). The comparison is ICU's collator for that name at
// secondary strength: letters and accents count, case does not (in Turkish, I goes with ı and
// İ with i). ICU is opened at run time by its soname (libicui18n.so.<major of the ICU this
// program was built beside>), never linked. In the "C" locale, and when ICU cannot be opened,
// texts compare by code point after Unicode case folding (WideCompareFolded), which is also the
// stable order for keys and paths that must not depend on anybody's language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

// Locale identifiers with a meaning of their own.
constexpr std::uint32_t kLocaleUserDefault = 0x0400;   // LC_ALL, LC_COLLATE or LANG
constexpr std::uint32_t kLocaleSystemDefault = 0x0800; // the same here: one user, one setting
constexpr std::uint32_t kLocaleInvariant = 0x007F;     // the "C" locale: code-point order

// Identifiers of the languages the program is known to be run in.
constexpr std::uint32_t kLocaleEnglishUS = 0x0409;
constexpr std::uint32_t kLocaleGerman = 0x0407;
constexpr std::uint32_t kLocaleFrench = 0x040C;
constexpr std::uint32_t kLocaleSwedish = 0x041D;
constexpr std::uint32_t kLocaleTurkish = 0x041F;

// The POSIX locale name a comparison under this identifier uses: "C" for the invariant locale,
// the user's default for the two defaults, the table's name for a known identifier, and ""
// (the language-neutral order) for any other.
std::string LocaleNameOf(std::uint32_t locale);

// The collation locale of the environment (LC_ALL, then LC_COLLATE, then LANG; the first that
// is set and not empty), without its code set and modifier ("de_DE.UTF-8" gives "de_DE");
// "C" when none is set or the setting is "C" or "POSIX".
std::string UserDefaultLocaleName();

// One locale's comparison rules, made once per locale name and shared by every list of that
// locale on any thread; never freed.
class TCollation;

// The rules for a locale identifier; null means code-point order after case folding.
const TCollation* CollationOf(std::uint32_t locale);
const TCollation* CollationOfName(const std::string& localeName);

// Negative, 0 or positive, as a sorts before, with or after b under the rules.
int WideCompareCollated(const TCollation* collation, std::u16string_view a, std::u16string_view b);

// True when ICU's collator could be opened.
bool CollationLibraryLoaded();

} // namespace sv
