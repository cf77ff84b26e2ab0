// BMP headers and pixel rows. Every size and offset read from a file is checked against the
// stream's length and the picture limits before anything is allocated.
#include "components/graphics/bmp_format.h"

#include <cstring>
#include <vector>

#include "components/core/stream.h"
#include "components/graphics/picture_formats.h"
#include "components/graphics/px32_errors.h"

namespace sv {

namespace {

// BMP compression codes: plain uncompressed rows, and per-channel bit masks that are stored after
// or inside the info header.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kCoreHeaderSize = 12;   // OS/2 1.x header: 16-bit sizes, 3-byte palette entries
constexpr uint32_t kLargestInfoSize = 124; // the version 5 header

// BMP stores every multi-byte field low byte first; these helpers read or write 2 or 4 such bytes,
// and p must have that many bytes available.
uint16_t bmpLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t bmpLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void bmpPut16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void bmpPut32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Every structural rejection in this file goes through here, so all malformed or unsupported
// layouts raise the same exception and message.
[[noreturn]] void invalid()
{
    throw EInvalidGraphic(SInvalidBitmap);
}

// One colour channel described by a bit mask, scaled to 0..255.
struct MaskChannel
{
    // The mask exactly as stored in the file; 0 means the channel is absent.
    uint32_t mask = 0;
    // Position of the mask's lowest set bit, used to bring the raw channel value down to bit 0.
    int shift = 0;
    // Largest raw value after shifting, the divisor for scaling; it stays 0 for an absent channel,
    // and extract tests for that.
    uint32_t max = 0;

    // Example: m = 0x7C00 gives shift 10 and max 0x1F. The early return keeps the loop from
    // spinning forever on a mask with no set bit.
    explicit MaskChannel(uint32_t m) : mask(m)
    {
        if (m == 0) return;
        while (((m >> shift) & 1) == 0)
            ++shift;
        max = m >> shift;
    }
    // Scales with rounding to 0..255. For max 31: raw 31 gives (7905 + 15) / 31 = 255, and raw 16
    // gives 4095 / 31 = 132. Callers pass absent = 0 for colours and 255 for alpha, so a file with
    // no alpha mask comes out opaque.
    uint32_t extract(uint32_t v, uint32_t absent) const
    {
        if (max == 0) return absent;
        return (((v & mask) >> shift) * 255 + max / 2) / max;
    }
};

} // namespace

// Decodes the file header and the 40-byte info header at their fixed offsets without checking
// them. Height is signed, and a negative value marks top-down rows; callers decide what is
// acceptable.
TBmpHeaders ParseBmpHeaders(const uint8_t (&b)[kBmpHeadersSize])
{
    TBmpHeaders h;
    h.signatureBM = b[0] == 'B' && b[1] == 'M';
    h.fileSize = bmpLe32(b + 2);
    h.pixelOffset = bmpLe32(b + 10);
    h.infoSize = bmpLe32(b + 14);
    h.width = static_cast<int32_t>(bmpLe32(b + 18));
    h.height = static_cast<int32_t>(bmpLe32(b + 22));
    h.planes = bmpLe16(b + 26);
    h.bitCount = bmpLe16(b + 28);
    h.compression = bmpLe32(b + 30);
    return h;
}

void WriteBmp32(TStream& stream, int32_t width, int32_t height, const TColor32* bits, bool bottomUp)
{
    // Unsigned 32-bit product; for example 100 x 50 gives 20000 bytes of pixels and a file size of
    // 20054.
    const uint32_t imageSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
    uint8_t header[kBmpHeadersSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    bmpPut32(header + 2, kBmpHeadersSize + imageSize);
    bmpPut32(header + 10, kBmpHeadersSize);
    bmpPut32(header + 14, kBmpInfoHeaderSize);
    bmpPut32(header + 18, static_cast<uint32_t>(width));
    // A negative height in the header marks rows stored top row first.
    bmpPut32(header + 22, static_cast<uint32_t>(bottomUp ? height : -height));
    bmpPut16(header + 26, 1);
    bmpPut16(header + 28, 32);
    bmpPut32(header + 30, kBiRgb);
    bmpPut32(header + 34, imageSize);
    // The header is written even for an empty or null picture; only the pixel rows below depend on
    // the check.
    stream.WriteBuffer(header, kBmpHeadersSize);
    if (width <= 0 || height <= 0 || bits == nullptr) return;
    // At 4 bytes per pixel every row is already a multiple of 4 bytes, so rows need no padding.
    const int64_t rowBytes = static_cast<int64_t>(width) * 4;
    if (bottomUp) {
        // Bottom-up: the last row in memory is written first, so the file begins with the
        // picture's bottom row.
        for (int32_t y = height - 1; y >= 0; --y)
            stream.WriteBuffer(bits + static_cast<size_t>(y) * static_cast<size_t>(width), rowBytes);
    } else {
        // Top-down rows match the memory layout, so a single write covers every row.
        stream.WriteBuffer(bits, rowBytes * height);
    }
}

TRawPicture ReadBmpPicture(TStream& stream)
{
    // Offsets in the file header count from the start of the BMP, which need not be the start of
    // the stream.
    const int64_t start = stream.Position();
    const int64_t size = stream.GetSize();
    uint8_t fileHeader[kBmpFileHeaderSize];
    stream.ReadBuffer(fileHeader, kBmpFileHeaderSize);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') invalid();
    const uint32_t pixelOffset = bmpLe32(fileHeader + 10);

    // Sized for the largest info header. The first 4 bytes give the header's own size, which
    // decides how much more to read.
    uint8_t info[kLargestInfoSize] = {};
    stream.ReadBuffer(info, 4);
    const uint32_t infoSize = bmpLe32(info);
    // Only the 12-byte core header or a header of 40 to 124 bytes is accepted. The smallest
    // accepted size is 12, so infoSize - 4 below cannot underflow.
    if (infoSize != kCoreHeaderSize && (infoSize < kBmpInfoHeaderSize || infoSize > kLargestInfoSize))
        invalid();
    stream.ReadBuffer(info + 4, infoSize - 4);

    const bool core = infoSize == kCoreHeaderSize;
    int64_t width, height;
    uint16_t planes, bitCount;
    uint32_t compression = kBiRgb, colorsUsed = 0;
    // The core header uses 16-bit sizes. Width is unsigned, and height is cast to signed so a
    // negative value can still mark top-down rows.
    if (core) {
        width = bmpLe16(info + 4);
        height = static_cast<int16_t>(bmpLe16(info + 6));
        planes = bmpLe16(info + 8);
        bitCount = bmpLe16(info + 10);
    } else {
        width = static_cast<int32_t>(bmpLe32(info + 4));
        height = static_cast<int32_t>(bmpLe32(info + 8));
        planes = bmpLe16(info + 12);
        bitCount = bmpLe16(info + 14);
        compression = bmpLe32(info + 16);
        // colorsUsed sits at offset 32, which is inside even the smallest 40-byte info header.
        colorsUsed = bmpLe32(info + 32);
    }
    // The sign is removed before validation. Width and height are 64-bit, so negating the most
    // negative 32-bit height cannot overflow.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    // PictureSizeAcceptable enforces the picture limits here, before any buffer sized from width
    // or height is allocated.
    if (planes != 1 || width <= 0 || height <= 0 || !PictureSizeAcceptable(width, height)) invalid();
    const bool paletted = bitCount == 1 || bitCount == 4 || bitCount == 8;
    if (!paletted && bitCount != 16 && bitCount != 24 && bitCount != 32) invalid();
    // Only plain rows are accepted, plus bit fields at 16 or 32 bits; every other compression code
    // is rejected.
    if (compression != kBiRgb && !(compression == kBiBitfields && (bitCount == 16 || bitCount == 32)))
        invalid();

    uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    // Headers of 52 bytes or more hold the red, green and blue masks at offset 40, and an alpha
    // mask at 52 once the header reaches 56 bytes. A 40-byte header is followed by three extra
    // mask dwords in the stream.
    if (compression == kBiBitfields) {
        if (infoSize >= 52) {
            for (int i = 0; i < 3; ++i)
                masks[i] = bmpLe32(info + 40 + 4 * i);
            if (infoSize >= 56) masks[3] = bmpLe32(info + 52);
        } else {
            uint8_t extra[12];
            stream.ReadBuffer(extra, sizeof extra);
            for (int i = 0; i < 3; ++i)
                masks[i] = bmpLe32(extra + 4 * i);
        }
    } else if (bitCount == 16) {
        // Plain 16-bit pixels use the 5-5-5 layout. The alpha mask stays 0, so these pixels come
        // out opaque.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }

    // Indices beyond the entries actually read map to opaque black.
    TColor32 palette[256];
    for (TColor32& c : palette)
        c = kBlack32;
    if (paletted) {
        const uint32_t maxColors = 1u << bitCount;
        // Example: an 8-bit file with colorsUsed 20 reads 20 entries, 80 bytes with 4-byte
        // entries; colorsUsed 0 or above 256 reads all 256.
        const uint32_t count = (colorsUsed == 0 || colorsUsed > maxColors) ? maxColors : colorsUsed;
        // Core palettes use 3-byte entries. Info palettes use 4 bytes, and the fourth byte is
        // ignored.
        const int entrySize = core ? 3 : 4;
        std::vector<uint8_t> entries(static_cast<size_t>(count) * static_cast<size_t>(entrySize));
        stream.ReadBuffer(entries.data(), static_cast<int64_t>(entries.size()));
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &entries[static_cast<size_t>(i) * static_cast<size_t>(entrySize)];
            // Palette entries are stored blue, green, red.
            palette[i] = Color32(e[2], e[1], e[0]);
        }
    }

    // Each row is padded to a multiple of 4 bytes. Example: 10 pixels at 24 bits give (240 + 31) /
    // 32 * 4 = 32 bytes for 30 bytes of data.
    const int64_t stride = (width * bitCount + 31) / 32 * 4;
    const int64_t consumed = stream.Position() - start;
    // An offset of 0 means the pixels follow directly. A nonzero offset may skip gap bytes, but it
    // may not point back into the headers or palette already read.
    if (pixelOffset != 0) {
        if (pixelOffset < consumed) invalid();
        stream.SetPosition(start + pixelOffset);
    }
    // The whole pixel area must fit in the stream before the picture buffer is allocated; a short
    // file raises EReadError instead.
    if (size - stream.Position() < stride * height) throw EReadError();

    TRawPicture picture;
    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    picture.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    // The mask channels are only used for the 16-bit and 32-bit cases below.
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    for (int64_t r = 0; r < height; ++r) {
        stream.ReadBuffer(row.data(), stride);
        // In a bottom-up file the first stored row is the picture's last row.
        const int64_t y = topDown ? r : height - 1 - r;
        TColor32* out = &picture.pixels[static_cast<size_t>(y * width)];
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* p = row.data();
            switch (bitCount) {
            case 1:
                // Most significant bit first: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
                out[x] = palette[(p[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                // The high nibble holds the even pixel and the low nibble the odd one.
                out[x] = palette[(p[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
                break;
            case 8:
                out[x] = palette[p[x]];
                break;
            case 16: {
                const uint32_t v = bmpLe16(p + 2 * x);
                out[x] = Color32(red.extract(v, 0), green.extract(v, 0), blue.extract(v, 0),
                                 alpha.extract(v, 255));
                break;
            }
            case 24:
                // Stored as blue, green, red; Color32 supplies opaque alpha.
                out[x] = Color32(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
                break;
            case 32: {
                const uint32_t v = bmpLe32(p + 4 * x);
                if (compression == kBiBitfields)
                    out[x] = Color32(red.extract(v, 0), green.extract(v, 0), blue.extract(v, 0),
                                     alpha.extract(v, 255));
                else
                    out[x] = v; // a 32-bit bitmap keeps its fourth byte as alpha
                break;
            }
            default:
                break;
            }
        }
    }
    return picture;
}

} // namespace sv
