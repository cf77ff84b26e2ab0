// The proxy password between the settings name and the secret store.
#include "app/desktop/proxy_password.h"

#include "app/desktop/settings_key.h"
#include "components/core/settings_store.h"

namespace sv {

namespace {

constexpr const char* kLabel = "Sonovault HTTP proxy password";

void MoveFromSettingsFile()
{
    SettingsStore store = SettingsStore::CurrentUser();
    const std::optional<std::string> old = store.ReadValue(kSettingsKey, kProxyPasswordName);
    if (!old) return;
    try {
        if (!old->empty()) Secrets().Write(kProxyPasswordName, kLabel, *old);
        store.DeleteValue(kSettingsKey, kProxyPasswordName);
    } catch (const std::exception&) {
        // Left where it was; the next read tries again.
    }
}

} // namespace

std::string ReadProxyPassword()
{
    MoveFromSettingsFile();
    return Secrets().Read(kProxyPasswordName);
}

SecretPlace WriteProxyPassword(const std::string& password)
{
    MoveFromSettingsFile();
    return Secrets().Write(kProxyPasswordName, kLabel, password);
}

SecretPlace ProxyPasswordPlace()
{
    return Secrets().Place();
}

} // namespace sv
