// ANI reader: any bytes either read (and write back to a file that reads the same) or raise
// the read error; nothing reads outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "components/core/exceptions.h"
#include "components/graphics/ani_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const sv::TAniFile file = sv::ReadAniFile(data, size);
        const std::vector<uint8_t> written = sv::WriteAniFile(file);
        const sv::TAniFile again = sv::ReadAniFile(written.data(), written.size());
        if (again.frames.size() != file.frames.size() || again.sequence != file.sequence ||
            again.rates != file.rates)
            std::abort();
    } catch (const sv::Exception&) {
    }
    return 0;
}
