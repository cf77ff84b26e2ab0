// The table members of the blend operations. They are the definition of each operation: the
// packed word and vector variants round differently, so they are not registered here.
#include "components/graphics/px32_blend.h"

#include <array>
#include <cmath>

#include "components/graphics/function_registry.h"

namespace sv {

namespace {

using Table = std::array<std::array<uint8_t, 256>, 256>;

// Built before first use, so the bound routines work even during other files' start-up.
const Table& productTable()
{
    // Built once on first call: the function-local static is initialised a single time, even when
    // several threads call at once. Each entry is round(w * c / 255); adding 127 before the
    // integer division rounds to nearest. For example, w = 128 and c = 255 give 32767 / 255 = 128.
    static const Table table = [] {
        Table t{};
        for (uint32_t w = 0; w < 256; ++w)
            for (uint32_t c = 0; c < 256; ++c)
                t[w][c] = static_cast<uint8_t>((w * c + 127) / 255); // w*c/255 never ties
        return t;
    }();
    return table;
}

const Table& quotientTable()
{
    static const Table table = [] {
        Table t{};
        // Row 0 is never filled and stays all zeros, so a zero divisor reads 0. When i > j the
        // quotient passes 255 and only its low byte is kept: j = 1, i = 2 gives 510 & 0xFF = 254.
        // Exact halves round to even: j = 128, i = 64 gives 127.5, which becomes 128.
        for (uint32_t j = 1; j < 256; ++j)
            for (uint32_t i = 0; i < 256; ++i)
                t[j][i] = static_cast<uint8_t>(static_cast<uint32_t>(std::nearbyint(i * 255.0 / j)) & 0xFF);
        return t;
    }();
    return table;
}

// Unlike ProductTable, there is no masking here, so both arguments must already be below 256.
inline uint32_t P(uint32_t w, uint32_t c)
{
    return productTable()[w][c];
}
inline uint32_t Q(uint32_t j, uint32_t i)
{
    return quotientTable()[j][i];
}

// Weights above 255 act as 255; the tables have no row for them.
inline uint32_t weightByte(uint32_t w)
{
    return w > 255 ? 255 : w;
}

// Does nothing; it is the one member listed for kFidEmptyMMXState.
void emptyMMXStatePlain() {}

// Colour channels as P[w][F.c] + P[255 - w][B.c], alpha taken from `alpha`.
inline TColor32 weightedColour(TColor32 f, TColor32 b, uint32_t w, uint32_t alpha)
{
    // The sum of each channel never passes 255, so it never carries into the next channel. P[w][c]
    // + P[255 - w][c'] is at most P[w][255] + P[255 - w][255] = w + (255 - w). The weight w must
    // be 255 or less, because there is no table row above that.
    const auto& tw = productTable()[w];
    const auto& tr = productTable()[255 - w];
    return alpha << 24 | (tw[RedOf(f)] + tr[RedOf(b)]) << 16 | (tw[GreenOf(f)] + tr[GreenOf(b)]) << 8 |
           (tw[BlueOf(f)] + tr[BlueOf(b)]);
}

// This blends only for alpha 1 to 254, and the result keeps b's alpha. For example, f = 0x80FF0000
// over b = 0xFF0000FF gives red P[128][255] = 128 and blue P[127][255] = 127, so the result is
// 0xFF80007F. Alpha 0 returns b unchanged, including its alpha.
TColor32 blendPixelTable(TColor32 f, TColor32 b)
{
    const uint32_t fa = AlphaOf(f);
    if (fa == 0) return b;
    if (fa == 255) return f;
    return weightedColour(f, b, fa, AlphaOf(b));
}

void blendPixelInPlaceTable(TColor32 f, TColor32* b)
{
    *b = blendPixelTable(f, *b);
}

// Goes through the bound BlendPixelInPlace variable, so rows follow whatever member is bound. A
// count of 0 or less writes nothing.
void blendRowPlain(const TColor32* source, TColor32* destination, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        BlendPixelInPlace(source[i], &destination[i]);
}

// The effective weight is the master scaled by the foreground alpha. For example, m = 128 and
// alpha 255 give d = 128, and m = 255 gives d equal to the alpha.
TColor32 blendPixelMasterTable(TColor32 f, TColor32 b, uint32_t m)
{
    const uint32_t d = P(weightByte(m), AlphaOf(f));
    if (d == 0) return b;
    if (d == 255) return f;
    return weightedColour(f, b, d, AlphaOf(b));
}

void blendPixelMasterInPlaceTable(TColor32 f, TColor32* b, uint32_t m)
{
    *b = blendPixelMasterTable(f, *b, m);
}

void blendRowMasterPlain(const TColor32* source, TColor32* destination, int32_t count, uint32_t m)
{
    for (int32_t i = 0; i < count; ++i)
        BlendPixelMasterInPlace(source[i], &destination[i], m);
}

// Premultiplies the background channel by ba and moves it toward fc by the fraction fa. Q then
// divides by the result alpha ra. The two branches keep the difference unsigned. For example, fc =
// 255, bc = 0, fa = ba = 128 and ra = 192 give Q[192][128] = round(128 * 255 / 192) = 170.
inline uint32_t mergeChannel(uint32_t fc, uint32_t bc, uint32_t fa, uint32_t ba, uint32_t ra)
{
    const uint32_t bp = P(ba, bc);
    if (fc >= bp) return Q(ra, bp + P(fa, fc - bp));
    return Q(ra, bp - P(fa, bp - fc));
}

TColor32 mergeGeneral(TColor32 f, TColor32 b, uint32_t fa, uint32_t ba)
{
    // The result alpha is the union of the two coverages. For example, fa = ba = 128 give 128 +
    // 128 - 64 = 192. With fa and ba both between 1 and 254, ra is at least the larger of the two,
    // so it is never 0 and never reads Q's empty row.
    const uint32_t ra = fa + ba - P(ba, fa);
    return ra << 24 | mergeChannel(RedOf(f), RedOf(b), fa, ba, ra) << 16 |
           mergeChannel(GreenOf(f), GreenOf(b), fa, ba, ra) << 8 |
           mergeChannel(BlueOf(f), BlueOf(b), fa, ba, ra);
}

// When the background is transparent, f is returned with its own partial alpha. When the
// background is opaque, the bound BlendPixel is used.
TColor32 mergePixelTable(TColor32 f, TColor32 b)
{
    const uint32_t fa = AlphaOf(f);
    if (fa == 255) return f;
    if (fa == 0) return b;
    const uint32_t ba = AlphaOf(b);
    if (ba == 0) return f;
    if (ba == 255) return BlendPixel(f, b);
    return mergeGeneral(f, b, fa, ba);
}

// Same result as the first form; tests the transparent foreground first.
TColor32 mergePixelTable2(TColor32 f, TColor32 b)
{
    const uint32_t fa = AlphaOf(f);
    if (fa == 0) return b;
    if (fa == 255) return f;
    const uint32_t ba = AlphaOf(b);
    if (ba == 0) return f;
    // ORing in 0xFF000000 makes the result opaque whatever alpha the bound BlendPixel returns.
    if (ba == 255) return BlendPixel(f, b) | 0xFF000000;
    return mergeGeneral(f, b, fa, ba);
}

void mergePixelInPlacePlain(TColor32 f, TColor32* b)
{
    *b = MergePixel(f, *b);
}

// Calls the bound MergePixel for each pixel rather than MergePixelInPlace.
void mergeRowPlain(const TColor32* source, TColor32* destination, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] = MergePixel(source[i], destination[i]);
}

// Keeps the colour and replaces the alpha with P[m][alpha]. For example, m = 128 and alpha 200
// give round(25600 / 255) = 100.
inline TColor32 withMasterAlpha(TColor32 f, uint32_t m)
{
    return (f & 0x00FFFFFF) | P(weightByte(m), AlphaOf(f)) << 24;
}

TColor32 mergePixelMasterPlain(TColor32 f, TColor32 b, uint32_t m)
{
    return MergePixel(withMasterAlpha(f, m), b);
}

void mergePixelMasterInPlacePlain(TColor32 f, TColor32* b, uint32_t m)
{
    *b = MergePixel(withMasterAlpha(f, m), *b);
}

void mergeRowMasterPlain(const TColor32* source, TColor32* destination, int32_t count, uint32_t m)
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] = MergePixel(withMasterAlpha(source[i], m), destination[i]);
}

// Weights of 255 and above return x directly, so weightByte is not needed. In between, the colour
// is interpolated but the alpha comes from x. A weight of 0 returns y with y's alpha.
TColor32 combinePixelTable(TColor32 x, TColor32 y, uint32_t w)
{
    if (w == 0) return y;
    if (w >= 255) return x;
    return weightedColour(x, y, w, AlphaOf(x));
}

void combinePixelInPlaceTable(TColor32 x, TColor32* y, uint32_t w)
{
    *y = combinePixelTable(x, *y, w);
}

// Goes through the bound CombinePixelInPlace variable.
void combineRowPlain(const TColor32* source, TColor32* destination, int32_t count, uint32_t w)
{
    for (int32_t i = 0; i < count; ++i)
        CombinePixelInPlace(source[i], &destination[i], w);
}

// Applies op to each of the four channels independently.
template <typename Op> inline TColor32 perChannel(TColor32 x, TColor32 y, Op op)
{
    // Includes the alpha byte (shift 24). Each result is cut to 8 bits before it is placed.
    TColor32 result = 0;
    for (int shift = 0; shift < 32; shift += 8)
        result |= (op((x >> shift) & 0xFF, (y >> shift) & 0xFF) & 0xFF) << shift;
    return result;
}

TColor32 channelMax(TColor32 x, TColor32 y)
{
    return perChannel(x, y, [](uint32_t a, uint32_t b) { return a > b ? a : b; });
}

TColor32 channelMin(TColor32 x, TColor32 y)
{
    return perChannel(x, y, [](uint32_t a, uint32_t b) { return a < b ? a : b; });
}

TColor32 channelAverage(TColor32 x, TColor32 y)
{
    // Gives the floor of each channel's average without carries between channels. Shifting x ^ y
    // right moves a bit into the neighbouring byte, which the 0x7F7F7F7F mask removes; x & y adds
    // back the bits the two share. For example, channels 3 and 4 give 1 + 0... more precisely (7
    // >> 1) + (3 & 4) = 3.
    return (((x ^ y) >> 1) & 0x7F7F7F7F) + (x & y);
}

TColor32 channelAdd(TColor32 x, TColor32 y)
{
    return perChannel(x, y, [](uint32_t a, uint32_t b) { return a + b > 255 ? 255u : a + b; });
}

TColor32 channelSubtract(TColor32 x, TColor32 y)
{
    // Subtracts y from x, stopping at 0.
    return perChannel(x, y, [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; });
}

TColor32 channelDivide(TColor32 x, TColor32 y)
{
    // Computes y * 256 / x per channel, capped at 255. A zero channel in x gives 255. For example,
    // x = 128 and y = 64 give 128.
    return perChannel(x, y, [](uint32_t a, uint32_t b) {
        if (a == 0) return 255u;
        const uint32_t q = b * 256 / a;
        return q > 255 ? 255u : q;
    });
}

TColor32 channelModulate(TColor32 x, TColor32 y)
{
    // Divides by 256 rather than 255, so 255 * 255 gives 254.
    return perChannel(x, y, [](uint32_t a, uint32_t b) { return (a * b) >> 8; });
}

TColor32 channelDifference(TColor32 x, TColor32 y)
{
    return perChannel(x, y, [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; });
}

TColor32 channelExclusion(TColor32 x, TColor32 y)
{
    // For example, 128 and 128 give 256 - 128 = 128, and 255 and 255 give 510 - 508 = 2.
    return perChannel(x, y, [](uint32_t a, uint32_t b) { return a + b - (a * b) / 128; });
}

TColor32 channelScale(TColor32 x, uint32_t w)
{
    TColor32 result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // A weight of 256 leaves the channel unchanged. The product is taken in 64 bits because w
        // can be any 32-bit value. For example, channel 200 with w = 384 gives 300, which is
        // capped to 255.
        const uint64_t v = (static_cast<uint64_t>((x >> shift) & 0xFF) * w) >> 8;
        result |= static_cast<uint32_t>(v > 255 ? 255 : v) << shift;
    }
    return result;
}

TFunctionRegistry& makeBlendRegistry()
{
    // RegisterBinding ties each id to the address of its variable, Add lists the members for an id
    // (kFidMergePixel has two), and RebindAll then acts on both lists.
    TFunctionRegistry& r = NewRegistry("Px32_Blend bindings");
    r.RegisterBinding(kFidEmptyMMXState, &EmptyMMXState);
    r.RegisterBinding(kFidMergePixel, &MergePixel);
    r.RegisterBinding(kFidMergePixelInPlace, &MergePixelInPlace);
    r.RegisterBinding(kFidMergeRow, &MergeRow);
    r.RegisterBinding(kFidMergePixelMaster, &MergePixelMaster);
    r.RegisterBinding(kFidMergePixelMasterInPlace, &MergePixelMasterInPlace);
    r.RegisterBinding(kFidMergeRowMaster, &MergeRowMaster);
    r.RegisterBinding(kFidCombinePixel, &CombinePixel);
    r.RegisterBinding(kFidCombinePixelInPlace, &CombinePixelInPlace);
    r.RegisterBinding(kFidCombineRow, &CombineRow);
    r.RegisterBinding(kFidBlendPixel, &BlendPixel);
    r.RegisterBinding(kFidBlendPixelInPlace, &BlendPixelInPlace);
    r.RegisterBinding(kFidBlendRow, &BlendRow);
    r.RegisterBinding(kFidBlendPixelMaster, &BlendPixelMaster);
    r.RegisterBinding(kFidBlendPixelMasterInPlace, &BlendPixelMasterInPlace);
    r.RegisterBinding(kFidBlendRowMaster, &BlendRowMaster);
    r.RegisterBinding(kFidChannelMax, &ChannelMax);
    r.RegisterBinding(kFidChannelMin, &ChannelMin);
    r.RegisterBinding(kFidChannelAverage, &ChannelAverage);
    r.RegisterBinding(kFidChannelAdd, &ChannelAdd);
    r.RegisterBinding(kFidChannelSubtract, &ChannelSubtract);
    r.RegisterBinding(kFidChannelDivide, &ChannelDivide);
    r.RegisterBinding(kFidChannelModulate, &ChannelModulate);
    r.RegisterBinding(kFidChannelDifference, &ChannelDifference);
    r.RegisterBinding(kFidChannelExclusion, &ChannelExclusion);
    r.RegisterBinding(kFidChannelScale, &ChannelScale);

    r.Add(kFidEmptyMMXState, &emptyMMXStatePlain);
    r.Add(kFidMergePixel, &mergePixelTable);
    r.Add(kFidMergePixel, &mergePixelTable2);
    r.Add(kFidMergePixelInPlace, &mergePixelInPlacePlain);
    r.Add(kFidMergeRow, &mergeRowPlain);
    r.Add(kFidMergePixelMaster, &mergePixelMasterPlain);
    r.Add(kFidMergePixelMasterInPlace, &mergePixelMasterInPlacePlain);
    r.Add(kFidMergeRowMaster, &mergeRowMasterPlain);
    r.Add(kFidCombinePixel, &combinePixelTable);
    r.Add(kFidCombinePixelInPlace, &combinePixelInPlaceTable);
    r.Add(kFidCombineRow, &combineRowPlain);
    r.Add(kFidBlendPixel, &blendPixelTable);
    r.Add(kFidBlendPixelInPlace, &blendPixelInPlaceTable);
    r.Add(kFidBlendRow, &blendRowPlain);
    r.Add(kFidBlendPixelMaster, &blendPixelMasterTable);
    r.Add(kFidBlendPixelMasterInPlace, &blendPixelMasterInPlaceTable);
    r.Add(kFidBlendRowMaster, &blendRowMasterPlain);
    r.Add(kFidChannelMax, &channelMax);
    r.Add(kFidChannelMin, &channelMin);
    r.Add(kFidChannelAverage, &channelAverage);
    r.Add(kFidChannelAdd, &channelAdd);
    r.Add(kFidChannelSubtract, &channelSubtract);
    r.Add(kFidChannelDivide, &channelDivide);
    r.Add(kFidChannelModulate, &channelModulate);
    r.Add(kFidChannelDifference, &channelDifference);
    r.Add(kFidChannelExclusion, &channelExclusion);
    r.Add(kFidChannelScale, &channelScale);
    r.RebindAll();
    // Builds both tables now, so their one-time construction happens at registration and not
    // inside a later blend call.
    productTable();
    quotientTable();
    return r;
}

} // namespace

// Constant-initialised to the table members so that calls made during other files' start-up work.
TEmptyMMXState EmptyMMXState = &emptyMMXStatePlain;
// Starts as the form that forces an opaque result when the background is opaque.
TBlendReg MergePixel = &mergePixelTable2;
TBlendMem MergePixelInPlace = &mergePixelInPlacePlain;
TBlendLine MergeRow = &mergeRowPlain;
TBlendRegEx MergePixelMaster = &mergePixelMasterPlain;
TBlendMemEx MergePixelMasterInPlace = &mergePixelMasterInPlacePlain;
TBlendLineEx MergeRowMaster = &mergeRowMasterPlain;
TCombineReg CombinePixel = &combinePixelTable;
TCombineMem CombinePixelInPlace = &combinePixelInPlaceTable;
TCombineLine CombineRow = &combineRowPlain;
TBlendReg BlendPixel = &blendPixelTable;
TBlendMem BlendPixelInPlace = &blendPixelInPlaceTable;
TBlendLine BlendRow = &blendRowPlain;
TBlendRegEx BlendPixelMaster = &blendPixelMasterTable;
TBlendMemEx BlendPixelMasterInPlace = &blendPixelMasterInPlaceTable;
TBlendLineEx BlendRowMaster = &blendRowMasterPlain;
TChannelReg ChannelMax = &channelMax;
TChannelReg ChannelMin = &channelMin;
TChannelReg ChannelAverage = &channelAverage;
TChannelReg ChannelAdd = &channelAdd;
TChannelReg ChannelSubtract = &channelSubtract;
TChannelReg ChannelDivide = &channelDivide;
TChannelReg ChannelModulate = &channelModulate;
TChannelReg ChannelDifference = &channelDifference;
TChannelReg ChannelExclusion = &channelExclusion;
TChannelScaleReg ChannelScale = &channelScale;

// Both arguments are masked to their low byte, so 256 reads row or column 0.
uint8_t ProductTable(uint32_t w, uint32_t c)
{
    return productTable()[w & 0xFF][c & 0xFF];
}

uint8_t QuotientTable(uint32_t j, uint32_t i)
{
    return quotientTable()[j & 0xFF][i & 0xFF];
}

// Always false.
bool MMXActive()
{
    return false;
}

TFunctionRegistry& BlendRegistry()
{
    // The registry is made on the first call only; later calls return the same one.
    static TFunctionRegistry& registry = makeBlendRegistry();
    return registry;
}

namespace {
// Forces registration while this file's statics are initialised. Any earlier call to BlendRegistry
// from another file has already done it, once.
[[maybe_unused]] const bool kBlendBound = (BlendRegistry(), true);
}

} // namespace sv
