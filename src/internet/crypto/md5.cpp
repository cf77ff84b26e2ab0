// MD5 block function and padding as RFC 1321 gives them, and HMAC-MD5 on top.
#include "internet/crypto/md5.h"

#include <algorithm>
#include <cstring>

namespace sv {
namespace {

constexpr std::size_t kChunk = 16384; // MD5UpdateChunked's piece size

// kShift holds amounts from 4 to 23 only, so neither shift reaches 32.
inline std::uint32_t md5Rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Per-step shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Runs 64 steps in four groups of 16, each with its own mixing function and message word order g;
// for example, step 17 uses word (5*17+1)%16 = 6.
void md5Transform(std::uint32_t state[4], const std::uint8_t block[64])
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[i * 4]) | std::uint32_t(block[i * 4 + 1]) << 8 |
               std::uint32_t(block[i * 4 + 2]) << 16 | std::uint32_t(block[i * 4 + 3]) << 24;
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Unlike MD4, the rotated sum is added to b, and the four-way shift hands the result on so
        // that after 64 steps each register is in its own slot again.
        const std::uint32_t next = b + md5Rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

// Required before the first MD5Update and again after each MD5Final, because MD5Final zeroes the
// whole context.
void MD5Init(TMD5Context& context)
{
    context.State[0] = 0x67452301;
    context.State[1] = 0xefcdab89;
    context.State[2] = 0x98badcfe;
    context.State[3] = 0x10325476;
    context.BitCount = 0;
    std::memset(context.Buffer, 0, sizeof(context.Buffer));
}

void MD5Update(TMD5Context& context, const void* data, std::size_t count)
{
    const auto* in = static_cast<const std::uint8_t*>(data);
    // The buffered byte count is not stored but derived from the bit count before this call's
    // bytes are added: 600 bits are 75 bytes, and 75 & 63 = 11 are buffered.
    std::size_t used = static_cast<std::size_t>((context.BitCount >> 3) & 63);
    context.BitCount += static_cast<std::uint64_t>(count) << 3;
    // With 10 bytes buffered and 60 new ones, 54 fill the buffer, which is compressed, and the
    // other 6 are copied to its start below.
    if (used != 0) {
        const std::size_t take = std::min<std::size_t>(64 - used, count);
        std::memcpy(context.Buffer + used, in, take);
        in += take;
        count -= take;
        if (used + take < 64) return;
        md5Transform(context.State, context.Buffer);
    }
    // Whole blocks are compressed straight from the input, and only a remainder under 64 bytes is
    // buffered.
    while (count >= 64) {
        md5Transform(context.State, in);
        in += 64;
        count -= 64;
    }
    if (count) std::memcpy(context.Buffer, in, count);
}

void MD5UpdateChunked(TMD5Context& context, const void* data, std::size_t count)
{
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        // Each piece just extends the same stream, so the digest equals that of a single MD5Update
        // over the whole buffer.
        const std::size_t piece = std::min(count, kChunk);
        MD5Update(context, in, piece);
        in += piece;
        count -= piece;
    }
}

void MD5Final(TMD5Digest& digest, TMD5Context& context)
{
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(context.BitCount >> (8 * i));
    // Both the length and the fill level are read before padding because the padding Updates
    // advance BitCount; 10 buffered bytes need 46 padding bytes to reach 56, and 60 need 60 to
    // reach 120, leaving room for the 8 length bytes.
    const std::size_t used = static_cast<std::size_t>((context.BitCount >> 3) & 63);
    static const std::uint8_t padding[64] = {0x80};
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, length, 8);
    // The digest is the four state words, each written little-endian.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<std::uint8_t>(context.State[i] >> (8 * j));
    // Wiped so that no state of a password-derived digest stays behind in memory.
    volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(&context);
    for (std::size_t i = 0; i < sizeof(context); ++i)
        p[i] = 0;
}

TMD5Digest MD5Digest(std::string_view data)
{
    TMD5Context context;
    MD5Init(context);
    MD5UpdateChunked(context, data.data(), data.size());
    TMD5Digest digest;
    MD5Final(digest, context);
    return digest;
}

TMD5Digest HMACMD5(std::string_view data, std::string_view key)
{
    constexpr std::size_t kBlock = 64;
    std::uint8_t k[kBlock] = {};
    // A longer key is replaced by its 16-byte MD5; in either case k is zero-filled to the 64-byte
    // block.
    if (key.size() > kBlock) {
        const TMD5Digest hashed = MD5Digest(key);
        std::memcpy(k, hashed.data(), hashed.size());
    } else {
        std::memcpy(k, key.data(), key.size());
    }
    std::uint8_t ipad[kBlock], opad[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
        ipad[i] = k[i] ^ 0x36;
        opad[i] = k[i] ^ 0x5c;
    }
    TMD5Context context;
    MD5Init(context);
    // The inner hash is MD5 of key xor 0x36 followed by the data, and the outer hash is MD5 of key
    // xor 0x5c followed by the inner digest.
    MD5Update(context, ipad, kBlock);
    MD5Update(context, data.data(), data.size());
    TMD5Digest inner;
    MD5Final(inner, context);
    // MD5Final zeroed the context, so it is initialised again before the outer hash.
    MD5Init(context);
    MD5Update(context, opad, kBlock);
    MD5Update(context, inner.data(), inner.size());
    TMD5Digest outer;
    MD5Final(outer, context);
    return outer;
}

} // namespace sv
