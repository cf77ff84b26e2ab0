// SHA-1 digests checked against sha1sum and python's hashlib on generated data.
#include "common/sha1_hash.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>

using namespace sv;
using sv::test::TempDir;

namespace {

// Builds a fresh hash for each call, so the single Update and digest never run into the
// finished-state rule tested further down.
std::string Sha1Of(const std::string& bytes)
{
    THash_sha1 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.GetDigestString();
}

// The digests compared here are uppercase hex while sha1sum prints lowercase; the unsigned char
// parameter keeps toupper defined for bytes above 127.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The same seed always gives the same bytes, so a failing size can be reproduced; each byte is the
// low 8 bits of one generator output.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

} // namespace

TEST(Sha1Hash, MatchesSha1sumAcrossBlockBoundaries)
{
    SV_REQUIRE_TOOLS("sha1sum");
    TempDir dir;
    // Sizes around the padding edge (55/56 bytes) and the block size.
    for (std::size_t size : {0u, 1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 100000u}) {
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        const auto file = dir / ("data" + std::to_string(size));
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        auto result = sv::test::runTool({"sha1sum", file.string()});
        ASSERT_TRUE(result.ok());
        const std::string digest = Sha1Of(bytes);
        // sha1sum prints 40 hex characters and then the file name, so only the first 40 characters
        // are compared.
        EXPECT_EQ(digest, Upper(result.out.substr(0, 40))) << size;
        EXPECT_EQ(digest.size(), 40u);
    }
}

TEST(Sha1Hash, EmptyAndKnownTextsMatchHashlib)
{
    // The last text is 56 bytes long, so its padding cannot fit in the first 64-byte block and
    // spills into a second one.
    for (const std::string text : {"", "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"}) {
        auto result = sv::test::runPython(
            "import hashlib,sys; print(hashlib.sha1(sys.argv[1].encode()).hexdigest().upper())", {text});
        if (!result.ok()) GTEST_SKIP() << "python3 not usable";
        EXPECT_EQ(Sha1Of(text), result.out.substr(0, 40)) << text;
    }
    // The expected value here is the SHA-1 of empty input, written out in full.
    EXPECT_EQ(Sha1Of(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1Hash, PiecesGiveTheSameDigestAsOneBlock)
{
    const std::string bytes = RandomBytes(100, 7);
    THash_sha1 hash;
    // The pieces are 1 + 63 + 36 = 100 bytes: the second piece completes the first 64-byte block
    // exactly, and the third leaves a partial block for the final step.
    hash.Update(bytes.data(), 1);
    hash.Update(bytes.data() + 1, 63);
    hash.Update(bytes.data() + 64, 36);
    EXPECT_EQ(hash.GetDigestString(), Sha1Of(bytes));
}

TEST(Sha1Hash, NeedsInitAfterTheDigestIsTaken)
{
    THash_sha1 hash;
    EXPECT_EQ(hash.HashSize(), 160);
    // SHA-1 has a fixed 160-bit size, so SetHashSize leaves HashSize unchanged.
    hash.SetHashSize(128);
    EXPECT_EQ(hash.HashSize(), 160);
    hash.Update("x", 1);
    // Taking the digest finishes the hash; a second digest or another Update without Init throws.
    const std::string first = hash.GetDigestString();
    try {
        hash.GetDigestString();
        FAIL() << "a second digest without Init must fail";
    } catch (const EHashError& e) {
        EXPECT_STREQ(e.what(), "Sha1 : not initialized");
    }
    EXPECT_THROW(hash.Update("x", 1), EHashError);
    hash.Init();
    hash.Update("x", 1);
    // Init fully resets the state, so the same input gives the same digest again.
    EXPECT_EQ(hash.GetDigestString(), first);
    hash.Init();
    // Burn after Init leaves the hash uninitialized again, so Final throws.
    hash.Burn();
    std::uint8_t digest[20];
    EXPECT_THROW(hash.Final(digest), EHashError);
}
