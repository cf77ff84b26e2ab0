// The keyring through libsecret's simple password calls, bound at run time, and the
// program's store that falls back to memory.
#include "common/secret_store.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sv {

namespace {

// libsecret's and GLib's types as far as these calls need them. The layout of the schema is
// part of libsecret's stable interface (32 attributes, then reserved words).
using gboolean = int;
// Mirrors GLib's error record so the pointer libsecret fills can be handed back to g_error_free;
// its message is never read here.
struct GError
{
    std::uint32_t domain;
    int code;
    char* message;
};
struct SecretSchemaAttribute
{
    const char* name;
    int type; // 0: string
};
struct SecretSchema
{
    const char* name;
    int flags;
    SecretSchemaAttribute attributes[32];
    int reserved;
    void* reserved1;
    void* reserved2;
    void* reserved3;
    void* reserved4;
    void* reserved5;
    void* reserved6;
    void* reserved7;
};

// libsecret's flag for matching items by their attributes alone, not by the schema name stored
// with them.
constexpr int kSchemaDontMatchName = 1 << 1;
constexpr const char* kSchemaName = "com.pellmoor.Sonovault.Password";
constexpr const char* kAttrApplication = "application";
constexpr const char* kAttrKey = "setting";
// Every call passes application=kApplication and setting=key as attributes, so that pair selects
// one keyring item per key.
constexpr const char* kApplication = "Sonovault";

using StoreSync = gboolean (*)(const SecretSchema*, const char*, const char*, const char*, void*, GError**,
                               ...);
using LookupSync = char* (*)(const SecretSchema*, void*, GError**, ...);
using ClearSync = gboolean (*)(const SecretSchema*, void*, GError**, ...);
using PasswordFree = void (*)(char*);
using ErrorFree = void (*)(GError*);

// A session bus to reach the Secret Service: libsecret would otherwise try to launch one.
bool HaveSessionBus()
{
    // A non-empty bus address in the environment is taken as a bus without connecting to it;
    // otherwise the bus socket under the runtime directory is looked for, and a missing runtime
    // directory means no bus.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st
    {
    };
    // Only a socket at the runtime directory's "bus" entry counts; a plain file or directory of
    // that name does not.
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class LibsecretKeyring : public SecretKeyring
{
public:
    LibsecretKeyring()
    {
        // Zero-initialised first, so every attribute after the two set below has a null name,
        // which ends the attribute list for libsecret.
        schema_ = SecretSchema{};
        schema_.name = kSchemaName;
        schema_.flags = kSchemaDontMatchName;
        schema_.attributes[0] = {kAttrApplication, 0};
        schema_.attributes[1] = {kAttrKey, 0};
    }
    ~LibsecretKeyring() override
    {
        // The library starts GLib threads of its own; unloading it under them is not safe.
    }

    // load() tries the library once per object, but the bus check runs on every call; SecretStore
    // caches the combined answer.
    bool Available() override { return load() && HaveSessionBus(); }

    bool Store(const std::string& key, const std::string& label, const std::string& secret) override
    {
        if (!Available()) return false;
        GError* error = nullptr;
        // A null collection stores into the default collection; the variadic tail is attribute
        // name/value pairs ended by nullptr.
        const gboolean ok = store_(&schema_, nullptr, label.c_str(), secret.c_str(), nullptr, &error,
                                   kAttrApplication, kApplication, kAttrKey, key.c_str(), nullptr);
        // finish runs first, so any error is freed whatever ok says, and a set error counts as
        // failure.
        return finish(error) && ok != 0;
    }

    std::optional<std::string> Lookup(const std::string& key) override
    {
        if (!Available()) return std::nullopt;
        GError* error = nullptr;
        char* secret = lookup_(&schema_, nullptr, &error, kAttrApplication, kApplication, kAttrKey,
                               key.c_str(), nullptr);
        // An absent item comes back as nullptr with no error, so a missing key and a failed call
        // both give nullopt.
        if (!finish(error) || secret == nullptr) return std::nullopt;
        std::string value(secret);
        free_(secret); // wipes the copy libsecret kept
        return value;
    }

    bool Clear(const std::string& key) override
    {
        if (!Available()) return false;
        GError* error = nullptr;
        // Only an error counts as failure; the returned flag is not looked at.
        clear_(&schema_, nullptr, &error, kAttrApplication, kApplication, kAttrKey, key.c_str(), nullptr);
        return finish(error);
    }

private:
    bool load()
    {
        // tried_ makes a failed load final for this object; store_ is set only when every symbol
        // resolved, so it doubles as the success flag.
        if (tried_) return store_ != nullptr;
        tried_ = true;
        // RTLD_NOW resolves all symbols at load, so a broken library fails here rather than on a
        // later call; RTLD_LOCAL keeps its symbols out of the global namespace.
        void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        // GLib is a dependency of libsecret: the handle finds its symbols too.
        auto store = reinterpret_cast<StoreSync>(::dlsym(handle, "secret_password_store_sync"));
        auto lookup = reinterpret_cast<LookupSync>(::dlsym(handle, "secret_password_lookup_sync"));
        auto clear = reinterpret_cast<ClearSync>(::dlsym(handle, "secret_password_clear_sync"));
        auto passwordFree = reinterpret_cast<PasswordFree>(::dlsym(handle, "secret_password_free"));
        auto errorFree = reinterpret_cast<ErrorFree>(::dlsym(handle, "g_error_free"));
        // All five symbols or none: with any missing, the library is unloaded and every pointer
        // stays null.
        if (!store || !lookup || !clear || !passwordFree || !errorFree) {
            ::dlclose(handle);
            return false;
        }
        store_ = store;
        lookup_ = lookup;
        clear_ = clear;
        free_ = passwordFree;
        errorFree_ = errorFree;
        return true;
    }

    // The error text may name the service; it is dropped, never logged next to a secret.
    bool finish(GError* error)
    {
        if (error == nullptr) return true;
        errorFree_(error);
        return false;
    }

    SecretSchema schema_;
    bool tried_ = false;
    StoreSync store_ = nullptr;
    LookupSync lookup_ = nullptr;
    ClearSync clear_ = nullptr;
    PasswordFree free_ = nullptr;
    ErrorFree errorFree_ = nullptr;
};

// Created on the first Secrets() call and guarded by storeMutex, which is separate from each
// store's own mutex_.
std::mutex storeMutex;
std::unique_ptr<SecretStore> processStore;

void wipe(std::string& text)
{
    // Writes go through volatile so the zeroing is not dropped as a dead store before the string
    // is cleared and erased.
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

} // namespace

std::unique_ptr<SecretKeyring> CreateLibsecretKeyring()
{
    return std::make_unique<LibsecretKeyring>();
}

SecretStore::SecretStore(std::unique_ptr<SecretKeyring> keyring) : keyring_(std::move(keyring)) {}

SecretPlace SecretStore::Place()
{
    std::lock_guard lock(mutex_);
    // Availability is decided on the first call and kept, true or false: a keyring that appears or
    // goes away later is not noticed by this store.
    if (!available_) available_ = keyring_ != nullptr && keyring_->Available();
    return *available_ ? SecretPlace::Keyring : SecretPlace::Session;
}

SecretPlace SecretStore::Write(const std::string& key, const std::string& label, const std::string& secret)
{
    // Place() takes and releases mutex_ itself, so it runs before the lock here; calling it under
    // the lock would deadlock on the non-recursive mutex.
    const SecretPlace place = Place();
    std::lock_guard lock(mutex_);
    // Any session copy is wiped and dropped first, so a later Read cannot return a value the user
    // has since replaced.
    if (auto it = session_.find(key); it != session_.end()) {
        wipe(it->second);
        session_.erase(it);
    }
    if (secret.empty()) {
        // Empty secret: with the keyring the item is also cleared (result ignored), and the
        // current place is answered though nothing is kept.
        if (place == SecretPlace::Keyring) keyring_->Clear(key);
        return place;
    }
    // Keyring place and a successful Store give Keyring with no session copy; a failed Store falls
    // through to the session copy and Session.
    if (place == SecretPlace::Keyring && keyring_->Store(key, label, secret)) return SecretPlace::Keyring;
    // The keyring refused (locked, dismissed prompt): keep it for this run.
    session_[key] = secret;
    return SecretPlace::Session;
}

std::string SecretStore::Read(const std::string& key)
{
    const SecretPlace place = Place();
    std::lock_guard lock(mutex_);
    // A session copy wins even with a keyring, since one exists only when the keyring refused the
    // latest write.
    if (auto it = session_.find(key); it != session_.end()) return it->second;
    // A failed lookup and a missing item both give an empty string, the same as no secret.
    if (place == SecretPlace::Keyring) return keyring_->Lookup(key).value_or(std::string());
    return {};
}

SecretStore& Secrets()
{
    std::lock_guard lock(storeMutex);
    // Built lazily on first use, and again after SetSecretStore(nullptr).
    if (!processStore) processStore = std::make_unique<SecretStore>(CreateLibsecretKeyring());
    return *processStore;
}

void SetSecretStore(std::unique_ptr<SecretStore> store)
{
    std::lock_guard lock(storeMutex);
    processStore = std::move(store);
}

} // namespace sv
