// GIF reader: any bytes either load (every frame decoded) or raise one of the library's errors.
// The reader takes frames of up to 2^26 pixels, and this target reads each of their pixels: an
// input with a frame larger than kMaxFuzzFramePixels is not decoded here, so runs spend their
// time on the format's structure instead of filling huge pictures. The frame sizes come from a
// first read of the structure alone, before anything is decoded.
#include <cstddef>
#include <cstdint>

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/graphics/gif_image.h"

namespace {

constexpr std::int64_t kMaxFuzzFramePixels = std::int64_t(1) << 16;

bool HasLargeFrame(const uint8_t* data, size_t size)
{
    sv::TCustomMemoryStream stream(data, static_cast<int64_t>(size));
    sv::TVcGIFImage image;
    try {
        image.ReadGIF(static_cast<std::int64_t>(size), stream, false);
    } catch (const sv::Exception&) {
        // The frames read before the error count all the same.
    }
    for (const auto& frame : image.Frames)
        if (frame->Item && std::int64_t(frame->Item->Width) * frame->Item->Height > kMaxFuzzFramePixels)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (HasLargeFrame(data, size)) return 0;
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
