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

int32_t nothingSupported(TCPUFeatures required, uint32_t)
{
    return required.Empty() ? 0 : kUnusablePriority;
}

int32_t everythingSupported(TCPUFeatures, uint32_t)
{
    return 0;
}

TEST(FunctionRegistry, LaterEqualRegistrationWinsAndMissingFeaturesNeverChosen)
{
    TFunctionRegistry registry("test");
    int (*routine)() = nullptr;
    registry.RegisterBinding(7, &routine);
    registry.Add(7, &first);
    registry.Add(7, &second);
    registry.Add(7, &needsSse, TCPUFeatures{TCPUFeature::ciSSE});
    registry.RebindAll(&nothingSupported);
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine(), 2);
    registry.RebindAll(&everythingSupported);
    EXPECT_EQ(routine(), 3);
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

TEST(FunctionRegistry, FillWordsAndRowFilters)
{
    uint32_t words[40] = {};
    FillWords(words + 1, 37, 0xABCDEF01);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xABCDEF01u);
    EXPECT_EQ(words[37], 0xABCDEF01u);
    EXPECT_EQ(words[38], 0u);

    struct Case
    {
        TLogicalOp op;
        TLogicalOpInto into;
        uint32_t expected;
    };
    const Case cases[] = {
        {AndRow, AndRowInto, 0x0000EF00}, {OrRow, OrRowInto, 0xABCDFFFF}, {XorRow, XorRowInto, 0xABCD10FF}};
    for (const Case& c : cases) {
        uint32_t row[19];
        uint32_t out[19] = {};
        for (uint32_t& w : row)
            w = 0xABCDEF01;
        c.into(row, out, 19, 0x0000FFFE);
        c.op(row, 0x0000FFFE, 19);
        for (int i = 0; i < 19; ++i) {
            EXPECT_EQ(row[i], c.expected) << i;
            EXPECT_EQ(out[i], row[i]);
        }
        c.op(row, 0, 0); // a count of 0 writes nothing
        EXPECT_EQ(row[0], c.expected);
    }
}

} // namespace
} // namespace sv
