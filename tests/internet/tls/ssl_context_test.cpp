// The context's defaults and loaders as OpenSSL reports them back.
#include "internet/tls/ssl_context.h"

#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(SslContext, DefaultsAreTheSafeOnes)
{
    TSslContext ctx;
    EXPECT_FALSE(ctx.IsBuilt());
    ctx.SetUpContext();
    ASSERT_TRUE(ctx.IsBuilt());
    TNetSslFunctions& f = NetSsl();
    EXPECT_EQ(f.SSL_CTX_get_verify_mode(ctx.Handle()), SSL_VERIFY_PEER);
    EXPECT_EQ(f.SSL_CTX_get_verify_depth(ctx.Handle()), 9);
    EXPECT_EQ(f.SSL_CTX_get_security_level(ctx.Handle()), 1);
    EXPECT_EQ(NetSslCtxGetMinProtoVersion(ctx.Handle()), TLS1_2_VERSION);
    EXPECT_EQ(NetSslCtxGetMaxProtoVersion(ctx.Handle()), 0);
}

TEST(SslContext, VerifyPeerModesReachOpenSsl)
{
    const int cases[] = {kSslVerifyMode_PEER, kSslVerifyMode_PEER | kSslVerifyMode_FAIL_IF_NO_PEER_CERT,
                         kSslVerifyMode_PEER | kSslVerifyMode_CLIENT_ONCE};
    for (int modes : cases) {
        TSslContext ctx;
        ctx.SslVerifyPeerModes = modes;
        ctx.SetUpContext();
        EXPECT_EQ(NetSsl().SSL_CTX_get_verify_mode(ctx.Handle()), modes);
    }
}

// A context tells the sockets that used it when it goes, and forgets the ones that went first.
TEST(SslContext, AttachedUsersHearOfTheEnd)
{
    struct User : TSslContextUser
    {
        TSslContext* gone = nullptr;
        void SslContextFreed(TSslContext* c) override { gone = c; }
    };
    User stays, leaves;
    TSslContext* seen = nullptr;
    {
        TSslContext ctx;
        seen = &ctx;
        ctx.AttachSocket(&stays);
        ctx.AttachSocket(&leaves);
        ctx.DetachSocket(&leaves);
    }
    EXPECT_EQ(stays.gone, seen);
    EXPECT_EQ(leaves.gone, nullptr);
}

TEST(SslContext, PresetsAndVersionBounds)
{
    TSslContext ctx;
    ctx.SetSslCliSecurity(TSslCliSecurity::sslCliSecHigh);
    EXPECT_EQ(ctx.SslCipherList.rfind("TLS13-CHACHA20-POLY1305-SHA256:", 0), 0u);
    EXPECT_EQ(ctx.SslCipherList.size(), 81u + 273u);
    EXPECT_EQ(ctx.SslMinVersion, TSslVerMethod::sslVerTLS1_2);
    EXPECT_EQ(ctx.SslSecLevel, TSslSecLevel::sslSecLevel112bits);
    ctx.SetUpContext();
    EXPECT_EQ(NetSsl().SSL_CTX_get_security_level(ctx.Handle()), 2);
    ctx.SetSslCliSecurity(TSslCliSecurity::sslCliSecTls13Only); // applied at once to the built context
    EXPECT_EQ(NetSslCtxGetMinProtoVersion(ctx.Handle()), TLS1_3_VERSION);
    EXPECT_EQ(NetSslCtxGetMaxProtoVersion(ctx.Handle()), TLS1_3_VERSION);

    TSslContext inverted;
    inverted.SslMinVersion = TSslVerMethod::sslVerTLS1_3;
    inverted.SslMaxVersion = TSslVerMethod::sslVerTLS1_2;
    inverted.SetUpContext();
    EXPECT_EQ(NetSslCtxGetMinProtoVersion(inverted.Handle()), 0);
    EXPECT_EQ(NetSslCtxGetMaxProtoVersion(inverted.Handle()), 0);
}

TEST(SslContext, SessionSettings)
{
    TSslContext ctx;
    ctx.SetSslDefaultSessionIDContext(std::string(40, 'x'));
    EXPECT_EQ(ctx.SslDefaultSessionIDContext(), std::string(32, 'x'));
    ctx.SslSessionCacheModes = SSL_SESS_CACHE_CLIENT;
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
    ctx.SslCipherList.clear();
    try {
        ctx.SetUpContext();
        FAIL();
    } catch (const ESslContextException& e) {
        EXPECT_EQ(std::string(e.what()), "Cipher list empty");
    }
    EXPECT_FALSE(ctx.IsBuilt());
    ctx.SslCipherList = "DEFAULT";
    ctx.SslCAFile = "/nonexistent/ca.pem";
    EXPECT_THROW(ctx.SetUpContext(), ESslContextException);
    EXPECT_FALSE(ctx.IsBuilt());
    TSslContext unbuilt;
    EXPECT_THROW(unbuilt.ReadCALines("x"), ESslContextException);
}

TEST(SslContext, LoadsOwnCertificateKeyAndCaLines)
{
    SV_REQUIRE_TOOLS("openssl");
    test::TempDir dir;
    const auto fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    TSslContext ctx;
    ctx.SslCertFile = fx.serverCert.string();
    ctx.SslPrivKeyFile = fx.serverKey.string();
    ctx.SslCALines = test::readFile(fx.caCert);
    ctx.SslVerifyPeer = false;
    ctx.SetUpContext();
    EXPECT_EQ(NetSsl().SSL_CTX_get_verify_mode(ctx.Handle()), SSL_VERIFY_NONE);
}

} // namespace
} // namespace sv
