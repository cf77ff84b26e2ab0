// Logical row filters.
#include "components/graphics/px32_filters.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(Px32Filters, RowAndIntoForms)
{
    struct Case
    {
        TLogicalOp op;
        TLogicalOpInto into;
        uint32_t expected;
    };
    // Each expected word is 0xABCDEF01 combined with the mask 0x0000FFFE; for XOR, 0xEF01 ^ 0xFFFE
    // = 0x10FF, and the upper half 0xABCD is kept.
    const Case cases[] = {
        {AndRow, AndRowInto, 0x0000EF00}, {OrRow, OrRowInto, 0xABCDFFFF}, {XorRow, XorRowInto, 0xABCD10FF}};
    for (const Case& c : cases) {
        uint32_t row[19];
        uint32_t out[19] = {};
        for (uint32_t& w : row)
            w = 0xABCDEF01;
        // The into form runs first, while row still holds the original words; run after the
        // in-place XOR, it would flip them back and out would differ from row.
        c.into(row, out, 19, 0x0000FFFE);
        c.op(row, 0x0000FFFE, 19);
        for (int i = 0; i < 19; ++i) {
            EXPECT_EQ(row[i], c.expected) << i;
            EXPECT_EQ(out[i], row[i]);
        }
        c.op(row, 0, 0); // a count of 0 writes nothing
        EXPECT_EQ(row[0], c.expected);
    }
}

} // namespace
} // namespace sv
