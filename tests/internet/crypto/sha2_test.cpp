// SHA-256 and SHA-512/256 against the published vectors and Python's hashlib.
#include "internet/crypto/sha2.h"
#include "internet/utils/net_utils.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace sv {
namespace {

// Also used for SHA-512/256 results, which are 32 bytes like SHA-256.
std::string shaHex(const TSha256Digest& d)
{
    return NetLowerCase(NetBufToHex(d.data(), d.size()));
}

TEST(Sha2, PublishedVectors)
{
    // A null digest means there is no published value for that algorithm, and the check is
    // skipped.
    const struct
    {
        std::string input;
        const char* sha256;
        const char* sha512_256;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         nullptr, "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         nullptr},
    };
    for (const auto& c : cases) {
        if (c.sha256) {
            // Only the first 20 characters are logged, since one input is a million bytes.
            EXPECT_EQ(shaHex(Sha256Digest(c.input)), c.sha256) << c.input.substr(0, 20);
        }
        if (c.sha512_256) {
            EXPECT_EQ(shaHex(Sha512_256Digest(c.input)), c.sha512_256) << c.input.substr(0, 20);
        }
    }
}

// Every length around the one- and two-block padding boundaries of both block sizes.
TEST(Sha2, MatchesHashlibAcrossPaddingBoundaries)
{
    // Python prints one line per length 0 to 299 holding both hex digests; this range covers the
    // 55/56 and 119/120 edges of SHA-256's 64-byte block and the 111/112 and 239/240 edges of
    // SHA-512's 128-byte block with its 16-byte length field.
    const auto r = test::runPython(R"PY(
import hashlib
for n in range(0, 300):
    data = bytes((i * 7 + n) & 0xff for i in range(n))
    print(hashlib.sha256(data).hexdigest(), hashlib.new("sha512_256", data).hexdigest())
)PY");
    ASSERT_TRUE(r.ok()) << r.err;
    std::istringstream lines(r.out);
    for (int n = 0; n < 300; ++n) {
        std::string data;
        for (int i = 0; i < n; ++i)
            data += char((i * 7 + n) & 0xff);
        std::string want256, want512;
        // Reads the two digests of this length; if Python printed fewer lines the read fails and
        // the test stops.
        ASSERT_TRUE(lines >> want256 >> want512);
        EXPECT_EQ(shaHex(Sha256Digest(data)), want256) << "length " << n;
        EXPECT_EQ(shaHex(Sha512_256Digest(data)), want512) << "length " << n;
    }
}

} // namespace
} // namespace sv
