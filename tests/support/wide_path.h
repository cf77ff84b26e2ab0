// A file's path as the library's wide text, the way the tests hand file names to it.
#pragma once

#include "components/core/string_conversions.h"

#include <filesystem>

namespace sv::test {

inline WideString Wide(const std::filesystem::path& path)
{
    return Utf8ToWideText(path.string());
}

} // namespace sv::test
