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
constexpr long kMaxJpegDecoderMemory = 64L << 20;
constexpr int kMaxJpegScans = 100;
// A picture in several scans (progressive, or one scan per component) keeps two bytes for each
// of its samples until its last scan: 8192 x 8192 pixels take 192 MiB, however small the file
// and the size it is shown at. Such a picture that would take more than this is refused
// before anything is decoded (4096 x 4096 with subsampled colour, 2896 x 2896 without, still
// decode).
constexpr std::int64_t kMaxJpegCoefficientBytes = std::int64_t{48} << 20;
// Each scan walks the whole picture, however little it holds: a file of a kilobyte can ask for
// 84 passes over 8192 x 8192 pixels. The pixels a picture declares times its scans may not
// exceed this (four passes over the largest picture, sixteen over 4096 x 4096); the scan that
// would is refused before it is decoded.
constexpr std::int64_t kMaxJpegPixelScans = std::int64_t{1} << 28;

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
