// The 32-bit ARGB bitmap and its pixel-storage back-ends. TCustomBitmap32 keeps its pixels in
// plain heap memory (TMemoryBackend); the Qt bitmap of the visual library puts a QImage over
// the same bits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/graphics/color32.h"
#include "components/graphics/persistent.h"
#include "components/graphics/px32_blend.h"
#include "components/graphics/px32_math.h"

namespace sv {

class TStream;
class TCustomBitmap32;
class TCustomResampler;

enum class TDrawMode
{
    dmOpaque,
    dmBlend,
    dmCustom,
    dmTransparent
};
enum class TCombineMode
{
    cmBlend,
    cmMerge
};

constexpr uint32_t kAreaInfoDefault = 0x80000000; // "the whole pixel content may have changed"
constexpr uint32_t kAreaInfoLine = 0x40000000;    // the area is a line; low 24 bits = its width

using TAreaChangedEvent = std::function<void(TCustomBitmap32* sender, const TRect& area, uint32_t info)>;
using TPixelCombineEvent = std::function<void(TColor32 f, TColor32& b, uint32_t m)>;

class TCustomBackend : public TThreadPersistent
{
public:
    explicit TCustomBackend(TCustomBitmap32* owner = nullptr);
    ~TCustomBackend() override;

    virtual void Changing();
    // Frees the surface; width and height := 0; a new surface when both new values are > 0.
    virtual void ResizeStorage(int32_t& width, int32_t& height, int32_t newWidth, int32_t newHeight,
                               bool clear);
    virtual void Clear();
    virtual bool IsEmpty() const;
    void Changed() override;
    // Takes the source owner's size and pixels.
    void Assign(TCustomBackend& source);

    TColor32* Bits() const { return bits_; }
    TCustomBitmap32* Owner = nullptr;
    std::function<void()> OnChanging;
    std::function<void()> OnChangeHook;

protected:
    virtual void MakeSurface(int32_t width, int32_t height, bool clear) = 0;
    virtual void FreeSurface() = 0;
    // Subclasses free their surface in their own destructor; this flag tells the base it is done.
    TColor32* bits_ = nullptr;
};

class TMemoryBackend : public TCustomBackend
{
public:
    using TCustomBackend::TCustomBackend;
    ~TMemoryBackend() override;

protected:
    void MakeSurface(int32_t width, int32_t height, bool clear) override;
    void FreeSurface() override;

private:
    std::unique_ptr<TColor32[]> block_;
};

// Pixels decoded from a picture file, before they become a bitmap.
struct TRawPicture
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<TColor32> pixels; // top row first
};

class TCustomBitmap32 : public TCustomMap
{
public:
    TCustomBitmap32();
    ~TCustomBitmap32() override;

    // TCustomMap
    void ResizeStorage(int32_t width, int32_t height) override;
    bool IsEmpty() const override;
    bool SetSize(int32_t width, int32_t height) override;
    void Changed() override;

    virtual void AreaChanged(const TRect& area, uint32_t info = kAreaInfoDefault);
    void ChangedWithoutArea() { TCustomMap::Changed(); }

    // Back-ends
    TCustomBackend* Backend() const { return backend_; }
    // Takes over the new back-end's reference; the old one gets its pixels and is released.
    void InstallBackend(TCustomBackend* backend);
    // Hands the current back-end to the caller (one reference) without installing another.
    TCustomBackend* DetachBackend();

    // Pixels (no range check except the clipped forms)
    TColor32* Bits() const { return bits_; }
    TColor32 GetPixel(int32_t x, int32_t y) const
    {
        return bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    }
    void SetPixel(int32_t x, int32_t y, TColor32 c)
    {
        bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = c;
    }
    TColor32 GetPixelClipped(int32_t x, int32_t y) const;
    TColor32 GetPixelWrapped(int32_t x, int32_t y) const;
    TColor32* PixelAddress(int32_t x, int32_t y) const
    {
        return bits_ + static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    }
    TColor32* ScanLine(int32_t y) const { return PixelAddress(0, y); }
    TRect BoundsRect() const { return TRect{0, 0, width_, height_}; }

    // Clip rectangle
    const TRect& ClipRect() const { return clipRect_; }
    void SetClipRect(const TRect& r);
    bool Clipping() const { return clipping_; }
    const TFixedRect& FixedClipRect() const { return fixedClipRect_; }
    TWrapProc WrapProcHorz() const { return wrapProcHorz_; }
    TWrapProc WrapProcVert() const { return wrapProcVert_; }

    // Fills
    void Clear() { Clear(kBlack32); }
    void Clear(TColor32 c);
    // Clipped to the bitmap.
    void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor32 c);
    void SetAllAlpha() { SetAllAlpha(255); }
    void SetAllAlpha(uint8_t value);

    // Interpolated reads: 24.8 coordinates, then the 16.16 forms
    TColor32 InterpolatedPixel(int32_t x, int32_t y) const;
    TColor32 InterpolatedPixelSafe(int32_t x, int32_t y) const;
    TColor32 InterpolatedPixelFixed(TFixed x, TFixed y) const;
    TColor32 InterpolatedPixelFixedSafe(TFixed x, TFixed y) const;
    TColor32 InterpolatedPixelFixedWrapped(TFixed x, TFixed y) const;

    // Settings
    TDrawMode DrawMode() const { return drawMode_; }
    void SetDrawMode(TDrawMode m);
    TCombineMode CombineMode() const { return combineMode_; }
    void SetCombineMode(TCombineMode m);
    TWrapMode WrapMode() const { return wrapMode_; }
    void SetWrapMode(TWrapMode m);
    uint32_t MasterAlpha() const { return masterAlpha_; }
    void SetMasterAlpha(uint32_t a);
    TColor32 OuterColor() const { return outerColor_; }
    void SetOuterColor(TColor32 c) { outerColor_ = c; }
    TColor32 PenColor() const { return penColor_; }
    void SetPenColor(TColor32 c) { penColor_ = c; }
    float StippleStep() const { return stippleStep_; }
    // The in-place blend of the combine mode.
    TBlendMem BlendProc() const { return blendProc_; }

    TCustomResampler* Resampler() const { return resampler_; }
    // Takes ownership; the previous resampler is freed.
    void SetResampler(TCustomResampler* resampler);
    std::string ResamplerClassName() const;
    void SetResamplerClassName(const std::string& name);

    // Measuring mode: areas are reported, pixels not written (Clear, SetAllAlpha, text).
    void BeginMeasuring(TAreaChangedEvent handler);
    void EndMeasuring();
    bool MeasuringMode() const { return measuringMode_; }

    // Copies
    void Assign(const TCustomBitmap32* source);
    void Assign(const TRawPicture& picture);
    virtual void CopyPixelsTo(TCustomBitmap32& target) const;
    virtual void CopySettingsTo(TCustomBitmap32& target) const;
    bool SameImage(const TCustomBitmap32& other) const;

    // Files and streams (BMP; LoadFromFile also reads any registered picture format)
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToStream(TStream& stream, bool bottomUp = false) const;
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName, bool bottomUp = false) const;
    // The streamed "Data" property: 32-bit width, 32-bit height, the pixels.
    void WriteData(TStream& stream) const;
    void ReadData(TStream& stream);
    // Written only when not empty and different from the ancestor's.
    bool DataDiffers(const TCustomBitmap32* ancestor) const;

    TAreaChangedEvent OnAreaChanged;
    TPixelCombineEvent OnPixelCombine;

protected:
    virtual TCustomBackend* CreateBackend();
    virtual void AfterBackendChange();
    virtual void BeforeBackendChange() {}
    virtual void FinalizeBackend();
    // Called from a subclass constructor once its back-end class is known.
    void InitializeBackend();

    TColor32* bits_ = nullptr;
    TCustomBackend* backend_ = nullptr;

private:
    void resetClipRect();
    void rebindWrapProcs();

    TRect clipRect_;
    TFixedRect fixedClipRect_;
    TRect clipRect24_;
    bool clipping_ = false;
    TDrawMode drawMode_ = TDrawMode::dmOpaque;
    TCombineMode combineMode_ = TCombineMode::cmBlend;
    TWrapMode wrapMode_ = TWrapMode::wmClamp;
    uint32_t masterAlpha_ = 255;
    TColor32 outerColor_ = 0;
    TColor32 penColor_ = 0xFFFFFFFF;
    float stippleStep_ = 1.0f;
    TBlendMem blendProc_ = nullptr;
    TWrapProc wrapProcHorz_ = WrapClamp;
    TWrapProc wrapProcVert_ = WrapClamp;
    TCustomResampler* resampler_ = nullptr;
    bool measuringMode_ = false;
    TAreaChangedEvent savedAreaChanged_;
};

// An interface of the bitmap, asked of its back-end first and of the bitmap itself second;
// nullptr when neither offers it.
template <typename Interface>
Interface* QueryBitmapInterface(TCustomBitmap32& bitmap)
{
    if (auto* found = dynamic_cast<Interface*>(bitmap.Backend())) return found;
    return dynamic_cast<Interface*>(&bitmap);
}

// The 256-entry weight table of the interpolated reads: round(255 * (i / 255) ^ 0.7).
uint8_t InterpolationWeight(uint32_t i);

// Temporary back-end switch for a conversion that needs what the current back-end lacks.
// `supported` tells whether a back-end offers what the caller needs; when it does not, the
// bitmap is emptied first if destructive, the current back-end is handed back (to be restored
// with RestoreBackend) and `makeDefault` provides the one put in its place.
TCustomBackend* RequireBackendSupport(TCustomBitmap32& bitmap,
                                      const std::function<bool(TCustomBackend*)>& supported, bool destructive,
                                      const std::function<TCustomBackend*()>& makeDefault);
void RestoreBackend(TCustomBitmap32& bitmap, TCustomBackend* released);

} // namespace sv
