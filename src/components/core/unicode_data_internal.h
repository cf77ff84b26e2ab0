// Pieces shared by the Unicode data tables and the normalization and text routines built on
// them; not for use outside the core library.
#pragma once

#include "components/core/types.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sv {

constexpr std::uint8_t kNoDecomposition = 0xFF;

// Typed little-endian reads over one embedded "UNICODEDATA" resource; a read past the end
// raises the stream read error.
class UnicodeResourceReader
{
public:
    explicit UnicodeResourceReader(std::span<const unsigned char> data) : data_(data) {}
    bool AtEnd() const { return pos_ >= data_.size(); }
    std::uint8_t ReadByteValue();
    std::int32_t ReadInt32Value();
    UCS4 ReadCodePoint24();

private:
    const unsigned char* take(std::size_t count);
    std::span<const unsigned char> data_;
    std::size_t pos_ = 0;
};

// The named resource; raises the resource-not-found error when the program carries none.
UnicodeResourceReader OpenUnicodeData(const char* name);

// GetDecomposition with the Hangul answer written into the caller's buffer.
std::span<const UCS4> DecompositionOf(UCS4 cp, bool compatible, UCS4 (&hangul)[3]);

// Appends the case-folded form of cp as UTF-16.
void AppendFoldedChar(WideString& out, UCS4 cp);

} // namespace sv
