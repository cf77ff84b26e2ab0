// GIF reader: any bytes either load (every frame decoded) or raise one of the library's errors.
#include <cstddef>
#include <cstdint>

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/graphics/gif_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sv::TCustomMemoryStream stream(data, static_cast<int64_t>(size));
    sv::TVcGIFImage image;
    try {
        image.LoadFromStream(stream);
        uint32_t sum = 0;
        for (int f = 0; f < image.FrameCount(); ++f) {
            sv::TVcGIFFrame& frame = image.Frame(f);
            try {
                for (int32_t y = 0; y < frame.Height(); ++y)
                    for (int32_t x = 0; x < frame.Width(); ++x) sum += frame.PixelArgb(x, y);
            } catch (const sv::Exception&) {
            }
        }
        (void)sum;
    } catch (const sv::Exception&) {
    }
    return 0;
}
