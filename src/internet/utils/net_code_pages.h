// Code-page conversions of the internet suite, through iconv.
//
// Code pages keep their Windows numbers (they come from the charset table and from callers);
// each number maps to an iconv converter. The system code page is UTF-8 (65001) here, and code
// page 0 means the system code page. Text goes through UTF-16 on the way: bytes that do not
// decode become U+FFFD, characters the target cannot hold become "?".
#pragma once

#include "components/core/types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

constexpr std::uint32_t kNetCodePageUtf8 = 65001;

// The system code page (65001), cached.
std::uint32_t NetSystemCodePage();
// True for the single-byte code pages of the suite's list.
bool NetIsSBCSCodePage(std::uint32_t codePage);
// The iconv name of a code page; empty when it has none here.
std::string NetCodePageIconvName(std::uint32_t codePage);

// Bytes in a code page to UTF-16; false when the code page has no converter.
bool NetMultiByteToWide(std::uint32_t codePage, std::string_view bytes, WideString& wide);
// UTF-16 to bytes in a code page; false when the code page has no converter.
bool NetWideToMultiByte(std::uint32_t codePage, std::u16string_view wide, std::string& bytes);

std::string NetUnicodeToCodePage(std::u16string_view wide, std::uint32_t codePage);
std::string NetUnicodeToDefaultAnsi(std::u16string_view wide);

// Unchanged when empty or from == to; empty when the text cannot be read in `from`.
std::string NetConvertCodePage(std::string_view s, std::uint32_t from, std::uint32_t to);
std::string NetCodePageToUtf8(std::string_view s, std::uint32_t codePage);
std::string NetUtf8ToCodePage(std::string_view s, std::uint32_t codePage);

} // namespace sv
