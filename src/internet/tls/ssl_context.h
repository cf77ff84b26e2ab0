// TSslContext: one OpenSSL SSL_CTX and the settings it is built from, shared by TLS sockets.
//
// A context verifies by default: the peer's chain must lead to a trusted root (the system's
// store, or the CA file / folder / lines when given) and the TLS socket checks the host name;
// protocols from TLS 1.2 up; OpenSSL's default cipher list. Programs that really want less must
// say so through the properties.
#pragma once

#include "internet/tls/x509_base.h"
#include "internet/utils/net_critical_section.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sv {

class ESslContextException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TSslVerMethod
{
    sslVerSSL3,
    sslVerTLS1,
    sslVerTLS1_1,
    sslVerTLS1_2,
    sslVerTLS1_3,
    sslVerMax
};
int SslVerMethodProtocol(TSslVerMethod v);

enum class TSslSecLevel
{
    sslSecLevelAny,
    sslSecLevel80bits,
    sslSecLevel112bits,
    sslSecLevel128bits,
    sslSecLevel192bits,
    sslSecLevel256bits
};

// Ready-made protocol, level and cipher choices; sslCliSecIgnore uses the individual settings.
enum class TSslCliSecurity
{
    sslCliSecIgnore,
    sslCliSecNone,
    sslCliSecSsl3Only,
    sslCliSecTls1Only,
    sslCliSecTls11Only,
    sslCliSecTls12Only,
    sslCliSecTls13Only,
    sslCliSecTls1,
    sslCliSecTls11,
    sslCliSecTls12,
    sslCliSecBack,
    sslCliSecInter,
    sslCliSecHigh,
    sslCliSecHigh128,
    sslCliSecHigh192
};

// Verify-mode bits used when SslVerifyPeer is on (OpenSSL's SSL_VERIFY_* values).
constexpr int kSslVerifyMode_NONE = 0;
constexpr int kSslVerifyMode_PEER = 1;
constexpr int kSslVerifyMode_FAIL_IF_NO_PEER_CERT = 2;
constexpr int kSslVerifyMode_CLIENT_ONCE = 4;

// Host-name check flags (X509_CHECK_FLAG_*); NoHostCheck switches the check off entirely.
constexpr unsigned kSslNoHostCheck = 0xFFFFFFFF;

// The DH group a context offers DHE suites by default: the 4096-bit finite-field group of
// RFC 7919 ("ffdhe4096", generator 2), a published group whose prime anyone can check.
extern const char* const kSslBuiltinDHParams;

class TSslContext;

// A user of a context (a TLS socket) told when that context is destroyed, so that it never
// reaches for a context that is gone.
class TSslContextUser
{
public:
    virtual void SslContextFreed(TSslContext* context) = 0;

protected:
    ~TSslContextUser() = default;
};

class TSslContext
{
public:
    TSslContext();
    virtual ~TSslContext();
    TSslContext(const TSslContext&) = delete;
    TSslContext& operator=(const TSslContext&) = delete;

    // ---- settings (act at the next build) ----
    std::string SslCertFile;
    std::string SslCertLines;
    std::string SslPrivKeyFile;
    std::string SslPrivKeyLines;
    std::string SslPassPhrase;
    std::string SslCAFile;
    std::string SslCAPath;
    std::string SslCALines;
    std::string SslCRLFile; // PEM revocation lists; loading any turns the CRL check on
    std::string SslCRLPath; // a folder whose every file is read as a CRL file
    std::string SslDHParamFile;
    // Used when SslDHParamFile is empty; both empty = OpenSSL's own choice.
    std::string SslDHParamLines = kSslBuiltinDHParams;
    bool SslVerifyPeer = true;
    int SslVerifyPeerModes = kSslVerifyMode_PEER; // kSslVerifyMode_* bits
    int SslVerifyDepth = 9;
    unsigned SslCheckHostFlags = 0;   // X509_CHECK_FLAG_* bits, or kSslNoHostCheck
    unsigned long SslVerifyFlags = 0; // X509_V_FLAG_* bits
    TSslSecLevel SslSecLevel = TSslSecLevel::sslSecLevel80bits;
    std::uint64_t SslOptions2 = 0; // SSL_OP_* bits
    std::string SslCipherList = "DEFAULT";
    TSslVerMethod SslMinVersion = TSslVerMethod::sslVerTLS1_2;
    TSslVerMethod SslMaxVersion = TSslVerMethod::sslVerMax;
    std::vector<std::string> SslAlpnProtocols;
    // Client: ask for the server's stapled OCSP response; a staple saying "revoked" (or one that
    // does not verify) fails the handshake, a missing one does not.
    bool SslOcspStatus = false;
    long SslSessionCacheModes = 0; // SSL_SESS_CACHE_* bits; 0 leaves OpenSSL's mode
    int SslSessionCacheSize = 20480;
    std::uint32_t SslSessionTimeout = 0; // seconds; 0 = OpenSSL's default
    const std::string& SslDefaultSessionIDContext() const { return FSessionIdContext; }
    void SetSslDefaultSessionIDContext(const std::string& value); // at most 32 bytes are kept
    TSslCliSecurity SslCliSecurity() const { return FCliSecurity; }
    void SetSslCliSecurity(TSslCliSecurity value);
    std::function<void(TSslContext*)> OnBeforeInit;
    // A session left the internal cache (expired, flushed, or pushed out by a full cache); a handler
    // that keeps its own copy of sessions drops this one here.
    std::function<void(TSslContext* Sender, SSL_SESSION* SslSession)> OnRemoveSession;

    // ---- users told of the context's end ----
    void AttachSocket(TSslContextUser* user);
    void DetachSocket(TSslContextUser* user);

    // ---- life ----
    void SetUpContext();
    void ReleaseContext();
    bool IsBuilt() const { return FCtx != nullptr; }
    SSL_CTX* Handle() const { return FCtx; }
    TX509Base& OwnCert() { return FOwnCert; }

    // ---- loaders (the context must be built) ----
    void ReadCAFileAndPath(const std::string& file, const std::string& path);
    void ReadCALines(const std::string& text);
    void ReadCertFile(const std::string& name);
    void ReadCertLines(const std::string& text);
    void ReadKeyFile(const std::string& name);
    void ReadKeyLines(const std::string& text);
    // Offers SslAlpnProtocols (client) on the built context.
    void ApplyAlpnProtocols();
    void ReadCRLFile(const std::string& name);
    void ReadCRLFolder(const std::string& path);
    void ReadDHFile(const std::string& name);
    void ReadDHLines(const std::string& text);
    // True when the built context holds a certificate and the private key that belongs to it.
    bool HasMatchingKey() const;
    // The number of sessions resumed from this context's cache (server side).
    long SessionCacheHits() const;
    // The number of sessions held in the internal cache.
    long SessionCacheCount() const;
    // Drops the cached sessions that have expired by `at` (seconds since 1970; 0 drops them all).
    void FlushSessions(std::int64_t at);
    // The session-id context the built context carries: SslDefaultSessionIDContext, or, when that
    // is empty, the SHA-256 digest of the own certificate (so a server that asks for client
    // certificates can resume sessions without further setting). Empty when there is neither.
    const std::string& EffectiveSessionIDContext() const { return FEffectiveSidCtx; }

    unsigned long LastOpenSslCode = 0;
    std::string LastOpenSslText;
    [[noreturn]] void RaiseSslError(const std::string& customMsg);

private:
    void RequireBuilt() const;
    void ApplyVerifyMode();
    void ApplyProtocolSettings();
    void AddCrls(const std::string& text, const std::string& origin);
    void ApplySessionIdContext();
    static void RemoveSessionCallback(SSL_CTX* ctx, SSL_SESSION* session);
    std::string FEffectiveSidCtx;
    std::string FSessionIdContext;
    TSslCliSecurity FCliSecurity = TSslCliSecurity::sslCliSecIgnore;
    TNetCriticalSection FLock;
    SSL_CTX* FCtx = nullptr;
    TX509Base FOwnCert;
    bool FSslLoaded = false;
    std::set<TSslContextUser*> FUsers;
    bool FHasCert = false;
    bool FHasKey = false;
};

} // namespace sv
