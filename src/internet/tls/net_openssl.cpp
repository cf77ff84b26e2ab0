// Run-time loading of libcrypto and libssl and the small routines the TLS code shares.
#include "internet/tls/net_openssl.h"

#include "internet/utils/net_critical_section.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace sv {

namespace {

// Process-wide record of the loaded libraries, read and changed under sslLock. version 0 means
// libcrypto was never tried, kNetOsslLoadFailed means the last attempt failed, and initCount
// counts NetLoadSsl calls not yet balanced by NetUnloadSsl.
struct LoadState
{
    void* crypto = nullptr;
    void* ssl = nullptr;
    std::string cryptoFile = "*NOT LOADED*";
    std::string sslFile = "*NOT_LOADED*";
    std::uint32_t version = 0;
    std::uint32_t major = 0, minor = 0, patch = 0;
    std::string preRelease;
    int initCount = 0;
    // Providers loaded here are kept so unloadLibraries can unload them, and so later requests
    // reuse them instead of loading again.
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    OSSL_PROVIDER* fipsProvider = nullptr;
    bool legacyAvailable = false;
    bool fipsAvailable = false;
    int acmeNid = NID_undef;
};

// A function-local static, built on first call, so every caller shares one record.
LoadState& state()
{
    static LoadState s;
    return s;
}

TNetCriticalSection& sslLock()
{
    // NetLoadSsl holds this lock while it calls NetLoadLibCrypto and NetLoadLibSsl, which take it
    // again.
    static TNetCriticalSection lock;
    return lock;
}

// Import entries carry a lowest and highest library version; NetResolveImports only looks up an
// entry whose window holds the loaded version, so kAny to kAll covers every supported library.
constexpr std::uint32_t kAll = 0xFFFFFFFF;
constexpr std::uint32_t kAny = 0x0000000F;
constexpr std::uint32_t k111 = 0x1010100F;
constexpr std::uint32_t k3 = 0x30000000;
constexpr std::uint32_t k11Only = 0x10101FFF;

// Each entry binds a member of NetSsl() to the symbol of the same name; the suffix picks the
// lowest version it is looked up for.
#define SV_NET_ENTRY_ANY(name) {reinterpret_cast<void**>(&f.name), #name, kAny, kAll},
#define SV_NET_ENTRY_111(name) {reinterpret_cast<void**>(&f.name), #name, k111, kAll},
#define SV_NET_ENTRY_3(name) {reinterpret_cast<void**>(&f.name), #name, k3, kAll},

// A function OpenSSL 3 renamed: 1.1.x exports it under its old name.
struct Renamed
{
    void** target;
    const char* oldName;
};

// Old names are appended with kAny to k11Only as their window, so they are resolved only for
// libraries whose version does not pass k11Only and are skipped on newer ones.
std::vector<TNetImport> withOldNames(std::vector<TNetImport> table, std::initializer_list<Renamed> renamed)
{
    for (const Renamed& r : renamed)
        table.push_back({r.target, r.oldName, kAny, k11Only});
    return table;
}

#define SV_NET_OLD(member, oldName)                                                                          \
    {                                                                                                        \
        reinterpret_cast<void**>(&f.member), oldName                                                         \
    }

// Built on each call from the current NetSsl() table, so the pointers it writes go into that one
// shared function table.
std::vector<TNetImport> cryptoTable()
{
    TNetSslFunctions& f = NetSsl();
    return withOldNames(
        {SV_NET_CRYPTO_FUNCS(SV_NET_ENTRY_ANY) SV_NET_CRYPTO_MORE_FUNCS(SV_NET_ENTRY_ANY)
             SV_NET_CRYPTO_111_FUNCS(SV_NET_ENTRY_111) SV_NET_CRYPTO_3_FUNCS(SV_NET_ENTRY_3)},
        {SV_NET_OLD(EVP_MD_get_block_size, "EVP_MD_block_size"), SV_NET_OLD(EVP_MD_get_flags, "EVP_MD_flags"),
         SV_NET_OLD(EVP_MD_get_pkey_type, "EVP_MD_pkey_type"), SV_NET_OLD(EVP_MD_get_size, "EVP_MD_size"),
         SV_NET_OLD(EVP_MD_get_type, "EVP_MD_type"), SV_NET_OLD(EVP_PKEY_get_base_id, "EVP_PKEY_base_id"),
         SV_NET_OLD(EVP_PKEY_get_bits, "EVP_PKEY_bits"), SV_NET_OLD(EVP_PKEY_get_id, "EVP_PKEY_id"),
         SV_NET_OLD(EVP_PKEY_get_security_bits, "EVP_PKEY_security_bits"),
         SV_NET_OLD(EVP_PKEY_get_size, "EVP_PKEY_size"), SV_NET_OLD(EVP_CIPHER_get_nid, "EVP_CIPHER_nid"),
         SV_NET_OLD(EVP_CIPHER_get_type, "EVP_CIPHER_type")});
}

std::vector<TNetImport> sslTable()
{
    TNetSslFunctions& f = NetSsl();
    return withOldNames({SV_NET_SSL_FUNCS(SV_NET_ENTRY_ANY) SV_NET_SSL_MORE_FUNCS(SV_NET_ENTRY_ANY)
                             SV_NET_SSL_3_FUNCS(SV_NET_ENTRY_3)},
                        {SV_NET_OLD(SSL_get1_peer_certificate, "SSL_get_peer_certificate")});
}
#undef SV_NET_OLD
#undef SV_NET_ENTRY_ANY
#undef SV_NET_ENTRY_111
#undef SV_NET_ENTRY_3

// Eight upper-case hex digits with zero padding: 0x1F gives "0000001F".
std::string hex8(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08X", v);
    return buf;
}

// dladdr names the file that holds the symbol, which gives the full path of the library actually
// loaded; when that fails, the name passed to dlopen is kept.
std::string moduleFileName(void* handle, void* symbol, const std::string& fallback)
{
    Dl_info info{};
    if (symbol && dladdr(symbol, &info) != 0 && info.dli_fname) return info.dli_fname;
    (void)handle;
    return fallback;
}

// Keeps the trailing slash: "/usr/lib/libcrypto.so.3" gives "/usr/lib/", and a bare file name
// gives an empty folder.
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

TNetSslFunctions& NetSsl()
{
    static TNetSslFunctions functions;
    return functions;
}

TNetSslLoadOptions& NetSslLoadOptions()
{
    static TNetSslLoadOptions options;
    return options;
}

std::uint32_t NetOpenSslLoadedVersion()
{
    return state().version;
}
bool NetOpenSslAvailable()
{
    const LoadState& s = state();
    // Both the libssl handle and a version that is neither unset nor the failure marker are
    // required.
    return s.ssl != nullptr && s.version != 0 && s.version != kNetOsslLoadFailed;
}
std::uint32_t NetOpenSslMajor()
{
    return state().major;
}
std::uint32_t NetOpenSslMinor()
{
    return state().minor;
}
std::uint32_t NetOpenSslPatch()
{
    return state().patch;
}
std::string NetOpenSslPreRelease()
{
    return state().preRelease;
}
std::string NetLibCryptoFileName()
{
    return state().cryptoFile;
}
std::string NetLibSslFileName()
{
    return state().sslFile;
}

std::string NetResolveImports(void* handle, const std::vector<TNetImport>& table)
{
    // An empty table returns a non-empty message, so callers treat it as a failure like a missing
    // symbol.
    if (table.empty()) return "No import list specified";
    std::string missing;
    const std::uint32_t version = state().version;
    for (const TNetImport& e : table) {
        // Entries outside the loaded version's window are skipped and their targets left as they
        // were.
        if (version < e.lowest || version > e.highest) continue;
        void* p = dlsym(handle, e.name);
        if (!p) {
            // Missing names are collected with a trailing comma each, e.g. "A,B,"; an empty result
            // means every entry in range was found.
            missing += e.name;
            missing += ",";
            continue;
        }
        *e.target = p;
    }
    return missing;
}

bool NetLoadLibCrypto()
{
    // The application asks for libcrypto alone while sockets of other threads may load both.
    std::lock_guard lock(sslLock());
    LoadState& s = state();
    // Already loaded: nothing is re-checked, and the earlier version and file name stand.
    if (s.crypto) return true;
    // The failure marker is set before any attempt, so any throw below leaves it behind for
    // NetLoadLibSsl to refuse.
    s.version = kNetOsslLoadFailed;
    TNetSslLoadOptions& opt = NetSslLoadOptions();
    // Both flags set means skip3 is cancelled, so version 3 is tried again, and both are reset.
    if (opt.skip3 && opt.retry3) opt.skip3 = opt.retry3 = false;
    if (!opt.skip3) {
        // With an empty libFolder, dlopen searches its usual paths for the bare file name.
        s.cryptoFile = opt.libFolder + "libcrypto.so.3";
        s.major = 3;
        s.crypto = dlopen(s.cryptoFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!s.crypto) {
        s.cryptoFile = opt.libFolder + "libcrypto.so.1.1";
        s.major = 1;
        s.crypto = dlopen(s.cryptoFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!s.crypto) throw ENetLibeayException("Failed to load OpenSSL file " + s.cryptoFile);
    auto versionNum =
        reinterpret_cast<decltype(&::OpenSSL_version_num)>(dlsym(s.crypto, "OpenSSL_version_num"));
    // A library without OpenSSL_version_num is closed again and major is reset before the throw.
    if (!versionNum) {
        dlclose(s.crypto);
        s.crypto = nullptr;
        s.major = 0;
        throw ENetLibeayException("Failed to load OpenSSL file " + s.cryptoFile);
    }
    s.cryptoFile = moduleFileName(s.crypto, reinterpret_cast<void*>(versionNum), s.cryptoFile);
    s.version = static_cast<std::uint32_t>(versionNum());
    // A version outside the supported range closes the library; the message shows the version
    // found and the range in hex.
    if (s.version < kNetOsslMinVersion || s.version > kNetOsslMaxVersion) {
        const std::uint32_t found = s.version;
        dlclose(s.crypto);
        s.crypto = nullptr;
        s.version = kNetOsslLoadFailed;
        throw ENetLibeayException("Unsupported OpenSSL version (0x" + hex8(found) +
                                  ") !\r\nSupported versions are 0x" + hex8(kNetOsslMinVersion) + " - 0x" +
                                  hex8(kNetOsslMaxVersion) + "\r\nFileName: " + s.cryptoFile);
    }
    const std::string missing = NetResolveImports(s.crypto, cryptoTable());
    // The handle stays open here, but the failure marker makes NetLoadLibSsl refuse to go on.
    if (!missing.empty()) {
        s.version = kNetOsslLoadFailed;
        throw ENetSsleayException("Unable to load " + s.cryptoFile + ". Can not find: " + missing);
    }
    TNetSslFunctions& f = NetSsl();
    // For version 3 the exact numbers come from the library; for 1.1, minor is set to 1 and patch
    // stays 0.
    if (s.major >= 3 && f.OPENSSL_version_major) {
        s.major = f.OPENSSL_version_major();
        s.minor = f.OPENSSL_version_minor();
        s.patch = f.OPENSSL_version_patch();
        const char* pre = f.OPENSSL_version_pre_release();
        s.preRelease = pre ? pre : "";
    } else {
        s.minor = 1;
    }
    return true;
}

bool NetLoadLibSsl()
{
    std::lock_guard lock(sslLock());
    LoadState& s = state();
    if (s.ssl) return true;
    // libcrypto must come first: its version picks the libssl file and the import window.
    if (s.version == 0) throw ENetSsleayException("Must load libcrypto DLL before libssl DLL");
    if (s.version == kNetOsslLoadFailed)
        throw ENetSsleayException("Failed to load OpenSSL file " + s.cryptoFile);
    // Next to the libcrypto that loaded, named after its version (not after the name tried).
    const std::string folder = NetSslLoadOptions().libFolder.empty() ? std::string() : folderOf(s.cryptoFile);
    s.sslFile = folder + (s.version < 0x30000000 ? "libssl.so.1.1" : "libssl.so.3");
    s.ssl = dlopen(s.sslFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    // If libssl cannot be opened, libcrypto is closed too and version goes back to 0, so the next
    // NetLoadLibCrypto starts over.
    if (!s.ssl) {
        dlclose(s.crypto);
        s.crypto = nullptr;
        s.version = 0;
        throw ENetSsleayException("Failed to load OpenSSL file " + s.sslFile);
    }
    void* probe = dlsym(s.ssl, "SSL_new");
    s.sslFile = moduleFileName(s.ssl, probe, s.sslFile);
    const std::string missing = NetResolveImports(s.ssl, sslTable());
    if (!missing.empty())
        throw ENetSsleayException("Unable to load " + s.sslFile + ". Can not find: " + missing);
    return true;
}

namespace {
void refreshProviderFlags(LoadState& s)
{
    TNetSslFunctions& f = NetSsl();
    // No-op on 1.1, where OSSL_PROVIDER_available is not resolved.
    if (!f.OSSL_PROVIDER_available) return;
    s.legacyAvailable = f.OSSL_PROVIDER_available(nullptr, "legacy") == 1;
    s.fipsAvailable = f.OSSL_PROVIDER_available(nullptr, "fips") == 1;
}

bool loadProvidersLocked(LoadState& s, bool legacy, bool fips)
{
    TNetSslFunctions& f = NetSsl();
    // Returns false without loading when nothing is asked, the library is older than 3, or the
    // loader is missing; if legacy is asked, fips is ignored.
    if ((!legacy && !fips) || s.major < 3 || !f.OSSL_PROVIDER_load) return false;
    // The modules sit beside the library that was loaded, wherever that came from.
    const std::string folder = folderOf(s.cryptoFile);
    // The module search path is set only for an absolute folder, as "<folder>ossl-modules".
    if (!folder.empty() && folder.front() == '/' && f.OSSL_PROVIDER_set_default_search_path)
        f.OSSL_PROVIDER_set_default_search_path(nullptr, (folder + "ossl-modules").c_str());
    bool loaded = false;
    if (legacy) {
        // Loading any provider stops the implicit "default" one: load it first, explicitly.
        if (!s.defaultProvider) s.defaultProvider = f.OSSL_PROVIDER_load(nullptr, "default");
        if (!s.defaultProvider)
            throw ENetSsleayException("Unable to load OpenSSL default module: " + NetLastOpenSslErrorText());
        if (!s.legacyProvider) s.legacyProvider = f.OSSL_PROVIDER_load(nullptr, "legacy");
        loaded = s.legacyProvider != nullptr;
    } else {
        if (!s.fipsProvider) s.fipsProvider = f.OSSL_PROVIDER_load(nullptr, "fips");
        loaded = s.fipsProvider != nullptr;
    }
    // A failed load leaves errors on the queue; clearing them stops later error text from showing
    // them.
    if (!loaded) f.ERR_clear_error();
    refreshProviderFlags(s);
    return loaded;
}

void createAcmeNid(LoadState& s)
{
    TNetSslFunctions& f = NetSsl();
    if (!f.OBJ_create || !f.OBJ_sn2nid) return;
    // Known to newer libraries already; created once otherwise.
    s.acmeNid = f.OBJ_sn2nid("acmeIdentifier");
    // The object is created only when the name is unknown; either way the error queue is cleared,
    // so a failed look-up leaves nothing behind.
    if (s.acmeNid == NID_undef)
        s.acmeNid = f.OBJ_create("1.3.6.1.5.5.7.1.31", "acmeIdentifier", "X509v3 ACME Identifier");
    f.ERR_clear_error();
}
} // namespace

bool NetLoadProviders(bool legacy, bool fips)
{
    std::lock_guard lock(sslLock());
    LoadState& s = state();
    // Providers can only be loaded after NetLoadSsl, which also means the library is 3 or later
    // when loading goes ahead.
    if (s.initCount == 0) throw ENetSsleayException("OpenSSL not loaded");
    return loadProvidersLocked(s, legacy, fips);
}

bool NetLegacyProviderAvailable()
{
    return state().legacyAvailable;
}

bool NetFipsProviderAvailable()
{
    return state().fipsAvailable;
}

int NetAcmeIdentifierNid()
{
    // NID_undef until NetLoadSsl has run, and again after the last NetUnloadSsl.
    return state().initCount > 0 ? state().acmeNid : NID_undef;
}

bool NetBioShouldRetry(BIO* bio)
{
    // A null BIO reports no retry.
    return bio && NetSsl().BIO_test_flags(bio, ~0) & BIO_FLAGS_SHOULD_RETRY;
}

void NetOpenSslFree(void* p)
{
    if (p) NetSsl().CRYPTO_free(p, nullptr, 0);
}

EVP_PKEY* NetPKeyAddRef(EVP_PKEY* key)
{
    // The same pointer is returned, so a call can take a reference and pass the key on in one
    // step; a null key stays null.
    if (key) NetSsl().EVP_PKEY_up_ref(key);
    return key;
}

void* NetUiGetAppData(UI* ui)
{
    return NetSsl().UI_get_ex_data(ui, 0);
}

void NetCallFunc(void (*func)())
{
    if (func) func();
}

TNetDateTime NetAddHours(TNetDateTime dt, int hours)
{
    // Hours become fractions of a day: 36 hours adds 1.5, and -12 subtracts 0.5.
    return dt + hours / 24.0;
}

TNetDateTime NetAddMinutes(TNetDateTime dt, int minutes)
{
    // Minutes over 1440 a day: 90 minutes adds 0.0625.
    return dt + minutes / 1440.0;
}

void NetLoadSsl()
{
    std::lock_guard lock(sslLock());
    LoadState& s = state();
    // Only the first unbalanced call loads and prepares the libraries; later calls just count.
    if (s.initCount == 0) {
        NetLoadLibCrypto();
        NetLoadLibSsl();
        try {
            const auto tick = static_cast<std::uint32_t>(std::clock());
            // The clock tick is added to the random generator's seed once per load.
            NetSsl().RAND_seed(&tick, sizeof(tick));
        } catch (const std::exception&) {
            throw ENetSsleayException("Unable to initialise OpenSSL");
        }
        if (s.major >= 3) {
            // Provider flags are refreshed even when no provider is loaded here, so
            // NetLegacyProviderAvailable and NetFipsProviderAvailable reflect what the library
            // offers.
            if (NetSslLoadOptions().loadLegacyProvider) loadProvidersLocked(s, true, false);
            refreshProviderFlags(s);
        }
        createAcmeNid(s);
    }
    ++s.initCount;
}

namespace {
void unloadLibraries(LoadState& s)
{
    // Current libraries pin themselves in memory (their exit handlers stay valid); dlclose only
    // gives back our reference, and a later load binds everything again.
    TNetSslFunctions& f = NetSsl();
    // Providers are unloaded while libcrypto is still open, before the handles are closed.
    for (OSSL_PROVIDER** p : {&s.legacyProvider, &s.fipsProvider, &s.defaultProvider}) {
        if (*p && f.OSSL_PROVIDER_unload) f.OSSL_PROVIDER_unload(*p);
        *p = nullptr;
    }
    s.legacyAvailable = s.fipsAvailable = false;
    if (s.ssl) dlclose(s.ssl);
    if (s.crypto) dlclose(s.crypto);
    s.ssl = nullptr;
    s.crypto = nullptr;
    // Every resolved pointer is reset, so a member test such as in NetSslErrorCodeText sees
    // nothing loaded.
    NetSsl() = TNetSslFunctions{};
}
} // namespace

void NetUnloadSsl()
{
    std::lock_guard lock(sslLock());
    LoadState& s = state();
    // Calls beyond the loads they balance are ignored, and only the last one unloads.
    if (s.initCount == 0) return;
    if (--s.initCount > 0) return;
    unloadLibraries(s); // the loaded-version value stays as it was
}

void NetSslUnitEnd()
{
    std::lock_guard lock(sslLock());
    LoadState& s = state();
    // Runs only when no NetLoadSsl is outstanding; it also resets version and the file names, so
    // the next load starts from nothing.
    if (s.initCount != 0) return;
    unloadLibraries(s);
    s = LoadState{};
}

std::string NetOpenSslVersionText()
{
    try {
        // Loads libcrypto as a side effect, without counting it in initCount; if the load fails,
        // the text says so.
        NetLoadLibCrypto();
    } catch (const std::exception&) {
        return "Not Available";
    }
    const char* text = NetSsl().OpenSSL_version ? NetSsl().OpenSSL_version(OPENSSL_VERSION) : nullptr;
    return text ? text : "Not Available";
}

std::string NetSslErrorCodeText(unsigned long code)
{
    if (code == 0) return "No error returned";
    if (!NetSsl().ERR_error_string_n) return "Error loading OpenSSL, check version";
    char buf[128] = {};
    // Passing 127 keeps the text inside the 128-byte buffer, terminator included.
    NetSsl().ERR_error_string_n(code, buf, 127);
    return buf;
}

std::string NetLastOpenSslErrorText()
{
    if (!NetSsl().ERR_get_error) return "Error loading OpenSSL, check version";
    // Takes one code off the error queue; a zero code is passed on as it is.
    const unsigned long code = NetSsl().ERR_get_error();
    char buf[121] = {};
    NetSsl().ERR_error_string_n(code, buf, 120);
    return buf;
}

std::string NetOpenSslErrorText(bool allErrors)
{
    if (!NetSsl().ERR_get_error) return "Error loading OpenSSL, check version";
    unsigned long code = NetSsl().ERR_get_error();
    if (code == 0) return "No error returned";
    std::string text;
    char buf[121] = {};
    NetSsl().ERR_error_string_n(code, buf, 120);
    text = buf;
    // Only the first error is kept, and the rest of the queue is cleared.
    if (!allErrors) {
        NetSsl().ERR_clear_error();
        return text;
    }
    // Bounded: a broken library could keep the queue from ever running empty.
    for (int i = 0; i < 64 && (code = NetSsl().ERR_get_error()) != 0; ++i) {
        NetSsl().ERR_error_string_n(code, buf, 120);
        text += "\r\n";
        text += buf;
    }
    return text;
}

void NetRaiseOpenSslError(bool allErrors, const std::string& message)
{
    const std::string errors = NetOpenSslErrorText(allErrors);
    // Either form frames its text with CRLF, the caller's message on the line before the errors.
    if (message.empty()) throw ENetSsleayException("\r\n" + errors + "\r\n");
    throw ENetSsleayException("\r\n" + message + "\r\n" + errors + "\r\n");
}

std::string NetEvpDigestName(TEvpDigest digest)
{
    static const char* const names[] = {
        "Digest_md5",      "Digest_mdc2",     "Digest_sha1",      "Digest_sha224",   "Digest_sha256",
        "Digest_sha384",   "Digest_sha512",   "Digest_ripemd160", "Digest_sha3_224", "Digest_sha3_256",
        "Digest_sha3_384", "Digest_sha3_512", "Digest_shake128",  "Digest_shake256", "Digest_None"};
    const auto i = static_cast<std::size_t>(digest);
    // A code past the table, like one at its end, gives "Digest_None".
    return i < std::size(names) ? names[i] : "Digest_None";
}

std::string NetHashDigest(std::string_view data, TEvpDigest digest)
{
    NetLoadSsl();
    struct Reference
    {
        // Pairs the NetLoadSsl above with one NetUnloadSsl on every exit, thrown errors included.
        ~Reference() { NetUnloadSsl(); }
    } reference;
    TNetSslFunctions& f = NetSsl();
    decltype(&::EVP_md5) pick = nullptr;
    switch (digest) {
    case TEvpDigest::Digest_md5:
        pick = f.EVP_md5;
        break;
    case TEvpDigest::Digest_sha1:
        pick = f.EVP_sha1;
        break;
    case TEvpDigest::Digest_sha224:
        pick = f.EVP_sha224;
        break;
    case TEvpDigest::Digest_sha256:
        pick = f.EVP_sha256;
        break;
    case TEvpDigest::Digest_sha384:
        pick = f.EVP_sha384;
        break;
    case TEvpDigest::Digest_sha512:
        pick = f.EVP_sha512;
        break;
    case TEvpDigest::Digest_ripemd160:
        pick = f.EVP_ripemd160;
        break;
    case TEvpDigest::Digest_sha3_224:
        pick = f.EVP_sha3_224;
        break;
    case TEvpDigest::Digest_sha3_256:
        pick = f.EVP_sha3_256;
        break;
    case TEvpDigest::Digest_sha3_384:
        pick = f.EVP_sha3_384;
        break;
    case TEvpDigest::Digest_sha3_512:
        pick = f.EVP_sha3_512;
        break;
    case TEvpDigest::Digest_shake128:
        pick = f.EVP_shake128;
        break;
    case TEvpDigest::Digest_shake256:
        pick = f.EVP_shake256;
        break;
    default:
        // Digest_mdc2 and Digest_None leave pick null and end in EDigestException below.
        break; // MDC-2 is gone from current libraries
    }
    EVP_MD_CTX* ctx = f.EVP_MD_CTX_new();
    struct Free
    {
        EVP_MD_CTX* c;
        // Frees the context on every exit, including the unsupported-digest throw below it.
        ~Free() { NetSsl().EVP_MD_CTX_free(c); }
    } guard{ctx};
    if (!pick) throw EDigestException("Unsupported hash digest " + NetEvpDigestName(digest));
    const EVP_MD* md = pick();
    if (!md || f.EVP_DigestInit_ex(ctx, md, nullptr) == 0)
        NetRaiseOpenSslError(false, "Failed to initialise hash digest");
    if (f.EVP_DigestUpdate(ctx, data.data(), data.size()) == 0)
        NetRaiseOpenSslError(false, "Failed to update hash digest");
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (f.EVP_DigestFinal_ex(ctx, buf, &len) == 0)
        NetRaiseOpenSslError(false, "Failed to finalise hash digest");
    // The raw digest bytes, len long, e.g. 32 for SHA-256; no hex conversion.
    return std::string(reinterpret_cast<const char*>(buf), len);
}

const EVP_CIPHER* NetEvpCipherForType(std::uint32_t code)
{
    // Loads libcrypto only, without counting it in initCount.
    NetLoadLibCrypto();
    TNetSslFunctions& f = NetSsl();
    using TCipherGetter = const EVP_CIPHER* (*)();
    // Indexed by the code: AES-128, -192 and -256 in the seven modes, Blowfish, ChaCha20 and
    // triple DES. The IDEA codes that follow (31 to 34) name a cipher current libraries no
    // longer export, so they fall to the null cipher like every unknown code.
    const TCipherGetter table[] = {
        f.EVP_enc_null,       f.EVP_aes_128_cbc,    f.EVP_aes_128_cfb128, f.EVP_aes_128_ecb,
        f.EVP_aes_128_ofb,    f.EVP_aes_128_gcm,    f.EVP_aes_128_ocb,    f.EVP_aes_128_ccm,
        f.EVP_aes_192_cbc,    f.EVP_aes_192_cfb128, f.EVP_aes_192_ecb,    f.EVP_aes_192_ofb,
        f.EVP_aes_192_gcm,    f.EVP_aes_192_ocb,    f.EVP_aes_192_ccm,    f.EVP_aes_256_cbc,
        f.EVP_aes_256_cfb128, f.EVP_aes_256_ecb,    f.EVP_aes_256_ofb,    f.EVP_aes_256_gcm,
        f.EVP_aes_256_ocb,    f.EVP_aes_256_ccm,    f.EVP_bf_cbc,         f.EVP_bf_cfb64,
        f.EVP_bf_ecb,         f.EVP_bf_ofb,         f.EVP_chacha20,       f.EVP_des_ede3_cbc,
        f.EVP_des_ede3_cfb64, f.EVP_des_ede3_ecb,   f.EVP_des_ede3_ofb,
    };
    // The top bit is ignored: 0x80000001 and 1 both pick AES-128-CBC.
    const std::uint32_t index = code & 0x7FFFFFFF;
    const TCipherGetter getter = index < std::size(table) ? table[index] : nullptr;
    // A getter the library did not export is null in the table and also falls to the null cipher.
    return getter ? getter() : f.EVP_enc_null();
}

std::string NetEvpCipherNameForType(std::uint32_t code)
{
    // In the order of NetEvpCipherForType's table, IDEA's four codes after it.
    static const char* const names[] = {
        "none",         "AES-128-CBC", "AES-128-CFB", "AES-128-ECB",  "AES-128-OFB",  "AES-128-GCM",
        "AES-128-OCB",  "AES-128-CCM", "AES-192-CBC", "AES-192-CFB",  "AES-192-ECB",  "AES-192-OFB",
        "AES-192-GCM",  "AES-192-OCB", "AES-192-CCM", "AES-256-CBC",  "AES-256-CFB",  "AES-256-ECB",
        "AES-256-OFB",  "AES-256-GCM", "AES-256-OCB", "AES-256-CCM",  "BF-CBC",       "BF-CFB",
        "BF-ECB",       "BF-OFB",      "ChaCha20",    "DES-EDE3-CBC", "DES-EDE3-CFB", "DES-EDE3-ECB",
        "DES-EDE3-OFB", "IDEA-CBC",    "IDEA-CFB",    "IDEA-ECB",     "IDEA-OFB",
    };
    const std::uint32_t index = code & 0x7FFFFFFF;
    // A code past the names gives its number instead, e.g. "cipher type 40".
    return index < std::size(names) ? names[index] : "cipher type " + std::to_string(index);
}

bool Asn1TimeTextToDateTime(std::string_view t, int type, TNetDateTime& result)
{
    result = 0;
    // Shorter than ten characters is refused, and result stays 0 on every refusal.
    if (t.size() < 10) return false;
    auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        return true;
    };
    auto num = [&](std::size_t from, std::size_t count) {
        int v = 0;
        for (std::size_t i = from; i < from + count; ++i)
            v = v * 10 + (t[i] - '0');
        return v;
    };
    int year, month, day, hour, minute, second = 0;
    std::size_t pos;
    if (type == V_ASN1_UTCTIME) {
        if (!digits(0, 10)) return false;
        const std::time_t now = std::time(nullptr);
        std::tm tmNow{};
        gmtime_r(&now, &tmNow);
        // Two-digit years are placed around the current century: yy 49 becomes century + 49, and
        // yy 50 becomes century − 50.
        const int century = (tmNow.tm_year + 1900) / 100 * 100;
        const int yy = num(0, 2);
        year = yy + century - (yy > 49 ? 100 : 0);
        month = num(2, 2);
        day = num(4, 2);
        hour = num(6, 2);
        minute = num(8, 2);
        pos = 10;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        if (t.size() < 12 || !digits(0, 12)) return false;
        year = num(0, 4);
        month = num(4, 2);
        day = num(6, 2);
        hour = num(8, 2);
        minute = num(10, 2);
        pos = 12;
    } else {
        return false;
    }
    // Seconds are optional; without two digits after the minutes, second stays 0.
    if (digits(pos, 2)) second = num(pos, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Checks the day against the month, allowing 29 February only in leap years.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    result = NetEncodeDateTime(year, month, day, hour, minute, second);
    // A trailing 'Z' means no offset; a missing offset counts as none too.
    if (t.back() == 'Z') return true;
    std::size_t i = t.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(t[i - 1])))
        --i;
    // Only a run of trailing digits after '+' or '-' is an offset; one longer than four digits is
    // ignored.
    if (i == 0 || (t[i - 1] != '+' && t[i - 1] != '-')) return true;
    if (i == t.size() || t.size() - i > 4) return true;
    int d = num(i, t.size() - i);
    if (t[i - 1] == '-') d = -d;
    // The offset is added to the result: "+0130" gives 130, i.e. 1/24 + 30/1440 of a day, and
    // "-0530" gives -5/24 - 30/1440; out-of-range values are dropped.
    if (d != 0 && d >= -1200 && d <= 1300) result += (d / 100) / 24.0 + (d % 100) / 1440.0;
    return true;
}

bool Asn1TimeToDateTime(const ASN1_TIME* time, TNetDateTime& result)
{
    result = 0;
    if (!time) return false;
    TNetSslFunctions& f = NetSsl();
    const int len = f.ASN1_STRING_length(time);
    const unsigned char* data = f.ASN1_STRING_get0_data(time);
    // A null data pointer or text shorter than ten characters is refused before parsing.
    if (len < 10 || !data) return false;
    return Asn1TimeTextToDateTime(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)),
        f.ASN1_STRING_type(time), result);
}

std::string Asn1ToString(const ASN1_STRING* s)
{
    if (!s) return {};
    TNetSslFunctions& f = NetSsl();
    const int len = f.ASN1_STRING_length(s);
    const unsigned char* data = f.ASN1_STRING_get0_data(s);
    if (!data || len <= 0) return {};
    const std::string_view raw(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    switch (f.ASN1_STRING_type(s)) {
    // Octet strings become colon-separated upper-case hex: bytes 0A and FF give "0A:FF".
    case V_ASN1_OCTET_STRING: {
        std::string out;
        char buf[4];
        for (std::size_t i = 0; i < raw.size(); ++i) {
            std::snprintf(buf, sizeof(buf), "%02X", static_cast<unsigned char>(raw[i]));
            if (i) out += ':';
            out += buf;
        }
        return out;
    }
    case V_ASN1_BMPSTRING: {
        // Big-endian UTF-16 to the program's UTF-8 text.
        std::string out;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            char32_t c = (static_cast<unsigned char>(raw[i]) << 8) | static_cast<unsigned char>(raw[i + 1]);
            // A high surrogate joins a following low one: D83D DE00 gives 0x1F600. A lone
            // surrogate is encoded as it stands.
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
                const char32_t lo =
                    (static_cast<unsigned char>(raw[i + 2]) << 8) | static_cast<unsigned char>(raw[i + 3]);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            // UTF-8 takes one to four bytes depending on the code point range.
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    default:
        return std::string(raw); // UTF8String is already the program's encoding
    }
}

long NetSslCtxSetOptions(SSL_CTX* ctx, std::uint64_t options)
{
    return static_cast<long>(NetSsl().SSL_CTX_set_options(ctx, options));
}
long NetSslCtxSetMinProtoVersion(SSL_CTX* ctx, int version)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, version, nullptr);
}
long NetSslCtxSetMaxProtoVersion(SSL_CTX* ctx, int version)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr);
}
long NetSslCtxGetMinProtoVersion(SSL_CTX* ctx)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr);
}
long NetSslCtxGetMaxProtoVersion(SSL_CTX* ctx)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_GET_MAX_PROTO_VERSION, 0, nullptr);
}
long NetSslCtxSetMode(SSL_CTX* ctx, long mode)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, mode, nullptr);
}
long NetSslCtxSet0Chain(SSL_CTX* ctx, STACK_OF(X509) * chain)
{
    // The chain pointer is handed to the library as it stands; the 0 argument passes no copy
    // request.
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_CHAIN, 0, chain);
}
long NetSslCtxClearChainCerts(SSL_CTX* ctx)
{
    // Passing no chain removes the certificates set before.
    return NetSslCtxSet0Chain(ctx, nullptr);
}
long NetSslCtxSetSessCacheSize(SSL_CTX* ctx, long size)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, size, nullptr);
}
long NetSslCtxSetSessionCacheMode(SSL_CTX* ctx, long mode)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, mode, nullptr);
}
long NetSslSetTlsextHostName(SSL* ssl, const char* name)
{
    // The name is passed unchanged; the const_cast only fits SSL_ctrl's pointer parameter.
    return NetSsl().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                             const_cast<char*>(name));
}
long NetSslGetSecureRenegotiationSupport(SSL* ssl)
{
    return NetSsl().SSL_ctrl(ssl, SSL_CTRL_GET_RI_SUPPORT, 0, nullptr);
}

long NetSslCtxSetServerNameCallback(SSL_CTX* ctx, int (*callback)(SSL*, int*, void*))
{
    // The callback goes through the generic function-pointer type that SSL_CTX_callback_ctrl
    // takes.
    return NetSsl().SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_TLSEXT_SERVERNAME_CB,
                                          reinterpret_cast<void (*)()>(callback));
}

long NetSslCtxSetDhAuto(SSL_CTX* ctx, bool on)
{
    // The flag is passed as 1 or 0.
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_DH_AUTO, on ? 1 : 0, nullptr);
}

long NetSslCtxSessionHits(SSL_CTX* ctx)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_HIT, 0, nullptr);
}

long NetSslCtxSessionCount(SSL_CTX* ctx)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr);
}

long NetSslCtxSetStatusCallback(SSL_CTX* ctx, int (*callback)(SSL*, void*))
{
    return NetSsl().SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB,
                                          reinterpret_cast<void (*)()>(callback));
}

long NetSslCtxSetStatusType(SSL_CTX* ctx, int type)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TLSEXT_STATUS_REQ_TYPE, type, nullptr);
}

long NetSslCtxSetStatusArg(SSL_CTX* ctx, void* arg)
{
    return NetSsl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB_ARG, 0, arg);
}

long NetSslSetStatusTypeOcsp(SSL* ssl)
{
    return NetSsl().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_STATUS_REQ_TYPE, TLSEXT_STATUSTYPE_ocsp, nullptr);
}

std::string NetSslGetOcspResponse(SSL* ssl)
{
    unsigned char* bytes = nullptr;
    // The library writes its own buffer pointer into bytes and returns its length; the bytes are
    // copied out and stay owned by the session.
    const long len = NetSsl().SSL_ctrl(ssl, SSL_CTRL_GET_TLSEXT_STATUS_REQ_OCSP_RESP, 0, &bytes);
    // A missing or empty response gives an empty string.
    if (len <= 0 || !bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(len));
}

long NetSslSetOcspResponse(SSL* ssl, const std::string& der)
{
    // OpenSSL frees the buffer with the session, so it must come from OpenSSL's allocator.
    void* copy = NetSsl().CRYPTO_malloc(der.size(), nullptr, 0);
    // If the allocation fails, nothing is set and 0 is returned.
    if (!copy) return 0;
    std::memcpy(copy, der.data(), der.size());
    const long r =
        NetSsl().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_STATUS_REQ_OCSP_RESP, static_cast<long>(der.size()), copy);
    // Only on success does the session own the copy; otherwise it is freed here.
    if (r != 1) NetSsl().CRYPTO_free(copy, nullptr, 0);
    return r;
}

} // namespace sv
