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

// Appends the case-folded form of cp as UTF-16.
void AppendFoldedChar(WideString& out, UCS4 cp);

} // namespace sv
