// Arbitrary bytes as a settings file of the store: read back value by value and as a whole,
// then changed by one write (a read-modify-write of the same file). Whatever the file held,
// every value read before the write reads the same after it, but the one written.
#include "components/core/ansi_strings.h"
#include "components/core/settings_store.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr const char* kKey = "Software\\Pellmoor\\Sonovault";
constexpr const char* kWritten = "FuzzWritten";
// Names read one by one through the store, spread over the values of a file.
constexpr std::size_t kNamesRead = 64;

// A store of its own, in memory where the system has a memory file system (the store syncs
// every file it writes), removed when the run ends.
struct StoreRoot
{
    StoreRoot()
    {
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/sv_fuzz_settings_XXXXXX"
                                                                         : "/tmp/sv_fuzz_settings_XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~StoreRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const StoreRoot root;
    static sv::SettingsStore store(root.path);
    const std::filesystem::path file = store.KeyFile(kKey);
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    auto values = store.ReadAll(kKey);
    // A name reads as its first occurrence. Each read takes the whole file again: a bounded
    // number of names spread over the file is read (one of each spelling of a name found once
    // in a table), so that the checks take a few times the store's own work, not its square.
    std::unordered_map<std::string, std::size_t> firstOf;
    firstOf.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        firstOf.emplace(sv::UpperText(values[i].first), i);
    const std::size_t step = std::max<std::size_t>(1, values.size() / kNamesRead);
    for (std::size_t i = 0; i < values.size(); i += step) {
        const std::size_t first = firstOf.at(sv::UpperText(values[i].first));
        if (!sv::SameValueName(values[first].first, values[i].first)) std::abort();
        if (store.ReadString(kKey, values[i].first) != values[first].second) std::abort();
    }

    try {
        store.WriteString(kKey, kWritten, "written");
    } catch (const std::system_error&) {
        return 0;
    }
    bool replaced = false;
    for (auto& [name, value] : values) {
        if (sv::SameValueName(name, kWritten)) {
            value = "written";
            replaced = true;
            break;
        }
    }
    if (!replaced) values.emplace_back(kWritten, "written");
    if (store.ReadAll(kKey) != values) std::abort();
    return 0;
}
