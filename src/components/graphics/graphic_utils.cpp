// Colour reduction, BMP file images and the graphic-signature registry.
#include "components/graphics/graphic_utils.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "components/core/memory_stream.h"
#include "components/core/stream.h"
#include "components/core/version_info.h"
#include "components/graphics/px32_errors.h"

namespace sv {

namespace {

// Evenly spaced channel levels from 0 to 255 for 4, 6, 7 and 8 steps.
constexpr uint8_t kLevels4[4] = {0, 85, 170, 255};
constexpr uint8_t kLevels6[6] = {0, 51, 102, 153, 204, 255};
constexpr uint8_t kLevels7[7] = {0, 43, 85, 128, 170, 213, 255};
constexpr uint8_t kLevels8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
// Fills palette entries that the histogram and truncation methods leave unused.
constexpr uint32_t kUnfilledGrey = 0x808080;

// Colours keep red in bits 16 to 23, green in 8 to 15 and blue in the low byte.
inline uint32_t redOf(TColor32 c)
{
    return (c >> 16) & 0xFF;
}
inline uint32_t greenOf(TColor32 c)
{
    return (c >> 8) & 0xFF;
}
inline uint32_t blueOf(TColor32 c)
{
    return c & 0xFF;
}

// The largest possible result, 3 × 255² = 195075, fits easily.
inline uint32_t squaredDistance(uint32_t a, uint32_t b)
{
    const int dr = static_cast<int>(redOf(a)) - static_cast<int>(redOf(b));
    const int dg = static_cast<int>(greenOf(a)) - static_cast<int>(greenOf(b));
    const int db = static_cast<int>(blueOf(a)) - static_cast<int>(blueOf(b));
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// Index of the nearest level; the first of equally near ones.
template <size_t N> uint8_t nearestLevel(uint32_t value, const uint8_t (&levels)[N])
{
    // The strict comparison keeps the first of two equally near levels; e.g. 42 against the 7
    // levels gives index 1 (43).
    uint8_t best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < N; ++i) {
        const int d = std::abs(static_cast<int>(value) - levels[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<uint8_t>(i);
        }
    }
    return best;
}

// Precomputes the nearest level for every 8-bit value so pixels need only a table lookup.
template <size_t N> std::array<uint8_t, 256> levelMap(const uint8_t (&levels)[N])
{
    std::array<uint8_t, 256> map{};
    for (uint32_t v = 0; v < 256; ++v)
        map[v] = nearestLevel(v, levels);
    return map;
}

// An 8-bit picture with 256 palette entries set to the fill colour and all indices zero.
TIndexedPicture emptyIndexed(int32_t width, int32_t height, uint32_t unfilled)
{
    TIndexedPicture out;
    out.width = width;
    out.height = height;
    out.bitCount = 8;
    out.palette.assign(256, unfilled);
    out.indices.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    return out;
}

// Method 0: the most frequent colours of a bounded histogram; channels lose low bits until
// the distinct colours fit.
class ColorHistogram
{
public:
    // Open-addressed table size; kRoom caps the distinct colours at 2049, so the table never fills
    // and probing always ends.
    static constexpr uint32_t kSlots = 5191;
    static constexpr uint32_t kRoom = 2049;

    // Counts colours, reducing precision until they fit, picks the 256 most frequent, then maps
    // each counted colour to its nearest pick.
    void reduce(const TColor32* pixels, size_t count, TIndexedPicture& out)
    {
        uint32_t masks[3] = {255, 255, 255}; // red, green, blue
        int nextMask = 0;                    // blue, then red, then green
        static constexpr int kMaskOrder[3] = {2, 0, 1};
        // Each failed count drops one more low bit from one channel, in turn blue, red, green;
        // after three failures every mask is 0xFE. The masks can fall to zero, which leaves a
        // single colour that always fits.
        while (!countAll(pixels, count, masks)) {
            const int channel = kMaskOrder[nextMask];
            masks[channel] = (masks[channel] << 1) & 0xFF;
            nextMask = (nextMask + 1) % 3;
        }
        // Most frequent first; ties go to the earlier slot.
        std::vector<uint32_t> picked;
        std::vector<bool> taken(kSlots, false);
        // Each pass scans the whole table for the most frequent unpicked colour; fewer than 256
        // colours leave the rest of the palette grey.
        while (picked.size() < 256) {
            int best = -1;
            for (uint32_t s = 0; s < kSlots; ++s)
                if (used_[s] && !taken[s] && (best < 0 || counts_[s] > counts_[static_cast<uint32_t>(best)]))
                    best = static_cast<int>(s);
            if (best < 0) break;
            taken[static_cast<uint32_t>(best)] = true;
            picked.push_back(colors_[static_cast<uint32_t>(best)]);
        }
        for (size_t i = 0; i < picked.size(); ++i)
            out.palette[i] = picked[i];
        std::vector<uint8_t> mapped(kSlots, 0);
        // A picked colour maps to its own index, since its distance is 0 and the first nearest
        // entry wins.
        for (uint32_t s = 0; s < kSlots; ++s) {
            if (!used_[s]) continue;
            uint32_t bestDistance = UINT32_MAX;
            for (size_t i = 0; i < picked.size(); ++i) {
                const uint32_t d = squaredDistance(colors_[s], picked[i]);
                if (d < bestDistance) {
                    bestDistance = d;
                    mapped[s] = static_cast<uint8_t>(i);
                }
            }
        }
        // Pixels are masked the same way as when counted, so find lands on the slot that holds
        // them.
        const uint32_t mask = masks[0] << 16 | masks[1] << 8 | masks[2];
        for (size_t i = 0; i < count; ++i)
            out.indices[i] = mapped[find(pixels[i] & mask)];
    }

private:
    // Product of channel-pair sums modulo the table size; the largest product, 510³, fits in 64
    // bits.
    static uint32_t hashOf(uint32_t c)
    {
        const uint32_t r = redOf(c), g = greenOf(c), b = blueOf(c);
        return static_cast<uint32_t>((uint64_t{r + g} * (b + g) * (r + b)) % kSlots);
    }
    // Linear probing: returns the slot holding color, or the first free slot where it would go.
    uint32_t find(uint32_t color) const
    {
        uint32_t s = hashOf(color);
        while (used_[s] && colors_[s] != color)
            s = (s + 1) % kSlots;
        return s;
    }
    // False when the table ran full.
    bool countAll(const TColor32* pixels, size_t count, const uint32_t (&masks)[3])
    {
        used_.assign(kSlots, false);
        colors_.assign(kSlots, 0);
        counts_.assign(kSlots, 0);
        uint32_t distinct = 0;
        const uint32_t mask = masks[0] << 16 | masks[1] << 8 | masks[2];
        // Remembers the last colour's slot so runs of equal pixels skip hashing; masked colours
        // have a zero top byte, so UINT32_MAX never matches.
        uint32_t lastColor = UINT32_MAX, lastSlot = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t c = pixels[i] & mask;
            if (c == lastColor) {
                ++counts_[lastSlot];
                continue;
            }
            const uint32_t s = find(c);
            if (!used_[s]) {
                // Fails when a 2050th distinct colour would be added, leaving reduce to coarsen
                // the masks and count again.
                if (distinct == kRoom) return false;
                ++distinct;
                used_[s] = true;
                colors_[s] = c;
            }
            ++counts_[s];
            lastColor = c;
            lastSlot = s;
        }
        return true;
    }
    std::vector<bool> used_;
    std::vector<uint32_t> colors_;
    std::vector<uint64_t> counts_;
};

// Method 1: median cut over 12-bit cells.
void medianCut(const TColor32* pixels, size_t count, TIndexedPicture& out)
{
    std::vector<uint64_t> cellCount(4096, 0);
    // Cell number from the top 4 bits of each channel, e.g. 0xFF8010 gives cell 0xF81.
    auto cellOf = [](TColor32 c) { return (redOf(c) >> 4) << 8 | (greenOf(c) >> 4) << 4 | (blueOf(c) >> 4); };
    for (size_t i = 0; i < count; ++i)
        ++cellCount[cellOf(pixels[i])];

    // Cells in the box, their pixel total, and the box's low and high bounds per channel on the 0
    // to 255 scale.
    struct Box
    {
        std::vector<uint32_t> cells;
        uint64_t pixels = 0;
        int lo[3] = {0, 0, 0};
        int hi[3] = {255, 255, 255};
    };
    // Channel 0 is red, 1 green, 2 blue, each 0 to 15 within the cell number.
    auto channelOf = [](uint32_t cell, int ch) { return static_cast<int>((cell >> (8 - 4 * ch)) & 0xF); };
    std::vector<Box> boxes(1);
    for (uint32_t cell = 0; cell < 4096; ++cell)
        if (cellCount[cell] != 0) {
            boxes[0].cells.push_back(cell);
            boxes[0].pixels += cellCount[cell];
        }
    // An empty image yields no boxes and no palette colours.
    if (boxes[0].cells.empty()) boxes.clear();
    while (boxes.size() < 256) {
        int chosen = -1, channel = 0, extent = -1;
        // Picks the box and channel with the widest bounds, the first on ties, among boxes with at
        // least two cells; the loop ends when none can be split or 256 boxes exist.
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].cells.size() < 2) continue;
            for (int ch = 0; ch < 3; ++ch)
                if (boxes[b].hi[ch] - boxes[b].lo[ch] > extent) {
                    extent = boxes[b].hi[ch] - boxes[b].lo[ch];
                    chosen = static_cast<int>(b);
                    channel = ch;
                }
        }
        if (chosen < 0) break;
        Box& box = boxes[static_cast<size_t>(chosen)];
        // Stable sorting keeps cells with equal channel values in their previous order.
        std::stable_sort(box.cells.begin(), box.cells.end(), [&](uint32_t a, uint32_t b) {
            return channelOf(a, channel) < channelOf(b, channel);
        });
        // Split after the last cell whose running count stays within half, one cell at least
        // on each side.
        size_t split = 1;
        uint64_t running = 0;
        // Example: cell counts 5, 1, 4 (total 10) give running 5, within half, so split is 1; then
        // 6 exceeds half and stops, leaving {5} below and {1, 4} above.
        for (size_t i = 0; i + 1 < box.cells.size(); ++i) {
            running += cellCount[box.cells[i]];
            if (running * 2 <= box.pixels)
                split = i + 1;
            else
                break;
        }
        Box upper;
        upper.cells.assign(box.cells.begin() + static_cast<std::ptrdiff_t>(split), box.cells.end());
        box.cells.resize(split);
        std::copy(std::begin(box.lo), std::end(box.lo), upper.lo);
        std::copy(std::begin(box.hi), std::end(box.hi), upper.hi);
        // The lower box ends at the top of its last cell's range and the upper box starts at the
        // bottom of its first cell's range.
        box.hi[channel] = channelOf(box.cells.back(), channel) * 16 + 15;
        upper.lo[channel] = channelOf(upper.cells.front(), channel) * 16;
        upper.pixels = 0;
        for (uint32_t cell : upper.cells)
            upper.pixels += cellCount[cell];
        box.pixels -= upper.pixels;
        boxes.push_back(std::move(upper));
    }
    std::vector<uint8_t> boxOfCell(4096, 0);
    for (size_t b = 0; b < boxes.size(); ++b) {
        // Palette colours average the top of each cell's range (value × 16 + 15), unweighted by
        // pixel counts.
        uint32_t sums[3] = {0, 0, 0};
        for (uint32_t cell : boxes[b].cells) {
            boxOfCell[cell] = static_cast<uint8_t>(b);
            for (int ch = 0; ch < 3; ++ch)
                sums[ch] += static_cast<uint32_t>(channelOf(cell, ch)) * 16 + 15;
        }
        const uint32_t n = static_cast<uint32_t>(boxes[b].cells.size());
        uint32_t v[3] = {sums[0] / n, sums[1] / n, sums[2] / n};
        // A colour with every channel at most 16 becomes pure black, e.g. cell 0x000 gives 15, 15,
        // 15 and then 0.
        if (v[0] <= 16 && v[1] <= 16 && v[2] <= 16) v[0] = v[1] = v[2] = 0;
        out.palette[b] = v[0] << 16 | v[1] << 8 | v[2];
    }
    out.usedColors = static_cast<int>(boxes.size());
    for (size_t i = 0; i < count; ++i)
        out.indices[i] = boxOfCell[cellOf(pixels[i])];
}

// Palette of 7 red, 8 green and 4 blue levels at index r × 32 + g × 4 + b; white maps to 223.
void truncate784(const TColor32* pixels, size_t count, TIndexedPicture& out)
{
    for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t g = 0; g < 8; ++g)
            for (uint32_t b = 0; b < 4; ++b)
                out.palette[r * 32 + g * 4 + b] =
                    uint32_t{kLevels7[r]} << 16 | uint32_t{kLevels8[g]} << 8 | kLevels4[b];
    // Static maps are built once, on the first call.
    static const auto red = levelMap(kLevels7), green = levelMap(kLevels8), blue = levelMap(kLevels4);
    for (size_t i = 0; i < count; ++i)
        out.indices[i] = static_cast<uint8_t>(red[redOf(pixels[i])] * 32 + green[greenOf(pixels[i])] * 4 +
                                              blue[blueOf(pixels[i])]);
    out.usedColors = 224;
}

// 6 × 6 × 6 colour cube at index r × 36 + g × 6 + b; white maps to 215.
void truncate666(const TColor32* pixels, size_t count, TIndexedPicture& out)
{
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t g = 0; g < 6; ++g)
            for (uint32_t b = 0; b < 6; ++b)
                out.palette[r * 36 + g * 6 + b] =
                    uint32_t{kLevels6[r]} << 16 | uint32_t{kLevels6[g]} << 8 | kLevels6[b];
    static const auto level = levelMap(kLevels6);
    for (size_t i = 0; i < count; ++i)
        out.indices[i] = static_cast<uint8_t>(level[redOf(pixels[i])] * 36 + level[greenOf(pixels[i])] * 6 +
                                              level[blueOf(pixels[i])]);
    out.usedColors = 216;
}

// Each pixel keeps a single channel, chosen by (x + y) mod 3 so neighbours alternate; the palette
// holds 64 reds, greens and blues in steps of 4, and entries 192 to 255 stay black.
void interleave(const TColor32* pixels, int32_t width, int32_t height, TIndexedPicture& out)
{
    for (uint32_t step = 0; step < 64; ++step) {
        const uint32_t v = step * 4;
        out.palette[step] = v << 16;
        out.palette[64 + step] = v << 8;
        out.palette[128 + step] = v;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            const TColor32 c = pixels[i];
            switch ((x + y) % 3) {
            case 0:
                // Channel value divided by 4 picks the step, e.g. red 200 gives index 50 and green
                // 200 gives 114.
                out.indices[i] = static_cast<uint8_t>(redOf(c) / 4);
                break;
            case 1:
                out.indices[i] = static_cast<uint8_t>(greenOf(c) / 4 + 64);
                break;
            default:
                out.indices[i] = static_cast<uint8_t>(blueOf(c) / 4 + 128);
                break;
            }
        }
}

void grayscale(const TColor32* pixels, size_t count, TIndexedPicture& out)
{
    for (uint32_t v = 0; v < 256; ++v)
        out.palette[v] = v << 16 | v << 8 | v;
    // The weights add up to 256, so white maps to 255 and black to 0.
    for (size_t i = 0; i < count; ++i)
        out.indices[i] = static_cast<uint8_t>(
            (redOf(pixels[i]) * 77 + greenOf(pixels[i]) * 150 + blueOf(pixels[i]) * 29) / 256);
}

// Each pixel to the nearest entry of a fixed palette (the first of equally near ones).
TIndexedPicture nearestOf(const TRawPicture& picture, const std::vector<uint32_t>& palette, int bitCount)
{
    TIndexedPicture out;
    out.width = picture.width;
    out.height = picture.height;
    out.bitCount = bitCount;
    out.palette = palette;
    out.indices.resize(picture.pixels.size());
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        uint32_t best = UINT32_MAX;
        for (size_t p = 0; p < palette.size(); ++p) {
            const uint32_t d = squaredDistance(picture.pixels[i], palette[p]);
            if (d < best) {
                best = d;
                out.indices[i] = static_cast<uint8_t>(p);
            }
        }
    }
    return out;
}

void appendLe16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void appendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    appendLe16(out, v & 0xFFFF);
    appendLe16(out, v >> 16);
}

// File header and 40-byte info header.
std::vector<uint8_t> bmpHeaders(int32_t width, int32_t height, int bitCount, uint32_t tableEntries,
                                uint32_t usedColors)
{
    // Row length comes from BytesPerLine for the row's bit count; the file size check below
    // rejects anything over 32 bits.
    const uint64_t rowBytes = static_cast<uint64_t>(BytesPerLine(int64_t{width} * bitCount));
    const uint64_t imageSize = rowBytes * static_cast<uint64_t>(height);
    // 14-byte file header, 40-byte info header, 4 bytes per table entry, e.g. 1078 for 8-bit.
    const uint64_t offset = 14 + 40 + uint64_t{tableEntries} * 4;
    if (offset + imageSize > UINT32_MAX) throw EInvalidGraphic(SInvalidBitmap);
    std::vector<uint8_t> h;
    h.reserve(offset);
    h.push_back('B');
    h.push_back('M');
    appendLe32(h, static_cast<uint32_t>(offset + imageSize));
    appendLe32(h, 0);
    appendLe32(h, static_cast<uint32_t>(offset));
    appendLe32(h, 40);
    // A positive height is written, meaning rows are stored bottom-up, which is why the writers
    // below start at the last row.
    appendLe32(h, static_cast<uint32_t>(width));
    appendLe32(h, static_cast<uint32_t>(height));
    appendLe16(h, 1);
    appendLe16(h, static_cast<uint32_t>(bitCount));
    appendLe32(h, 0); // uncompressed
    appendLe32(h, static_cast<uint32_t>(imageSize));
    // Resolution fields are left at zero; the last field, important colours, is zero as well.
    appendLe32(h, 0);
    appendLe32(h, 0);
    appendLe32(h, usedColors);
    appendLe32(h, 0);
    return h;
}

const std::vector<uint32_t>& standard16()
{
    static const std::vector<uint32_t> table = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                                0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    return table;
}

} // namespace

// Bit counts other than 1, 4, 8 and 24 map to kPixelFormatOther.
int PixelFormatForBitCount(int bitCount)
{
    switch (bitCount) {
    case 1:
        return kPixelFormat1Bit;
    case 4:
        return kPixelFormat4Bit;
    case 8:
        return kPixelFormat8Bit;
    case 24:
        return kPixelFormat24Bit;
    default:
        return kPixelFormatOther;
    }
}

// pixels must hold width × height values; only ReducePictureColors checks that. Unknown methods
// throw.
TIndexedPicture ReduceColors(const TColor32* pixels, int32_t width, int32_t height, int method)
{
    if (width < 0 || height < 0) throw EInvalidGraphic(SInvalidBitmap);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    switch (method) {
    case rmHistogram: {
        // Histogram and truncation pictures fill unused entries with grey; the other methods use
        // black.
        TIndexedPicture out = emptyIndexed(width, height, kUnfilledGrey);
        ColorHistogram().reduce(pixels, count, out);
        return out;
    }
    case rmMedianCut: {
        TIndexedPicture out = emptyIndexed(width, height, 0);
        medianCut(pixels, count, out);
        return out;
    }
    case rmTruncate784: {
        TIndexedPicture out = emptyIndexed(width, height, kUnfilledGrey);
        truncate784(pixels, count, out);
        return out;
    }
    case rmTruncate666: {
        TIndexedPicture out = emptyIndexed(width, height, kUnfilledGrey);
        truncate666(pixels, count, out);
        return out;
    }
    case rmInterleave: {
        TIndexedPicture out = emptyIndexed(width, height, 0);
        interleave(pixels, width, height, out);
        return out;
    }
    case rmGrayscale: {
        TIndexedPicture out = emptyIndexed(width, height, 0);
        grayscale(pixels, count, out);
        return out;
    }
    default:
        throw EVcException(SPixelFormatNotImplemented);
    }
}

TIndexedPicture ReducePictureColors(const TRawPicture& picture, int method)
{
    if (picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        throw EInvalidGraphic(SInvalidBitmap);
    return ReduceColors(picture.pixels.data(), picture.width, picture.height, method);
}

void WriteIndexedBmp(TStream& stream, const TIndexedPicture& picture)
{
    const int bits = picture.bitCount;
    // Only 1, 4 and 8 bits are written; the colour table always has 2, 16 or 256 entries.
    if (bits != 1 && bits != 4 && bits != 8) throw EVcException(SBitCountNotImplemented);
    if (picture.indices.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        throw EInvalidGraphic(SInvalidBitmap);
    const uint32_t entries = 1u << bits;
    std::vector<uint8_t> out =
        bmpHeaders(picture.width, picture.height, bits, entries, static_cast<uint32_t>(picture.usedColors));
    // Each colour goes out as a little-endian 32-bit value, which yields blue, green, red and a
    // zero byte; missing entries are written as black.
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t c = i < picture.palette.size() ? picture.palette[i] : 0;
        appendLe32(out, c & 0xFFFFFF); // blue, green, red, reserved
    }
    const size_t rowBytes = static_cast<size_t>(BytesPerLine(int64_t{picture.width} * bits));
    std::vector<uint8_t> row(rowBytes);
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    for (int32_t y = picture.height - 1; y >= 0; --y) {
        // The row is cleared each time because pixels are ORed in.
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = &picture.indices[static_cast<size_t>(y) * static_cast<size_t>(picture.width)];
        for (int32_t x = 0; x < picture.width; ++x) {
            // Indices are masked to the bit count, then packed with the leftmost pixel in the
            // highest bits, e.g. with 4 bits x = 0 shifts by 4 and x = 1 by 0.
            const uint32_t v = src[x] & (entries - 1);
            const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
            row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        }
        stream.WriteBuffer(row.data(), static_cast<int64_t>(rowBytes));
    }
}

void WriteBmp24(TStream& stream, const TRawPicture& picture)
{
    if (picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        throw EInvalidGraphic(SInvalidBitmap);
    const std::vector<uint8_t> headers = bmpHeaders(picture.width, picture.height, 24, 0, 0);
    stream.WriteBuffer(headers.data(), static_cast<int64_t>(headers.size()));
    const size_t rowBytes = static_cast<size_t>(BytesPerLine(int64_t{picture.width} * 24));
    // Padding bytes past width × 3 are zeroed once and never overwritten.
    std::vector<uint8_t> row(rowBytes, 0);
    for (int32_t y = picture.height - 1; y >= 0; --y) {
        const TColor32* src = &picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width)];
        for (int32_t x = 0; x < picture.width; ++x) {
            row[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(blueOf(src[x]));
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(greenOf(src[x]));
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(redOf(src[x]));
        }
        stream.WriteBuffer(row.data(), static_cast<int64_t>(rowBytes));
    }
}

std::unique_ptr<TMemoryStream> BitmapToMemoryStream(const TRawPicture& picture, int pixelFormat, int method)
{
    // Unlike ReduceColors, zero-sized pictures are rejected here.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        throw EInvalidGraphic(SInvalidBitmap);
    auto stream = std::make_unique<TMemoryStream>();
    switch (pixelFormat) {
    case kPixelFormat1Bit:
        // 1-bit and 4-bit output map each pixel to the nearest colour of a fixed palette; only
        // 8-bit output uses the reduction methods.
        WriteIndexedBmp(*stream, nearestOf(picture, {0x000000, 0xFFFFFF}, 1));
        break;
    case kPixelFormat4Bit:
        WriteIndexedBmp(*stream, nearestOf(picture, standard16(), 4));
        break;
    case kPixelFormat8Bit: {
        if (method < rmHistogram || method > rmGrayscale) throw EVcException(SPixelFormatNotImplemented);
        WriteIndexedBmp(*stream, ReducePictureColors(picture, method));
        break;
    }
    case kPixelFormat24Bit:
        WriteBmp24(*stream, picture);
        break;
    default:
        throw EVcException(SPixelFormatNotImplemented);
    }
    // The stream is rewound so the caller reads from the file header.
    stream->SetPosition(0);
    return stream;
}

std::unique_ptr<TMemoryStream> BitmapToMemory(const TRawPicture& picture, int colors)
{
    // E.g. 2 colours give 1-bit, 16 give 4-bit, 100 give 8-bit with the histogram method, and 300
    // give 24-bit.
    const int format = colors <= 2    ? kPixelFormat1Bit
                       : colors <= 16 ? kPixelFormat4Bit
                       : colors > 256 ? kPixelFormat24Bit
                                      : kPixelFormat8Bit;
    return BitmapToMemoryStream(picture, format, rmHistogram);
}

// Returns 0 both when no version information is found and when reading it throws.
uint32_t FileVersionMS(const std::string& fileName)
{
    VsFixedFileInfo fixed;
    try {
        if (!FileFixedVersionInfo(fileName, fixed)) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    return fixed.fileVersionMS;
}

int PickIconEntry(const uint8_t* data, size_t size, int displayBitsPerPixel)
{
    // Needs a 6-byte header with the entry count in bytes 4 and 5, and 16 bytes per entry within
    // size; otherwise -1.
    if (data == nullptr || size < 6) return -1;
    const uint32_t count = uint32_t{data[4]} | uint32_t{data[5]} << 8;
    if (count == 0 || 6 + size_t{count} * 16 > size) return -1;
    // Wanted colour count: 0 for 24-bit displays, otherwise 2 to the bit depth kept to 16 bits,
    // e.g. 4 gives 16, 8 gives 256 and 16 gives 0.
    const uint32_t wanted = displayBitsPerPixel == 24
                                ? 0
                                : (uint32_t{1} << (static_cast<uint32_t>(displayBitsPerPixel) % 32)) & 0xFFFF;
    // Reads bytes 2 and 3 of an entry as a little-endian 16-bit colour count.
    auto colorsOf = [&](uint32_t i) {
        const uint8_t* e = data + 6 + size_t{i} * 16;
        return uint32_t{e[2]} | uint32_t{e[3]} << 8;
    };
    // An exact match wins; otherwise the entry with the most colours not above the wanted count,
    // the first on ties, and entry 0 as a last resort.
    for (uint32_t i = 0; i < count; ++i)
        if (colorsOf(i) == wanted) return static_cast<int>(i);
    int best = -1;
    for (uint32_t i = 0; i < count; ++i)
        if (colorsOf(i) <= wanted && (best < 0 || colorsOf(i) > colorsOf(static_cast<uint32_t>(best))))
            best = static_cast<int>(i);
    return best >= 0 ? best : 0;
}

// ---- graphic signatures ----

namespace {

struct SignatureList
{
    // Rows are tried in order and the first match wins, so these built-in rows take precedence
    // over any registered later.
    SignatureList()
    {
        rows = {{"BM", 0, "bmp"},
                {std::string("\x00\x00\x01\x00", 4), 0, "ico"},
                {"\xD7\xCD", 0, "wmf"},
                {std::string("\x01\x00", 2), 0, "wmf"},
                {"JFIF", 6, "jpg"},
                {"Exif", 6, "jpg"},
                // Our own GIF reader serves these, whatever the file is called.
                {"GIF", 0, "gif"}};
    }
    // Guards rows for every reader and for registration.
    std::mutex mutex;
    std::vector<TGraphicSignature> rows;
};

SignatureList& signatures()
{
    // Created once, on first use, for the whole program.
    static SignatureList list;
    return list;
}

} // namespace

void RegisterGraphicSignature(const std::string& signature, int32_t offset, const std::string& graphicClass)
{
    // Empty signatures or class names and negative offsets are rejected; new rows go after all
    // existing ones.
    if (signature.empty() || offset < 0 || graphicClass.empty()) throw EVcException(SBadGraphicSignature);
    SignatureList& list = signatures();
    std::lock_guard lock(list.mutex);
    list.rows.push_back({signature, offset, graphicClass});
}

void RegisterGraphicSignature(const uint8_t* bytes, size_t count, int32_t offset,
                              const std::string& graphicClass)
{
    // A null pointer makes an empty signature, which the overload above rejects.
    RegisterGraphicSignature(std::string(reinterpret_cast<const char*>(bytes), bytes ? count : 0), offset,
                             graphicClass);
}

std::string GraphicClassOfBytes(const uint8_t* bytes, size_t count)
{
    SignatureList& list = signatures();
    std::lock_guard lock(list.mutex);
    for (const TGraphicSignature& row : list.rows) {
        const size_t offset = static_cast<size_t>(row.offset);
        // Skips rows whose bytes would run past count, written so the subtraction cannot wrap;
        // e.g. JFIF at offset 6 needs at least 10 bytes.
        if (offset > count || row.signature.size() > count - offset) continue;
        if (std::memcmp(bytes + offset, row.signature.data(), row.signature.size()) == 0)
            return row.graphicClass;
    }
    // An empty name means no row matched.
    return {};
}

// How many leading bytes a caller must supply so that every row can be tested; the built-in rows
// alone need 10.
size_t GraphicSignatureSpan()
{
    SignatureList& list = signatures();
    std::lock_guard lock(list.mutex);
    size_t span = 0;
    for (const TGraphicSignature& row : list.rows)
        span = std::max(span, static_cast<size_t>(row.offset) + row.signature.size());
    return span;
}

std::vector<TGraphicSignature> GraphicSignatures()
{
    SignatureList& list = signatures();
    std::lock_guard lock(list.mutex);
    // Returns a copy, so callers can use it after the lock is released.
    return list.rows;
}

} // namespace sv
