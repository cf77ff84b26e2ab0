// BMP reader: any bytes either load as a bitmap or raise one of the library's errors.
#include <cstddef>
#include <cstdint>

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/graphics/bitmap32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sv::TCustomMemoryStream stream(data, static_cast<int64_t>(size));
    sv::TCustomBitmap32 bitmap;
    try {
        bitmap.LoadFromStream(stream);
        // Touch every pixel so a wrong size shows up under the sanitizers.
        uint32_t sum = 0;
        for (int32_t y = 0; y < bitmap.Height() && !bitmap.IsEmpty(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x)
                sum += bitmap.GetPixel(x, y);
        (void)sum;
    } catch (const sv::Exception&) {
    }
    return 0;
}
