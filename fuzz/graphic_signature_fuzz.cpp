// Graphic-signature look-up: any bytes name at most one registered class, and the answer
// depends only on the bytes the signatures cover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "components/graphics/graphic_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string found = sv::GraphicClassOfBytes(data, size);
    const size_t span = sv::GraphicSignatureSpan();
    if (size > span) {
        std::vector<uint8_t> head(data, data + span);
        if (sv::GraphicClassOfBytes(head.data(), head.size()) != found) std::abort();
    }
    if (!found.empty()) {
        bool listed = false;
        for (const sv::TGraphicSignature& row : sv::GraphicSignatures())
            listed = listed || row.graphicClass == found;
        if (!listed) std::abort();
    }
    return 0;
}
