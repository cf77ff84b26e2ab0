// NTLM authentication messages.
#include "internet/http/http_ntlm.h"

namespace sv {

std::string NtlmGetMessage1(const std::string&, const std::string&, int)
{
    return {};
}

TNTLM_Msg2Info NtlmGetMessage2(const std::string&)
{
    return {};
}

std::string NtlmGetMessage3(const std::string&, const std::string&, const std::string&, const std::string&,
                            int, int, const TNTLM_Msg2Info&, std::uint64_t,
                            const std::array<std::uint8_t, 8>&)
{
    return {};
}

std::string NtlmGetMessage3(const std::string& domain, const std::string& host, const std::string& user,
                            const std::string& password, int level, int codePage, const TNTLM_Msg2Info& info)
{
    return NtlmGetMessage3(domain, host, user, password, level, codePage, info, 0, {});
}

void NtlmSplitDomainUser(const std::string& account, std::string& domain, std::string& user)
{
    domain.clear();
    user = account;
}

} // namespace sv
