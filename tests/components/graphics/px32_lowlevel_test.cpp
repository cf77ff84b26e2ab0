// The bound fill of 32-bit words.
#include "components/graphics/px32_lowlevel.h"

#include <gtest/gtest.h>

#include "components/graphics/function_registry.h"

namespace sv {
namespace {

TEST(Px32LowLevel, FillWordsWritesExactlyTheCount)
{
    uint32_t words[40] = {};
    FillWords(words + 1, 37, 0xABCDEF01);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xABCDEF01u);
    EXPECT_EQ(words[37], 0xABCDEF01u);
    EXPECT_EQ(words[38], 0u);
    FillWords(words, 0, 1); // a count of 0 writes nothing
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(LowLevelRegistry().Name, "Px32_LowLevel bindings");
}

} // namespace
} // namespace sv
