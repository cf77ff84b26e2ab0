// Internationalised host names: Punycode (RFC 3492) and the label rules of the suite.
#pragma once

#include "components/core/types.h"

#include <string>
#include <string_view>

namespace sv {

// The RFC's encoder and decoder (base 36, tmin 1, tmax 26, skew 38, damp 700, bias 72, n 128,
// delimiter "-"); false on overflow or bad input. A code point below 128 is basic.
bool NetPunyEncode(std::u32string_view input, std::string& output);
bool NetPunyDecode(std::string_view input, std::u32string& output);

// False for characters up to ",", for "." and "/", 58-64, 91-96 and 123-127.
bool NetIdnLabelAllowed(UCS4 c);

// One label to ASCII ("xn--" + Punycode when it holds a character above 127). With strict every
// character must be allowed and the label may neither start nor end with "-"; the result must
// be 1-63 characters. failed is set on any failure (the result is then empty).
std::string NetIdnLabelToAscii(std::u32string_view label, bool strict, bool& failed);

// A host to ASCII, label by label (separators ".", U+3002, U+FF0E, U+FF61; the last label always
// strict). An all-ASCII host is returned as is.
std::string NetIdnToAscii(std::u16string_view host, bool strict, bool& failed);
// Non-strict NetIdnToAscii, falling back to the host's plain UTF-8 when that fails.
std::string NetHostToAscii(std::u16string_view host);
// "xn--" labels decoded when encoding them back gives the same label (ASCII case ignored).
WideString NetIdnToUnicode(std::string_view host);

} // namespace sv
