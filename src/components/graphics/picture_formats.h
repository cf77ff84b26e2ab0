// Picture loaders by file extension, for files that are not 32-bit BMP: JPEG here; the visual
// library may add what Qt reads.
#pragma once

#include <functional>
#include <string>

#include "components/graphics/bitmap32.h"

namespace sv {

class TStream;

// Reads a whole picture from the stream's position; raises EInvalidGraphic for a bad file.
using TPictureLoader = std::function<TRawPicture(TStream& stream)>;

// Extension without the dot, any case ("jpg"); the description names the format in file dialogs.
void RegisterPictureFormat(const std::string& extension, TPictureLoader loader,
                           const std::string& description = {});
// nullptr when no loader is registered for the extension.
const TPictureLoader* FindPictureFormat(const std::string& extension);
// The description the format was registered with; "" for an unknown extension.
std::string PictureFormatDescription(const std::string& extension);

// Largest picture accepted, in pixels: far above any cover picture, well below what would
// exhaust memory (1 GiB of pixels).
constexpr int64_t kMaxPicturePixels = int64_t{1} << 28;
constexpr int32_t kMaxPictureDimension = 1 << 16;

// True when width x height is a size the loaders accept.
bool PictureSizeAcceptable(int64_t width, int64_t height);

} // namespace sv
