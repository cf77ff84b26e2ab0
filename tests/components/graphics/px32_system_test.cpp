// Processor feature detection rule and the timer.
#include "components/graphics/px32_system.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// Without the identification instruction even all-set feature bits are ignored, and family 4
// (0x400 in leaf 1 EAX) also yields no features.
TEST(Px32System, NoIdentificationOrOldFamilyGivesEmptySet)
{
    CpuIdentification id;
    id.leaf1Edx = 0xFFFFFFFF;
    id.leaf1Eax = 0x600;
    EXPECT_TRUE(FeaturesFromIdentification(id).Empty()); // no identification instruction
    id.hasCpuid = true;
    id.leaf1Eax = 0x400; // family 4
    EXPECT_TRUE(FeaturesFromIdentification(id).Empty());
}

TEST(Px32System, FlagsFromTheirRegisterBits)
{
    struct Case
    {
        uint32_t edx, maxExt, extEdx;
        TCPUFeatures expected;
    };
    using F = TCPUFeature;
    // Leaf 1 EDX bits 23, 25 and 26 give MMX, SSE and SSE2; extended EDX bit 22 gives the extended
    // MMX set and bits 31 and 30 the two 3DNow flags, read only when the highest extended leaf
    // reaches 0x80000001.
    const Case cases[] = {
        {0x800000, 0, 0, {F::ciMMX}},
        {0x2000000, 0, 0, {F::ciSSE, F::ciEMMX}}, // SSE implies the extended MMX set
        {0x4000000, 0, 0, {F::ciSSE2}},
        {0, 0x80000001, 0x400000, {F::ciEMMX}},
        {0, 0x80000001, 0xC0000000, {F::ci3DNow, F::ci3DNowExt}},
        {0, 0x80000000, 0xC0400000, {}}, // extended leaves absent
    };
    for (const Case& c : cases) {
        CpuIdentification id;
        id.hasCpuid = true;
        // Family 5 passes the family check, so only the bits under test decide the set.
        id.leaf1Eax = 0x500;
        id.leaf1Edx = c.edx;
        id.maxExtendedLeaf = c.maxExt;
        id.ext1Edx = c.extEdx;
        EXPECT_EQ(FeaturesFromIdentification(id).Bits(), c.expected.Bits())
            << std::hex << c.edx << " " << c.extEdx;
    }
}

TEST(Px32System, RunningProcessorAndTimer)
{
#if defined(__x86_64__)
    EXPECT_TRUE(CPUFeatures().Has(TCPUFeature::ciSSE2)); // every x86-64 processor has SSE2
#endif
    EXPECT_GE(GetProcessorCount(), 1);
    TPerfTimer timer;
    timer.Start();
    EXPECT_GE(timer.ReadValue(), 0);
}

} // namespace
} // namespace sv
