// Storage of the integer grid.
#include "components/graphics/ordinal_maps.h"

namespace sv {

void TIntegerMap::ResizeStorage(int32_t width, int32_t height)
{
    bits_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (bits_.empty()) bits_.shrink_to_fit();
}

} // namespace sv
