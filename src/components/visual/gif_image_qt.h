// The Qt side of GIF pictures: frames as QImages, drawing into a rectangle, and the clipboard
// format the program exchanges GIF pictures under.
#pragma once

#include <QImage>
#include <QRect>

#include "components/graphics/gif_image.h"

class QPainter;
class QMimeData;

namespace sv {

// The clipboard format name GIF pictures are offered under.
inline constexpr const char* kGIFClipboardFormat = "VcGIF Image";

// The frame's pixels, the key colour's index fully transparent.
QImage GifFrameToQImage(TVcGIFFrame& frame);

// Draws the current frame stretched into the rectangle (transparent where the key colour is,
// when the image is drawn transparent).
void DrawGifImage(QPainter& painter, const QRect& rect, TVcGIFImage& image, bool transparent = true);

// Puts frame 0 as an image and, when every frame is already encoded, the GIF with its length
// prefix under the program's own format.
void SaveGifToMimeData(TVcGIFImage& image, QMimeData& mime);

// Loads the program's own format when present (frame 0 not decoded at once); otherwise a
// plain picture becomes the only frame (reduced to 256 colours). False when there is neither.
bool LoadGifFromMimeData(TVcGIFImage& image, const QMimeData& mime);

} // namespace sv
