// BMP files: the 32-bit layout the bitmap writes and reads directly, and a reader for the other
// uncompressed layouts (1, 4, 8, 16, 24 and 32 bits per pixel, bit-field masks).
#pragma once

#include <cstdint>

#include "components/graphics/bitmap32.h"

namespace sv {

class TStream;

constexpr int32_t kBmpFileHeaderSize = 14;
constexpr int32_t kBmpInfoHeaderSize = 40;
constexpr int32_t kBmpHeadersSize = kBmpFileHeaderSize + kBmpInfoHeaderSize; // 54

// The two headers as the bitmap's quick path reads them.
struct TBmpHeaders
{
    bool signatureBM = false;
    uint32_t fileSize = 0;
    uint32_t pixelOffset = 0;
    uint32_t infoSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
};

TBmpHeaders ParseBmpHeaders(const uint8_t (&bytes)[kBmpHeadersSize]);

// Headers and pixels of a 32-bit BMP; bottom-up writes the last row first.
void WriteBmp32(TStream& stream, int32_t width, int32_t height, const TColor32* bits, bool bottomUp);

// Any uncompressed BMP from the stream's position; pictures without an alpha channel come out
// opaque. Raises EInvalidGraphic for a malformed or unsupported file, EReadError when short.
TRawPicture ReadBmpPicture(TStream& stream);

} // namespace sv
