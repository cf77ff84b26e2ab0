// The Unicode data resources carried inside the program, generated at build time from the
// Unicode Character Database (see unicode_data_gen.py and unicode_tables.cmake).
#pragma once

#include <cstddef>
#include <span>

namespace sv {

struct EmbeddedResource
{
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

// The six resources of type "UNICODEDATA": CATEGORIES, CASE, DECOMPOSITION, COMBINING,
// COMPOSITION and NUMBERS.
std::span<const EmbeddedResource> EmbeddedUnicodeResources();

} // namespace sv
