// DES block encryption against the classic worked example and against openssl.
#include "internet/crypto/des.h"
#include "internet/utils/net_utils.h"

#include "support/tools.h"

#include <gtest/gtest.h>

#include <random>

namespace sv {
namespace {

// One block checked against the fixed ciphertext expected for this key and plaintext; NetBufToHex
// yields uppercase hex.
TEST(Des, KnownBlock)
{
    const std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const std::uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // This variant takes a full 8-byte key, parity bits already in place.
    const TDesBlock out = DesEncryptBlock8(plain, key);
    EXPECT_EQ(NetBufToHex(out.data(), out.size()), "85E813540F0AB405");
}

TEST(Des, SevenByteKeyIsSpreadWithParity)
{
    // The LM constant's first key half: "KGS!@#$%" under the 7 bytes of an empty password.
    const std::uint8_t key7[7] = {0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t lm[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    const TDesBlock out = DesEncryptBlock(lm, key7);
    EXPECT_EQ(NetBufToHex(out.data(), out.size()), "AAD3B435B51404EE");
    const std::uint8_t all[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Each of the 8 expanded bytes carries seven key bits in its high bits, 56 bits in all, and
    // the low bit is the parity bit, which is why all ones give 0xFE.
    const TDesBlock expanded = DesExpandKey(all);
    for (std::uint8_t b : expanded)
        EXPECT_EQ(b, 0xFE); // seven ones already make odd parity
}

TEST(Des, MatchesOpensslOnRandomBlocks)
{
    // Skips the test when openssl is not installed.
    SV_REQUIRE_TOOLS("openssl");
    // A fixed seed makes the 12 random keys and blocks the same on every run, so a failing round
    // can be reproduced.
    std::mt19937 rng(463);
    for (int round = 0; round < 12; ++round) {
        std::uint8_t key7[7], block[8];
        for (auto& b : key7)
            b = static_cast<std::uint8_t>(rng());
        for (auto& b : block)
            b = static_cast<std::uint8_t>(rng());
        // openssl needs the 8-byte form of the key, so ours is expanded first and passed as hex.
        const TDesBlock key8 = DesExpandKey(key7);
        // DES-ECB is in OpenSSL's legacy provider, and the default provider is named too so the
        // rest still loads; -nopad makes an 8-byte input give exactly one 8-byte block.
        const auto r = test::runTool({"openssl", "enc", "-des-ecb", "-provider", "legacy", "-provider",
                                      "default", "-nopad", "-K", NetBufToHex(key8.data(), key8.size())},
                                     std::string(reinterpret_cast<const char*>(block), 8));
        ASSERT_TRUE(r.ok()) << r.err;
        ASSERT_EQ(r.out.size(), 8U);
        const TDesBlock ours = DesEncryptBlock(block, key7);
        // openssl's raw output is turned into hex so both sides are compared as text.
        EXPECT_EQ(NetBufToHex(ours.data(), 8), NetStrToHex(r.out)) << "round " << round;
    }
}

} // namespace
} // namespace sv
