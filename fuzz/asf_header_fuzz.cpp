// Arbitrary bytes as an ASF header, then as a Windows Media file: every object bound, every
// attribute turned into a tag line, and nothing read beyond the header at open.
#include "memory_file.h"

#include "audio/wma/asf_header.h"
#include "audio/wma/wma_file.h"
#include "components/core/string_conversions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string why;
    if (const auto header = sv::ParseAsfHeader(data, size, why)) {
        // Each attribute stores at most the header's bytes.
        std::size_t bytes = 0;
        for (const sv::TAsfAttribute& attribute : header->Attributes) {
            bytes += attribute.Value.size();
            (void)sv::WmaTagLine(attribute);
        }
        if (bytes > size + 64) std::abort();
    } else if (why.empty()) {
        std::abort(); // a refusal always says why
    }

    fuzz::MemoryFile file(data, size);
    try {
        sv::TWMAAudioFile wma(sv::Utf8ToWideText(file.path()));
        if (wma.GetChannels() <= 0 || wma.GetSampleRate() <= 0 || wma.GetPcmSize() < 0) std::abort();
        (void)wma.Duration();
        (void)wma.GetBitrate();
    } catch (const sv::Exception&) {
    }
    return 0;
}
