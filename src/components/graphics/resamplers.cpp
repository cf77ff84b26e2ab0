// Sampling readers, transfer routines and the mapping tables behind them.
#include "components/graphics/resamplers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "components/graphics/function_registry.h"
#include "components/graphics/px32_errors.h"

namespace sv {

// Chooses how destination pixels map to source pixels. When true, positions scale by the size
// ratio; when false, the first and last pixels of destination and source line up, and positions
// scale by (src - 1) / (dst - 1).
bool EdgeToEdgeMapping = true;

namespace {

// round() of the transfers: to nearest, halves to even, as the processor rounds.
inline int32_t roundEven(double v)
{
    // std::nearbyint follows the current floating-point rounding mode. In the default mode 2.5
    // gives 2 and 3.5 gives 4.
    return static_cast<int32_t>(std::nearbyint(v));
}

TColor32 averageBlockPlain(int32_t dx, int32_t dy, const TColor32* p, int32_t strideBytes)
{
    // The unsigned sums hold up to 255 times the area per channel, which fits the products below
    // because scale is at most 2^24 / area.
    uint32_t a = 0, r = 0, g = 0, b = 0;
    const auto* row = reinterpret_cast<const uint8_t*>(p);
    for (int32_t y = 0; y < dy; ++y, row += strideBytes) {
        const auto* line = reinterpret_cast<const TColor32*>(row);
        for (int32_t x = 0; x < dx; ++x) {
            const TColor32 c = line[x];
            a += AlphaOf(c);
            r += RedOf(c);
            g += GreenOf(c);
            b += BlueOf(c);
        }
    }
    const uint32_t area = static_cast<uint32_t>(dx) * static_cast<uint32_t>(dy);
    // Scale is 2^24 / area, truncated. For area 3, scale is 5592405, and a channel sum of 765
    // gives 254, one below the exact average. An area of 0 yields 0.
    const uint32_t scale = area == 0 ? 0 : 0x1000000u / area;
    // Bits 24..31 of each product: a truncating average.
    return ((a * scale) >> 24) << 24 | ((r * scale) >> 24) << 16 | ((g * scale) >> 24) << 8 |
           ((b * scale) >> 24);
}

TColor32 interpolatePixelPlain(uint32_t wx, uint32_t wy, const TColor32* c11, const TColor32* c21)
{
    // Weights above 255 are cut to 255, so a weight of 256 from linearMap acts as 255.
    if (wx > 255) wx = 255;
    if (wy > 255) wy = 255;
    // wx weighs each pixel against its right neighbour in both rows, then wy weighs the upper
    // result against the lower one.
    const TColor32 top = CombinePixel(c11[0], c11[1], wx);
    const TColor32 bottom = CombinePixel(c21[0], c21[1], wx);
    return CombinePixel(top, bottom, wy);
}

TFunctionRegistry& makeResamplersRegistry()
{
    // The two global function pointers are registered as bindings, the plain routines are added
    // for their ids, and RebindAll then assigns the bindings.
    TFunctionRegistry& r = NewRegistry("Px32_Resamplers bindings");
    r.RegisterBinding(kFidAverageBlock, &AverageBlock);
    r.RegisterBinding(kFidInterpolatePixel, &InterpolatePixel);
    r.Add(kFidAverageBlock, &averageBlockPlain);
    r.Add(kFidInterpolatePixel, &interpolatePixelPlain);
    r.RebindAll();
    return r;
}

TResamplerClassList makeResamplerList()
{
    TResamplerClassList list;
    // Each entry creates a resampler of that class attached to the given bitmap.
    list.Add("TNearestResampler", [](TCustomBitmap32* b) { return std::make_unique<TNearestResampler>(b); });
    list.Add("TLinearResampler", [](TCustomBitmap32* b) { return std::make_unique<TLinearResampler>(b); });
    list.Add("TDraftResampler", [](TCustomBitmap32* b) { return std::make_unique<TDraftResampler>(b); });
    list.Add("TKernelResampler", [](TCustomBitmap32* b) { return std::make_unique<TKernelResampler>(b); });
    return list;
}

// Writes result pixels by the combine operation, the same in every transfer.
class PixelWriter
{
public:
    PixelWriter(TDrawMode op, const TCustomBitmap32& src, const TPixelCombineEvent& callback)
        : op_(op), callback_(callback), master_(src.MasterAlpha()), outer_(src.OuterColor()),
          merge_(src.CombineMode() == TCombineMode::cmMerge)
    {
        // Custom mode without a callback falls back to opaque copying, so Write never calls an
        // empty function.
        if (op_ == TDrawMode::dmCustom && !callback_) op_ = TDrawMode::dmOpaque;
    }

    TDrawMode Op() const { return op_; }

    void Write(TColor32 c, TColor32& d) const
    {
        switch (op_) {
        case TDrawMode::dmOpaque:
            d = c;
            break;
        case TDrawMode::dmBlend:
            if (merge_)
                MergePixelMasterInPlace(c, &d, master_);
            else
                BlendPixelMasterInPlace(c, &d, master_);
            break;
        case TDrawMode::dmCustom:
            callback_(c, d, master_);
            break;
        case TDrawMode::dmTransparent:
            // In transparent mode, source pixels equal to the source's outer colour are skipped.
            if (c != outer_) d = c;
            break;
        }
    }

    void WriteRow(const TColor32* source, TColor32* destination, int32_t count) const
    {
        if (count <= 0) return;
        switch (op_) {
        case TDrawMode::dmOpaque:
            // memmove is used because source and destination rows may overlap when both are in the
            // same bitmap.
            std::memmove(destination, source, static_cast<size_t>(count) * sizeof(TColor32));
            break;
        case TDrawMode::dmBlend:
            if (merge_) {
                // At full master alpha (255 or more), the row routines without a master factor are
                // used.
                if (master_ >= 255)
                    MergeRow(source, destination, count);
                else
                    MergeRowMaster(source, destination, count, master_);
            } else {
                if (master_ >= 255)
                    BlendRow(source, destination, count);
                else
                    BlendRowMaster(source, destination, count, master_);
            }
            break;
        // Custom and transparent modes fall back to writing one pixel at a time.
        default:
            for (int32_t i = 0; i < count; ++i)
                Write(source[i], destination[i]);
            break;
        }
    }

private:
    TDrawMode op_;
    // Only a reference is held, so the writer must not outlive the callback it was built from.
    const TPixelCombineEvent& callback_;
    uint32_t master_;
    TColor32 outer_;
    bool merge_;
};

// DstClip ∩ destination bounds ∩ DstRect; false when nothing is left to draw.
bool clipDestination(const TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TRect& clip)
{
    // The clip is narrowed first to the destination bounds and then to dstRect.
    TRect r;
    if (!RectIntersection(r, dstClip, dst.BoundsRect())) return false;
    if (!RectIntersection(clip, r, dstRect)) return false;
    // A bitmap with no pixel memory (null Bits) counts as nothing to draw.
    return !RectIsEmpty(clip) && dst.Bits() != nullptr;
}

void checkSourceRect(const TCustomBitmap32& src, const TRect& srcRect)
{
    // Right and Bottom are exclusive, so a rectangle that ends exactly at the source's width or
    // height is accepted.
    if (srcRect.Left < 0 || srcRect.Top < 0 || srcRect.Right > src.Width() || srcRect.Bottom > src.Height())
        throw EPx32Error(SInvalidSrcRect);
}

TColor32 clearAlpha(TColor32 c)
{
    // Keeps the colour but zeroes alpha, so edge samples fade out without darkening.
    return c & 0x00FFFFFF;
}

void stretchLinearUpClipped(TCustomBitmap32& dst, const TRect& dstRect, const TRect& clip,
                            TCustomBitmap32& src, const TRect& srcRect, const PixelWriter& writer);
void resampleRectClipped(TCustomBitmap32& dst, const TRect& dstRect, const TRect& clip, TCustomBitmap32& src,
                         const TRect& srcRect, const TCustomKernel& kernel, const PixelWriter& writer);

} // namespace

TAverageBlock AverageBlock = &averageBlockPlain;
TInterpolatePixel InterpolatePixel = &interpolatePixelPlain;

TFunctionRegistry& ResamplersRegistry()
{
    static TFunctionRegistry& registry = makeResamplersRegistry();
    return registry;
}

const TResamplerClassList& ResamplerList()
{
    static const TResamplerClassList list = makeResamplerList();
    return list;
}

namespace {
// Builds the registry during static initialization, so the bindings are assigned before the
// transfers use them.
[[maybe_unused]] const bool kResamplersBound = (ResamplersRegistry(), true);
}

// ---- samplers ----

TColor32 TCustomSampler::GetSampleInt(int32_t x, int32_t y)
{
    // Moves the integer to 16.16 fixed point.
    return GetSampleFixed(ToFixed16(x), ToFixed16(y));
}

// The base GetSampleFixed and GetSampleFloat call each other, so a sampler must override at least
// one of them to end the recursion.
TColor32 TCustomSampler::GetSampleFixed(TFixed x, TFixed y)
{
    return GetSampleFloat(static_cast<float>(x / 65536.0), static_cast<float>(y / 65536.0));
}

TColor32 TCustomSampler::GetSampleFloat(float x, float y)
{
    return GetSampleFixed(FloatToFixed16(x), FloatToFixed16(y));
}

TFloatRect TCustomSampler::GetSampleBounds() const
{
    // The base sampler reports no bounds at all.
    const float inf = std::numeric_limits<float>::infinity();
    return TFloatRect{-inf, -inf, inf, inf};
}

TCustomResampler::TCustomResampler(TCustomBitmap32* bitmap) : bitmap_(bitmap)
{
    // A resampler built on a bitmap registers itself as that bitmap's resampler.
    if (bitmap_ != nullptr) bitmap_->SetResampler(this);
}

void TCustomResampler::Changed()
{
    if (bitmap_ != nullptr) bitmap_->Changed();
}

void TCustomResampler::PrepareSampling()
{
    if (bitmap_ != nullptr) clipRect_ = bitmap_->ClipRect();
}

bool TCustomResampler::HasBounds() const
{
    return pixelAccessMode_ != TPixelAccessMode::pamWrap;
}

TFloatRect TCustomResampler::GetSampleBounds() const
{
    const TFloatRect r = FloatRectFromRect(clipRect_);
    // In transparent-edge mode, samples may lie one pixel outside the clip, where they fade out.
    if (pixelAccessMode_ == TPixelAccessMode::pamTransparentEdge) return InflateFloatRect(r, 1, 1);
    return r;
}

void TCustomResampler::Assign(const TCustomResampler& source)
{
    SetPixelAccessMode(source.pixelAccessMode_);
}

void TCustomResampler::SetPixelAccessMode(TPixelAccessMode mode)
{
    // Changed is signalled only when the mode really changes.
    if (mode == pixelAccessMode_) return;
    pixelAccessMode_ = mode;
    Changed();
}

// ---- nearest ----

void TNearestResampler::PrepareSampling()
{
    TCustomResampler::PrepareSampling();
}

TColor32 TNearestResampler::readTransparentEdge(int32_t x, int32_t y) const
{
    // With an empty clip there is no pixel to repeat, so the sample is fully transparent.
    if (RectIsEmpty(clipRect_)) return 0;
    // A coordinate outside the clip repeats the nearest edge pixel with alpha cleared. For
    // example, x = -3 with the clip starting at 0 reads column 0.
    const int32_t cx = Clamp(x, clipRect_.Left, clipRect_.Right - 1);
    const int32_t cy = Clamp(y, clipRect_.Top, clipRect_.Bottom - 1);
    const TColor32 c = bitmap_->GetPixel(cx, cy);
    return (cx != x || cy != y) ? clearAlpha(c) : c;
}

TColor32 TNearestResampler::readPixel(int32_t x, int32_t y) const
{
    switch (pixelAccessMode_) {
    case TPixelAccessMode::pamUnsafe:
        return bitmap_->GetPixel(x, y);
    case TPixelAccessMode::pamSafe:
        return bitmap_->GetPixelClipped(x, y);
    case TPixelAccessMode::pamWrap:
        return bitmap_->GetPixelWrapped(x, y);
    case TPixelAccessMode::pamTransparentEdge:
        return readTransparentEdge(x, y);
    }
    return 0;
}

TColor32 TNearestResampler::GetSampleInt(int32_t x, int32_t y)
{
    return readPixel(x, y);
}

TColor32 TNearestResampler::GetSampleFixed(TFixed x, TFixed y)
{
    // Fixed coordinates go to the nearest whole pixel.
    return readPixel(FixedRound(x), FixedRound(y));
}

TColor32 TNearestResampler::GetSampleFloat(float x, float y)
{
    return readPixel(roundEven(x), roundEven(y));
}

void TNearestResampler::Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip,
                                 TCustomBitmap32& src, const TRect& srcRect, TDrawMode combineOp,
                                 const TPixelCombineEvent& callback)
{
    StretchNearestRect(dst, dstRect, dstClip, src, srcRect, combineOp, callback);
}

// ---- linear and draft ----

TLinearResampler::TLinearResampler(TCustomBitmap32* bitmap) : TCustomResampler(bitmap) {}

void TLinearResampler::PrepareSampling()
{
    TCustomResampler::PrepareSampling();
}

TColor32 TLinearResampler::readTransparentEdge(TFixed X, TFixed Y) const
{
    const TRect& c = clipRect_;
    // The arithmetic shift floors the coordinates, so -0.5 gives -1.
    const int32_t x = X >> 16, y = Y >> 16;
    // When both neighbours lie inside the clip, the bitmap's own interpolation runs on 24.8
    // coordinates.
    if (x >= c.Left && x < c.Right - 1 && y >= c.Top && y < c.Bottom - 1)
        return bitmap_->InterpolatedPixel(X / 256, Y / 256);
    // More than one pixel outside the clip, or with an empty clip, the sample is fully
    // transparent.
    if (x < c.Left - 1 || y < c.Top - 1 || x > c.Right - 1 || y > c.Bottom - 1 || RectIsEmpty(c)) return 0;
    const int32_t sx = X > 0 ? 1 : (X < 0 ? -1 : 0);
    const int32_t sy = Y > 0 ? 1 : (Y < 0 ? -1 : 0);
    const int32_t x1 = Clamp(x, 0, c.Right - 1), x2 = Clamp(x + sx, 0, c.Right - 1);
    const int32_t y1 = Clamp(y, 0, c.Bottom - 1), y2 = Clamp(y + sy, 0, c.Bottom - 1);
    TColor32 c11 = bitmap_->GetPixel(x1, y1), c21 = bitmap_->GetPixel(x2, y1);
    TColor32 c12 = bitmap_->GetPixel(x1, y2), c22 = bitmap_->GetPixel(x2, y2);
    // A sample at or left of the clip's left edge clears alpha on the left column. On the last
    // column the right column is cleared instead, and the same applies vertically below.
    if (static_cast<int64_t>(c.Left) * 65536 >= X) {
        c11 = clearAlpha(c11);
        c12 = clearAlpha(c12);
    } else if (x == c.Right - 1) {
        c21 = clearAlpha(c21);
        c22 = clearAlpha(c22);
    }
    if (static_cast<int64_t>(c.Top) * 65536 >= Y) {
        c11 = clearAlpha(c11);
        c21 = clearAlpha(c21);
    } else if (y == c.Bottom - 1) {
        c12 = clearAlpha(c12);
        c22 = clearAlpha(c22);
    }
    // The fraction byte gives the left pixel's weight. For X = 1.5 (0x18000) the fraction is 0x80,
    // so the left weight is 255 - 128 = 127 before InterpolationWeight.
    const uint32_t wx = InterpolationWeight(255 - ((static_cast<uint32_t>(X) >> 8) & 0xFF));
    const uint32_t wy = InterpolationWeight(255 - ((static_cast<uint32_t>(Y) >> 8) & 0xFF));
    const TColor32 top = CombinePixel(c11, c21, wx);
    const TColor32 bottom = CombinePixel(c12, c22, wx);
    return CombinePixel(top, bottom, wy);
}

TColor32 TLinearResampler::GetSampleFixed(TFixed x, TFixed y)
{
    switch (pixelAccessMode_) {
    case TPixelAccessMode::pamUnsafe:
        return bitmap_->InterpolatedPixelFixed(x, y);
    case TPixelAccessMode::pamSafe:
        return bitmap_->InterpolatedPixelFixedSafe(x, y);
    case TPixelAccessMode::pamWrap:
        return bitmap_->InterpolatedPixelFixedWrapped(x, y);
    case TPixelAccessMode::pamTransparentEdge: {
        const TColor32 result = readTransparentEdge(x, y);
        EmptyMMXState();
        return result;
    }
    }
    return 0;
}

TColor32 TLinearResampler::GetSampleFloat(float x, float y)
{
    // Float coordinates go to 16.16 rounded half to even, for example 1.5 to 98304.
    return GetSampleFixed(roundEven(x * 65536.0), roundEven(y * 65536.0));
}

void TLinearResampler::Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip,
                                TCustomBitmap32& src, const TRect& srcRect, TDrawMode combineOp,
                                const TPixelCombineEvent& callback)
{
    // The dedicated bilinear stretch is used only when both axes are enlarged and the source is at
    // least 2 by 2. Everything else goes through the kernel path with the linear kernel.
    if (dstRect.Width() > srcRect.Width() && dstRect.Height() > srcRect.Height() && srcRect.Width() > 1 &&
        srcRect.Height() > 1)
        StretchLinearUp(dst, dstRect, dstClip, src, srcRect, combineOp, callback);
    else
        ResampleRect(dst, dstRect, dstClip, src, srcRect, linearKernel_, combineOp, callback);
}

void TDraftResampler::Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip,
                               TCustomBitmap32& src, const TRect& srcRect, TDrawMode combineOp,
                               const TPixelCombineEvent& callback)
{
    DraftResampleRect(dst, dstRect, dstClip, src, srcRect, linearKernel_, combineOp, callback);
}

// ---- kernel ----

TKernelResampler::TKernelResampler(TCustomBitmap32* bitmap)
    : TCustomResampler(bitmap), kernel_(std::make_unique<TBoxKernel>())
{
}

void TKernelResampler::SetKernel(std::unique_ptr<TCustomKernel> kernel)
{
    // A null kernel leaves the current one in place.
    if (!kernel || kernel.get() == kernel_.get()) return;
    kernel_ = std::move(kernel);
    Changed();
}

void TKernelResampler::SetKernelClassName(const std::string& name)
{
    // An empty name or the current name does nothing. An unknown name, where CreateKernel gives
    // null, also leaves the kernel unchanged.
    if (name.empty() || name == KernelClassName()) return;
    if (std::unique_ptr<TCustomKernel> k = CreateKernel(name)) {
        kernel_ = std::move(k);
        Changed();
    }
}

void TKernelResampler::SetKernelMode(TKernelMode mode)
{
    if (mode == kernelMode_) return;
    kernelMode_ = mode;
    Changed();
}

void TKernelResampler::SetTableSize(int32_t size)
{
    // At least 2, so the divisor tableSize_ - 1 in the table offsets is never zero.
    if (size < 2) size = 2;
    if (size == tableSize_) return;
    tableSize_ = size;
    Changed();
}

void TKernelResampler::Assign(const TCustomResampler& source)
{
    TCustomResampler::Assign(source);
    // Kernel settings are copied only from another kernel resampler. The class is set first so
    // that the kernel's Assign copies into a kernel of the same class.
    if (auto* s = dynamic_cast<const TKernelResampler*>(&source)) {
        SetKernelClassName(s->KernelClassName());
        kernel_->Assign(*s->kernel_);
        SetKernelMode(s->kernelMode_);
        SetTableSize(s->tableSize_);
    }
}

void TKernelResampler::PrepareSampling()
{
    TCustomResampler::PrepareSampling();
    outerColor_ = bitmap_ != nullptr ? bitmap_->OuterColor() : 0;
    // The table is rebuilt on every PrepareSampling and freed by FinalizeSampling. Dynamic mode
    // evaluates the kernel directly and keeps no table.
    weightTable_.reset();
    if (kernelMode_ == TKernelMode::kmDynamic) return;
    // w is the support width rounded up, giving 2w + 1 taps from -w to w.
    const int32_t w = static_cast<int32_t>(std::ceil(kernel_->SupportWidth()));
    weightTable_ = std::make_unique<TIntegerMap>();
    // Rows run 0..tableSize_, so the linear table mode can always read row + 1.
    weightTable_->SetSize(2 * w + 1, tableSize_ + 1);
    // Row i stands for offset i / (tableSize_ - 1), so with a size of 32, row 31 is offset 1.0.
    // Each row's rounding remainder goes to the centre tap, so the row sums to 256.
    for (int32_t i = 0; i <= tableSize_; ++i) {
        int32_t sum = 0;
        for (int32_t j = -w; j <= w; ++j) {
            const float x = static_cast<float>(j + static_cast<double>(i) / (tableSize_ - 1));
            const int32_t v = roundEven(kernel_->Evaluate(x) * 256.0);
            *weightTable_->ValueAddress(w + j, i) = v;
            sum += v;
        }
        *weightTable_->ValueAddress(w, i) += 256 - sum;
    }
}

void TKernelResampler::FinalizeSampling()
{
    weightTable_.reset();
}

// Weights for taps -w..w at the given sub-pixel offset, summing to 256.
void TKernelResampler::weightsFor(float offset, int32_t w, int32_t* weights) const
{
    const int32_t n = 2 * w + 1;
    if (kernelMode_ == TKernelMode::kmDynamic || !weightTable_) {
        // In dynamic mode, or when no table was prepared, the kernel is evaluated for each tap.
        for (int32_t i = -w; i <= w; ++i)
            weights[i + w] = roundEven(kernel_->Evaluate(static_cast<float>(i + offset)) * 256.0);
    } else if (kernelMode_ == TKernelMode::kmTableNearest) {
        // The nearest row for the offset, for example row 16 for offset 0.5 at size 32 (15.5
        // rounded to even).
        const int32_t row = Clamp(roundEven(offset * (tableSize_ - 1.0)), 0, tableSize_);
        for (int32_t i = 0; i < n; ++i)
            weights[i] = weightTable_->Value(i, row);
    } else {
        // f is the row position in 16.16. With size 32 and offset 0.5, f is 15.5 rows: row 15 with
        // phi 0x8000, halfway to row 16.
        const int32_t f = roundEven(offset * (tableSize_ - 1.0) * 65536.0);
        const int32_t row = Clamp(f >> 16, 0, tableSize_ - 1);
        const int32_t phi = f & 0xFFFF;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t a = weightTable_->Value(i, row), b = weightTable_->Value(i, row + 1);
            // Rounded linear blend between two neighbouring table rows.
            weights[i] = a + static_cast<int32_t>((static_cast<int64_t>(b - a) * phi + 0x7FFF) / 0x10000);
        }
    }
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += weights[i];
    // Each weight set is forced to sum to 256 in every mode, so the two passes together scale by
    // 65536.
    weights[w] += 256 - sum;
}

TColor32 TKernelResampler::GetSampleFloat(float x, float y)
{
    const int32_t w = static_cast<int32_t>(std::ceil(kernel_->SupportWidth()));
    // Rounding up keeps the offsets cx - x and cy - y in [0, 1).
    const int32_t cx = static_cast<int32_t>(std::ceil(x)), cy = static_cast<int32_t>(std::ceil(y));
    const TRect& clip = clipRect_;
    int32_t loX = -w, hiX = w, loY = -w, hiY = w;
    bool edge = false;
    const bool bounded = pixelAccessMode_ == TPixelAccessMode::pamSafe ||
                         pixelAccessMode_ == TPixelAccessMode::pamTransparentEdge;
    if (bounded) {
        // The centre may equal Right or Bottom. Beyond that, safe mode gives the outer colour and
        // transparent-edge mode gives transparent.
        if (cx < clip.Left || cx > clip.Right || cy < clip.Top || cy > clip.Bottom || RectIsEmpty(clip))
            return pixelAccessMode_ == TPixelAccessMode::pamSafe ? outerColor_ : 0;
        // Taps are trimmed to the clip, and edge records that some taps are still missing.
        if (cx + loX < clip.Left) {
            loX = clip.Left - cx;
            edge = true;
        }
        if (cx + hiX > clip.Right - 1) {
            hiX = clip.Right - 1 - cx;
            edge = true;
        }
        if (cy + loY < clip.Top) {
            loY = clip.Top - cy;
            edge = true;
        }
        if (cy + hiY > clip.Bottom - 1) {
            hiY = clip.Bottom - 1 - cy;
            edge = true;
        }
    }
    std::vector<int32_t> hw(static_cast<size_t>(2 * w + 1)), vw(static_cast<size_t>(2 * w + 1));
    weightsFor(static_cast<float>(cx - x), w, hw.data());
    weightsFor(static_cast<float>(cy - y), w, vw.data());

    int64_t sa = 0, sr = 0, sg = 0, sb = 0;
    const bool wrap = pixelAccessMode_ == TPixelAccessMode::pamWrap;
    const TWrapProc wrapX = wrap ? bitmap_->WrapProcHorz() : nullptr;
    const TWrapProc wrapY = wrap ? bitmap_->WrapProcVert() : nullptr;
    // Wrapping inside an empty clip has no pixels to read, so the outer colour is returned.
    if (wrap && RectIsEmpty(clip)) return outerColor_;
    for (int32_t j = loY; j <= hiY; ++j) {
        const int32_t wy = vw[static_cast<size_t>(j + w)];
        // Rows with zero weight are skipped.
        if (wy == 0) continue;
        int32_t py = cy + j;
        if (wrap) py = wrapY(py, clip.Top, clip.Bottom - 1);
        int64_t ha = 0, hr = 0, hg = 0, hb = 0;
        for (int32_t i = loX; i <= hiX; ++i) {
            int32_t px = cx + i;
            if (wrap) px = wrapX(px, clip.Left, clip.Right - 1);
            const TColor32 c = bitmap_->GetPixel(px, py);
            const int32_t wx = hw[static_cast<size_t>(i + w)];
            ha += wx * static_cast<int64_t>(AlphaOf(c));
            hr += wx * static_cast<int64_t>(RedOf(c));
            hg += wx * static_cast<int64_t>(GreenOf(c));
            hb += wx * static_cast<int64_t>(BlueOf(c));
        }
        // Row sums (weight 256) times column weights (256) make each channel 65536 times its
        // value.
        sa += ha * wy;
        sr += hr * wy;
        sg += hg * wy;
        sb += hb * wy;
    }
    // Missing taps still get their weight. Safe mode adds the outer colour; transparent-edge mode
    // adds the nearest bitmap pixel's colour but no alpha, so the result fades at the edge.
    if (edge) {
        for (int32_t j = -w; j <= w; ++j) {
            for (int32_t i = -w; i <= w; ++i) {
                if (i >= loX && i <= hiX && j >= loY && j <= hiY) continue;
                const int64_t weight =
                    static_cast<int64_t>(hw[static_cast<size_t>(i + w)]) * vw[static_cast<size_t>(j + w)];
                // The weight is the product of the tap's horizontal and vertical weights.
                if (pixelAccessMode_ == TPixelAccessMode::pamSafe) {
                    sa += weight * AlphaOf(outerColor_);
                    sr += weight * RedOf(outerColor_);
                    sg += weight * GreenOf(outerColor_);
                    sb += weight * BlueOf(outerColor_);
                } else {
                    // Coordinates are clamped to the whole bitmap here, not to the clip.
                    const TColor32 c = bitmap_->GetPixel(Clamp(cx + i, 0, bitmap_->Width() - 1),
                                                         Clamp(cy + j, 0, bitmap_->Height() - 1));
                    sr += weight * RedOf(c);
                    sg += weight * GreenOf(c);
                    sb += weight * BlueOf(c);
                }
            }
        }
    }
    // Kernels with negative lobes can push a channel below 0 or above 255. When the kernel asks
    // for clamping, each channel is clamped; otherwise only its low 8 bits are kept.
    const bool clamp = kernel_->NeedsClamp();
    auto channel = [clamp](int64_t s) -> uint32_t {
        int64_t v = s >> 16;
        if (clamp) v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return static_cast<uint32_t>(v) & 0xFF;
    };
    return channel(sa) << 24 | channel(sr) << 16 | channel(sg) << 8 | channel(sb);
}

void TKernelResampler::Resample(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip,
                                TCustomBitmap32& src, const TRect& srcRect, TDrawMode combineOp,
                                const TPixelCombineEvent& callback)
{
    ResampleRect(dst, dstRect, dstClip, src, srcRect, *kernel_, combineOp, callback);
}

// ---- transfers ----

void TransferBlock(TCustomBitmap32& dst, const TRect& dstClip, TCustomBitmap32& src, int32_t srcX,
                   int32_t srcY, TDrawMode combineOp, const TPixelCombineEvent& callback)
{
    TRect clip;
    // Nothing is drawn when the clip misses the destination or the destination has no pixels.
    if (!RectIntersection(clip, dstClip, dst.BoundsRect()) || RectIsEmpty(clip) || dst.Bits() == nullptr)
        return;
    // srcX and srcY pair with the clip's top-left corner, so callers must offset them by where the
    // clip starts.
    checkSourceRect(src, TRect{srcX, srcY, srcX + clip.Width(), srcY + clip.Height()});
    const PixelWriter writer(combineOp, src, callback);
    for (int32_t y = 0; y < clip.Height(); ++y)
        writer.WriteRow(src.PixelAddress(srcX, srcY + y), dst.PixelAddress(clip.Left, clip.Top + y),
                        clip.Width());
}

void StretchNearestRect(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip,
                        TCustomBitmap32& src, const TRect& srcRect, TDrawMode combineOp,
                        const TPixelCombineEvent& callback)
{
    TRect clip;
    if (!clipDestination(dst, dstRect, dstClip, clip)) return;
    checkSourceRect(src, srcRect);
    if (RectIsEmpty(srcRect)) return;
    const int32_t srcW = srcRect.Width(), srcH = srcRect.Height();
    const int32_t dstW = dstRect.Width(), dstH = dstRect.Height();
    if (srcW == dstW && srcH == dstH) {
        // Same size needs no scaling: the source is shifted by how far the clip starts inside
        // dstRect.
        TransferBlock(dst, clip, src, srcRect.Left + clip.Left - dstRect.Left,
                      srcRect.Top + clip.Top - dstRect.Top, combineOp, callback);
        return;
    }
    auto map = [](int32_t count, int32_t clipLo, int32_t dstLo, int32_t dst, int32_t src, int32_t srcLo,
                  int32_t srcHi) {
        std::vector<int32_t> entries(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            int32_t e;
            // A destination under 2 pixels maps to the middle of the source, for example 14 for
            // source 10..20.
            if (dst < 2) {
                e = (srcLo + srcHi - 1) / 2;
            } else if (EdgeToEdgeMapping) {
                const double scale = static_cast<double>(src) / dst;
                // With source 4 and destination 8 the scale is 0.5, so destination pixel 5 reads
                // source column srcLo + 2.
                e = static_cast<int32_t>(std::trunc((i + clipLo - dstLo) * scale + srcLo));
            } else {
                const double scale = static_cast<double>(src - 1) / (dst - 1);
                // Non-edge mode lines up the end pixels, with rounding half to even.
                e = roundEven((i + clipLo - dstLo) * scale + srcLo);
            }
            entries[static_cast<size_t>(i)] = Clamp(e, srcLo, srcHi - 1); // within the source rectangle
        }
        return entries;
    };
    // Column and row lookups are built once, only for the clipped part of the destination.
    const std::vector<int32_t> cols =
        map(clip.Width(), clip.Left, dstRect.Left, dstW, srcW, srcRect.Left, srcRect.Right);
    const std::vector<int32_t> rows =
        map(clip.Height(), clip.Top, dstRect.Top, dstH, srcH, srcRect.Top, srcRect.Bottom);
    const PixelWriter writer(combineOp, src, callback);
    std::vector<TColor32> buffer(static_cast<size_t>(clip.Width()));
    int32_t previous = -1;
    for (int32_t j = 0; j < clip.Height(); ++j) {
        const int32_t sy = rows[static_cast<size_t>(j)];
        TColor32* d = dst.PixelAddress(clip.Left, clip.Top + j);
        if (writer.Op() == TDrawMode::dmOpaque) {
            // In opaque mode a repeated source row copies the destination row just written. This
            // relies on rows being Width pixels apart. Blended modes depend on the destination, so
            // they cannot copy it.
            if (sy == previous) {
                std::memcpy(d, d - dst.Width(), static_cast<size_t>(clip.Width()) * sizeof(TColor32));
            } else {
                const TColor32* s = src.ScanLine(sy);
                for (int32_t i = 0; i < clip.Width(); ++i)
                    d[i] = s[cols[static_cast<size_t>(i)]];
            }
        } else {
            // The gathered source row is kept in buffer and reused while the same source row
            // repeats.
            if (sy != previous) {
                const TColor32* s = src.ScanLine(sy);
                for (int32_t i = 0; i < clip.Width(); ++i)
                    buffer[static_cast<size_t>(i)] = s[cols[static_cast<size_t>(i)]];
            }
            writer.WriteRow(buffer.data(), d, clip.Width());
        }
        previous = sy;
    }
}

namespace {

// One axis entry: the first of two source pixels and its weight, where 256 means that pixel alone.
struct LinearEntry
{
    int32_t pos;
    int32_t weight;
};

std::vector<LinearEntry> linearMap(int32_t count, int32_t clipLo, int32_t dstLo, int32_t dstW, int32_t srcLo,
                                   int32_t srcHi, int32_t srcW, int32_t srcSize)
{
    std::vector<LinearEntry> entries(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        double p;
        if (EdgeToEdgeMapping) {
            const double scale = static_cast<double>(srcW) / dstW;
            // Centre mapping. With source 2 and destination 4, pixel 0 maps to 0.5 × 0.5 - 0.5 =
            // -0.25, which the clamp below turns into 0.
            p = scale * (i + clipLo - dstLo + 0.5) + (srcLo - 0.5);
        } else {
            const double scale = dstW > 1 ? static_cast<double>(srcW - 1) / (dstW - 1) : 0.0;
            p = (i + clipLo - dstLo) * scale + srcLo;
        }
        // Positions are clamped to the whole source bitmap, not only to srcRect.
        if (p < 0) p = 0;
        if (p > srcSize - 1) p = srcSize - 1;
        const double fl = std::floor(p);
        // p = 2.25 gives pos 2 and weight 256 - 64 = 192.
        entries[static_cast<size_t>(i)] =
            LinearEntry{static_cast<int32_t>(fl), 256 - roundEven((p - fl) * 256)};
    }
    // Trailing entries whose second pixel would fall at or past srcHi are moved to srcHi - 2 with
    // weight 0, so only pixel srcHi - 1 is used. The walk stops at the first entry that fits.
    for (auto it = entries.rbegin(); it != entries.rend() && it->pos + 1 >= srcHi; ++it) {
        it->pos = srcHi - 2;
        it->weight = 0;
    }
    return entries;
}

void stretchLinearUpClipped(TCustomBitmap32& dst, const TRect& dstRect, const TRect& clip,
                            TCustomBitmap32& src, const TRect& srcRect, const PixelWriter& writer)
{
    // Two source pixels are read per axis: a single row or column goes through the kernel path.
    if (srcRect.Width() < 2 || srcRect.Height() < 2) {
        TLinearKernel kernel;
        resampleRectClipped(dst, dstRect, clip, src, srcRect, kernel, writer);
        return;
    }
    const auto cols = linearMap(clip.Width(), clip.Left, dstRect.Left, dstRect.Width(), srcRect.Left,
                                srcRect.Right, srcRect.Width(), src.Width());
    const auto rows = linearMap(clip.Height(), clip.Top, dstRect.Top, dstRect.Height(), srcRect.Top,
                                srcRect.Bottom, srcRect.Height(), src.Height());
    // The stride is in pixels, so row + stride is the same column one row down.
    const int32_t stride = src.Width();
    for (int32_t j = 0; j < clip.Height(); ++j) {
        const LinearEntry& ry = rows[static_cast<size_t>(j)];
        const TColor32* row = src.ScanLine(ry.pos);
        TColor32* d = dst.PixelAddress(clip.Left, clip.Top + j);
        for (int32_t i = 0; i < clip.Width(); ++i) {
            const LinearEntry& rx = cols[static_cast<size_t>(i)];
            // The result is written through the combine operation for every pixel.
            writer.Write(InterpolatePixel(static_cast<uint32_t>(rx.weight), static_cast<uint32_t>(ry.weight),
                                          row + rx.pos, row + rx.pos + stride),
                         d[i]);
        }
    }
    EmptyMMXState();
}

void resampleRectClipped(TCustomBitmap32& dst, const TRect& dstRect, const TRect& clip, TCustomBitmap32& src,
                         const TRect& srcRect, const TCustomKernel& kernel, const PixelWriter& writer)
{
    // Blending with master alpha 0 leaves the destination unchanged.
    if (writer.Op() == TDrawMode::dmBlend && src.MasterAlpha() == 0) return;
    const TMappingTable mapX = BuildKernelMapping(dstRect.Left, dstRect.Right, clip.Left, clip.Right,
                                                  srcRect.Left, srcRect.Right, kernel);
    const TMappingTable mapY = BuildKernelMapping(dstRect.Top, dstRect.Bottom, clip.Top, clip.Bottom,
                                                  srcRect.Top, srcRect.Bottom, kernel);
    // An empty table means an empty source or clip, so nothing is drawn.
    if (mapX.empty() || mapY.empty()) return;
    int32_t lo = mapX.front().front().Pos, hi = mapX.back().back().Pos;
    // Clusters are in source order, but a kernel's taps may reach past the ends: take them all.
    for (const TCluster& c : mapX)
        for (const TPointRec& p : c) {
            lo = std::min(lo, p.Pos);
            hi = std::max(hi, p.Pos);
        }
    const bool clamp = kernel.NeedsClamp();
    // Four channel sums for each source column from lo to hi.
    std::vector<int32_t> sums(static_cast<size_t>(hi - lo + 1) * 4);
    for (int32_t j = 0; j < clip.Height(); ++j) {
        // Vertical pass row by row, so the source is read in memory order.
        std::fill(sums.begin(), sums.end(), 0);
        // Each tap of this destination row adds its source row, scaled by the tap's weight, to the
        // column sums.
        for (const TPointRec& p : mapY[static_cast<size_t>(j)]) {
            const TColor32* row = src.ScanLine(p.Pos) + lo;
            const int32_t w = p.Weight;
            int32_t* s = sums.data();
            for (int32_t x = 0; x <= hi - lo; ++x, s += 4) {
                const TColor32 c = row[x];
                s[0] += w * static_cast<int32_t>(AlphaOf(c));
                s[1] += w * static_cast<int32_t>(RedOf(c));
                s[2] += w * static_cast<int32_t>(GreenOf(c));
                s[3] += w * static_cast<int32_t>(BlueOf(c));
            }
        }
        TColor32* d = dst.PixelAddress(clip.Left, clip.Top + j);
        for (int32_t i = 0; i < clip.Width(); ++i) {
            int32_t a = 0, r = 0, g = 0, b = 0;
            // The horizontal taps then combine the column sums, so the channel value ends up in
            // bits 16..23.
            for (const TPointRec& p : mapX[static_cast<size_t>(i)]) {
                const int32_t* s = &sums[static_cast<size_t>(p.Pos - lo) * 4];
                a += p.Weight * s[0];
                r += p.Weight * s[1];
                g += p.Weight * s[2];
                b += p.Weight * s[3];
            }
            TColor32 c;
            if (clamp) {
                auto cl = [](int32_t s) -> uint32_t {
                    // Clamped to 0..0xFF0000 and masked to bits 16..23. For example, an overshoot
                    // of 0x1000000 becomes 0xFF0000.
                    return s > 0xFF0000 ? 0xFF0000u : (s < 0 ? 0u : static_cast<uint32_t>(s) & 0xFF0000u);
                };
                // Shifting each channel's bits 16..23 into alpha, red, green and blue order.
                c = cl(a) << 8 | cl(r) | cl(g) >> 8 | cl(b) >> 16;
            } else {
                // Without clamping, only bits 16..23 of each sum are kept.
                c = (static_cast<uint32_t>(a) & 0xFF0000u) << 8 | (static_cast<uint32_t>(r) & 0xFF0000u) |
                    (static_cast<uint32_t>(g) & 0xFF0000u) >> 8 | ((static_cast<uint32_t>(b) >> 16) & 0xFF);
            }
            writer.Write(c, d[i]);
        }
    }
}

} // namespace

void StretchLinearUp(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                     const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& callback)
{
    TRect clip;
    if (!clipDestination(dst, dstRect, dstClip, clip)) return;
    checkSourceRect(src, srcRect);
    if (RectIsEmpty(srcRect)) return;
    stretchLinearUpClipped(dst, dstRect, clip, src, srcRect, PixelWriter(combineOp, src, callback));
}

void ResampleRect(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                  const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                  const TPixelCombineEvent& callback)
{
    TRect clip;
    if (!clipDestination(dst, dstRect, dstClip, clip)) return;
    checkSourceRect(src, srcRect);
    if (RectIsEmpty(srcRect)) return;
    resampleRectClipped(dst, dstRect, clip, src, srcRect, kernel, PixelWriter(combineOp, src, callback));
}

void DraftResampleRect(TCustomBitmap32& dst, const TRect& dstRect, const TRect& dstClip, TCustomBitmap32& src,
                       const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                       const TPixelCombineEvent& callback)
{
    TRect clip;
    if (!clipDestination(dst, dstRect, dstClip, clip)) return;
    checkSourceRect(src, srcRect);
    if (RectIsEmpty(srcRect)) return;
    const PixelWriter writer(combineOp, src, callback);
    const int32_t srcW = srcRect.Width(), srcH = srcRect.Height();
    const int32_t dstW = dstRect.Width(), dstH = dstRect.Height();
    if (dstW > srcW || dstH > srcH) {
        // Enlarging either axis uses bilinear stretching, or the kernel when the source is a
        // single row or column.
        if (srcW < 2 || srcH < 2)
            resampleRectClipped(dst, dstRect, clip, src, srcRect, kernel, writer);
        else
            stretchLinearUpClipped(dst, dstRect, clip, src, srcRect, writer);
        return;
    }
    // Block k of a row spans b(k) - b(k-1) source columns, b(1) = trunc(scale), b(k) = k * scale in 16.16.
    auto blocks = [](int32_t count, double scale) {
        std::vector<int32_t> spans(static_cast<size_t>(count));
        const int64_t step = static_cast<int64_t>(std::trunc(scale * 65536));
        int64_t previous = 0;
        for (int32_t k = 1; k <= count; ++k) {
            const int64_t b = k == 1 ? static_cast<int64_t>(std::trunc(scale)) : (k * step) >> 16;
            spans[static_cast<size_t>(k - 1)] = static_cast<int32_t>(b - previous);
            previous = b;
        }
        return spans;
    };
    const double scaleX = static_cast<double>(srcW) / dstW, scaleY = static_cast<double>(srcH) / dstH;
    const std::vector<int32_t> spansX = blocks(clip.Width(), scaleX);
    const std::vector<int32_t> spansY = blocks(clip.Height(), scaleY);
    // The first source column is reached by skipping the part of dstRect left of the clip.
    const int32_t firstX =
        srcRect.Left + static_cast<int32_t>(std::trunc((clip.Left - dstRect.Left) * scaleX));
    int32_t y = srcRect.Top + static_cast<int32_t>(std::trunc((clip.Top - dstRect.Top) * scaleY));
    const int32_t strideBytes = src.Width() * static_cast<int32_t>(sizeof(TColor32));
    for (int32_t j = 0; j < clip.Height(); ++j) {
        // Never past the source rectangle, however the 16.16 steps add up.
        const int32_t dy = std::max(1, std::min(spansY[static_cast<size_t>(j)], srcRect.Bottom - y));
        const int32_t sy = std::min(y, srcRect.Bottom - 1);
        int32_t x = firstX;
        TColor32* d = dst.PixelAddress(clip.Left, clip.Top + j);
        for (int32_t i = 0; i < clip.Width(); ++i) {
            const int32_t sx = std::min(x, srcRect.Right - 1);
            const int32_t dx = std::max(1, std::min(spansX[static_cast<size_t>(i)], srcRect.Right - sx));
            // Each destination pixel averages a source block of dx by dy pixels.
            writer.Write(AverageBlock(dx, std::max(1, std::min(dy, srcRect.Bottom - sy)),
                                      src.PixelAddress(sx, sy), strideBytes),
                         d[i]);
            // The next block starts after this block's full span.
            x += spansX[static_cast<size_t>(i)];
        }
        y += spansY[static_cast<size_t>(j)];
    }
    EmptyMMXState();
}

TMappingTable BuildKernelMapping(int32_t dstLo, int32_t dstHi, int32_t clipLo, int32_t clipHi, int32_t srcLo,
                                 int32_t srcHi, const TCustomKernel& kernel)
{
    const int32_t clipW = clipHi - clipLo, srcW = srcHi - srcLo, dstW = dstHi - dstLo;
    TMappingTable result;
    // An empty source or clip gives an empty table.
    if (srcW <= 0 || clipW <= 0) return result;
    result.resize(static_cast<size_t>(clipW));
    if (srcW == 1) {
        // A single source pixel takes the full weight for every destination pixel.
        for (TCluster& c : result)
            c = {{srcLo, 256}};
        return result;
    }
    double scale;
    // Non-edge mode with a single destination pixel gives scale 0, which is handled next.
    if (EdgeToEdgeMapping)
        scale = static_cast<double>(dstW) / srcW;
    else
        scale = static_cast<double>(dstW - 1) / (srcW - 1);
    if (scale == 0) {
        // With scale 0, every pixel maps to the middle of the source.
        for (TCluster& c : result)
            c = {{(srcLo + srcHi) / 2, 256}};
        return result;
    }
    const double r = kernel.SupportWidth();
    const int32_t last = srcHi - 1;
    for (int32_t i = 0; i < clipW; ++i) {
        TCluster& cluster = result[static_cast<size_t>(i)];
        double c;
        // c is the source position of this destination pixel's centre.
        if (EdgeToEdgeMapping)
            c = (i + clipLo - dstLo + 0.5) / scale + srcLo - 0.5;
        else
            c = (i + clipLo - dstLo) / scale + srcLo;
        if (scale >= 1) {
            // When enlarging (scale 1 or more), the kernel is used at its own support width. Taps
            // past the source edges are clamped, so edge pixels repeat.
            const int32_t jLo = static_cast<int32_t>(std::floor(c - r)),
                          jHi = static_cast<int32_t>(std::ceil(c + r));
            for (int32_t j = jLo; j <= jHi; ++j) {
                const int32_t w = roundEven(kernel.Evaluate(static_cast<float>(c - j)) * 256.0);
                if (w != 0) cluster.push_back({Clamp(j, srcLo, last), w});
            }
        } else {
            // When shrinking, the kernel is widened by 1 / scale and its values are scaled down to
            // match. For example, with scale 0.5 and support 1, taps reach 2 source pixels each
            // way.
            const double support = r / scale;
            const int32_t jLo = static_cast<int32_t>(std::floor(c - support)),
                          jHi = static_cast<int32_t>(std::ceil(c + support));
            for (int32_t j = jLo; j <= jHi; ++j) {
                const int32_t w =
                    roundEven(scale * kernel.Evaluate(static_cast<float>((c - j) * scale)) * 256.0);
                if (w != 0) cluster.push_back({Clamp(j, srcLo, last), w});
            }
        }
        // If every tap rounds to zero, the pixel under c takes the full weight.
        if (cluster.empty())
            cluster.push_back({Clamp(static_cast<int32_t>(std::floor(c)), srcLo, last), 256});
        int32_t sum = 0;
        for (const TPointRec& p : cluster)
            sum += p.Weight;
        // The rounding remainder goes to the middle tap, so every cluster sums to 256.
        if (sum != 256) cluster[(cluster.size() - 1) / 2].Weight += 256 - sum;
    }
    return result;
}

} // namespace sv
