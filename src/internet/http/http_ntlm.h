// NTLM authentication messages: the negotiate message (type 1), the server's challenge
// (type 2) and the authenticate message (type 3) with LM, NTLM, NTLM2-session and NTLMv2
// responses. Messages travel Base64-encoded, as in the "NTLM" HTTP authentication scheme.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sv {

// What a type-2 message carried; Valid is false for anything malformed.
struct TNTLM_Msg2Info
{
    bool Valid = false;
    std::u16string Domain; // target name
    std::array<std::uint8_t, 8> Challenge{};
    bool Unicode = false;
    std::uint32_t Flags = 0;
    std::string TargetInfo; // raw AV pairs, bounded by kNtlmMaxTargetInfo
    std::u16string NetbiosServer, NetbiosDomain;
};

// Compatibility levels: 0 LM+NTLM, 1/2 NTLM2 session response when the server offers it, 3 and above
// NTLMv2. Callers use kNtlmDefaultLevel (NTLMv2) unless v1 is asked for explicitly.
constexpr int kNtlmDefaultLevel = 3;

// The largest target-info block taken from a challenge; a larger one makes the message invalid.
constexpr std::size_t kNtlmMaxTargetInfo = 64 * 1024;

// The negotiate message, Base64.
std::string NtlmGetMessage1(const std::string& workstation, const std::string& domain, int level);

// Reads a Base64 challenge; every length and offset is checked against the message first.
TNTLM_Msg2Info NtlmGetMessage2(const std::string& base64);

// The authenticate message, Base64; empty when the challenge record is not valid (no answer is
// made to a challenge that could not be read) or when a field outgrows its 16-bit length. domain, host, user
// and password are UTF-8; codePage is the code page of the OEM strings when the server did not negotiate
// Unicode (0 = the system's). The NT hash is always taken over the UTF-16 password, as servers compute it.
std::string NtlmGetMessage3(const std::string& domain, const std::string& host, const std::string& user,
                            const std::string& password, int level, int codePage, const TNTLM_Msg2Info& info);

// The same with the time stamp (100 ns units since 1601-01-01, UTC) and the 8-byte client nonce
// given, so that responses can be reproduced.
std::string NtlmGetMessage3(const std::string& domain, const std::string& host, const std::string& user,
                            const std::string& password, int level, int codePage, const TNTLM_Msg2Info& info,
                            std::uint64_t timeStamp, const std::array<std::uint8_t, 8>& clientNonce);

// Splits "DOMAIN\user" into its parts; "user@domain" and a bare name stay whole in user, with an
// empty domain.
void NtlmSplitDomainUser(const std::string& account, std::string& domain, std::string& user);

} // namespace sv
