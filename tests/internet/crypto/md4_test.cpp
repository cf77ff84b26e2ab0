// MD4 against RFC 1320's vectors and against openssl for random inputs.
#include "internet/crypto/md4.h"
#include "internet/utils/net_utils.h"

#include "support/tools.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace sv {
namespace {

// NetBufToHex yields uppercase hex, and the RFC and openssl both write digests in lowercase.
std::string md4Hex(const TMD4Digest& d)
{
    return NetLowerCase(NetBufToHex(d.data(), d.size()));
}

TEST(Md4, Rfc1320Vectors)
{
    const struct
    {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    // The input is streamed with a failure so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(md4Hex(MD4DigestString(c.input)), c.digest) << c.input;
}

// A context must be initialised before Update or Final, and Final ends it until the next Init.
TEST(Md4, UninitialisedContextRaises)
{
    TMD4Context context;
    TMD4Digest digest;
    // The inner catch checks the message, then rethrows so EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try {
                context.Update("x", 1);
            } catch (const MD4Exception& e) {
                EXPECT_STREQ(e.what(), "MD4 not initialized");
                throw;
            }
        },
        MD4Exception);
    // Final before Init fails the same way.
    EXPECT_THROW(context.Final(digest), MD4Exception);
    context.Init();
    context.Update("abc", 3);
    context.Final(digest);
    EXPECT_THROW(context.Update("x", 1), MD4Exception); // final ends the context
}

TEST(Md4, MatchesOpensslOnRandomInputs)
{
    SV_REQUIRE_TOOLS("openssl");
    std::mt19937 rng(1320);
    // Lengths around the 64-byte block: 55 bytes plus the 0x80 byte and the 8-byte length fill one
    // block exactly, 56 needs a second; 119 and 120 are the same edge at two blocks, 4099 spans
    // many.
    for (std::size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 4099u}) {
        std::string data(length, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        const auto r =
            test::runTool({"openssl", "dgst", "-md4", "-provider", "legacy", "-provider", "default"}, data);
        ASSERT_TRUE(r.ok()) << r.err;
        // The digest is the text after the last space of openssl's output line.
        std::string expected = r.out.substr(r.out.rfind(' ') + 1);
        // Trailing line endings, including a carriage return, are dropped before comparing.
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
            expected.pop_back();
        EXPECT_EQ(md4Hex(MD4DigestString(data)), expected) << "length " << length;
    }
}

} // namespace
} // namespace sv
