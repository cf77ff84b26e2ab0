// JPEG decoding: libjpeg-turbo writes straight into 32-bit BGRA rows, which are TColor32 in
// memory on this little-endian platform.
#include "components/graphics/jpeg_reader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "components/core/stream.h"
#include "components/graphics/picture_formats.h"
#include "components/graphics/px32_errors.h"

namespace sv {

namespace {

// A cover file larger than this is not a picture we want to hold in memory twice.
constexpr int64_t kMaxJpegFileSize = int64_t{256} << 20;

struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void onJpegError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings (corrupt but decodable data) are tolerated, as viewers do.
extern "C" void onJpegMessage(j_common_ptr, int) {}

// Decodes into picture; answers false with the decoder's message. Nothing with a destructor
// is created between setjmp and the decoder calls that may jump back.
bool decode(const std::vector<uint8_t>& data, TRawPicture& picture, char* message)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onJpegError;
    errors.base.emit_message = onJpegMessage;
    errors.message[0] = '\0';
    std::vector<uint8_t> cmykRow;
    if (setjmp(errors.jump)) {
        std::strcpy(message, errors.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_calc_output_dimensions(&info);
    if (!PictureSizeAcceptable(info.output_width, info.output_height)) {
        std::strcpy(message, SInvalidBitmap);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    picture.width = static_cast<int32_t>(info.output_width);
    picture.height = static_cast<int32_t>(info.output_height);
    picture.pixels.resize(static_cast<size_t>(info.output_width) * info.output_height);
    if (cmyk) cmykRow.resize(static_cast<size_t>(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        TColor32* out = &picture.pixels[static_cast<size_t>(info.output_scanline) * info.output_width];
        JSAMPROW row = cmyk ? cmykRow.data() : reinterpret_cast<JSAMPROW>(out);
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) {
            // Adobe writes inverted CMYK: each ink byte is already 255 - ink.
            for (JDIMENSION x = 0; x < info.output_width; ++x) {
                const uint8_t* p = &cmykRow[x * 4];
                out[x] = Color32(p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

TRawPicture ReadJpegPicture(TStream& stream)
{
    const int64_t length = stream.GetSize() - stream.Position();
    if (length <= 0 || length > kMaxJpegFileSize) throw EInvalidGraphic(SInvalidBitmap);
    std::vector<uint8_t> data(static_cast<size_t>(length));
    stream.ReadBuffer(data.data(), length);
    TRawPicture picture;
    char message[JMSG_LENGTH_MAX] = {};
    if (!decode(data, picture, message)) throw EInvalidGraphic(message);
    return picture;
}

} // namespace sv
