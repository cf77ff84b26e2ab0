// Processor feature detection and timing on the monotonic clock.
#include "components/graphics/px32_system.h"

#include <chrono>
#include <thread>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace sv {

namespace {

// Feature masks by flag index (standard leaf 1 EDX bits, or extended leaf EDX bits for 3DNow!).
constexpr uint32_t kFeatureMasks[6] = {0x800000, 0x400000, 0x2000000, 0x4000000, 0x80000000, 0x40000000};
// Extended leaves are treated as present only when the highest extended leaf reported is strictly
// above this base value.
constexpr uint32_t kExtendedLeafBase = 0x80000000;
constexpr uint32_t kMinimumFamily = 5; // a 486 or older has none of these instruction sets

// Counts from the steady clock's epoch, so only the difference between two readings has a meaning.
int64_t monotonicMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

TCPUFeatures FeaturesFromIdentification(const CpuIdentification& id)
{
    TCPUFeatures result;
    // The family is bits 8..11 of the signature. With no identification instruction, or a family
    // below the minimum, the result stays empty.
    if (!id.hasCpuid || ((id.leaf1Eax >> 8) & 15) < kMinimumFamily) return result;
    const bool extendedLeaves = id.maxExtendedLeaf > kExtendedLeafBase;
    for (unsigned i = 0; i < 6; ++i) {
        bool supported = false;
        switch (i) {
        case 1:
            supported = (id.leaf1Edx & kFeatureMasks[2]) != 0 ||
                        (extendedLeaves && (id.ext1Edx & kFeatureMasks[1]) != 0);
            break;
        case 4:
        case 5:
            supported = extendedLeaves && (id.ext1Edx & kFeatureMasks[i]) != 0;
            break;
        default:
            supported = (id.leaf1Edx & kFeatureMasks[i]) != 0;
            break;
        }
        // Flag index i is also the TCPUFeature value i, so the loop order must follow the enum
        // order.
        if (supported) result.Include(static_cast<TCPUFeature>(i));
    }
    return result;
}

CpuIdentification ReadCpuIdentification()
{
    CpuIdentification id;
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // A highest standard leaf of zero leaves hasCpuid false and every register zero.
    if (__get_cpuid_max(0, nullptr) == 0) return id;
    id.hasCpuid = true;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        id.leaf1Eax = eax;
        id.leaf1Edx = edx;
    }
    id.maxExtendedLeaf = __get_cpuid_max(kExtendedLeafBase, nullptr);
    if (id.maxExtendedLeaf > kExtendedLeafBase && __get_cpuid(kExtendedLeafBase + 1, &eax, &ebx, &ecx, &edx))
        id.ext1Edx = edx;
#endif
    return id;
}

TCPUFeatures CPUFeatures()
{
    // The function-local static is set up on the first call only, and C++ guarantees that this
    // set-up is thread-safe.
    static const TCPUFeatures features = FeaturesFromIdentification(ReadCpuIdentification());
    return features;
}

int GetProcessorCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown, and one processor is reported
    // then.
    return n == 0 ? 1 : static_cast<int>(n);
}

uint32_t SystemTickCount()
{
    // The value is cut to 32 bits, so it wraps about every 49.7 days. Compare ticks by their
    // signed difference, as PerformOptimization does.
    return static_cast<uint32_t>(monotonicMicroseconds() / 1000);
}

void TPerfTimer::Start()
{
    start_ = monotonicMicroseconds();
}

int64_t TPerfTimer::ReadValue()
{
    // Without a prior Start, start_ is 0, so the result counts from the clock's epoch.
    stop_ = monotonicMicroseconds();
    return stop_ - start_;
}

TPerfTimer& GlobalPerfTimer()
{
    static TPerfTimer timer;
    return timer;
}

} // namespace sv
