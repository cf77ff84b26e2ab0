// Transparent stretched drawing and real-size icons.
#include "components/visual/graphic_utils_qt.h"

#include <QPainter>
#include <cstring>

#include "components/core/memory_stream.h"
#include "components/graphics/graphic_utils.h"
#include "components/graphics/px32_errors.h"
#include "components/visual/bitmap32_qt.h"
#include "components/visual/vc_ani.h"

namespace sv {

namespace {

// Turns a colour reference laid out as 0x00BBGGRR into an opaque QRgb; the low byte is red, so
// 0x0000FF gives pure red.
QRgb rgbOf(uint32_t colorRef)
{
    return qRgb(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                static_cast<int>((colorRef >> 16) & 0xFF));
}

// The inverse of rgbOf with alpha dropped, used to turn a sampled pixel back into the mask colour
// that MaskedStretchBlt expects.
uint32_t colorRefOf(QRgb rgb)
{
    return static_cast<uint32_t>(qRed(rgb)) | static_cast<uint32_t>(qGreen(rgb)) << 8 |
           static_cast<uint32_t>(qBlue(rgb)) << 16;
}

} // namespace

int GetBitmapPixelFormat(const QImage& image)
{
    // Only formats with a direct counterpart get a number. Every 32-bit format and all other Qt
    // formats fall to kPixelFormatOther, so those pictures take the reduction path in
    // BitmapToMemoryStream.
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return kPixelFormat1Bit;
    case QImage::Format_Indexed8:
        return kPixelFormat8Bit;
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return kPixelFormat24Bit;
    default:
        return kPixelFormatOther;
    }
}

std::unique_ptr<TMemoryStream> BitmapToMemoryStream(const QImage& image, int pixelFormat, int method)
{
    if (image.isNull()) throw EInvalidGraphic(SInvalidBitmap);
    // This shortcut keeps the picture's exact palette and indices. The grey method, or any other
    // source format, goes through the reduction of the raw picture instead.
    if (pixelFormat == kPixelFormat8Bit && GetBitmapPixelFormat(image) == kPixelFormat8Bit &&
        method != rmGrayscale) {
        // Already 8 bits: the picture's own table and indices.
        TIndexedPicture own;
        own.width = image.width();
        own.height = image.height();
        own.bitCount = 8;
        // Alpha is masked off because a BMP palette holds colours only; the table is then padded
        // with black entries up to 256.
        for (QRgb c : image.colorTable())
            own.palette.push_back(c & 0xFFFFFF);
        own.palette.resize(256, 0);
        own.indices.resize(static_cast<size_t>(own.width) * static_cast<size_t>(own.height));
        // Rows are copied one at a time because Qt pads each scan line to four bytes. A 5-pixel
        // row takes 8 bytes, of which only the first 5 are copied.
        for (int y = 0; y < own.height; ++y)
            std::memcpy(&own.indices[static_cast<size_t>(y) * static_cast<size_t>(own.width)],
                        image.constScanLine(y), static_cast<size_t>(own.width));
        auto stream = std::make_unique<TMemoryStream>();
        WriteIndexedBmp(*stream, own);
        // Rewound so that callers read the BMP from its start.
        stream->SetPosition(0);
        return stream;
    }
    return BitmapToMemoryStream(RawPictureFromImage(image), pixelFormat, method);
}

std::unique_ptr<TMemoryStream> BitmapToMemory(const QImage& image, int colors)
{
    if (image.isNull()) throw EInvalidGraphic(SInvalidBitmap);
    return BitmapToMemory(RawPictureFromImage(image), colors);
}

void MaskedStretchBlt(QPainter& destination, const QRect& destinationRect, const QImage& source,
                      const QRect& sourceRect, uint32_t maskColor)
{
    // Working on an ARGB32 copy of just the source rectangle lets masked pixels become fully
    // transparent without touching the caller's image.
    QImage copy = source.copy(sourceRect).convertToFormat(QImage::Format_ARGB32);
    const QRgb mask = rgbOf(maskColor) & 0xFFFFFF;
    for (int y = 0; y < copy.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(copy.scanLine(y));
        // Only the 24 colour bits are compared. A pixel that matches the mask at any alpha becomes
        // transparent black, so the destination shows through it.
        for (int x = 0; x < copy.width(); ++x)
            if ((row[x] & 0xFFFFFF) == mask) row[x] = 0;
    }
    destination.save();
    // Smoothing is off so that scaled pixels are not blended with the cleared ones, which would
    // leave a fringe of the mask colour. Save and restore keep the caller's painter state.
    destination.setRenderHint(QPainter::SmoothPixmapTransform, false);
    destination.setCompositionMode(QPainter::CompositionMode_SourceOver);
    destination.drawImage(destinationRect, copy);
    destination.restore();
}

void DrawBitmapTransparent(QPainter& painter, int x, int y, int width, int height, const QImage& bitmap,
                           int sourceX, int sourceY, int sourceWidth, int sourceHeight,
                           uint32_t transparentColor)
{
    if (bitmap.isNull()) return;
    if (width < 1) width = bitmap.width();
    if (height < 1) height = bitmap.height();
    QRect source(sourceX, sourceY, sourceWidth, sourceHeight);
    if (sourceWidth < 1 || sourceHeight < 1) source = bitmap.rect();
    const QRect target(x, y, width, height);
    const bool monochrome =
        bitmap.format() == QImage::Format_Mono || bitmap.format() == QImage::Format_MonoLSB;
    // Monochrome bitmaps skip this plain path and are masked even when no transparent colour is
    // asked for.
    if (transparentColor == kTransparentNone && !monochrome) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, bitmap, source);
        painter.restore();
        return;
    }
    uint32_t mask = transparentColor;
    // Monochrome always masks white. kTransparentDefault samples the bottom-left pixel, so a 32x32
    // bitmap uses the colour at (0, 31).
    if (monochrome)
        mask = 0xFFFFFF;
    else if (transparentColor == kTransparentDefault)
        mask = colorRefOf(bitmap.pixel(0, bitmap.height() - 1));
    MaskedStretchBlt(painter, target, bitmap, source, mask);
}

void StretchBitmapRectTransparent(QPainter& painter, int x, int y, int width, int height, const QRect& source,
                                  const QImage& bitmap, uint32_t transparentColor)
{
    DrawBitmapTransparent(painter, x, y, width, height, bitmap, source.x(), source.y(), source.width(),
                          source.height(), transparentColor);
}

QImage RealSizeIcon(const std::vector<uint8_t>& iconFile, int displayBitsPerPixel)
{
    // A negative entry means no image suits the display, and the result is a null image.
    const int entry = PickIconEntry(iconFile.data(), iconFile.size(), displayBitsPerPixel);
    if (entry < 0) return {};
    // A one-entry icon file of the picked image, read by Qt.
    const uint8_t* e = iconFile.data() + 6 + static_cast<size_t>(entry) * 16;
    const uint32_t bytes =
        uint32_t{e[8]} | uint32_t{e[9]} << 8 | uint32_t{e[10]} << 16 | uint32_t{e[11]} << 24;
    const uint32_t offset =
        uint32_t{e[12]} | uint32_t{e[13]} << 8 | uint32_t{e[14]} << 16 | uint32_t{e[15]} << 24;
    // Rejects entries whose data would run past the end of the file. Comparing against the
    // remaining size avoids overflow in offset + bytes.
    if (offset > iconFile.size() || bytes > iconFile.size() - offset) return {};
    // The new file is the 6-byte header plus one 16-byte entry (22 bytes), followed by the image
    // data.
    std::vector<uint8_t> single(22 + static_cast<size_t>(bytes), 0);
    // Keeps the reserved and type fields of the original header.
    std::memcpy(single.data(), iconFile.data(), 4);
    // The image count becomes 1.
    single[4] = 1;
    // Copies the entry's first 12 bytes, from the dimensions through the byte count; the offset
    // field is written separately.
    std::memcpy(single.data() + 6, e, 12);
    // The data now starts at 22, just after the single entry; the offset's higher bytes stay zero.
    single[18] = 22;
    if (bytes > 0) std::memcpy(single.data() + 22, iconFile.data() + offset, bytes);
    return DecodeIconImage(single);
}

void DrawRealSizeIcon(QPainter& painter, const std::vector<uint8_t>& iconFile, int x, int y,
                      int displayBitsPerPixel)
{
    const QImage icon = RealSizeIcon(iconFile, displayBitsPerPixel);
    if (!icon.isNull()) painter.drawImage(QPoint(x, y), icon);
}

} // namespace sv
