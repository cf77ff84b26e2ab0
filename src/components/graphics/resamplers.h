// Samplers and resamplers: reading a bitmap at fractional coordinates, and copying a source
// rectangle into a destination rectangle with scaling (nearest, bilinear, block-average draft,
// separable kernel). Also the two bound routines "Px32_Resamplers bindings" registers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/graphics/bitmap32.h"
#include "components/graphics/kernels.h"
#include "components/graphics/ordinal_maps.h"

namespace sv {

// A resampler starts in pamSafe, the default held in pixelAccessMode_, until SetPixelAccessMode
// changes it.
enum class TPixelAccessMode
{
    pamUnsafe,
    pamSafe,
    pamWrap,
    pamTransparentEdge
};
// A TKernelResampler starts in kmDynamic, with a table size of 32 that SetTableSize keeps at 2 or
// more.
enum class TKernelMode
{
    kmDynamic,
    kmTableNearest,
    kmTableLinear
};

// The defaulted equality compares member by member, so two records are equal only when both Pos
// and Weight match. With Weight in 1/256 units, a source position contributing half carries 128.
struct TPointRec
{
    int32_t Pos;
    int32_t Weight; // 256 = 1.0
    friend bool operator==(const TPointRec&, const TPointRec&) = default;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// Read by every transfer that maps destination to source positions.
extern bool EdgeToEdgeMapping;

using TAverageBlock = TColor32 (*)(int32_t dx, int32_t dy, const TColor32* p, int32_t strideBytes);
using TInterpolatePixel = TColor32 (*)(uint32_t wx, uint32_t wy, const TColor32* c11, const TColor32* c21);
// The routine is reached through a rebindable pointer, so it can be swapped at run time. The row
// step is given in bytes rather than pixels, so one row down means advancing the pointer by
// strideBytes bytes.
extern TAverageBlock AverageBlock;
// The weights arrive as unsigned integers together with two color pointers. Callers go through
// this pointer, so the bound implementation decides how wx and wy blend the colors.
extern TInterpolatePixel InterpolatePixel;
// These ids select which of the two rebindable pointers above an entry in ResamplersRegistry
// refers to.
enum TResamplerFunctionId : uint32_t
{
    kFidAverageBlock,
    kFidInterpolatePixel
};
class TFunctionRegistry;
// The registry is returned by reference, so every caller reaches the same registry object.
TFunctionRegistry& ResamplersRegistry();

// A sample can be read at integer, fixed-point or float coordinates. PrepareSampling and
// FinalizeSampling do nothing here, and the base reports no bounds. Subclasses override these to
// set up and release state around a run of GetSample calls.
class TCustomSampler : public TNotifiablePersistent
{
public:
    virtual TColor32 GetSampleInt(int32_t x, int32_t y);
    virtual TColor32 GetSampleFixed(TFixed x, TFixed y);
    virtual TColor32 GetSampleFloat(float x, float y);
    virtual void PrepareSampling() {}
    virtual void FinalizeSampling() {}
    virtual bool HasBounds() const { return false; }
    virtual TFloatRect GetSampleBounds() const;
};

class TCustomResampler : public TCustomSampler
{
public:
    // Becomes the bitmap's resampler (the bitmap frees its previous one) when a bitmap is given.
    explicit TCustomResampler(TCustomBitmap32* bitmap = nullptr);

    // Each concrete resampler returns its own type name as a string literal.
    virtual const char* ClassName() const = 0;
    void Changed() override;
    void PrepareSampling() override;
    bool HasBounds() const override;
    TFloatRect GetSampleBounds() const override;
    virtual float GetWidth() const { return 0; }
    // Copies srcRect of src into dstRect of dst, scaled to fit. Only pixels inside dstClip are
    // written, and they are combined through combineOp and the callback.
    virtual void Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip,
                          TCustomBitmap32& src, const TRect& srcRect, TDrawMode combineOp,
                          const TPixelCombineEvent& callback) = 0;
    // Copies the published properties of this class that the source also has.
    virtual void Assign(const TCustomResampler& source);

    // This is a back pointer and is not owned. The bitmap owns the resampler, as the constructor
    // comment shows. It is nullptr when no bitmap was given.
    TCustomBitmap32* Bitmap() const { return bitmap_; }
    TPixelAccessMode PixelAccessMode() const { return pixelAccessMode_; }
    void SetPixelAccessMode(TPixelAccessMode mode);

protected:
    TCustomBitmap32* bitmap_ = nullptr;
    TRect clipRect_;
    TPixelAccessMode pixelAccessMode_ = TPixelAccessMode::pamSafe;
};

// Each source pixel is treated as one sample wide, so GetWidth returns 1.
class TNearestResampler : public TCustomResampler
{
public:
    using TCustomResampler::TCustomResampler;
    const char* ClassName() const override { return "TNearestResampler"; }
    TColor32 GetSampleInt(int32_t x, int32_t y) override;
    TColor32 GetSampleFixed(TFixed x, TFixed y) override;
    TColor32 GetSampleFloat(float x, float y) override;
    void PrepareSampling() override;
    float GetWidth() const override { return 1; }
    void Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                  const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& callback) override;

private:
    TColor32 readPixel(int32_t x, int32_t y) const;
    TColor32 readTransparentEdge(int32_t x, int32_t y) const;
};

// Owns a TLinearKernel by value, so the kernel lives exactly as long as the resampler.
class TLinearResampler : public TCustomResampler
{
public:
    explicit TLinearResampler(TCustomBitmap32* bitmap = nullptr);
    const char* ClassName() const override { return "TLinearResampler"; }
    TColor32 GetSampleFixed(TFixed x, TFixed y) override;
    TColor32 GetSampleFloat(float x, float y) override;
    void PrepareSampling() override;
    float GetWidth() const override { return 1; }
    void Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                  const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& callback) override;

protected:
    // This form takes fixed-point coordinates, while the nearest resampler's version takes
    // integers.
    TColor32 readTransparentEdge(TFixed x, TFixed y) const;
    TLinearKernel linearKernel_;
};

// Only Resample is overridden, so every GetSample call, PrepareSampling and GetWidth behave
// exactly as in TLinearResampler.
class TDraftResampler : public TLinearResampler
{
public:
    using TLinearResampler::TLinearResampler;
    const char* ClassName() const override { return "TDraftResampler"; }
    void Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                  const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& callback) override;
};

class TKernelResampler : public TCustomResampler
{
public:
    explicit TKernelResampler(TCustomBitmap32* bitmap = nullptr);
    const char* ClassName() const override { return "TKernelResampler"; }
    TColor32 GetSampleFloat(float x, float y) override;
    void PrepareSampling() override;
    void FinalizeSampling() override;
    // This method, Kernel() and KernelClassName() all dereference kernel_ directly, so they rely
    // on a kernel being set. SetKernel ignores nullptr, so it can never clear one.
    float GetWidth() const override { return kernel_->SupportWidth(); }
    void Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                  const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& callback) override;
    // Overrides the base Assign, so kernel-specific settings can be copied in addition to the
    // shared published properties.
    void Assign(const TCustomResampler& source) override;

    TCustomKernel& Kernel() const { return *kernel_; }
    // Takes ownership; nullptr and the current kernel are ignored.
    void SetKernel(std::unique_ptr<TCustomKernel> kernel);
    std::string KernelClassName() const { return kernel_->ClassName(); }
    // An unregistered name does nothing.
    void SetKernelClassName(const std::string& name);
    TKernelMode KernelMode() const { return kernelMode_; }
    void SetKernelMode(TKernelMode mode);
    int32_t TableSize() const { return tableSize_; }
    // Values below 2 become 2.
    void SetTableSize(int32_t size);

private:
    void weightsFor(float offset, int32_t w, int32_t* weights) const;

    std::unique_ptr<TCustomKernel> kernel_;
    TKernelMode kernelMode_ = TKernelMode::kmDynamic;
    int32_t tableSize_ = 32;
    std::unique_ptr<TIntegerMap> weightTable_;
    // Starts as 0 until the resampler changes it.
    TColor32 outerColor_ = 0;
};

using TResamplerClassList = TClassList<TCustomResampler, TCustomBitmap32*>;
// Entries are created from a TCustomBitmap32*, matching the single constructor argument every
// resampler here takes.
const TResamplerClassList& ResamplerList();

// Transfers. Each intersects DstClip with the destination's bounds and DstRect, and raises
// "Invalid SrcRect" for a source rectangle outside the source bitmap.
void TransferBlock(TCustomBitmap32& dst, const TRect& dstClip, TCustomBitmap32& src, int32_t srcX,
                   int32_t srcY, TDrawMode combineOp, const TPixelCombineEvent& callback = {});
// The callback defaults to empty, so callers that combine only through combineOp can leave it out.
// The same holds for the transfers below.
void StretchNearestRect(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip,
                        TCustomBitmap32& src, const TRect& srcRect, TDrawMode combineOp,
                        const TPixelCombineEvent& callback = {});
void StretchLinearUp(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                     const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& callback = {});
// Takes an explicit kernel instead of a resampler, so any TCustomKernel can drive the resampling.
void ResampleRect(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                  const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                  const TPixelCombineEvent& callback = {});
// Has the same signature as ResampleRect, so either one can be called with the same arguments.
void DraftResampleRect(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                       const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                       const TPixelCombineEvent& callback = {});
// Works on one axis at a time, taking a single low/high pair each for the destination, the clip
// and the source. It returns a table of weighted source positions built from the kernel.
TMappingTable BuildKernelMapping(int32_t dstLo, int32_t dstHi, int32_t clipLo, int32_t clipHi, int32_t srcLo,
                                 int32_t srcHi, const TCustomKernel& kernel);

} // namespace sv
