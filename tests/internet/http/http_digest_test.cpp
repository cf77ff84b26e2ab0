#include "internet/http/http_digest.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(Digest, AnswersTheWellKnownExampleChallenge)
{
    TAuthDigestInfo info;
    ASSERT_TRUE(AuthDigestParseChallenge(
        "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        info));
    EXPECT_EQ(info.Realm, "testrealm@host.com");
    EXPECT_EQ(info.Qop, "auth");
    EXPECT_TRUE(AuthDigestCheckAlgorithm(info));
    info.NonceCount = 1;
    const std::string value =
        AuthDigestGenerateRequest("Mufasa", "Circle Of Life", "GET", "/dir/index.html", info, {}, "0a4f113b");
    EXPECT_NE(value.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << value;
    EXPECT_NE(value.find("nc=00000001"), std::string::npos);
    EXPECT_NE(value.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
}

TEST(Digest, RefusesWhatItCannotAnswer)
{
    TAuthDigestInfo info;
    ASSERT_TRUE(AuthDigestParseChallenge("realm=\"r\", nonce=\"n\", algorithm=MD5-sess", info));
    EXPECT_FALSE(AuthDigestCheckAlgorithm(info));
    ASSERT_TRUE(AuthDigestParseChallenge("realm=\"r\", nonce=\"n\", algorithm=SHA-256", info));
    EXPECT_FALSE(AuthDigestCheckAlgorithm(info));
    EXPECT_FALSE(AuthDigestParseChallenge("realm=\"r\"", info)); // no nonce
    EXPECT_FALSE(AuthDigestParseChallenge("realm=\"unterminated, nonce=\"n\"", info) &&
                 info.Realm == "unterminated, nonce=");
    EXPECT_FALSE(AuthDigestParseChallenge("nonce=\"" + std::string(2000, 'a') + "\"", info));
}

} // namespace
} // namespace sv
