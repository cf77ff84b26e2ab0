// The Layer III code tables: each a complete prefix code whose lookup tree gives back every
// value from its code.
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

TEST(Layer3Huffman, LinbitsAndSizes)
{
    const int linbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int table = 0; table < 32; ++table)
        EXPECT_EQ(Layer3Huffman(table).linbits, linbits[table]) << table;
    EXPECT_EQ(Layer3Huffman(1).size, 2);
    EXPECT_EQ(Layer3Huffman(7).size, 6);
    EXPECT_EQ(Layer3Huffman(24).size, 16);
}

} // namespace
} // namespace sv
