// Logical operations on rows of 32-bit words, bound through "Px32_Filters bindings".
#pragma once

#include <cstdint>

#include "components/graphics/color32.h"

namespace sv {

using TLogicalOp = void (*)(TColor32* row, TColor32 mask, int32_t count);
using TLogicalOpInto = void (*)(const TColor32* source, TColor32* destination, int32_t count, TColor32 mask);

// Ids of "Px32_Filters bindings"; each names the variable of the same suffix below.
enum TFilterFunctionId : uint32_t
{
    kFidAndRow,
    kFidOrRow,
    kFidXorRow,
    kFidAndRowInto,
    kFidOrRowInto,
    kFidXorRowInto
};

// Changes the row in place with the mask.
extern TLogicalOp AndRow;
extern TLogicalOp OrRow;
extern TLogicalOp XorRow;
// Reads source and writes destination, with the mask applied to each word.
extern TLogicalOpInto AndRowInto;
extern TLogicalOpInto OrRowInto;
extern TLogicalOpInto XorRowInto;

class TFunctionRegistry;
TFunctionRegistry& FiltersRegistry();

} // namespace sv
