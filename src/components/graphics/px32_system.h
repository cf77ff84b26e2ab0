// Processor feature detection, processor count, tick count and the microsecond timer that the
// pixel units use to choose their routines and to time repaints.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace sv {

// Instruction-set flags, bit 0 first.
enum class TCPUFeature : unsigned
{
    ciMMX,
    ciEMMX,
    ciSSE,
    ciSSE2,
    ci3DNow,
    ci3DNowExt
};

// A set of TCPUFeature values, one bit per flag.
class TCPUFeatures
{
public:
    constexpr TCPUFeatures() = default;
    constexpr TCPUFeatures(std::initializer_list<TCPUFeature> flags)
    {
        for (TCPUFeature f : flags)
            bits_ |= bit(f);
    }
    static constexpr TCPUFeatures FromBits(uint32_t bits)
    {
        TCPUFeatures set;
        set.bits_ = bits & 0x3F;
        return set;
    }
    constexpr bool Has(TCPUFeature f) const { return (bits_ & bit(f)) != 0; }
    constexpr void Include(TCPUFeature f) { bits_ |= bit(f); }
    // True when every flag of `required` is in this set.
    constexpr bool Contains(TCPUFeatures required) const { return (required.bits_ & ~bits_) == 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TCPUFeatures, TCPUFeatures) = default;

private:
    static constexpr uint32_t bit(TCPUFeature f) { return 1u << static_cast<unsigned>(f); }
    uint32_t bits_ = 0;
};

// The identification registers the detection looks at; filled from <cpuid.h> on x86.
struct CpuIdentification
{
    bool hasCpuid = false; // the identification instruction exists
    uint32_t leaf1Eax = 0; // signature
    uint32_t leaf1Edx = 0; // standard feature flags
    uint32_t maxExtendedLeaf = 0;
    uint32_t ext1Edx = 0; // leaf 0x80000001 EDX
};

// The detection rule over given registers (separate so that it can be checked with made-up ones).
TCPUFeatures FeaturesFromIdentification(const CpuIdentification& id);

// Reads the running processor's identification; all zero off x86.
CpuIdentification ReadCpuIdentification();

// The running processor's features, detected once and cached.
TCPUFeatures CPUFeatures();

int GetProcessorCount();

// Milliseconds on the monotonic clock.
uint32_t SystemTickCount();

// Microsecond stopwatch on the monotonic clock.
class TPerfTimer
{
public:
    void Start();
    // Microseconds since Start.
    int64_t ReadValue();

private:
    int64_t start_ = 0;
    int64_t stop_ = 0;
};

// The timer made at start-up for code that needs one shared stopwatch.
TPerfTimer& GlobalPerfTimer();

} // namespace sv
