// SHA-2 compression functions as FIPS 180-4 gives them; both share one padding routine.
#include "internet/crypto/sha2.h"

#include <cstring>

namespace sv {
namespace {

// The first 32 (64) bits of the fractional parts of the cube roots of the first 64 (80) primes.
constexpr std::uint32_t kK256[64] = {
    0x428a2f98U, 0x71374491U, 0xb5c0fbcfU, 0xe9b5dba5U, 0x3956c25bU, 0x59f111f1U, 0x923f82a4U, 0xab1c5ed5U,
    0xd807aa98U, 0x12835b01U, 0x243185beU, 0x550c7dc3U, 0x72be5d74U, 0x80deb1feU, 0x9bdc06a7U, 0xc19bf174U,
    0xe49b69c1U, 0xefbe4786U, 0x0fc19dc6U, 0x240ca1ccU, 0x2de92c6fU, 0x4a7484aaU, 0x5cb0a9dcU, 0x76f988daU,
    0x983e5152U, 0xa831c66dU, 0xb00327c8U, 0xbf597fc7U, 0xc6e00bf3U, 0xd5a79147U, 0x06ca6351U, 0x14292967U,
    0x27b70a85U, 0x2e1b2138U, 0x4d2c6dfcU, 0x53380d13U, 0x650a7354U, 0x766a0abbU, 0x81c2c92eU, 0x92722c85U,
    0xa2bfe8a1U, 0xa81a664bU, 0xc24b8b70U, 0xc76c51a3U, 0xd192e819U, 0xd6990624U, 0xf40e3585U, 0x106aa070U,
    0x19a4c116U, 0x1e376c08U, 0x2748774cU, 0x34b0bcb5U, 0x391c0cb3U, 0x4ed8aa4aU, 0x5b9cca4fU, 0x682e6ff3U,
    0x748f82eeU, 0x78a5636fU, 0x84c87814U, 0x8cc70208U, 0x90befffaU, 0xa4506cebU, 0xbef9a3f7U, 0xc67178f2U,
};
constexpr std::uint64_t kK512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};
// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr std::uint32_t kIv256[8] = {
    0x6a09e667U, 0xbb67ae85U, 0x3c6ef372U, 0xa54ff53aU, 0x510e527fU, 0x9b05688cU, 0x1f83d9abU, 0x5be0cd19U,
};
// FIPS 180-4 5.3.6.2: the SHA-512/256 initial values.
constexpr std::uint64_t kIv512_256[8] = {
    0x22312194fc2bf72cULL, 0x9f555fa3c84c64c2ULL, 0x2393b86b6f53b151ULL, 0x963877195940eabdULL,
    0x96283ee2a88effe3ULL, 0xbe5e1e2553863992ULL, 0x2b0199fc2c85b8aaULL, 0x0eb72ddc81c52ca2ULL,
};

// The shapes pass amounts from 1 to 61 only, so for 32- and 64-bit words no shift is zero or full
// width.
template <typename W> constexpr W rotr(W x, int n)
{
    return (x >> n) | (x << (int(sizeof(W)) * 8 - n));
}

// Big-endian: the bytes 01 02 03 04 load as 0x01020304 for a 32-bit word.
template <typename W> W loadBig(const std::uint8_t* p)
{
    W v = 0;
    for (std::size_t i = 0; i < sizeof(W); ++i)
        v = (v << 8) | p[i];
    return v;
}

// The two word sizes differ only in their rotation and shift amounts, round count and constants.
struct Sha256Shape
{
    using Word = std::uint32_t;
    // Each round uses one schedule word and one constant, so kRounds also sizes the message
    // schedule in compress.
    static constexpr int kRounds = 64;
    static constexpr const Word* kK = kK256;
    // kS0 and kS1 give two rotations and a final right shift for the schedule, and kSigma0 and
    // kSigma1 give three rotations for the round function.
    static constexpr int kS0[3] = {7, 18, 3}, kS1[3] = {17, 19, 10};
    static constexpr int kSigma0[3] = {2, 13, 22}, kSigma1[3] = {6, 11, 25};
};
struct Sha512Shape
{
    using Word = std::uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const Word* kK = kK512;
    static constexpr int kS0[3] = {1, 8, 7}, kS1[3] = {19, 61, 6};
    static constexpr int kSigma0[3] = {28, 34, 39}, kSigma1[3] = {14, 18, 41};
};

// Updates the eight chaining words h in place from one block of 16 words, which is 64 bytes for
// SHA-256 and 128 for SHA-512.
template <class Shape> void compress(typename Shape::Word h[8], const std::uint8_t* block)
{
    using W = typename Shape::Word;
    constexpr int kWordBytes = int(sizeof(W));
    W w[Shape::kRounds];
    for (int t = 0; t < 16; ++t)
        w[t] = loadBig<W>(block + kWordBytes * t);
    // Each schedule word from 16 onward mixes the words 2, 7, 15 and 16 places back, so it depends
    // only on words already filled.
    for (int t = 16; t < Shape::kRounds; ++t) {
        const W s0 =
            rotr(w[t - 15], Shape::kS0[0]) ^ rotr(w[t - 15], Shape::kS0[1]) ^ (w[t - 15] >> Shape::kS0[2]);
        const W s1 =
            rotr(w[t - 2], Shape::kS1[0]) ^ rotr(w[t - 2], Shape::kS1[1]) ^ (w[t - 2] >> Shape::kS1[2]);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // k holds the eighth working variable, since h names the state array.
    W a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < Shape::kRounds; ++t) {
        // t1 sums k, the big sigma of e, the choice of f where e is set and g elsewhere, the round
        // constant and the schedule word; t2 is the big sigma of a plus the majority of a, b and
        // c.
        const W t1 = k +
                     (rotr(e, Shape::kSigma1[0]) ^ rotr(e, Shape::kSigma1[1]) ^ rotr(e, Shape::kSigma1[2])) +
                     ((e & f) ^ (~e & g)) + Shape::kK[t] + w[t];
        const W t2 = (rotr(a, Shape::kSigma0[0]) ^ rotr(a, Shape::kSigma0[1]) ^ rotr(a, Shape::kSigma0[2])) +
                     ((a & b) ^ (a & c) ^ (b & c));
        // Every register moves one slot down, and only e and a take new values: e gains t1 and a
        // becomes t1 + t2.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the working variables into h chains this block onto all earlier ones.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Feeds whole blocks, then the tail with the 0x80 marker and the big-endian bit count in the
// last LengthBytes bytes of the final block.
template <std::size_t BlockSize, std::size_t LengthBytes, typename State, typename Compress>
void hashPadded(std::string_view data, State& state, Compress compress)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Rounds the size down to a multiple of BlockSize: with 130 bytes and 64-byte blocks, 128
    // bytes are whole and rest is 2.
    std::size_t whole = data.size() / BlockSize * BlockSize;
    for (std::size_t i = 0; i < whole; i += BlockSize)
        compress(state, bytes + i);
    // Two zeroed blocks are enough because rest is below BlockSize, and the zeros between the 0x80
    // marker and the length form the padding.
    std::uint8_t tail[2 * BlockSize] = {};
    const std::size_t rest = data.size() - whole;
    if (rest) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // A single final block suffices only when the remainder, the marker and the length fit: for
    // SHA-256, 55 bytes give 55+1+8 = 64 and one block, while 56 give 65 and two; for SHA-512/256,
    // 111 bytes give 111+1+16 = 128.
    const std::size_t tailSize = rest + 1 + LengthBytes <= BlockSize ? BlockSize : 2 * BlockSize;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    // Only the low 8 bytes of the length are written; the upper bytes of a 16-byte length field
    // stay zero from the initialiser.
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = std::uint8_t(bits >> (8 * i));
    for (std::size_t i = 0; i < tailSize; i += BlockSize)
        compress(state, tail + i);
}

} // namespace

// Emits all eight state words big-endian: byte i comes from word i/4, so byte 5 is h[1] shifted
// right by 24 - 8 = 16.
TSha256Digest Sha256Digest(std::string_view data)
{
    std::uint32_t h[8];
    std::memcpy(h, kIv256, sizeof h);
    hashPadded<64, 8>(data, h, compress<Sha256Shape>);
    TSha256Digest out;
    for (int i = 0; i < 32; ++i)
        out[i] = std::uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

// Uses the SHA-512 compression with its own initial values and keeps only the first four 64-bit
// words, big-endian, so the 32 bytes fit TSha256Digest.
TSha256Digest Sha512_256Digest(std::string_view data)
{
    std::uint64_t h[8];
    std::memcpy(h, kIv512_256, sizeof h);
    hashPadded<128, 16>(data, h, compress<Sha512Shape>);
    TSha256Digest out;
    for (int i = 0; i < 32; ++i)
        out[i] = std::uint8_t(h[i / 8] >> (56 - 8 * (i % 8)));
    return out;
}

} // namespace sv
