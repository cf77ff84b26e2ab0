// UTF-8 and UTF-16 decoding and encoding, one code point at a time and whole strings.
//
// Positions are 1-based indices passed in and out; each routine advances past what it read
// or wrote. Malformed input never raises: it decodes to U+FFFD.
#pragma once

#include "components/core/types.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace sv {

// Code point of the UTF-8 sequence at pos (1-based). Overlong forms and truncated or broken
// sequences give U+FFFD; reads never go past the end of the text.
UCS4 Utf8GetNextChar(std::string_view text, std::size_t& pos);

// Code point at pos (1-based) of a UTF-16 text; a lone surrogate gives U+FFFD.
UCS4 Utf16GetNextChar(std::u16string_view text, std::size_t& pos);

// Writes cp as UTF-8 at pos into an already sized string; false (nothing written) when the
// bytes do not fit before the end.
bool Utf8SetNextChar(std::string& text, std::size_t& pos, UCS4 cp);

// Writes cp as one unit or a surrogate pair at pos into an already sized wide string.
bool WideAppendCodePoint(WideString& text, std::size_t& pos, UCS4 cp);

WideString Utf8ToWideText(std::string_view text);
std::string WideToUtf8Text(std::u16string_view text);

} // namespace sv
