// The repaint optimizer's invalid rectangles against a brute-force per-pixel union: every
// changed pixel is repainted; at level 0 nothing is repainted outside the rows of a tile's
// changed pixels (a run of tiles that share those rows is joined into one rectangle), and at
// the rounded levels exactly the touched tiles are.
#include "components/graphics/repaint_optimizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace sv {
namespace {

constexpr int kW = 203, kH = 151;
// The tiles reach past the buffer to whole tiles (and one more); what lies there still widens
// a tile's rectangle before the result is clipped to the buffer.
constexpr int kGW = (kW / 32 + 1) * 32, kGH = (kH / 32 + 1) * 32;

class RectLayer : public TRepaintLayer
{
public:
    explicit RectLayer(TRect r) : rect(r) {}
    void PaintTo(TCustomBitmap32& buffer) override
    {
        if (buffer.MeasuringMode())
            buffer.AreaChanged(rect, kAreaInfoDefault);
        else
            buffer.FillRect(rect.Left, rect.Top, rect.Right, rect.Bottom, kWhite32);
    }
    TRect rect;
};

using Mask = std::vector<uint8_t>;

// Over the buffer, or over the tiles' whole extent when grid is set.
void paint(Mask& m, TRect r, bool grid = false)
{
    const int w = grid ? kGW : kW, h = grid ? kGH : kH;
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    for (int y = std::max(0, r.Top); y < std::min(h, r.Bottom); ++y)
        for (int x = std::max(0, r.Left); x < std::min(w, r.Right); ++x)
            m[static_cast<size_t>(y * w + x)] = 1;
}

struct TileBox
{
    int top = 1 << 30, bottom = -1;
};

// Per tile: the rows of its changed pixels.
std::vector<TileBox> tileRows(const Mask& truth)
{
    std::vector<TileBox> boxes(8 * 8);
    for (int y = 0; y < kGH; ++y)
        for (int x = 0; x < kGW; ++x)
            if (truth[static_cast<size_t>(y * kGW + x)]) {
                TileBox& b = boxes[static_cast<size_t>((y / 32) * 8 + x / 32)];
                b.top = std::min(b.top, y % 32);
                b.bottom = std::max(b.bottom, y % 32);
            }
    return boxes;
}

// Rounded: every tile from (left div 32, top div 32) to (right div 32, bottom div 32) of the
// ordered rectangle clipped to the tiles' extent, whole.
void paintTouchedTiles(Mask& m, TRect r)
{
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    const int columns = kW / 32 + 1, rows = kH / 32 + 1;
    r.Left = std::max(r.Left, 0), r.Top = std::max(r.Top, 0);
    r.Right = std::min(r.Right, columns * 32), r.Bottom = std::min(r.Bottom, rows * 32);
    if (r.Right < r.Left || r.Bottom < r.Top) return;
    paint(m, TRect{r.Left / 32 * 32, r.Top / 32 * 32, r.Right / 32 * 32 + 32, r.Bottom / 32 * 32 + 32});
}

Mask coverOf(const TRectList& list)
{
    Mask m(static_cast<size_t>(kW * kH), 0);
    for (int32_t i = 0; i < list.Count(); ++i)
        paint(m, *list.Item(i));
    return m;
}

TRect randomRect(std::mt19937& rnd)
{
    const int x = static_cast<int>(rnd() % (kW + 40)) - 20, y = static_cast<int>(rnd() % (kH + 40)) - 20;
    const int w = static_cast<int>(rnd() % 90), h = static_cast<int>(rnd() % 70);
    // Some rectangles come with their edges reversed.
    return rnd() % 5 == 0 ? TRect{x + w, y + h, x, y} : TRect{x, y, x + w, y + h};
}

class RepaintOptimizerUnion : public ::testing::TestWithParam<int>
{
};

TEST_P(RepaintOptimizerUnion, InvalidRectanglesMatchThePerPixelUnionTileByTile)
{
    const int level = GetParam();
    TCustomBitmap32 buffer;
    buffer.SetSize(kW, kH);
    TRectList invalid;
    TRepaintLayerCollection layers;
    std::vector<std::unique_ptr<RectLayer>> owned;
    std::mt19937 rnd(17 + static_cast<unsigned>(level));
    for (int i = 0; i < 6; ++i) {
        owned.push_back(std::make_unique<RectLayer>(randomRect(rnd)));
        layers.Items.push_back(owned.back().get());
    }
    TMicroTilesRepaintOptimizer optimizer(buffer, invalid);
    optimizer.AdaptiveMode = false;
    optimizer.RegisterLayerCollection(layers);
    optimizer.SetEnabled(true);
    // The level first: the layers' first measurement already takes whole tiles.
    optimizer.SetPerformanceLevel(level);
    optimizer.BufferResizedHandler(kW, kH);
    ASSERT_TRUE(optimizer.UpdatesAvailable());
    optimizer.PerformOptimization();
    // After a reset the whole buffer is invalid.
    EXPECT_EQ(coverOf(invalid), Mask(static_cast<size_t>(kW * kH), 1));

    for (int round = 0; round < 25; ++round) {
        invalid.Clear();
        optimizer.BeginPaintBuffer();
        optimizer.EndPaintBuffer();
        Mask truth(static_cast<size_t>(kW * kH), 0), gridTruth(static_cast<size_t>(kGW * kGH), 0),
            rounded(truth.size(), 0);
        // Some layers move: their old and new places both need repainting.
        for (auto& layer : owned)
            if (rnd() % 3 == 0) {
                layers.OnLayerUpdated(layer.get());
                paint(truth, layer->rect);
                paint(gridTruth, layer->rect, true);
                paintTouchedTiles(rounded, layer->rect);
                layer->rect = randomRect(rnd);
                paint(truth, layer->rect);
                paint(gridTruth, layer->rect, true);
                paintTouchedTiles(rounded, layer->rect);
            }
        // And the buffer reports a few areas of its own.
        for (int k = static_cast<int>(rnd() % 3); k > 0; --k) {
            const TRect r = randomRect(rnd);
            layers.OnAreaUpdated(r, kAreaInfoDefault);
            paint(truth, r);
            paint(gridTruth, r, true);
            paintTouchedTiles(rounded, r);
        }
        optimizer.PerformOptimization();
        const Mask got = coverOf(invalid);
        if (level > 0) {
            for (size_t i = 0; i < got.size(); ++i) {
                if (truth[i]) {
                    ASSERT_TRUE(got[i]) << "round " << round << " missed " << i % kW << "," << i / kW;
                }
                ASSERT_EQ(got[i], rounded[i]) << "round " << round << " pixel " << i % kW << "," << i / kW;
            }
            continue;
        }
        const std::vector<TileBox> rows = tileRows(gridTruth);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t i = static_cast<size_t>(y * kW + x);
                if (truth[i]) {
                    ASSERT_TRUE(got[i]) << "round " << round << " missed " << x << "," << y;
                }
                if (!got[i]) continue;
                const TileBox& b = rows[static_cast<size_t>((y / 32) * 8 + x / 32)];
                if (!(y % 32 >= b.top && y % 32 <= b.bottom)) {
                    for (int32_t k = 0; k < invalid.Count(); ++k) {
                        const TRect* r = invalid.Item(k);
                        if (x >= r->Left && x < r->Right && y >= r->Top && y < r->Bottom)
                            ADD_FAILURE() << r->Left << " " << r->Top << " " << r->Right << " " << r->Bottom
                                          << " tile rows " << b.top << ".." << b.bottom;
                    }
                }
                ASSERT_TRUE(y % 32 >= b.top && y % 32 <= b.bottom)
                    << "round " << round << " extra " << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RepaintOptimizerUnion, ::testing::Values(0, 1));

TEST(RepaintOptimizer, RemovedLayerLeavesItsOldPlaceInvalidAndDisablingUnhooks)
{
    TCustomBitmap32 buffer;
    buffer.SetSize(kW, kH);
    TRectList invalid;
    TRepaintLayerCollection layers;
    RectLayer layer(TRect{40, 40, 50, 45});
    layers.Items.push_back(&layer);
    TMicroTilesRepaintOptimizer optimizer(buffer, invalid);
    optimizer.AdaptiveMode = false;
    optimizer.RegisterLayerCollection(layers);
    optimizer.SetEnabled(true);
    optimizer.BufferResizedHandler(kW, kH);
    optimizer.PerformOptimization();
    invalid.Clear();
    layers.Items.clear();
    layers.OnListNotify(lnLayerDeleted, &layer);
    optimizer.PerformOptimization();
    ASSERT_EQ(invalid.Count(), 1);
    EXPECT_EQ(*invalid.Item(0), (TRect{40, 40, 50, 45}));
    optimizer.SetEnabled(false);
    EXPECT_FALSE(static_cast<bool>(layers.OnAreaUpdated));
    EXPECT_TRUE(static_cast<bool>(layers.OnListNotify));
    optimizer.UnregisterLayerCollection(layers);
    EXPECT_FALSE(static_cast<bool>(layers.OnListNotify));
}

} // namespace
} // namespace sv
