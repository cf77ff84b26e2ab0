// The languages a language pack can be made for (16-bit language identifiers as the packs'
// file names carry them, with their English names) and the character-set codes packs store.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sv {

struct LanguageTableRow
{
    std::uint16_t id;
    const char* name;
};

struct CharsetTableRow
{
    std::uint8_t code;
    const char* description;
    bool rightToLeft;
};

inline constexpr std::size_t kLanguageTableSize = 146;
// Row 0 is the neutral language, which no pack is made for.
extern const std::array<LanguageTableRow, kLanguageTableSize> kLanguageTable;
extern const std::array<CharsetTableRow, 19> kCharsetTable;

// The English name of a language identifier; empty when the table does not hold it.
std::string LanguageNameOfId(std::uint16_t id);

} // namespace sv
