// APEv2 item area parser on arbitrary bytes, and a rebuild of what it found: each text item
// written is one read, byte for byte.
#include "audio/tags/ape_tag.h"

#include "components/core/string_conversions.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sv::ApeItems parsed = sv::ParseApeItems(bytes);
    std::vector<sv::WideString> lines;
    std::vector<sv::ApeItem> binary;
    std::vector<std::string> itemBytes;
    bool keyHoldsEquals = false; // such a key cannot be told from its value in a line
    for (const auto& item : parsed.items) {
        if (item.isText()) {
            lines.push_back(sv::Utf8ToWideText(item.key) + u"=" + sv::Utf8ToWideText(item.value));
            itemBytes.push_back(item.key + "=" + item.value);
            keyHoldsEquals = keyHoldsEquals || item.key.find('=') != std::string::npos;
        } else {
            binary.push_back(item);
        }
    }
    std::vector<sv::Utf8LinesRead::Line> shown;
    for (std::size_t i = 0; i < lines.size(); ++i)
        shown.push_back({lines[i], itemBytes[i]});
    sv::Utf8LinesRead read = sv::Utf8LinesRead::Of(shown);
    // Every text item read, by key and value, sorted once: each item written is looked up in
    // it, not searched for among all the items again.
    std::vector<std::pair<std::string_view, std::string_view>> textRead;
    for (const auto& item : parsed.items)
        if (item.isText()) textRead.emplace_back(item.key, item.value);
    std::sort(textRead.begin(), textRead.end());
    std::string tag = sv::BuildApeTag(lines, binary, read);
    if (tag.size() < sv::kApeFooterSize) __builtin_trap();
    sv::ApeItems again = sv::ParseApeItems(std::string_view(tag).substr(0, tag.size() - sv::kApeFooterSize));
    if (!again.consistent) __builtin_trap();
    for (const auto& item : again.items) {
        if (!item.isText() || keyHoldsEquals) continue;
        const std::pair<std::string_view, std::string_view> written(item.key, item.value);
        if (!std::binary_search(textRead.begin(), textRead.end(), written)) __builtin_trap();
    }
    return 0;
}
