/*
 * Turns registry-style reads into settings-store reads. ReadValue strips a leading root name from
 * the key path with RelativeKeyPath, then picks the store for the root; only the current-user and
 * local-machine roots have one. It then asks that store for the value. Either step failing gives
 * no value, which the public readers turn into the caller's default. Integer reads parse the text
 * with ParseRegInteger and keep its low 32 bits.
 */
#include "components/core/registry.h"

#include "components/core/ansi_strings.h"
#include "components/core/settings_store.h"

#include <optional>

namespace sv {

namespace {

struct RootName
{
    TRootKey root;
    std::string_view longName;
    std::string_view shortName;
};

// Each root with its long and short spelling; the first spelling that starts the path and is
// followed by a backslash decides the root.
constexpr RootName kRootNames[] = {
    {TRootKey::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {TRootKey::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {TRootKey::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {TRootKey::Users, "HKEY_USERS", "HKUS"},
    {TRootKey::PerformanceData, "HKEY_PERFORMANCE_DATA", "HKPD"},
    {TRootKey::CurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
    {TRootKey::DynData, "HKEY_DYN_DATA", "HKDD"},
};

std::optional<SettingsStore> StoreOf(TRootKey root)
{
    switch (root) {
    case TRootKey::CurrentUser:
        return SettingsStore::CurrentUser();
    case TRootKey::LocalMachine:
        return SettingsStore::System();
    default:
        return std::nullopt;
    }
}

std::optional<std::string> ReadValue(TRootKey root, std::string_view keyPath, std::string_view valueName)
{
    std::string relative;
    if (!RelativeKeyPath(root, keyPath, relative)) return std::nullopt;
    const auto store = StoreOf(root);
    if (!store) return std::nullopt;
    return store->ReadValue(relative, valueName);
}

} // namespace

bool RelativeKeyPath(TRootKey root, std::string_view keyPath, std::string& relative)
{
    if (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
    for (const RootName& name : kRootNames) {
        for (std::string_view spelling : {name.longName, name.shortName}) {
            // The backslash must follow the name: HKCUX\A is left whole, and a bare HKCU with
            // nothing after it is also left unchanged.
            if (keyPath.size() > spelling.size() && keyPath[spelling.size()] == '\\' &&
                StartsText(keyPath, spelling)) {
                // A path naming another root is refused rather than read from this one: HKLM\A
                // with the CurrentUser root gives false.
                if (name.root != root) return false;
                relative = keyPath.substr(spelling.size() + 1);
                return true;
            }
        }
    }
    relative = keyPath;
    return true;
}

std::string ReadRegStringDefault(TRootKey root, std::string_view keyPath, std::string_view valueName,
                                 std::string_view defaultValue)
{
    if (auto value = ReadValue(root, keyPath, valueName)) return std::move(*value);
    return std::string(defaultValue);
}

bool ParseRegInteger(std::string_view text, std::int64_t& value)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    std::uint64_t magnitude = 0;
    // A negative number may reach 2^63, one more than a positive one, so the lowest int64_t value
    // parses.
    const std::uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Checks before multiplying that magnitude * base + digit stays within the limit, so an
        // overlong number fails instead of wrapping.
        if (magnitude > (limit - digit) / base) return false;
        magnitude = magnitude * base + digit;
    }
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::int32_t ReadRegIntegerDefault(TRootKey root, std::string_view keyPath, std::string_view valueName,
                                   std::int32_t defaultValue)
{
    const auto text = ReadValue(root, keyPath, valueName);
    std::int64_t value = 0;
    if (!text || !ParseRegInteger(*text, value)) return defaultValue;
    // Keeps the low 32 bits: 0xFFFFFFFF gives -1 and 4294967296 gives 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

} // namespace sv
