// Conversion from the class library's colour values.
#include "components/graphics/color32.h"

namespace sv {

TColor32 Color32FromWinColor(int32_t winColor, const uint32_t* systemColors, int systemColorCount)
{
    uint32_t value = static_cast<uint32_t>(winColor);
    if (winColor < 0) {
        const int index = static_cast<int>(value & 0xFF);
        value = (systemColors != nullptr && index < systemColorCount) ? systemColors[index] : 0;
    }
    // 0x00BBGGRR -> 0xFFRRGGBB
    return 0xFF000000 | (value & 0xFF) << 16 | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

} // namespace sv
