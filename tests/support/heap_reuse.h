// Test programs, fuzz replays and the python worker make and drop buffers of megabytes by the
// thousand. By default glibc maps each on its own and its pages are faulted in anew, which on a
// virtual machine costs more than the work on them; with these settings buffers up to 32 MB come
// from the heap and freed memory stays there for the next one. The programs a test starts keep
// the allocator's defaults.
#pragma once

#include <malloc.h>
#include <string>

namespace sv::test {

inline constexpr int kHeapMapThreshold = 32 << 20;
inline constexpr int kHeapTrimThreshold = 1 << 30;

// For this process.
inline void keepFreedMemoryInTheHeap()
{
    mallopt(M_MMAP_THRESHOLD, kHeapMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
}

// The same as GLIBC_TUNABLES' value, for a process to be started.
inline std::string heapReuseTunables()
{
    return "glibc.malloc.mmap_threshold=" + std::to_string(kHeapMapThreshold) +
           ":glibc.malloc.trim_threshold=" + std::to_string(kHeapTrimThreshold);
}

} // namespace sv::test
