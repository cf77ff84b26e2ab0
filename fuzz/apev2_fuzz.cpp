// APEv2 item area parser on arbitrary bytes, and a rebuild of what it found.
#include "audio/tags/ape_tag.h"

#include "components/core/string_conversions.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sv::ApeItems parsed = sv::ParseApeItems(bytes);
    std::vector<sv::WideString> lines;
    std::vector<sv::ApeItem> binary;
    for (const auto& item : parsed.items) {
        if (item.isText())
            lines.push_back(sv::Utf8ToWideText(item.key) + u"=" + sv::Utf8ToWideText(item.value));
        else
            binary.push_back(item);
    }
    std::string tag = sv::BuildApeTag(lines, binary);
    if (tag.size() < sv::kApeFooterSize) __builtin_trap();
    sv::ApeItems again = sv::ParseApeItems(std::string_view(tag).substr(0, tag.size() - sv::kApeFooterSize));
    if (!again.consistent) __builtin_trap();
    return 0;
}
