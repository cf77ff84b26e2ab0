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
#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ocsp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/ui.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// Carries a message and nothing else. The inherited constructors take a std::string or a C string,
// and what() returns that text. Because it derives from std::runtime_error, a handler for
// std::runtime_error or std::exception also catches it, so a handler meant for this type alone has
// to come before those in a catch sequence. It has no error-code field, so any OpenSSL reason can
// travel only inside the message text, for example as built by NetOpenSslErrorText().
class ENetLibeayException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
// Has the same shape as ENetLibeayException but is a separate type. Neither class derives from the
// other, so catching one never catches the other. Code that must handle both catches each one, or
// their common base std::runtime_error. It is constructed with a message exactly as
// std::runtime_error is, and it holds no state of its own beyond that text.
class ENetSsleayException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
// A third independent branch under std::runtime_error. A handler for either of the two classes
// above lets it pass, and only a handler for this type, std::runtime_error or std::exception stops
// it. Like them it stores a message and nothing more, so a caller that needs to tell the cases
// apart must do so by type, catching the most specific type first.
class EDigestException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Entry points of libcrypto then libssl: member name = exported name = OpenSSL's prototype, in
// lists by the library versions that export them. Names OpenSSL 3 renamed are bound under the 3.x
// name (a 1.1.x library fills them from the old name, see the import tables). What the installed
// OpenSSL 3 no longer exports is not bound at all: EVP_idea_* and EVP_mdc2 (gone with their
// algorithms), RAND_screen (a Windows call); engines are not used (OpenSSL 3 has providers).

// libcrypto, every version: what the suite calls ...
#define SV_NET_CRYPTO_FUNCS(X)                                                                               \
    X(OpenSSL_version_num)                                                                                   \
    X(OpenSSL_version)                                                                                       \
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
    X(EVP_enc_null)                                                                                          \
    X(EVP_aes_128_cbc)                                                                                       \
    X(EVP_aes_192_cbc)                                                                                       \
    X(EVP_aes_256_cbc)                                                                                       \
    X(EVP_des_ede3_cbc)                                                                                      \
    X(EVP_PKEY_free)                                                                                         \
    X(EVP_PKEY_up_ref)                                                                                       \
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

// ... and the rest of the binding's table, for callers to come.
#define SV_NET_CRYPTO_MORE_FUNCS(X)                                                                          \
    X(HMAC)                                                                                                  \
    X(ASN1_INTEGER_get)                                                                                      \
    X(ASN1_INTEGER_get_int64)                                                                                \
    X(ASN1_INTEGER_set)                                                                                      \
    X(ASN1_INTEGER_set_int64)                                                                                \
    X(ASN1_INTEGER_set_uint64)                                                                               \
    X(ASN1_item_d2i)                                                                                         \
    X(ASN1_item_free)                                                                                        \
    X(ASN1_STRING_data)                                                                                      \
    X(ASN1_STRING_free)                                                                                      \
    X(ASN1_STRING_length_set)                                                                                \
    X(ASN1_STRING_new)                                                                                       \
    X(ASN1_STRING_print)                                                                                     \
    X(ASN1_STRING_set)                                                                                       \
    X(ASN1_STRING_set0)                                                                                      \
    X(ASN1_STRING_to_UTF8)                                                                                   \
    X(BIO_ctrl_get_read_request)                                                                             \
    X(BIO_ctrl_get_write_guarantee)                                                                          \
    X(BIO_ctrl_pending)                                                                                      \
    X(BIO_get_retry_BIO)                                                                                     \
    X(BIO_get_retry_reason)                                                                                  \
    X(BIO_gets)                                                                                              \
    X(BIO_new_bio_pair)                                                                                      \
    X(BIO_new_fd)                                                                                            \
    X(BIO_new_socket)                                                                                        \
    X(BIO_nread)                                                                                             \
    X(BIO_nread0)                                                                                            \
    X(BIO_nwrite)                                                                                            \
    X(BIO_nwrite0)                                                                                           \
    X(BIO_push)                                                                                              \
    X(BIO_puts)                                                                                              \
    X(BN_bin2bn)                                                                                             \
    X(BN_bn2bin)                                                                                             \
    X(BN_bn2binpad)                                                                                          \
    X(BN_free)                                                                                               \
    X(BN_GENCB_free)                                                                                         \
    X(BN_GENCB_get_arg)                                                                                      \
    X(BN_GENCB_new)                                                                                          \
    X(BN_GENCB_set)                                                                                          \
    X(BN_new)                                                                                                \
    X(BN_num_bits)                                                                                           \
    X(BN_set_word)                                                                                           \
    X(CONF_modules_unload)                                                                                   \
    X(CRYPTO_free_ex_data)                                                                                   \
    X(CRYPTO_free_ex_index)                                                                                  \
    X(CRYPTO_get_ex_data)                                                                                    \
    X(CRYPTO_get_ex_new_index)                                                                               \
    X(CRYPTO_memcmp)                                                                                         \
    X(CRYPTO_new_ex_data)                                                                                    \
    X(CRYPTO_set_ex_data)                                                                                    \
    X(d2i_OCSP_BASICRESP)                                                                                    \
    X(d2i_OCSP_CERTID)                                                                                       \
    X(d2i_OCSP_CRLID)                                                                                        \
    X(d2i_OCSP_REQUEST)                                                                                      \
    X(d2i_PKCS12_bio)                                                                                        \
    X(d2i_PKCS7_bio)                                                                                         \
    X(d2i_PKCS8PrivateKey_bio)                                                                               \
    X(d2i_PrivateKey)                                                                                        \
    X(d2i_PrivateKey_bio)                                                                                    \
    X(d2i_PUBKEY)                                                                                            \
    X(d2i_PUBKEY_bio)                                                                                        \
    X(d2i_PublicKey)                                                                                         \
    X(d2i_RSAPrivateKey)                                                                                     \
    X(d2i_X509)                                                                                              \
    X(d2i_X509_REQ)                                                                                          \
    X(d2i_X509_REQ_bio)                                                                                      \
    X(DH_check)                                                                                              \
    X(DH_free)                                                                                               \
    X(DH_generate_parameters_ex)                                                                             \
    X(DH_new)                                                                                                \
    X(DH_size)                                                                                               \
    X(DSA_free)                                                                                              \
    X(DSA_print)                                                                                             \
    X(DSA_size)                                                                                              \
    X(EC_curve_nid2nist)                                                                                     \
    X(EC_curve_nist2nid)                                                                                     \
    X(EC_get_builtin_curves)                                                                                 \
    X(EC_METHOD_get_field_type)                                                                              \
    X(EC_GROUP_check)                                                                                        \
    X(EC_GROUP_check_discriminant)                                                                           \
    X(EC_GROUP_clear_free)                                                                                   \
    X(EC_GROUP_cmp)                                                                                          \
    X(EC_GROUP_copy)                                                                                         \
    X(EC_GROUP_dup)                                                                                          \
    X(EC_GROUP_free)                                                                                         \
    X(EC_GROUP_get0_cofactor)                                                                                \
    X(EC_GROUP_get0_generator)                                                                               \
    X(EC_GROUP_get0_order)                                                                                   \
    X(EC_GROUP_get0_seed)                                                                                    \
    X(EC_GROUP_get_asn1_flag)                                                                                \
    X(EC_GROUP_get_basis_type)                                                                               \
    X(EC_GROUP_get_cofactor)                                                                                 \
    X(EC_GROUP_get_curve_GF2m)                                                                               \
    X(EC_GROUP_get_curve_GFp)                                                                                \
    X(EC_GROUP_get_curve_name)                                                                               \
    X(EC_GROUP_get_degree)                                                                                   \
    X(EC_GROUP_get_ecparameters)                                                                             \
    X(EC_GROUP_get_ecpkparameters)                                                                           \
    X(EC_GROUP_get_mont_data)                                                                                \
    X(EC_GROUP_get_order)                                                                                    \
    X(EC_GROUP_get_pentanomial_basis)                                                                        \
    X(EC_GROUP_get_point_conversion_form)                                                                    \
    X(EC_GROUP_get_seed_len)                                                                                 \
    X(EC_GROUP_get_trinomial_basis)                                                                          \
    X(EC_GROUP_method_of)                                                                                    \
    X(EC_GROUP_new)                                                                                          \
    X(EC_GROUP_new_by_curve_name)                                                                            \
    X(EC_GROUP_new_curve_GF2m)                                                                               \
    X(EC_GROUP_new_curve_GFp)                                                                                \
    X(EC_GROUP_new_from_ecparameters)                                                                        \
    X(EC_GROUP_new_from_ecpkparameters)                                                                      \
    X(EC_GROUP_order_bits)                                                                                   \
    X(EC_GROUP_set_asn1_flag)                                                                                \
    X(EC_GROUP_set_curve_GF2m)                                                                               \
    X(EC_GROUP_set_curve_GFp)                                                                                \
    X(EC_GROUP_set_curve_name)                                                                               \
    X(EC_GROUP_set_generator)                                                                                \
    X(EC_GROUP_set_point_conversion_form)                                                                    \
    X(EC_GROUP_set_seed)                                                                                     \
    X(EC_KEY_can_sign)                                                                                       \
    X(EC_KEY_check_key)                                                                                      \
    X(EC_KEY_clear_flags)                                                                                    \
    X(EC_KEY_copy)                                                                                           \
    X(EC_KEY_dup)                                                                                            \
    X(EC_KEY_free)                                                                                           \
    X(EC_KEY_generate_key)                                                                                   \
    X(EC_KEY_get0_group)                                                                                     \
    X(EC_KEY_get0_private_key)                                                                               \
    X(EC_KEY_get0_public_key)                                                                                \
    X(EC_KEY_get_conv_form)                                                                                  \
    X(EC_KEY_get_enc_flags)                                                                                  \
    X(EC_KEY_get_ex_data)                                                                                    \
    X(EC_KEY_get_flags)                                                                                      \
    X(EC_KEY_key2buf)                                                                                        \
    X(EC_KEY_new)                                                                                            \
    X(EC_KEY_new_by_curve_name)                                                                              \
    X(EC_KEY_oct2key)                                                                                        \
    X(EC_KEY_oct2priv)                                                                                       \
    X(EC_KEY_precompute_mult)                                                                                \
    X(EC_KEY_print)                                                                                          \
    X(EC_KEY_priv2buf)                                                                                       \
    X(EC_KEY_priv2oct)                                                                                       \
    X(EC_KEY_set_asn1_flag)                                                                                  \
    X(EC_KEY_set_conv_form)                                                                                  \
    X(EC_KEY_set_enc_flags)                                                                                  \
    X(EC_KEY_set_flags)                                                                                      \
    X(EC_KEY_set_group)                                                                                      \
    X(EC_KEY_set_private_key)                                                                                \
    X(EC_KEY_set_public_key)                                                                                 \
    X(EC_KEY_set_public_key_affine_coordinates)                                                              \
    X(EC_KEY_up_ref)                                                                                         \
    X(EC_POINT_free)                                                                                         \
    X(EC_POINT_get_affine_coordinates_GF2m)                                                                  \
    X(EC_POINT_get_affine_coordinates_GFp)                                                                   \
    X(EC_POINT_method_of)                                                                                    \
    X(EC_POINT_new)                                                                                          \
    X(EC_POINT_oct2point)                                                                                    \
    X(EC_POINT_point2oct)                                                                                    \
    X(EC_POINT_set_affine_coordinates_GF2m)                                                                  \
    X(EC_POINT_set_affine_coordinates_GFp)                                                                   \
    X(ECDSA_do_sign)                                                                                         \
    X(ECDSA_do_sign_ex)                                                                                      \
    X(ECDSA_do_verify)                                                                                       \
    X(ECDSA_SIG_free)                                                                                        \
    X(ECDSA_SIG_get0)                                                                                        \
    X(ECDSA_SIG_new)                                                                                         \
    X(ECDSA_SIG_set0)                                                                                        \
    X(ECDSA_sign)                                                                                            \
    X(ECDSA_sign_ex)                                                                                         \
    X(ECDSA_sign_setup)                                                                                      \
    X(ECDSA_size)                                                                                            \
    X(ECDSA_verify)                                                                                          \
    X(ERR_error_string)                                                                                      \
    X(ERR_func_error_string)                                                                                 \
    X(ERR_get_error_line_data)                                                                               \
    X(ERR_lib_error_string)                                                                                  \
    X(ERR_reason_error_string)                                                                               \
    X(ERR_remove_state)                                                                                      \
    X(ERR_remove_thread_state)                                                                               \
    X(EVP_aes_128_ccm)                                                                                       \
    X(EVP_aes_128_cfb128)                                                                                    \
    X(EVP_aes_128_ecb)                                                                                       \
    X(EVP_aes_128_gcm)                                                                                       \
    X(EVP_aes_128_ocb)                                                                                       \
    X(EVP_aes_128_ofb)                                                                                       \
    X(EVP_aes_192_ccm)                                                                                       \
    X(EVP_aes_192_cfb128)                                                                                    \
    X(EVP_aes_192_ecb)                                                                                       \
    X(EVP_aes_192_gcm)                                                                                       \
    X(EVP_aes_192_ocb)                                                                                       \
    X(EVP_aes_192_ofb)                                                                                       \
    X(EVP_aes_256_ccm)                                                                                       \
    X(EVP_aes_256_cfb128)                                                                                    \
    X(EVP_aes_256_ecb)                                                                                       \
    X(EVP_aes_256_gcm)                                                                                       \
    X(EVP_aes_256_ocb)                                                                                       \
    X(EVP_aes_256_ofb)                                                                                       \
    X(EVP_bf_cbc)                                                                                            \
    X(EVP_bf_cfb64)                                                                                          \
    X(EVP_bf_ecb)                                                                                            \
    X(EVP_bf_ofb)                                                                                            \
    X(EVP_BytesToKey)                                                                                        \
    X(EVP_chacha20)                                                                                          \
    X(EVP_chacha20_poly1305)                                                                                 \
    X(EVP_CipherFinal_ex)                                                                                    \
    X(EVP_CipherInit_ex)                                                                                     \
    X(EVP_CipherUpdate)                                                                                      \
    X(EVP_DecryptFinal_ex)                                                                                   \
    X(EVP_DecryptInit_ex)                                                                                    \
    X(EVP_DecryptUpdate)                                                                                     \
    X(EVP_des_ede3_cfb64)                                                                                    \
    X(EVP_des_ede3_ecb)                                                                                      \
    X(EVP_des_ede3_ofb)                                                                                      \
    X(EVP_Digest)                                                                                            \
    X(EVP_DigestFinal)                                                                                       \
    X(EVP_DigestInit)                                                                                        \
    X(EVP_DigestSignFinal)                                                                                   \
    X(EVP_DigestSignInit)                                                                                    \
    X(EVP_DigestVerifyFinal)                                                                                 \
    X(EVP_DigestVerifyInit)                                                                                  \
    X(EVP_EncryptFinal_ex)                                                                                   \
    X(EVP_EncryptInit_ex)                                                                                    \
    X(EVP_EncryptUpdate)                                                                                     \
    X(EVP_get_cipherbyname)                                                                                  \
    X(EVP_get_digestbyname)                                                                                  \
    X(EVP_SignFinal)                                                                                         \
    X(EVP_VerifyFinal)                                                                                       \
    X(EVP_CIPHER_CTX_ctrl)                                                                                   \
    X(EVP_CIPHER_CTX_free)                                                                                   \
    X(EVP_CIPHER_CTX_new)                                                                                    \
    X(EVP_CIPHER_CTX_reset)                                                                                  \
    X(EVP_CIPHER_CTX_set_key_length)                                                                         \
    X(EVP_CIPHER_CTX_set_padding)                                                                            \
    X(EVP_MD_CTX_copy)                                                                                       \
    X(EVP_MD_CTX_copy_ex)                                                                                    \
    X(EVP_MD_CTX_md)                                                                                         \
    X(EVP_MD_CTX_reset)                                                                                      \
    X(EVP_PKEY_assign)                                                                                       \
    X(EVP_PKEY_cmp)                                                                                          \
    X(EVP_PKEY_decrypt)                                                                                      \
    X(EVP_PKEY_decrypt_init)                                                                                 \
    X(EVP_PKEY_derive)                                                                                       \
    X(EVP_PKEY_derive_init)                                                                                  \
    X(EVP_PKEY_derive_set_peer)                                                                              \
    X(EVP_PKEY_encrypt)                                                                                      \
    X(EVP_PKEY_encrypt_init)                                                                                 \
    X(EVP_PKEY_get0)                                                                                         \
    X(EVP_PKEY_get1_DH)                                                                                      \
    X(EVP_PKEY_get1_DSA)                                                                                     \
    X(EVP_PKEY_get1_EC_KEY)                                                                                  \
    X(EVP_PKEY_get1_RSA)                                                                                     \
    X(EVP_PKEY_keygen)                                                                                       \
    X(EVP_PKEY_keygen_init)                                                                                  \
    X(EVP_PKEY_new)                                                                                          \
    X(EVP_PKEY_new_mac_key)                                                                                  \
    X(EVP_PKEY_paramgen)                                                                                     \
    X(EVP_PKEY_paramgen_init)                                                                                \
    X(EVP_PKEY_print_params)                                                                                 \
    X(EVP_PKEY_print_private)                                                                                \
    X(EVP_PKEY_print_public)                                                                                 \
    X(EVP_PKEY_set1_EC_KEY)                                                                                  \
    X(EVP_PKEY_set1_RSA)                                                                                     \
    X(EVP_PKEY_sign)                                                                                         \
    X(EVP_PKEY_sign_init)                                                                                    \
    X(EVP_PKEY_verify)                                                                                       \
    X(EVP_PKEY_verify_init)                                                                                  \
    X(EVP_PKEY_verify_recover)                                                                               \
    X(EVP_PKEY_verify_recover_init)                                                                          \
    X(EVP_PKEY_CTX_ctrl)                                                                                     \
    X(EVP_PKEY_CTX_ctrl_str)                                                                                 \
    X(EVP_PKEY_CTX_dup)                                                                                      \
    X(EVP_PKEY_CTX_free)                                                                                     \
    X(EVP_PKEY_CTX_get_app_data)                                                                             \
    X(EVP_PKEY_CTX_get_cb)                                                                                   \
    X(EVP_PKEY_CTX_get_keygen_info)                                                                          \
    X(EVP_PKEY_CTX_get_operation)                                                                            \
    X(EVP_PKEY_CTX_hex2ctrl)                                                                                 \
    X(EVP_PKEY_CTX_new)                                                                                      \
    X(EVP_PKEY_CTX_new_id)                                                                                   \
    X(EVP_PKEY_CTX_set0_keygen_info)                                                                         \
    X(EVP_PKEY_CTX_set_app_data)                                                                             \
    X(EVP_PKEY_CTX_set_cb)                                                                                   \
    X(EVP_PKEY_CTX_str2ctrl)                                                                                 \
    X(GENERAL_NAME_free)                                                                                     \
    X(GENERAL_NAME_get0_value)                                                                               \
    X(GENERAL_NAME_new)                                                                                      \
    X(GENERAL_NAME_set0_value)                                                                               \
    X(i2a_ASN1_OBJECT)                                                                                       \
    X(i2d_OCSP_BASICRESP)                                                                                    \
    X(i2d_OCSP_CERTID)                                                                                       \
    X(i2d_OCSP_CRLID)                                                                                        \
    X(i2d_OCSP_REQUEST)                                                                                      \
    X(i2d_OCSP_RESPONSE)                                                                                     \
    X(i2d_PKCS12_bio)                                                                                        \
    X(i2d_PKCS7_bio)                                                                                         \
    X(i2d_PKCS8PrivateKey_bio)                                                                               \
    X(i2d_PrivateKey)                                                                                        \
    X(i2d_PrivateKey_bio)                                                                                    \
    X(i2d_PUBKEY)                                                                                            \
    X(i2d_PUBKEY_bio)                                                                                        \
    X(i2d_PublicKey)                                                                                         \
    X(i2d_RSA_PUBKEY)                                                                                        \
    X(i2d_RSAPublicKey)                                                                                      \
    X(i2d_X509)                                                                                              \
    X(i2d_X509_bio)                                                                                          \
    X(i2d_X509_REQ)                                                                                          \
    X(i2d_X509_REQ_bio)                                                                                      \
    X(i2o_ECPublicKey)                                                                                       \
    X(o2i_ECPublicKey)                                                                                       \
    X(OBJ_nid2obj)                                                                                           \
    X(OCSP_accept_responses_new)                                                                             \
    X(OCSP_archive_cutoff_new)                                                                               \
    X(OCSP_basic_add1_cert)                                                                                  \
    X(OCSP_basic_add1_nonce)                                                                                 \
    X(OCSP_basic_add1_status)                                                                                \
    X(OCSP_basic_sign)                                                                                       \
    X(OCSP_basic_sign_ctx)                                                                                   \
    X(OCSP_BASICRESP_add1_ext_i2d)                                                                           \
    X(OCSP_BASICRESP_add_ext)                                                                                \
    X(OCSP_BASICRESP_delete_ext)                                                                             \
    X(OCSP_BASICRESP_get1_ext_d2i)                                                                           \
    X(OCSP_BASICRESP_get_ext)                                                                                \
    X(OCSP_BASICRESP_get_ext_by_critical)                                                                    \
    X(OCSP_BASICRESP_get_ext_by_NID)                                                                         \
    X(OCSP_BASICRESP_get_ext_by_OBJ)                                                                         \
    X(OCSP_BASICRESP_get_ext_count)                                                                          \
    X(OCSP_BASICRESP_it)                                                                                     \
    X(OCSP_BASICRESP_new)                                                                                    \
    X(OCSP_cert_id_new)                                                                                      \
    X(OCSP_cert_status_str)                                                                                  \
    X(OCSP_CERTID_dup)                                                                                       \
    X(OCSP_check_nonce)                                                                                      \
    X(OCSP_copy_nonce)                                                                                       \
    X(OCSP_crl_reason_str)                                                                                   \
    X(OCSP_CRLID_free)                                                                                       \
    X(OCSP_CRLID_it)                                                                                         \
    X(OCSP_CRLID_new)                                                                                        \
    X(OCSP_id_cmp)                                                                                           \
    X(OCSP_id_get0_info)                                                                                     \
    X(OCSP_id_issuer_cmp)                                                                                    \
    X(OCSP_ONEREQ_add1_ext_i2d)                                                                              \
    X(OCSP_ONEREQ_add_ext)                                                                                   \
    X(OCSP_ONEREQ_delete_ext)                                                                                \
    X(OCSP_onereq_get0_id)                                                                                   \
    X(OCSP_ONEREQ_get1_ext_d2i)                                                                              \
    X(OCSP_ONEREQ_get_ext)                                                                                   \
    X(OCSP_ONEREQ_get_ext_by_critical)                                                                       \
    X(OCSP_ONEREQ_get_ext_by_NID)                                                                            \
    X(OCSP_ONEREQ_get_ext_by_OBJ)                                                                            \
    X(OCSP_ONEREQ_get_ext_count)                                                                             \
    X(OCSP_request_add0_id)                                                                                  \
    X(OCSP_request_add1_cert)                                                                                \
    X(OCSP_REQUEST_add1_ext_i2d)                                                                             \
    X(OCSP_request_add1_nonce)                                                                               \
    X(OCSP_REQUEST_add_ext)                                                                                  \
    X(OCSP_REQUEST_delete_ext)                                                                               \
    X(OCSP_REQUEST_free)                                                                                     \
    X(OCSP_REQUEST_get1_ext_d2i)                                                                             \
    X(OCSP_REQUEST_get_ext)                                                                                  \
    X(OCSP_REQUEST_get_ext_by_critical)                                                                      \
    X(OCSP_REQUEST_get_ext_by_NID)                                                                           \
    X(OCSP_REQUEST_get_ext_by_OBJ)                                                                           \
    X(OCSP_REQUEST_get_ext_count)                                                                            \
    X(OCSP_request_is_signed)                                                                                \
    X(OCSP_REQUEST_new)                                                                                      \
    X(OCSP_request_onereq_count)                                                                             \
    X(OCSP_request_onereq_get0)                                                                              \
    X(OCSP_REQUEST_print)                                                                                    \
    X(OCSP_request_set1_name)                                                                                \
    X(OCSP_request_sign)                                                                                     \
    X(OCSP_request_verify)                                                                                   \
    X(OCSP_resp_count)                                                                                       \
    X(OCSP_resp_find)                                                                                        \
    X(OCSP_resp_get0)                                                                                        \
    X(OCSP_resp_get0_certs)                                                                                  \
    X(OCSP_resp_get0_id)                                                                                     \
    X(OCSP_resp_get0_produced_at)                                                                            \
    X(OCSP_resp_get0_respdata)                                                                               \
    X(OCSP_resp_get0_signature)                                                                              \
    X(OCSP_resp_get0_signer)                                                                                 \
    X(OCSP_resp_get0_tbs_sigalg)                                                                             \
    X(OCSP_resp_get1_id)                                                                                     \
    X(OCSP_RESPID_match)                                                                                     \
    X(OCSP_RESPID_set_by_key)                                                                                \
    X(OCSP_RESPID_set_by_name)                                                                               \
    X(OCSP_response_create)                                                                                  \
    X(OCSP_RESPONSE_it)                                                                                      \
    X(OCSP_RESPONSE_new)                                                                                     \
    X(OCSP_RESPONSE_print)                                                                                   \
    X(OCSP_response_status_str)                                                                              \
    X(OCSP_single_get0_status)                                                                               \
    X(OCSP_SINGLERESP_add1_ext_i2d)                                                                          \
    X(OCSP_SINGLERESP_add_ext)                                                                               \
    X(OCSP_SINGLERESP_delete_ext)                                                                            \
    X(OCSP_SINGLERESP_get0_id)                                                                               \
    X(OCSP_SINGLERESP_get1_ext_d2i)                                                                          \
    X(OCSP_SINGLERESP_get_ext)                                                                               \
    X(OCSP_SINGLERESP_get_ext_by_critical)                                                                   \
    X(OCSP_SINGLERESP_get_ext_by_NID)                                                                        \
    X(OCSP_SINGLERESP_get_ext_by_OBJ)                                                                        \
    X(OCSP_SINGLERESP_get_ext_count)                                                                         \
    X(OCSP_url_svcloc_new)                                                                                   \
    X(OPENSSL_sk_delete)                                                                                     \
    X(OPENSSL_sk_dup)                                                                                        \
    X(OPENSSL_sk_find)                                                                                       \
    X(OPENSSL_sk_insert)                                                                                     \
    X(OPENSSL_sk_pop)                                                                                        \
    X(OPENSSL_sk_pop_free)                                                                                   \
    X(OPENSSL_sk_set)                                                                                        \
    X(PEM_do_header)                                                                                         \
    X(PEM_read_bio_DHparams)                                                                                 \
    X(PEM_read_bio_PKCS7)                                                                                    \
    X(PEM_read_bio_PUBKEY)                                                                                   \
    X(PEM_read_bio_RSA_PUBKEY)                                                                               \
    X(PEM_read_bio_RSAPrivateKey)                                                                            \
    X(PEM_read_bio_RSAPublicKey)                                                                             \
    X(PEM_read_bio_X509_REQ)                                                                                 \
    X(PEM_write_bio_DHparams)                                                                                \
    X(PEM_write_bio_PKCS7)                                                                                   \
    X(PEM_write_bio_PrivateKey)                                                                              \
    X(PEM_write_bio_PUBKEY)                                                                                  \
    X(PEM_write_bio_RSA_PUBKEY)                                                                              \
    X(PEM_write_bio_RSAPrivateKey)                                                                           \
    X(PEM_write_bio_RSAPublicKey)                                                                            \
    X(PEM_write_bio_X509_CRL)                                                                                \
    X(PEM_write_bio_X509_REQ)                                                                                \
    X(PEM_X509_INFO_read_bio)                                                                                \
    X(PKCS12_create)                                                                                         \
    X(PKCS12_free)                                                                                           \
    X(PKCS12_parse)                                                                                          \
    X(PKCS12_verify_mac)                                                                                     \
    X(PKCS5_PBKDF2_HMAC)                                                                                     \
    X(PKCS5_PBKDF2_HMAC_SHA1)                                                                                \
    X(PKCS7_add_certificate)                                                                                 \
    X(PKCS7_content_new)                                                                                     \
    X(PKCS7_free)                                                                                            \
    X(PKCS7_new)                                                                                             \
    X(PKCS7_set_type)                                                                                        \
    X(PKCS7_SIGNED_new)                                                                                      \
    X(RAND_add)                                                                                              \
    X(RAND_bytes)                                                                                            \
    X(RAND_load_file)                                                                                        \
    X(RAND_poll)                                                                                             \
    X(RAND_status)                                                                                           \
    X(RAND_write_file)                                                                                       \
    X(RSA_clear_flags)                                                                                       \
    X(RSA_free)                                                                                              \
    X(RSA_generate_key)                                                                                      \
    X(RSA_generate_key_ex)                                                                                   \
    X(RSA_get0_crt_params)                                                                                   \
    X(RSA_get0_engine)                                                                                       \
    X(RSA_get0_factors)                                                                                      \
    X(RSA_get0_key)                                                                                          \
    X(RSA_new)                                                                                               \
    X(RSA_print)                                                                                             \
    X(RSA_private_decrypt)                                                                                   \
    X(RSA_public_encrypt)                                                                                    \
    X(RSA_set0_crt_params)                                                                                   \
    X(RSA_set0_factors)                                                                                      \
    X(RSA_set0_key)                                                                                          \
    X(RSA_set_flags)                                                                                         \
    X(RSA_size)                                                                                              \
    X(RSA_test_flags)                                                                                        \
    X(RSA_up_ref)                                                                                            \
    X(X509_add1_ext_i2d)                                                                                     \
    X(X509_add_ext)                                                                                          \
    X(X509_check_ca)                                                                                         \
    X(X509_check_email)                                                                                      \
    X(X509_check_host)                                                                                       \
    X(X509_check_ip)                                                                                         \
    X(X509_check_ip_asc)                                                                                     \
    X(X509_check_purpose)                                                                                    \
    X(X509_get_pubkey)                                                                                       \
    X(X509_get_version)                                                                                      \
    X(X509_gmtime_adj)                                                                                       \
    X(X509_INFO_free)                                                                                        \
    X(X509_load_crl_file)                                                                                    \
    X(X509_new)                                                                                              \
    X(X509_PKEY_free)                                                                                        \
    X(X509_print)                                                                                            \
    X(X509_print_ex)                                                                                         \
    X(X509_PURPOSE_get0)                                                                                     \
    X(X509_PURPOSE_get0_name)                                                                                \
    X(X509_PURPOSE_get0_sname)                                                                               \
    X(X509_PURPOSE_get_count)                                                                                \
    X(X509_PURPOSE_get_id)                                                                                   \
    X(X509_set_issuer_name)                                                                                  \
    X(X509_set_pubkey)                                                                                       \
    X(X509_set_subject_name)                                                                                 \
    X(X509_set_version)                                                                                      \
    X(X509_sign)                                                                                             \
    X(X509_sign_ctx)                                                                                         \
    X(X509_subject_name_hash)                                                                                \
    X(X509_to_X509_REQ)                                                                                      \
    X(X509_verify)                                                                                           \
    X(X509_verify_cert)                                                                                      \
    X(X509_CRL_dup)                                                                                          \
    X(X509_CRL_get_issuer)                                                                                   \
    X(X509_CRL_sign)                                                                                         \
    X(X509_CRL_sign_ctx)                                                                                     \
    X(X509_CRL_verify)                                                                                       \
    X(X509_EXTENSION_free)                                                                                   \
    X(X509_LOOKUP_by_fingerprint)                                                                            \
    X(X509_LOOKUP_by_issuer_serial)                                                                          \
    X(X509_LOOKUP_ctrl)                                                                                      \
    X(X509_LOOKUP_file)                                                                                      \
    X(X509_LOOKUP_free)                                                                                      \
    X(X509_LOOKUP_hash_dir)                                                                                  \
    X(X509_LOOKUP_new)                                                                                       \
    X(X509_NAME_add_entry_by_NID)                                                                            \
    X(X509_NAME_add_entry_by_txt)                                                                            \
    X(X509_NAME_cmp)                                                                                         \
    X(X509_NAME_dup)                                                                                         \
    X(X509_NAME_entry_count)                                                                                 \
    X(X509_NAME_free)                                                                                        \
    X(X509_NAME_get_text_by_NID)                                                                             \
    X(X509_NAME_new)                                                                                         \
    X(X509_NAME_oneline)                                                                                     \
    X(X509_NAME_print_ex)                                                                                    \
    X(X509_NAME_ENTRY_get_object)                                                                            \
    X(X509_OBJECT_get0_X509)                                                                                 \
    X(X509_OBJECT_get0_X509_CRL)                                                                             \
    X(X509_OBJECT_get_type)                                                                                  \
    X(X509_PUBKEY_free)                                                                                      \
    X(X509_REQ_add_extensions)                                                                               \
    X(X509_REQ_dup)                                                                                          \
    X(X509_REQ_free)                                                                                         \
    X(X509_REQ_get0_pubkey)                                                                                  \
    X(X509_REQ_get_extensions)                                                                               \
    X(X509_REQ_get_pubkey)                                                                                   \
    X(X509_REQ_get_signature_nid)                                                                            \
    X(X509_REQ_get_subject_name)                                                                             \
    X(X509_REQ_new)                                                                                          \
    X(X509_REQ_print)                                                                                        \
    X(X509_REQ_print_ex)                                                                                     \
    X(X509_REQ_set_pubkey)                                                                                   \
    X(X509_REQ_set_version)                                                                                  \
    X(X509_REQ_sign)                                                                                         \
    X(X509_REQ_sign_ctx)                                                                                     \
    X(X509_REQ_to_X509)                                                                                      \
    X(X509_REQ_verify)                                                                                       \
    X(X509_STORE_add_lookup)                                                                                 \
    X(X509_STORE_free)                                                                                       \
    X(X509_STORE_get0_objects)                                                                               \
    X(X509_STORE_get0_param)                                                                                 \
    X(X509_STORE_new)                                                                                        \
    X(X509_STORE_set1_param)                                                                                 \
    X(X509_STORE_CTX_cleanup)                                                                                \
    X(X509_STORE_CTX_free)                                                                                   \
    X(X509_STORE_CTX_init)                                                                                   \
    X(X509_STORE_CTX_new)                                                                                    \
    X(X509_STORE_CTX_set_ex_data)                                                                            \
    X(X509_STORE_CTX_set_purpose)                                                                            \
    X(X509_STORE_CTX_set_verify_cb)                                                                          \
    X(X509_VERIFY_PARAM_add0_policy)                                                                         \
    X(X509_VERIFY_PARAM_add0_table)                                                                          \
    X(X509_VERIFY_PARAM_add1_host)                                                                           \
    X(X509_VERIFY_PARAM_clear_flags)                                                                         \
    X(X509_VERIFY_PARAM_free)                                                                                \
    X(X509_VERIFY_PARAM_get0)                                                                                \
    X(X509_VERIFY_PARAM_get0_name)                                                                           \
    X(X509_VERIFY_PARAM_get0_peername)                                                                       \
    X(X509_VERIFY_PARAM_get_auth_level)                                                                      \
    X(X509_VERIFY_PARAM_get_count)                                                                           \
    X(X509_VERIFY_PARAM_get_depth)                                                                           \
    X(X509_VERIFY_PARAM_get_flags)                                                                           \
    X(X509_VERIFY_PARAM_inherit)                                                                             \
    X(X509_VERIFY_PARAM_lookup)                                                                              \
    X(X509_VERIFY_PARAM_move_peername)                                                                       \
    X(X509_VERIFY_PARAM_new)                                                                                 \
    X(X509_VERIFY_PARAM_set1)                                                                                \
    X(X509_VERIFY_PARAM_set1_email)                                                                          \
    X(X509_VERIFY_PARAM_set1_ip)                                                                             \
    X(X509_VERIFY_PARAM_set1_name)                                                                           \
    X(X509_VERIFY_PARAM_set1_policies)                                                                       \
    X(X509_VERIFY_PARAM_set_auth_level)                                                                      \
    X(X509_VERIFY_PARAM_set_purpose)                                                                         \
    X(X509_VERIFY_PARAM_set_time)                                                                            \
    X(X509_VERIFY_PARAM_set_trust)                                                                           \
    X(X509_VERIFY_PARAM_table_cleanup)                                                                       \
    X(X509V3_add1_i2d)                                                                                       \
    X(X509V3_conf_free)                                                                                      \
    X(X509V3_EXT_conf_nid)                                                                                   \
    X(X509V3_EXT_d2i)                                                                                        \
    X(X509V3_EXT_get)                                                                                        \
    X(UI_create_method)                                                                                      \
    X(UI_destroy_method)                                                                                     \
    X(UI_free)                                                                                               \
    X(UI_get_ex_data)                                                                                        \
    X(UI_method_set_reader)                                                                                  \
    X(UI_new)                                                                                                \
    X(UI_new_method)                                                                                         \
    X(UI_OpenSSL)                                                                                            \
    X(UI_set_ex_data)                                                                                        \
    X(UI_set_result)

// libcrypto from 1.1.1 on.
#define SV_NET_CRYPTO_111_FUNCS(X)                                                                           \
    X(BIO_read_ex)                                                                                           \
    X(BIO_write_ex)                                                                                          \
    X(EVP_DigestSign)                                                                                        \
    X(EVP_DigestVerify)                                                                                      \
    X(EVP_PKEY_new_raw_private_key)                                                                          \
    X(EVP_PKEY_new_raw_public_key)                                                                           \
    X(EVP_PKEY_get_raw_private_key)                                                                          \
    X(EVP_PKEY_get_raw_public_key)                                                                           \
    X(EVP_sha3_224)                                                                                          \
    X(EVP_sha3_256)                                                                                          \
    X(EVP_sha3_384)                                                                                          \
    X(EVP_sha3_512)                                                                                          \
    X(EVP_shake128)                                                                                          \
    X(EVP_shake256)                                                                                          \
    X(RSA_set0_multi_prime_params)                                                                           \
    X(RSA_get_multi_prime_extra_count)                                                                       \
    X(RSA_get0_multi_prime_factors)                                                                          \
    X(RSA_get0_multi_prime_crt_params)                                                                       \
    X(RSA_get_version)

// libcrypto 3.x only (new in 3, or 3's name for a renamed function).
#define SV_NET_CRYPTO_3_FUNCS(X)                                                                             \
    X(BN_bn2nativepad)                                                                                       \
    X(BN_native2bn)                                                                                          \
    X(EVP_PKEY_generate)                                                                                     \
    X(OPENSSL_version_major)                                                                                 \
    X(OPENSSL_version_minor)                                                                                 \
    X(OPENSSL_version_patch)                                                                                 \
    X(OPENSSL_version_pre_release)                                                                           \
    X(OPENSSL_version_build_metadata)                                                                        \
    X(OPENSSL_info)                                                                                          \
    X(OSSL_PROVIDER_set_default_search_path)                                                                 \
    X(OSSL_PROVIDER_load)                                                                                    \
    X(OSSL_PROVIDER_try_load)                                                                                \
    X(OSSL_PROVIDER_unload)                                                                                  \
    X(OSSL_PROVIDER_available)                                                                               \
    X(OSSL_PROVIDER_do_all)                                                                                  \
    X(OSSL_PROVIDER_gettable_params)                                                                         \
    X(OSSL_PROVIDER_get_params)                                                                              \
    X(OSSL_PROVIDER_self_test)                                                                               \
    X(OSSL_PROVIDER_get_capabilities)                                                                        \
    X(OSSL_PROVIDER_query_operation)                                                                         \
    X(OSSL_PROVIDER_unquery_operation)                                                                       \
    X(OSSL_PROVIDER_get0_provider_ctx)                                                                       \
    X(OSSL_PROVIDER_get0_dispatch)                                                                           \
    X(OSSL_PROVIDER_add_builtin)                                                                             \
    X(OSSL_PROVIDER_get0_name)                                                                               \
    X(EVP_set_default_properties)                                                                            \
    X(EVP_default_properties_enable_fips)                                                                    \
    X(EVP_default_properties_is_fips_enabled)                                                                \
    X(OSSL_LIB_CTX_new)                                                                                      \
    X(OSSL_LIB_CTX_load_config)                                                                              \
    X(OSSL_LIB_CTX_free)                                                                                     \
    X(OSSL_LIB_CTX_get0_global_default)                                                                      \
    X(OSSL_LIB_CTX_set0_default)                                                                             \
    X(OSSL_PARAM_modified)                                                                                   \
    X(OSSL_PARAM_set_all_unmodified)                                                                         \
    X(OSSL_PARAM_dup)                                                                                        \
    X(OSSL_PARAM_merge)                                                                                      \
    X(OSSL_PARAM_free)                                                                                       \
    X(OSSL_PARAM_construct_int)                                                                              \
    X(OSSL_PARAM_construct_uint)                                                                             \
    X(OSSL_PARAM_construct_long)                                                                             \
    X(OSSL_PARAM_construct_ulong)                                                                            \
    X(OSSL_PARAM_construct_int32)                                                                            \
    X(OSSL_PARAM_construct_uint32)                                                                           \
    X(OSSL_PARAM_construct_int64)                                                                            \
    X(OSSL_PARAM_construct_uint64)                                                                           \
    X(OSSL_PARAM_construct_size_t)                                                                           \
    X(OSSL_PARAM_construct_BN)                                                                               \
    X(OSSL_PARAM_construct_double)                                                                           \
    X(OSSL_PARAM_construct_utf8_string)                                                                      \
    X(OSSL_PARAM_construct_utf8_ptr)                                                                         \
    X(OSSL_PARAM_construct_octet_string)                                                                     \
    X(OSSL_PARAM_construct_octet_ptr)                                                                        \
    X(OSSL_PARAM_construct_end)                                                                              \
    X(OSSL_PARAM_get_int)                                                                                    \
    X(OSSL_PARAM_get_long)                                                                                   \
    X(OSSL_PARAM_get_int64)                                                                                  \
    X(OSSL_PARAM_get_size_t)                                                                                 \
    X(OSSL_PARAM_get_BN)                                                                                     \
    X(OSSL_PARAM_get_utf8_string)                                                                            \
    X(OSSL_PARAM_get_octet_string)                                                                           \
    X(OSSL_PARAM_BLD_new)                                                                                    \
    X(OSSL_PARAM_BLD_to_param)                                                                               \
    X(OSSL_PARAM_BLD_free)                                                                                   \
    X(OSSL_PARAM_BLD_push_int)                                                                               \
    X(OSSL_PARAM_BLD_push_uint)                                                                              \
    X(OSSL_PARAM_BLD_push_long)                                                                              \
    X(OSSL_PARAM_BLD_push_int32)                                                                             \
    X(OSSL_PARAM_BLD_push_uint32)                                                                            \
    X(OSSL_PARAM_BLD_push_int64)                                                                             \
    X(OSSL_PARAM_BLD_push_uint64)                                                                            \
    X(OSSL_PARAM_BLD_push_size_t)                                                                            \
    X(OSSL_PARAM_BLD_push_double)                                                                            \
    X(OSSL_PARAM_BLD_push_BN)                                                                                \
    X(OSSL_PARAM_BLD_push_BN_pad)                                                                            \
    X(OSSL_PARAM_BLD_push_utf8_string)                                                                       \
    X(OSSL_PARAM_BLD_push_utf8_ptr)                                                                          \
    X(OSSL_PARAM_BLD_push_octet_string)                                                                      \
    X(OSSL_PARAM_BLD_push_octet_ptr)                                                                         \
    X(EVP_PKEY_CTX_get_params)                                                                               \
    X(EVP_PKEY_CTX_gettable_params)                                                                          \
    X(EVP_PKEY_CTX_set_params)                                                                               \
    X(EVP_PKEY_CTX_settable_params)                                                                          \
    X(EVP_PKEY_CTX_new_from_name)                                                                            \
    X(EVP_PKEY_CTX_new_from_pkey)                                                                            \
    X(EVP_PKEY_gettable_params)                                                                              \
    X(EVP_PKEY_get_params)                                                                                   \
    X(EVP_PKEY_get_int_param)                                                                                \
    X(EVP_PKEY_get_size_t_param)                                                                             \
    X(EVP_PKEY_get_bn_param)                                                                                 \
    X(EVP_PKEY_get_utf8_string_param)                                                                        \
    X(EVP_PKEY_get_octet_string_param)                                                                       \
    X(EVP_PKEY_settable_params)                                                                              \
    X(EVP_PKEY_set_params)                                                                                   \
    X(EVP_PKEY_set_int_param)                                                                                \
    X(EVP_PKEY_set_size_t_param)                                                                             \
    X(EVP_PKEY_set_bn_param)                                                                                 \
    X(EVP_PKEY_set_utf8_string_param)                                                                        \
    X(EVP_PKEY_set_octet_string_param)                                                                       \
    X(EVP_PKEY_fromdata_init)                                                                                \
    X(EVP_PKEY_fromdata)                                                                                     \
    X(EVP_PKEY_fromdata_settable)                                                                            \
    X(EVP_CIPHER_get_params)                                                                                 \
    X(EVP_CIPHER_CTX_set_params)                                                                             \
    X(EVP_CIPHER_CTX_get_params)                                                                             \
    X(EVP_CIPHER_gettable_params)                                                                            \
    X(EVP_CIPHER_settable_ctx_params)                                                                        \
    X(EVP_CIPHER_gettable_ctx_params)                                                                        \
    X(EVP_CIPHER_CTX_settable_params)                                                                        \
    X(EVP_CIPHER_CTX_gettable_params)                                                                        \
    X(EVP_MD_get_params)                                                                                     \
    X(EVP_MD_CTX_set_params)                                                                                 \
    X(EVP_MD_CTX_get_params)                                                                                 \
    X(EVP_MD_gettable_params)                                                                                \
    X(EVP_MD_settable_ctx_params)                                                                            \
    X(EVP_MD_gettable_ctx_params)                                                                            \
    X(EVP_MD_CTX_settable_params)                                                                            \
    X(EVP_MD_CTX_gettable_params)                                                                            \
    X(EVP_MD_get_block_size)                                                                                 \
    X(EVP_MD_get_flags)                                                                                      \
    X(EVP_MD_get_pkey_type)                                                                                  \
    X(EVP_MD_get_size)                                                                                       \
    X(EVP_MD_get_type)                                                                                       \
    X(EVP_PKEY_get_base_id)                                                                                  \
    X(EVP_PKEY_get_bits)                                                                                     \
    X(EVP_PKEY_get_id)                                                                                       \
    X(EVP_PKEY_get_security_bits)                                                                            \
    X(EVP_PKEY_get_size)                                                                                     \
    X(EVP_PKEY_get_group_name)                                                                               \
    X(EVP_CIPHER_get_nid)                                                                                    \
    X(EVP_CIPHER_get_type)

// libssl, every version: what the suite calls ...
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

// ... and the rest of the binding's table.
#define SV_NET_SSL_MORE_FUNCS(X)                                                                             \
    X(BIO_f_ssl)                                                                                             \
    X(BIO_new_buffer_ssl_connect)                                                                            \
    X(BIO_new_ssl)                                                                                           \
    X(BIO_new_ssl_connect)                                                                                   \
    X(BIO_ssl_copy_session_id)                                                                               \
    X(BIO_ssl_shutdown)                                                                                      \
    X(d2i_SSL_SESSION)                                                                                       \
    X(i2d_SSL_SESSION)                                                                                       \
    X(SSL_accept)                                                                                            \
    X(SSL_add_client_CA)                                                                                     \
    X(SSL_alert_desc_string_long)                                                                            \
    X(SSL_alert_type_string_long)                                                                            \
    X(SSL_bytes_to_cipher_list)                                                                              \
    X(SSL_callback_ctrl)                                                                                     \
    X(SSL_clear)                                                                                             \
    X(SSL_clear_options)                                                                                     \
    X(SSL_connect)                                                                                           \
    X(SSL_get0_security_ex_data)                                                                             \
    X(SSL_get1_supported_ciphers)                                                                            \
    X(SSL_get_cipher_list)                                                                                   \
    X(SSL_get_ciphers)                                                                                       \
    X(SSL_get_client_CA_list)                                                                                \
    X(SSL_get_client_ciphers)                                                                                \
    X(SSL_get_fd)                                                                                            \
    X(SSL_get_options)                                                                                       \
    X(SSL_get_rbio)                                                                                          \
    X(SSL_get_rfd)                                                                                           \
    X(SSL_get_security_level)                                                                                \
    X(SSL_get_servername_type)                                                                               \
    X(SSL_get_session)                                                                                       \
    X(SSL_get_state)                                                                                         \
    X(SSL_get_verify_depth)                                                                                  \
    X(SSL_get_wbio)                                                                                          \
    X(SSL_get_wfd)                                                                                           \
    X(SSL_is_server)                                                                                         \
    X(SSL_load_client_CA_file)                                                                               \
    X(SSL_renegotiate)                                                                                       \
    X(SSL_renegotiate_pending)                                                                               \
    X(SSL_select_next_proto)                                                                                 \
    X(SSL_set0_security_ex_data)                                                                             \
    X(SSL_set1_param)                                                                                        \
    X(SSL_set_alpn_protos)                                                                                   \
    X(SSL_set_client_CA_list)                                                                                \
    X(SSL_set_fd)                                                                                            \
    X(SSL_set_info_callback)                                                                                 \
    X(SSL_set_msg_callback)                                                                                  \
    X(SSL_set_options)                                                                                       \
    X(SSL_set_rfd)                                                                                           \
    X(SSL_set_security_callback)                                                                             \
    X(SSL_set_security_level)                                                                                \
    X(SSL_set_verify_result)                                                                                 \
    X(SSL_set_wfd)                                                                                           \
    X(SSL_state_string)                                                                                      \
    X(SSL_want)                                                                                              \
    X(SSL_client_hello_get0_compression_methods)                                                             \
    X(SSL_CTX_add_client_CA)                                                                                 \
    X(SSL_CTX_clear_options)                                                                                 \
    X(SSL_CTX_get0_param)                                                                                    \
    X(SSL_CTX_get0_privatekey)                                                                               \
    X(SSL_CTX_get0_security_ex_data)                                                                         \
    X(SSL_CTX_get_client_cert_cb)                                                                            \
    X(SSL_CTX_sess_get_get_cb)                                                                               \
    X(SSL_CTX_sess_get_new_cb)                                                                               \
    X(SSL_CTX_sess_get_remove_cb)                                                                            \
    X(SSL_CTX_set0_security_ex_data)                                                                         \
    X(SSL_CTX_set1_param)                                                                                    \
    X(SSL_CTX_set_client_CA_list)                                                                            \
    X(SSL_CTX_set_default_passwd_cb)                                                                         \
    X(SSL_CTX_set_default_passwd_cb_userdata)                                                                \
    X(SSL_CTX_set_info_callback)                                                                             \
    X(SSL_CTX_set_msg_callback)                                                                              \
    X(SSL_CTX_set_security_callback)                                                                         \
    X(SSL_CTX_set_trust)                                                                                     \
    X(SSL_CTX_use_certificate_chain_file)                                                                    \
    X(SSL_CTX_use_certificate_file)                                                                          \
    X(SSL_CTX_use_PrivateKey_file)                                                                           \
    X(SSL_SESSION_get_time)                                                                                  \
    X(SSL_SESSION_get_timeout)                                                                               \
    X(SSL_SESSION_set_time)                                                                                  \
    X(SSL_SESSION_set_timeout)                                                                               \
    X(TLS_client_method)                                                                                     \
    X(TLS_server_method)

// libssl 3.x only.
#define SV_NET_SSL_3_FUNCS(X)                                                                                \
    X(SSL_get1_peer_certificate)                                                                             \
    X(SSL_CTX_set0_tmp_dh_pkey)

// The bound entry points; null until loaded (or when the library lacks one it may lack).
// Functions OpenSSL 3 declares deprecated are bound like the others: only their declarations
// give the types here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct TNetSslFunctions
{
// Defines one member per X(name) entry. decltype(&::name) takes the exact pointer type of
// OpenSSL's own declaration, so every call through a member is checked against the real prototype,
// and binding only has to store the address dlsym returns. The leading :: makes lookup start at
// the global namespace instead of inside sv and this struct, where a member of the same name is
// being declared. Each entry must be a function the included headers declare, not a macro, because
// a macro name is expanded before this line is compiled. The nullptr default leaves an unbound
// member testable.
#define SV_NET_MEMBER(name) decltype(&::name) name = nullptr;
    // The lists expand in this order, so the members run through libcrypto (every version, the
    // rest, 1.1.1 on, 3.x only) and then libssl the same way. Adding an entry point means one
    // X(name) line in the list for the versions that export it. An import-table entry is also
    // needed so that something fills the member; without one it stays null. Names such as
    // OSSL_PROVIDER_load and OSSL_PARAM_BLD_new must be declared when this compiles, and
    // provider.h and param_build.h exist only in OpenSSL 3 headers. The build therefore needs
    // OpenSSL 3 headers, even when it later runs against 1.1.1.
    SV_NET_CRYPTO_FUNCS(SV_NET_MEMBER)
    SV_NET_CRYPTO_MORE_FUNCS(SV_NET_MEMBER)
    SV_NET_CRYPTO_111_FUNCS(SV_NET_MEMBER)
    SV_NET_CRYPTO_3_FUNCS(SV_NET_MEMBER)
    SV_NET_SSL_FUNCS(SV_NET_MEMBER)
    SV_NET_SSL_MORE_FUNCS(SV_NET_MEMBER)
    SV_NET_SSL_3_FUNCS(SV_NET_MEMBER)
#undef SV_NET_MEMBER
};
#pragma GCC diagnostic pop

// Every OpenSSL call in the suite goes through the members of the table this returns, for example
// NetSsl().SSL_new(ctx). A member is null before loading. It stays null when the loaded library
// does not export it, or when its import range excludes the loaded version. A call through the
// 1.1.1-on or 3.x-only lists therefore needs a null test or a check of NetOpenSslLoadedVersion()
// first. Calls through the every-version lists still need NetOpenSslAvailable() to be true,
// because calling through a null pointer is undefined behaviour.
TNetSslFunctions& NetSsl();

// One entry of an import table: bound only when lowest <= loaded version <= highest.
struct TNetImport
{
    // Address of the member slot to fill in the TNetSslFunctions table. It is typed void** because
    // dlsym hands back a void*. Nothing prevents two entries from naming the same slot. With
    // disjoint version ranges, that is how one member can take its 3.x symbol from a 3.x library
    // and an older symbol from a 1.1.x library, as the note above the lists describes.
    void** target;
    // Exported symbol name given to the lookup. It usually equals the member's name, but it
    // differs when the target is a member OpenSSL 3 renamed and the library is 1.1.x. The pointer
    // must stay valid as long as the table is used, which string literals do. For a worked example
    // of the missing-names result: if symbols named A and B are both absent, NetResolveImports
    // returns "A,B,".
    const char* name;
    // Inclusive lower bound, in the encoding OpenSSL_version_num returns. In 1.1.x that is
    // 0xMNNFFPPS: major, minor, fix, patch letter, status. 3.x keeps major and minor in the same
    // bits and puts the patch in bits 4 to 11. Using kNetOsslMinVersion here means every loadable
    // library qualifies. The fields are unsigned, so the test against the loaded version is a
    // plain integer comparison. The failed-load marker 999 lies below every real version, so no
    // entry with a real lower bound binds after a failed load.
    std::uint32_t lowest;
    // Inclusive upper bound, in the same encoding. Worked example: with a 3.0.2 library
    // (0x30000020), an entry spanning [0x1010100F, 0x2FFFFFFF] is skipped because 0x30000020 >
    // 0x2FFFFFFF. An entry spanning [0x30000000, 0x3FFFFFFF] binds. An entry for a name that
    // exists only before 3.0 would end at or below 0x2FFFFFFF. An entry for a 3.x-only name would
    // start at 0x30000000 and can end at kNetOsslMaxVersion.
    std::uint32_t highest;
};

// Load options, to be set before loading.
struct TNetSslLoadOptions
{
    // A prefix in front of each soname. A value such as /opt/openssl/lib/ makes the 3.x candidate
    // /opt/openssl/lib/libcrypto.so.3. Once the resulting name contains a slash, dlopen treats it
    // as a path and opens exactly that file. It no longer consults LD_LIBRARY_PATH, the linker
    // cache or the default directories. The same prefix applies to the libssl name chosen to
    // match.
    std::string libFolder; // a folder prefix for the library names (empty = the dynamic linker's search)
    // When true, only the 1.1 sonames are candidates ("libcrypto.so.1.1" and its libssl). On a
    // machine with both versions installed, the program then runs on 1.1.1, and every member from
    // the 3.x-only lists stays null. Like the other fields, it should be set before the load it is
    // meant to steer.
    bool skip3 = false;    // do not try the 3.x libraries
    // Set before an availability test: with skip3 also set, both are cleared before loading, so
    // that the 3.x libraries are tried first again. It does nothing else.
    bool retry3 = false;
    // Load the "default" and "legacy" providers right after binding (3.x only); the old
    // algorithms (MD4, DES, RC4, Blowfish...) live in "legacy" since OpenSSL 3.
    bool loadLegacyProvider = false;
};
// Returns the options object by reference. Callers write fields into it directly, for example
// NetSslLoadOptions().loadLegacyProvider = true, before calling NetLoadSsl(). NetLoadSsl is
// declared thread-safe, but nothing here says the same of this object. Set its fields before any
// other thread can trigger a load.
TNetSslLoadOptions& NetSslLoadOptions();

// Lowest library version accepted, in OpenSSL_version_num's 0xMNNFFPPS layout: M=1, NN=01, FF=01,
// PP=00, S=F (release), i.e. the 1.1.1 final release. Pre-releases of 1.1.1 have S below F and
// compare lower, so they fall outside. Lettered 1.1.1 updates raise PP and compare higher, so they
// are inside. The entry points in the 1.1.1-on list exist only from this number upward.
constexpr std::uint32_t kNetOsslMinVersion = 0x1010100F;
// Highest version accepted: major 3 with every lower bit set. Every 3.x number (0x3...) fits at or
// below it, while any 4.x number (0x4...) is larger and falls outside. As an import-table upper
// bound, it covers the whole 3.x series without naming a particular release.
constexpr std::uint32_t kNetOsslMaxVersion = 0x3FFFFFFF;
// Marker for a failed libcrypto load. It lies outside the version space: 999 is 0x3E7, far below
// kNetOsslMinVersion, so both a range test whose lower bound is a real version and an "at least
// 1.1.1" test reject it. Distinguish it from 0 (never loaded) by equality, not by ordering, since
// both fall below every real version.
constexpr std::uint32_t kNetOsslLoadFailed = 999;

// Compare the result with the constants above rather than reading it as a version directly. A
// value of 0x30000000 or more means a 3.x library, for example 0x30000020 for 3.0.2. A value from
// kNetOsslMinVersion through 0x2FFFFFFF means 1.1.1. A value of 0 or kNetOsslLoadFailed means
// nothing is usable. The single test v >= kNetOsslMinVersion separates loaded from not loaded,
// since both markers fall below it.
std::uint32_t NetOpenSslLoadedVersion();
// True once both libraries are loaded with a usable version.
bool NetOpenSslAvailable();
// The major field sits in the top four bits of the version number in both encodings. 0x1010100F
// gives 1 and 0x30000020 gives 3. The library's own OPENSSL_version_major is in the 3.x-only list,
// so it is null under 1.1.1, where only the packed number is available.
std::uint32_t NetOpenSslMajor();
// The minor field sits in bits 20 to 27 of the number in both encodings. 0x1010100F shifted right
// by 20 is 0x101, masked to 0x01, giving 1. 0x30100000 (3.1.0) gives 1 the same way.
// OPENSSL_version_minor is in the 3.x-only list, so it is another member that stays null on 1.1.1.
std::uint32_t NetOpenSslMinor();
// The two encodings place the patch differently. In 1.1.x, bits 12 to 19 hold the fix number (1
// for 0x1010100F) and bits 4 to 11 hold the patch-letter count (0 there). In 3.x, bits 4 to 11
// hold the patch itself (2 for 0x30000020). A reading that applies one layout to both versions
// gets the other wrong, so the layout has to be chosen by the major number first.
std::uint32_t NetOpenSslPatch();
// Text a 3.x pre-release carries, such as "-alpha1" or "-beta2", which OPENSSL_version_pre_release
// (3.x-only list) reports. A final release carries none. 1.1.x marks pre-releases only in the
// status nibble of the number (S below F) and has no text form, so this field has content only for
// 3.x builds.
std::string NetOpenSslPreRelease();
// Name of the libcrypto file in use. The candidates, in the order tried, are "libcrypto.so.3" and
// then "libcrypto.so.1.1", with only the second when skip3 is set. Each candidate carries
// libFolder in front when that is set. In diagnostics, it tells which copy of OpenSSL was actually
// opened.
std::string NetLibCryptoFileName();
// Name of the libssl file in use. It follows the libcrypto choice rather than being searched for
// separately: libssl.so.3 after libcrypto.so.3, and libssl.so.1.1 after libcrypto.so.1.1. A libssl
// built for one major version depends on the matching libcrypto, and its symbols resolve against
// the libcrypto already in the process.
std::string NetLibSslFileName();

// Loads the "default" and "legacy" providers (legacy) or the "fips" provider, 3.x only; true when
// the requested one loaded. Engines have no place here: OpenSSL 3 replaced them with providers.
bool NetLoadProviders(bool legacy, bool fips);
// Whether the "legacy" provider is loaded, meaning whether algorithms such as MD4, DES, RC4 or
// Blowfish can be fetched under 3.x. Providers are reached through the OSSL_PROVIDER_* members,
// which sit in the 3.x-only list and are null under 1.1.1. In 1.1.1 those algorithms are built in
// and need no provider.
bool NetLegacyProviderAvailable();
// Whether the "fips" provider is loaded. That provider offers only approved algorithms. Loading it
// does not by itself stop algorithms from other loaded providers being fetched. Whether the
// default properties demand FIPS is a separate setting, readable through the 3.x-only
// EVP_default_properties_is_fips_enabled member.
bool NetFipsProviderAvailable();
// The object id of the ACME identifier extension (1.3.6.1.5.5.7.1.31), created at load; NID_undef
// while OpenSSL is not loaded.
int NetAcmeIdentifierNid();

// Opens libcrypto and returns true on success. It has to come before NetLoadLibSsl, because the
// libssl soname is chosen to match the libcrypto version found. libssl's own references to
// libcrypto also resolve against the copy already loaded. On failure, the loaded version is 999,
// so a following NetLoadLibSsl has no version to match.
bool NetLoadLibCrypto();
// Opens the libssl matching the libcrypto already loaded, and returns true on success. A
// libcrypto-only state is not kept. When this fails, nothing reports OpenSSL as usable, so TLS
// code is not led into calls through null libssl members.
bool NetLoadLibSsl();
// Reference-counted load and initialisation of both libraries; thread-safe.
void NetLoadSsl();
// Drops one reference taken by NetLoadSsl; pair each NetLoadSsl with exactly one call. Every SSL,
// SSL_CTX, X509, EVP_PKEY or other object made through NetSsl() has to be freed while the
// libraries are still open. Their free functions live in those libraries, and a pointer into an
// unloaded library must not be called.
void NetUnloadSsl();
// Back to the start state (nothing loaded, version 0) when no NetLoadSsl reference is held.
void NetSslUnitEnd();

// Binds a table; returns the missing names, each followed by ",".
std::string NetResolveImports(void* handle, const std::vector<TNetImport>& table);

// Describes the library actually loaded, not the headers compiled against. The headers supply only
// types here, so the two can differ. This text tells which of them is running.
std::string NetOpenSslVersionText();
// Describes the newest entry on the calling thread's error queue. OpenSSL keeps that queue per
// thread, so this has to run on the thread whose OpenSSL call failed. It should run before another
// failing call pushes a newer entry. ERR_peek_last_error reads the newest entry without removing
// it, while ERR_get_error removes the oldest.
std::string NetLastOpenSslErrorText();
// allErrors chooses between describing one entry and describing every queued entry. ERR_get_error
// hands entries out oldest first and removes each one it returns, so a full pass leaves the queue
// empty for the next caller. An entry left behind would be reported with the next, unrelated
// failure. Calling ERR_clear_error before a call whose errors matter prevents that.
std::string NetOpenSslErrorText(bool allErrors);
// Text for one packed code as returned by ERR_get_error or ERR_peek_error. OpenSSL's
// ERR_error_string_n writes "error:", then the code in hex, then library, function and reason
// fields separated by colons. It truncates to the given buffer size rather than writing past it. A
// code of 0 means there is no error.
std::string NetSslErrorCodeText(unsigned long code);
// Never returns normally. Returning from a [[noreturn]] function is undefined behaviour, so every
// path through it must end in a throw. In return, callers can make it the last statement of a
// non-void function without a return after it. Any OpenSSL error text it can use comes from the
// per-thread queue, so it must be called on the thread that saw the failure.
[[noreturn]] void NetRaiseOpenSslError(bool allErrors, const std::string& message);

// A scoped enum, so values do not convert to int implicitly; storing or indexing by one needs
// static_cast. Enumerators count up from 0 in the order written (Digest_md5 = 0, Digest_sha256 =
// 4). Inserting one shifts every later value and changes the meaning of any integer form already
// stored or sent.
enum class TEvpDigest
{
    // MD5 produces a 16-byte digest, 32 hex digits when printed. EVP_md5, the entry point that
    // provides it, is in the libcrypto list bound for every version.
    Digest_md5,
    Digest_mdc2,
    // SHA-1 produces a 20-byte digest. EVP_sha1 is in the every-version list, so it is available
    // on both 1.1.1 and 3.x.
    Digest_sha1,
    // SHA-224 produces a 28-byte digest. It is SHA-256 with different initial values and a
    // truncated output. EVP_sha224 is bound for every version.
    Digest_sha224,
    // SHA-256 produces a 32-byte digest, 64 hex digits. EVP_sha256 is bound for every version.
    Digest_sha256,
    // SHA-384 produces a 48-byte digest. It is built on the SHA-512 compression function with
    // different initial values. EVP_sha384 is bound for every version.
    Digest_sha384,
    // SHA-512 produces a 64-byte digest. EVP_sha512 is bound for every version.
    Digest_sha512,
    // RIPEMD-160 produces a 20-byte digest, the same length as SHA-1. Its entry point
    // EVP_ripemd160 is in the every-version list.
    Digest_ripemd160,
    // SHA3-224 produces a 28-byte digest. Its entry point EVP_sha3_224 is in the list for
    // libcrypto from 1.1.1 on, the lowest version accepted.
    Digest_sha3_224,
    // SHA3-256 produces a 32-byte digest, the same length as SHA-256 but from a different
    // construction. EVP_sha3_256 is in the 1.1.1-on list.
    Digest_sha3_256,
    // SHA3-384 produces a 48-byte digest. EVP_sha3_384 is in the 1.1.1-on list.
    Digest_sha3_384,
    // SHA3-512 produces a 64-byte digest. EVP_sha3_512 is in the 1.1.1-on list.
    Digest_sha3_512,
    // SHAKE128 is an extendable-output function, so its output length is a choice rather than a
    // property of the algorithm. A fixed-length finish such as EVP_DigestFinal_ex yields the
    // library's default size for it. EVP_shake128 is in the 1.1.1-on list.
    Digest_shake128,
    // SHAKE256 is the wider extendable-output function, with the same length caveat as SHAKE128.
    // EVP_shake256 is in the 1.1.1-on list.
    Digest_shake256,
    // Value 14, equal to the number of real digests listed before it. While the order is kept, it
    // can bound a loop over the enum or size an array indexed by it. It stands for no algorithm at
    // all.
    Digest_None
};
// Text for a TEvpDigest value. Keep it in step with the enum: a value added there needs a name
// here too. Digest_None is a legal argument like any other enumerator.
std::string NetEvpDigestName(TEvpDigest digest);
// Raw digest bytes of data.
std::string NetHashDigest(std::string_view data, TEvpDigest digest);

// The cipher for a key-encryption type code; unknown codes give the null cipher.
const EVP_CIPHER* NetEvpCipherForType(std::uint32_t code);
// The name of the code's cipher ("AES-128-GCM", "IDEA-CBC"), also for the codes whose cipher
// the library lacks; "none" for 0 and "cipher type N" for an unknown code.
std::string NetEvpCipherNameForType(std::uint32_t code);

// Takes a time such as X509_get0_notBefore or X509_get0_notAfter returns. Those are get0 results
// borrowed from the certificate, so the certificate must stay alive during the call. The bool
// reports success, and result is meaningful only when it is true. ASN.1 times come as UTCTime,
// YYMMDDHHMMSSZ with a two-digit year, or GeneralizedTime, with a four-digit year. The usual
// certificate rule reads UTCTime years 50 to 99 as 19xx and 00 to 49 as 20xx.
bool Asn1TimeToDateTime(const ASN1_TIME* time, TNetDateTime& result);
// The same from the time's raw text and ASN.1 type (V_ASN1_UTCTIME or V_ASN1_GENERALIZEDTIME).
bool Asn1TimeTextToDateTime(std::string_view text, int type, TNetDateTime& result);
// Takes strings such as X509_NAME_ENTRY_get_data returns. Their bytes come with an explicit length
// (ASN1_STRING_length), and a value may contain a zero byte, so treating the data as a C string
// could cut it short. A std::string can hold the full length. ASN1_STRING_type gives the encoding,
// for example V_ASN1_UTF8STRING, or V_ASN1_BMPSTRING, which is UTF-16.
std::string Asn1ToString(const ASN1_STRING* s);

// Reason part of a packed error code: the low 12 bits. For example, 0x12345678 & 0xFFF = 0x678 =
// 1656. It is defined here as a function because OpenSSL provides this split in header macros or
// inline code, which cannot be found by a run-time symbol lookup.
inline int ERR_GET_REASON_CODE(unsigned long code)
{
    // The cast to int cannot overflow, because the mask limits the value to at most 0xFFF (4095).
    // Compare the result with OpenSSL's *_R_* reason constants to react to one specific failure.
    return static_cast<int>(code & 0xFFF);
}
// A BIO call that failed only for now (the bound library's BIO_should_retry).
bool NetBioShouldRetry(BIO* bio);
// Frees memory OpenSSL allocated for the caller (the bound library's OPENSSL_free).
void NetOpenSslFree(void* p);
// Another reference to the key, returned for chaining; null stays null.
EVP_PKEY* NetPKeyAddRef(EVP_PKEY* key);
// The application's data of a UI (the bound library's UI_get_app_data: its ex-data slot 0).
void* NetUiGetAppData(UI* ui);
// Calls a function without arguments; null calls nothing.
void NetCallFunc(void (*func)());
// dt is passed by value, so the caller's variable is unchanged and the shifted time comes back as
// the result. A time produced by Asn1TimeToDateTime can be moved this way, for instance to allow
// for clock skew before a comparison.
TNetDateTime NetAddHours(TNetDateTime dt, int hours);
// Minute counterpart of NetAddHours, with the same by-value contract: dt is a copy, and the
// shifted time is the return value.
TNetDateTime NetAddMinutes(TNetDateTime dt, int minutes);

// Control wrappers (one SSL_CTX_ctrl / SSL_ctrl call each).
long NetSslCtxSetOptions(SSL_CTX* ctx, std::uint64_t options);
// OpenSSL offers this setting only as the macro SSL_CTX_set_min_proto_version. That macro is an
// SSL_CTX_ctrl call with SSL_CTRL_SET_MIN_PROTO_VERSION, which a run-time binder cannot look up.
// version is a protocol constant such as TLS1_2_VERSION (0x0303) or TLS1_3_VERSION (0x0304); 0
// lets the library use its lowest supported version. OpenSSL returns 1 on success and 0 for a
// value it does not know. SSL objects created from the context afterwards inherit the bound.
long NetSslCtxSetMinProtoVersion(SSL_CTX* ctx, int version);
// Upper bound, set through SSL_CTRL_SET_MAX_PROTO_VERSION; 0 means the highest version the library
// supports. TLS1_2_VERSION here turns TLS 1.3 off for every SSL made from the context afterwards.
// A maximum below the minimum leaves no usable version, and handshakes then fail.
long NetSslCtxSetMaxProtoVersion(SSL_CTX* ctx, int version);
// Reads the configured floor through SSL_CTRL_GET_MIN_PROTO_VERSION. A result of 0 means no floor
// was set and the library's own lowest applies, so 0 should not be reported as a protocol version.
long NetSslCtxGetMinProtoVersion(SSL_CTX* ctx);
// Reads the configured ceiling through SSL_CTRL_GET_MAX_PROTO_VERSION. Here too 0 means automatic:
// the highest version the loaded library supports, which for a 3.x library is TLS 1.3.
long NetSslCtxGetMaxProtoVersion(SSL_CTX* ctx);
// OpenSSL's SSL_CTX_set_mode is SSL_CTX_ctrl with SSL_CTRL_MODE. It ORs the given bits in and
// returns the resulting mask, so it never clears a bit already set; clearing goes through
// SSL_CTRL_CLEAR_MODE. Example: with SSL_MODE_AUTO_RETRY (0x4) already set, passing
// SSL_MODE_ENABLE_PARTIAL_WRITE (0x1) returns 0x5. SSL_new copies the context's mode, so only
// connections created afterwards see the change.
long NetSslCtxSetMode(SSL_CTX* ctx, long mode);
// The context takes the chain on success (1) and frees it with itself; a chain it refuses (0)
// stays the caller's. Null clears the chain.
long NetSslCtxSet0Chain(SSL_CTX* ctx, STACK_OF(X509) * chain);
// In OpenSSL, clearing the chain is SSL_CTX_set0_chain with a null stack. The context frees the
// extra certificates it owned, so any X509 pointer a caller kept from that chain dangles
// afterwards. After clearing, the handshake sends the leaf certificate, plus whatever chain the
// library can build from its store.
long NetSslCtxClearChainCerts(SSL_CTX* ctx);
// SSL_CTRL_SET_SESS_CACHE_SIZE caps the context's internal session cache and returns the previous
// cap. OpenSSL's default is 20480 (1024*20) sessions. A value of 0 means no limit, so 0 does not
// turn caching off; NetSslCtxSetSessionCacheMode with SSL_SESS_CACHE_OFF does. When the cap is
// reached, OpenSSL evicts the oldest entries to make room.
long NetSslCtxSetSessCacheSize(SSL_CTX* ctx, long size);
// SSL_CTRL_SET_SESS_CACHE_MODE returns the previous mode. The value combines bits:
// SSL_SESS_CACHE_OFF (0), SSL_SESS_CACHE_CLIENT (1), SSL_SESS_CACHE_SERVER (2, OpenSSL's default)
// and SSL_SESS_CACHE_BOTH (3), plus flags such as SSL_SESS_CACHE_NO_INTERNAL. OpenSSL does not
// look client sessions up on its own. Client-side reuse therefore also needs
// SSL_CTX_sess_set_new_cb to keep sessions and SSL_set_session to offer one.
long NetSslCtxSetSessionCacheMode(SSL_CTX* ctx, long mode);
// Sets SNI for a client: SSL_ctrl with SSL_CTRL_SET_TLSEXT_HOSTNAME and TLSEXT_NAMETYPE_host_name.
// Call it after SSL_new and before the handshake. Otherwise the ClientHello goes out without the
// name, and a server hosting several names may present another certificate. A null name clears it,
// and OpenSSL refuses names over 255 bytes. It does not turn on host-name checking of the
// certificate; X509_VERIFY_PARAM_set1_host does that.
long NetSslSetTlsextHostName(SSL* ssl, const char* name);
// SSL_CTRL_GET_RI_SUPPORT returns 1 when the peer signalled secure renegotiation, through the
// renegotiation_info extension or its signalling cipher value, and 0 otherwise. The answer exists
// only once the peer's hello has been processed, so ask after the handshake. TLS 1.3 has no
// renegotiation, so for such a connection the value carries no meaning.
long NetSslGetSecureRenegotiationSupport(SSL* ssl);
// On a server, the callback runs while the ClientHello is processed. Inside it, SSL_get_servername
// gives the requested name, or null if there is none. SSL_set_SSL_CTX can move the connection to
// another context with its own certificate. Through the int* the callback chooses the alert to
// send. It returns SSL_TLSEXT_ERR_OK (0) to go on, SSL_TLSEXT_ERR_ALERT_FATAL (2) to abort, or
// SSL_TLSEXT_ERR_NOACK (3) to continue without acknowledging the name.
long NetSslCtxSetServerNameCallback(SSL_CTX* ctx, int (*callback)(SSL*, int*, void*));
// SSL_CTRL_SET_DH_AUTO: when on, a server choosing a finite-field DHE cipher suite uses built-in
// parameters sized to its key's strength. Otherwise it needs parameters supplied through
// SSL_CTX_set0_tmp_dh_pkey, a 3.x-only member. With neither in place, DHE suites cannot be
// negotiated and only ECDHE suites remain. TLS 1.3 key exchange uses named groups and does not
// depend on this setting.
long NetSslCtxSetDhAuto(SSL_CTX* ctx, bool on);
// SSL_CTRL_SESS_HIT: how many handshakes on this context resumed a session from its cache, counted
// since the context was created. The counter only grows. For the number of sessions cached at this
// moment, see NetSslCtxSessionCount().
long NetSslCtxSessionHits(SSL_CTX* ctx);
// On a client, the callback sees the stapled response once the server's certificate has arrived,
// and reads it with NetSslGetOcspResponse. Returning 0 aborts the handshake with a
// certificate-status alert, a positive value continues, and a negative value is an internal error.
// On a server, it decides whether to staple: SSL_TLSEXT_ERR_OK after NetSslSetOcspResponse sends
// the response, and SSL_TLSEXT_ERR_NOACK sends none. Its void* is the pointer
// NetSslCtxSetStatusArg stored.
long NetSslCtxSetStatusCallback(SSL_CTX* ctx, int (*callback)(SSL*, void*));
// The status type every session of the context asks for (TLSEXT_STATUSTYPE_*), and the argument
// the status callback is given.
long NetSslCtxSetStatusType(SSL_CTX* ctx, int type);
// SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB_ARG stores the pointer and passes it to the status callback.
// OpenSSL neither copies nor frees what it points to. That object must therefore outlive every
// handshake on the context, and the caller frees it after the context is gone.
long NetSslCtxSetStatusArg(SSL_CTX* ctx, void* arg);
// Per-connection request for OCSP stapling: SSL_ctrl with SSL_CTRL_SET_TLSEXT_STATUS_REQ_TYPE and
// TLSEXT_STATUSTYPE_ocsp (1). A client must call it before the handshake so that its ClientHello
// carries the status_request extension. Without that request, a server staples nothing and there
// is no response to read afterwards.
long NetSslSetStatusTypeOcsp(SSL* ssl);
// The stapled response the peer sent (client): its bytes, empty when none.
std::string NetSslGetOcspResponse(SSL* ssl);
// Hands OpenSSL a copy of a DER response to staple (server).
long NetSslSetOcspResponse(SSL* ssl, const std::string& der);
// SSL_CTRL_SESS_NUMBER: how many sessions are in the context's internal cache right now. The count
// is limited by the cap from NetSslCtxSetSessCacheSize unless that cap is 0. Expired sessions stay
// counted until SSL_CTX_flush_sessions or an eviction removes them.
long NetSslCtxSessionCount(SSL_CTX* ctx);

} // namespace sv
