// OpenSSL bound at run time.
//
// The program never links libssl or libcrypto: they are opened with dlopen by soname
// ("libcrypto.so.3", then "libcrypto.so.1.1"; libssl to match the version found) and every
// entry point the suite calls is looked up by name into NetSsl(). The OpenSSL headers give the
// types only. A program without OpenSSL runs on; it only cannot make TLS connections, and
// NetOpenSslAvailable() tells the callers so.
//
// The loaded-version value follows the library: 0 = never loaded (or libssl failed and both were
// unloaded), 999 = the last libcrypto load failed, anything else the library's OpenSSL_version_num.
#pragma once

#include "internet/utils/net_dates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class ENetLibeayException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class ENetSsleayException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
class EDigestException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Entry points of libcrypto then libssl: member name = exported name = OpenSSL's prototype.
// Names OpenSSL 3 renamed are bound under the 3.x name (older libraries fill them from the old
// name, see the import tables).
#define SV_NET_CRYPTO_FUNCS(X)                                                                               \
    X(OpenSSL_version_num)                                                                                   \
    X(OpenSSL_version)                                                                                       \
    X(OPENSSL_version_major)                                                                                 \
    X(OPENSSL_version_minor)                                                                                 \
    X(OPENSSL_version_patch)                                                                                 \
    X(OPENSSL_version_pre_release)                                                                           \
    X(CRYPTO_free)                                                                                           \
    X(ERR_get_error)                                                                                         \
    X(ERR_peek_error)                                                                                        \
    X(ERR_peek_last_error)                                                                                   \
    X(ERR_error_string_n)                                                                                    \
    X(ERR_clear_error)                                                                                       \
    X(EVP_MD_CTX_new)                                                                                        \
    X(EVP_MD_CTX_free)                                                                                       \
    X(EVP_DigestInit_ex)                                                                                     \
    X(EVP_DigestUpdate)                                                                                      \
    X(EVP_DigestFinal_ex)                                                                                    \
    X(EVP_md5)                                                                                               \
    X(EVP_sha1)                                                                                              \
    X(EVP_sha224)                                                                                            \
    X(EVP_sha256)                                                                                            \
    X(EVP_sha384)                                                                                            \
    X(EVP_sha512)                                                                                            \
    X(EVP_ripemd160)                                                                                         \
    X(EVP_sha3_224)                                                                                          \
    X(EVP_sha3_256)                                                                                          \
    X(EVP_sha3_384)                                                                                          \
    X(EVP_sha3_512)                                                                                          \
    X(EVP_shake128)                                                                                          \
    X(EVP_shake256)                                                                                          \
    X(EVP_enc_null)                                                                                          \
    X(EVP_aes_128_cbc)                                                                                       \
    X(EVP_aes_192_cbc)                                                                                       \
    X(EVP_aes_256_cbc)                                                                                       \
    X(EVP_des_ede3_cbc)                                                                                      \
    X(EVP_PKEY_free)                                                                                         \
    X(EVP_PKEY_up_ref)                                                                                       \
    X(EVP_PKEY_get_base_id)                                                                                  \
    X(EVP_PKEY_get_bits)                                                                                     \
    X(EVP_PKEY_get_security_bits)                                                                            \
    X(ASN1_STRING_length)                                                                                    \
    X(ASN1_STRING_get0_data)                                                                                 \
    X(ASN1_STRING_type)                                                                                      \
    X(ASN1_INTEGER_get_uint64)                                                                               \
    X(BIO_new)                                                                                               \
    X(BIO_s_mem)                                                                                             \
    X(BIO_new_mem_buf)                                                                                       \
    X(BIO_read)                                                                                              \
    X(BIO_write)                                                                                             \
    X(BIO_ctrl)                                                                                              \
    X(BIO_free)                                                                                              \
    X(BIO_new_file)                                                                                          \
    X(PEM_read_bio_X509)                                                                                     \
    X(PEM_write_bio_X509)                                                                                    \
    X(PEM_read_bio_PrivateKey)                                                                               \
    X(PEM_write_bio_PKCS8PrivateKey)                                                                         \
    X(d2i_X509_bio)                                                                                          \
    X(X509_free)                                                                                             \
    X(X509_dup)                                                                                              \
    X(X509_get_subject_name)                                                                                 \
    X(X509_get_issuer_name)                                                                                  \
    X(X509_NAME_get_index_by_NID)                                                                            \
    X(X509_NAME_get_entry)                                                                                   \
    X(X509_NAME_ENTRY_get_data)                                                                              \
    X(X509_get0_notBefore)                                                                                   \
    X(X509_get0_notAfter)                                                                                    \
    X(X509_get_serialNumber)                                                                                 \
    X(X509_digest)                                                                                           \
    X(X509_get_signature_nid)                                                                                \
    X(X509_get0_pubkey)                                                                                      \
    X(X509_check_issued)                                                                                     \
    X(X509_check_private_key)                                                                                \
    X(X509_get_ext_count)                                                                                    \
    X(X509_get_ext)                                                                                          \
    X(X509_EXTENSION_get_critical)                                                                           \
    X(X509_EXTENSION_get_object)                                                                             \
    X(X509_EXTENSION_get_data)                                                                               \
    X(X509V3_EXT_print)                                                                                      \
    X(X509_STORE_add_cert)                                                                                   \
    X(X509_VERIFY_PARAM_set1_host)                                                                           \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                                         \
    X(X509_VERIFY_PARAM_set_hostflags)                                                                       \
    X(X509_VERIFY_PARAM_set_depth)                                                                           \
    X(X509_VERIFY_PARAM_set_flags)                                                                           \
    X(X509_verify_cert_error_string)                                                                         \
    X(X509_STORE_CTX_get_ex_data)                                                                            \
    X(X509_STORE_CTX_get_current_cert)                                                                       \
    X(X509_STORE_CTX_get_error)                                                                              \
    X(X509_STORE_CTX_set_error)                                                                              \
    X(X509_STORE_CTX_get_error_depth)                                                                        \
    X(OBJ_nid2ln)                                                                                            \
    X(OBJ_nid2sn)                                                                                            \
    X(OBJ_obj2nid)                                                                                           \
    X(OBJ_obj2txt)                                                                                           \
    X(EVP_PKEY_get_group_name)                                                                               \
    X(OPENSSL_sk_new_null)                                                                                   \
    X(OPENSSL_sk_push)                                                                                       \
    X(OPENSSL_sk_num)                                                                                        \
    X(OPENSSL_sk_value)                                                                                      \
    X(OPENSSL_sk_free)                                                                                       \
    X(RAND_seed)                                                                                             \
    X(X509_STORE_add_crl)                                                                                    \
    X(X509_STORE_set_flags)                                                                                  \
    X(PEM_read_bio_X509_CRL)                                                                                 \
    X(X509_CRL_free)                                                                                         \
    X(PEM_read_bio_Parameters)                                                                               \
    X(X509_get_ext_d2i)                                                                                      \
    X(CERTIFICATEPOLICIES_free)                                                                              \
    X(OBJ_txt2obj)                                                                                           \
    X(OBJ_cmp)                                                                                               \
    X(ASN1_OBJECT_free)                                                                                      \
    X(OSSL_PROVIDER_load)                                                                                    \
    X(OSSL_PROVIDER_unload)                                                                                  \
    X(OSSL_PROVIDER_available)                                                                               \
    X(OSSL_PROVIDER_set_default_search_path)                                                                 \
    X(OBJ_create)                                                                                            \
    X(OBJ_sn2nid)                                                                                            \
    X(BIO_test_flags)                                                                                        \
    X(CRYPTO_malloc)                                                                                         \
    X(d2i_OCSP_RESPONSE)                                                                                     \
    X(OCSP_RESPONSE_free)                                                                                    \
    X(OCSP_response_status)                                                                                  \
    X(OCSP_response_get1_basic)                                                                              \
    X(OCSP_BASICRESP_free)                                                                                   \
    X(OCSP_basic_verify)                                                                                     \
    X(OCSP_cert_to_id)                                                                                       \
    X(OCSP_CERTID_free)                                                                                      \
    X(OCSP_resp_find_status)                                                                                 \
    X(OCSP_check_validity)

#define SV_NET_SSL_FUNCS(X)                                                                                  \
    X(TLS_method)                                                                                            \
    X(SSL_CTX_new)                                                                                           \
    X(SSL_CTX_free)                                                                                          \
    X(SSL_CTX_ctrl)                                                                                          \
    X(SSL_CTX_set_cipher_list)                                                                               \
    X(SSL_CTX_set_security_level)                                                                            \
    X(SSL_CTX_get_security_level)                                                                            \
    X(SSL_CTX_set_verify)                                                                                    \
    X(SSL_CTX_set_verify_depth)                                                                              \
    X(SSL_CTX_get_verify_mode)                                                                               \
    X(SSL_CTX_get_verify_depth)                                                                              \
    X(SSL_CTX_set_default_verify_paths)                                                                      \
    X(SSL_CTX_load_verify_locations)                                                                         \
    X(SSL_CTX_get_cert_store)                                                                                \
    X(SSL_CTX_use_certificate)                                                                               \
    X(SSL_CTX_use_PrivateKey)                                                                                \
    X(SSL_CTX_set_alpn_protos)                                                                               \
    X(SSL_CTX_get_options)                                                                                   \
    X(SSL_CTX_set_options)                                                                                   \
    X(SSL_CTX_set_timeout)                                                                                   \
    X(SSL_CTX_set_session_id_context)                                                                        \
    X(SSL_new)                                                                                               \
    X(SSL_free)                                                                                              \
    X(SSL_set_bio)                                                                                           \
    X(SSL_set_connect_state)                                                                                 \
    X(SSL_set_accept_state)                                                                                  \
    X(SSL_do_handshake)                                                                                      \
    X(SSL_is_init_finished)                                                                                  \
    X(SSL_read)                                                                                              \
    X(SSL_write)                                                                                             \
    X(SSL_get_error)                                                                                         \
    X(SSL_ctrl)                                                                                              \
    X(SSL_get0_param)                                                                                        \
    X(SSL_get_version)                                                                                       \
    X(SSL_version)                                                                                           \
    X(SSL_get_current_cipher)                                                                                \
    X(SSL_CIPHER_get_name)                                                                                   \
    X(SSL_CIPHER_get_bits)                                                                                   \
    X(SSL_CIPHER_description)                                                                                \
    X(SSL_get_verify_result)                                                                                 \
    X(SSL_get1_peer_certificate)                                                                             \
    X(SSL_get0_peername)                                                                                     \
    X(SSL_get0_alpn_selected)                                                                                \
    X(SSL_shutdown)                                                                                          \
    X(SSL_get_shutdown)                                                                                      \
    X(SSL_set_shutdown)                                                                                      \
    X(SSL_state_string_long)                                                                                 \
    X(SSL_set_verify)                                                                                        \
    X(SSL_set_ex_data)                                                                                       \
    X(SSL_get_ex_data)                                                                                       \
    X(SSL_get_ex_data_X509_STORE_CTX_idx)                                                                    \
    X(SSL_CTX_check_private_key)                                                                             \
    X(SSL_CTX_set_alpn_select_cb)                                                                            \
    X(SSL_CTX_callback_ctrl)                                                                                 \
    X(SSL_CTX_set_client_cert_cb)                                                                            \
    X(SSL_CTX_sess_set_new_cb)                                                                               \
    X(SSL_CTX_set0_tmp_dh_pkey)                                                                              \
    X(SSL_get_servername)                                                                                    \
    X(SSL_set_SSL_CTX)                                                                                       \
    X(SSL_get_SSL_CTX)                                                                                       \
    X(SSL_session_reused)                                                                                    \
    X(SSL_get1_session)                                                                                      \
    X(SSL_set_session)                                                                                       \
    X(SSL_SESSION_free)                                                                                      \
    X(SSL_SESSION_dup)                                                                                       \
    X(SSL_get_peer_cert_chain)                                                                               \
    X(SSL_get0_verified_chain)                                                                               \
    X(SSL_CTX_sess_set_get_cb)                                                                               \
    X(SSL_CTX_sess_set_remove_cb)                                                                            \
    X(SSL_SESSION_get_id)                                                                                    \
    X(SSL_set_session_id_context)                                                                            \
    X(SSL_CTX_set_ex_data)                                                                                   \
    X(SSL_CTX_get_ex_data)                                                                                   \
    X(SSL_CTX_flush_sessions)                                                                                \
    X(SSL_CTX_get0_certificate)                                                                              \
    X(SSL_CTX_set_client_hello_cb)                                                                           \
    X(SSL_client_hello_isv2)                                                                                 \
    X(SSL_client_hello_get0_legacy_version)                                                                  \
    X(SSL_client_hello_get0_random)                                                                          \
    X(SSL_client_hello_get0_session_id)                                                                      \
    X(SSL_client_hello_get0_ciphers)                                                                         \
    X(SSL_client_hello_get1_extensions_present)                                                              \
    X(SSL_client_hello_get0_ext)

// The bound entry points; null until loaded (or when the library lacks one it may lack).
struct TNetSslFunctions
{
#define SV_NET_MEMBER(name) decltype(&::name) name = nullptr;
    SV_NET_CRYPTO_FUNCS(SV_NET_MEMBER)
    SV_NET_SSL_FUNCS(SV_NET_MEMBER)
#undef SV_NET_MEMBER
};

TNetSslFunctions& NetSsl();

// One entry of an import table: bound only when lowest <= loaded version <= highest.
struct TNetImport
{
    void** target;
    const char* name;
    std::uint32_t lowest;
    std::uint32_t highest;
};

// Load options, to be set before loading.
struct TNetSslLoadOptions
{
    std::string libFolder; // a folder prefix for the library names (empty = the dynamic linker's search)
    bool skip3 = false;    // do not try the 3.x libraries
    // Load the "default" and "legacy" providers right after binding (3.x only); the old
    // algorithms (MD4, DES, RC4, Blowfish...) live in "legacy" since OpenSSL 3.
    bool loadLegacyProvider = false;
};
TNetSslLoadOptions& NetSslLoadOptions();

constexpr std::uint32_t kNetOsslMinVersion = 0x1010100F;
constexpr std::uint32_t kNetOsslMaxVersion = 0x3FFFFFFF;
constexpr std::uint32_t kNetOsslLoadFailed = 999;

std::uint32_t NetOpenSslLoadedVersion();
// True once both libraries are loaded with a usable version.
bool NetOpenSslAvailable();
std::uint32_t NetOpenSslMajor();
std::uint32_t NetOpenSslMinor();
std::uint32_t NetOpenSslPatch();
std::string NetOpenSslPreRelease();
std::string NetLibCryptoFileName();
std::string NetLibSslFileName();

// Loads the "default" and "legacy" providers (legacy) or the "fips" provider, 3.x only; true when
// the requested one loaded. Engines have no place here: OpenSSL 3 replaced them with providers.
bool NetLoadProviders(bool legacy, bool fips);
bool NetLegacyProviderAvailable();
bool NetFipsProviderAvailable();
// The object id of the ACME identifier extension (1.3.6.1.5.5.7.1.31), created at load; NID_undef
// while OpenSSL is not loaded.
int NetAcmeIdentifierNid();

bool NetLoadLibCrypto();
bool NetLoadLibSsl();
// Reference-counted load and initialisation of both libraries; thread-safe.
void NetLoadSsl();
void NetUnloadSsl();
// Back to the start state (nothing loaded, version 0) when no NetLoadSsl reference is held.
void NetSslUnitEnd();

// Binds a table; returns the missing names, each followed by ",".
std::string NetResolveImports(void* handle, const std::vector<TNetImport>& table);

std::string NetOpenSslVersionText();
std::string NetLastOpenSslErrorText();
std::string NetOpenSslErrorText(bool allErrors);
std::string NetSslErrorCodeText(unsigned long code);
[[noreturn]] void NetRaiseOpenSslError(bool allErrors, const std::string& message);

enum class TEvpDigest
{
    Digest_md5,
    Digest_mdc2,
    Digest_sha1,
    Digest_sha224,
    Digest_sha256,
    Digest_sha384,
    Digest_sha512,
    Digest_ripemd160,
    Digest_sha3_224,
    Digest_sha3_256,
    Digest_sha3_384,
    Digest_sha3_512,
    Digest_shake128,
    Digest_shake256,
    Digest_None
};
std::string NetEvpDigestName(TEvpDigest digest);
// Raw digest bytes of data.
std::string NetHashDigest(std::string_view data, TEvpDigest digest);

// The cipher for a key-encryption type code; unknown codes give the null cipher.
const EVP_CIPHER* NetEvpCipherForType(std::uint32_t code);

bool Asn1TimeToDateTime(const ASN1_TIME* time, TNetDateTime& result);
// The same from the time's raw text and ASN.1 type (V_ASN1_UTCTIME or V_ASN1_GENERALIZEDTIME).
bool Asn1TimeTextToDateTime(std::string_view text, int type, TNetDateTime& result);
std::string Asn1ToString(const ASN1_STRING* s);

inline int ERR_GET_REASON_CODE(unsigned long code)
{
    return static_cast<int>(code & 0xFFF);
}
// A BIO call that failed only for now (the bound library's BIO_should_retry).
bool NetBioShouldRetry(BIO* bio);
// Frees memory OpenSSL allocated for the caller (the bound library's OPENSSL_free).
void NetOpenSslFree(void* p);
// Another reference to the key, returned for chaining; null stays null.
EVP_PKEY* NetPKeyAddRef(EVP_PKEY* key);
TNetDateTime NetAddHours(TNetDateTime dt, int hours);
TNetDateTime NetAddMinutes(TNetDateTime dt, int minutes);

// Control wrappers (one SSL_CTX_ctrl / SSL_ctrl call each).
long NetSslCtxSetOptions(SSL_CTX* ctx, std::uint64_t options);
long NetSslCtxSetMinProtoVersion(SSL_CTX* ctx, int version);
long NetSslCtxSetMaxProtoVersion(SSL_CTX* ctx, int version);
long NetSslCtxGetMinProtoVersion(SSL_CTX* ctx);
long NetSslCtxGetMaxProtoVersion(SSL_CTX* ctx);
long NetSslCtxSetMode(SSL_CTX* ctx, long mode);
long NetSslCtxSetSessCacheSize(SSL_CTX* ctx, long size);
long NetSslCtxSetSessionCacheMode(SSL_CTX* ctx, long mode);
long NetSslSetTlsextHostName(SSL* ssl, const char* name);
long NetSslGetSecureRenegotiationSupport(SSL* ssl);
long NetSslCtxSetServerNameCallback(SSL_CTX* ctx, int (*callback)(SSL*, int*, void*));
long NetSslCtxSetDhAuto(SSL_CTX* ctx, bool on);
long NetSslCtxSessionHits(SSL_CTX* ctx);
long NetSslCtxSetStatusCallback(SSL_CTX* ctx, int (*callback)(SSL*, void*));
long NetSslSetStatusTypeOcsp(SSL* ssl);
// The stapled response the peer sent (client): its bytes, empty when none.
std::string NetSslGetOcspResponse(SSL* ssl);
// Hands OpenSSL a copy of a DER response to staple (server).
long NetSslSetOcspResponse(SSL* ssl, const std::string& der);
long NetSslCtxSessionCount(SSL_CTX* ctx);

} // namespace sv
