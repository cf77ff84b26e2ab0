// Asking the run-time OpenSSL for its version.
#include "app/desktop/ssl_version.h"

#include <dlfcn.h>

namespace sv {

namespace {
constexpr unsigned long kMinimumVersion = 0x1010100FUL; // 1.1.1
constexpr unsigned long kMaximumVersion = 0x3FFFFFFFUL; // any 3.x
constexpr const char* kCryptoLibraries[] = {"libcrypto.so.3", "libcrypto.so.1.1"};
} // namespace

std::string GetSSLVersionText()
{
    for (const char* name : kCryptoLibraries) {
        void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) continue;
        using VersionNum = unsigned long (*)();
        using VersionText = const char* (*)(int);
        auto versionNum = reinterpret_cast<VersionNum>(::dlsym(library, "OpenSSL_version_num"));
        auto versionText = reinterpret_cast<VersionText>(::dlsym(library, "OpenSSL_version"));
        std::string text;
        if (versionNum != nullptr && versionText != nullptr) {
            const unsigned long version = versionNum();
            if (version >= kMinimumVersion && version <= kMaximumVersion) {
                const char* raw = versionText(0);
                text = raw != nullptr ? raw : "";
            }
        }
        ::dlclose(library);
        if (!text.empty()) return text;
    }
    return "Not Available";
}

} // namespace sv
