// TSslContext: one OpenSSL SSL_CTX and the settings it is built from, shared by TLS sockets.
//
// A context verifies by default: the peer's chain must lead to a trusted root (the system's
// store, or the CA file / folder / lines when given, or the own certificate's chain when it has
// intermediates) and the TLS socket checks the host name;
// protocols from TLS 1.2 up; OpenSSL's default cipher list. Programs that really want less must
// say so through the properties.
#pragma once

#include "internet/tls/pem_reader.h"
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

// The protocol method of older settings. Only the SSL 2 members still mean something: a
// context set to one of them loads no DH parameters.
enum class TSslVersionMethod
{
    sslV2,
    sslV2_CLIENT,
    sslV2_SERVER,
    sslV3,
    sslV3_CLIENT,
    sslV3_SERVER,
    sslTLS_V1,
    sslTLS_V1_CLIENT,
    sslTLS_V1_SERVER,
    sslV23,
    sslV23_CLIENT,
    sslV23_SERVER,
    sslTLS_V1_1,
    sslTLS_V1_1_CLIENT,
    sslTLS_V1_1_SERVER,
    sslTLS_V1_2,
    sslTLS_V1_2_CLIENT,
    sslTLS_V1_2_SERVER,
    sslBestVer,
    sslBestVer_CLIENT,
    sslBestVer_SERVER
};

// Option names of older settings, kept with them and not applied (SslOptions2 holds the options
// that are).
enum class TSslOption
{
    sslOpt_CIPHER_SERVER_PREFERENCE,
    sslOpt_MICROSOFT_SESS_ID_BUG,
    sslOpt_NETSCAPE_CHALLENGE_BUG,
    sslOpt_NETSCAPE_REUSE_CIPHER_CHANGE_BUG,
    sslOpt_SSLREF2_REUSE_CERT_TYPE_BUG,
    sslOpt_MICROSOFT_BIG_SSLV3_BUFFER,
    sslOpt_MSIE_SSLV2_RSA_PADDING,
    sslOpt_SSLEAY_080_CLIENT_DH_BUG,
    sslOpt_TLS_D5_BUG,
    sslOpt_TLS_BLOCK_PADDING_BUG,
    sslOpt_TLS_ROLLBACK_BUG,
    sslOpt_NO_SSLv2,
    sslOpt_NO_SSLv3,
    sslOpt_NO_TLSv1,
    sslOpt_NO_TLSv1_1,
    sslOpt_NO_TLSv1_2,
    sslOpt_PKCS1_CHECK_1,
    sslOpt_PKCS1_CHECK_2,
    sslOpt_NETSCAPE_CA_DN_BUG,
    sslOpt_NETSCAPE_DEMO_CIPHER_CHANGE_BUG,
    sslOpt_NO_SESSION_RESUMPTION_ON_RENEGOTIATION,
    sslOpt_NO_TICKET,
    sslOpt_DONT_INSERT_EMPTY_FRAGMENTS,
    sslOpt_ALLOW_UNSAFE_LEGACY_RENEGOTIATION,
    sslOpt_LEGACY_SERVER_CONNECT,
    sslOpt_NO_COMPRESSION,
    sslOpt_COOKIE_EXCHANGE,
    sslOpt_CRYPTOPRO_TLSEXT_BUG,
    SslOpt_SINGLE_DH_USE,
    SslOpt_SINGLE_ECDH_USE
};
using TSslOptions = std::set<TSslOption>;

// The elliptic curve of older settings, kept and not applied: OpenSSL picks the key-exchange
// groups itself.
enum class TSslECDHMethod
{
    sslECDHNone,
    sslECDHAuto,
    sslECDH_P256,
    sslECDH_P384,
    sslECDH_P521
};

// Verify-mode bits used when SslVerifyPeer is on (OpenSSL's SSL_VERIFY_* values).
constexpr int kSslVerifyMode_NONE = 0;
constexpr int kSslVerifyMode_PEER = 1;
constexpr int kSslVerifyMode_FAIL_IF_NO_PEER_CERT = 2;
constexpr int kSslVerifyMode_CLIENT_ONCE = 4;

// Host-name check flags (X509_CHECK_FLAG_*); NoHostCheck switches the check off entirely.
constexpr unsigned kSslNoHostCheck = 0xFFFFFFFF;

// Certificate verification flags, each OpenSSL's X509_V_FLAG_ of the same name (CB_ISSUER_CHECK
// is 0 and so never comes back from the bits; SUITEB_128_LOS is the two SUITEB bits before it).
enum class TSslVerifyFlag
{
    sslX509_V_FLAG_CB_ISSUER_CHECK,
    sslX509_V_FLAG_USE_CHECK_TIME,
    sslX509_V_FLAG_CRL_CHECK,
    sslX509_V_FLAG_CRL_CHECK_ALL,
    sslX509_V_FLAG_IGNORE_CRITICAL,
    sslX509_V_FLAG_X509_STRICT,
    sslX509_V_FLAG_ALLOW_PROXY_CERTS,
    sslX509_V_FLAG_POLICY_CHECK,
    sslX509_V_FLAG_EXPLICIT_POLICY,
    sslX509_V_FLAG_INHIBIT_ANY,
    sslX509_V_FLAG_INHIBIT_MAP,
    sslX509_V_FLAG_NOTIFY_POLICY,
    sslX509_V_FLAG_EXTENDED_CRL_SUPPORT,
    sslX509_V_FLAG_USE_DELTAS,
    sslX509_V_FLAG_CHECK_SS_SIGNATURE,
    sslX509_V_FLAG_TRUSTED_FIRST,
    sslX509_V_FLAG_SUITEB_128_LOS_ONLY,
    sslX509_V_FLAG_SUITEB_192_LOS,
    sslX509_V_FLAG_SUITEB_128_LOS,
    sslX509_V_FLAG_PARTIAL_CHAIN,
    sslX509_V_FLAG_NO_ALT_CHAINS,
    sslX509_V_FLAG_NO_CHECK_TIME
};
using TSslVerifyFlags = std::set<TSslVerifyFlag>;
unsigned long SslVerifyFlagsToBits(const TSslVerifyFlags& flags);
TSslVerifyFlags SslVerifyFlagsFromBits(unsigned long bits);

// Host-name check flags: sslX509_NO_HOST_CHECK stands alone for kSslNoHostCheck and outweighs
// the others; each other is OpenSSL's X509_CHECK_FLAG_ of the same name.
enum class TSslCheckHostFlag
{
    sslX509_NO_HOST_CHECK,
    sslX509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT,
    sslX509_CHECK_FLAG_NO_WILDCARDS,
    sslX509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
    sslX509_CHECK_FLAG_MULTI_LABEL_WILDCARDS,
    sslX509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS,
    sslX509_CHECK_FLAG_NEVER_CHECK_SUBJECT
};
using TSslCheckHostFlags = std::set<TSslCheckHostFlag>;
unsigned SslCheckHostFlagsToBits(const TSslCheckHostFlags& flags);
TSslCheckHostFlags SslCheckHostFlagsFromBits(unsigned bits);

// Session-cache modes, each OpenSSL's SSL_SESS_CACHE_ of the same name.
enum class TSslSessCacheMode
{
    sslSESS_CACHE_CLIENT,
    sslSESS_CACHE_SERVER,
    sslSESS_CACHE_NO_AUTO_CLEAR,
    sslSESS_CACHE_NO_INTERNAL_LOOKUP,
    sslSESS_CACHE_NO_INTERNAL_STORE
};
using TSslSessCacheModes = std::set<TSslSessCacheMode>;
long SslSessCacheModesToBits(const TSslSessCacheModes& modes);
TSslSessCacheModes SslSessCacheModesFromBits(long bits);

// The DH group a context offers DHE suites by default: the 4096-bit finite-field group of
// RFC 7919 ("ffdhe4096", generator 2), a published group whose prime anyone can check.
extern const char* const kSslBuiltinDHParams;

// Opens a file BIO: mode 0 "r+b", 2 "rb", 3 "w+b", any other "w+". For the read modes 0 and 2
// the file must exist and hold at least 16 bytes. Raises ESslContextException ("File name not
// specified", "File not found \"name\"", "File empty \"name\"", "Error on opening file \"name\"").
BIO* OpenFileBio(const std::string& name, int mode);
// The whole file through a file BIO; "File empty \"name\"" when nothing could be read.
std::string ReadFileText(const std::string& name, int mode);
// The certificates (and, with wantCrl, revocation lists) of a PEM file; a block that does not
// read raises "Reading file of PEM certificates: <errors>, from: <name>".
TPemStack ReadCertFileStack(const std::string& name, bool wantCrl);
// The certificates of PEM text; a block that does not read raises "Reading list of PEM
// certificates: <errors>".
TPemStack ReadCertLinesStack(const std::string& text);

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

    // ---- settings that act at once on a built context (the setters take the lock) ----
    // A file or folder name that differs is loaded at once; lines are loaded only when no file
    // (for the CA lines: no CA file and no CA folder) is named. An empty name loads nothing.
    std::string SslCertFile() const { return ReadLocked(FCertFile); }
    void SetSslCertFile(const std::string& value);
    std::string SslCertLines() const { return ReadLocked(FCertLines); }
    void SetSslCertLines(const std::string& value);
    std::string SslPrivKeyFile() const { return ReadLocked(FPrivKeyFile); }
    void SetSslPrivKeyFile(const std::string& value);
    std::string SslPrivKeyLines() const { return ReadLocked(FPrivKeyLines); }
    void SetSslPrivKeyLines(const std::string& value);
    std::string SslCAFile() const { return ReadLocked(FCAFile); }
    void SetSslCAFile(const std::string& value);
    std::string SslCAPath() const { return ReadLocked(FCAPath); }
    void SetSslCAPath(const std::string& value);
    std::string SslCALines() const { return ReadLocked(FCALines); }
    void SetSslCALines(const std::string& value);
    std::string SslDHParamFile() const { return ReadLocked(FDHParamFile); }
    void SetSslDHParamFile(const std::string& value);
    // Used when SslDHParamFile is empty; both empty = OpenSSL's own choice.
    std::string SslDHParamLines() const { return ReadLocked(FDHParamLines); }
    void SetSslDHParamLines(const std::string& value);
    // Both set the built context's verify mode again.
    bool SslVerifyPeer() const { return ReadLocked(FVerifyPeer); }
    void SetSslVerifyPeer(bool value);
    int SslVerifyPeerModes() const { return ReadLocked(FVerifyPeerModes); } // kSslVerifyMode_* bits
    void SetSslVerifyPeerModes(int value);
    std::vector<std::string> SslAlpnProtocols() const { return ReadLocked(FAlpnProtocols); }
    void SetSslAlpnProtocols(const std::vector<std::string>& value);
    const std::string& SslDefaultSessionIDContext() const { return FSessionIdContext; }
    void SetSslDefaultSessionIDContext(const std::string& value); // at most 32 bytes are kept
    TSslCliSecurity SslCliSecurity() const { return FCliSecurity; }
    void SetSslCliSecurity(TSslCliSecurity value);

    // ---- settings that act at the next build ----
    std::string SslPassPhrase;
    std::string SslCRLFile; // PEM revocation lists; loading any turns the CRL check on
    std::string SslCRLPath; // a folder whose every file is read as a CRL file
    int SslVerifyDepth = 9;
    TSslSecLevel SslSecLevel = TSslSecLevel::sslSecLevel80bits;
    std::uint64_t SslOptions2 = 0; // SSL_OP_* bits
    std::string SslCipherList = "DEFAULT";
    TSslVerMethod SslMinVersion = TSslVerMethod::sslVerTLS1_2;
    TSslVerMethod SslMaxVersion = TSslVerMethod::sslVerMax;
    // Client: ask for the server's stapled OCSP response; a staple saying "revoked" (or one that
    // does not verify) fails the handshake, a missing one does not.
    bool SslOcspStatus = false;
    int SslSessionCacheSize = 20480;
    std::uint32_t SslSessionTimeout = 0; // seconds; 0 = OpenSSL's default
    // Sets kept as OpenSSL's bits; the getters give the set back from the bits.
    TSslVerifyFlags SslVerifyFlags() const { return SslVerifyFlagsFromBits(ReadLocked(FVerifyFlagBits)); }
    void SetSslVerifyFlags(const TSslVerifyFlags& value)
    {
        StoreLocked(FVerifyFlagBits, SslVerifyFlagsToBits(value));
    }
    unsigned long SslVerifyFlagBits() const { return ReadLocked(FVerifyFlagBits); }
    TSslCheckHostFlags SslCheckHostFlags() const
    {
        return SslCheckHostFlagsFromBits(ReadLocked(FCheckHostBits));
    }
    void SetSslCheckHostFlags(const TSslCheckHostFlags& value)
    {
        StoreLocked(FCheckHostBits, SslCheckHostFlagsToBits(value));
    }
    unsigned SslCheckHostBits() const { return ReadLocked(FCheckHostBits); } // or kSslNoHostCheck
    // Empty: the context caches the sessions of both sides, as a client must to resume.
    TSslSessCacheModes SslSessionCacheModes() const
    {
        return SslSessCacheModesFromBits(ReadLocked(FSessionCacheBits));
    }
    void SetSslSessionCacheModes(const TSslSessCacheModes& value)
    {
        StoreLocked(FSessionCacheBits, SslSessCacheModesToBits(value));
    }
    long SslSessionCacheModeBits() const { return ReadLocked(FSessionCacheBits); }
    // Stored under the lock; SslVersionMethod decides only whether DH parameters are loaded
    // (never for the SSL 2 methods), the other three take no effect on the context.
    TSslVersionMethod SslVersionMethod() const { return ReadLocked(FVersionMethod); }
    void SetSslVersionMethod(TSslVersionMethod value) { StoreLocked(FVersionMethod, value); }
    TSslOptions SslOptions() const { return ReadLocked(FOptions); }
    void SetSslOptions(const TSslOptions& value) { StoreLocked(FOptions, value); }
    TSslECDHMethod SslECDHMethod() const { return ReadLocked(FECDHMethod); }
    void SetSslECDHMethod(TSslECDHMethod value) { StoreLocked(FECDHMethod, value); }
    std::string SslCryptoGroups() const { return ReadLocked(FCryptoGroups); }
    void SetSslCryptoGroups(const std::string& value) { StoreLocked(FCryptoGroups, value); }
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
    // Adds each certificate of the list to the context's trust store (one already there is no
    // error); a missing list raises "No CA stack to load".
    void AddToTrustStore(const std::vector<X509*>* certs);
    // The file's or text's first certificate becomes the context's, the others join the trust
    // store. A block that does not read raises "Error on reading certificate file - <errors> -
    // <name>" or "Error on reading certificate lines - <errors>".
    void ReadCertFile(const std::string& name);
    void ReadCertLines(const std::string& text);
    void ReadKeyFile(const std::string& name);
    void ReadKeyLines(const std::string& text);
    // Puts what OwnCert() holds into the context: its certificate, its private key, and its
    // intermediates into the trust store, from where the chain sent with the certificate is
    // built. A build with intermediates trusts that chain alone: the CA file, folder and lines
    // and the system's store are left out, so a chain meant to be trusted carries its root.
    void ApplyOwnCert();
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
    template <class T> T ReadLocked(const T& field) const
    {
        std::lock_guard lock(FLock);
        return field;
    }
    template <class T> void StoreLocked(T& field, const T& value)
    {
        std::lock_guard lock(FLock);
        field = value;
    }
    // Takes OpenSSL's error queue into LastOpenSslCode and LastOpenSslText and gives the message
    // an exception carries.
    std::string TakeSslError(const std::string& customMsg);
    bool LoadsNoDHParams() const;
    void LoadDHParams(const std::string& text, const std::string& readError, const std::string& loadError);
    void RequireBuilt() const;
    void ApplyVerifyMode();
    void ApplyProtocolSettings();
    // Sets the versions, level and cipher list of the preset in force (not sslCliSecIgnore).
    void ApplyCliSecurityPreset();
    void UseCertificates(const std::string& text,
                         const std::function<std::string(const std::string&)>& failure);
    void ApplySessionIdContext();
    static void RemoveSessionCallback(SSL_CTX* ctx, SSL_SESSION* session);
    // After a new own certificate: the digest-made session-id context follows it.
    void RefreshSessionIdContext();
    std::string FCertFile;
    std::string FCertLines;
    std::string FPrivKeyFile;
    std::string FPrivKeyLines;
    std::string FCAFile;
    std::string FCAPath;
    std::string FCALines;
    std::string FDHParamFile;
    std::string FDHParamLines = kSslBuiltinDHParams;
    bool FVerifyPeer = true;
    int FVerifyPeerModes = kSslVerifyMode_PEER;
    std::vector<std::string> FAlpnProtocols;
    unsigned long FVerifyFlagBits = 0;
    unsigned FCheckHostBits = 0;
    long FSessionCacheBits = 0;
    std::string FEffectiveSidCtx;
    std::string FSessionIdContext;
    TSslCliSecurity FCliSecurity = TSslCliSecurity::sslCliSecIgnore;
    TSslVersionMethod FVersionMethod = TSslVersionMethod::sslBestVer;
    TSslOptions FOptions;
    TSslECDHMethod FECDHMethod = TSslECDHMethod::sslECDHNone;
    std::string FCryptoGroups = "P-256:X25519:P-384:P-512";
    mutable TNetCriticalSection FLock;
    SSL_CTX* FCtx = nullptr;
    TX509Base FOwnCert;
    bool FSslLoaded = false;
    std::set<TSslContextUser*> FUsers;
    bool FHasCert = false;
    bool FHasKey = false;
};

} // namespace sv
