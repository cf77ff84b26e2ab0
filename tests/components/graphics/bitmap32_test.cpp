// The memory bitmap: sizing, notification, clip, fills, interpolated reads, copies, back-ends.
#include "components/graphics/bitmap32.h"

#include <gtest/gtest.h>

#include "components/graphics/resamplers.h"

namespace sv {
namespace {

// A negative width is stored as zero while the height of 10 is kept as given; SetSize still
// answers true, yet with zero width the bitmap counts as empty and Bits is null.
TEST(Bitmap32, NegativeSizeBecomesZeroAndMakesNoSurface)
{
    TCustomBitmap32 b;
    EXPECT_TRUE(b.SetSize(-5, 10));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 10);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Bits(), nullptr);
}

TEST(Bitmap32, SameSizeAnswersFalseWithoutEvents)
{
    TCustomBitmap32 b;
    int changes = 0, resizes = 0;
    b.OnChange = [&](TPlainInterfacedPersistent*) { ++changes; };
    b.OnResize = [&](TPlainInterfacedPersistent*) { ++resizes; };
    EXPECT_TRUE(b.SetSize(2, 2));
    EXPECT_EQ(resizes, 1);
    // A resize may raise OnChange more than once, so the count is taken after it and only later
    // growth is checked.
    const int changesAfterResize = changes;
    EXPECT_GE(changesAfterResize, 1);
    // Asking for the size the bitmap already has answers false and raises neither event.
    EXPECT_FALSE(b.SetSize(2, 2));
    EXPECT_EQ(changes, changesAfterResize);
    EXPECT_EQ(resizes, 1);
}

TEST(Bitmap32, DefaultsAndNewPixelsOpaqueBlack)
{
    TCustomBitmap32 b;
    EXPECT_EQ(b.MasterAlpha(), 255u);
    EXPECT_EQ(b.OuterColor(), 0u);
    EXPECT_EQ(b.PenColor(), 0xFFFFFFFFu);
    EXPECT_EQ(b.StippleStep(), 1.0f);
    EXPECT_EQ(b.DrawMode(), TDrawMode::dmOpaque);
    EXPECT_EQ(b.CombineMode(), TCombineMode::cmBlend);
    EXPECT_EQ(b.WrapMode(), TWrapMode::wmClamp);
    EXPECT_EQ(b.ResamplerClassName(), "TNearestResampler");
    // Pixels created by SetSize start as opaque black, 0xFF000000, not as the zero OuterColor.
    b.SetSize(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(b.GetPixel(x, y), 0xFF000000u);
}

TEST(Bitmap32, FillRectIsClippedToTheBitmap)
{
    TCustomBitmap32 b;
    b.SetSize(4, 3);
    std::vector<TRect> areas;
    b.OnAreaChanged = [&](TCustomBitmap32*, const TRect& r, uint32_t info) {
        EXPECT_EQ(info, kAreaInfoDefault);
        areas.push_back(r);
    };
    // In the 4 by 3 bitmap the rectangle (-10, 1)-(2, 100) is cut to (0, 1)-(2, 3): columns 0 and
    // 1 of rows 1 and 2 are filled, right and bottom edges being exclusive, and the area event
    // reports the cut rectangle rather than the one asked for.
    b.FillRect(-10, 1, 2, 100, 0x11223344);
    EXPECT_EQ(b.GetPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(0, 1), 0x11223344u);
    EXPECT_EQ(b.GetPixel(1, 2), 0x11223344u);
    EXPECT_EQ(b.GetPixel(2, 2), 0xFF000000u);
    ASSERT_FALSE(areas.empty());
    EXPECT_EQ(areas.back(), MakeRect(0, 1, 2, 3));
    // No assertion follows; the call only has to return when the rectangle lies wholly off the
    // bitmap.
    b.FillRect(50, 50, 60, 60, 0); // wholly outside: nothing
}

TEST(Bitmap32, ClearHonoursClipAndMeasuringMode)
{
    TCustomBitmap32 b;
    b.SetSize(4, 4);
    // The clip's bottom of 10 is cut to the bitmap height of 4, and a clip smaller than the bounds
    // turns clipping on.
    b.SetClipRect(MakeRect(1, 1, 3, 10));
    EXPECT_TRUE(b.Clipping());
    EXPECT_EQ(b.ClipRect(), MakeRect(1, 1, 3, 4));
    b.Clear(0xFFFFFFFF);
    EXPECT_EQ(b.GetPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(b.GetPixel(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(b.GetPixel(2, 3), 0xFFFFFFFFu);
    // A clipped read outside the clip yields OuterColor instead of the stored pixel.
    EXPECT_EQ(b.GetPixelClipped(0, 0), b.OuterColor());

    int reported = 0;
    // While measuring, drawing calls report their areas to the callback but write no pixels, which
    // is why (0, 0) keeps its black through Clear and SetAllAlpha.
    b.BeginMeasuring([&](TCustomBitmap32*, const TRect&, uint32_t) { ++reported; });
    b.SetClipRect(b.BoundsRect());
    b.Clear(0x12345678);
    b.SetAllAlpha(7);
    EXPECT_EQ(b.GetPixel(0, 0), 0xFF000000u); // nothing written while measuring
    EXPECT_GE(reported, 2);
    b.EndMeasuring();
    // Once measuring ends SetAllAlpha really writes, replacing only the alpha byte: 0xFF000000
    // becomes 0x07000000.
    b.SetAllAlpha(7);
    EXPECT_EQ(b.GetPixel(0, 0), 0x07000000u);
}

TEST(Bitmap32, InterpolatedReads)
{
    TCustomBitmap32 b;
    b.SetSize(2, 2);
    b.SetPixel(0, 0, 0xFF000000);
    b.SetPixel(1, 0, 0xFFFFFFFF);
    b.SetPixel(0, 1, 0xFF000000);
    b.SetPixel(1, 1, 0xFFFFFFFF);
    // Coordinates here step 256 to a pixel, so 128 lies halfway between columns 0 and 1.
    EXPECT_EQ(b.InterpolatedPixel(0, 0), 0xFF000000u);
    const TColor32 half = b.InterpolatedPixel(128, 0);
    // The left pixel's weight is taken at 255 - 128 = 127, and combining with it must give the
    // same colour as the interpolated read.
    const uint32_t w = InterpolationWeight(127); // weight of the left pixel
    EXPECT_EQ(half, CombinePixel(0xFF000000, 0xFFFFFFFF, w));
    EXPECT_EQ(InterpolationWeight(0), 0);
    EXPECT_EQ(InterpolationWeight(255), 255);
    // Weights follow a curve rather than a straight line: 128 maps to 157 while the ends 0 and 255
    // stay fixed.
    EXPECT_EQ(InterpolationWeight(128), 157); // round(255 * (128/255)^0.7)
    // The safe form: outer colour left of the clip, the edge pixel exactly on the last column.
    b.SetOuterColor(0x00ABCDEF);
    EXPECT_EQ(b.InterpolatedPixelSafe(-1, 0), 0x00ABCDEFu);
    // 256 lands exactly on column 1, the last one, so it reads white rather than the outer colour;
    // 300 lies past it and -1 before the clip.
    EXPECT_EQ(b.InterpolatedPixelSafe(256, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.InterpolatedPixelSafe(300, 0), 0x00ABCDEFu);
    // The fixed form takes 16.16 values, so 0x10000 is 1.0 on each axis and reads pixel (1, 1).
    EXPECT_EQ(b.InterpolatedPixelFixedSafe(0x10000, 0x10000), 0xFFFFFFFFu);
    b.SetWrapMode(TWrapMode::wmRepeat);
    // With wmRepeat, column 2 of a 2-wide bitmap wraps round to column 0, which is black.
    EXPECT_EQ(b.GetPixelWrapped(2, 0), 0xFF000000u);
    EXPECT_EQ(b.InterpolatedPixelFixedWrapped(0x10000, 0), 0xFFFFFFFFu);
}

TEST(Bitmap32, AssignCopiesPixelsAndSettings)
{
    TCustomBitmap32 a, b;
    a.SetSize(3, 2);
    a.Clear(0x80402010);
    a.SetMasterAlpha(99);
    a.SetCombineMode(TCombineMode::cmMerge);
    a.SetOuterColor(0x01020304);
    a.SetResamplerClassName("TKernelResampler");
    // The cast holds only because the resampler was just set to TKernelResampler.
    static_cast<TKernelResampler*>(a.Resampler())->SetKernelClassName("TLanczosKernel");
    // Assign copies pixels and settings, the resampler and its kernel choice included.
    b.Assign(&a);
    EXPECT_TRUE(b.SameImage(a));
    EXPECT_EQ(b.MasterAlpha(), 99u);
    EXPECT_EQ(b.CombineMode(), TCombineMode::cmMerge);
    EXPECT_EQ(b.OuterColor(), 0x01020304u);
    ASSERT_EQ(b.ResamplerClassName(), "TKernelResampler");
    EXPECT_EQ(static_cast<TKernelResampler*>(b.Resampler())->KernelClassName(), "TLanczosKernel");
    // Assigning null empties the bitmap.
    b.Assign(static_cast<const TCustomBitmap32*>(nullptr));
    EXPECT_TRUE(b.IsEmpty());
    // An unregistered resampler name leaves the current resampler in place.
    b.SetResamplerClassName("TNoSuchResampler");
    EXPECT_EQ(b.ResamplerClassName(), "TKernelResampler");
}

TEST(Bitmap32, SwitchingBackendsKeepsPixels)
{
    TCustomBitmap32 b;
    b.SetSize(3, 3);
    b.SetPixel(2, 2, 0x12345678);
    // With a predicate that rejects the current back-end, RequireBackendSupport installs the
    // factory's back-end, keeps the pixels and hands back the back-end it released.
    TCustomBackend* released = RequireBackendSupport(
        b, [](TCustomBackend*) { return false; }, false, [] { return new TMemoryBackend(); });
    ASSERT_NE(released, nullptr);
    EXPECT_NE(b.Backend(), released);
    EXPECT_EQ(b.GetPixel(2, 2), 0x12345678u);
    b.SetPixel(0, 0, 0x0F0F0F0F);
    // RestoreBackend reinstalls the released back-end and carries over pixels written in the
    // meantime, as (0, 0) shows.
    RestoreBackend(b, released);
    EXPECT_EQ(b.Backend(), released);
    EXPECT_EQ(b.GetPixel(0, 0), 0x0F0F0F0Fu);
    // When the predicate accepts the current back-end nothing is swapped and null comes back.
    EXPECT_EQ(RequireBackendSupport(
                  b, [](TCustomBackend*) { return true; }, true, [] { return new TMemoryBackend(); }),
              nullptr);
}

} // namespace
} // namespace sv

namespace sv {
namespace {

// An interface that neither the bitmap nor its back-end implements.
struct INotOffered
{
    virtual ~INotOffered() = default;
};

TEST(Bitmap32, InterfacesAskedOfTheBackendFirst)
{
    TCustomBitmap32 b;
    // Queries go to the back-end first, then to the bitmap itself, and answer null when neither
    // matches.
    EXPECT_EQ(QueryBitmapInterface<TMemoryBackend>(b), b.Backend());
    EXPECT_EQ(QueryBitmapInterface<TCustomMap>(b), &b);
    EXPECT_EQ(QueryBitmapInterface<INotOffered>(b), nullptr);
}

} // namespace
} // namespace sv
