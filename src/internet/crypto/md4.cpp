// MD4 rounds as RFC 1320 gives them.
#include "internet/crypto/md4.h"

#include <algorithm>
#include <cstring>

namespace sv {
namespace {

// Callers pass shifts from 3 to 19 only, so neither shift reaches 32 and the expression stays
// defined.
inline std::uint32_t md4Rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Runs three rounds of 16 steps on one 64-byte block and adds the result into state, which chains
// the blocks in the order they are fed.
void md4Transform(std::uint32_t state[4], const std::uint8_t block[64])
{
    std::uint32_t x[16];
    // Block bytes are read little-endian: bytes 01 02 03 04 give the word 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[i * 4]) | std::uint32_t(block[i * 4 + 1]) << 8 |
               std::uint32_t(block[i * 4 + 2]) << 16 | std::uint32_t(block[i * 4 + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // f takes the bits of y where x1 is set and the bits of z elsewhere, g is the bitwise
    // majority, and h is parity.
    auto f = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto h = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return x1 ^ y ^ z; };
    // Round 1: word order 0..15, shifts 3 7 11 19.
    static const int s1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = md4Rotl(a + f(b, c, d) + x[i], s1[i % 4]);
        // The shift hands the next step the roles old d, new value, old b, old c; after 16 steps,
        // a multiple of four, each register is back in its own slot, so the sums into state pair
        // up.
        a = d;
        d = c;
        c = b;
        b = t;
    }
    // Round 2: columns, constant 0x5A827999, shifts 3 5 9 13.
    static const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int s2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = md4Rotl(a + g(b, c, d) + x[order2[i]] + 0x5A827999, s2[i % 4]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
    // Round 3: bit-reversed order, constant 0x6ED9EBA1, shifts 3 9 11 15.
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int s3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = md4Rotl(a + h(b, c, d) + x[order3[i]] + 0x6ED9EBA1, s3[i % 4]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void TMD4Context::Init()
{
    FState[0] = 0x67452301;
    FState[1] = 0xefcdab89;
    FState[2] = 0x98badcfe;
    FState[3] = 0x10325476;
    FBitCount = 0;
    FBufferUsed = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
    // Update and Final throw until this flag is set, and Final clears it again.
    FInitialized = true;
}

void TMD4Context::Update(const void* data, std::size_t count)
{
    if (!FInitialized) throw MD4Exception("MD4 not initialized");
    const auto* in = static_cast<const std::uint8_t*>(data);
    FBitCount += static_cast<std::uint64_t>(count) << 3;
    while (count > 0) {
        // Input always passes through FBuffer, which is compressed and emptied each time it
        // reaches 64 bytes, so FBufferUsed stays below 64 between calls.
        const std::size_t take = std::min<std::size_t>(64 - FBufferUsed, count);
        std::memcpy(FBuffer + FBufferUsed, in, take);
        FBufferUsed += static_cast<std::uint32_t>(take);
        in += take;
        count -= take;
        if (FBufferUsed == 64) {
            md4Transform(FState, FBuffer);
            FBufferUsed = 0;
        }
    }
}

void TMD4Context::Final(TMD4Digest& digest)
{
    if (!FInitialized) throw MD4Exception("MD4 not initialized");
    std::uint8_t length[8];
    // The length is read before padding because the Update calls below add to FBitCount; it is
    // stored little-endian.
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(FBitCount >> (8 * i));
    static const std::uint8_t padding[64] = {0x80};
    // Copied because Update changes FBufferUsed: 10 buffered bytes take 46 padding bytes to reach
    // 56 and the 8 length bytes close the block, while 60 buffered take 60 to reach 120 and close
    // a second block at 128.
    const std::uint32_t used = FBufferUsed;
    Update(padding, used < 56 ? 56 - used : 120 - used);
    Update(length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<std::uint8_t>(FState[i] >> (8 * j));
    // Volatile stores are not dropped as dead writes, so the chaining state is actually cleared.
    volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(FState);
    for (std::size_t i = 0; i < sizeof(FState); ++i)
        p[i] = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
    FBitCount = 0;
    FBufferUsed = 0;
    FInitialized = false;
}

TMD4Digest MD4DigestString(std::string_view text)
{
    TMD4Context context;
    context.Init();
    context.Update(text.data(), text.size());
    TMD4Digest digest;
    context.Final(digest);
    return digest;
}

} // namespace sv
