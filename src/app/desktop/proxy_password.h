// The HTTP proxy's password ("HTTPProxyPassword"): read and written by its setting name, but
// kept in the desktop keyring (or for this run only), never in the settings file.
#pragma once

#include "common/secret_store.h"

#include <string>

namespace sv {

inline constexpr const char* kProxyPasswordName = "HTTPProxyPassword";

// The password; a value an older version left in the settings file moves to the keyring first.
std::string ReadProxyPassword();
// Stores it (empty removes it); answers where it is kept now.
SecretPlace WriteProxyPassword(const std::string& password);
// Where a password saved now would be kept.
SecretPlace ProxyPasswordPlace();

} // namespace sv
