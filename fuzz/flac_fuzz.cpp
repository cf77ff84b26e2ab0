// Arbitrary bytes as a FLAC file: the metadata block walk on its own and through the format
// with its ID3 tags.
#include "memory_file.h"

#include "audio/flac/flac_file.h"
#include "components/core/memory_stream.h"
#include "components/core/string_conversions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sv::TCustomMemoryStream stream(data, static_cast<std::int64_t>(size));
    if (auto info = sv::ReadFlacStreamInfo(stream, 0, static_cast<std::int64_t>(size))) {
        if (info->framesOffset > static_cast<std::int64_t>(size) || info->channels < 1 || info->channels > 8)
            std::abort();
    }
    fuzz::MemoryFile file(data, size);
    try {
        sv::TFLACFile flac(sv::Utf8ToWideText(file.path()));
        (void)flac.GetBitrate();
        (void)flac.Duration();
        (void)flac.GetPcmSize();
    } catch (const sv::Exception&) {
    }
    return 0;
}
