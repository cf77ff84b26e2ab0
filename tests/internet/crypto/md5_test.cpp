// MD5 and HMAC-MD5 against the published test vectors.
#include "internet/crypto/md5.h"
#include "internet/utils/net_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace sv {
namespace {

// Lowercase, to match the vectors as published.
std::string md5Hex(const TMD5Digest& d)
{
    return NetLowerCase(NetBufToHex(d.data(), d.size()));
}

TEST(Md5, Rfc1321Vectors)
{
    const struct
    {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The input goes with any failure so the case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(md5Hex(MD5Digest(c.input)), c.digest) << c.input;
}

TEST(Md5, PiecewiseUpdatesMatchOneShot)
{
    std::string data;
    // 100000 bytes whose values follow i*7+3 cut to a char, so the data is not one repeated byte.
    for (int i = 0; i < 100000; ++i)
        data.push_back(static_cast<char>(i * 7 + 3));
    TMD5Context context;
    MD5Init(context);
    std::size_t pos = 0;
    // Steps run 1, 4, 13, 40, 24, 73, and so on, always between 1 and 97, so the piece boundaries
    // fall at many offsets within the 64-byte block.
    for (std::size_t step = 1; pos < data.size(); step = step * 3 % 97 + 1) {
        // The last piece is cut to whatever is left.
        const std::size_t n = std::min(step, data.size() - pos);
        MD5Update(context, data.data() + pos, n);
        pos += n;
    }
    TMD5Digest piecewise;
    MD5Final(piecewise, context);
    // Piecewise hashing must equal hashing the whole string at once.
    EXPECT_EQ(piecewise, MD5Digest(data));
    // The final step wipes the context.
    for (std::uint32_t word : context.State)
        EXPECT_EQ(word, 0U);
}

TEST(Md5, ChunkedUpdateOverLargeBuffer)
{
    // 49169 bytes, three times 16384 plus 17, not a multiple of the 64-byte block, so both update
    // paths must agree on a trailing partial block.
    const std::string data(16384 * 3 + 17, 'x');
    TMD5Context a, b;
    MD5Init(a);
    MD5Init(b);
    MD5UpdateChunked(a, data.data(), data.size());
    MD5Update(b, data.data(), data.size());
    TMD5Digest da, db;
    MD5Final(da, a);
    MD5Final(db, b);
    // The chunked update must give the same digest as one plain update over the same bytes.
    EXPECT_EQ(da, db);
}

TEST(HmacMd5, Rfc2202Vectors)
{
    // The key of the fourth case is the 25 bytes 0x01 through 0x19.
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4.push_back(static_cast<char>(i));
    const struct
    {
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5Hex(HMACMD5(c.data, c.key)), c.mac) << c.data;
}

} // namespace
} // namespace sv
