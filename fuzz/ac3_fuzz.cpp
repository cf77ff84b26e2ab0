// The AC-3 frame header reader on the input's first bytes, and arbitrary bytes as an AC-3 file:
// the tags, the search for the first frame at every offset, and the values the file reports.
#include "memory_file.h"

#include "audio/ac3/ac3_file.h"
#include "audio/ac3/ac3_tables.h"
#include "components/core/string_conversions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= sv::kAc3HeaderBytes) {
        if (const auto header = sv::ParseAc3FrameHeader(data)) {
            if (header->channels < 1 || header->channels > 6 || header->frameBytes < 128 ||
                header->frameBytes > 3840 || header->sampleRate <= 0 || header->bitrate <= 0)
                std::abort();
        }
    }
    fuzz::MemoryFile file(data, size);
    try {
        sv::TAc3File ac3(sv::Utf8ToWideText(file.path()));
        const std::int64_t first = ac3.FirstFrameOffset();
        if (first < 0 || first + static_cast<std::int64_t>(sv::kAc3HeaderBytes) > static_cast<std::int64_t>(size))
            std::abort();
        // The frame found is one the header reader accepts, where the file says it is.
        const auto again = sv::ParseAc3FrameHeader(data + first);
        if (!again || again->frameBytes != ac3.FirstFrameHeader().frameBytes) std::abort();
        if (ac3.GetPcmSize() < 0 || ac3.GetChannels() != ac3.FirstFrameHeader().channels) std::abort();
        (void)ac3.Duration();
        (void)ac3.GetBitrate();
    } catch (const sv::Exception&) {
    }
    return 0;
}
