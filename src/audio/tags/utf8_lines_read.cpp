#include "audio/tags/utf8_lines_read.h"

#include "components/core/string_conversions.h"

namespace sv {

void Utf8LinesRead::Remember(WideString text, std::string bytes)
{
    if (WideToUtf8Text(text) != bytes) kept_[std::move(text)].push_back(std::move(bytes));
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
