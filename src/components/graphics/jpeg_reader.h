// JPEG decoding through libjpeg-turbo.
#pragma once

#include "components/graphics/bitmap32.h"

namespace sv {

class TStream;

// The whole JPEG from the stream's position, opaque. Raises EInvalidGraphic with the
// decoder's message for a bad file.
TRawPicture ReadJpegPicture(TStream& stream);

} // namespace sv
