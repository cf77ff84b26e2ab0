// Arbitrary bytes as the "text/uri-list" of a drop from another program: every path taken is
// an absolute path without a NUL, whatever the lines hold.
#include "app/desktop/file_drop_target.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray list(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const std::string& path : sv::LocalPathsOfUriList(list))
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) std::abort();
    return 0;
}
