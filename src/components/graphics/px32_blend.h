// Per-pixel operations on TColor32 values: blending by the foreground's alpha, merging two
// colours that both carry alpha, combining by an explicit weight, channel arithmetic. Each is a
// routine variable bound through the registry "Px32_Blend bindings".
#pragma once

#include <cstdint>

#include "components/graphics/color32.h"

namespace sv {

using TBlendReg = TColor32 (*)(TColor32 f, TColor32 b);
using TBlendMem = void (*)(TColor32 f, TColor32* b);
using TBlendLine = void (*)(const TColor32* source, TColor32* destination, int32_t count);
using TBlendRegEx = TColor32 (*)(TColor32 f, TColor32 b, uint32_t m);
using TBlendMemEx = void (*)(TColor32 f, TColor32* b, uint32_t m);
using TBlendLineEx = void (*)(const TColor32* source, TColor32* destination, int32_t count, uint32_t m);
using TCombineReg = TColor32 (*)(TColor32 x, TColor32 y, uint32_t w);
using TCombineMem = void (*)(TColor32 x, TColor32* y, uint32_t w);
using TCombineLine = void (*)(const TColor32* source, TColor32* destination, int32_t count, uint32_t w);
using TChannelReg = TColor32 (*)(TColor32 x, TColor32 y);
using TChannelScaleReg = TColor32 (*)(TColor32 x, uint32_t w);
using TEmptyMMXState = void (*)();

// Function ids of "Px32_Blend bindings", in binding order.
enum TBlendFunctionId : uint32_t
{
    kFidEmptyMMXState,
    kFidMergePixel,
    kFidMergePixelInPlace,
    kFidMergeRow,
    kFidMergePixelMaster,
    kFidMergePixelMasterInPlace,
    kFidMergeRowMaster,
    kFidCombinePixel,
    kFidCombinePixelInPlace,
    kFidCombineRow,
    kFidBlendPixel,
    kFidBlendPixelInPlace,
    kFidBlendRow,
    kFidBlendPixelMaster,
    kFidBlendPixelMasterInPlace,
    kFidBlendRowMaster,
    kFidChannelMax,
    kFidChannelMin,
    kFidChannelAverage,
    kFidChannelAdd,
    kFidChannelSubtract,
    kFidChannelDivide,
    kFidChannelModulate,
    kFidChannelDifference,
    kFidChannelExclusion,
    kFidChannelScale
};

extern TEmptyMMXState EmptyMMXState;
extern TBlendReg MergePixel;
extern TBlendMem MergePixelInPlace;
extern TBlendLine MergeRow;
extern TBlendRegEx MergePixelMaster;
extern TBlendMemEx MergePixelMasterInPlace;
extern TBlendLineEx MergeRowMaster;
extern TCombineReg CombinePixel;
extern TCombineMem CombinePixelInPlace;
extern TCombineLine CombineRow;
extern TBlendReg BlendPixel;
extern TBlendMem BlendPixelInPlace;
extern TBlendLine BlendRow;
extern TBlendRegEx BlendPixelMaster;
extern TBlendMemEx BlendPixelMasterInPlace;
extern TBlendLineEx BlendRowMaster;
extern TChannelReg ChannelMax;
extern TChannelReg ChannelMin;
extern TChannelReg ChannelAverage;
extern TChannelReg ChannelAdd;
extern TChannelReg ChannelSubtract;
extern TChannelReg ChannelDivide;
extern TChannelReg ChannelModulate;
extern TChannelReg ChannelDifference;
extern TChannelReg ChannelExclusion;
extern TChannelScaleReg ChannelScale;

// P[w][c] = round(w * c / 255).
uint8_t ProductTable(uint32_t w, uint32_t c);
// Q[j][i] = round(i * 255 / j), 0 for j = 0, low 8 bits kept.
uint8_t QuotientTable(uint32_t j, uint32_t i);

// True when a processor-specific member was bound (never in this build: only the table members,
// which define the operations, are registered).
bool MMXActive();

class TFunctionRegistry;
TFunctionRegistry& BlendRegistry();

} // namespace sv
