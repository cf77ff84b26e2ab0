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
