// Arbitrary bytes as a Musepack file: the tags, the stream version 7 and 8 header reader, and the
// values the file reports from them. Whatever the header says, the values stay in range and
// nothing is read outside the file. The demuxer that checks the stream runs with its allocations
// capped (ffmpeg_limits.h).
#include "ffmpeg_limits.h"
#include "memory_file.h"

#include "audio/mpc/mpc_file.h"
#include "components/core/string_conversions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool capped = fuzz::CapFfmpegAllocations();
    (void)capped;
    fuzz::MemoryFile file(data, size);
    try {
        sv::TMpcFile mpc(sv::Utf8ToWideText(file.path()));
        if (mpc.StreamVersion() != 7 && mpc.StreamVersion() != 8) std::abort();
        if (mpc.GetChannels() <= 0 || mpc.GetSampleRate() <= 0 || mpc.GetPcmSize() < 0 || mpc.GetBitrate() < 0)
            std::abort();
        if (mpc.GetFileSize() != static_cast<std::int64_t>(size)) std::abort();
        (void)mpc.Duration();
    } catch (const sv::Exception&) {
    }
    return 0;
}
