/*
 * Tests registering an in-memory blob under a type and a name, finding it by a case-insensitive
 * lookup that hands back the same pointer and size, reading it through a read-only
 * TResourceStream, and the EResNotFound raised for an unknown name.
 */
#include "components/core/resources.h"

#include "components/core/exceptions.h"

#include <gtest/gtest.h>

using namespace sv;

namespace {
const unsigned char kBlob[] = {1, 2, 3, 4, 5};
}

TEST(Resources, RegisteredBlobIsFoundWithoutRegardToCase)
{
    RegisterResource("TESTDATA", "Blob", kBlob, sizeof kBlob);
    ResourceData found;
    ASSERT_TRUE(FindResource("testdata", "BLOB", found));
    EXPECT_EQ(found.data, kBlob);
    EXPECT_EQ(found.size, sizeof kBlob);
    EXPECT_FALSE(FindResource("TESTDATA", "Other", found));

    TResourceStream s("TESTDATA", "blob");
    EXPECT_EQ(s.Size(), 5);
    unsigned char out[5];
    s.ReadBuffer(out, 5);
    EXPECT_EQ(out[4], 5);
    EXPECT_THROW(s.WriteBuffer(out, 1), EStreamError);
}

TEST(Resources, MissingResourceRaisesResNotFound)
{
    try {
        TResourceStream s("TESTDATA", "NOPE");
        FAIL();
    } catch (const EResNotFound& e) {
        // The message carries the requested resource name.
        EXPECT_EQ(e.Message(), "Ressource NOPE introuvable");
    }
}
