// The JPEG reader on arbitrary bytes, at full size and at the size a cover is shown at (the
// first byte picks the box, and whether the picture fills or fits it). A picture either decodes
// within its limits or raises EInvalidGraphic: a decoded picture has as many pixels as its
// size says, a scaled one is never larger than the size it declares, and no declared size
// beyond the bomb limit is ever decoded.
#include "components/core/memory_stream.h"
#include "components/graphics/jpeg_reader.h"
#include "components/graphics/px32_errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::int64_t kMaxFullDecodePixels = 1 << 22;

void check(const sv::TRawPicture& picture)
{
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() !=
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const int side = 1 + (data[0] & 0x7F) * 4;
    const bool fill = (data[0] & 0x80) != 0;
    sv::TCustomMemoryStream stream(data + 1, static_cast<std::int64_t>(size - 1));
    try {
        int width = 0, height = 0;
        const sv::TRawPicture scaled = sv::ReadJpegPictureForBox(stream, side, side, fill, &width, &height);
        check(scaled);
        if (scaled.width > width || scaled.height > height ||
            static_cast<std::int64_t>(width) * height > sv::kJpegBombPixels)
            std::abort();
        // A picture declaring a large size costs a large full-size decode: the fuzzer's time
        // goes to small ones.
        if (static_cast<std::int64_t>(width) * height > kMaxFullDecodePixels) return 0;
        stream.SetPosition(0);
        const sv::TRawPicture full = sv::ReadJpegPicture(stream);
        check(full);
        if (full.width != width || full.height != height) std::abort();
    } catch (const sv::EInvalidGraphic&) {
    }
    return 0;
}
