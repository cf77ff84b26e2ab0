// Building an SSL_CTX from the context's settings.
#include "internet/tls/ssl_context.h"

#include "internet/tls/pem_reader.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sv {

namespace {

// Certificate, key, CRL and DH files are small; a huge file here is a mistake, not one of them.
constexpr std::uintmax_t kMaxPemFileSize = 16 * 1024 * 1024;

// OpenSSL's status type of a context that asks for no certificate status.
constexpr int kSslNoStatusType = -1;

// Wraps a file or folder name in double quotes for error messages.
std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

} // namespace

// Opens a file BIO by mode: 0 gives "r+b", 2 gives "rb", 3 gives "w+b", and any other gives "w+".
// The two read modes first check for a regular file of 16 bytes up to kMaxPemFileSize, so a
// missing, near-empty or oversized file gets its own message before the library is asked.
BIO* OpenFileBio(const std::string& name, int mode)
{
    if (name.empty()) throw ESslContextException("File name not specified");
    TNetSslFunctions& f = NetSsl();
    // A null function pointer means the library functions have not been loaded yet.
    if (!f.BIO_new_file) throw ESslContextException("OPENSSL not yet loaded");
    if (mode == 0 || mode == 2) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(name, ec))
            throw ESslContextException("File not found " + quoted(name));
        const auto size = std::filesystem::file_size(name, ec);
        // A failure to learn the size also lands here, since ec is tested together with the size.
        if (ec || size < 16) throw ESslContextException("File empty " + quoted(name));
        if (size > kMaxPemFileSize) throw ESslContextException("Error on opening file " + quoted(name));
    }
    // Paths are bytes here: the name goes to the library as it is.
    const char* how = mode == 0 ? "r+b" : mode == 2 ? "rb" : mode == 3 ? "w+b" : "w+";
    BIO* bio = f.BIO_new_file(name.c_str(), how);
    if (!bio) {
        // The failed open leaves an entry in the error queue; clearing it keeps that entry out of
        // later error texts.
        f.ERR_clear_error();
        throw ESslContextException("Error on opening file " + quoted(name));
    }
    return bio;
}

// Reads the whole file with one `BIO_read`. The length comes from the BIO's pending count after a
// reset, else from the file system, capped at kMaxPemFileSize. Example: a 1,300-byte file gives a
// 1,300-byte buffer, and the text is then cut to the bytes actually read. Zero bytes read, or a
// size that cannot be learned, throws "File empty".
std::string ReadFileText(const std::string& name, int mode)
{
    BIO* bio = OpenFileBio(name, mode);
    TNetSslFunctions& f = NetSsl();
    f.BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr);
    long length = f.BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr);
    if (length <= 0) {
        std::error_code ec;
        length = static_cast<long>(std::min(std::filesystem::file_size(name, ec), kMaxPemFileSize));
        if (ec) length = 0;
    }
    std::string text(static_cast<std::size_t>(std::max(0L, length)), '\0');
    const int got = text.empty() ? 0 : f.BIO_read(bio, text.data(), static_cast<int>(text.size()));
    f.BIO_free(bio);
    if (got <= 0) throw ESslContextException("File empty " + quoted(name));
    text.resize(static_cast<std::size_t>(got));
    return text;
}

// Reads a PEM file into a stack and throws with the joined block errors if any block failed. The
// returned stack, and with it the handles, belongs to the caller.
TPemStack ReadCertFileStack(const std::string& name, bool wantCrl)
{
    std::string errors;
    TPemStack stack = ReadPemStack(ReadFileText(name, 2), wantCrl, errors);
    if (!errors.empty())
        throw ESslContextException("Reading file of PEM certificates: " + errors + ", from: " + name);
    return stack;
}

// Does what ReadCertFileStack does, for text already in memory and for certificates only.
TPemStack ReadCertLinesStack(const std::string& text)
{
    std::string errors;
    TPemStack stack = ReadPemStack(text, false, errors);
    if (!errors.empty()) throw ESslContextException("Reading list of PEM certificates: " + errors);
    return stack;
}

namespace {

// One row of a table mapping an enum member to the OpenSSL bits it stands for.
template <class E> struct TBitEntry
{
    E member;
    unsigned long bits;
};

// A member mapped to 0 is accepted and adds nothing, and it never comes back from
// SslVerifyFlagsFromBits.
const TBitEntry<TSslVerifyFlag> kVerifyFlagBits[] = {
    {TSslVerifyFlag::sslX509_V_FLAG_CB_ISSUER_CHECK, 0},
    {TSslVerifyFlag::sslX509_V_FLAG_USE_CHECK_TIME, X509_V_FLAG_USE_CHECK_TIME},
    {TSslVerifyFlag::sslX509_V_FLAG_CRL_CHECK, X509_V_FLAG_CRL_CHECK},
    {TSslVerifyFlag::sslX509_V_FLAG_CRL_CHECK_ALL, X509_V_FLAG_CRL_CHECK_ALL},
    {TSslVerifyFlag::sslX509_V_FLAG_IGNORE_CRITICAL, X509_V_FLAG_IGNORE_CRITICAL},
    {TSslVerifyFlag::sslX509_V_FLAG_X509_STRICT, X509_V_FLAG_X509_STRICT},
    {TSslVerifyFlag::sslX509_V_FLAG_ALLOW_PROXY_CERTS, X509_V_FLAG_ALLOW_PROXY_CERTS},
    {TSslVerifyFlag::sslX509_V_FLAG_POLICY_CHECK, X509_V_FLAG_POLICY_CHECK},
    {TSslVerifyFlag::sslX509_V_FLAG_EXPLICIT_POLICY, X509_V_FLAG_EXPLICIT_POLICY},
    {TSslVerifyFlag::sslX509_V_FLAG_INHIBIT_ANY, X509_V_FLAG_INHIBIT_ANY},
    {TSslVerifyFlag::sslX509_V_FLAG_INHIBIT_MAP, X509_V_FLAG_INHIBIT_MAP},
    {TSslVerifyFlag::sslX509_V_FLAG_NOTIFY_POLICY, X509_V_FLAG_NOTIFY_POLICY},
    {TSslVerifyFlag::sslX509_V_FLAG_EXTENDED_CRL_SUPPORT, X509_V_FLAG_EXTENDED_CRL_SUPPORT},
    {TSslVerifyFlag::sslX509_V_FLAG_USE_DELTAS, X509_V_FLAG_USE_DELTAS},
    {TSslVerifyFlag::sslX509_V_FLAG_CHECK_SS_SIGNATURE, X509_V_FLAG_CHECK_SS_SIGNATURE},
    {TSslVerifyFlag::sslX509_V_FLAG_TRUSTED_FIRST, X509_V_FLAG_TRUSTED_FIRST},
    {TSslVerifyFlag::sslX509_V_FLAG_SUITEB_128_LOS_ONLY, X509_V_FLAG_SUITEB_128_LOS_ONLY},
    {TSslVerifyFlag::sslX509_V_FLAG_SUITEB_192_LOS, X509_V_FLAG_SUITEB_192_LOS},
    {TSslVerifyFlag::sslX509_V_FLAG_SUITEB_128_LOS, X509_V_FLAG_SUITEB_128_LOS},
    {TSslVerifyFlag::sslX509_V_FLAG_PARTIAL_CHAIN, X509_V_FLAG_PARTIAL_CHAIN},
    {TSslVerifyFlag::sslX509_V_FLAG_NO_ALT_CHAINS, X509_V_FLAG_NO_ALT_CHAINS},
    {TSslVerifyFlag::sslX509_V_FLAG_NO_CHECK_TIME, X509_V_FLAG_NO_CHECK_TIME},
};

const TBitEntry<TSslCheckHostFlag> kCheckHostBits[] = {
    {TSslCheckHostFlag::sslX509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT},
    {TSslCheckHostFlag::sslX509_CHECK_FLAG_NO_WILDCARDS, X509_CHECK_FLAG_NO_WILDCARDS},
    {TSslCheckHostFlag::sslX509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS},
    {TSslCheckHostFlag::sslX509_CHECK_FLAG_MULTI_LABEL_WILDCARDS, X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS},
    {TSslCheckHostFlag::sslX509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS, X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS},
    {TSslCheckHostFlag::sslX509_CHECK_FLAG_NEVER_CHECK_SUBJECT, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT},
};

const TBitEntry<TSslSessCacheMode> kSessCacheBits[] = {
    {TSslSessCacheMode::sslSESS_CACHE_CLIENT, SSL_SESS_CACHE_CLIENT},
    {TSslSessCacheMode::sslSESS_CACHE_SERVER, SSL_SESS_CACHE_SERVER},
    {TSslSessCacheMode::sslSESS_CACHE_NO_AUTO_CLEAR, SSL_SESS_CACHE_NO_AUTO_CLEAR},
    {TSslSessCacheMode::sslSESS_CACHE_NO_INTERNAL_LOOKUP, SSL_SESS_CACHE_NO_INTERNAL_LOOKUP},
    {TSslSessCacheMode::sslSESS_CACHE_NO_INTERNAL_STORE, SSL_SESS_CACHE_NO_INTERNAL_STORE},
};

// ORs the bits of each table row whose member is in the set; members without a row add nothing.
// Example: {CRL_CHECK, CRL_CHECK_ALL} gives X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL.
template <class E, std::size_t N>
unsigned long bitsOf(const std::set<E>& members, const TBitEntry<E> (&table)[N])
{
    unsigned long bits = 0;
    for (const auto& entry : table)
        if (members.count(entry.member)) bits |= entry.bits;
    return bits;
}

// A member whose bits are all set is in the set; one without bits never is.
template <class E, std::size_t N> std::set<E> membersOf(unsigned long bits, const TBitEntry<E> (&table)[N])
{
    std::set<E> members;
    for (const auto& entry : table)
        if (entry.bits != 0 && (bits & entry.bits) == entry.bits) members.insert(entry.member);
    return members;
}

} // namespace

unsigned long SslVerifyFlagsToBits(const TSslVerifyFlags& flags)
{
    return bitsOf(flags, kVerifyFlagBits);
}

TSslVerifyFlags SslVerifyFlagsFromBits(unsigned long bits)
{
    return membersOf(bits, kVerifyFlagBits);
}

// sslX509_NO_HOST_CHECK overrides every other member: the result is kSslNoHostCheck alone.
unsigned SslCheckHostFlagsToBits(const TSslCheckHostFlags& flags)
{
    if (flags.count(TSslCheckHostFlag::sslX509_NO_HOST_CHECK)) return kSslNoHostCheck;
    return static_cast<unsigned>(bitsOf(flags, kCheckHostBits));
}

TSslCheckHostFlags SslCheckHostFlagsFromBits(unsigned bits)
{
    // Only the exact kSslNoHostCheck value maps back to that member; any other value goes through
    // the table.
    if (bits == kSslNoHostCheck) return {TSslCheckHostFlag::sslX509_NO_HOST_CHECK};
    return membersOf(bits, kCheckHostBits);
}

// Session cache modes travel as a long, so the unsigned table bits are converted both ways.
long SslSessCacheModesToBits(const TSslSessCacheModes& modes)
{
    return static_cast<long>(bitsOf(modes, kSessCacheBits));
}

TSslSessCacheModes SslSessCacheModesFromBits(long bits)
{
    return membersOf(static_cast<unsigned long>(bits), kSessCacheBits);
}

// Maps a version member to OpenSSL's protocol number; sslVerMax and any member not listed give
// TLS1_3_VERSION. ApplyProtocolSettings passes 0 instead when sslVerMax is the maximum.
int SslVerMethodProtocol(TSslVerMethod v)
{
    switch (v) {
    case TSslVerMethod::sslVerSSL3:
        return SSL3_VERSION;
    case TSslVerMethod::sslVerTLS1:
        return TLS1_VERSION;
    case TSslVerMethod::sslVerTLS1_1:
        return TLS1_1_VERSION;
    case TSslVerMethod::sslVerTLS1_2:
        return TLS1_2_VERSION;
    default:
        return TLS1_3_VERSION;
    }
}

namespace {
// ApplyCliSecurityPreset puts this in front of the back, inter and high cipher lists.
const char* const kTls13Prefix =
    "TLS13-CHACHA20-POLY1305-SHA256:TLS13-AES-256-GCM-SHA384:TLS13-AES-128-GCM-SHA256:";
// Cipher list of the sslCliSecBack preset, in the order handed to `SSL_CTX_set_cipher_list`;
// entries starting with "!" exclude whole groups.
const char* const kBackCiphers = "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-"
                                 "GCM-SHA256:ECDHE-ECDSA-AES128-GCM-"
                                 "SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:DHE-RSA-"
                                 "AES128-GCM-SHA256:DHE-DSS-AES128-GCM-"
                                 "SHA256:kEDH+AESGCM:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:ECDHE-"
                                 "RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:"
                                 "ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA:"
                                 "ECDHE-ECDSA-AES256-SHA:DHE-RSA-AES128-"
                                 "SHA256:DHE-RSA-AES128-SHA:DHE-DSS-AES128-SHA256:DHE-RSA-AES256-SHA256:DHE-"
                                 "DSS-AES256-SHA:DHE-RSA-AES256-SHA:ECDHE-"
                                 "RSA-DES-CBC3-SHA:ECDHE-ECDSA-DES-CBC3-SHA:EDH-RSA-DES-CBC3-SHA:AES128-GCM-"
                                 "SHA256:ES256-GCM-SHA384:AES128-SHA256:"
                                 "AES256-SHA256:AES128-SHA:AES256-SHA:AES:DES-CBC3-SHA:HIGH:SEED:!aNULL:!"
                                 "eNULL:!EXPORT:!DES:!RC4:!MD5:!PSK:!RSAPSK:"
                                 "!aDH:!aECDH:!EDH-DSS-DES-CBC3-SHA:!KRB5-DES-CBC3-SHA:!SRP";
// Cipher list of the sslCliSecInter preset; the closing "!DSS" excludes DSS-authenticated suites.
const char* const kInterCiphers = "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-"
                                  "AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-"
                                  "SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-"
                                  "AES128-GCM-SHA256:DHE-RSA-AES256-GCM-"
                                  "SHA384:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-"
                                  "AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-"
                                  "AES128-SHA:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-"
                                  "AES256-SHA:DHE-RSA-AES128-SHA256:DHE-RSA-"
                                  "AES128-SHA:DHE-RSA-AES256-SHA256:DHE-RSA-AES256-SHA:ECDHE-ECDSA-DES-CBC3-"
                                  "SHA:ECDHE-RSA-DES-CBC3-SHA:EDH-RSA-DES-"
                                  "CBC3-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA256:AES256-SHA256:"
                                  "AES128-SHA:AES256-SHA:DES-CBC3-SHA:!DSS";
// Cipher list shared by the sslCliSecHigh, High128 and High192 presets, which differ only in
// security level.
const char* const kHighCiphers = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-"
                                 "CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-"
                                 "POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-"
                                 "ECDSA-AES256-SHA384:ECDHE-RSA-AES256-"
                                 "SHA384:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256";
} // namespace

const char* const kSslBuiltinDHParams = "-----BEGIN DH PARAMETERS-----\r\n"
                                        "MIICCAKCAgEA//////////+t+FRYortKmq/cViAnPTzx2LnFg84tNpWp4TZBFGQz\r\n"
                                        "+8yTnc4kmz75fS/jY2MMddj2gbICrsRhetPfHtXV/WVhJDP1H18GbtCFY2VVPe0a\r\n"
                                        "87VXE15/V8k1mE8McODmi3fipona8+/och3xWKE2rec1MKzKT0g6eXq8CrGCsyT7\r\n"
                                        "YdEIqUuyyOP7uWrat2DX9GgdT0Kj3jlN9K5W7edjcrsZCwenyO4KbXCeAvzhzffi\r\n"
                                        "7MA0BM0oNC9hkXL+nOmFg/+OTxIy7vKBg8P+OxtMb61zO7X8vC7CIAXFjvGDfRaD\r\n"
                                        "ssbzSibBsu/6iGtCOGEfz9zeNVs7ZRkDW7w09N75nAI4YbRvydbmyQd62R0mkff3\r\n"
                                        "7lmMsPrBhtkcrv4TCYUTknC0EwyTvEN5RPT9RFLi103TZPLiHnH1S/9croKrnJ32\r\n"
                                        "nuhtK8UiNjoNq8Uhl5sN6todv5pC1cRITgq80Gv6U93vPBsg7j/VnXwl5B0rZp4e\r\n"
                                        "8W5vUsMWTfT7eTDp5OWIV7asfV9C1p9tGHdjzx1VA0AEh/VbpX4xzHpxNciG77Qx\r\n"
                                        "iu1qHgEtnmgyqQdgCpGBMMRtx3j5ca0AOAkpmaMzy4t6Gh25PXFAADwqTs6p+Y0K\r\n"
                                        "zAqCkc3OyX3Pjsm1Wn+IpGtNtahR9EGC4caKAH5eZV9q//////////8CAQI=\r\n"
                                        "-----END DH PARAMETERS-----\r\n";

TSslContext::TSslContext() = default;

// With no context built yet, the name is only stored for SetUpContext. Otherwise the file is read
// at once and, since the certificate changed, a derived session id context is renewed.
void TSslContext::SetSslCertFile(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FCertFile) return;
    FCertFile = value;
    if (!FCtx) return;
    ReadCertFile(FCertFile);
    RefreshSessionIdContext();
}

// Lines apply at once only while no certificate file is set, the same precedence SetUpContext
// uses.
void TSslContext::SetSslCertLines(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FCertLines) return;
    FCertLines = value;
    if (!FCtx || !FCertFile.empty()) return;
    ReadCertLines(FCertLines);
    RefreshSessionIdContext();
}

void TSslContext::SetSslPrivKeyFile(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FPrivKeyFile) return;
    FPrivKeyFile = value;
    if (FCtx) ReadKeyFile(FPrivKeyFile);
}

// Key lines yield to a key file, as in SetUpContext.
void TSslContext::SetSslPrivKeyLines(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FPrivKeyLines) return;
    FPrivKeyLines = value;
    if (FCtx && FPrivKeyFile.empty()) ReadKeyLines(FPrivKeyLines);
}

// An empty value is stored but nothing is read, so CA material already in the store stays there.
void TSslContext::SetSslCAFile(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FCAFile) return;
    FCAFile = value;
    if (FCtx && !value.empty()) ReadCAFileAndPath(FCAFile, FCAPath);
}

// The file and folder are loaded together, each passed to the library as null when empty.
void TSslContext::SetSslCAPath(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FCAPath) return;
    FCAPath = value;
    if (FCtx && !value.empty()) ReadCAFileAndPath(FCAFile, FCAPath);
}

// CA lines apply at once only while neither a CA file nor a CA folder is set.
void TSslContext::SetSslCALines(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FCALines) return;
    FCALines = value;
    if (FCtx && FCAFile.empty() && FCAPath.empty()) ReadCALines(FCALines);
}

void TSslContext::SetSslDHParamFile(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FDHParamFile) return;
    FDHParamFile = value;
    if (FCtx) ReadDHFile(FDHParamFile);
}

// DH lines yield to a DH file, as in SetUpContext.
void TSslContext::SetSslDHParamLines(const std::string& value)
{
    std::lock_guard lock(FLock);
    if (value == FDHParamLines) return;
    FDHParamLines = value;
    if (FCtx && FDHParamFile.empty()) ReadDHLines(FDHParamLines);
}

// Takes effect at once on a built context; before a build, ApplyVerifyMode does nothing and
// SetUpContext applies the value.
void TSslContext::SetSslVerifyPeer(bool value)
{
    std::lock_guard lock(FLock);
    FVerifyPeer = value;
    ApplyVerifyMode();
}

// 0 stands for plain SSL_VERIFY_PEER in ApplyVerifyMode.
void TSslContext::SetSslVerifyPeerModes(int value)
{
    std::lock_guard lock(FLock);
    FVerifyPeerModes = value;
    ApplyVerifyMode();
}

// An empty list is applied too, taking back any earlier offer.
void TSslContext::SetSslAlpnProtocols(const std::vector<std::string>& value)
{
    std::lock_guard lock(FLock);
    if (value == FAlpnProtocols) return;
    FAlpnProtocols = value;
    if (FCtx) ApplyAlpnProtocols();
}

// A context derived from the certificate digest has to follow certificate changes. An explicit
// context does not depend on the certificate and is left as it is.
void TSslContext::RefreshSessionIdContext()
{
    if (FCtx && FSessionIdContext.empty()) ApplySessionIdContext();
}

void TSslContext::SetSslDefaultSessionIDContext(const std::string& value)
{
    std::lock_guard lock(FLock);
    // The value is cut before comparing: a 40-byte value keeps its first 32 bytes, and a later
    // value sharing those 32 bytes counts as unchanged.
    const std::string cut = value.substr(0, SSL_MAX_SID_CTX_LENGTH);
    if (cut == FSessionIdContext) return;
    FSessionIdContext = cut;
    if (FCtx) ApplySessionIdContext();
}

// Sets the explicit session id context, else one derived from the context's certificate, else an
// empty one. FEffectiveSidCtx records what was actually set.
void TSslContext::ApplySessionIdContext()
{
    TNetSslFunctions& f = NetSsl();
    std::string sid = FSessionIdContext;
    if (sid.empty()) {
        // A session is bound to the certificate it was made under: another server certificate
        // (another service) gets another context and never resumes this one's sessions.
        if (X509* cert = f.SSL_CTX_get0_certificate(FCtx)) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned len = 0;
            // A SHA-256 digest is 32 bytes, which SSL_MAX_SID_CTX_LENGTH (32) takes whole. A
            // failed digest leaves the context empty and the error queue cleared.
            if (f.X509_digest(cert, f.EVP_sha256(), md, &len) == 1)
                sid.assign(reinterpret_cast<const char*>(md),
                           std::min<unsigned>(len, SSL_MAX_SID_CTX_LENGTH));
            else
                f.ERR_clear_error();
        }
    }
    if (f.SSL_CTX_set_session_id_context(FCtx, reinterpret_cast<const unsigned char*>(sid.data()),
                                         static_cast<unsigned>(sid.size())) != 1)
        RaiseSslError("ssl_ctx_set_session_id_context failed");
    FEffectiveSidCtx = sid;
}

// Finds the context through ex_data slot 0, which SetUpContext fills. A cleared slot or no handler
// makes it return at once.
void TSslContext::RemoveSessionCallback(SSL_CTX* ctx, SSL_SESSION* session)
{
    auto* self = static_cast<TSslContext*>(NetSsl().SSL_CTX_get_ex_data(ctx, 0));
    if (!self || !self->OnRemoveSession) return;
    try {
        self->OnRemoveSession(self, session);
    } catch (const std::exception&) {
        // Nothing may unwind through OpenSSL; the session is gone from the cache either way.
    }
}

// sslCliSecIgnore leaves the current versions, level and ciphers as they are. Any other value
// overwrites them at once and, on a built context, applies them.
void TSslContext::SetSslCliSecurity(TSslCliSecurity value)
{
    std::lock_guard lock(FLock);
    if (value == FCliSecurity) return;
    FCliSecurity = value;
    if (value == TSslCliSecurity::sslCliSecIgnore) return;
    ApplyCliSecurityPreset();
    if (FCtx) ApplyProtocolSettings();
}

// Resets to the common values, then overwrites them per preset. sslCliSecTls11 and any member not
// listed keep the common values: TLS 1.0 up to the highest version, any level, and "ALL".
void TSslContext::ApplyCliSecurityPreset()
{
    const TSslCliSecurity value = FCliSecurity;
    using V = TSslVerMethod;
    using L = TSslSecLevel;
    SslMinVersion = V::sslVerTLS1;
    SslMaxVersion = V::sslVerMax;
    SslCipherList = "ALL";
    SslSecLevel = L::sslSecLevelAny;
    auto set = [&](V min, V max, L level, std::string ciphers) {
        SslMinVersion = min;
        SslMaxVersion = max;
        SslSecLevel = level;
        SslCipherList = std::move(ciphers);
    };
    // Example: sslCliSecHigh sets the cipher list to this prefix followed by kHighCiphers.
    const std::string p = kTls13Prefix;
    switch (value) {
    case TSslCliSecurity::sslCliSecNone:
        set(V::sslVerSSL3, V::sslVerMax, L::sslSecLevelAny, "ALL");
        break;
    case TSslCliSecurity::sslCliSecSsl3Only:
        set(V::sslVerSSL3, V::sslVerSSL3, L::sslSecLevelAny, "ALL");
        break;
    case TSslCliSecurity::sslCliSecTls1Only:
        set(V::sslVerTLS1, V::sslVerTLS1, L::sslSecLevel112bits, "ALL");
        break;
    case TSslCliSecurity::sslCliSecTls11Only:
        set(V::sslVerTLS1_1, V::sslVerTLS1_1, L::sslSecLevel112bits, "ALL");
        break;
    case TSslCliSecurity::sslCliSecTls12Only:
        set(V::sslVerTLS1_2, V::sslVerTLS1_2, L::sslSecLevel112bits, "ALL");
        break;
    case TSslCliSecurity::sslCliSecTls13Only:
        set(V::sslVerTLS1_3, V::sslVerTLS1_3, L::sslSecLevel112bits, "ALL");
        break;
    case TSslCliSecurity::sslCliSecTls1:
        set(V::sslVerTLS1, V::sslVerMax, L::sslSecLevel80bits, "ALL");
        break;
    case TSslCliSecurity::sslCliSecTls11:
        break; // the common values above
    case TSslCliSecurity::sslCliSecTls12:
        set(V::sslVerTLS1_2, V::sslVerMax, L::sslSecLevel112bits, "ALL");
        break;
    case TSslCliSecurity::sslCliSecBack:
        set(V::sslVerTLS1, V::sslVerMax, L::sslSecLevel80bits, p + kBackCiphers);
        break;
    case TSslCliSecurity::sslCliSecInter:
        set(V::sslVerTLS1_1, V::sslVerMax, L::sslSecLevel112bits, p + kInterCiphers);
        break;
    case TSslCliSecurity::sslCliSecHigh:
        set(V::sslVerTLS1_2, V::sslVerMax, L::sslSecLevel112bits, p + kHighCiphers);
        break;
    case TSslCliSecurity::sslCliSecHigh128:
        set(V::sslVerTLS1_2, V::sslVerMax, L::sslSecLevel128bits, p + kHighCiphers);
        break;
    case TSslCliSecurity::sslCliSecHigh192:
        set(V::sslVerTLS1_2, V::sslVerMax, L::sslSecLevel192bits, p + kHighCiphers);
        break;
    default:
        break;
    }
}

// The user set is swapped out under the lock and users are told after it is released, so a user
// calling DetachSocket meanwhile finds an empty set. Only then is the context freed.
TSslContext::~TSslContext()
{
    std::set<TSslContextUser*> users;
    {
        std::lock_guard lock(FLock);
        users.swap(FUsers);
    }
    for (TSslContextUser* user : users)
        user->SslContextFreed(this);
    ReleaseContext();
}

// Null users are ignored; a user attached twice is held once.
void TSslContext::AttachSocket(TSslContextUser* user)
{
    std::lock_guard lock(FLock);
    if (user) FUsers.insert(user);
}

void TSslContext::DetachSocket(TSslContextUser* user)
{
    std::lock_guard lock(FLock);
    FUsers.erase(user);
}

// Stores the code of the earliest queued error (0 when ERR_peek_error is not loaded) and the error
// text, prefixed with customMsg when one is given. The result is that text framed by CR-LF pairs.
std::string TSslContext::TakeSslError(const std::string& customMsg)
{
    LastOpenSslCode = NetSsl().ERR_peek_error ? NetSsl().ERR_peek_error() : 0;
    LastOpenSslText = NetOpenSslErrorText(false);
    if (!customMsg.empty()) LastOpenSslText = customMsg + " - " + LastOpenSslText;
    return "\r\n" + LastOpenSslText + "\r\n";
}

void TSslContext::RaiseSslError(const std::string& customMsg)
{
    throw ESslContextException(TakeSslError(customMsg));
}

// Guard for the Read and Apply members that need a built context.
void TSslContext::RequireBuilt() const
{
    if (!FCtx) throw ESslContextException("SSL context not initialized");
}

void TSslContext::ReleaseContext()
{
    std::lock_guard lock(FLock);
    if (FCtx) {
        // Freeing empties the cache: the handler hears of no session of a context that is going.
        NetSsl().SSL_CTX_set_ex_data(FCtx, 0, nullptr);
        NetSsl().SSL_CTX_sess_set_remove_cb(FCtx, nullptr);
        NetSsl().SSL_CTX_free(FCtx);
        FCtx = nullptr;
    }
    // The unload matches the single load SetUpContext made for this context.
    if (FSslLoaded) {
        FSslLoaded = false;
        NetUnloadSsl();
    }
}

// Builds or rebuilds the context. The SSL_CTX is created once and kept across builds. Each build
// applies, in order, protocol settings, own key and certificate, trust, the key check, verify
// flags, CRLs, DH parameters, verify mode, session cache, session id context, ALPN and OCSP. Any
// failure frees the context and rethrows, so the next build starts from a new one.
void TSslContext::SetUpContext()
{
    if (!FSslLoaded) {
        NetLoadSsl();
        FSslLoaded = true;
    }
    std::lock_guard lock(FLock);
    TNetSslFunctions& f = NetSsl();
    if (!FCtx) {
        FCtx = f.SSL_CTX_new(f.TLS_method());
        if (!FCtx) throw ESslContextException("Failed to initialize context");
    }
    try {
        // OnBeforeInit runs before any setting is applied, so changes it makes to the public
        // settings are used by this build.
        if (OnBeforeInit) OnBeforeInit(this);
        // A preset holds at every build: versions, level and ciphers changed since it was chosen
        // are set back to its own.
        if (FCliSecurity != TSslCliSecurity::sslCliSecIgnore) ApplyCliSecurityPreset();
        ApplyProtocolSettings();
        // Own key and certificate (a client that is asked for one, or a server): what the own
        // certificate object holds, else the files or lines.
        FHasCert = FHasKey = false;
        const bool ownChain = FOwnCert.HasIntermediates();
        // The key is read before the certificate; SSL_CTX_check_private_key compares the two
        // further down.
        if (!FOwnCert.HasKey()) {
            if (!FPrivKeyFile.empty())
                ReadKeyFile(FPrivKeyFile);
            else
                ReadKeyLines(FPrivKeyLines);
        }
        // A chain alone in the object counts as held: then no certificate file or lines are read,
        // even with no certificate in the object.
        if (FOwnCert.HasCert() || FOwnCert.HasKey() || ownChain) ApplyOwnCert();
        if (!FOwnCert.HasCert() && !ownChain) {
            if (!FCertFile.empty())
                ReadCertFile(FCertFile);
            else
                ReadCertLines(FCertLines);
        }
        // Trust: the given CA material, else the system's store. A context with an own chain
        // trusts that chain alone, which ApplyOwnCert put in the store.
        if (!ownChain) {
            // A CA file or folder comes before CA lines. With no CA material at all, the default
            // verify paths are tried and a failure there is dropped.
            if (!FCAFile.empty() || !FCAPath.empty())
                ReadCAFileAndPath(FCAFile, FCAPath);
            else if (!FCALines.empty())
                ReadCALines(FCALines);
            else if (f.SSL_CTX_set_default_verify_paths(FCtx) != 1)
                f.ERR_clear_error();
        }
        // A key that is not the certificate's would fail every handshake later with a vaguer text.
        if (FHasCert && FHasKey && f.SSL_CTX_check_private_key(FCtx) != 1)
            RaiseSslError("Private key does not match the certificate");
        // 0 leaves the store's flags as they are.
        if (FVerifyFlagBits != 0) f.X509_STORE_set_flags(f.SSL_CTX_get_cert_store(FCtx), FVerifyFlagBits);
        if (!SslCRLFile.empty()) ReadCRLFile(SslCRLFile);
        // Lists are loaded after the trust material, into the same store.
        if (!SslCRLPath.empty()) ReadCRLFolder(SslCRLPath);
        // A preset picks its own suites: the DH parameters belong to the individual settings.
        if (FCliSecurity == TSslCliSecurity::sslCliSecIgnore) {
            if (!FDHParamFile.empty())
                ReadDHFile(FDHParamFile);
            else if (!FDHParamLines.empty())
                ReadDHLines(FDHParamLines);
            else
                NetSslCtxSetDhAuto(FCtx, true);
        }
        // SSL_MODE_AUTO_RETRY makes reads retry internally after non-application records instead
        // of returning a want-read.
        NetSslCtxSetMode(FCtx, SSL_MODE_AUTO_RETRY);
        ApplyVerifyMode();
        // The client bit is what makes OpenSSL report a client's new sessions (resumption).
        NetSslCtxSetSessionCacheMode(
            FCtx, FSessionCacheBits != 0 ? FSessionCacheBits : SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_CLIENT);
        // FSessionCacheBits 0 stands for server and client caching together. The ex_data slot and
        // remove callback are set only when sessions are stored internally, since only then are
        // sessions removed from this cache.
        if (!(FSessionCacheBits & SSL_SESS_CACHE_NO_INTERNAL_STORE)) {
            if (f.SSL_CTX_set_ex_data(FCtx, 0, this) != 1) RaiseSslError("SSL_CTX_set_ex_data failed");
            f.SSL_CTX_sess_set_remove_cb(FCtx, &TSslContext::RemoveSessionCallback);
            // 20480 is OpenSSL's default cache size, so only another size is set.
            if (SslSessionCacheSize != 20480) NetSslCtxSetSessCacheSize(FCtx, SslSessionCacheSize);
        }
        // 0 keeps the library's default session timeout.
        if (SslSessionTimeout != 0) f.SSL_CTX_set_timeout(FCtx, static_cast<long>(SslSessionTimeout));
        // Comes after the certificate steps so that a derived context uses the certificate now in
        // the context.
        ApplySessionIdContext();
        ApplyAlpnProtocols();
        // A client then asks every server for its stapled OCSP response; the TLS socket's status
        // callback checks it.
        NetSslCtxSetStatusType(FCtx, SslOcspStatus ? TLSEXT_STATUSTYPE_ocsp : kSslNoStatusType);
        NetSslCtxSetStatusArg(FCtx, SslOcspStatus ? this : nullptr);
    } catch (...) {
        // The half-built context is dropped so no partial settings survive into the next build.
        f.SSL_CTX_free(FCtx);
        FCtx = nullptr;
        throw;
    }
}

// Applies security level, version bounds, options and cipher list, in that order, to the built
// context.
void TSslContext::ApplyProtocolSettings()
{
    TNetSslFunctions& f = NetSsl();
    f.SSL_CTX_set_security_level(FCtx, static_cast<int>(SslSecLevel));
    // Bounds the wrong way round are left alone rather than guessed at.
    if (SslMaxVersion >= SslMinVersion) {
        // Example: min sslVerTLS1_2 and max sslVerMax set TLS1_2_VERSION and 0, and a maximum of 0
        // lets OpenSSL go up to the highest version it supports.
        NetSslCtxSetMinProtoVersion(FCtx, SslVerMethodProtocol(SslMinVersion));
        NetSslCtxSetMaxProtoVersion(
            FCtx, SslMaxVersion == TSslVerMethod::sslVerMax ? 0 : SslVerMethodProtocol(SslMaxVersion));
    }
    // Options are added only when nonzero; a result of 0 from setting them counts as failure.
    if (SslOptions2 != 0 && NetSslCtxSetOptions(FCtx, SslOptions2) == 0)
        throw ESslContextException("Failed to set context options");
    if (SslCipherList.empty()) throw ESslContextException("Cipher list empty");
    if (f.SSL_CTX_set_cipher_list(FCtx, SslCipherList.c_str()) != 1)
        RaiseSslError("Error loading cipher list");
}

void TSslContext::ApplyVerifyMode()
{
    TNetSslFunctions& f = NetSsl();
    if (!FCtx) return;
    if (!FVerifyPeer) {
        f.SSL_CTX_set_verify(FCtx, SSL_VERIFY_NONE, nullptr);
        // With verification off, the depth is set to 0 as well.
        f.SSL_CTX_set_verify_depth(FCtx, 0);
        return;
    }
    f.SSL_CTX_set_verify(FCtx, FVerifyPeerModes == 0 ? SSL_VERIFY_PEER : FVerifyPeerModes, nullptr);
    // SslVerifyDepth is read at every call, so a changed depth takes effect with the next verify
    // setter or build.
    f.SSL_CTX_set_verify_depth(FCtx, SslVerifyDepth);
}

// Both locations are checked before the library call, so a missing one gets its own message. Empty
// arguments go to the library as null, and two empty ones load nothing.
void TSslContext::ReadCAFileAndPath(const std::string& file, const std::string& path)
{
    RequireBuilt();
    std::error_code ec;
    if (!file.empty() && !std::filesystem::exists(file, ec))
        throw ESslContextException("File not found \"" + file + "\"");
    if (!path.empty() && !std::filesystem::is_directory(path, ec))
        throw ESslContextException("Directory not found \"" + path + "\"");
    if (file.empty() && path.empty()) return;
    if (NetSsl().SSL_CTX_load_verify_locations(FCtx, file.empty() ? nullptr : file.c_str(),
                                               path.empty() ? nullptr : path.c_str()) != 1)
        RaiseSslError("Can't read CA File \"" + file + "\" or CA Path \"" + path + "\"");
}

// Any unreadable block throws inside ReadCertLinesStack; text with blocks but no certificate
// throws here. The stack frees its references on return, while the store keeps its own.
void TSslContext::ReadCALines(const std::string& text)
{
    RequireBuilt();
    if (text.empty()) return;
    const TPemStack stack = ReadCertLinesStack(text);
    if (stack.Certs.empty()) throw ESslContextException("Error on reading CA certificate lines");
    AddToTrustStore(&stack.Certs);
}

// Adds each certificate to the context's store; a certificate the store refuses is passed over and
// its queued error cleared.
void TSslContext::AddToTrustStore(const std::vector<X509*>* certs)
{
    RequireBuilt();
    if (!certs) throw ESslContextException("No CA stack to load");
    std::lock_guard lock(FLock);
    TNetSslFunctions& f = NetSsl();
    X509_STORE* store = f.SSL_CTX_get_cert_store(FCtx);
    if (!store) throw ESslContextException("Error on opening store");
    // The store takes its own reference; a certificate already there is no error.
    for (X509* c : *certs)
        if (f.X509_STORE_add_cert(store, c) != 1) f.ERR_clear_error();
}

void TSslContext::ReadCertFile(const std::string& name)
{
    RequireBuilt();
    if (name.empty()) return;
    UseCertificates(ReadFileText(name, 2), [&name](const std::string& errors) {
        return "Error on reading certificate file - " + (errors.empty() ? "" : errors + " - ") + name;
    });
}

void TSslContext::ReadCertLines(const std::string& text)
{
    RequireBuilt();
    if (text.empty()) return;
    UseCertificates(
        text, [](const std::string& errors) { return "Error on reading certificate lines - " + errors; });
}

// Uses the first certificate of the text as the context's own and puts the rest in the trust
// store. Example: a leaf and two intermediates give the leaf to SSL_CTX_use_certificate and the
// two to AddToTrustStore. failure builds the message from the joined block errors.
void TSslContext::UseCertificates(const std::string& text,
                                  const std::function<std::string(const std::string&)>& failure)
{
    std::string errors;
    const TPemStack stack = ReadPemStack(text, false, errors);
    // A chain with a block that does not read would fail later, at every handshake, and less clearly.
    if (stack.Certs.empty() || !errors.empty()) throw ESslContextException(failure(errors));
    std::lock_guard lock(FLock);
    TNetSslFunctions& f = NetSsl();
    // A chain left from an earlier certificate would be sent with this one.
    if (NetSslCtxClearChainCerts(FCtx) != 1) throw ESslContextException("Error on clearing chain certs");
    if (f.SSL_CTX_use_certificate(FCtx, stack.Certs[0]) != 1)
        RaiseSslError("Can't add certificate to context");
    FHasCert = true;
    const std::vector<X509*> rest(stack.Certs.begin() + 1, stack.Certs.end());
    // The stack still frees its references when it goes out of scope; the context and the store
    // hold their own.
    if (!rest.empty()) AddToTrustStore(&rest);
}

// Applies the object's certificate, key and intermediates, each only when held. FHasCert and
// FHasKey let SetUpContext check that the two match.
void TSslContext::ApplyOwnCert()
{
    RequireBuilt();
    TNetSslFunctions& f = NetSsl();
    if (FOwnCert.HasCert()) {
        if (f.SSL_CTX_use_certificate(FCtx, FOwnCert.X509Handle()) != 1)
            RaiseSslError("Can't add certificate to context");
        FHasCert = true;
    }
    if (FOwnCert.HasKey()) {
        if (f.SSL_CTX_use_PrivateKey(FCtx, FOwnCert.PrivateKey()) != 1)
            RaiseSslError("Can't add private key to context");
        FHasKey = true;
    }
    // In the store, the intermediates complete the chain the context sends with its certificate.
    if (FOwnCert.HasIntermediates()) AddToTrustStore(&FOwnCert.Intermediates());
}

// The file's text goes through ReadKeyLines, so a key file is parsed exactly as key lines are.
void TSslContext::ReadKeyFile(const std::string& name)
{
    RequireBuilt();
    if (name.empty()) return;
    ReadKeyLines(ReadFileText(name, 2));
}

void TSslContext::ReadKeyLines(const std::string& text)
{
    RequireBuilt();
    if (text.empty()) return;
    std::string error;
    // SslPassPhrase is tried first, then an empty phrase, inside ReadPemPrivateKey.
    EVP_PKEY* key = ReadPemPrivateKey(text, SslPassPhrase, error);
    if (!key) {
        NetSsl().ERR_clear_error();
        throw ESslContextException("Can't read private key lines: " + error);
    }
    // The context takes its own reference, so the local key is freed whether or not it was
    // accepted.
    const bool used = NetSsl().SSL_CTX_use_PrivateKey(FCtx, key) == 1;
    NetSsl().EVP_PKEY_free(key);
    // A refused key does not clear a flag set by an earlier accepted key.
    FHasKey = FHasKey || used;
    if (!used) RaiseSslError("Can't read add private key to context");
}

void TSslContext::ApplyAlpnProtocols()
{
    RequireBuilt();
    std::lock_guard lock(FLock);
    std::vector<std::uint8_t> wire;
    // SSL_CTX_set_alpn_protos returns 0 on success, unlike most OpenSSL calls, hence the test
    // against 0.
    if (!FAlpnProtocols.empty()) NetStringsToAlpnWire(FAlpnProtocols, wire);
    // An empty list takes the offer back.
    if (NetSsl().SSL_CTX_set_alpn_protos(FCtx, wire.empty() ? nullptr : wire.data(),
                                         static_cast<unsigned>(wire.size())) != 0)
        RaiseSslError("Error setting alpn protos");
}

// Reads every "X509 CRL" block of the file into the store, then adds X509_V_FLAG_CRL_CHECK to the
// store's flags, which keeps the flags already set. Any block that fails throws inside
// ReadCertFileStack, and a file without a list throws here.
void TSslContext::ReadCRLFile(const std::string& name)
{
    RequireBuilt();
    if (name.empty()) return;
    std::lock_guard lock(FLock);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec))
        throw ESslContextException("CRL file not found " + quoted(name));
    const TPemStack stack = ReadCertFileStack(name, true);
    if (stack.Crls.empty()) throw ESslContextException("Error on reading CRL file " + quoted(name));
    TNetSslFunctions& f = NetSsl();
    X509_STORE* store = f.SSL_CTX_get_cert_store(FCtx);
    if (!store) throw ESslContextException("Error on opening store");
    // The store takes its own reference; a list already there is no error.
    for (X509_CRL* crl : stack.Crls)
        if (f.X509_STORE_add_crl(store, crl) != 1) f.ERR_clear_error();
    // Lists that are loaded are lists that are meant to be checked.
    f.X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
}

// Loads each regular file directly in the folder, not in subfolders, and passes over files that
// fail. A folder that cannot be listed loads nothing.
void TSslContext::ReadCRLFolder(const std::string& path)
{
    RequireBuilt();
    if (path.empty()) return;
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
        throw ESslContextException("CRL directory not found " + quoted(path));
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        try {
            ReadCRLFile(entry.path().string());
        } catch (const ESslContextException&) {
            // Other files may share the folder; only lists count.
        }
    }
}

// Contexts whose version method is one of the sslV2 members load no DH parameters; ReadDHFile and
// ReadDHLines return early for them.
bool TSslContext::LoadsNoDHParams() const
{
    const TSslVersionMethod method = SslVersionMethod();
    return method == TSslVersionMethod::sslV2 || method == TSslVersionMethod::sslV2_CLIENT ||
           method == TSslVersionMethod::sslV2_SERVER;
}

void TSslContext::ReadDHFile(const std::string& name)
{
    RequireBuilt();
    if (name.empty() || LoadsNoDHParams()) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec))
        throw ESslContextException("File not found " + quoted(name));
    LoadDHParams(ReadFileText(name, 2), "Error reading DHparam file " + quoted(name),
                 "Can't load DHParam file " + quoted(name));
}

void TSslContext::ReadDHLines(const std::string& text)
{
    RequireBuilt();
    if (text.empty() || LoadsNoDHParams()) return;
    // Text must hold a BEGIN or END marker before it is parsed.
    if (text.find("-----BEGIN ") == std::string::npos && text.find("-----END ") == std::string::npos)
        throw ESslContextException("Expected a Base64 encoded DH params");
    LoadDHParams(text, "Error reading DHparams", "Can't load DHParamss");
}

// Parses one parameter block and hands it to the context, and throws at once when either OpenSSL 3
// function is missing. A block that does not parse, or is not DH, is freed and reported as
// EX509Exception with readError; a refused one is freed and reported with loadError.
void TSslContext::LoadDHParams(const std::string& text, const std::string& readError,
                               const std::string& loadError)
{
    TNetSslFunctions& f = NetSsl();
    if (!f.SSL_CTX_set0_tmp_dh_pkey || !f.PEM_read_bio_Parameters)
        throw ESslContextException("DH parameters need OpenSSL 3");
    BIO* bio = f.BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!bio) throw ESslContextException("Failed to read encoded DH params");
    EVP_PKEY* params = f.PEM_read_bio_Parameters(bio, nullptr);
    f.BIO_free(bio);
    if (!params || f.EVP_PKEY_get_base_id(params) != EVP_PKEY_DH) {
        if (params) f.EVP_PKEY_free(params);
        throw EX509Exception(TakeSslError(readError));
    }
    // The context owns the parameters once they are accepted.
    if (f.SSL_CTX_set0_tmp_dh_pkey(FCtx, params) != 1) {
        f.EVP_PKEY_free(params);
        // The text is taken before the queue is cleared, so the message keeps the library's cause.
        const std::string message = TakeSslError(loadError);
        f.ERR_clear_error();
        throw ESslContextException(message);
    }
}

// Checks without throwing that the key matches the certificate. It gives false with no context or
// with either part missing, and clears the queue on a mismatch.
bool TSslContext::HasMatchingKey() const
{
    if (!FCtx || !FHasCert || !FHasKey) return false;
    const bool ok = NetSsl().SSL_CTX_check_private_key(FCtx) == 1;
    if (!ok) NetSsl().ERR_clear_error();
    return ok;
}

// Both counters give 0 while no context is built.
long TSslContext::SessionCacheHits() const
{
    return FCtx ? NetSslCtxSessionHits(FCtx) : 0;
}

long TSslContext::SessionCacheCount() const
{
    return FCtx ? NetSslCtxSessionCount(FCtx) : 0;
}

void TSslContext::FlushSessions(std::int64_t at)
{
    std::lock_guard lock(FLock);
    // SSL_CTX_flush_sessions removes the sessions that have expired as of time at, in seconds.
    if (FCtx) NetSsl().SSL_CTX_flush_sessions(FCtx, static_cast<long>(at));
}

} // namespace sv
