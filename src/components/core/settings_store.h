// The per-user settings store that takes the place of the registry.
//
// A key path ("Software\Pellmoor\Sonovault") names one file; its values are named strings.
// Key paths and value names compare case-blind, as the registry's do, so two spellings of a
// path reach the same file. Every change is a read-modify-write under a file lock, written to
// a temporary file that is synced and renamed over the old one: concurrent writers in other
// threads and processes never lose each other's values and a reader never sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sv {

class SettingsStore
{
public:
    // The store below root (created with mode 0700 on the first write).
    explicit SettingsStore(std::filesystem::path root);

    // The current user's store: $XDG_CONFIG_HOME, or ~/.config when it is unset or relative.
    static SettingsStore CurrentUser();
    // The read-only system store: the first folder of $XDG_CONFIG_DIRS (default /etc/xdg).
    static SettingsStore System();

    const std::filesystem::path& Root() const { return root_; }

    // The file that holds a key path. "Software\" at the front is dropped (the config folder is
    // already the user's software settings); the other components are folded to lower case.
    std::filesystem::path KeyFile(std::string_view keyPath) const;

    // Empty when the key or the value is missing or the file cannot be read.
    std::string ReadString(std::string_view keyPath, std::string_view name) const;
    // The value, or nothing when the key or the value is missing.
    std::optional<std::string> ReadValue(std::string_view keyPath, std::string_view name) const;
    // Every value of a key in file order (name as first written, value).
    std::vector<std::pair<std::string, std::string>> ReadAll(std::string_view keyPath) const;

    // Writers throw std::system_error when the file cannot be written; the old file is then
    // untouched.
    void WriteString(std::string_view keyPath, std::string_view name, std::string_view value);
    void WriteInteger(std::string_view keyPath, std::string_view name, std::int64_t value);
    void WriteBool(std::string_view keyPath, std::string_view name, bool value); // "1" / "0"
    // True when the value existed.
    bool DeleteValue(std::string_view keyPath, std::string_view name);
    bool KeyExists(std::string_view keyPath) const;
    bool ValueExists(std::string_view keyPath, std::string_view name) const;

private:
    std::filesystem::path root_;
};

// Case-blind comparison of key paths and value names: ASCII letters fold; other bytes
// (UTF-8 sequences) compare exactly; "\" runs and a leading or trailing "\" do not count.
bool SameKeyPath(std::string_view a, std::string_view b);
bool SameValueName(std::string_view a, std::string_view b);

} // namespace sv
