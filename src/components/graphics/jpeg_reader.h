// JPEG decoding through libjpeg-turbo.
#pragma once

#include "components/graphics/bitmap32.h"

#include <cstdint>

namespace sv {

class TStream;

// A few hundred bytes of JPEG can declare 16384 x 16384 pixels: a gigabyte of pixels and
// seconds of decoding for a cover shown at 300 x 300. A picture declaring more pixels than this
// (8192 x 8192, far above any cover or scan a library holds) is taken for such a bomb and
// refused before anything is decoded.
constexpr int64_t kJpegBombPixels = int64_t{1} << 26;
// The decoder's own memory (a progressive picture keeps all its coefficients) and its scans
// (each one a pass over the whole picture; encoders write about ten) are bounded as well, so
// that the time and memory a picture may cost stay bounded whatever it holds.
constexpr long kMaxJpegDecoderMemory = 512L << 20;
constexpr int kMaxJpegScans = 100;

// The whole JPEG from the stream's position, opaque, at full size. Raises EInvalidGraphic with
// the decoder's message for a bad file, and with the reason for a picture beyond the limits
// above.
TRawPicture ReadJpegPicture(TStream& stream);

// The same decoded at the smallest of the decoder's scales (n/8 of the full size, n from 1 to
// 8) whose picture still fills what it is shown in: a box of boxWidth x boxHeight, the picture
// fitted inside it keeping its aspect, or with fill covering the whole box. A picture already
// smaller than that is decoded at full size. declaredWidth and declaredHeight, when given,
// receive the full size the picture declares.
TRawPicture ReadJpegPictureForBox(TStream& stream, int boxWidth, int boxHeight, bool fill,
                                  int* declaredWidth = nullptr, int* declaredHeight = nullptr);

} // namespace sv
