// APEv2 item area parser on arbitrary bytes, and a rebuild of what it found: each item written
// is one read, byte for byte, with the flags it was read with.
#include "audio/tags/ape_tag.h"

#include "components/core/string_conversions.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <tuple>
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
    std::vector<sv::ApeItem> text;
    for (const auto& item : parsed.items)
        if (item.isText()) text.push_back(item);
    // Every item read, by key, value and flags, sorted once: each item written is looked up in
    // it, not searched for among all the items again.
    using Written = std::tuple<std::string_view, std::string_view, std::uint32_t>;
    std::vector<Written> itemsRead;
    for (const auto& item : parsed.items)
        itemsRead.emplace_back(item.key, item.value, item.flags);
    std::sort(itemsRead.begin(), itemsRead.end());
    std::string tag = sv::BuildApeTag(lines, binary, read, text);
    if (tag.size() < sv::kApeFooterSize) __builtin_trap();
    sv::ApeItems again = sv::ParseApeItems(std::string_view(tag).substr(0, tag.size() - sv::kApeFooterSize));
    if (!again.consistent) __builtin_trap();
    for (const auto& item : again.items) {
        if (keyHoldsEquals) continue;
        const Written written(item.key, item.value, item.flags);
        if (!std::binary_search(itemsRead.begin(), itemsRead.end(), written)) __builtin_trap();
    }
    return 0;
}
