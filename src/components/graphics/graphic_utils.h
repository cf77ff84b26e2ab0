// Picture helpers shared by the components: reducing a true-colour picture to 8 bits by one
// of six methods, BMP file images at 1, 4, 8 and 24 bits, and the registry that tells a
// picture's format from its first bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/core/exceptions.h"
#include "components/graphics/bitmap32.h"

namespace sv {

class TMemoryStream;
class TStream;

inline constexpr const char* SBadGraphicSignature = "Bad Graphic Signature";
inline constexpr const char* SBitCountNotImplemented = "BitmapToMemoryStream: bit count not implemented";
inline constexpr const char* SPixelFormatNotImplemented =
    "BitmapToMemoryStream: pixel format not implemented";

class EVcException : public Exception
{
public:
    using Exception::Exception;
};

// ((bits + 31) div 32) * 4: a BMP row's length in bytes.
constexpr int64_t BytesPerLine(int64_t bits)
{
    return (bits + 31) / 32 * 4;
}

// Pixel formats as numbers: 1 = 1 bit, 2 = 4 bits, 3 = 8 bits, 6 = 24 bits; 0 for any other.
enum TPixelFormatNumber : int
{
    kPixelFormatOther = 0,
    kPixelFormat1Bit = 1,
    kPixelFormat4Bit = 2,
    kPixelFormat8Bit = 3,
    kPixelFormat24Bit = 6
};
int PixelFormatForBitCount(int bitCount);

enum TReductionMethod : int
{
    rmHistogram = 0,
    rmMedianCut = 1,
    rmTruncate784 = 2,
    rmTruncate666 = 3,
    rmInterleave = 4,
    rmGrayscale = 5
};

// A picture as palette indices, rows top-down; palette entries are 0x00RRGGBB.
struct TIndexedPicture
{
    int32_t width = 0;
    int32_t height = 0;
    int bitCount = 8;
    std::vector<uint32_t> palette;
    int usedColors = 0; // the BMP header's used-colour count; 0 = the whole table
    std::vector<uint8_t> indices;
};

// Reduces the picture's colours (alpha ignored) to at most 256 by the method; raises
// EVcException for an unknown method.
TIndexedPicture ReducePictureColors(const TRawPicture& picture, int method);
// The same over bare pixels (0xAARRGGBB, top row first).
TIndexedPicture ReduceColors(const TColor32* pixels, int32_t width, int32_t height, int method);

// A BMP file image of an indexed picture (1, 4 or 8 bits).
void WriteIndexedBmp(TStream& stream, const TIndexedPicture& picture);
// A 24-bit BMP file image.
void WriteBmp24(TStream& stream, const TRawPicture& picture);

// The picture as a BMP file image in a new memory stream at position 0. Formats 1 and 2 map
// each pixel to the nearest entry of black and white or of the 16 standard colours; format 3
// reduces by the method; format 6 keeps 24 bits. An empty picture raises EInvalidGraphic,
// any other format EVcException.
std::unique_ptr<TMemoryStream> BitmapToMemoryStream(const TRawPicture& picture, int pixelFormat,
                                                    int method = 0);
// Format 1 for up to 2 colours, 2 for up to 16, 6 above 256, else 3; the default method.
std::unique_ptr<TMemoryStream> BitmapToMemory(const TRawPicture& picture, int colors);

// The high 32 bits of the file version in the file's version record; 0 when there is none.
uint32_t FileVersionMS(const std::string& fileName);

// Which image of an icon file to show on a display of the given bits per pixel: the first
// entry whose colour count (reserved byte as high byte) equals the display's (0 for 24 bits,
// else 2 to that power as a 16-bit number), else the one with most colours not above it, else
// the first. -1 when the bytes hold no icon directory.
int PickIconEntry(const uint8_t* data, size_t size, int displayBitsPerPixel);

// ---- graphic signatures ----

struct TGraphicSignature
{
    std::string signature; // raw bytes
    int32_t offset = 0;
    std::string graphicClass; // the picture format's key ("bmp", "ico", "wmf", "jpg", "gif")
};

// Appends a row; an empty signature, a negative offset or no class raise EVcException.
void RegisterGraphicSignature(const std::string& signature, int32_t offset, const std::string& graphicClass);
void RegisterGraphicSignature(const uint8_t* bytes, size_t count, int32_t offset,
                              const std::string& graphicClass);
// The class of the first row whose signature stands at its offset in the bytes; empty when none.
std::string GraphicClassOfBytes(const uint8_t* bytes, size_t count);
// The first bytes any registered signature needs.
size_t GraphicSignatureSpan();
std::vector<TGraphicSignature> GraphicSignatures();

} // namespace sv
