// The context's defaults and loaders as OpenSSL reports them back.
#include "internet/tls/ssl_context.h"

#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include "internet/tls/pem_reader.h"

#include <functional>
#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(SslContext, DefaultsAreTheSafeOnes)
{
    // A context that has only been constructed holds settings but no OpenSSL context; IsBuilt
    // turns true only once SetUpContext has made one, and Handle is read only after that.
    TSslContext ctx;
    EXPECT_FALSE(ctx.IsBuilt());
    ctx.SetUpContext();
    ASSERT_TRUE(ctx.IsBuilt());
    TNetSslFunctions& f = NetSsl();
    EXPECT_EQ(f.SSL_CTX_get_verify_mode(ctx.Handle()), SSL_VERIFY_PEER);
    // The build hands on a verify depth of 9 even though no depth was set on this context.
    EXPECT_EQ(f.SSL_CTX_get_verify_depth(ctx.Handle()), 9);
    EXPECT_EQ(f.SSL_CTX_get_security_level(ctx.Handle()), 1);
    EXPECT_EQ(NetSslCtxGetMinProtoVersion(ctx.Handle()), TLS1_2_VERSION);
    // A maximum of 0 means no upper bound was set, so the context may go up to the newest version
    // the loaded library knows.
    EXPECT_EQ(NetSslCtxGetMaxProtoVersion(ctx.Handle()), 0);
}

TEST(SslContext, VerifyPeerModesReachOpenSsl)
{
    // Each case is PEER alone or PEER with one optional flag; the read-back equals the
    // kSslVerifyMode value itself, which shows these constants reach OpenSSL with the same bit
    // values.
    const int cases[] = {kSslVerifyMode_PEER, kSslVerifyMode_PEER | kSslVerifyMode_FAIL_IF_NO_PEER_CERT,
                         kSslVerifyMode_PEER | kSslVerifyMode_CLIENT_ONCE};
    for (int modes : cases) {
        // A fresh context for every case, so no mode carries over from the case before.
        TSslContext ctx;
        ctx.SetSslVerifyPeerModes(modes);
        ctx.SetUpContext();
        EXPECT_EQ(NetSsl().SSL_CTX_get_verify_mode(ctx.Handle()), modes);
    }
}

// A context tells the sockets that used it when it goes, and forgets the ones that went first.
TEST(SslContext, AttachedUsersHearOfTheEnd)
{
    // Records which context reported its end through SslContextFreed; it stays null for a user
    // that never heard from one.
    struct User : TSslContextUser
    {
        TSslContext* gone = nullptr;
        void SslContextFreed(TSslContext* c) override { gone = c; }
    };
    User stays, leaves;
    TSslContext* seen = nullptr;
    {
        // The inner block ends the context's life, and its destructor is what calls the attached
        // users.
        TSslContext ctx;
        seen = &ctx;
        ctx.AttachSocket(&stays);
        ctx.AttachSocket(&leaves);
        // Detached before the end, this user must not be told; otherwise its pointer would be
        // reached after it left.
        ctx.DetachSocket(&leaves);
    }
    // seen is compared as an address only; the context it pointed to is gone and is never
    // dereferenced.
    EXPECT_EQ(stays.gone, seen);
    EXPECT_EQ(leaves.gone, nullptr);
}

TEST(SslContext, PresetsAndVersionBounds)
{
    TSslContext ctx;
    // Choosing a preset fills the context's own members at once: the cipher list, the minimum
    // version and the security level, all read back below before any build.
    ctx.SetSslCliSecurity(TSslCliSecurity::sslCliSecHigh);
    EXPECT_EQ(ctx.SslCipherList.rfind("TLS13-CHACHA20-POLY1305-SHA256:", 0), 0u);
    // The preset's cipher text is checked by its exact length, so any change to that text shows up
    // here.
    EXPECT_EQ(ctx.SslCipherList.size(), 81u + 273u);
    EXPECT_EQ(ctx.SslMinVersion, TSslVerMethod::sslVerTLS1_2);
    EXPECT_EQ(ctx.SslSecLevel, TSslSecLevel::sslSecLevel112bits);
    ctx.SetUpContext();
    // sslSecLevel112bits reaches OpenSSL as security level 2.
    EXPECT_EQ(NetSsl().SSL_CTX_get_security_level(ctx.Handle()), 2);
    // On a context that is already built, a preset takes effect at once, with no rebuild: both
    // bounds become TLS 1.3.
    ctx.SetSslCliSecurity(TSslCliSecurity::sslCliSecTls13Only); // applied at once to the built context
    EXPECT_EQ(NetSslCtxGetMinProtoVersion(ctx.Handle()), TLS1_3_VERSION);
    EXPECT_EQ(NetSslCtxGetMaxProtoVersion(ctx.Handle()), TLS1_3_VERSION);

    TSslContext inverted;
    inverted.SslMinVersion = TSslVerMethod::sslVerTLS1_3;
    // The minimum lies above the maximum here.
    inverted.SslMaxVersion = TSslVerMethod::sslVerTLS1_2;
    inverted.SetUpContext();
    // An inverted pair is not handed on: the built context reports neither bound, as if none had
    // been set.
    EXPECT_EQ(NetSslCtxGetMinProtoVersion(inverted.Handle()), 0);
    EXPECT_EQ(NetSslCtxGetMaxProtoVersion(inverted.Handle()), 0);
}

// Every DH group handed to a context passes OpenSSL's security check; counting those checks
// counts the hand-overs, and the group's size says which one it was.
struct DhHandOvers
{
    // Number of DH groups handed over since the count was last reset.
    int count = 0;
    // Size in bits of the last group handed over, so a test can tell the 2048-bit file from the
    // 4096-bit built-in group.
    int bits = 0;
    // The security callback of OpenSSL; for SSL_SECOP_TMP_DH the other argument is the group's
    // key, whose bits are recorded. Returning 1 allows every operation, so this hook only watches
    // and never refuses.
    static int Check(const SSL*, const SSL_CTX*, int op, int, int, void* other, void* ex)
    {
        auto* self = static_cast<DhHandOvers*>(ex);
        if (op == SSL_SECOP_TMP_DH) {
            ++self->count;
            self->bits = NetSsl().EVP_PKEY_get_bits(static_cast<EVP_PKEY*>(other));
        }
        return 1;
    }
    // OnBeforeInit runs ahead of each build, so the callback is in place before the DH parameters
    // go in and their hand-over is seen. The context's ex data points at this object, which must
    // therefore outlive every build it watches.
    void WatchBuildsOf(TSslContext& ctx)
    {
        ctx.OnBeforeInit = [this](TSslContext* c) {
            NetSsl().SSL_CTX_set_security_callback(c->Handle(), &DhHandOvers::Check);
            NetSsl().SSL_CTX_set0_security_ex_data(c->Handle(), this);
        };
    }
};

// DH parameters go to the context with the individual settings only; a preset builds without.
TEST(SslContext, DhParametersOnlyWithoutAPreset)
{
    // Each preset with the number of DH hand-overs one build should make; sslCliSecIgnore is the
    // case without a preset, where the individual settings apply.
    const struct
    {
        TSslCliSecurity preset;
        int perBuild;
    } cases[] = {
        {TSslCliSecurity::sslCliSecIgnore, 1},
        {TSslCliSecurity::sslCliSecHigh, 0},
        {TSslCliSecurity::sslCliSecBack, 0},
        {TSslCliSecurity::sslCliSecTls12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.preset));
        TSslContext ctx;
        DhHandOvers dh;
        dh.WatchBuildsOf(ctx);
        ctx.SetSslCliSecurity(c.preset);
        ctx.SetUpContext();
        // Both builds are counted, so a case with a hand-over per build ends with two.
        ctx.SetUpContext(); // a rebuild applies everything again to the same context
        EXPECT_EQ(dh.count, 2 * c.perBuild);
        if (c.perBuild > 0) {
            // With no DH file or lines set, the group handed over is the built-in 4096-bit one.
            EXPECT_EQ(dh.bits, 4096); // the built-in group
        }
    }
}

// A built context takes a new verify setting at once, without a rebuild.
TEST(SslContext, VerifySettingsActAtOnceOnABuiltContext)
{
    TSslContext ctx;
    ctx.SetUpContext();
    TNetSslFunctions& f = NetSsl();
    // The starting state after a build with default settings, before any step changes it.
    ASSERT_EQ(f.SSL_CTX_get_verify_mode(ctx.Handle()), SSL_VERIFY_PEER);
    const struct
    {
        bool peer;
        int modes;
        // The mode and depth that OpenSSL should report after the step.
        int mode, depth;
    } steps[] = {
        {false, kSslVerifyMode_PEER, SSL_VERIFY_NONE, 0},
        {true, kSslVerifyMode_PEER, SSL_VERIFY_PEER, 9},
        {true, kSslVerifyMode_PEER | kSslVerifyMode_FAIL_IF_NO_PEER_CERT,
         SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, 9},
        {false, kSslVerifyMode_PEER | kSslVerifyMode_CLIENT_ONCE, SSL_VERIFY_NONE, 0},
    };
    // The steps run in order on one built context, each starting from the state the step before
    // left.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode);
        // With peer checking off, OpenSSL gets VERIFY_NONE and depth 0 although the stored modes
        // still ask for PEER; the modes are kept and read back, and reach OpenSSL again once peer
        // checking is on, with depth 9 back too.
        ctx.SetSslVerifyPeer(step.peer);
        ctx.SetSslVerifyPeerModes(step.modes);
        EXPECT_EQ(ctx.SslVerifyPeer(), step.peer);
        EXPECT_EQ(ctx.SslVerifyPeerModes(), step.modes);
        EXPECT_EQ(f.SSL_CTX_get_verify_mode(ctx.Handle()), step.mode);
        EXPECT_EQ(f.SSL_CTX_get_verify_depth(ctx.Handle()), step.depth);
    }
}

// Certificates, keys, CA material and DH parameters set on a built context are loaded at once:
// a name or text only when it differs, lines only when no file is named.
TEST(SslContext, LoadedSettingsActAtOnceOnABuiltContext)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    // A 2048-bit group, a size apart from the built-in group, so dh.bits shows which parameters
    // were handed over.
    const auto dhFile = dir / "dh2048.pem";
    ASSERT_TRUE(test::runTool({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt",
                               "group:ffdhe2048", "-out", dhFile.string()})
                    .ok());
    TNetSslFunctions& f = NetSsl();
    // Gives an empty string for a null certificate or a failed digest, so a context without a
    // certificate never matches the 32-byte digest of a real one.
    const auto sha256 = [&](X509* c) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        return c && f.X509_digest(c, f.EVP_sha256(), md, &len) == 1 ? std::string(md, md + len)
                                                                    : std::string();
    };
    // The digest of the first certificate in a PEM file; every certificate read is freed before
    // returning.
    const auto digestOf = [&](const std::filesystem::path& pem) {
        std::string errors;
        std::vector<X509*> certs = ReadPemCertificates(test::readFile(pem), errors);
        const std::string d = certs.empty() ? std::string() : sha256(certs[0]);
        for (X509* c : certs)
            f.X509_free(c);
        return d;
    };

    TSslContext ctx;
    DhHandOvers dh;
    dh.WatchBuildsOf(ctx);
    // Set before the build, as the test's note says, so the trust store then holds this one
    // certificate and nothing from the system.
    ctx.SetSslCALines(test::readFile(fx.otherCaCert)); // the system's store stays out
    ctx.SetUpContext();
    // One build, one hand-over: the built-in group, since no DH setting was made.
    ASSERT_EQ(dh.count, 1);
    const auto storeCount = [&] {
        X509_STORE* store = f.SSL_CTX_get_cert_store(ctx.Handle());
        return f.OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(f.X509_STORE_get0_objects(store)));
    };
    ASSERT_EQ(storeCount(), 1);
    // No own certificate has been given yet.
    EXPECT_EQ(f.SSL_CTX_get0_certificate(ctx.Handle()), nullptr);

    // Own certificate and key: lines, then a file that takes over from them.
    ctx.SetSslCertLines(test::readFile(fx.clientCert));
    // Lines set on a built context are loaded at once and become the context's certificate.
    EXPECT_EQ(sha256(f.SSL_CTX_get0_certificate(ctx.Handle())), digestOf(fx.clientCert));
    ctx.SetSslPrivKeyLines(test::readFile(fx.clientKey));
    EXPECT_TRUE(ctx.HasMatchingKey());
    // A certificate file named afterwards replaces the certificate loaded from the lines.
    ctx.SetSslCertFile(fx.serverCert.string());
    EXPECT_EQ(sha256(f.SSL_CTX_get0_certificate(ctx.Handle())), digestOf(fx.serverCert));
    ctx.SetSslPrivKeyFile(fx.serverKey.string());
    EXPECT_TRUE(ctx.HasMatchingKey());
    // The added newline makes the text differ from what was set before, so it cannot be passed
    // over as unchanged; it is kept but not loaded while a file is named.
    ctx.SetSslCertLines(test::readFile(fx.clientCert) + "\n"); // a file is named: kept only
    EXPECT_EQ(sha256(f.SSL_CTX_get0_certificate(ctx.Handle())), digestOf(fx.serverCert));
    ctx.SetSslPrivKeyLines(test::readFile(fx.clientKey) + "\n");
    EXPECT_TRUE(ctx.HasMatchingKey());
    // Both settings are kept side by side: the file name and the lines that were not loaded.
    EXPECT_EQ(ctx.SslCertFile(), fx.serverCert.string());
    EXPECT_EQ(ctx.SslPrivKeyLines(), test::readFile(fx.clientKey) + "\n");

    // Trust: lines while no CA file or folder is named, then a file; a missing file is an error.
    ctx.SetSslCALines(test::readFile(fx.caCert));
    // CA lines add their certificate to the store beside the one already there: 1 becomes 2.
    EXPECT_EQ(storeCount(), 2);
    ctx.SetSslCAFile(fx.clientCert.string());
    // The named CA file is loaded at once and adds a third object.
    EXPECT_EQ(storeCount(), 3);
    ctx.SetSslCALines(test::readFile(fx.otherCaCert) + "\n"); // a CA file is named: kept only
    EXPECT_EQ(ctx.SslCALines(), test::readFile(fx.otherCaCert) + "\n");
    EXPECT_EQ(storeCount(), 3);
    const std::string missing = (dir / "missing.pem").string();
    try {
        // On a built context the setter loads at once, so a missing file throws here; on an
        // unbuilt one the name is only stored, as BuildErrors shows.
        ctx.SetSslCAFile(missing);
        ADD_FAILURE() << "no exception";
    } catch (const ESslContextException& e) {
        EXPECT_EQ(std::string(e.what()), "File not found \"" + missing + "\"");
    }
    // Clearing the file name before naming a folder; the folder is kept and read back.
    ctx.SetSslCAFile("");
    ctx.SetSslCAPath(dir.path().string());
    EXPECT_EQ(ctx.SslCAPath(), dir.path().string());

    // DH parameters: a file, then lines only once no file is named; the same value does nothing.
    dh.count = 0;
    // Counting starts over here, so only the setters' own hand-overs are seen.
    ctx.SetSslDHParamFile(dhFile.string());
    // The file is loaded at once: one hand-over, of the 2048-bit group.
    EXPECT_EQ(dh.count, 1);
    EXPECT_EQ(dh.bits, 2048);
    // The same name again loads nothing, and lines set while a file is named are only kept; the
    // count stays 1.
    ctx.SetSslDHParamFile(dhFile.string());
    ctx.SetSslDHParamLines(test::readFile(dhFile));
    EXPECT_EQ(dh.count, 1);
    // With the file name cleared, the built-in lines load and the 4096-bit group is handed over,
    // making the count 2.
    ctx.SetSslDHParamFile("");
    ctx.SetSslDHParamLines(kSslBuiltinDHParams);
    EXPECT_EQ(dh.count, 2);
    EXPECT_EQ(dh.bits, 4096);
    // None of the loads above left an error in OpenSSL's queue.
    EXPECT_EQ(f.ERR_peek_error(), 0u);
}

// The sets are kept as OpenSSL's bits and come back from them; the build hands the bits on.
TEST(SslContext, FlagSetsAreKeptAsOpenSslBits)
{
    using V = TSslVerifyFlag;
    using H = TSslCheckHostFlag;
    using S = TSslSessCacheMode;
    TSslContext ctx;
    // A new context starts with all three sets empty.
    EXPECT_TRUE(ctx.SslVerifyFlags().empty());
    EXPECT_TRUE(ctx.SslCheckHostFlags().empty());
    EXPECT_TRUE(ctx.SslSessionCacheModes().empty());

    // CB_ISSUER_CHECK adds no bit, as the expected mask shows, so it is not among the flags read
    // back below.
    ctx.SetSslVerifyFlags(
        {V::sslX509_V_FLAG_PARTIAL_CHAIN, V::sslX509_V_FLAG_X509_STRICT, V::sslX509_V_FLAG_CB_ISSUER_CHECK});
    EXPECT_EQ(ctx.SslVerifyFlagBits(),
              static_cast<unsigned long>(X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_X509_STRICT));
    EXPECT_EQ(ctx.SslVerifyFlags(),
              (TSslVerifyFlags{V::sslX509_V_FLAG_X509_STRICT, V::sslX509_V_FLAG_PARTIAL_CHAIN}));
    // SUITEB_128_LOS is the bits of the two before it, and brings them back with it.
    EXPECT_EQ(SslVerifyFlagsFromBits(SslVerifyFlagsToBits({V::sslX509_V_FLAG_SUITEB_128_LOS})),
              (TSslVerifyFlags{V::sslX509_V_FLAG_SUITEB_128_LOS_ONLY, V::sslX509_V_FLAG_SUITEB_192_LOS,
                               V::sslX509_V_FLAG_SUITEB_128_LOS}));

    ctx.SetSslCheckHostFlags({H::sslX509_CHECK_FLAG_NO_WILDCARDS, H::sslX509_CHECK_FLAG_NEVER_CHECK_SUBJECT});
    EXPECT_EQ(ctx.SslCheckHostBits(),
              static_cast<unsigned>(X509_CHECK_FLAG_NO_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT));
    EXPECT_EQ(ctx.SslCheckHostFlags(), (TSslCheckHostFlags{H::sslX509_CHECK_FLAG_NO_WILDCARDS,
                                                           H::sslX509_CHECK_FLAG_NEVER_CHECK_SUBJECT}));
    // NO_HOST_CHECK takes over: the bits become kSslNoHostCheck alone, and NO_WILDCARDS is lost
    // when the set is read back.
    ctx.SetSslCheckHostFlags({H::sslX509_NO_HOST_CHECK, H::sslX509_CHECK_FLAG_NO_WILDCARDS});
    EXPECT_EQ(ctx.SslCheckHostBits(), kSslNoHostCheck);
    EXPECT_EQ(ctx.SslCheckHostFlags(), (TSslCheckHostFlags{H::sslX509_NO_HOST_CHECK}));

    ctx.SetSslSessionCacheModes({S::sslSESS_CACHE_CLIENT, S::sslSESS_CACHE_NO_AUTO_CLEAR});
    EXPECT_EQ(ctx.SslSessionCacheModeBits(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_AUTO_CLEAR);
    EXPECT_EQ(ctx.SslSessionCacheModes(),
              (TSslSessCacheModes{S::sslSESS_CACHE_CLIENT, S::sslSESS_CACHE_NO_AUTO_CLEAR}));

    // After the build the flags are in the store's verify parameters; the mask leaves out any
    // other bits the store may hold.
    ctx.SetUpContext();
    TNetSslFunctions& f = NetSsl();
    const X509_VERIFY_PARAM* param = f.X509_STORE_get0_param(f.SSL_CTX_get_cert_store(ctx.Handle()));
    EXPECT_EQ(f.X509_VERIFY_PARAM_get_flags(param) & (X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_X509_STRICT),
              static_cast<unsigned long>(X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_X509_STRICT));
    // The cache mode reaches OpenSSL as exactly the OR of the two bits.
    EXPECT_EQ(f.SSL_CTX_ctrl(ctx.Handle(), SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr),
              SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_AUTO_CLEAR);
}

// The names of the TLS 1.2 suites a built context offers, in its order of preference.
std::vector<std::string> Tls12Suites(TSslContext& ctx)
{
    TNetSslFunctions& f = NetSsl();
    // A temporary connection made from the context lists the ciphers the context offers.
    SSL* ssl = f.SSL_new(ctx.Handle());
    std::vector<std::string> names;
    // SSL_get_cipher_list gives null past the last index, which ends the loop.
    for (int i = 0; const char* name = f.SSL_get_cipher_list(ssl, i); ++i)
        if (std::string(name).rfind("TLS_", 0) != 0) names.emplace_back(name);
    f.SSL_free(ssl);
    return names;
}

// A preset holds at every build: versions, level and ciphers changed after it was chosen are its
// own again in the built context.
TEST(SslContext, PresetAppliedAtEveryBuild)
{
    TSslContext ctx;
    ctx.SetSslCliSecurity(TSslCliSecurity::sslCliSecHigh);
    // The preset's full cipher text, used below as the expected list and as the member's value
    // after each build.
    const std::string high = ctx.SslCipherList;
    std::vector<std::string> expected;
    // Splits the list at each colon; for the last name find gives npos, and min turns it into the
    // text's end.
    for (std::size_t at = 0; at < high.size();) {
        const std::size_t end = std::min(high.find(':', at), high.size());
        const std::string name = high.substr(at, end - at);
        // Names starting with TLS13- are the preset's TLS 1.3 entries, left out to compare with
        // Tls12Suites.
        if (name.rfind("TLS13-", 0) != 0) expected.push_back(name);
        at = end + 1;
    }
    ASSERT_EQ(expected.size(), 10u);
    // Each of the preset's members is overwritten after the preset was chosen.
    ctx.SslSecLevel = TSslSecLevel::sslSecLevelAny;
    ctx.SslMinVersion = TSslVerMethod::sslVerTLS1_3;
    ctx.SslCipherList = "DEFAULT";
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        ctx.SetUpContext();
        // The build puts back the preset's level 2, minimum TLS 1.2 and no maximum, whatever the
        // members held.
        EXPECT_EQ(NetSsl().SSL_CTX_get_security_level(ctx.Handle()), 2);
        EXPECT_EQ(NetSslCtxGetMinProtoVersion(ctx.Handle()), TLS1_2_VERSION);
        EXPECT_EQ(NetSslCtxGetMaxProtoVersion(ctx.Handle()), 0);
        EXPECT_EQ(Tls12Suites(ctx), expected);
        // The build also writes the preset's cipher text back into the member itself.
        EXPECT_EQ(ctx.SslCipherList, high);
        // Changed once more, so the second build shows the preset is applied again and not only
        // the first time.
        ctx.SslCipherList = "AES128-SHA"; // changed again before the rebuild
    }
}

TEST(SslContext, SessionSettings)
{
    TSslContext ctx;
    // Text longer than 32 characters is cut to its first 32, the longest session ID context
    // OpenSSL takes.
    ctx.SetSslDefaultSessionIDContext(std::string(40, 'x'));
    EXPECT_EQ(ctx.SslDefaultSessionIDContext(), std::string(32, 'x'));
    ctx.SetSslSessionCacheModes({TSslSessCacheMode::sslSESS_CACHE_CLIENT});
    // Size and timeout are both set, but only the size is read back from OpenSSL below.
    ctx.SslSessionCacheSize = 100;
    ctx.SslSessionTimeout = 600;
    ctx.SetUpContext();
    EXPECT_EQ(NetSsl().SSL_CTX_ctrl(ctx.Handle(), SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr),
              SSL_SESS_CACHE_CLIENT);
    EXPECT_EQ(NetSsl().SSL_CTX_ctrl(ctx.Handle(), SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 100);
}

TEST(SslContext, BuildErrors)
{
    TSslContext ctx;
    // With an empty list the build throws "Cipher list empty" and the context stays unbuilt.
    ctx.SslCipherList.clear();
    try {
        ctx.SetUpContext();
        FAIL();
    } catch (const ESslContextException& e) {
        EXPECT_EQ(std::string(e.what()), "Cipher list empty");
    }
    EXPECT_FALSE(ctx.IsBuilt());
    ctx.SslCipherList = "DEFAULT";
    // On an unbuilt context the setter only stores the name, so no exception yet; the build then
    // fails on it.
    ctx.SetSslCAFile("/nonexistent/ca.pem");
    EXPECT_THROW(ctx.SetUpContext(), ESslContextException);
    EXPECT_FALSE(ctx.IsBuilt());
    TSslContext unbuilt;
    // Loading CA lines needs a built context.
    EXPECT_THROW(unbuilt.ReadCALines("x"), ESslContextException);
}

TEST(SslContext, LoadsOwnCertificateKeyAndCaLines)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    TSslContext ctx;
    // Everything here is set before the build and loaded by it.
    ctx.SetSslCertFile(fx.serverCert.string());
    ctx.SetSslPrivKeyFile(fx.serverKey.string());
    ctx.SetSslCALines(test::readFile(fx.caCert));
    ctx.SetSslVerifyPeer(false);
    ctx.SetUpContext();
    // Peer checking turned off gives VERIFY_NONE, whatever CA material was set.
    EXPECT_EQ(NetSsl().SSL_CTX_get_verify_mode(ctx.Handle()), SSL_VERIFY_NONE);
}

// The own certificate object goes into the context whole: certificate, key, and intermediates
// into the trust store, which then holds nothing else (no CA file, no system store).
TEST(SslContext, OwnCertificateWithItsIntermediates)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    const test::IntermediateChain chain = test::makeIntermediateChain(fx);
    ASSERT_TRUE(chain.ok);
    TNetSslFunctions& f = NetSsl();
    const auto storeCount = [&](TSslContext& ctx) {
        X509_STORE* store = f.SSL_CTX_get_cert_store(ctx.Handle());
        return f.OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(f.X509_STORE_get0_objects(store)));
    };
    // Wraps the certificate to read its subject's common name.
    const auto subject = [&](X509* cert) {
        TX509Base x(cert);
        return x.SubjectCName();
    };

    TSslContext ctx;
    ctx.SetSslCAFile(fx.caCert.string());
    // A certificate file is named too, but the certificate in the own object wins, as the subject
    // check below shows.
    ctx.SetSslCertFile(fx.serverCert.string()); // the own object's certificate comes first
    std::string errors;
    ctx.OwnCert().ReadFromText(test::readFile(chain.leafCert) + test::readFile(chain.interCert) +
                                   test::readFile(chain.leafKey),
                               2, errors);
    ASSERT_TRUE(errors.empty()) << errors;
    ctx.SetUpContext();
    // The leaf from the own object is the context's certificate, and the key from the same text
    // matches it.
    EXPECT_EQ(subject(f.SSL_CTX_get0_certificate(ctx.Handle())), "Sonovault Chained Client");
    EXPECT_TRUE(ctx.HasMatchingKey());
    // With intermediates present, only they reach the trust store; the CA file named above is not
    // loaded.
    ASSERT_EQ(storeCount(ctx), 1); // the intermediate alone
    X509_STORE* store = f.SSL_CTX_get_cert_store(ctx.Handle());
    auto* only = static_cast<X509_OBJECT*>(
        f.OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(f.X509_STORE_get0_objects(store)), 0));
    EXPECT_EQ(subject(f.X509_OBJECT_get0_X509(only)), "Sonovault Test Intermediate");

    // Without intermediates the CA file is the trust, as ever.
    TSslContext plain;
    plain.SetSslCAFile(fx.caCert.string());
    plain.OwnCert().ReadFromText(test::readFile(chain.leafCert) + test::readFile(chain.leafKey), 2, errors);
    plain.SetUpContext();
    // With no intermediates, the trust store holds the CA file's certificate.
    ASSERT_EQ(storeCount(plain), 1);
    only = static_cast<X509_OBJECT*>(
        f.OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(
                               f.X509_STORE_get0_objects(f.SSL_CTX_get_cert_store(plain.Handle()))),
                           0));
    EXPECT_EQ(subject(f.X509_OBJECT_get0_X509(only)), "Sonovault Test CA");

    // Intermediates alone: the certificate and key still come from the files.
    TSslContext intersOnly;
    // Files give the certificate and key here, while the own object supplies the intermediate.
    intersOnly.SetSslCertFile(fx.serverCert.string());
    intersOnly.SetSslPrivKeyFile(fx.serverKey.string());
    intersOnly.OwnCert().ReadFromText(test::readFile(fx.serverCert) + test::readFile(chain.interCert), 0,
                                      errors);
    ASSERT_TRUE(errors.empty()) << errors;
    intersOnly.SetUpContext();
    EXPECT_TRUE(intersOnly.HasMatchingKey());
    // The store again holds just the intermediate.
    EXPECT_EQ(storeCount(intersOnly), 1);
}

TEST(SslContext, OwnCertificateTheContextRefuses)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    struct Case
    {
        const char* what;
        std::filesystem::path key;
        TSslSecLevel level;
        std::string text;
    } cases[] = {
        {"a key of another certificate", fx.foreignKey, TSslSecLevel::sslSecLevel80bits,
         "\r\nCan't add private key to context - "},
        // Level 5 asks for 15360-bit RSA keys; the certificate's has 2048 bits.
        {"a key too small for the level", fx.serverKey, TSslSecLevel::sslSecLevel256bits,
         "\r\nCan't add certificate to context - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSslContext ctx;
        // Each case builds a fresh context at its own security level.
        ctx.SslSecLevel = c.level;
        std::string errors;
        ctx.OwnCert().ReadFromText(test::readFile(fx.serverCert) + test::readFile(c.key), 2, errors);
        ASSERT_TRUE(ctx.OwnCert().HasKey());
        try {
            ctx.SetUpContext();
            ADD_FAILURE() << "no exception";
        } catch (const ESslContextException& e) {
            // Only the start is compared, since OpenSSL's error text follows it.
            EXPECT_EQ(std::string(e.what()).substr(0, c.text.size()), c.text) << e.what();
        }
        // A failed build leaves the context unbuilt.
        EXPECT_FALSE(ctx.IsBuilt());
        // The failure path leaves no error behind in OpenSSL's queue.
        EXPECT_EQ(NetSsl().ERR_peek_error(), 0u);
    }
}

// The PEM stack readers name the file a block failed in; the certificate loaders name theirs.
TEST(SslContext, PemFilesThatDoNotReadNameTheirFile)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    // Base64 of zero bytes in lines of 64: PEM that holds no certificate and no list.
    std::string junk;
    // Eight lines of 64 characters, 512 in all, decode to 384 zero bytes.
    for (int i = 0; i < 8; ++i)
        junk += std::string(64, 'A') + "\n";
    const std::string badCertText = "-----BEGIN CERTIFICATE-----\n" + junk + "-----END CERTIFICATE-----\n";
    const std::string badCert = (dir / "bad-cert.pem").string();
    const std::string badCrl = (dir / "bad-crl.pem").string();
    const std::string chainWithBadBlock = (dir / "bad-chain.pem").string();
    test::writeFile(badCert, badCertText);
    // A good CRL first, so the unreadable block is block 2 in the message.
    test::writeFile(badCrl, test::readFile(fx.crl) + "-----BEGIN X509 CRL-----\n" + junk +
                                "-----END X509 CRL-----\n");
    // A good certificate and then the unreadable one, so the failing block is Cert 2.
    test::writeFile(chainWithBadBlock, test::readFile(fx.serverCert) + badCertText);

    // Built here, before the readers are called, so OpenSSL is loaded while they run.
    TSslContext ctx; // built, it keeps OpenSSL loaded
    ctx.SetSslCALines(test::readFile(fx.caCert));
    ctx.SetUpContext();

    // The main paths: what the files hold, and a list that reaches the store.
    EXPECT_EQ(ReadCertFileStack(fx.serverCert.string(), false).Certs.size(), 1u);
    // With the second argument true the reader collects the CRL and no certificates.
    const TPemStack lists = ReadCertFileStack(fx.crl.string(), true);
    EXPECT_EQ(lists.Crls.size(), 1u);
    EXPECT_TRUE(lists.Certs.empty());
    EXPECT_EQ(ReadCertLinesStack(test::readFile(fx.serverCert) + test::readFile(fx.caCert)).Certs.size(), 2u);
    // The CRL joins the store beside the CA certificate from the lines: two objects.
    ctx.ReadCRLFile(fx.crl.string());
    TNetSslFunctions& f = NetSsl();
    X509_STORE* store = f.SSL_CTX_get_cert_store(ctx.Handle());
    EXPECT_EQ(f.OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(f.X509_STORE_get0_objects(store))), 2);

    struct Case
    {
        std::function<void()> run;
        // The message must start with start and end with end; an empty end checks only the start.
        std::string start, end;
    } const cases[] = {
        {[&] { ReadCertFileStack(badCert, false); }, "Reading file of PEM certificates: Error Cert 1 - ",
         ", from: " + badCert},
        {[&] { ReadCertFileStack(badCrl, true); }, "Reading file of PEM certificates: Error CRL 2 - ",
         ", from: " + badCrl},
        {[&] { ctx.ReadCRLFile(badCrl); }, "Reading file of PEM certificates: Error CRL 2 - ",
         ", from: " + badCrl},
        {[&] { ReadCertLinesStack(badCertText); }, "Reading list of PEM certificates: Error Cert 1 - ", ""},
        {[&] { ctx.ReadCertFile(badCert); }, "Error on reading certificate file - Error Cert 1 - ",
         " - " + badCert},
        // One good certificate does not make up for a chain block that does not read.
        {[&] { ctx.ReadCertFile(chainWithBadBlock); }, "Error on reading certificate file - Error Cert 2 - ",
         " - " + chainWithBadBlock},
        {[&] { ctx.ReadCertFile(fx.serverKey.string()); }, "Error on reading certificate file - ",
         "file - " + fx.serverKey.string()},
        {[&] { ctx.ReadCertLines(badCertText); }, "Error on reading certificate lines - Error Cert 1 - ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        try {
            c.run();
            ADD_FAILURE() << "no exception";
        } catch (const ESslContextException& e) {
            const std::string text = e.what();
            // Both ends are checked because OpenSSL's error text sits in the middle.
            EXPECT_EQ(text.substr(0, c.start.size()), c.start) << text;
            // The size test comes first, so the offset given to compare cannot wrap below zero.
            EXPECT_TRUE(text.size() >= c.end.size() &&
                        text.compare(text.size() - c.end.size(), c.end.size(), c.end) == 0)
                << text;
        }
    }
    // None of the failures left an error in OpenSSL's queue.
    EXPECT_EQ(f.ERR_peek_error(), 0u);
}

// With OCSP stapling asked for, the context's sessions ask for the status; a rebuild without it
// takes that back.
TEST(SslContext, OcspStatusIsAskedByTheContext)
{
    TSslContext ctx;
    ctx.SslOcspStatus = true;
    ctx.SetUpContext();
    TNetSslFunctions& f = NetSsl();
    void* arg = nullptr;
    // The built context asks for OCSP status.
    EXPECT_EQ(f.SSL_CTX_ctrl(ctx.Handle(), SSL_CTRL_GET_TLSEXT_STATUS_REQ_TYPE, 0, nullptr),
              TLSEXT_STATUSTYPE_ocsp);
    f.SSL_CTX_ctrl(ctx.Handle(), SSL_CTRL_GET_TLSEXT_STATUS_REQ_CB_ARG, 0, &arg);
    // The status callback's argument is the context object itself.
    EXPECT_EQ(arg, &ctx);
    ctx.SslOcspStatus = false;
    // A rebuild with stapling off, on the same handle, takes both back: no status type (-1) and a
    // null argument.
    ctx.SetUpContext();
    EXPECT_EQ(f.SSL_CTX_ctrl(ctx.Handle(), SSL_CTRL_GET_TLSEXT_STATUS_REQ_TYPE, 0, nullptr), -1);
    f.SSL_CTX_ctrl(ctx.Handle(), SSL_CTRL_GET_TLSEXT_STATUS_REQ_CB_ARG, 0, &arg);
    EXPECT_EQ(arg, nullptr);
}

// Settings older programs carry: kept and read back; of them only an SSL 2 method acts, by
// leaving the DH parameters unloaded.
TEST(SslContext, StoredSettingsAndTheirOneEffect)
{
    TSslContext ctx;
    // Defaults of settings that are only stored.
    EXPECT_EQ(ctx.SslVersionMethod(), TSslVersionMethod::sslBestVer);
    EXPECT_TRUE(ctx.SslOptions().empty());
    EXPECT_EQ(ctx.SslECDHMethod(), TSslECDHMethod::sslECDHNone);
    EXPECT_EQ(ctx.SslCryptoGroups(), "P-256:X25519:P-384:P-512");
    ctx.SetSslOptions({TSslOption::sslOpt_NO_TICKET, TSslOption::SslOpt_SINGLE_ECDH_USE});
    ctx.SetSslECDHMethod(TSslECDHMethod::sslECDH_P521);
    ctx.SetSslCryptoGroups("X25519");
    // The setters keep exactly what was given, and the getters return it.
    EXPECT_EQ(ctx.SslOptions(),
              (TSslOptions{TSslOption::sslOpt_NO_TICKET, TSslOption::SslOpt_SINGLE_ECDH_USE}));
    EXPECT_EQ(ctx.SslECDHMethod(), TSslECDHMethod::sslECDH_P521);
    EXPECT_EQ(ctx.SslCryptoGroups(), "X25519");

    // Text that holds no DH parameters fails the build, unless the method is one of SSL 2.
    ctx.SetSslDHParamLines("no parameters here");
    // The bad text makes the build throw with this message.
    try {
        ctx.SetUpContext();
        FAIL();
    } catch (const ESslContextException& e) {
        EXPECT_STREQ(e.what(), "Expected a Base64 encoded DH params");
    }
    // For each SSL 2 method, a fresh context with bad DH lines and a missing DH file still builds,
    // because the DH parameters are not loaded at all.
    for (const TSslVersionMethod method :
         {TSslVersionMethod::sslV2, TSslVersionMethod::sslV2_CLIENT, TSslVersionMethod::sslV2_SERVER}) {
        TSslContext v2;
        v2.SetSslVersionMethod(method);
        v2.SetSslDHParamLines("no parameters here");
        v2.SetSslDHParamFile("/nonexistent/dh.pem");
        EXPECT_NO_THROW(v2.SetUpContext());
        EXPECT_TRUE(v2.IsBuilt());
    }
}

// The loaders' texts, each naming its file or folder between double quotes.
TEST(SslContext, LoaderFailuresNameWhatFailed)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    const std::string missing = (dir / "missing.pem").string();
    const std::string tiny = (dir / "tiny.pem").string();
    // A file of five bytes.
    test::writeFile(tiny, "short");
    const std::string cert = fx.serverCert.string();

    TSslContext ctx;
    // Only this one certificate is in the store, which storeCount checks below.
    ctx.SetSslCALines(test::readFile(fx.otherCaCert)); // the system's store stays out
    ctx.SetUpContext();
    // ReadFileText gives the file's whole text.
    EXPECT_EQ(ReadFileText(cert, 2), test::readFile(fx.serverCert));
    const std::string badDH = "-----BEGIN DH PARAMETERS-----\nAAAA\n-----END DH PARAMETERS-----\n";
    struct Case
    {
        std::function<void()> run;
        std::string text; // the message, or its start for the ones that carry OpenSSL's errors
    };
    // Each case is one loader failure and the start of its message; the messages that carry
    // OpenSSL's errors go on past the text given.
    const Case cases[] = {
        {[&] { OpenFileBio("", 2); }, "File name not specified"},
        {[&] { OpenFileBio(missing, 2); }, "File not found \"" + missing + "\""},
        {[&] { OpenFileBio(tiny, 0); }, "File empty \"" + tiny + "\""},
        {[&] { OpenFileBio((dir / "none" / "out.pem").string(), 3); },
         "Error on opening file \"" + (dir / "none" / "out.pem").string() + "\""},
        {[&] { ctx.ReadCRLFile(missing); }, "CRL file not found \"" + missing + "\""},
        {[&] { ctx.ReadCRLFile(cert); }, "Error on reading CRL file \"" + cert + "\""},
        {[&] { ctx.ReadCRLFolder(missing); }, "CRL directory not found \"" + missing + "\""},
        {[&] { ctx.ReadDHFile(missing); }, "File not found \"" + missing + "\""},
        {[&] { ctx.ReadDHFile(cert); }, "\r\nError reading DHparam file \"" + cert + "\" - "},
        {[&] { ctx.ReadDHLines("plain text"); }, "Expected a Base64 encoded DH params"},
        {[&] { ctx.ReadDHLines(badDH); }, "\r\nError reading DHparams - "},
        {[&] { ctx.AddToTrustStore(nullptr); }, "No CA stack to load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            c.run();
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // Any exception type is taken here; only the message's start is compared.
            EXPECT_EQ(std::string(e.what()).substr(0, c.text.size()), c.text);
        }
    }
    // Unreadable DH parameters are a certificate-layer failure.
    EXPECT_THROW(ctx.ReadDHLines(badDH), EX509Exception);

    // Certificate lines: the first becomes the context's certificate, the others join the trust
    // store beside the CA lines; one already there is no error.
    TNetSslFunctions& f = NetSsl();
    const auto storeCount = [&] {
        X509_STORE* store = f.SSL_CTX_get_cert_store(ctx.Handle());
        return f.OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(f.X509_STORE_get0_objects(store)));
    };
    // Before the lines: the other CA's certificate alone.
    ASSERT_EQ(storeCount(), 1);
    // Two certificates: the first becomes the context's certificate, the second joins the trust
    // store.
    ctx.ReadCertLines(test::readFile(fx.serverCert) + test::readFile(fx.caCert));
    const auto sha256 = [&](X509* c) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        return c && f.X509_digest(c, f.EVP_sha256(), md, &len) == 1 ? std::string(md, md + len)
                                                                    : std::string();
    };
    std::string errors;
    std::vector<X509*> server = ReadPemCertificates(test::readFile(fx.serverCert), errors);
    ASSERT_EQ(server.size(), 1u);
    EXPECT_EQ(sha256(f.SSL_CTX_get0_certificate(ctx.Handle())), sha256(server[0]));
    f.X509_free(server[0]);
    // The store grows from 1 to 2 with the second certificate.
    EXPECT_EQ(storeCount(), 2);
    std::vector<X509*> again = ReadPemCertificates(test::readFile(fx.caCert), errors);
    // Adding a certificate that is already in the store raises no error and leaves the count at 2.
    ctx.AddToTrustStore(&again);
    EXPECT_EQ(storeCount(), 2);
    // The test frees the certificates it read itself once the store has them.
    for (X509* c : again)
        f.X509_free(c);
    EXPECT_TRUE(f.ERR_peek_error() == 0);

    TSslContext unbuilt;
    // Adding to the trust store needs a built context.
    EXPECT_THROW(unbuilt.AddToTrustStore(&again), ESslContextException);
}

} // namespace
} // namespace sv
