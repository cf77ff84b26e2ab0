#include "audio/tags/utf8_lines_read.h"

#include "components/core/string_conversions.h"

#include <unordered_set>

namespace sv {

Utf8LinesRead Utf8LinesRead::Of(const std::vector<Line>& read)
{
    Utf8LinesRead result;
    std::unordered_set<WideString> differing;
    for (const Line& line : read)
        if (WideToUtf8Text(line.text) != line.bytes) differing.insert(line.text);
    if (differing.empty()) return result;
    // Every line of such a text is kept, or one that UTF-8 gives back would take the bytes of
    // another read after it (a value composed in the file, then the same decomposed).
    for (const Line& line : read)
        if (differing.count(line.text) != 0) result.kept_[line.text].emplace_back(line.bytes);
    return result;
}

std::string Utf8LinesRead::Encode(std::u16string_view line)
{
    const auto it = kept_.find(WideString(line));
    if (it == kept_.end() || it->second.empty()) return WideToUtf8Text(line);
    std::string bytes = std::move(it->second.front());
    it->second.pop_front();
    return bytes;
}

} // namespace sv
