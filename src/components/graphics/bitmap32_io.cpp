// The bitmap's files and streams: 32-bit BMP read and written directly, other pictures through
// the picture loaders, and the streamed "Data" property.
#include <cstring>
#include <filesystem>

#include "components/core/handle_stream.h"
#include "components/core/memory_stream.h"
#include "components/core/safe_file.h"
#include "components/core/text_format.h"
#include "components/graphics/bitmap32.h"
#include "components/graphics/bmp_format.h"
#include "components/graphics/graphic_utils.h"
#include "components/graphics/picture_formats.h"
#include "components/graphics/px32_errors.h"

namespace sv {

namespace {

constexpr uint16_t kBmpQuickBitCount = 32;

// The bytes a width x height image needs after the current position, or an error before any
// allocation when the stream cannot hold them or the size is absurd.
void checkPixelsAvailable(TStream& stream, int64_t width, int64_t height)
{
    if (width == 0 || height == 0) return;
    if (!PictureSizeAcceptable(width, height)) throw EInvalidGraphic(SInvalidBitmap);
    if (stream.GetSize() - stream.Position() < width * height * 4) throw EReadError();
}

std::string extensionOf(const std::string& fileName)
{
    std::string ext = std::filesystem::path(fileName).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

bool looksLikeJpeg(const uint8_t* bytes, int64_t count)
{
    return count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

} // namespace

void TCustomBitmap32::LoadFromStream(TStream& stream)
{
    const int64_t start = stream.Position();
    uint8_t bytes[kBmpHeadersSize];
    stream.ReadBuffer(bytes, kBmpHeadersSize);
    const TBmpHeaders h = ParseBmpHeaders(bytes);
    if (h.signatureBM && h.bitCount == kBmpQuickBitCount && h.planes == 1 && h.compression == 0) {
        const int64_t width = h.width;
        const int64_t height = h.height < 0 ? -static_cast<int64_t>(h.height) : h.height;
        if (width < 0) throw EInvalidGraphic(SInvalidBitmap);
        // An empty bitmap is written as 0 x 0. One zero side beside a huge other holds no pixel
        // to read, and its size would still overflow what is computed from the bounds.
        if ((width == 0) != (height == 0)) throw EInvalidGraphic(SInvalidBitmap);
        // Pixels start where the header says; a larger information header puts them after 54.
        if (h.pixelOffset > static_cast<uint32_t>(kBmpHeadersSize)) stream.SetPosition(start + h.pixelOffset);
        checkPixelsAvailable(stream, width, height);
        SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
        if (!IsEmpty()) {
            if (h.height < 1) {
                stream.ReadBuffer(bits_, width * height * 4);
            } else {
                for (int32_t y = height_ - 1; y >= 0; --y)
                    stream.ReadBuffer(ScanLine(y), width * 4);
            }
        }
    } else {
        stream.SetPosition(start);
        Assign(ReadBmpPicture(stream));
    }
    Changed();
}

void TCustomBitmap32::SaveToStream(TStream& stream, bool bottomUp) const
{
    WriteBmp32(stream, width_, height_, IsEmpty() ? nullptr : bits_, bottomUp);
}

void TCustomBitmap32::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    uint8_t bytes[kBmpHeadersSize] = {};
    const int64_t got = stream.Read(bytes, kBmpHeadersSize);
    stream.SetPosition(0);
    if (got >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        LoadFromStream(stream);
        return;
    }
    const TPictureLoader* loader = FindPictureFormat(extensionOf(fileName));
    if (loader == nullptr && looksLikeJpeg(bytes, got)) loader = FindPictureFormat("jpg");
    if (loader == nullptr) {
        // An unknown or missing extension: the file's first bytes name its format.
        const std::string graphicClass =
            GraphicClassOfBytes(bytes, static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (!graphicClass.empty()) loader = FindPictureFormat(graphicClass);
    }
    if (loader == nullptr)
        throw EInvalidGraphic(FormatText(SUnknownExtension, extensionOf(fileName).c_str()));
    Assign((*loader)(stream));
}

void TCustomBitmap32::SaveToFile(const std::string& fileName, bool bottomUp) const
{
    // Through a temporary file: a failed save leaves any earlier file as it was.
    ReplaceFileContent(fileName, [&](TStream& out) { SaveToStream(out, bottomUp); });
}

void TCustomBitmap32::WriteData(TStream& stream) const
{
    const int32_t size[2] = {width_, height_};
    stream.WriteBuffer(size, sizeof size);
    if (!IsEmpty()) stream.WriteBuffer(bits_, static_cast<int64_t>(width_) * height_ * 4);
}

void TCustomBitmap32::ReadData(TStream& stream)
{
    int32_t size[2] = {0, 0};
    stream.ReadBuffer(size, sizeof size);
    if (size[0] < 0 || size[1] < 0) throw EInvalidGraphic(SInvalidBitmap);
    checkPixelsAvailable(stream, size[0], size[1]);
    SetSize(size[0], size[1]);
    if (!IsEmpty()) stream.ReadBuffer(bits_, static_cast<int64_t>(width_) * height_ * 4);
    Changed();
}

bool TCustomBitmap32::DataDiffers(const TCustomBitmap32* ancestor) const
{
    if (IsEmpty()) return false;
    if (ancestor == nullptr) return true;
    if (typeid(*ancestor) != typeid(*this)) return true;
    TMemoryStream mine, theirs;
    SaveToStream(mine);
    ancestor->SaveToStream(theirs);
    return mine.GetSize() != theirs.GetSize() ||
           std::memcmp(mine.Memory(), theirs.Memory(), static_cast<size_t>(mine.GetSize())) != 0;
}

} // namespace sv
