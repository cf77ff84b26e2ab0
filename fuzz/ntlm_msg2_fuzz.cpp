// Fuzz target for the NTLM challenge reader: arbitrary server bytes (sent Base64-encoded as a
// server would, and as raw text in place of the Base64), then an authenticate message built on
// whatever record came back. Nothing may be read past the message, and the record must only hold
// what the message held.
#include "internet/http/http_ntlm.h"
#include "internet/utils/net_utils.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sv;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const TNTLM_Msg2Info info = NtlmGetMessage2(NetBase64EncodeA(bytes));
    if (info.Valid) {
        if (size < 48) std::abort();
        if (info.TargetInfo.size() > size || info.TargetInfo.size() > kNtlmMaxTargetInfo) std::abort();
        if (info.Domain.size() * (info.Unicode ? 2 : 1) > size) std::abort();
        if ((info.NetbiosServer.size() + info.NetbiosDomain.size()) * 2 > info.TargetInfo.size())
            std::abort();
    } else if (info.Flags != 0 || !info.Domain.empty() || !info.TargetInfo.empty() ||
               !info.NetbiosServer.empty() || !info.NetbiosDomain.empty()) {
        std::abort(); // an invalid record holds nothing of the message
    }
    const std::array<std::uint8_t, 8> nonce = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int level : {0, 1, 2, kNtlmDefaultLevel}) {
        const std::string message = NetBase64DecodeA(NtlmGetMessage3(
            "Domain", "Host", "User", "Password", level, 0, info, 0x01d0000000000000ULL, nonce));
        // Only an NTLMv2 response grown past its 16-bit length goes unanswered.
        const bool tooLong = level >= 3 && info.TargetInfo.size() + 48 > 0xFFFF;
        if (message.empty() != (!info.Valid || tooLong)) std::abort();
        if (info.Valid && message.size() < 64 + 24) std::abort();
    }

    const TNTLM_Msg2Info asText = NtlmGetMessage2(bytes);
    if (asText.TargetInfo.size() > size) std::abort();
    return 0;
}
