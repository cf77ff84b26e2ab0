// The bitmap's storage, change notification, clip rectangle, fills and interpolated reads.
#include "components/graphics/bitmap32.h"

#include <array>
#include <cmath>
#include <cstring>

#include "components/graphics/px32_errors.h"
#include "components/graphics/px32_lowlevel.h"
#include "components/graphics/resamplers.h"

namespace sv {

namespace {

// Built once on first call, as a function-local static, and shared by every interpolated read;
// t[0] = 0 and t[255] = 255, and for i = 128, 255 * (128 / 255)^0.7 ≈ 157.4 rounds to 157.
const std::array<uint8_t, 256>& weightTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[static_cast<size_t>(i)] =
                static_cast<uint8_t>(std::nearbyint(255.0 * std::pow(i / 255.0, 0.7)));
        return t;
    }();
    return table;
}

// 2 x 2 interpolation of the pixel at p and its right, lower and lower-right neighbours.
TColor32 interpolate2x2(const TColor32* p, int32_t stride, uint32_t fx, uint32_t fy)
{
    const auto& t = weightTable();
    // fx and fy are 0..255, so 255 - fx stays inside the table; fx = 0 picks t[255] = 255, the
    // largest weight. p + stride is the pixel one row below, so p needs a right and a lower
    // neighbour.
    return InterpolatePixel(t[255 - fx], t[255 - fy], p, p + stride);
}

} // namespace

uint8_t InterpolationWeight(uint32_t i)
{
    // The mask keeps any argument inside the table: 256 reads entry 0 and 300 reads entry 44.
    return weightTable()[i & 255];
}

// ---- back-ends ----

TCustomBackend::TCustomBackend(TCustomBitmap32* owner) : Owner(owner)
{
    // Lifetime goes through reference counting: FinalizeBackend drops the bitmap's reference with
    // _Release instead of deleting.
    SetRefCounted(true);
}

TCustomBackend::~TCustomBackend() = default;

void TCustomBackend::Changing()
{
    if (OnChanging) OnChanging();
}

void TCustomBackend::Changed()
{
    // The hook runs before the base notification, so the owning bitmap's bits_ and clip rectangle
    // are refreshed before anything else hears of the change.
    if (OnChangeHook) OnChangeHook();
    TThreadPersistent::Changed();
}

void TCustomBackend::ResizeStorage(int32_t& width, int32_t& height, int32_t newWidth, int32_t newHeight,
                                   bool clear)
{
    // Changing and Changed stay paired on both paths, so a throwing MakeSurface still ends the
    // change it opened.
    Changing();
    try {
        FreeSurface();
        // Sizes are zeroed before the new surface is made: if MakeSurface throws, the sizes say 0
        // x 0, matching the freed surface.
        width = 0;
        height = 0;
        // A side of zero or less leaves no surface; for example, 0 x 50 gives bits_ == nullptr and
        // sizes 0 x 0.
        if (newWidth > 0 && newHeight > 0) {
            MakeSurface(newWidth, newHeight, clear);
            width = newWidth;
            height = newHeight;
        }
    } catch (...) {
        Changed();
        throw;
    }
    Changed();
}

void TCustomBackend::Clear()
{
    int32_t w = 0, h = 0;
    ResizeStorage(w, h, 0, 0, false);
}

bool TCustomBackend::IsEmpty() const
{
    return bits_ == nullptr;
}

void TCustomBackend::Assign(TCustomBackend& source)
{
    // Both owners are needed, because the size comes from them.
    if (source.Owner == nullptr || Owner == nullptr) return;
    int32_t w = Owner->Width(), h = Owner->Height();
    // ResizeStorage overwrites w and h with the source owner's size, or with 0 x 0 when either
    // side is not positive.
    ResizeStorage(w, h, source.Owner->Width(), source.Owner->Height(), false);
    // bits_ is null after a 0 x 0 resize, so nothing is copied then.
    if (!source.IsEmpty() && bits_ != nullptr)
        std::memcpy(bits_, source.bits_, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(TColor32));
}

TMemoryBackend::~TMemoryBackend()
{
    FreeSurface();
}

void TMemoryBackend::MakeSurface(int32_t width, int32_t height, bool clear)
{
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    block_.reset(new TColor32[count]);
    bits_ = block_.get();
    // In black when asked: ResizeStorage in the bitmap always asks, and Assign never does because
    // it copies over the pixels.
    if (clear) FillWords(bits_, static_cast<int32_t>(count), kBlack32);
}

void TMemoryBackend::FreeSurface()
{
    block_.reset();
    bits_ = nullptr;
}

// ---- bitmap ----

TCustomBitmap32::TCustomBitmap32()
{
    blendProc_ = BlendPixelInPlace;
    new TNearestResampler(this);
    // A virtual call made from the constructor reaches only this class's CreateBackend; a subclass
    // calls InitializeBackend again, and InstallBackend moves the pixels across.
    InitializeBackend();
}

void TCustomBitmap32::InitializeBackend()
{
    InstallBackend(CreateBackend());
}

TCustomBitmap32::~TCustomBitmap32()
{
    // With the update count raised, the Changed calls made while emptying do not reach
    // OnAreaChanged; errors are reported rather than thrown out of the destructor.
    BeginUpdate();
    Lock();
    try {
        SetSize(0, 0);
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
    delete resampler_;
    resampler_ = nullptr;
    FinalizeBackend();
    Unlock();
}

TCustomBackend* TCustomBitmap32::CreateBackend()
{
    return new TMemoryBackend(this);
}

void TCustomBitmap32::FinalizeBackend()
{
    if (backend_ == nullptr) return;
    TCustomBackend* old = backend_;
    backend_ = nullptr;
    bits_ = nullptr;
    // The callbacks are cut before the release, so the old back-end can no longer call into this
    // bitmap.
    old->Owner = nullptr;
    old->OnChanging = nullptr;
    old->OnChangeHook = nullptr;
    old->_Release();
}

void TCustomBitmap32::InstallBackend(TCustomBackend* backend)
{
    if (backend == nullptr || backend == backend_) return;
    BeginUpdate();
    // Owner must be set before Assign, which reads the size from both owners; the new back-end's
    // hooks are not set yet, so copying does not touch this bitmap's state.
    backend->Owner = this;
    if (backend_ != nullptr) {
        backend->Assign(*backend_);
        FinalizeBackend();
    }
    backend_ = backend;
    backend_->OnChanging = [this] { BeforeBackendChange(); };
    backend_->OnChangeHook = [this] { AfterBackendChange(); };
    EndUpdate();
    // This fires the new hook, which points bits_ at the new storage and resets the clip
    // rectangle.
    backend_->Changed();
    Changed();
}

TCustomBackend* TCustomBitmap32::DetachBackend()
{
    // Unlike FinalizeBackend, this keeps Owner and does not release: the caller now holds the
    // reference. IsEmpty is true until a back-end is installed again.
    TCustomBackend* old = backend_;
    if (old == nullptr) return nullptr;
    old->OnChanging = nullptr;
    old->OnChangeHook = nullptr;
    backend_ = nullptr;
    bits_ = nullptr;
    return old;
}

void TCustomBitmap32::AfterBackendChange()
{
    bits_ = backend_ != nullptr ? backend_->Bits() : nullptr;
    resetClipRect();
}

void TCustomBitmap32::ResizeStorage(int32_t width, int32_t height)
{
    if (backend_ == nullptr) return;
    // These are copies, so the back-end's zeroing does not touch width_ and height_; SetSize sets
    // them afterwards.
    int32_t w = width_, h = height_;
    backend_->ResizeStorage(w, h, width, height, true);
}

bool TCustomBitmap32::SetSize(int32_t width, int32_t height)
{
    // For example, SetSize(-5, 10) becomes 0 x 10, which frees the surface; an unchanged size
    // returns false with no notification.
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width == width_ && height == height_) return false;
    // Width and height are what the pixel reads index with: set them with the storage.
    ResizeStorage(width, height);
    width_ = width;
    height_ = height;
    // The hook already reset the clip during ResizeStorage, but width_ and height_ still held the
    // old size then, so this second reset is the one that counts.
    resetClipRect();
    Changed();
    FireResize();
    return true;
}

bool TCustomBitmap32::IsEmpty() const
{
    return width_ == 0 || height_ == 0 || backend_ == nullptr || backend_->IsEmpty();
}

void TCustomBitmap32::Changed()
{
    // Listeners hear of areas only outside Begin/EndUpdate or while measuring; the base
    // notification is held back while measuring.
    if ((updateCount_ == 0 || measuringMode_) && OnAreaChanged)
        OnAreaChanged(this, BoundsRect(), kAreaInfoDefault);
    if (!measuringMode_) TCustomMap::Changed();
}

void TCustomBitmap32::AreaChanged(const TRect& area, uint32_t info)
{
    if ((updateCount_ == 0 || measuringMode_) && OnAreaChanged) OnAreaChanged(this, area, info);
    if (!measuringMode_) TCustomMap::Changed();
}

void TCustomBitmap32::resetClipRect()
{
    SetClipRect(BoundsRect());
}

void TCustomBitmap32::SetClipRect(const TRect& r)
{
    // The clip never extends past the bitmap.
    RectIntersection(clipRect_, r, BoundsRect());
    fixedClipRect_ = FixedRectFromRect(clipRect_);
    // The same clip in 24.8 units: a Left of 3 becomes 768.
    clipRect24_ =
        TRect{clipRect_.Left * 256, clipRect_.Top * 256, clipRect_.Right * 256, clipRect_.Bottom * 256};
    clipping_ = !(clipRect_ == BoundsRect());
    rebindWrapProcs();
}

void TCustomBitmap32::rebindWrapProcs()
{
    // Wrap procs get the last index inside the clip (Right - 1).
    wrapProcHorz_ = GetWrapProc(wrapMode_, clipRect_.Left, clipRect_.Right - 1);
    wrapProcVert_ = GetWrapProc(wrapMode_, clipRect_.Top, clipRect_.Bottom - 1);
}

TColor32 TCustomBitmap32::GetPixelClipped(int32_t x, int32_t y) const
{
    // Right and Bottom are exclusive: x == Right already returns the outer color.
    if (x < clipRect_.Left || x >= clipRect_.Right || y < clipRect_.Top || y >= clipRect_.Bottom)
        return outerColor_;
    return GetPixel(x, y);
}

TColor32 TCustomBitmap32::GetPixelWrapped(int32_t x, int32_t y) const
{
    // With an empty clip, Right - 1 < Left, so there is no range to wrap into.
    if (RectIsEmpty(clipRect_)) return outerColor_;
    return GetPixel(wrapProcHorz_(x, clipRect_.Left, clipRect_.Right - 1),
                    wrapProcVert_(y, clipRect_.Top, clipRect_.Bottom - 1));
}

void TCustomBitmap32::Clear(TColor32 c)
{
    if (IsEmpty()) return;
    // In measuring mode no pixel is written, but listeners still get the change.
    if (!measuringMode_) {
        if (clipping_)
            FillRect(clipRect_.Left, clipRect_.Top, clipRect_.Right, clipRect_.Bottom, c);
        else
            FillWords(bits_, width_ * height_, c);
    }
    Changed();
}

void TCustomBitmap32::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor32 c)
{
    // Clipped to the bitmap: the rows are written straight into the pixel buffer.
    TRect r;
    if (!RectIntersection(r, TRect{x1, y1, x2, y2}, BoundsRect()) || RectIsEmpty(r) || bits_ == nullptr)
        return;
    // x2 and y2 are exclusive: FillRect(-2, 0, 3, 1) on a 10 x 10 bitmap fills pixels 0..2 of row
    // 0.
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        FillWords(PixelAddress(r.Left, y), r.Right - r.Left, c);
    AreaChanged(r, kAreaInfoDefault);
}

void TCustomBitmap32::SetAllAlpha(uint8_t value)
{
    if (!IsEmpty() && !measuringMode_) {
        const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
        for (size_t i = 0; i < count; ++i)
            bits_[i] = (bits_[i] & 0x00FFFFFF) | static_cast<TColor32>(value) << 24;
    }
    Changed();
}

TColor32 TCustomBitmap32::InterpolatedPixel(int32_t x, int32_t y) const
{
    // 24.8 coordinates: x = 896 (0x380) is pixel 3 with fraction 128. There is no range check, so
    // the 2 x 2 block must lie inside the bitmap.
    const TColor32* p = PixelAddress(x >> 8, y >> 8);
    return interpolate2x2(p, width_, static_cast<uint32_t>(x) & 255, static_cast<uint32_t>(y) & 255);
}

TColor32 TCustomBitmap32::InterpolatedPixelSafe(int32_t x, int32_t y) const
{
    if (x < clipRect24_.Left || y < clipRect24_.Top) return outerColor_;
    const int32_t lastX = (clipRect_.Right - 1) * 256;
    const int32_t lastY = (clipRect_.Bottom - 1) * 256;
    // Below the last clip column and row, the whole 2 x 2 block lies inside the clip.
    if (x < lastX && y < lastY) return InterpolatedPixel(x, y);
    // On the last column exactly there is no right neighbour, so one pixel is read and y's
    // fraction is dropped; for Right = 10, lastX = 2304, and (2304, 500) reads pixel (9, 1).
    if (x == lastX && y <= lastY) return GetPixel(clipRect_.Right - 1, y >> 8);
    if (y == lastY && x <= lastX) return GetPixel(x >> 8, clipRect_.Bottom - 1);
    return outerColor_;
}

TColor32 TCustomBitmap32::InterpolatedPixelFixed(TFixed x, TFixed y) const
{
    // 16.16 to 24.8 with rounding: 0x18080 + 127 = 98559, and >> 8 gives 384, which is pixel 1
    // with fraction 128.
    const TColor32 result = InterpolatedPixel((x + 127) >> 8, (y + 127) >> 8);
    EmptyMMXState();
    return result;
}

TColor32 TCustomBitmap32::InterpolatedPixelFixedSafe(TFixed x, TFixed y) const
{
    const TColor32 result = InterpolatedPixelSafe((x + 127) >> 8, (y + 127) >> 8);
    EmptyMMXState();
    return result;
}

TColor32 TCustomBitmap32::InterpolatedPixelFixedWrapped(TFixed x, TFixed y) const
{
    if (RectIsEmpty(clipRect_)) return outerColor_;
    const int32_t l = clipRect_.Left, r = clipRect_.Right - 1, t = clipRect_.Top, b = clipRect_.Bottom - 1;
    // Both the pixel and its neighbour go through the wrap proc, so a read at the clip edge takes
    // its neighbour wherever the wrap mode puts it.
    const int32_t x1 = wrapProcHorz_(x >> 16, l, r), x2 = wrapProcHorz_((x >> 16) + 1, l, r);
    const int32_t y1 = wrapProcVert_(y >> 16, t, b), y2 = wrapProcVert_((y >> 16) + 1, t, b);
    // The weight is the top 8 bits of the 16-bit fraction: x = 0x28000 gives columns 2 and 3 with
    // wx = 128.
    const uint32_t wx = (static_cast<uint32_t>(x) >> 8) & 255, wy = (static_cast<uint32_t>(y) >> 8) & 255;
    const TColor32 upper = CombinePixel(GetPixel(x2, y1), GetPixel(x1, y1), wx);
    const TColor32 lower = CombinePixel(GetPixel(x2, y2), GetPixel(x1, y2), wx);
    const TColor32 result = CombinePixel(lower, upper, wy);
    EmptyMMXState();
    return result;
}

void TCustomBitmap32::SetDrawMode(TDrawMode m)
{
    if (m == drawMode_) return;
    drawMode_ = m;
    Changed();
}

void TCustomBitmap32::SetCombineMode(TCombineMode m)
{
    if (m == combineMode_) return;
    combineMode_ = m;
    blendProc_ = m == TCombineMode::cmMerge ? MergePixelInPlace : BlendPixelInPlace;
    Changed();
}

void TCustomBitmap32::SetWrapMode(TWrapMode m)
{
    if (m == wrapMode_) return;
    wrapMode_ = m;
    rebindWrapProcs();
    Changed();
}

void TCustomBitmap32::SetMasterAlpha(uint32_t a)
{
    // Values over 255 are clamped: 300 is stored as 255.
    if (a > 255) a = 255;
    if (a == masterAlpha_) return;
    masterAlpha_ = a;
    Changed();
}

void TCustomBitmap32::SetResampler(TCustomResampler* resampler)
{
    // Passing the current resampler again is ignored; deleting it and then storing it would leave
    // a dangling pointer.
    if (resampler == nullptr || resampler == resampler_) return;
    delete resampler_;
    resampler_ = resampler;
    Changed();
}

std::string TCustomBitmap32::ResamplerClassName() const
{
    return resampler_ != nullptr ? resampler_->ClassName() : std::string();
}

void TCustomBitmap32::SetResamplerClassName(const std::string& name)
{
    // An empty name, the current class or a name not in the list leaves the resampler as it is.
    if (name.empty() || name == ResamplerClassName()) return;
    if (const auto* factory = ResamplerList().Find(name))
        (*factory)(this).release(); // the bitmap owns it now
}

void TCustomBitmap32::BeginMeasuring(TAreaChangedEvent handler)
{
    measuringMode_ = true;
    // EndMeasuring puts this handler back.
    savedAreaChanged_ = OnAreaChanged;
    OnAreaChanged = std::move(handler);
}

void TCustomBitmap32::EndMeasuring()
{
    measuringMode_ = false;
    OnAreaChanged = savedAreaChanged_;
    savedAreaChanged_ = nullptr;
}

void TCustomBitmap32::CopyPixelsTo(TCustomBitmap32& target) const
{
    target.SetSize(width_, height_);
    if (!IsEmpty() && target.bits_ != nullptr)
        std::memcpy(target.bits_, bits_,
                    static_cast<size_t>(width_) * static_cast<size_t>(height_) * sizeof(TColor32));
}

void TCustomBitmap32::CopySettingsTo(TCustomBitmap32& target) const
{
    // The resampler is set by class name before Assign, so the settings are copied into a
    // resampler of the same class.
    target.SetDrawMode(drawMode_);
    target.SetCombineMode(combineMode_);
    target.SetWrapMode(wrapMode_);
    target.SetMasterAlpha(masterAlpha_);
    target.SetOuterColor(outerColor_);
    target.SetResamplerClassName(ResamplerClassName());
    if (target.resampler_ != nullptr && resampler_ != nullptr) target.resampler_->Assign(*resampler_);
}

void TCustomBitmap32::Assign(const TCustomBitmap32* source)
{
    // The update bracket keeps the SetSize and setter calls inside from each notifying; one
    // Changed follows. Exceptions still end the update.
    BeginUpdate();
    try {
        if (source == nullptr) {
            SetSize(0, 0);
        } else if (source != this) {
            source->CopyPixelsTo(*this);
            source->CopySettingsTo(*this);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    Changed();
}

void TCustomBitmap32::Assign(const TRawPicture& picture)
{
    BeginUpdate();
    try {
        SetSize(picture.width, picture.height);
        // With too few pixels, the storage keeps what it held: black after a resize, or the old
        // pixels if the size was unchanged.
        if (!IsEmpty() && picture.pixels.size() >= static_cast<size_t>(width_) * static_cast<size_t>(height_))
            std::memcpy(bits_, picture.pixels.data(),
                        static_cast<size_t>(width_) * static_cast<size_t>(height_) * sizeof(TColor32));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    Changed();
}

bool TCustomBitmap32::SameImage(const TCustomBitmap32& other) const
{
    if (width_ != other.width_ || height_ != other.height_) return false;
    // Two empty bitmaps of equal size match; an empty bitmap never matches a filled one.
    if (IsEmpty() || other.IsEmpty()) return IsEmpty() == other.IsEmpty();
    return std::memcmp(bits_, other.bits_,
                       static_cast<size_t>(width_) * static_cast<size_t>(height_) * sizeof(TColor32)) == 0;
}

TCustomBackend* RequireBackendSupport(TCustomBitmap32& bitmap,
                                      const std::function<bool(TCustomBackend*)>& supported, bool destructive,
                                      const std::function<TCustomBackend*()>& makeDefault)
{
    // nullptr means there is nothing to restore.
    if (supported(bitmap.Backend())) return nullptr;
    // After emptying, the new back-end's Assign copies no pixels.
    if (destructive) bitmap.SetSize(0, 0);
    TCustomBackend* released = bitmap.Backend();
    // InstallBackend releases the bitmap's reference to the old back-end, so this extra one keeps
    // it alive.
    released->_AddRef(); // the caller's reference, given back by RestoreBackend
    bitmap.InstallBackend(makeDefault());
    return released;
}

void RestoreBackend(TCustomBitmap32& bitmap, TCustomBackend* released)
{
    if (released == nullptr) return;
    // Reinstalling copies the current pixels back into the released back-end, and the bitmap takes
    // over the reference added above.
    bitmap.InstallBackend(released);
}

} // namespace sv
