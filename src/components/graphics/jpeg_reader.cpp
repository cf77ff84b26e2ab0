// JPEG decoding: libjpeg-turbo writes straight into 32-bit BGRA rows, which are TColor32 in
// memory on this little-endian platform.
#include "components/graphics/jpeg_reader.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "components/core/memory_stream.h"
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

// The box a picture is decoded for; none decodes at full size.
struct DecodeBox
{
    int width = 0;
    int height = 0;
    bool fill = false;
    bool none() const { return width <= 0 || height <= 0; }
};

// Eighths of the full size the picture is decoded at: the least that keeps it at least as
// large as it is shown in box (libjpeg rounds a scaled size up, so n/8 of a side is never less
// than that side times n/8).
unsigned scaleEighths(JDIMENSION width, JDIMENSION height, const DecodeBox& box)
{
    if (box.none()) return 8;
    const double across = static_cast<double>(box.width) / width;
    const double down = static_cast<double>(box.height) / height;
    const double factor = box.fill ? std::max(across, down) : std::min(across, down);
    if (factor >= 1) return 8;
    return std::clamp(static_cast<unsigned>(std::ceil(factor * 8)), 1u, 8u);
}

int64_t declaredPixels(const jpeg_decompress_struct& info)
{
    return static_cast<int64_t>(info.image_width) * info.image_height;
}

// A progressive picture of thousands of scans costs a pass over the whole picture each. Called
// as the decoder goes, and as soon as it has read the header of a new scan.
extern "C" void onJpegProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    const int scans = decompress->input_scan_number;
    if (scans > kMaxJpegScans) {
        std::snprintf(errors->message, sizeof errors->message, "JPEG picture of more than %d scans",
                      kMaxJpegScans);
        std::longjmp(errors->jump, 1);
    }
    const int64_t pixels = std::max<int64_t>(declaredPixels(*decompress), 1);
    if (pixels * scans > kMaxJpegPixelScans) {
        std::snprintf(errors->message, sizeof errors->message,
                      "JPEG picture of %u x %u pixels in more than %lld scans, more than the %lld pixels "
                      "times scans a picture may have",
                      decompress->image_width, decompress->image_height,
                      static_cast<long long>(kMaxJpegPixelScans / pixels),
                      static_cast<long long>(kMaxJpegPixelScans));
        std::longjmp(errors->jump, 1);
    }
}

// What the decoder keeps of a picture in several scans until its last one: every coefficient
// block of every component, in rows and columns rounded up to the component's sampling.
int64_t coefficientBytes(const jpeg_decompress_struct& info)
{
    int64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto roundUp = [](int64_t value, int64_t step) { return (value + step - 1) / step * step; };
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) *
                 static_cast<int64_t>(sizeof(JBLOCK));
    }
    return bytes;
}

// Decodes into picture; answers false with the decoder's message. Nothing with a destructor
// is created between setjmp and the decoder calls that may jump back.
bool decode(const uint8_t* data, size_t size, const DecodeBox& box, TRawPicture& picture, int& declaredWidth,
            int& declaredHeight, char* message)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    jpeg_progress_mgr progress;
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
    info.mem->max_memory_to_use = kMaxJpegDecoderMemory;
    progress.progress_monitor = onJpegProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (declaredPixels(info) > kJpegBombPixels) {
        std::snprintf(message, JMSG_LENGTH_MAX,
                      "JPEG picture declares %u x %u pixels, more than the %lld a picture may have",
                      info.image_width, info.image_height, static_cast<long long>(kJpegBombPixels));
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (jpeg_has_multiple_scans(&info) && coefficientBytes(info) > kMaxJpegCoefficientBytes) {
        std::snprintf(message, JMSG_LENGTH_MAX,
                      "JPEG picture of %u x %u pixels in several scans takes %lld bytes to decode, more than "
                      "the %lld a picture may take",
                      info.image_width, info.image_height, static_cast<long long>(coefficientBytes(info)),
                      static_cast<long long>(kMaxJpegCoefficientBytes));
        jpeg_destroy_decompress(&info);
        return false;
    }
    declaredWidth = static_cast<int>(info.image_width);
    declaredHeight = static_cast<int>(info.image_height);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    info.scale_num = scaleEighths(info.image_width, info.image_height, box);
    info.scale_denom = 8;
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

TRawPicture readJpeg(TStream& stream, const DecodeBox& box, int* declaredWidth, int* declaredHeight)
{
    const int64_t length = stream.GetSize() - stream.Position();
    if (length <= 0 || length > kMaxJpegFileSize) throw EInvalidGraphic(SInvalidBitmap);
    // A picture in memory is decoded where it lies; another stream's is read into a copy.
    const uint8_t* bytes = nullptr;
    std::vector<uint8_t> copy;
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream); memory != nullptr && memory->Memory()) {
        bytes = static_cast<const uint8_t*>(memory->Memory()) + stream.Position();
        stream.Seek(length, TSeekOrigin::soCurrent);
    } else {
        copy.resize(static_cast<size_t>(length));
        stream.ReadBuffer(copy.data(), length);
        bytes = copy.data();
    }
    TRawPicture picture;
    char message[JMSG_LENGTH_MAX] = {};
    int width = 0, height = 0;
    if (!decode(bytes, static_cast<size_t>(length), box, picture, width, height, message))
        throw EInvalidGraphic(message);
    if (declaredWidth != nullptr) *declaredWidth = width;
    if (declaredHeight != nullptr) *declaredHeight = height;
    return picture;
}

} // namespace

TRawPicture ReadJpegPicture(TStream& stream)
{
    return readJpeg(stream, {}, nullptr, nullptr);
}

TRawPicture ReadJpegPictureForBox(TStream& stream, int boxWidth, int boxHeight, bool fill, int* declaredWidth,
                                  int* declaredHeight)
{
    return readJpeg(stream, {boxWidth, boxHeight, fill}, declaredWidth, declaredHeight);
}

} // namespace sv
