// The micro-tiles repaint optimizer and its adaptive precision.
#include "components/graphics/repaint_optimizer.h"

#include <algorithm>

namespace sv {

TCustomRepaintOptimizer::TCustomRepaintOptimizer(TCustomBitmap32& buffer, TRectList& invalidRects)
    : buffer_(buffer), invalidRects_(invalidRects)
{
}

TCustomRepaintOptimizer::~TCustomRepaintOptimizer()
{
    // Clears all three handler slots, so no collection is left holding lambdas that capture a
    // destroyed optimizer.
    for (TRepaintLayerCollection* c : collections_)
        unhook(*c, true);
    collections_.clear();
}

void TCustomRepaintOptimizer::hook(TRepaintLayerCollection& collection, bool all)
{
    // Each lambda captures this, so every hooked collection must be unhooked before the optimizer
    // goes away.
    collection.OnListNotify = [this](TLayerListNotification action, TRepaintLayer* layer) {
        LayerCollectionNotify(action, layer);
    };
    if (all) {
        collection.OnAreaUpdated = [this](const TRect& area, uint32_t info) {
            AreaUpdateHandler(area, info);
        };
        collection.OnLayerUpdated = [this](TRepaintLayer* layer) { LayerUpdateHandler(layer); };
    }
}

void TCustomRepaintOptimizer::unhook(TRepaintLayerCollection& collection, bool all)
{
    collection.OnListNotify = nullptr;
    if (all) {
        collection.OnAreaUpdated = nullptr;
        collection.OnLayerUpdated = nullptr;
    }
}

void TCustomRepaintOptimizer::RegisterLayerCollection(TRepaintLayerCollection& collection)
{
    // Registering the same collection twice does nothing.
    if (std::find(collections_.begin(), collections_.end(), &collection) != collections_.end()) return;
    collections_.push_back(&collection);
    // While disabled, only the list handler is installed, so layer additions and deletions are
    // still seen.
    hook(collection, GetEnabled());
}

void TCustomRepaintOptimizer::UnregisterLayerCollection(TRepaintLayerCollection& collection)
{
    const auto it = std::find(collections_.begin(), collections_.end(), &collection);
    if (it == collections_.end()) return;
    unhook(collection, true);
    collections_.erase(it);
}

// ---- micro tiles ----

TMicroTilesRepaintOptimizer::TMicroTilesRepaintOptimizer(TCustomBitmap32& buffer, TRectList& invalidRects)
    : TCustomRepaintOptimizer(buffer, invalidRects)
{
    TileGridInit(scratch_);
    TileGridInit(invalidTiles_);
    TileGridInit(forcedInvalidTiles_);
    // The bounds come from the buffer size at construction. BufferResizedHandler and
    // SetEnabled(true) take them again later.
    bufferBounds_ = TRect{0, 0, buffer.Width(), buffer.Height()};
    resetAdaptive();
}

TMicroTilesRepaintOptimizer::~TMicroTilesRepaintOptimizer()
{
    for (TRepaintLayerCollection* c : collections_)
        unhook(*c, true);
    collections_.clear();
    TileGridFree(scratch_);
    TileGridFree(invalidTiles_);
    TileGridFree(forcedInvalidTiles_);
}

void TMicroTilesRepaintOptimizer::resetAdaptive()
{
    // Returns to full precision (level 0) with the shortest check interval and no recorded
    // failure.
    timeDelta_ = 1000;
    adaptionFailed_ = false;
    performanceLevel_ = 0;
    armNextCheck();
}

void TMicroTilesRepaintOptimizer::armNextCheck()
{
    // Keeps the interval between 1000 and 5000 tick milliseconds before setting the next check
    // time.
    timeDelta_ = std::clamp(timeDelta_, 1000, 5000);
    nextCheck_ = SystemTickCount() + static_cast<uint32_t>(timeDelta_);
}

void TMicroTilesRepaintOptimizer::validateWorkingTiles()
{
    // The grids are sized lazily. A false flag means all three must be re-bounded to the buffer
    // before use.
    if (workingTilesValid_) return;
    TileGridSetBounds(scratch_, bufferBounds_);
    TileGridSetBounds(invalidTiles_, bufferBounds_);
    TileGridSetBounds(forcedInvalidTiles_, bufferBounds_);
    workingTilesValid_ = true;
}

void TMicroTilesRepaintOptimizer::addArea(TMicroTileGrid& tiles, const TRect& area, uint32_t info)
{
    // With kAreaInfoLine set, the low 24 bits of info carry the line width. The area is the line's
    // end points, grown by that width on each axis, for example 3 pixels for width 3.
    if (info & kAreaInfoLine) {
        const int32_t width = static_cast<int32_t>(info & 0x00FFFFFF);
        const TRect r = GrowRect(area, width, width);
        // At performance levels 1 and 2, rounded() is true, so the grids take whole tiles.
        TileGridAddLine(tiles, r.Left, r.Top, r.Right, r.Bottom, width, rounded());
    } else {
        TileGridAddRect(tiles, area, rounded());
    }
}

void TMicroTilesRepaintOptimizer::measureLayer(TRepaintLayer* layer, TMicroTileGrid& into)
{
    TCustomBitmap32& buffer = Buffer();
    // While measuring, PaintTo reports the areas it would paint through this callback, and the
    // callback adds them to into.
    buffer.BeginMeasuring(
        [&](TCustomBitmap32*, const TRect& area, uint32_t info) { addArea(into, area, info); });
    // EndMeasuring runs on both the normal and the exception path, so a throwing layer never
    // leaves the buffer in measuring mode.
    try {
        layer->PaintTo(buffer);
    } catch (...) {
        buffer.EndMeasuring();
        throw;
    }
    buffer.EndMeasuring();
}

void TMicroTilesRepaintOptimizer::validateOldInvalidTiles()
{
    if (oldInvalidTilesValid_) return;
    // Measures every layer of every collection to record where it paints now. These are the old
    // areas that a later change to the layer must also repaint.
    for (TRepaintLayerCollection* c : collections_)
        for (TRepaintLayer* layer : c->Items) {
            TMicroTileGrid& grid = oldInvalidTilesMap_.Add(layer);
            TileGridSetBounds(grid, bufferBounds_);
            measureLayer(layer, grid);
            // Clearing the mark lets LayerUpdateHandler queue this layer again.
            layer->Invalid = false;
        }
    // Pending layers are dropped because every layer was just measured afresh.
    invalidLayers_.clear();
    oldInvalidTilesValid_ = true;
}

void TMicroTilesRepaintOptimizer::SetEnabled(bool value)
{
    if (value == GetEnabled()) return;
    if (value) {
        for (TRepaintLayerCollection* c : collections_)
            hook(*c, true);
        // The buffer may have been resized while disabled, so the bounds are read again before the
        // grids are rebuilt.
        bufferBounds_ = TRect{0, 0, Buffer().Width(), Buffer().Height()};
        workingTilesValid_ = false;
        validateWorkingTiles();
    } else {
        for (TRepaintLayerCollection* c : collections_) {
            unhook(*c, true);
            // When disabled, only the list handler stays hooked on each collection.
            hook(*c, false);
        }
        // The grids are freed and both validity flags cleared, so enabling again rebuilds them and
        // remeasures every layer.
        TileGridFree(scratch_);
        TileGridFree(invalidTiles_);
        TileGridFree(forcedInvalidTiles_);
        oldInvalidTilesMap_.Clear();
        invalidLayers_.clear();
        workingTilesValid_ = oldInvalidTilesValid_ = false;
    }
    TCustomRepaintOptimizer::SetEnabled(value);
}

void TMicroTilesRepaintOptimizer::RegisterLayerCollection(TRepaintLayerCollection& collection)
{
    TCustomRepaintOptimizer::RegisterLayerCollection(collection);
    // The new collection's layers have no recorded areas yet, so the next UpdatesAvailable
    // measures all layers again.
    oldInvalidTilesValid_ = false;
}

void TMicroTilesRepaintOptimizer::LayerCollectionNotify(TLayerListNotification action, TRepaintLayer* layer)
{
    switch (action) {
    case lnLayerAdded:
    case lnLayerInserted: {
        // A new layer gets an empty grid: it has painted nothing yet, so it has no old area to
        // repaint.
        TMicroTileGrid& grid = oldInvalidTilesMap_.Add(layer);
        TileGridSetBounds(grid, bufferBounds_);
        break;
    }
    case lnLayerDeleted:
        // The deleted layer's last painted area goes into the invalid tiles, so what it covered
        // gets repainted.
        if (oldInvalidTilesMap_.Contains(layer)) {
            validateWorkingTiles();
            TileGridMerge(invalidTiles_, oldInvalidTilesMap_.Grid(layer), rounded());
            oldInvalidTilesMap_.Remove(layer);
        }
        // The layer is also removed from the pending list, so PerformOptimization never measures
        // it.
        std::erase(invalidLayers_, layer);
        useInvalidTiles_ = true;
        break;
    case lnCleared:
        validateWorkingTiles();
        for (TRepaintLayerCollection* c : collections_)
            for (TRepaintLayer* l : c->Items)
                if (oldInvalidTilesMap_.Contains(l))
                    TileGridMerge(invalidTiles_, oldInvalidTilesMap_.Grid(l), rounded());
        // A cleared list also resets the adaptive state to level 0.
        resetAdaptive();
        oldInvalidTilesMap_.Clear();
        invalidLayers_.clear();
        oldInvalidTilesValid_ = false;
        useInvalidTiles_ = true;
        break;
    }
}

void TMicroTilesRepaintOptimizer::AreaUpdateHandler(const TRect& area, uint32_t info)
{
    validateWorkingTiles();
    addArea(forcedInvalidTiles_, area, info);
    useInvalidTiles_ = true;
}

void TMicroTilesRepaintOptimizer::LayerUpdateHandler(TRepaintLayer* layer)
{
    // Updates are ignored until the old areas exist, because validateOldInvalidTiles measures
    // every layer anyway. The Invalid mark makes sure a layer is queued only once.
    if (!oldInvalidTilesValid_ || layer == nullptr || layer->Invalid) return;
    invalidLayers_.push_back(layer);
    layer->Invalid = true;
    useInvalidTiles_ = true;
}

void TMicroTilesRepaintOptimizer::BufferResizedHandler(int32_t newWidth, int32_t newHeight)
{
    bufferBounds_ = TRect{0, 0, newWidth, newHeight};
    Reset();
}

void TMicroTilesRepaintOptimizer::Reset()
{
    workingTilesValid_ = false;
    oldInvalidTilesValid_ = false;
    validateWorkingTiles();
    validateOldInvalidTiles();
    // Marks every tile of the buffer as forced-invalid, so the next optimization repaints the
    // whole buffer.
    TileGridFill(forcedInvalidTiles_, kMicroTileFull);
    // The used-tile bounds are inclusive tile indices, here covering every column and row.
    forcedInvalidTiles_.BoundsUsedTiles =
        TRect{0, 0, forcedInvalidTiles_.Columns - 1, forcedInvalidTiles_.Rows - 1};
    useInvalidTiles_ = true;
}

bool TMicroTilesRepaintOptimizer::UpdatesAvailable()
{
    // The old areas are measured before updates are reported, so every layer has a baseline before
    // its first change is handled.
    validateOldInvalidTiles();
    return useInvalidTiles_;
}

void TMicroTilesRepaintOptimizer::PerformOptimization()
{
    if (useInvalidTiles_) {
        validateWorkingTiles();
        // For each changed layer, both its new area (measured into scratch_) and its old area
        // become invalid. The new area is then stored as the old one for the next change.
        for (TRepaintLayer* layer : invalidLayers_) {
            TileGridSetBounds(scratch_, bufferBounds_);
            measureLayer(layer, scratch_);
            TMicroTileGrid& old = oldInvalidTilesMap_.Add(layer);
            // A grid with Count 0 has never been bounded, so it is sized before it is merged.
            if (old.Count == 0) TileGridSetBounds(old, bufferBounds_);
            TileGridMerge(invalidTiles_, scratch_, rounded());
            TileGridMerge(invalidTiles_, old, rounded());
            TileGridCopy(old, scratch_);
            layer->Invalid = false;
        }
        invalidLayers_.clear();
        TileGridToRects(invalidTiles_, &InvalidRects(), false, rounded());
        TileGridToRects(forcedInvalidTiles_, &InvalidRects(), false, rounded());
    }
    if (AdaptiveMode && performanceLevel_ > 0) {
        // The signed difference survives tick wrap-around. For example, nextCheck_ 0xFFFFFF00 and
        // a tick of 0x100 differ by +0x200, so the check is due.
        if (static_cast<int32_t>(SystemTickCount() - nextCheck_) >= 0) {
            performanceLevel_ = std::max(0, performanceLevel_ - 1);
            // Marks that the next EndPaintBuffer judges this timed step down in level.
            timedCheck_ = true;
        } else if (!adaptionFailed_ && InvalidRects().Count() < countAtLastRise_ - 10) {
            performanceLevel_ = std::max(0, performanceLevel_ - 1);
        } else if (performanceLevel_ == 2 && ReduceInvalidRects) {
            ReduceInvalidRects(InvalidRects());
        }
    }
    // The used tiles are emptied, and the used bounds are set inverted (Left = Columns, Right =
    // 0), so the first tile added afterwards sets both ends.
    if (workingTilesValid_) {
        TileGridFillUsed(invalidTiles_, kMicroTileEmpty);
        TileGridFillUsed(forcedInvalidTiles_, kMicroTileEmpty);
        invalidTiles_.BoundsUsedTiles = TRect{invalidTiles_.Columns, invalidTiles_.Rows, 0, 0};
        forcedInvalidTiles_.BoundsUsedTiles =
            TRect{forcedInvalidTiles_.Columns, forcedInvalidTiles_.Rows, 0, 0};
    }
}

void TMicroTilesRepaintOptimizer::BeginPaintBuffer()
{
    // The timer starts only in adaptive mode, but EndPaintBuffer reads it in every mode.
    if (AdaptiveMode) timer_.Start();
}

void TMicroTilesRepaintOptimizer::EndPaintBuffer()
{
    // The collected updates count as consumed once a buffer paint ends.
    useInvalidTiles_ = false;
    const int64_t elapsed = timer_.ReadValue();
    // An empty invalid list means the whole scene was painted, and its time becomes the yardstick
    // for partial repaints.
    if (InvalidRects().Count() == 0) {
        elapsedFullScene_ = elapsed;
    } else if (AdaptiveMode) {
        // A partial repaint slower than a full scene raises the level by one, to at most 2. If the
        // rise follows a timed step down, the interval grows by 250 ms (for example 1000 to 1250),
        // so a failed lower level is retried less often.
        if (elapsed > elapsedFullScene_) {
            const int before = performanceLevel_;
            performanceLevel_ = std::min(performanceLevel_ + 1, 2);
            if (performanceLevel_ != before) {
                countAtLastRise_ = InvalidRects().Count();
                if (timedCheck_) {
                    timeDelta_ += 250;
                    armNextCheck();
                    elapsedAtPenalty_ = elapsed;
                    timedCheck_ = false;
                }
            }
            adaptionFailed_ = true;
        } else if (elapsed < elapsedFullScene_) {
            // A faster partial repaint confirms the current level. After a timed step down the
            // interval returns to 1000 ms; otherwise it shrinks by 1000 ms until it reaches the
            // minimum.
            if (timedCheck_) {
                timeDelta_ = 1000;
                armNextCheck();
                timedCheck_ = false;
            } else if (timeDelta_ > 1000) {
                timeDelta_ -= 1000;
                armNextCheck();
            }
            adaptionFailed_ = false;
        } else if (elapsed < elapsedAtPenalty_ && timedCheck_) {
            timeDelta_ -= 250;
            armNextCheck();
            timedCheck_ = false;
        }
    }
    elapsedLastRepaint_ = elapsed;
}

} // namespace sv
