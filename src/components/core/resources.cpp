/*
 * Keeps a process-wide, mutex-guarded map from type and name to registered bytes. RegisterResource
 * fills the map and FindResource searches it. TResourceStream looks a resource up and points its
 * read-only view at the registered bytes.
 */
#include "components/core/resources.h"

#include "components/core/ansi_strings.h"
#include "components/core/exceptions.h"
#include "components/core/text_format.h"

#include <map>
#include <mutex>
#include <utility>

namespace sv {

namespace {

struct Registry
{
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, ResourceData> entries;
};

// Built on first use, so registrations from static initialisers in any order find it ready.
Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void RegisterResource(const std::string& type, const std::string& name, const void* data, std::size_t size)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Both parts are upper-cased so lookups ignore case; assigning through [] replaces an earlier
    // entry.
    r.entries[{UpperText(type), UpperText(name)}] = ResourceData{data, size};
}

bool FindResource(const std::string& type, const std::string& name, ResourceData& result)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.entries.find({UpperText(type), UpperText(name)});
    if (it == r.entries.end()) return false;
    result = it->second;
    return true;
}

TResourceStream::TResourceStream(const std::string& type, const std::string& name)
{
    ResourceData found;
    if (!FindResource(type, name, found)) throw EResNotFound(FormatText(SResNotFound, name.c_str()));
    // The stream points at the registered bytes without copying them.
    SetPointer(found.data, static_cast<std::int64_t>(found.size));
}

} // namespace sv
