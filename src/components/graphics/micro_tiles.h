// Micro tiles: which parts of a bitmap changed, at a grain of 32 x 32 tiles with an exact
// sub-rectangle inside each tile, turned back into a short list of rectangles to repaint.
#pragma once

#include <cstdint>
#include <vector>

#include "components/graphics/containers.h"
#include "components/graphics/px32_math.h"

namespace sv {

// A rectangle inside its tile, tile coordinates 0..32: left in bits 24-31, top 16-23,
// right 8-15, bottom 0-7.
using TMicroTile = uint32_t;

constexpr int32_t kMicroTileShift = 5;
constexpr int32_t kMicroTileSize = 1 << kMicroTileShift; // 32
constexpr TMicroTile kMicroTileEmpty = 0;
constexpr TMicroTile kMicroTileFull = 0x00002020; // (0, 0, 32, 32)

constexpr TMicroTile MakeMicroTile(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
    return left << 24 | top << 16 | right << 8 | bottom;
}
constexpr uint32_t MicroTileLeft(TMicroTile t)
{
    return t >> 24;
}
constexpr uint32_t MicroTileTop(TMicroTile t)
{
    return (t >> 16) & 0xFF;
}
constexpr uint32_t MicroTileRight(TMicroTile t)
{
    return (t >> 8) & 0xFF;
}
constexpr uint32_t MicroTileBottom(TMicroTile t)
{
    return t & 0xFF;
}
// Left equals right or top equals bottom: covers nothing.
constexpr bool MicroTileDegenerate(TMicroTile t)
{
    return MicroTileLeft(t) == MicroTileRight(t) || MicroTileTop(t) == MicroTileBottom(t);
}

struct TMicroTileGrid
{
    TRect BoundsRect;
    int32_t Columns = 0;
    int32_t Rows = 0;
    // Inclusive range of touched tile columns and rows; empty is (Columns, Rows, 0, 0).
    TRect BoundsUsedTiles;
    int32_t Count = 0;
    std::vector<TMicroTile> Tiles; // row after row, Columns words a row
};

using TTileMerge = void (*)(TMicroTile* tile, TMicroTile newTile);
using TTileGridMergeRow = void (*)(TMicroTile* destination, const TMicroTile* source, int32_t count);
extern TTileMerge TileMerge;
// Merges a row of source tiles into destination tiles, each with TileMerge.
extern TTileGridMergeRow TileGridMergeRow;
enum TMicroTilesFunctionId : uint32_t
{
    kFidTileMerge,
    kFidTileGridMerge
};
class TFunctionRegistry;
TFunctionRegistry& MicroTilesRegistry();

void TileGridInit(TMicroTileGrid& tiles);
void TileGridFree(TMicroTileGrid& tiles);
void TileGridSetBounds(TMicroTileGrid& tiles, const TRect& bounds);
void TileGridFill(TMicroTileGrid& tiles, TMicroTile value);
void TileGridFillUsed(TMicroTileGrid& tiles, TMicroTile value);
void TileGridCopy(TMicroTileGrid& destination, const TMicroTileGrid& source);
void TileGridAddRect(TMicroTileGrid& tiles, TRect rect, bool rounded);
void TileGridAddLine(TMicroTileGrid& tiles, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineWidth,
                     bool rounded);
void TileGridMerge(TMicroTileGrid& destination, const TMicroTileGrid& source, bool rounded);
// Appends the rectangles (unless countOnly) and answers their number.
int32_t TileGridToRects(const TMicroTileGrid& tiles, TRectList* list, bool countOnly, bool rounded);
TRect GrowRect(const TRect& r, int32_t dx, int32_t dy);

// One tile grid per layer; a missing layer raises the list error.
class TMicroTilesMap : public TPointerMap
{
public:
    ~TMicroTilesMap() override;
    // The layer's grid, made zeroed on first use.
    TMicroTileGrid& Add(const void* layer);
    TMicroTileGrid& Grid(const void* layer) const;
    void* Delete(int bucket, int index) override;
};

} // namespace sv
