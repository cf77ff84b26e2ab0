// What a memory stream holds, as bytes: how tests read a received body.
#pragma once

#include "components/core/memory_stream.h"

#include <string>

namespace sv::test {

inline std::string StreamText(TMemoryStream& s)
{
    std::string out(static_cast<std::size_t>(s.GetSize()), '\0');
    s.SetPosition(0);
    s.Read(out.data(), s.GetSize());
    return out;
}

} // namespace sv::test
