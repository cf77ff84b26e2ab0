// Reading the embedded Unicode data resources.
#include "components/core/unicode_data_internal.h"
#include "components/core/unicode_resources.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace sv {

// Hands out count bytes at the read position and advances it, or throws runtime_error when fewer
// remain, leaving the position unchanged; comparing against the remaining size cannot overflow the
// way pos_ + count could.
const unsigned char* UnicodeResourceReader::take(std::size_t count)
{
    if (data_.size() - pos_ < count) throw std::runtime_error("Erreur de lecture de flux");
    const unsigned char* p = data_.data() + pos_;
    pos_ += count;
    return p;
}

std::uint8_t UnicodeResourceReader::ReadByteValue()
{
    return *take(1);
}

// Four bytes taken as little-endian, so 01 00 00 80 reads as 0x80000001 and then becomes negative
// as int32.
std::int32_t UnicodeResourceReader::ReadInt32Value()
{
    const unsigned char* p = take(4);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Three little-endian bytes, so results are at most 0xFFFFFF.
UCS4 UnicodeResourceReader::ReadCodePoint24()
{
    const unsigned char* p = take(3);
    return static_cast<UCS4>(p[0]) | static_cast<UCS4>(p[1]) << 8 | static_cast<UCS4>(p[2]) << 16;
}

// Linear search for the first embedded resource whose name matches exactly; throws runtime_error
// when there is none.
UnicodeResourceReader OpenUnicodeData(const char* name)
{
    for (const auto& resource : EmbeddedUnicodeResources())
        if (std::strcmp(resource.name, name) == 0) return UnicodeResourceReader({resource.data, resource.size});
    throw std::runtime_error(std::string("Ressource ") + name + " introuvable");
}

} // namespace sv
