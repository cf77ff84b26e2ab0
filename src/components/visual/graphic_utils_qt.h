// Drawing helpers of the picture layer on Qt: stretched drawing with one colour left out, and
// icons drawn at their real size from the image an icon file offers for the display.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;

namespace sv {

class TMemoryStream;

// The picture's pixel format as a number: 1 for 1 bit, 3 for 8 bits with a colour table, 6 for
// 24 bits; 0 for any other (Qt keeps no 4-bit pictures).
int GetBitmapPixelFormat(const QImage& image);
// The picture as a BMP file image in a new memory stream at position 0: an 8-bit picture asked
// for 8 bits (and not the grey method) writes its own table and indices; anything else goes
// through the reduction of the picture layer. A null picture raises EInvalidGraphic.
std::unique_ptr<TMemoryStream> BitmapToMemoryStream(const QImage& image, int pixelFormat, int method = 0);
// Format 1 for up to 2 colours, 2 for up to 16, 6 above 256, else 3; the default method.
std::unique_ptr<TMemoryStream> BitmapToMemory(const QImage& image, int colors);

// The class library's "no colour" and "default colour" values as transparent colours.
inline constexpr uint32_t kTransparentNone = 0x1FFFFFFF;
inline constexpr uint32_t kTransparentDefault = 0x20000000;

// Stretches the source rectangle into the destination rectangle, leaving out the pixels of
// the mask colour (0x00BBGGRR) so the destination shows through.
void MaskedStretchBlt(QPainter& destination, const QRect& destinationRect, const QImage& source,
                      const QRect& sourceRect, uint32_t maskColor);

// A destination width or height below 1 is the bitmap's; a source width or height below 1
// means the whole bitmap. kTransparentNone draws plainly, kTransparentDefault takes the
// bottom-left pixel's colour; a monochrome bitmap always leaves out white.
void DrawBitmapTransparent(QPainter& painter, int x, int y, int width, int height, const QImage& bitmap,
                           int sourceX, int sourceY, int sourceWidth, int sourceHeight,
                           uint32_t transparentColor);
void StretchBitmapRectTransparent(QPainter& painter, int x, int y, int width, int height, const QRect& source,
                                  const QImage& bitmap, uint32_t transparentColor);

// The image of the icon file that suits the display (see PickIconEntry), decoded alone; a
// null image when none can be read.
QImage RealSizeIcon(const std::vector<uint8_t>& iconFile, int displayBitsPerPixel = 32);
// Draws that image at its own size with its top-left corner at x, y.
void DrawRealSizeIcon(QPainter& painter, const std::vector<uint8_t>& iconFile, int x, int y,
                      int displayBitsPerPixel = 32);

} // namespace sv
