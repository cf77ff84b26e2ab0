// The streamed "WideStrings" property of a wide string list, kept the way the bitmap keeps its
// "Data" property: whether a form writes it at all, and its value. A value is a value-kind
// byte and the text. Writing stores the text as a wide string; reading also takes an 8-bit
// string (read as UTF-8, the system code page here). A value of another kind, or longer than
// what the stream holds, raises EReadError and leaves the list as it was.
#pragma once

#include <cstdint>

namespace sv {

class TStream;
class TWideStrings;

inline constexpr const char* kWideStringsProperty = "WideStrings";

// Value kinds of a streamed property value, as forms store them.
enum class TStreamValueKind : std::uint8_t
{
    vaString = 6,      // 8-bit, one length byte
    vaLString = 12,    // 8-bit, 32-bit length
    vaWString = 18,    // UTF-16 code units, 32-bit count
    vaUTF8String = 20, // UTF-8, 32-bit length
};

// Written when the list differs from its ancestor; without one, when it is not empty.
bool WideStringsDiffers(const TWideStrings& list, const TWideStrings* ancestor);
void WriteWideStrings(const TWideStrings& list, TStream& stream);
void ReadWideStrings(TWideStrings& list, TStream& stream);

} // namespace sv
