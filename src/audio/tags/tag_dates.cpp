#include "audio/tags/tag_dates.h"

#include <algorithm>

namespace sv {

bool IsFourDigitYear(std::u16string_view text)
{
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](WideChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<std::u16string_view> TimestampYear(std::u16string_view text)
{
    if (text.size() < 4 || !IsFourDigitYear(text.substr(0, 4))) return std::nullopt;
    if (text.size() > 4 && text[4] != u'-') return std::nullopt;
    return text.substr(0, 4);
}

} // namespace sv
