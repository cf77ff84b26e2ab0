// The FFmpeg libraries' own limit on one allocation (av_max_alloc), lowered for fuzzing once
// they are loaded: a header that asks for hundreds of megabytes is then refused by the library
// as on a small machine, and the run goes on to the next input instead of waiting for the
// memory to be filled.
#pragma once

#include "audio/ffmpeg/ffmpeg_bindings.h"

#include <cstddef>
#include <dlfcn.h>

namespace fuzz {

inline constexpr std::size_t kMaxFfmpegAllocation = 32u << 20;

// False when the libraries are missing.
inline bool CapFfmpegAllocations()
{
    if (!sv::LoadFfmpegLibraries()) return false;
    void* avutil = dlopen(sv::kAvUtilSoName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* cap = avutil ? reinterpret_cast<void (*)(std::size_t)>(dlsym(avutil, "av_max_alloc")) : nullptr;
    if (cap) cap(kMaxFfmpegAllocation);
    return true;
}

} // namespace fuzz
