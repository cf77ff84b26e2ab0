/*
 * Checks the account helpers against the running process's effective ids and against uid 0 and an
 * unused uid.
 */
#include "components/core/security.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace sv {
namespace {

TEST(SecurityTest, AdministratorIsEffectiveRoot)
{
    EXPECT_EQ(IsAdministrator(), ::geteuid() == 0);
    EXPECT_TRUE(IsGroupMember(::getegid()));
}

TEST(SecurityTest, AccountNames)
{
    std::string name, domain;
    LookupAccountByUid(0, name, domain, false);
    EXPECT_EQ(name, "root");
    EXPECT_FALSE(domain.empty());
    const uid_t unknown = 3999999;
    // With the last argument true, an unknown uid yields its decimal text and an empty domain;
    // with false, the same lookup throws.
    LookupAccountByUid(unknown, name, domain, true);
    EXPECT_EQ(name, "3999999");
    EXPECT_EQ(domain, "");
    EXPECT_THROW(LookupAccountByUid(unknown, name, domain, false), ECoreSecurityError);
}

} // namespace
} // namespace sv
