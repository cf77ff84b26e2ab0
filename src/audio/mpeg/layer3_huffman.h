// The Layer III Huffman code tables (big-value tables 0..31 with their linbits, count1
// tables A and B) as binary lookup trees, one-look-up tables of a code with its signs, and
// the decoders' access to them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sv {

struct Layer3HuffmanTable
{
    int linbits = 0;
    int size = 0; // values per dimension (0: the all-zero table or an unused number)
    // Tree nodes: node i has children Tree[2i] and Tree[2i + 1]; a value >= 0 is the next
    // node, a negative value -1 - v is the decoded value v (x * 16 + y, or the quad bits).
    std::vector<int32_t> tree;
    // The first `lookupBits` bits of a code index `lookup` (a code shorter than that fills every
    // entry it prefixes). An entry > 0 is a whole code: the value << 8 | its length; with
    // kLookupInvalid set, the bits lead nowhere after `length` bits. An entry < 0 is a longer
    // code: its walk goes on from tree node -entry after the lookupBits bits.
    static constexpr int32_t kLookupInvalid = 1 << 16;
    int lookupBits = 0;
    std::vector<int32_t> lookup;
};

// Table 0..31 for big values, 32 for count1 table A, 33 for table B.
const Layer3HuffmanTable& Layer3Huffman(int table);

// A code and the sign bits after it resolved by one look-up of the next kBits bits: most
// pairs and quads take no more than that. A pair whose code fits but whose signs do not, or
// (with linbits) whose 15 puts its linbits ahead of its sign, comes back as its code's length
// marked kSignsFollow with the unsigned values. An entry with length 0 leaves the group to
// the tree walk: its code is longer than kBits (for quads also where the signs do not fit).
struct Layer3SignedLookup
{
    static constexpr int kBits = 10;
    static constexpr uint8_t kSignsFollow = 0x80;
    // By the next kBits bits: x, y of a pair (the rest 0) or v, w, x, y of a quad, signs
    // applied; and the bits of the code and the signs together, 0 to take the walk. Kept
    // apart so that the length, on which the next look-up waits, is a plain byte index away.
    std::vector<std::array<int8_t, 4>> values; // empty for the tables without codes
    std::vector<uint8_t> lengths;
};
const Layer3SignedLookup& Layer3Signed(int table);

// The stored codes of a table (for consistency checks): code, length and value per entry.
struct Layer3HuffmanCode
{
    uint32_t code;
    int length;
    int value;
};
std::vector<Layer3HuffmanCode> Layer3HuffmanCodes(int table);

} // namespace sv
