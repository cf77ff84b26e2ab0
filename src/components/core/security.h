// Who the user is: the administrator test and account names.
#pragma once

#include "components/core/exceptions.h"

#include <string>
#include <sys/types.h>

namespace sv {

class ECoreSecurityError : public ECoreWin32Error
{
public:
    using ECoreWin32Error::ECoreWin32Error;
};

// True when the effective user is root.
bool IsAdministrator();

// True when the process has the group as its effective group or among its supplementary groups.
bool IsGroupMember(gid_t group);

// The account name of a user id and the machine it is known on (the host name). When the id
// has no account: with fallback, name = the id as text and domain empty; without, raises
// ECoreSecurityError.
void LookupAccountByUid(uid_t uid, std::string& name, std::string& domain, bool fallbackToIdText);

} // namespace sv
