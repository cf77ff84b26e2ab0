// The Qt side of GIF pictures: frames as QImages, drawing into a rectangle, and the clipboard
// format the program exchanges GIF pictures under.
#pragma once

#include <QImage>
#include <QRect>

#include "components/graphics/gif_image.h"

class QPainter;
class QMimeData;

namespace sv {

class TVcAni;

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

// Resets the image and makes one frame per step of the animated cursor, from the step's icon,
// shown for the step's rate (jiffies of 1/60 s) in milliseconds, or 100 ms for a rate of 0;
// the background is the window colour. A cursor without steps leaves the image empty.
void AssignGifFromAni(TVcGIFImage& image, TVcAni& source);

} // namespace sv
