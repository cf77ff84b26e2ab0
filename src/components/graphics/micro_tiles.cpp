// Tile merging, rectangle and line recording, and the reduction of tiles to rectangles.
#include "components/graphics/micro_tiles.h"

#include <algorithm>
#include <cstdlib>

#include "components/graphics/function_registry.h"

namespace sv {

namespace {

// Keeps one rectangle per tile: (4,4,10,10) merged with (8,2,20,6) becomes their bounding box
// (4,2,20,10). An empty tile takes the new one as it is. A full tile is left unchanged, and so is
// any tile when the new one is empty or has zero area.
void tileMergePlain(TMicroTile* tile, TMicroTile newTile)
{
    if (*tile == kMicroTileFull || newTile == kMicroTileEmpty || MicroTileDegenerate(newTile)) return;
    if (*tile != kMicroTileEmpty && newTile != kMicroTileFull) {
        *tile = MakeMicroTile(std::min(MicroTileLeft(*tile), MicroTileLeft(newTile)),
                              std::min(MicroTileTop(*tile), MicroTileTop(newTile)),
                              std::max(MicroTileRight(*tile), MicroTileRight(newTile)),
                              std::max(MicroTileBottom(*tile), MicroTileBottom(newTile)));
    } else {
        *tile = newTile;
    }
}

void tileGridMergeRowPlain(TMicroTile* destination, const TMicroTile* source, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        TileMerge(&destination[i], source[i]);
}

// The global pointers are registered as bindings, and the plain functions as implementations for
// the same ids, before RebindAll sets the pointers through the registry.
TFunctionRegistry& makeMicroTilesRegistry()
{
    TFunctionRegistry& r = NewRegistry("Px32_MicroTiles bindings");
    r.RegisterBinding(kFidTileMerge, &TileMerge);
    r.RegisterBinding(kFidTileGridMerge, &TileGridMergeRow);
    r.Add(kFidTileMerge, &tileMergePlain);
    r.Add(kFidTileGridMerge, &tileGridMergeRowPlain);
    r.RebindAll();
    return r;
}

bool usedEmpty(const TMicroTileGrid& g)
{
    return g.BoundsUsedTiles.Left > g.BoundsUsedTiles.Right ||
           g.BoundsUsedTiles.Top > g.BoundsUsedTiles.Bottom;
}

// Left at Columns and Right at 0 read as empty, so the first growUsed call sets exactly the range
// it is given.
void resetUsed(TMicroTileGrid& g)
{
    g.BoundsUsedTiles = TRect{g.Columns, g.Rows, 0, 0};
}

void growUsed(TMicroTileGrid& g, int32_t c0, int32_t r0, int32_t c1, int32_t r1)
{
    TRect& u = g.BoundsUsedTiles;
    u.Left = std::min(u.Left, c0);
    u.Top = std::min(u.Top, r0);
    u.Right = std::max(u.Right, c1);
    u.Bottom = std::max(u.Bottom, r1);
}

} // namespace

TTileMerge TileMerge = &tileMergePlain;
TTileGridMergeRow TileGridMergeRow = &tileGridMergeRowPlain;

TFunctionRegistry& MicroTilesRegistry()
{
    // A function-local static, built once on the first call even when callers run concurrently.
    static TFunctionRegistry& registry = makeMicroTilesRegistry();
    return registry;
}

namespace {
// Forces the registry, and so the rebinding, during this file's static initialisation.
[[maybe_unused]] const bool kMicroTilesBound = (MicroTilesRegistry(), true);
}

void TileGridInit(TMicroTileGrid& tiles)
{
    tiles = TMicroTileGrid{};
}

// Columns, Rows and the bounds are kept. With Tiles empty, adding, merging and conversion do
// nothing until TileGridSetBounds runs again.
void TileGridFree(TMicroTileGrid& tiles)
{
    tiles.Tiles.clear();
    tiles.Tiles.shrink_to_fit();
    tiles.Count = 0;
}

// Each axis gets one tile more than its whole tiles: bounds of 100 x 64 give 100/32+1 = 4 columns
// and 64/32+1 = 3 rows. Negative sizes count as 0.
void TileGridSetBounds(TMicroTileGrid& tiles, const TRect& bounds)
{
    const int32_t w = std::max(0, bounds.Width()), h = std::max(0, bounds.Height());
    tiles.BoundsRect = bounds;
    tiles.Columns = w / kMicroTileSize + 1;
    tiles.Rows = h / kMicroTileSize + 1;
    // Tiles holds a spare column and row, 5 x 4 = 20 words in that example, while indexing stays
    // row * Columns + col.
    tiles.Count = (tiles.Columns + 1) * (tiles.Rows + 1);
    tiles.Tiles.assign(static_cast<size_t>(tiles.Count), kMicroTileEmpty);
    resetUsed(tiles);
}

// The used range is emptied, so TileGridFillUsed, TileGridMerge and TileGridToRects ignore the
// filled tiles until they are touched again.
void TileGridFill(TMicroTileGrid& tiles, TMicroTile value)
{
    std::fill(tiles.Tiles.begin(), tiles.Tiles.end(), value);
    resetUsed(tiles);
}

void TileGridFillUsed(TMicroTileGrid& tiles, TMicroTile value)
{
    if (tiles.Tiles.empty() || usedEmpty(tiles)) return;
    const TRect& u = tiles.BoundsUsedTiles;
    for (int32_t row = u.Top; row <= u.Bottom; ++row)
        std::fill_n(&tiles.Tiles[static_cast<size_t>(row * tiles.Columns + u.Left)], u.Right - u.Left + 1,
                    value);
}

void TileGridCopy(TMicroTileGrid& destination, const TMicroTileGrid& source)
{
    destination = source;
}

// Coordinates are relative to the grid's origin and are clipped to the Columns*32 by Rows*32
// pixels the tiles cover, not to BoundsRect. With rounded set, each touched tile is marked full.
void TileGridAddRect(TMicroTileGrid& tiles, TRect r, bool rounded)
{
    if (tiles.Tiles.empty()) return;
    OrderPair(r.Left, r.Right);
    OrderPair(r.Top, r.Bottom);
    r.Left = std::max(r.Left, 0);
    r.Top = std::max(r.Top, 0);
    r.Right = std::min(r.Right, tiles.Columns * kMicroTileSize);
    r.Bottom = std::min(r.Bottom, tiles.Rows * kMicroTileSize);
    // Unrounded, a rectangle of zero width or height yields only zero-area tile parts, which
    // TileMerge ignores, yet the used range still grows.
    if (r.Right < r.Left || r.Bottom < r.Top) return;

    const int32_t c0 = r.Left / kMicroTileSize, r0 = r.Top / kMicroTileSize;
    // A rectangle reaching the grid's right or bottom edge would name a tile past the last
    // column (the next row's first) or row: it ends in the last one instead, reaching its edge.
    const bool pastRight = r.Right / kMicroTileSize >= tiles.Columns;
    const bool pastBottom = r.Bottom / kMicroTileSize >= tiles.Rows;
    const int32_t c1 = pastRight ? tiles.Columns - 1 : r.Right / kMicroTileSize;
    const int32_t r1 = pastBottom ? tiles.Rows - 1 : r.Bottom / kMicroTileSize;
    // With 4 columns, Right 128 gives c1 = 3 and lastRight = 32; Right 100 gives c1 = 3 and
    // lastRight = 100 % 32 = 4.
    const uint32_t lastRight = pastRight ? kMicroTileSize : static_cast<uint32_t>(r.Right % kMicroTileSize);
    const uint32_t lastBottom =
        pastBottom ? kMicroTileSize : static_cast<uint32_t>(r.Bottom % kMicroTileSize);

    for (int32_t row = r0; row <= r1; ++row) {
        const uint32_t top = row == r0 ? static_cast<uint32_t>(r.Top % kMicroTileSize) : 0;
        const uint32_t bottom = row == r1 ? lastBottom : kMicroTileSize;
        for (int32_t col = c0; col <= c1; ++col) {
            TMicroTile& tile = tiles.Tiles[static_cast<size_t>(row * tiles.Columns + col)];
            // Tiles strictly inside the rectangle on both axes are covered whole, so they are set
            // full outright. Edge tiles merge their exact part: (10,5,20,15) merges into tile
            // (0,0) alone.
            if (rounded || (row > r0 && row < r1 && col > c0 && col < c1)) {
                tile = kMicroTileFull;
                continue;
            }
            const uint32_t left = col == c0 ? static_cast<uint32_t>(r.Left % kMicroTileSize) : 0;
            const uint32_t right = col == c1 ? lastRight : kMicroTileSize;
            TileMerge(&tile, MakeMicroTile(left, top, right, bottom));
        }
    }
    growUsed(tiles, c0, r0, c1, r1);
}

void TileGridAddLine(TMicroTileGrid& tiles, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineWidth,
                     bool rounded)
{
    // Growth is twice lineWidth on both axes, so the ends extend too: (10,0)-(10,50) with
    // lineWidth 1 adds (8,-2,12,52).
    const int32_t grow = 2 * lineWidth;
    if (x1 == x2 || y1 == y2) {
        TileGridAddRect(tiles, GrowRect(TRect{x1, y1, x2, y2}, grow, grow), rounded);
        return;
    }
    const int64_t dx = static_cast<int64_t>(x2) - x1, dy = static_cast<int64_t>(y2) - y1;
    const bool horizontal = std::llabs(dx) >= std::llabs(dy);
    const int64_t longer = horizontal ? std::llabs(dx) : std::llabs(dy);
    const int64_t shorter = horizontal ? std::llabs(dy) : std::llabs(dx);
    // Steps of one tile along the longer axis, the matching share along the shorter one.
    const TFixed longStep = 0x200000;
    // For (0,0)-(100,40) the walk is horizontal, with 32 px steps in x and shortStep 40*32/100 =
    // 12.8 px in y. Steps are 100/32 = 3.125 rounded up to 4, so the last step ends past the line,
    // at x 128.
    const TFixed shortStep =
        FixedDiv(static_cast<TFixed>(shorter << 16), static_cast<TFixed>((longer << 16) / kMicroTileSize));
    const TFixed stepX = static_cast<TFixed>((horizontal ? longStep : shortStep) * (dx < 0 ? -1 : 1));
    const TFixed stepY = static_cast<TFixed>((horizontal ? shortStep : longStep) * (dy < 0 ? -1 : 1));
    const int32_t steps = FixedCeil(static_cast<TFixed>((longer << 16) / kMicroTileSize));
    int64_t x = static_cast<int64_t>(x1) << 16, y = static_cast<int64_t>(y1) << 16;
    for (int32_t i = 0; i < steps; ++i) {
        const int64_t nx = x + stepX, ny = y + stepY;
        const TRect r = FixedRectToRect(TFixedRect{static_cast<TFixed>(x), static_cast<TFixed>(y),
                                                   static_cast<TFixed>(nx), static_cast<TFixed>(ny)},
                                        TRectRounding::rrClosest);
        TileGridAddRect(tiles, GrowRect(r, grow, grow), rounded);
        x = nx;
        y = ny;
    }
}

// Tiles are matched by row and column index, so both grids are taken to share an origin. Only the
// source's used range is read, cut to the columns and rows both grids have.
void TileGridMerge(TMicroTileGrid& destination, const TMicroTileGrid& source, bool rounded)
{
    if (source.Tiles.empty() || destination.Tiles.empty() || usedEmpty(source)) return;
    const TRect& u = source.BoundsUsedTiles;
    const int32_t right = std::min(u.Right, std::min(source.Columns, destination.Columns) - 1);
    const int32_t bottom = std::min(u.Bottom, std::min(source.Rows, destination.Rows) - 1);
    for (int32_t row = u.Top; row <= bottom; ++row) {
        const TMicroTile* s = &source.Tiles[static_cast<size_t>(row * source.Columns + u.Left)];
        TMicroTile* d = &destination.Tiles[static_cast<size_t>(row * destination.Columns + u.Left)];
        // Rounded, any source tile that covers some area makes the destination tile full, whatever
        // it held.
        if (!rounded) {
            TileGridMergeRow(d, s, right - u.Left + 1);
            continue;
        }
        for (int32_t i = 0; i <= right - u.Left; ++i)
            if (s[i] != kMicroTileEmpty && !MicroTileDegenerate(s[i])) d[i] = kMicroTileFull;
    }
    growUsed(destination, u.Left, u.Top, right, bottom);
}

// Each run of tiles along a row becomes one rectangle. A run directly below a rectangle with equal
// left and right edges extends that rectangle downward.
int32_t TileGridToRects(const TMicroTileGrid& tiles, TRectList* list, bool countOnly, bool rounded)
{
    if (tiles.Tiles.empty() || usedEmpty(tiles)) return 0;
    const TRect& u = tiles.BoundsUsedTiles;
    // below[i] is the rects index of the rectangle ending just above tile i and starting in its
    // column, or -1. It has no row past the last one, hence the lastRow guard.
    std::vector<int32_t> below(static_cast<size_t>(tiles.Columns) * static_cast<size_t>(tiles.Rows), -1);
    std::vector<TRect> rects;
    auto at = [&](int32_t row, int32_t col) {
        return tiles.Tiles[static_cast<size_t>(row * tiles.Columns + col)];
    };
    for (int32_t row = u.Top; row <= u.Bottom; ++row) {
        for (int32_t col = u.Left; col <= u.Right; ++col) {
            const TMicroTile first = at(row, col);
            if (first == kMicroTileEmpty) continue;
            const int32_t firstCol = col;
            TRect r;
            r.Left = col * kMicroTileSize + (rounded ? 0 : static_cast<int32_t>(MicroTileLeft(first)));
            r.Top = row * kMicroTileSize + (rounded ? 0 : static_cast<int32_t>(MicroTileTop(first)));
            r.Bottom = row * kMicroTileSize +
                       (rounded ? kMicroTileSize : static_cast<int32_t>(MicroTileBottom(first)));
            int32_t lastRight = rounded ? kMicroTileSize : static_cast<int32_t>(MicroTileRight(first));
            // Rounded, a run takes every following non-empty tile. Unrounded, a run continues only
            // when its first tile reaches its right edge; it then takes next tiles that start at 0
            // with the same top and bottom, and the last one's right edge ends the run.
            if (rounded) {
                while (col + 1 <= u.Right && at(row, col + 1) != kMicroTileEmpty)
                    ++col;
            } else if (MicroTileRight(first) == static_cast<uint32_t>(kMicroTileSize)) {
                while (col + 1 <= u.Right) {
                    const TMicroTile next = at(row, col + 1);
                    if (next == kMicroTileEmpty || MicroTileLeft(next) != 0 ||
                        MicroTileTop(next) != MicroTileTop(first) ||
                        MicroTileBottom(next) != MicroTileBottom(first))
                        break;
                    ++col;
                    lastRight = static_cast<int32_t>(MicroTileRight(next));
                }
            }
            r.Right = col * kMicroTileSize + lastRight;
            // Clipped to the bounds, in tile coordinates relative to the grid's origin.
            r.Right = std::min(r.Right, tiles.BoundsRect.Width());
            r.Bottom = std::min(r.Bottom, tiles.BoundsRect.Height());
            const size_t here = static_cast<size_t>(row * tiles.Columns + firstCol);
            const int32_t previous = below[here];
            const bool lastRow = row == tiles.Rows - 1;
            // Unrounded, with bounds at least 32 wide and 64 tall, full tiles at column 0 of rows
            // 0 and 1 give (0,0,32,32) and then (0,32,32,64). The second matches the first's left,
            // right and bottom, so the first becomes (0,0,32,64).
            if (previous >= 0 && rects[static_cast<size_t>(previous)].Left == r.Left &&
                rects[static_cast<size_t>(previous)].Right == r.Right &&
                rects[static_cast<size_t>(previous)].Bottom == r.Top) {
                rects[static_cast<size_t>(previous)].Bottom = r.Bottom;
                if (!lastRow) below[here + static_cast<size_t>(tiles.Columns)] = previous;
            } else {
                rects.push_back(r);
                if (!lastRow)
                    below[here + static_cast<size_t>(tiles.Columns)] = static_cast<int32_t>(rects.size()) - 1;
            }
        }
    }
    if (!countOnly && list != nullptr)
        for (const TRect& r : rects)
            RectListAdd(*list, r);
    return static_cast<int32_t>(rects.size());
}

// An inverted axis has its delta negated so the rectangle still widens outward: (10,10,0,0) grown
// by 2 gives (12,12,-2,-2).
TRect GrowRect(const TRect& r, int32_t dx, int32_t dy)
{
    if (r.Right < r.Left) dx = -dx;
    if (r.Bottom < r.Top) dy = -dy;
    return TRect{r.Left - dx, r.Top - dy, r.Right + dx, r.Bottom + dy};
}

// Clear runs while this is still a TMicroTilesMap, so a virtual Delete it calls still reaches this
// class's override.
TMicroTilesMap::~TMicroTilesMap()
{
    Clear();
}

// A known layer gets its existing grid back. A new one gets a map-owned grid with no tiles, which
// stays inert until TileGridSetBounds sizes it.
TMicroTileGrid& TMicroTilesMap::Add(const void* layer)
{
    bool created = false;
    void** slot = TPointerMap::Add(layer, created);
    if (created) *slot = new TMicroTileGrid{};
    return *static_cast<TMicroTileGrid*>(*slot);
}

TMicroTileGrid& TMicroTilesMap::Grid(const void* layer) const
{
    return *static_cast<TMicroTileGrid*>(GetData(layer));
}

// The base hands back the entry's data, the grid made in Add, which is freed here; nullptr is
// returned because nothing of it remains.
void* TMicroTilesMap::Delete(int bucket, int index)
{
    void* data = TPointerMap::Delete(bucket, index);
    delete static_cast<TMicroTileGrid*>(data);
    return nullptr;
}

} // namespace sv
