// Digest answers against the worked examples of the RFCs and against Python's hashlib.
#include "internet/http/http_digest.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <map>

namespace sv {
namespace {

// The parameters of an answer, quoted or not.
std::map<std::string, std::string> Params(const std::string& value)
{
    // Splits the answer into key/value pairs: for `a="x,y", b=2` it skips separators, takes key
    // "a", reads the quoted value up to the next quote as "x,y", then skips ", " and reads b as
    // "2" up to the next comma or the end.
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == ','))
            ++i;
        const auto eq = value.find('=', i);
        // Trailing text with no '=' ends the scan, and that text is dropped.
        if (eq == std::string::npos) break;
        const std::string key = value.substr(i, eq - i);
        std::size_t end;
        if (eq + 1 < value.size() && value[eq + 1] == '"') {
            end = value.find('"', eq + 2);
            // An unterminated quote stops the scan, and that pair is not stored.
            if (end == std::string::npos) break;
            out[key] = value.substr(eq + 2, end - eq - 2);
            // Steps past the closing quote so the separator skip starts on the next pair.
            ++end;
        } else {
            // find returns npos when no comma follows, so min clamps the end to the string size.
            end = std::min(value.find(',', eq), value.size());
            out[key] = value.substr(eq + 1, end - eq - 1);
        }
        i = end;
    }
    return out;
}

TEST(Digest, AnswersTheWellKnownExampleChallenge)
{
    TAuthDigestInfo info;
    ASSERT_TRUE(AuthDigestParseChallenge(
        "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        info));
    EXPECT_EQ(info.Realm, "testrealm@host.com");
    // The challenge offers "auth,auth-int", and the parser keeps "auth".
    EXPECT_EQ(info.Qop, "auth");
    EXPECT_TRUE(AuthDigestCheckAlgorithm(info));
    // The count must be set before the answer is generated, and it appears as eight hex digits, so
    // 1 becomes "00000001".
    info.NonceCount = 1;
    const std::string value =
        AuthDigestGenerateRequest("Mufasa", "Circle Of Life", "GET", "/dir/index.html", info, {}, "0a4f113b");
    EXPECT_NE(value.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << value;
    EXPECT_NE(value.find("nc=00000001"), std::string::npos);
    EXPECT_NE(value.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
}

// The examples of the SHA-256 revision of the scheme, for both algorithms it shows.
TEST(Digest, AnswersTheSha256RevisionExamples)
{
    // Both cases use the same inputs and differ only in the algorithm named, so only the hash
    // changes.
    const struct
    {
        const char* algorithm;
        const char* response;
    } cases[] = {
        {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const auto& c : cases) {
        TAuthDigestInfo info;
        ASSERT_TRUE(
            AuthDigestParseChallenge(std::string("realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
                                                 "algorithm=") +
                                         c.algorithm +
                                         ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
                                     info));
        ASSERT_TRUE(AuthDigestCheckAlgorithm(info)) << c.algorithm;
        EXPECT_EQ(info.Qop, "auth");
        info.NonceCount = 1;
        const auto p =
            Params(AuthDigestGenerateRequest("Mufasa", "Circle of Life", "GET", "/dir/index.html", info, {},
                                             "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"));
        EXPECT_EQ(p.at("response"), c.response) << c.algorithm;
        // The answer names the algorithm in the same spelling the challenge used.
        EXPECT_EQ(p.at("algorithm"), c.algorithm);
        EXPECT_EQ(p.at("qop"), "auth");
        EXPECT_EQ(p.at("nc"), "00000001");
        EXPECT_EQ(p.at("cnonce"), "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
        EXPECT_EQ(p.at("opaque"), "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
        EXPECT_EQ(p.at("realm"), "http-auth@example.org");
        EXPECT_EQ(p.at("uri"), "/dir/index.html");
    }
}

// SHA-512-256, "auth-int" over the body sent and the answer without qop, each recomputed by hashlib
// from the parameters the answer carries.
TEST(Digest, AnswersCheckedByHashlib)
{
    // The body holds UTF-8 bytes and a CRLF, so the auth-int hash is taken over non-ASCII bytes.
    const std::string body = "name=caf\xC3\xA9&x=1\r\n";
    const struct
    {
        const char* challenge;
        const char* algorithm; // hashlib's name
        const char* qop;
    } cases[] = {
        {"realm=\"vault\", qop=\"auth\", algorithm=SHA-512-256, nonce=\"n1\"", "sha512_256", "auth"},
        {"realm=\"vault\", qop=\"auth-int\", algorithm=SHA-256, nonce=\"n2\"", "sha256", "auth-int"},
        {"realm=\"vault\", qop=auth-int, algorithm=sha-512-256, nonce=\"n3\"", "sha512_256", "auth-int"},
        {"realm=\"vault\", qop=\"auth-int\", nonce=\"n4\"", "md5", "auth-int"},
        {"realm=\"vault\", algorithm=\"SHA-256\", nonce=\"n5\"", "sha256", ""},
    };
    for (const auto& c : cases) {
        TAuthDigestInfo info;
        ASSERT_TRUE(AuthDigestParseChallenge(c.challenge, info));
        ASSERT_TRUE(AuthDigestCheckAlgorithm(info)) << c.challenge;
        EXPECT_EQ(info.Qop, c.qop);
        // A count of 7 must come out as "00000007".
        info.NonceCount = 7;
        const std::string value =
            AuthDigestGenerateRequest("ann", "s3cr\xC3\xA9t", "POST", "/up?a=1", info, body);
        const auto p = Params(value);
        // The script hashes ha1, nonce, nc, cnonce, qop and the hash of A2 when qop is present,
        // and only ha1, nonce and the hash of A2 when it is not; A2 gains the body hash under
        // auth-int.
        const auto check = test::runPython(R"PY(
import hashlib, sys
alg, nonce, qop, nc, cnonce, body = sys.argv[1:7]
h = lambda s: hashlib.new(alg, s.encode("utf-8", "surrogateescape")).hexdigest()
ha1 = h("ann:vault:s3cr\u00e9t")
a2 = "POST:/up?a=1" + (":" + h(body) if qop == "auth-int" else "")
parts = [ha1, nonce, nc, cnonce, qop, h(a2)] if qop else [ha1, nonce, h(a2)]
print(h(":".join(parts)))
)PY",
                                           {c.algorithm, info.Nonce, c.qop, p.count("nc") ? p.at("nc") : "",
                                            p.count("cnonce") ? p.at("cnonce") : "", body});
        ASSERT_TRUE(check.ok()) << check.err;
        // The newline is appended because Python's print adds one.
        EXPECT_EQ(p.at("response") + "\n", check.out) << value;
        // An empty qop string has '\0' as its first character, which selects the no-qop branch.
        if (*c.qop) {
            EXPECT_EQ(p.at("nc"), "00000007");
            EXPECT_EQ(p.at("qop"), c.qop);
        } else {
            EXPECT_EQ(p.count("nc") + p.count("cnonce") + p.count("qop"), 0u) << value;
        }
    }
}

TEST(Digest, ReadsEveryParameterOfTheChallenge)
{
    TAuthDigestInfo info;
    ASSERT_TRUE(
        AuthDigestParseChallenge("realm=\"r\", domain=\"/music /covers http://other/x\", nonce=\"n\", "
                                 "stale=TRUE, opaque=\"o\"",
                                 info));
    // The domain list is kept as one string, spaces included.
    EXPECT_EQ(info.Domain, "/music /covers http://other/x");
    EXPECT_TRUE(info.Stale);
    EXPECT_EQ(info.Algorithm, "MD5"); // none named
    EXPECT_EQ(info.Qop, "");
    EXPECT_EQ(info.Opaque, "o");
    // The same info is reused, and the lower-case name is stored as "SHA-256".
    ASSERT_TRUE(AuthDigestParseChallenge("realm=\"r\", nonce=\"n\", algorithm=sha-256", info));
    EXPECT_EQ(info.Algorithm, "SHA-256");
}

TEST(Digest, RefusesWhatItCannotAnswer)
{
    TAuthDigestInfo info;
    // Each of these parses, but none passes the algorithm check; this covers the -sess variants,
    // unsupported hashes, an empty quoted name and an unknown name.
    for (const char* algorithm :
         {"MD5-sess", "SHA-256-sess", "SHA-512-256-sess", "SHA-1", "SHA-512", "\"\"", "X"}) {
        ASSERT_TRUE(
            AuthDigestParseChallenge(std::string("realm=\"r\", nonce=\"n\", algorithm=") + algorithm, info));
        EXPECT_FALSE(AuthDigestCheckAlgorithm(info)) << algorithm;
        // Never answered with another algorithm instead.
        EXPECT_EQ(AuthDigestGenerateRequest("u", "p", "GET", "/", info), "") << algorithm;
    }
    // A challenge without a nonce cannot be answered, so parsing fails.
    EXPECT_FALSE(AuthDigestParseChallenge("realm=\"r\"", info)); // no nonce
    // This passes if parsing fails or if the realm does not swallow the text after the stray
    // quote.
    EXPECT_FALSE(AuthDigestParseChallenge("realm=\"unterminated, nonce=\"n\"", info) &&
                 info.Realm == "unterminated, nonce=");
    // A 2000-character nonce is refused.
    EXPECT_FALSE(AuthDigestParseChallenge("nonce=\"" + std::string(2000, 'a') + "\"", info));
}

// Quoted strings are read with their backslash escapes undone, the hash is taken over what they
// mean, and the answer quotes its values again so that a standard reader gets them back.
TEST(Digest, QuotedStringsHonourBackslashEscapes)
{
    TAuthDigestInfo info;
    ASSERT_TRUE(AuthDigestParseChallenge(
        R"(realm="a\"b\\c", nonce="n\"1", opaque="o,\"p", qop="auth", algorithm=SHA-256)", info));
    EXPECT_EQ(info.Realm, R"(a"b\c)");
    EXPECT_EQ(info.Nonce, R"(n"1)");
    EXPECT_EQ(info.Opaque, R"(o,"p)");
    EXPECT_EQ(info.Qop, "auth");
    EXPECT_EQ(info.Algorithm, "SHA-256");
    info.NonceCount = 1;
    const std::string value =
        AuthDigestGenerateRequest(R"(ann "x")", "pw", "GET", "/d", info, {}, "c\"n");
    // Python's urllib list parsers unquote and unescape the values, and the script checks the
    // SHA-256 response over those unescaped values.
    const auto check = test::runPython(R"PY(
import hashlib, sys, urllib.request
p = urllib.request.parse_keqv_list(urllib.request.parse_http_list(sys.argv[1]))
h = lambda s: hashlib.sha256(s.encode()).hexdigest()
ha1 = h(p["username"] + ":" + p["realm"] + ":pw")
want = h(":".join([ha1, p["nonce"], p["nc"], p["cnonce"], p["qop"], h("GET:" + p["uri"])]))
print("|".join([p["username"], p["realm"], p["nonce"], p["opaque"], p["cnonce"], str(want == p["response"])]))
)PY",
                                       {value});
    ASSERT_TRUE(check.ok()) << check.err;
    // Each field must come back exactly as it was given, and the final True shows that the hash
    // was taken over the unescaped text.
    EXPECT_EQ(check.out, "ann \"x\"|a\"b\\c|n\"1|o,\"p|c\"n|True\n") << value;
}

} // namespace
} // namespace sv
