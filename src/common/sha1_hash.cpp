// SHA-1 compression, padding and the hexadecimal digest text.
#include "common/sha1_hash.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace sv {

namespace {

inline std::uint32_t Rol(std::uint32_t value, int bits)
{
    // Rotate left; bits must lie in 1..31, since a shift by 32 is undefined, and the callers use
    // 1, 5 and 30.
    return (value << bits) | (value >> (32 - bits));
}

// Keeps the compiler from dropping a wipe of memory that is about to be released.
void SecureZero(void* data, std::size_t size)
{
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    while (size--)
        *p++ = 0;
}

} // namespace

std::string Thash::GetDigestString()
{
    // Digest bytes from the bit size: 160 gives 20 bytes and 40 hex digits.
    const std::size_t size = static_cast<std::size_t>(FHashSize) / 8;
    std::unique_ptr<std::uint8_t[]> digest(new (std::nothrow) std::uint8_t[size < 4 ? 4 : size]);
    if (!digest) throw EHashOutOfMemory(SHashRenderFailed);
    try {
        // Final burns the state, so a digest renders once per Init; on a burnt object Final throws
        // EHashError, which is passed on below.
        Final(digest.get());
    } catch (...) {
        std::memset(digest.get(), 0xFF, 4);
        throw;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: a byte 0x3C becomes "3C".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    std::memset(digest.get(), 0xFF, 4);
    return text;
}

THash_sha1::THash_sha1()
{
    // A new object is ready for Update without a separate Init call.
    Init();
    FHashSize = 160;
}

THash_sha1::~THash_sha1()
{
    Burn();
}

void THash_sha1::SetHashSize(int /*bits*/) {}

void THash_sha1::Init()
{
    // Burn first drops any length, buffered bytes and state from an earlier message, so Init
    // restarts a digest at any point.
    Burn();
    FState[0] = 0x67452301u;
    FState[1] = 0xEFCDAB89u;
    FState[2] = 0x98BADCFEu;
    FState[3] = 0x10325476u;
    FState[4] = 0xC3D2E1F0u;
    FInitialized = true;
}

void THash_sha1::Burn()
{
    FLenHi = 0;
    FLenLo = 0;
    FIndex = 0;
    SecureZero(FBuffer, sizeof FBuffer);
    SecureZero(FState, sizeof FState);
    // The cleared flag makes Update and Final throw until Init runs again.
    FInitialized = false;
}

void THash_sha1::Update(const void* data, std::size_t length)
{
    if (!FInitialized) throw EHashError(SSha1NotInitialized);
    // The length is kept in bits as one 64-bit count split over FLenHi and FLenLo, updated before
    // the bytes are buffered.
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(FLenHi) << 32 | FLenLo) + static_cast<std::uint64_t>(length) * 8;
    FLenHi = static_cast<std::uint32_t>(bits >> 32);
    FLenLo = static_cast<std::uint32_t>(bits);
    const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // Fills the 64-byte block and compresses each time it is full: with 60 bytes waiting and
        // 10 new, 4 complete the block and 6 start the next.
        const std::size_t take = std::min<std::size_t>(length, sizeof FBuffer - FIndex);
        std::memcpy(FBuffer + FIndex, p, take);
        FIndex += static_cast<std::uint32_t>(take);
        p += take;
        length -= take;
        if (FIndex == sizeof FBuffer) {
            Compress();
            FIndex = 0;
        }
    }
}

void THash_sha1::Final(std::uint8_t* digest)
{
    if (!FInitialized) throw EHashError(SSha1NotInitialized);
    // There is always room for the 0x80 marker, because Update compresses a full block at once and
    // FIndex stays below 64.
    FBuffer[FIndex++] = 0x80;
    // The 8-byte length needs bytes 56..63: with 56 or more bytes waiting, the marker pushes
    // FIndex past 56, so the rest is zeroed and an extra block compressed; with 55 waiting, FIndex
    // becomes 56 and it fits.
    if (FIndex > 56) {
        std::memset(FBuffer + FIndex, 0, sizeof FBuffer - FIndex);
        Compress();
        FIndex = 0;
    }
    std::memset(FBuffer + FIndex, 0, 56 - FIndex);
    // The bit length goes in big-endian, high word first.
    for (int i = 0; i < 4; ++i) {
        FBuffer[56 + i] = static_cast<std::uint8_t>(FLenHi >> (24 - 8 * i));
        FBuffer[60 + i] = static_cast<std::uint8_t>(FLenLo >> (24 - 8 * i));
    }
    Compress();
    // Each state word goes out big-endian, 20 bytes in all, before Burn wipes the state.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            digest[i * 4 + b] = static_cast<std::uint8_t>(FState[i] >> (24 - 8 * b));
    Burn();
}

void THash_sha1::Compress()
{
    std::uint32_t w[80];
    // The block's 16 big-endian words, expanded to 80 by the rotate-by-one XOR recurrence.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(FBuffer[i * 4]) << 24 |
               static_cast<std::uint32_t>(FBuffer[i * 4 + 1]) << 16 |
               static_cast<std::uint32_t>(FBuffer[i * 4 + 2]) << 8 | FBuffer[i * 4 + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4];
    // Four groups of 20 rounds, each with its own function and constant: choose, parity, majority,
    // parity.
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    // Adding the starting words back (mod 2^32) chains this block into the next.
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
    FState[4] += e;
    // The schedule holds data derived from the message, so it is wiped before the frame is left.
    SecureZero(w, sizeof w);
}

} // namespace sv
