/*
 * Formats printf-style text into a std::string by measuring the length first, then writing into a
 * buffer of exactly that size.
 */
#include "components/core/text_format.h"

#include <cstdio>
#include <vector>

namespace sv {

std::string FormatTextV(const char* format, std::va_list args)
{
    std::va_list copy;
    // args can be traversed only once, so the measuring pass uses a copy. A length of 0 or an
    // error gives an empty string.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(needed));
}

std::string FormatText(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string result = FormatTextV(format, args);
    va_end(args);
    return result;
}

} // namespace sv
