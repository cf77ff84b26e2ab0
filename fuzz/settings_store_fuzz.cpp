// Arbitrary bytes as a settings file of the store: read back value by value and as a whole,
// then changed by one write (a read-modify-write of the same file). Whatever the file held,
// every value read before the write reads the same after it, but the one written.
#include "components/core/settings_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

constexpr const char* kKey = "Software\\Pellmoor\\Sonovault";
constexpr const char* kWritten = "FuzzWritten";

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
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A name reads as its first occurrence.
        std::size_t first = 0;
        while (!sv::SameValueName(values[first].first, values[i].first))
            ++first;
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
