// Unicode normalization of UTF-16 text: canonical and compatibility decomposition, canonical
// ordering of combining marks and canonical composition, giving the standard forms NFC, NFD,
// NFKC and NFKD. Unpaired surrogates pass through unchanged.
#pragma once

#include "components/core/types.h"

#include <cstdint>
#include <string_view>

namespace sv {

// Form numbers as the wide string list's NormalizationForm: 0 none, 1 NFC, 2 NFD, 3 NFKC,
// 4 NFKD; any other value means NFC.
WideString WideNormalize(std::u16string_view text, std::uint8_t form);

// Full decomposition (compatibility mappings too when compatible) followed by canonical
// ordering: NFD, or NFKD when compatible.
WideString WideDecompose(std::u16string_view text, bool compatible);

// Reorders each run of combining marks by canonical combining class, keeping the order of
// marks of equal class.
WideString WideCanonicalOrder(std::u16string_view text);

// Canonical composition of the text (Hangul included); applied to decomposed text it gives
// NFC. Compatibility mappings never compose, whatever compatible says: NFKC differs from NFC
// only by its decomposition.
WideString WideCompose(std::u16string_view text, bool compatible);

} // namespace sv
