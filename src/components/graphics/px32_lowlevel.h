// The bound fill of 32-bit words, the first routine chosen per processor.
#pragma once

#include <cstdint>

namespace sv {

using TFillWords = void (*)(uint32_t* destination, int32_t count, uint32_t value);

// Bound at start-up from the registry "Px32_LowLevel bindings".
extern TFillWords FillWords;

// Function ids of the low-level registry.
constexpr uint32_t kFidFillWords = 0;

class TFunctionRegistry;
TFunctionRegistry& LowLevelRegistry();

} // namespace sv
