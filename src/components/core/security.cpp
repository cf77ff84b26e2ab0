/*
 * Answers identity questions for the running process from its effective ids and the password
 * database: the root test, group membership including supplementary groups, and lookup of a user
 * id's account name with the host name as its domain.
 */
#include "components/core/security.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sv {

bool IsAdministrator()
{
    return ::geteuid() == 0;
}

bool IsGroupMember(gid_t group)
{
    if (::getegid() == group) return true;
    // getgroups with size 0 only counts the groups; the second call may answer fewer if the list
    // shrank in between, so the loop stops at what it got.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    return false;
}

void LookupAccountByUid(uid_t uid, std::string& name, std::string& domain, bool fallbackToIdText)
{
    name.clear();
    domain.clear();
    // getpwuid_r stores the entry's strings in this buffer and reports a lookup error as its
    // return value, so error is 0 with found null when the id simply has no account.
    std::vector<char> buffer(16384);
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found) {
        name = found->pw_name;
        char host[256] = {};
        // Passing one byte less than the array keeps a final zero byte even if gethostname
        // truncates without terminating.
        if (::gethostname(host, sizeof host - 1) == 0) domain = host;
        return;
    }
    if (fallbackToIdText) {
        name = std::to_string(uid);
        return;
    }
    throw ECoreSecurityError(error ? error : ENOENT, "No account for user id " + std::to_string(uid));
}

} // namespace sv
