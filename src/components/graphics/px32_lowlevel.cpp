// Fill of 32-bit words: plain members only; a vector member would have to fill identically,
// and the compiler already vectorises the forward loop.
#include "components/graphics/px32_lowlevel.h"

#include "components/graphics/function_registry.h"

namespace sv {

namespace {

void fillWordsBackward(uint32_t* destination, int32_t count, uint32_t value)
{
    for (int32_t i = count - 1; i >= 0; --i)
        destination[i] = value;
}

void fillWordsForward(uint32_t* destination, int32_t count, uint32_t value)
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] = value;
}

TFunctionRegistry& makeLowLevelRegistry()
{
    TFunctionRegistry& registry = NewRegistry("Px32_LowLevel bindings");
    registry.RegisterBinding(kFidFillWords, &FillWords);
    registry.Add(kFidFillWords, &fillWordsBackward);
    registry.Add(kFidFillWords, &fillWordsForward);
    registry.RebindAll();
    return registry;
}

} // namespace

// Usable before the registry has run: static initialisation order across files is unknown.
TFillWords FillWords = &fillWordsForward;

TFunctionRegistry& LowLevelRegistry()
{
    static TFunctionRegistry& registry = makeLowLevelRegistry();
    return registry;
}

namespace {
[[maybe_unused]] const bool kLowLevelBound = (LowLevelRegistry(), true);
}

} // namespace sv
