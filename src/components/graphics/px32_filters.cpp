// Row filters: a plain loop and a 16-word unrolled form per operation (both accept a count of 0).
#include "components/graphics/px32_filters.h"

#include "components/graphics/function_registry.h"

namespace sv {

namespace {

// Each operation combines a word with the mask. The row templates take it as a type parameter so
// the call can be inlined.
struct AndOp
{
    static TColor32 apply(TColor32 a, TColor32 m) { return a & m; }
};
struct OrOp
{
    static TColor32 apply(TColor32 a, TColor32 m) { return a | m; }
};
struct XorOp
{
    static TColor32 apply(TColor32 a, TColor32 m) { return a ^ m; }
};

template <typename Op> void rowPlain(TColor32* row, TColor32 mask, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        row[i] = Op::apply(row[i], mask);
}

constexpr int32_t kUnroll = 16;

// Used as the initial binding of each row variable.
template <typename Op> void rowUnrolled(TColor32* row, TColor32 mask, int32_t count)
{
    int32_t i = 0;
    // Full blocks of 16 come first and the tail loop handles the rest. For example, a count of 37
    // runs two blocks (32 words) and then 5 single words. A count of 0 or less skips both loops.
    for (; i + kUnroll <= count; i += kUnroll)
        for (int32_t k = 0; k < kUnroll; ++k)
            row[i + k] = Op::apply(row[i + k], mask);
    for (; i < count; ++i)
        row[i] = Op::apply(row[i], mask);
}

template <typename Op>
void intoPlain(const TColor32* source, TColor32* destination, int32_t count, TColor32 mask)
{
    for (int32_t i = 0; i < count; ++i)
        destination[i] = Op::apply(source[i], mask);
}

// Each word is read and written at the same index, so passing the same pointer as source and
// destination gives the same result as the in-place form.
template <typename Op>
void intoUnrolled(const TColor32* source, TColor32* destination, int32_t count, TColor32 mask)
{
    int32_t i = 0;
    for (; i + kUnroll <= count; i += kUnroll)
        for (int32_t k = 0; k < kUnroll; ++k)
            destination[i + k] = Op::apply(source[i + k], mask);
    for (; i < count; ++i)
        destination[i] = Op::apply(source[i], mask);
}

TFunctionRegistry& makeFiltersRegistry()
{
    // Each id gets the plain member and the unrolled member, and RebindAll then acts on the
    // bindings.
    TFunctionRegistry& r = NewRegistry("Px32_Filters bindings");
    r.RegisterBinding(kFidAndRow, &AndRow);
    r.RegisterBinding(kFidOrRow, &OrRow);
    r.RegisterBinding(kFidXorRow, &XorRow);
    r.RegisterBinding(kFidAndRowInto, &AndRowInto);
    r.RegisterBinding(kFidOrRowInto, &OrRowInto);
    r.RegisterBinding(kFidXorRowInto, &XorRowInto);
    r.Add(kFidAndRow, &rowPlain<AndOp>);
    r.Add(kFidAndRow, &rowUnrolled<AndOp>);
    r.Add(kFidOrRow, &rowPlain<OrOp>);
    r.Add(kFidOrRow, &rowUnrolled<OrOp>);
    r.Add(kFidXorRow, &rowPlain<XorOp>);
    r.Add(kFidXorRow, &rowUnrolled<XorOp>);
    r.Add(kFidAndRowInto, &intoPlain<AndOp>);
    r.Add(kFidAndRowInto, &intoUnrolled<AndOp>);
    r.Add(kFidOrRowInto, &intoPlain<OrOp>);
    r.Add(kFidOrRowInto, &intoUnrolled<OrOp>);
    r.Add(kFidXorRowInto, &intoPlain<XorOp>);
    r.Add(kFidXorRowInto, &intoUnrolled<XorOp>);
    r.RebindAll();
    return r;
}

} // namespace

// Set to the unrolled members before registration runs, so calls made during start-up work.
TLogicalOp AndRow = &rowUnrolled<AndOp>;
TLogicalOp OrRow = &rowUnrolled<OrOp>;
TLogicalOp XorRow = &rowUnrolled<XorOp>;
TLogicalOpInto AndRowInto = &intoUnrolled<AndOp>;
TLogicalOpInto OrRowInto = &intoUnrolled<OrOp>;
TLogicalOpInto XorRowInto = &intoUnrolled<XorOp>;

TFunctionRegistry& FiltersRegistry()
{
    static TFunctionRegistry& registry = makeFiltersRegistry();
    return registry;
}

namespace {
// Forces registration during this file's static initialisation.
[[maybe_unused]] const bool kFiltersBound = (FiltersRegistry(), true);
}

} // namespace sv
