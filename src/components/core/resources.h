// Embedded binary resources: data compiled into the program (generated tables, for example)
// registered under a type and a name, and a read-only stream over them.
//
// A generated source registers its blobs with RegisterResource. Static libraries drop object
// files nobody references, so the generator should also emit a function that registers its
// blobs and the code that reads them should call it once before the first FindResource.
#pragma once

#include "components/core/memory_stream.h"

#include <cstddef>
#include <string>

namespace sv {

struct ResourceData
{
    const void* data = nullptr;
    std::size_t size = 0;
};

// Type and name compare without regard to ASCII case. The data must outlive the program's use
// of it (static storage). Registering the same type and name again replaces the entry.
void RegisterResource(const std::string& type, const std::string& name, const void* data, std::size_t size);
// True and the data when registered.
bool FindResource(const std::string& type, const std::string& name, ResourceData& result);

// A read-only stream over a registered resource; EResNotFound ("Ressource %s introuvable")
// when there is none of that type and name.
class TResourceStream : public TCustomMemoryStream
{
public:
    TResourceStream(const std::string& type, const std::string& name);
};

} // namespace sv
