// Repainting only what the layers of a layered view changed: the optimizer collects the areas
// the buffer reports and each changed layer's old and new painted areas in micro tiles, and
// turns them into the invalid-rectangle list. Its precision adapts to the measured painting
// time: at level 1 and 2 whole tiles are repainted.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "components/graphics/bitmap32.h"
#include "components/graphics/containers.h"
#include "components/graphics/micro_tiles.h"
#include "components/graphics/px32_system.h"

namespace sv {

// What the optimizer needs of a layer: its invalid mark and its painting.
class TRepaintLayer
{
public:
    virtual ~TRepaintLayer() = default;
    bool Invalid = false;
    // Paints the layer into the buffer (in measuring mode the buffer reports the areas).
    virtual void PaintTo(TCustomBitmap32& buffer) = 0;
};

enum TLayerListNotification : int
{
    lnLayerAdded = 0,
    lnLayerInserted = 1,
    lnLayerDeleted = 2,
    lnCleared = 3
};

// What the optimizer needs of a layer collection: its layers and three handler slots, which
// the collection calls when an area or a layer changes or its list changes.
class TRepaintLayerCollection
{
public:
    std::vector<TRepaintLayer*> Items;
    std::function<void(const TRect& area, uint32_t info)> OnAreaUpdated;
    std::function<void(TRepaintLayer* layer)> OnLayerUpdated;
    std::function<void(TLayerListNotification action, TRepaintLayer* layer)> OnListNotify;
};

class TCustomRepaintOptimizer
{
public:
    TCustomRepaintOptimizer(TCustomBitmap32& buffer, TRectList& invalidRects);
    virtual ~TCustomRepaintOptimizer();
    TCustomRepaintOptimizer(const TCustomRepaintOptimizer&) = delete;
    TCustomRepaintOptimizer& operator=(const TCustomRepaintOptimizer&) = delete;

    virtual bool GetEnabled() const { return enabled_; }
    virtual void SetEnabled(bool value) { enabled_ = value; }
    virtual void LayerCollectionNotify(TLayerListNotification action, TRepaintLayer* layer) = 0;
    virtual void RegisterLayerCollection(TRepaintLayerCollection& collection);
    virtual void UnregisterLayerCollection(TRepaintLayerCollection& collection);
    virtual void BeginPaint() {}
    virtual void EndPaint() {}
    virtual void BeginPaintBuffer() {}
    virtual void EndPaintBuffer() {}
    virtual void Reset() = 0;
    virtual bool UpdatesAvailable() = 0;
    virtual void PerformOptimization() = 0;
    virtual void AreaUpdateHandler(const TRect& area, uint32_t info) = 0;
    virtual void LayerUpdateHandler(TRepaintLayer* layer) = 0;
    virtual void BufferResizedHandler(int32_t newWidth, int32_t newHeight) = 0;

    TCustomBitmap32& Buffer() const { return buffer_; }
    TRectList& InvalidRects() const { return invalidRects_; }

protected:
    // Hooks the collection's list handler, and the area and layer handlers when enabled.
    void hook(TRepaintLayerCollection& collection, bool all);
    static void unhook(TRepaintLayerCollection& collection, bool all);
    std::vector<TRepaintLayerCollection*> collections_;

private:
    bool enabled_ = false;
    TCustomBitmap32& buffer_;
    TRectList& invalidRects_;
};

class TMicroTilesRepaintOptimizer : public TCustomRepaintOptimizer
{
public:
    TMicroTilesRepaintOptimizer(TCustomBitmap32& buffer, TRectList& invalidRects);
    ~TMicroTilesRepaintOptimizer() override;

    void SetEnabled(bool value) override;
    void LayerCollectionNotify(TLayerListNotification action, TRepaintLayer* layer) override;
    void RegisterLayerCollection(TRepaintLayerCollection& collection) override;
    void BeginPaintBuffer() override;
    void EndPaintBuffer() override;
    void Reset() override;
    bool UpdatesAvailable() override;
    void PerformOptimization() override;
    void AreaUpdateHandler(const TRect& area, uint32_t info) override;
    void LayerUpdateHandler(TRepaintLayer* layer) override;
    void BufferResizedHandler(int32_t newWidth, int32_t newHeight) override;

    bool AdaptiveMode = true;
    int PerformanceLevel() const { return performanceLevel_; }
    void SetPerformanceLevel(int level) { performanceLevel_ = level < 0 ? 0 : level > 2 ? 2 : level; }
    // Called at level 2 to shorten the invalid-rectangle list (merging is the owner's choice).
    std::function<void(TRectList&)> ReduceInvalidRects;

private:
    bool rounded() const { return performanceLevel_ > 0; }
    void validateWorkingTiles();
    void validateOldInvalidTiles();
    void measureLayer(TRepaintLayer* layer, TMicroTileGrid& into);
    void addArea(TMicroTileGrid& tiles, const TRect& area, uint32_t info);
    void resetAdaptive();
    void armNextCheck();

    TMicroTilesMap oldInvalidTilesMap_;
    std::vector<TRepaintLayer*> invalidLayers_;
    TPerfTimer timer_;
    TMicroTileGrid scratch_{}, invalidTiles_{}, forcedInvalidTiles_{};
    TRect bufferBounds_{0, 0, 0, 0};
    bool workingTilesValid_ = false;
    bool oldInvalidTilesValid_ = false;
    bool useInvalidTiles_ = false;
    bool adaptionFailed_ = false;
    bool timedCheck_ = false;
    int performanceLevel_ = 0;
    int32_t timeDelta_ = 1000;
    uint32_t nextCheck_ = 0;
    int64_t elapsedLastRepaint_ = 0;
    int64_t elapsedFullScene_ = 0;
    int64_t elapsedAtPenalty_ = 0;
    int32_t countAtLastRise_ = 0;
};

} // namespace sv
