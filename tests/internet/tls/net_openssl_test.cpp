// The run-time OpenSSL binding against the system's libraries and the openssl tool.
#include "internet/tls/net_openssl.h"

#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace sv {
namespace {

std::string hex(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST(NetOpenSsl, LibSslNeedsLibCryptoFirst)
{
    // Tests of other files in this process may have loaded the libraries and given them back;
    // the unit's end makes this process one that has loaded nothing.
    NetSslUnitEnd();
    ASSERT_EQ(NetOpenSslLoadedVersion(), 0u);
    try {
        NetLoadLibSsl();
        FAIL();
    } catch (const ENetSsleayException& e) {
        EXPECT_EQ(std::string(e.what()), "Must load libcrypto DLL before libssl DLL");
    }
    EXPECT_FALSE(NetOpenSslAvailable());
}

TEST(NetOpenSsl, LoadsBothLibrariesBySoname)
{
    NetLoadSsl();
    EXPECT_TRUE(NetOpenSslAvailable());
    EXPECT_GE(NetOpenSslLoadedVersion(), kNetOsslMinVersion);
    EXPECT_LE(NetOpenSslLoadedVersion(), kNetOsslMaxVersion);
    EXPECT_NE(NetLibCryptoFileName().find("libcrypto.so"), std::string::npos);
    EXPECT_NE(NetLibSslFileName().find("libssl.so"), std::string::npos);
    EXPECT_NE(NetSsl().SSL_CTX_new, nullptr);
    NetUnloadSsl();
}

TEST(NetOpenSsl, VersionTextMatchesTheTool)
{
    SV_REQUIRE_TOOLS("openssl");
    const auto r = test::runTool({"openssl", "version"});
    ASSERT_TRUE(r.ok());
    const std::string ours = NetOpenSslVersionText();
    EXPECT_EQ(ours.rfind("OpenSSL ", 0), 0u) << ours;
    // The tool prints its own version first; both come from the same installed library.
    EXPECT_NE(r.out.find(ours), std::string::npos) << r.out << " / " << ours;
}

// Every entry point of the import tables that the loaded library's version exports is bound.
TEST(NetOpenSsl, EveryImportOfTheLoadedVersionIsBound)
{
    NetLoadSsl();
    ASSERT_GE(NetOpenSslLoadedVersion(), 0x30000000u) << "the tables of a 3.x library are checked";
    const TNetSslFunctions& f = NetSsl();
    struct Entry
    {
        const char* name;
        const void* bound;
    };
#define SV_ENTRY(name) {#name, reinterpret_cast<const void*>(f.name)},
    const Entry entries[] = {SV_NET_CRYPTO_FUNCS(SV_ENTRY) SV_NET_CRYPTO_MORE_FUNCS(SV_ENTRY)
                                 SV_NET_CRYPTO_111_FUNCS(SV_ENTRY) SV_NET_CRYPTO_3_FUNCS(SV_ENTRY)
                                     SV_NET_SSL_FUNCS(SV_ENTRY) SV_NET_SSL_MORE_FUNCS(SV_ENTRY)
                                         SV_NET_SSL_3_FUNCS(SV_ENTRY)};
#undef SV_ENTRY
    std::string unbound;
    for (const Entry& e : entries)
        if (!e.bound) unbound += std::string(e.name) + ",";
    EXPECT_EQ(unbound, "");
    EXPECT_GT(std::size(entries), 1000u);
    // A renamed function reached under its 3.x name, called through the binding.
    EXPECT_EQ(f.EVP_MD_get_size(f.EVP_sha256()), 32);
    NetUnloadSsl();
}

TEST(NetOpenSsl, ImportTablesReportMissingNames)
{
    NetLoadLibCrypto();
    void* p1 = nullptr;
    void* p2 = nullptr;
    void* handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    const std::string missing = NetResolveImports(
        handle, {{&p1, "NoSuchEntry1", 0x0F, 0xFFFFFFFF}, {&p2, "OpenSSL_version", 0x0F, 0xFFFFFFFF}});
    EXPECT_EQ(missing, "NoSuchEntry1,");
    EXPECT_NE(p2, nullptr);
    // Out of its version range an entry is not bound and not missing.
    void* p3 = nullptr;
    EXPECT_EQ(NetResolveImports(handle, {{&p3, "NoSuchEntry2", 0x10101000, 0x10101FFF}}), "");
    EXPECT_EQ(p3, nullptr);
    EXPECT_EQ(NetResolveImports(handle, {}), "No import list specified");
    dlclose(handle);
}

TEST(NetOpenSsl, ErrorTexts)
{
    NetLoadSsl();
    NetSsl().ERR_clear_error();
    EXPECT_EQ(NetOpenSslErrorText(true), "No error returned");
    EXPECT_EQ(NetSslErrorCodeText(0), "No error returned");
    // Provoke two queued errors: an unreadable certificate.
    BIO* bio = NetSsl().BIO_new_mem_buf("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", -1);
    EXPECT_EQ(NetSsl().PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), nullptr);
    NetSsl().BIO_free(bio);
    const std::string text = NetOpenSslErrorText(true);
    EXPECT_NE(text.find("error:"), std::string::npos) << text;
    EXPECT_EQ(NetOpenSslErrorText(true), "No error returned");
    try {
        NetRaiseOpenSslError(false, "Boom");
        FAIL();
    } catch (const ENetSsleayException& e) {
        EXPECT_EQ(std::string(e.what()), "\r\nBoom\r\nNo error returned\r\n");
    }
    NetUnloadSsl();
}

TEST(NetOpenSsl, DigestsMatchTheTool)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto file = dir.path() / "data";
    const std::string data = "The quick brown fox jumps over the lazy dog\n";
    std::ofstream(file, std::ios::binary) << data;
    const struct
    {
        TEvpDigest digest;
        const char* tool;
    } cases[] = {{TEvpDigest::Digest_md5, "-md5"},
                 {TEvpDigest::Digest_sha1, "-sha1"},
                 {TEvpDigest::Digest_sha256, "-sha256"},
                 {TEvpDigest::Digest_sha512, "-sha512"},
                 {TEvpDigest::Digest_sha3_256, "-sha3-256"}};
    for (const auto& c : cases) {
        const auto r = test::runTool({"openssl", "dgst", c.tool, "-r", file.string()});
        ASSERT_TRUE(r.ok()) << c.tool;
        EXPECT_EQ(hex(NetHashDigest(data, c.digest)), r.out.substr(0, r.out.find(' '))) << c.tool;
    }
    try {
        NetHashDigest(data, TEvpDigest::Digest_None);
        FAIL();
    } catch (const EDigestException& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported hash digest Digest_None");
    }
}

TEST(NetOpenSsl, ProvidersAcmeIdAndSmallHelpers)
{
    SV_REQUIRE_TOOLS("openssl");
    NetLoadSsl();
    TNetSslFunctions& f = NetSsl();
    // The ACME identifier extension is known by name once OpenSSL is loaded.
    const int acme = NetAcmeIdentifierNid();
    ASSERT_NE(acme, NID_undef);
    EXPECT_STREQ(f.OBJ_nid2sn(acme), "acmeIdentifier");
    if (NetOpenSslMajor() >= 3) {
        const bool legacy = NetLoadProviders(true, false);
        // The tool lists what this system's library offers.
        const auto listed = test::runTool({"openssl", "list", "-providers", "-provider", "legacy"});
        EXPECT_EQ(legacy, listed.ok()) << listed.err;
        EXPECT_EQ(NetLegacyProviderAvailable(), legacy);
        // The default algorithms stay: loading one provider must not drop the implicit default.
        EXPECT_EQ(hex(NetHashDigest("abc", TEvpDigest::Digest_sha256)),
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        EXPECT_FALSE(NetLoadProviders(false, false));
    }
    EXPECT_EQ(NetPKeyAddRef(nullptr), nullptr);
    EXPECT_DOUBLE_EQ(NetAddHours(10.0, 36), 11.5);
    EXPECT_DOUBLE_EQ(NetAddMinutes(10.0, 720), 10.5);
    BIO* mem = f.BIO_new(f.BIO_s_mem());
    char buf[4];
    EXPECT_LE(f.BIO_read(mem, buf, sizeof(buf)), 0);
    EXPECT_TRUE(NetBioShouldRetry(mem)); // an empty memory BIO says "later", not "never"
    f.BIO_free(mem);
    NetUnloadSsl();
}

// A UI's application data is its ex-data slot 0, as the library's own macro reads it.
TEST(NetOpenSsl, UiAppDataAndCallFunc)
{
    NetLoadSsl();
    TNetSslFunctions& f = NetSsl();
    UI* ui = f.UI_new();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(NetUiGetAppData(ui), nullptr);
    int data = 0;
    ASSERT_EQ(f.UI_set_ex_data(ui, 0, &data), 1);
    EXPECT_EQ(NetUiGetAppData(ui), &data);
    f.UI_free(ui);

    static int calls = 0;
    NetCallFunc([] { ++calls; });
    NetCallFunc(nullptr);
    EXPECT_EQ(calls, 1);
    NetUnloadSsl();
}

// The context-level wrappers, read back through the library's own get commands.
TEST(NetOpenSsl, ChainAndStatusWrappers)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    NetLoadSsl();
    TNetSslFunctions& f = NetSsl();
    SSL_CTX* ctx = f.SSL_CTX_new(f.TLS_method());
    ASSERT_NE(ctx, nullptr);
    const auto chainCount = [&] {
        STACK_OF(X509)* chain = nullptr;
        f.SSL_CTX_ctrl(ctx, SSL_CTRL_GET_CHAIN_CERTS, 0, &chain);
        return chain ? f.OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(chain)) : 0;
    };
    const auto caChain = [&] {
        BIO* bio = f.BIO_new_file(fx.caCert.c_str(), "rb");
        X509* ca = f.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        f.BIO_free(bio);
        OPENSSL_STACK* chain = f.OPENSSL_sk_new_null();
        f.OPENSSL_sk_push(chain, ca);
        return reinterpret_cast<STACK_OF(X509)*>(chain);
    };
    EXPECT_EQ(chainCount(), 0);
    EXPECT_EQ(NetSslCtxSet0Chain(ctx, caChain()), 1); // the context owns it now
    EXPECT_EQ(chainCount(), 1);
    EXPECT_EQ(NetSslCtxClearChainCerts(ctx), 1);
    EXPECT_EQ(chainCount(), 0);
    // A chain the security level refuses (a 2048-bit key where level 5 wants 15360 bits) is not
    // taken: it stays the caller's.
    f.SSL_CTX_set_security_level(ctx, 5);
    STACK_OF(X509)* refused = caChain();
    EXPECT_EQ(NetSslCtxSet0Chain(ctx, refused), 0);
    EXPECT_EQ(chainCount(), 0);
    f.ERR_clear_error();
    f.X509_free(static_cast<X509*>(f.OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(refused), 0)));
    f.OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(refused));

    EXPECT_EQ(f.SSL_CTX_ctrl(ctx, SSL_CTRL_GET_TLSEXT_STATUS_REQ_TYPE, 0, nullptr), -1); // nothing asked for
    EXPECT_EQ(NetSslCtxSetStatusType(ctx, TLSEXT_STATUSTYPE_ocsp), 1);
    EXPECT_EQ(f.SSL_CTX_ctrl(ctx, SSL_CTRL_GET_TLSEXT_STATUS_REQ_TYPE, 0, nullptr), TLSEXT_STATUSTYPE_ocsp);
    int arg = 0;
    void* got = nullptr;
    EXPECT_EQ(NetSslCtxSetStatusArg(ctx, &arg), 1);
    f.SSL_CTX_ctrl(ctx, SSL_CTRL_GET_TLSEXT_STATUS_REQ_CB_ARG, 0, &got);
    EXPECT_EQ(got, &arg);
    f.SSL_CTX_free(ctx);
    NetUnloadSsl();
}

TEST(NetOpenSsl, CipherCodesNameTheirCiphers)
{
    NetLoadSsl();
    // The library's own name for each cipher object, looked up apart from the binding.
    void* crypto = dlopen(NetLibCryptoFileName().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(crypto, nullptr);
    auto nidOf = reinterpret_cast<int (*)(const EVP_CIPHER*)>(dlsym(crypto, "EVP_CIPHER_get_nid"));
    if (!nidOf) nidOf = reinterpret_cast<int (*)(const EVP_CIPHER*)>(dlsym(crypto, "EVP_CIPHER_nid"));
    ASSERT_NE(nidOf, nullptr);
    const auto name = [&](std::uint32_t code) {
        return std::string(NetSsl().OBJ_nid2sn(nidOf(NetEvpCipherForType(code))));
    };
    // In code order: AES-128, -192 and -256 in seven modes each, Blowfish, ChaCha20, triple DES.
    const char* const expected[] = {
        "UNDEF",         "AES-128-CBC",   "AES-128-CFB",   "AES-128-ECB",   "AES-128-OFB",  "id-aes128-GCM",
        "AES-128-OCB",   "id-aes128-CCM", "AES-192-CBC",   "AES-192-CFB",   "AES-192-ECB",  "AES-192-OFB",
        "id-aes192-GCM", "AES-192-OCB",   "id-aes192-CCM", "AES-256-CBC",   "AES-256-CFB",  "AES-256-ECB",
        "AES-256-OFB",   "id-aes256-GCM", "AES-256-OCB",   "id-aes256-CCM", "BF-CBC",       "BF-CFB",
        "BF-ECB",        "BF-OFB",        "ChaCha20",      "DES-EDE3-CBC",  "DES-EDE3-CFB", "DES-EDE3",
        "DES-EDE3-OFB",
    };
    for (std::uint32_t code = 0; code < std::size(expected); ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(name(code), expected[code]);
        EXPECT_EQ(name(code | 0x80000000u), expected[code]); // the high bit is not part of the code
    }
    // IDEA (31 to 34) is gone from current libraries; it and every unknown code give the null cipher.
    for (const std::uint32_t code : {31u, 32u, 33u, 34u, 35u, 1000u})
        EXPECT_EQ(name(code), "UNDEF") << code;
    dlclose(crypto);
    NetUnloadSsl();
}

TEST(NetOpenSsl, Asn1Times)
{
    TNetDateTime t = 0;
    int y, mo, d, h, mi, s;
    ASSERT_TRUE(Asn1TimeTextToDateTime("251231235959Z", V_ASN1_UTCTIME, t));
    NetDecodeDateTime(t, y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2025, 12, 31, 23, 59, 59}));
    ASSERT_TRUE(Asn1TimeTextToDateTime("490101000000Z", V_ASN1_UTCTIME, t));
    NetDecodeDateTime(t, y, mo, d, h, mi, s);
    EXPECT_EQ(y, 2049);
    ASSERT_TRUE(Asn1TimeTextToDateTime("500101000000Z", V_ASN1_UTCTIME, t));
    NetDecodeDateTime(t, y, mo, d, h, mi, s);
    EXPECT_EQ(y, 1950);
    ASSERT_TRUE(Asn1TimeTextToDateTime("20300615083000Z", V_ASN1_GENERALIZEDTIME, t));
    NetDecodeDateTime(t, y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2030, 6, 15, 8, 30, 0}));
    ASSERT_TRUE(Asn1TimeTextToDateTime("2030061508300+0130", V_ASN1_GENERALIZEDTIME, t));
    NetDecodeDateTime(t, y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({h, mi}), std::vector<int>({10, 0}));
    EXPECT_FALSE(Asn1TimeTextToDateTime("251331235959Z", V_ASN1_UTCTIME, t)); // month 13
    EXPECT_FALSE(Asn1TimeTextToDateTime("25123x235959Z", V_ASN1_UTCTIME, t));
    EXPECT_FALSE(Asn1TimeTextToDateTime("250231000000Z", V_ASN1_UTCTIME, t)); // 31 February
    EXPECT_FALSE(Asn1TimeTextToDateTime("2512", V_ASN1_UTCTIME, t));
    EXPECT_FALSE(Asn1TimeTextToDateTime("251231235959Z", V_ASN1_OCTET_STRING, t));
}

// Lets a fake library or other load options go and resets the load state, so that the tests
// that follow in this process load the system's libraries again.
struct RestoreSystemOpenSsl
{
    ~RestoreSystemOpenSsl()
    {
        NetSslLoadOptions() = {};
        NetSslUnitEnd();
    }
};

// skip3 alone passes the 3.x libraries over; with the second load option both are cleared first,
// and the 3.x libraries load again.
TEST(NetOpenSsl, SecondLoadOptionTriesThe3xLibrariesAgain)
{
    const RestoreSystemOpenSsl restore;
    struct Case
    {
        bool retry3;
        bool loads3;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retry3);
        NetSslUnitEnd();
        ASSERT_EQ(NetOpenSslLoadedVersion(), 0u);
        NetSslLoadOptions().skip3 = true;
        NetSslLoadOptions().retry3 = c.retry3;
        try {
            NetLoadLibCrypto();
        } catch (const std::exception&) {
            // Without the 3.x libraries only a 1.1.1 one could load, and this system may have none.
        }
        EXPECT_EQ(NetLibCryptoFileName().find("libcrypto.so.3") != std::string::npos, c.loads3)
            << NetLibCryptoFileName();
        EXPECT_EQ(NetOpenSslMajor() == 3, c.loads3);
        EXPECT_EQ(NetSslLoadOptions().skip3, !c.retry3);
        EXPECT_FALSE(NetSslLoadOptions().retry3);
    }
}

// A stand-in libcrypto built for the test: reports the given version and exports nothing else.
std::filesystem::path fakeLibCrypto(const std::filesystem::path& dir, const std::string& version)
{
    const auto src = dir / "fake.c";
    std::ofstream(src) << "unsigned long OpenSSL_version_num(void) { return " << version << "UL; }\n";
    const auto lib = dir / "libcrypto.so.1.1";
    const auto r = test::runTool({"cc", "-shared", "-fPIC", "-o", lib.string(), src.string()});
    return r.ok() ? lib : std::filesystem::path();
}

// These two leave the process's load state broken on purpose: keep them at the end.
TEST(NetOpenSsl, ZRefusesUnsupportedVersions)
{
    SV_REQUIRE_TOOLS("cc");
    test::TempDir dir;
    ASSERT_FALSE(fakeLibCrypto(dir.path(), "0x10100000").empty());
    NetSslLoadOptions().libFolder = dir.path().string() + "/";
    NetSslLoadOptions().skip3 = true;
    NetSslUnitEnd();
    try {
        NetLoadLibCrypto();
        FAIL();
    } catch (const ENetLibeayException& e) {
        const std::string text = e.what();
        EXPECT_EQ(
            text.rfind("Unsupported OpenSSL version (0x10100000) !\r\nSupported versions are 0x1010100F - "
                       "0x3FFFFFFF\r\nFileName: ",
                       0),
            0u)
            << text;
    }
    EXPECT_EQ(NetOpenSslLoadedVersion(), kNetOsslLoadFailed);
    EXPECT_FALSE(NetOpenSslAvailable());
    // Not found at all: the message names the last file tried.
    NetSslLoadOptions().libFolder = dir.path().string() + "/none/";
    try {
        NetLoadLibCrypto();
        FAIL();
    } catch (const ENetLibeayException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to load OpenSSL file " + dir.path().string() + "/none/libcrypto.so.1.1");
    }
    EXPECT_EQ(NetOpenSslVersionText(), "Not Available");
    NetSslLoadOptions() = {};
}

TEST(NetOpenSsl, ZZListsEveryMissingEntryPoint)
{
    SV_REQUIRE_TOOLS("cc");
    const RestoreSystemOpenSsl restore;
    test::TempDir dir;
    ASSERT_FALSE(fakeLibCrypto(dir.path(), "0x30000000").empty());
    NetSslLoadOptions().libFolder = dir.path().string() + "/";
    NetSslLoadOptions().skip3 = true;
    NetSslUnitEnd();
    try {
        NetLoadLibCrypto();
        FAIL();
    } catch (const ENetSsleayException& e) {
        const std::string text = e.what();
        // In table order: the names of every version first, those of 3.x after them.
        EXPECT_NE(text.find(". Can not find: OpenSSL_version,CRYPTO_free,"), std::string::npos) << text;
        EXPECT_NE(text.find(",OPENSSL_version_major,"), std::string::npos) << text;
        EXPECT_EQ(text.back(), ',');
    }
    EXPECT_EQ(NetOpenSslLoadedVersion(), kNetOsslLoadFailed);
    EXPECT_FALSE(NetOpenSslAvailable());
}

} // namespace
} // namespace sv
