// Feeds arbitrary bytes to the version reader: as an executable image (PE or ELF) whose record
// is then parsed, and directly as a raw version record.
#include "components/core/version_info.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const sv::MemoryByteSource image(bytes);
    for (const auto& record :
         {sv::FindVersionRecord(image), std::vector<std::uint8_t>(bytes.begin(), bytes.end())}) {
        try {
            const sv::TCoreFileVersionInfo info(record);
            for (int key = 0; key <= 13; ++key)
                (void)info.GetVersionKeyValue(key);
            (void)info.FileVersionText();
            std::uint16_t language = 0, codePage = 0;
            std::string value;
            (void)info.QueryTranslation(language, codePage);
            (void)info.QueryString("\\StringFileInfo\\040904b0\\FileVersion", value);
        } catch (const sv::ECoreFileVersionInfoError&) {
        }
    }
    return 0;
}
