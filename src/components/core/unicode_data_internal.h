// Pieces shared by the Unicode data tables and the normalization and text routines built on
// them; not for use outside the core library.
#pragma once

#include "components/core/types.h"

#include <cstdint>
#include <span>

namespace sv {

constexpr std::uint8_t kNoDecomposition = 0xFF;

// GetDecomposition with the Hangul answer written into the caller's buffer.
std::span<const UCS4> DecompositionOf(UCS4 cp, bool compatible, UCS4 (&hangul)[3]);

// The combining classes of the BMP, loaded, indexed by code point (kMaxBmpCodePoint + 1
// entries): for loops that ask for every character's class.
const std::uint8_t* BmpCombiningClasses();

// The decomposition tags of the BMP (kNoDecomposition where there is none; Hangul syllables
// count as canonical), loaded, indexed by code point.
const std::uint8_t* BmpDecompositionTags();

// Appends the case-folded form of cp as UTF-16.
void AppendFoldedChar(WideString& out, UCS4 cp);

} // namespace sv
