// Micro tiles: recording rectangles and lines, merging, and reduction to rectangles.
#include "components/graphics/micro_tiles.h"

#include <gtest/gtest.h>

#include "components/graphics/px32_errors.h"

namespace sv {
namespace {

// Init followed by SetBounds; the bounds fix the column and row counts.
TMicroTileGrid grid(int w, int h)
{
    TMicroTileGrid g;
    TileGridInit(g);
    TileGridSetBounds(g, MakeRect(0, 0, w, h));
    return g;
}

TMicroTile tileAt(const TMicroTileGrid& g, int col, int row)
{
    return g.Tiles[static_cast<size_t>(row * g.Columns + col)];
}

TEST(MicroTiles, GridSize)
{
    const TMicroTileGrid g = grid(100, 40);
    // Tiles are 32 pixels: 100 wide needs 4 columns and 40 high needs 2 rows.
    EXPECT_EQ(g.Columns, 4);
    EXPECT_EQ(g.Rows, 2);
    EXPECT_EQ(g.Count, 15);
    // The used-tile bounds start inverted, with left and top at the column and row counts and
    // right and bottom at 0, meaning no tile is used yet.
    EXPECT_EQ(g.BoundsUsedTiles, MakeRect(4, 2, 0, 0));
}

TEST(MicroTiles, AddRectInsideAndAcrossTiles)
{
    TMicroTileGrid g = grid(100, 100);
    TileGridAddRect(g, MakeRect(5, 5, 10, 10), false);
    // Tiles hold coordinates local to their own 32 x 32 square.
    EXPECT_EQ(tileAt(g, 0, 0), MakeMicroTile(5, 5, 10, 10));
    TileGridAddRect(g, MakeRect(0, 0, 32, 32), false);
    EXPECT_EQ(tileAt(g, 0, 0), kMicroTileFull);
    // The rectangle meets tile (1,1) only at x = 32, y = 32, a part with no area, so that tile
    // stays empty.
    EXPECT_EQ(tileAt(g, 1, 1), kMicroTileEmpty); // its part is degenerate

    TMicroTileGrid reversed = grid(100, 100);
    TileGridAddRect(reversed, MakeRect(10, 10, 5, 5), false);
    // A rectangle given with its corners swapped is stored normalised.
    EXPECT_EQ(tileAt(reversed, 0, 0), MakeMicroTile(5, 5, 10, 10));

    TMicroTileGrid big = grid(100, 100);
    TileGridAddRect(big, MakeRect(10, 20, 80, 70), false);
    // From 10,20 to 80,70: tile (0,0) gets 10..32 by 20..32. Tile (2,2), which starts at 64, gets
    // 0..16 by 0..6. The used bounds are inclusive tile indices 0..2.
    EXPECT_EQ(tileAt(big, 0, 0), MakeMicroTile(10, 20, 32, 32));
    EXPECT_EQ(tileAt(big, 1, 1), kMicroTileFull);
    EXPECT_EQ(tileAt(big, 2, 2), MakeMicroTile(0, 0, 16, 6));
    EXPECT_EQ(big.BoundsUsedTiles, MakeRect(0, 0, 2, 2));
}

TEST(MicroTiles, RectAtTheRightEdgeDoesNotSpillIntoTheNextRow)
{
    TMicroTileGrid g = grid(64, 64); // 3 columns, 3 rows
    // The part past the right edge is clipped at the last column, not carried into row 1.
    TileGridAddRect(g, MakeRect(40, 0, 500, 10), true);
    EXPECT_EQ(tileAt(g, 0, 1), kMicroTileEmpty); // the next row's first column
    EXPECT_EQ(tileAt(g, 2, 0), kMicroTileFull);
    EXPECT_LE(g.BoundsUsedTiles.Right, g.Columns - 1);
    TileGridAddRect(g, MakeRect(0, 40, 10, 500), false);
    // Tile (0,2) starts at y = 64, so the tall rectangle covers its full 32-pixel height and x
    // 0..10.
    EXPECT_EQ(tileAt(g, 0, 2), MakeMicroTile(0, 0, 10, 32));
    EXPECT_LE(g.BoundsUsedTiles.Bottom, g.Rows - 1);
}

TEST(MicroTiles, NeighbouringTilesJoinIntoOneRectangle)
{
    TMicroTileGrid g = grid(100, 100);
    g.Tiles[0] = MakeMicroTile(0, 4, 32, 8);
    g.Tiles[1] = MakeMicroTile(0, 4, 20, 8);
    // Set by hand to cover the two tiles written directly above.
    g.BoundsUsedTiles = MakeRect(0, 0, 1, 0);
    TRectList list;
    EXPECT_EQ(TileGridToRects(g, &list, false, false), 1);
    // Tile 0 spans x 0..32 and tile 1 adds local 0..20, that is 32..52, in the same rows 4..8, so
    // they join into one rectangle.
    EXPECT_EQ(*list.Item(0), MakeRect(0, 4, 52, 8));
}

TEST(MicroTiles, RoundedMakesWholeTilesAndRowsJoin)
{
    TMicroTileGrid g = grid(100, 100);
    TileGridAddRect(g, MakeRect(40, 40, 41, 41), true);
    TileGridAddRect(g, MakeRect(40, 70, 41, 71), true);
    TRectList list;
    EXPECT_EQ(TileGridToRects(g, &list, false, true), 1);
    // Rounding makes both small rectangles whole tiles in column 1, rows 1 and 2, which join into
    // 32,32 .. 64,96. Passing nullptr as the list still returns the count.
    EXPECT_EQ(*list.Item(0), MakeRect(32, 32, 64, 96));
    EXPECT_EQ(TileGridToRects(g, nullptr, true, true), 1);
}

TEST(MicroTiles, MergeAndLines)
{
    TMicroTileGrid a = grid(100, 100), b = grid(100, 100);
    TileGridAddRect(a, MakeRect(1, 1, 4, 4), false);
    TileGridAddRect(b, MakeRect(3, 3, 9, 6), false);
    TileGridAddRect(b, MakeRect(70, 70, 71, 71), false);
    TileGridMerge(a, b, false);
    // Merging unions tile (0,0): 1,1,4,4 with 3,3,9,6 gives 1,1,9,6. b's rectangle at 70,70 grows
    // the used bounds to tile 2.
    EXPECT_EQ(tileAt(a, 0, 0), MakeMicroTile(1, 1, 9, 6));
    EXPECT_EQ(a.BoundsUsedTiles, MakeRect(0, 0, 2, 2));
    TileGridMerge(a, b, true);
    // Merging again with rounding turns b's partial tile (2,2) into a full one.
    EXPECT_EQ(tileAt(a, 2, 2), kMicroTileFull);

    TMicroTileGrid line = grid(200, 200);
    TileGridAddLine(line, 0, 0, 150, 100, 1, false);
    EXPECT_NE(tileAt(line, 0, 0), kMicroTileEmpty);
    // The line passes tile (4,2), x 128..160 and y 64..96, on its way to 150,100. Tile (0,5) is
    // far from it and stays empty.
    EXPECT_NE(tileAt(line, 4, 2), kMicroTileEmpty);
    EXPECT_EQ(tileAt(line, 0, 5), kMicroTileEmpty);
    TMicroTileGrid straight = grid(200, 200);
    TileGridAddLine(straight, 10, 50, 120, 50, 2, false);
    EXPECT_EQ(tileAt(straight, 2, 1), MakeMicroTile(0, 14, 32, 22));
}

TEST(MicroTiles, GrowRectFollowsOrientation)
{
    // Growth follows the rectangle's orientation: a reversed rectangle moves its right and bottom
    // outward, keeping it reversed.
    EXPECT_EQ(GrowRect(MakeRect(10, 10, 20, 20), 2, 3), MakeRect(8, 7, 22, 23));
    EXPECT_EQ(GrowRect(MakeRect(20, 20, 10, 10), 2, 3), MakeRect(22, 23, 8, 7));
}

TEST(MicroTilesMap, GridPerLayer)
{
    TMicroTilesMap map;
    int layerA = 0, layerB = 0;
    TileGridSetBounds(map.Add(&layerA), MakeRect(0, 0, 64, 64));
    EXPECT_EQ(map.Grid(&layerA).Columns, 3);
    // Grids are keyed by pointer; asking for one never added raises EPx32ListError.
    EXPECT_THROW(map.Grid(&layerB), EPx32ListError);
    map.Remove(&layerA);
    EXPECT_EQ(map.Count(), 0);
    map.Add(&layerB);
}

} // namespace
} // namespace sv
