// The repaint optimizer's invalid rectangles against a brute-force per-pixel union: each 32 x 32
// tile must repaint exactly the bounding box of what changed inside it (the whole touched
// tile at the rounded levels), and nothing else.
#include "components/graphics/repaint_optimizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace sv {
namespace {

constexpr int kW = 203, kH = 151;

class RectLayer : public TRepaintLayer
{
public:
    explicit RectLayer(TRect r) : rect(r) {}
    void PaintTo(TCustomBitmap32& buffer) override
    {
        if (buffer.MeasuringMode()) buffer.AreaChanged(rect, kAreaInfoDefault);
        else buffer.FillRect(rect.Left, rect.Top, rect.Right, rect.Bottom, kWhite32);
    }
    TRect rect;
};

using Mask = std::vector<uint8_t>;

void paint(Mask& m, TRect r)
{
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    for (int y = std::max(0, r.Top); y < std::min(kH, r.Bottom); ++y)
        for (int x = std::max(0, r.Left); x < std::min(kW, r.Right); ++x) m[static_cast<size_t>(y * kW + x)] = 1;
}

// Per tile: the bounding box of the changed pixels, or the whole tile when rounded.
Mask tileCover(const Mask& truth, bool rounded)
{
    Mask out(truth.size(), 0);
    for (int ty = 0; ty * 32 < kH; ++ty)
        for (int tx = 0; tx * 32 < kW; ++tx) {
            int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
            for (int y = ty * 32; y < std::min(kH, ty * 32 + 32); ++y)
                for (int x = tx * 32; x < std::min(kW, tx * 32 + 32); ++x)
                    if (truth[static_cast<size_t>(y * kW + x)]) {
                        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
                    }
            if (r < 0) continue;
            if (rounded) l = tx * 32, t = ty * 32, r = tx * 32 + 31, b = ty * 32 + 31;
            for (int y = t; y <= std::min(b, kH - 1); ++y)
                for (int x = l; x <= std::min(r, kW - 1); ++x) out[static_cast<size_t>(y * kW + x)] = 1;
        }
    return out;
}

Mask coverOf(const TRectList& list)
{
    Mask m(static_cast<size_t>(kW * kH), 0);
    for (int32_t i = 0; i < list.Count(); ++i) paint(m, *list.Item(i));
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
    optimizer.BufferResizedHandler(kW, kH);
    optimizer.SetPerformanceLevel(level);
    ASSERT_TRUE(optimizer.UpdatesAvailable());
    optimizer.PerformOptimization();
    // After a reset the whole buffer is invalid.
    EXPECT_EQ(coverOf(invalid), Mask(static_cast<size_t>(kW * kH), 1));

    for (int round = 0; round < 25; ++round) {
        invalid.Clear();
        optimizer.BeginPaintBuffer();
        optimizer.EndPaintBuffer();
        Mask layerTruth(static_cast<size_t>(kW * kH), 0), forcedTruth(layerTruth.size(), 0);
        // Some layers move: their old and new places both need repainting.
        for (auto& layer : owned)
            if (rnd() % 3 == 0) {
                layers.OnLayerUpdated(layer.get());
                paint(layerTruth, layer->rect);
                layer->rect = randomRect(rnd);
                paint(layerTruth, layer->rect);
            }
        // And the buffer reports a few areas of its own.
        for (int k = static_cast<int>(rnd() % 3); k > 0; --k) {
            const TRect r = randomRect(rnd);
            layers.OnAreaUpdated(r, kAreaInfoDefault);
            paint(forcedTruth, r);
        }
        optimizer.PerformOptimization();
        Mask expected = tileCover(layerTruth, level > 0);
        const Mask forced = tileCover(forcedTruth, level > 0);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] |= forced[i];
        const Mask got = coverOf(invalid);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "round " << round << " pixel " << i % kW << "," << i / kW;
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
