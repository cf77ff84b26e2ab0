// Routines on UTF-16 text: zero-terminated wide character buffers, the case-blind comparison
// by Unicode case folding, and trimming of blanks and control characters.
#pragma once

#include "components/core/types.h"

#include <cstddef>
#include <string_view>

namespace sv {

// A zeroed buffer for n characters; the block starts with a 32-bit field holding its total
// size in bytes (n x 2 + 4), and the caller gets the address after it. Free with WideStrDispose.
WideChar* WideStrAlloc(std::size_t n);
// A WideStrAlloc copy of the text with its terminator; nullptr for an empty text.
WideChar* WideStrNew(std::u16string_view text);
WideChar* WideStrNew(const WideChar* text);
// Frees a buffer from WideStrAlloc or WideStrNew; nothing for nullptr.
void WideStrDispose(WideChar* buffer);
// Characters before the terminator; 0 for nullptr.
std::size_t WideStrLen(const WideChar* buffer);
// Copies n characters (nothing when n <= 0) and returns dest.
WideChar* WideStrMove(WideChar* dest, const WideChar* source, std::ptrdiff_t n);
// The first place in text where pattern occurs; nullptr when either is missing or empty or
// there is no occurrence.
const WideChar* WideFindSubstring(const WideChar* text, const WideChar* pattern);
// Swaps the two bytes of every character before the terminator, in place.
void WideSwapByteOrder(WideChar* buffer);

// Compares the case-folded texts unit by unit in code-point order (surrogates after every
// other unit): negative, 0 or positive.
int WideCompareFolded(std::u16string_view a, std::u16string_view b);
// False when the lengths differ; else true when the folded texts are equal.
bool WideSameStr(std::u16string_view a, std::u16string_view b);
// The text without leading and trailing white space and control characters.
WideString WideTrim(std::u16string_view text);

} // namespace sv
