// Reading settings by registry-style root key and key path, on top of the settings store.
//
// HKEY_CURRENT_USER is the user's settings store; HKEY_LOCAL_MACHINE is the read-only system
// store (/etc/xdg); the other roots hold nothing here. The readers never raise: anything
// missing or unreadable gives the caller's default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sv {

enum class TRootKey
{
    ClassesRoot,
    CurrentUser,
    LocalMachine,
    Users,
    PerformanceData,
    CurrentConfig,
    DynData,
};

// The key path relative to root: a leading "\" is skipped and a leading root name
// ("HKEY_CURRENT_USER\" or "HKCU\" ...) is removed. False when the path names another root.
bool RelativeKeyPath(TRootKey root, std::string_view keyPath, std::string& relative);

std::string ReadRegStringDefault(TRootKey root, std::string_view keyPath, std::string_view valueName,
                                 std::string_view defaultValue);

// The value read as a signed 64-bit decimal (or "$"/"0x" hexadecimal) number; its low 32 bits.
std::int32_t ReadRegIntegerDefault(TRootKey root, std::string_view keyPath, std::string_view valueName,
                                   std::int32_t defaultValue);

// The number in text as described above; false when text is not one.
bool ParseRegInteger(std::string_view text, std::int64_t& value);

} // namespace sv
