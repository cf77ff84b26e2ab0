// GIF frames to QImage, drawing and the clipboard exchange.
#include "components/visual/gif_image_qt.h"

#include <algorithm>
#include <cstring>

#include <QMimeData>
#include <QPainter>

#include "components/core/memory_stream.h"
#include "components/visual/bitmap32_qt.h"
#include "components/visual/vc_ani.h"

namespace sv {

namespace {

// Qt's way of naming a native Windows clipboard format, so the GIF data travels under the name
// held in kGIFClipboardFormat.
QString gifMimeType() { return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(kGIFClipboardFormat); }

} // namespace

QImage GifFrameToQImage(TVcGIFFrame& frame)
{
    const TGIFIndexedBitmap& bitmap = frame.Bitmap();
    QImage image(bitmap.Width, bitmap.Height, QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.Height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Each pixel comes straight from PixelArgb into the ARGB32 row.
        for (int x = 0; x < bitmap.Width; ++x) line[x] = frame.PixelArgb(x, y);
    }
    return image;
}

void DrawGifImage(QPainter& painter, const QRect& rect, TVcGIFImage& image, bool transparent)
{
    if (image.FrameCount() == 0) return;
    // An out-of-range current index draws the first frame instead.
    const int index = image.CurrentIndex >= 0 && image.CurrentIndex < image.FrameCount() ? image.CurrentIndex : 0;
    TVcGIFFrame& frame = image.Frame(index);
    QImage picture = GifFrameToQImage(frame);
    // When not drawing transparently, or when the frame has no key colour, converting to RGB32
    // drops the alpha and the picture is drawn opaque.
    if (!transparent || frame.KeyColor == clNone) picture = picture.convertToFormat(QImage::Format_RGB32);
    painter.drawImage(rect, picture);
}

void SaveGifToMimeData(TVcGIFImage& image, QMimeData& mime)
{
    if (image.FrameCount() == 0) return;
    // The first frame always goes out as a plain picture for other programs. The full GIF data is
    // added only when every frame has its encoded data.
    mime.setImageData(GifFrameToQImage(image.Frame(0)));
    for (int i = 0; i < image.FrameCount(); ++i)
        if (image.Frame(i).Item->Encoded.empty()) return;
    TMemoryStream stream;
    image.WriteData(stream);
    mime.setData(gifMimeType(), QByteArray(static_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.Size())));
}

bool LoadGifFromMimeData(TVcGIFImage& image, const QMimeData& mime)
{
    if (!mime.hasFormat(gifMimeType())) {
        // Without our own format, a plain picture on the clipboard becomes the only frame.
        if (!mime.hasImage()) return false;
        // ARGB32 gives four bytes per pixel, so each row is copied as width times 4 bytes.
        const QImage picture = qvariant_cast<QImage>(mime.imageData()).convertToFormat(QImage::Format_ARGB32);
        if (picture.isNull()) return false;
        TRawPicture raw;
        raw.width = picture.width();
        raw.height = picture.height();
        // The size is computed in size_t so that width times height cannot overflow int.
        raw.pixels.resize(static_cast<std::size_t>(raw.width) * static_cast<std::size_t>(raw.height));
        for (int y = 0; y < raw.height; ++y)
            std::memcpy(&raw.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(raw.width)],
                        picture.constScanLine(y), static_cast<std::size_t>(raw.width) * 4);
        image.Assign(raw);
        return true;
    }
    const QByteArray bytes = mime.data(gifMimeType());
    TCustomMemoryStream stream(bytes.constData(), bytes.size());
    std::uint8_t size[4];
    stream.ReadBuffer(size, 4);
    // The first four bytes are a little-endian frame count for ReadGIF. The top byte is widened to
    // uint32 before its shift.
    const std::int32_t count = static_cast<std::int32_t>(size[0] | (size[1] << 8) | (size[2] << 16) |
                                                         (std::uint32_t(size[3]) << 24));
    image.ReadGIF(count, stream, false);
    return true;
}

void AssignGifFromAni(TVcGIFImage& image, TVcAni& source)
{
    image.Reset();
    // The background is set to clWindow.
    image.BackgroundColor = clWindow;
    for (int step = 0; step < source.GetFrameCount(); ++step) {
        const TVcIconFrame* frame = source.GetFrames(step);
        image.AppendFrame(RawPictureFromImage(frame->Icon));
        // Scales the rate by 100/6, so a rate of 6 gives 100 and a rate of 3 gives 50. The 64-bit
        // product cannot overflow.
        const std::int64_t delay = std::int64_t{frame->Rate} * 100 / 6;
        // The frame's delay field holds at most 65535 ms.
        image.Frame(step).Delay =
            delay == 0 ? 100 : static_cast<std::uint16_t>(std::min<std::int64_t>(delay, 0xFFFF));
    }
}

} // namespace sv
