// Update nesting, reference counting and the sized map; the integer grid on top of it.
#include "components/graphics/persistent.h"

#include <gtest/gtest.h>

#include "components/graphics/px32_errors.h"

namespace sv {
namespace {

TEST(NotifiablePersistent, UnpairedEndUpdateRaisesAndKeepsCount)
{
    TNotifiablePersistent object;
    int changes = 0;
    object.OnChange = [&](TPlainInterfacedPersistent*) { ++changes; };
    try {
        // Ending an update that was never begun raises and leaves the count at 0 rather than -1.
        object.EndUpdate();
        FAIL() << "no assertion";
    } catch (const EPx32AssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Unpaired TThreadPersistent.EndUpdate");
    }
    EXPECT_EQ(object.UpdateCount(), 0);
    object.BeginUpdate();
    // Changed inside an update is dropped, not deferred: EndUpdate does not replay it.
    object.Changed();
    EXPECT_EQ(changes, 0);
    object.EndUpdate();
    EXPECT_EQ(changes, 0); // EndUpdate does not call Changed
    object.Changed();
    EXPECT_EQ(changes, 1);
}

struct Counted : TPlainInterfacedPersistent
{
    // With reference counting on, a new object starts at 1: one _AddRef gives 2 and two _Release
    // calls reach 0.
    Counted() { SetRefCounted(true); }
};

TEST(PlainInterfacedPersistent, DestroyingAReferencedObjectReportsInsteadOfRaising)
{
    std::string reported;
    // Destroying an object that still holds a reference goes to the reporter instead of throwing
    // from a destructor.
    SetErrorReporter([&](const std::string& m) { reported = m; });
    {
        Counted held;
        held._AddRef();
    }
    EXPECT_EQ(reported, "Unmatched reference counting.");
    SetErrorReporter(nullptr);

    auto* counted = new Counted;
    EXPECT_EQ(counted->_AddRef(), 2);
    EXPECT_EQ(counted->_Release(), 1);
    EXPECT_EQ(counted->_Release(), 0); // deleted itself

    TPlainInterfacedPersistent plain;
    // Without reference counting, both calls return -1.
    EXPECT_EQ(plain._AddRef(), -1);
    EXPECT_EQ(plain._Release(), -1);
}

} // namespace
} // namespace sv
