// A path's bytes as wide text and back, without loss. A file name need not be UTF-8 (one from
// another code page, or a broken one): each byte that is not part of a well-formed UTF-8
// sequence becomes the lone surrogate U+DC80..U+DCFF of its value and turns back into that
// byte, so a path read from the file system names the same file after a trip through wide
// text. Only paths go this way; other text shows a bad byte as U+FFFD (string_conversions.h).
#pragma once

#include "components/core/types.h"

#include <string>
#include <string_view>

namespace sv {

WideString Utf8PathToWide(std::string_view path);
// U+DC80..U+DCFF standing alone give their byte; any other lone surrogate gives U+FFFD.
std::string WidePathToUtf8(std::u16string_view path);

} // namespace sv
