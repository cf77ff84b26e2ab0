// The Layer III code tables: each a complete prefix code whose lookup tree, and the look-up of
// its first bits, give back every value from its code (with its signs, for the signed look-up).
#include "audio/mpeg/layer3_huffman.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sv {
namespace {

TEST(Layer3Huffman, EveryTableIsACompletePrefixCode)
{
    for (int table = 0; table < 34; ++table) {
        const auto codes = Layer3HuffmanCodes(table);
        if (codes.empty()) {
            EXPECT_TRUE(table == 0 || table == 4 || table == 14) << table;
            continue;
        }
        double kraft = 0.0;
        for (const auto& c : codes)
            kraft += std::ldexp(1.0, -c.length);
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "table " << table;
        for (size_t i = 0; i < codes.size(); ++i)
            for (size_t j = 0; j < codes.size(); ++j) {
                if (i == j || codes[i].length > codes[j].length) continue;
                const uint32_t prefix = codes[j].code >> (codes[j].length - codes[i].length);
                EXPECT_NE(prefix, codes[i].code) << "table " << table << ": code " << i << " prefixes " << j;
            }
    }
}

TEST(Layer3Huffman, TreesDecodeEveryCode)
{
    for (int table = 1; table < 34; ++table) {
        const Layer3HuffmanTable& t = Layer3Huffman(table);
        for (const auto& c : Layer3HuffmanCodes(table)) {
            int node = 0;
            int value = -1;
            for (int b = c.length - 1; b >= 0; --b) {
                const int32_t next = t.tree[size_t(2 * node + int((c.code >> b) & 1))];
                if (next < 0) {
                    value = -1 - next;
                    EXPECT_EQ(b, 0) << "table " << table;
                    break;
                }
                node = next;
            }
            EXPECT_EQ(value, c.value) << "table " << table;
        }
    }
}

// Every code through the first-bits look-up, followed by each pattern of filler bits: a code
// no longer than the look-up resolves in one entry with its own length, a longer one leads to
// the tree node from which the rest of its bits reach its value.
TEST(Layer3Huffman, LookupDecodesEveryCode)
{
    for (int table = 1; table < 34; ++table) {
        const Layer3HuffmanTable& t = Layer3Huffman(table);
        if (t.tree.empty()) continue;
        ASSERT_EQ(t.lookup.size(), size_t{1} << t.lookupBits) << "table " << table;
        for (const auto& c : Layer3HuffmanCodes(table)) {
            for (uint32_t filler : {0u, 0x5555u, 0xFFFFu}) {
                const int extra = 24 - c.length;
                const uint32_t stream = (c.code << extra) | (filler & ((1u << extra) - 1));
                const int32_t entry = t.lookup[stream >> (24 - t.lookupBits)];
                int value = -1;
                if (c.length <= t.lookupBits) {
                    ASSERT_GT(entry, 0) << "table " << table;
                    EXPECT_EQ(entry & Layer3HuffmanTable::kLookupInvalid, 0) << "table " << table;
                    EXPECT_EQ(entry & 0xFF, c.length) << "table " << table;
                    value = (entry >> 8) & 0xFF;
                } else {
                    ASSERT_LT(entry, 0) << "table " << table;
                    int node = -entry;
                    for (int b = c.length - 1 - t.lookupBits; b >= 0; --b) {
                        const int32_t next = t.tree[size_t(2 * node + int((c.code >> b) & 1))];
                        if (next < 0) {
                            value = -1 - next;
                            EXPECT_EQ(b, 0) << "table " << table;
                            break;
                        }
                        node = next;
                    }
                }
                EXPECT_EQ(value, c.value) << "table " << table << " code length " << c.length;
            }
        }
    }
}

// Every code with every pattern of sign bits after it through the signed look-up: where code
// and signs fit the look-up, one entry gives the signed values and their length; where only a
// pair's code fits (or a 15 of a linbits table puts its linbits first), the entry gives the
// code's length marked "signs follow" and the magnitudes; otherwise it sends the walk.
TEST(Layer3Huffman, SignedLookupDecodesEveryCodeWithItsSigns)
{
    constexpr int kBits = Layer3SignedLookup::kBits;
    for (int table = 1; table < 34; ++table) {
        const Layer3HuffmanTable& t = Layer3Huffman(table);
        const Layer3SignedLookup& s = Layer3Signed(table);
        if (t.tree.empty()) {
            EXPECT_TRUE(s.values.empty() && s.lengths.empty()) << "table " << table;
            continue;
        }
        ASSERT_EQ(s.values.size(), size_t{1} << kBits) << "table " << table;
        ASSERT_EQ(s.lengths.size(), size_t{1} << kBits) << "table " << table;
        const bool quad = table >= 32;
        for (const auto& c : Layer3HuffmanCodes(table)) {
            int magnitudes[4] = {};
            for (int k = 0; k < 4; ++k)
                magnitudes[k] = quad ? (c.value >> (3 - k)) & 1 : 0;
            if (!quad) {
                magnitudes[0] = c.value >> 4;
                magnitudes[1] = c.value & 15;
            }
            int signCount = 0;
            for (int m : magnitudes)
                signCount += m != 0;
            const bool linbitsFirst = t.linbits && (magnitudes[0] == 15 || magnitudes[1] == 15);
            const bool fits = !linbitsFirst && c.length + signCount <= kBits;
            for (uint32_t signs = 0; signs < (1u << signCount); ++signs) {
                const int length = c.length + signCount;
                const uint32_t stream = ((c.code << signCount) | signs) << (32 - length);
                const size_t index = stream >> (32 - kBits);
                if (!fits) {
                    if (quad || c.length > kBits) {
                        EXPECT_EQ(s.lengths[index], 0) << "table " << table << " value " << c.value;
                        continue;
                    }
                    EXPECT_EQ(s.lengths[index], c.length | Layer3SignedLookup::kSignsFollow)
                        << "table " << table << " value " << c.value;
                    EXPECT_EQ(s.values[index][0], magnitudes[0]) << "table " << table << " value " << c.value;
                    EXPECT_EQ(s.values[index][1], magnitudes[1]) << "table " << table << " value " << c.value;
                    continue;
                }
                ASSERT_EQ(s.lengths[index], length) << "table " << table << " value " << c.value;
                int signsLeft = signCount; // the first value's sign is the first bit
                for (int k = 0; k < 4; ++k) {
                    bool negative = false;
                    if (magnitudes[k] != 0) negative = (signs >> --signsLeft) & 1;
                    EXPECT_EQ(s.values[index][static_cast<size_t>(k)],
                              negative ? -magnitudes[k] : magnitudes[k])
                        << "table " << table << " value " << c.value << " signs " << signs;
                }
            }
        }
    }
}

TEST(Layer3Huffman, LinbitsAndSizes)
{
    const int linbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                             1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int table = 0; table < 32; ++table)
        EXPECT_EQ(Layer3Huffman(table).linbits, linbits[table]) << table;
    EXPECT_EQ(Layer3Huffman(1).size, 2);
    EXPECT_EQ(Layer3Huffman(7).size, 6);
    EXPECT_EQ(Layer3Huffman(24).size, 16);
}

} // namespace
} // namespace sv
