// Choice of the best implementation and binding of routine variables.
#include "components/graphics/function_registry.h"

#include <gtest/gtest.h>

#include "components/graphics/px32_blend.h"
#include "components/graphics/px32_filters.h"
#include "components/graphics/px32_lowlevel.h"

namespace sv {
namespace {

int first()
{
    return 1;
}
int second()
{
    return 2;
}
int needsSse()
{
    return 3;
}

// Priority callback that rules out any implementation needing a CPU feature and gives plain ones
// priority 0.
int32_t nothingSupported(TCPUFeatures required, uint32_t)
{
    return required.Empty() ? 0 : kUnusablePriority;
}

// Priority callback giving every implementation priority 0.
int32_t everythingSupported(TCPUFeatures, uint32_t)
{
    return 0;
}

TEST(FunctionRegistry, LaterEqualRegistrationWinsAndMissingFeaturesNeverChosen)
{
    TFunctionRegistry registry("test");
    int (*routine)() = nullptr;
    // The routine variable is bound to id 7, so each RebindAll writes the chosen implementation
    // into it.
    registry.RegisterBinding(7, &routine);
    registry.Add(7, &first);
    registry.Add(7, &second);
    registry.Add(7, &needsSse, TCPUFeatures{TCPUFeature::ciSSE});
    // Only first and second are usable here; at equal priority the later registration, second, is
    // chosen.
    registry.RebindAll(&nothingSupported);
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine(), 2);
    // Now all three tie at 0 and needsSse, added last, wins.
    registry.RebindAll(&everythingSupported);
    EXPECT_EQ(routine(), 3);
    // An id with nothing registered, like a cleared registry, has no best implementation.
    EXPECT_EQ(registry.BestImplementation(99), nullptr);
    registry.Clear();
    EXPECT_EQ(registry.BestImplementation(7), nullptr);
}

TEST(FunctionRegistry, UnitsRegisterUnderTheirNames)
{
    EXPECT_EQ(LowLevelRegistry().Name, "Px32_LowLevel bindings");
    EXPECT_EQ(BlendRegistry().Name, "Px32_Blend bindings");
    EXPECT_EQ(FiltersRegistry().Name, "Px32_Filters bindings");
    bool found = false;
    for (TFunctionRegistry* r : AllRegistries())
        found |= r->Name == "Px32_Blend bindings";
    EXPECT_TRUE(found);
}

} // namespace
} // namespace sv
