// Fuzz target for the address parsers: IPv4 texts (lenient and strict), IPv6 texts with scope,
// and the printing of what they parse, which must parse back to the same address. An IPv6 text
// goes in brackets beside a port, its tail dotted or not; a port text of digits is the number
// they write or refused, never the number of its first digits.
#include "internet/socket/net_address.h"
#include "internet/socket/net_socket_errors.h"
#include "internet/utils/net_utils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace sv;

    const bool dotted = IsDottedIPv4(text);
    const bool strict = IsIPv4(text);
    bool ok4 = false;
    const std::uint32_t v4 = TextToIPv4(text, ok4);
    if (ok4 && !strict) std::abort();    // whatever converts is strict IPv4
    if (strict && !dotted) std::abort(); // strict texts are dotted ones too
    if (ok4) {
        bool again = false;
        if (TextToIPv4(IPv4ToText(v4), again) != v4 || !again) std::abort();
    }

    bool ok6 = false;
    std::uint32_t scope = 0;
    const TIPv6Address v6 = TextToIPv6(text, ok6, scope);
    if (ok6) {
        const std::string printed = IPv6ToText(v6);
        bool again = false;
        std::uint32_t scope2 = 7;
        const TIPv6Address back = TextToIPv6(printed, again, scope2);
        if (!again || back != v6 || scope2 != 0) std::abort();
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        std::memcpy(&sa.sin6_addr, v6.data(), 16);
        sa.sin6_scope_id = scope;
        const std::string withScope = SockAddr6ToText(&sa);
        const TIPv6Address back2 = TextToIPv6(withScope, again, scope2);
        if (!again || back2 != v6 || scope2 != scope) std::abort();
    }

    TSocketFamily family;
    const bool literal = IsIPLiteral(text, family);
    if (literal != (strict || ok6)) std::abort();

    const std::string bracketed = NetBracketHost(text);
    if (ok6 && text.find('[') == std::string::npos && bracketed != "[" + text + "]") std::abort();
    if (NetBracketHost(bracketed) != bracketed) std::abort();

    // Service names are looked up in the system's table: only texts that start with a digit,
    // which are never looked up, are tried here.
    if (size > 0 && text[0] >= '0' && text[0] <= '9') {
        bool digits = true;
        long written = 0;
        for (const char c : text) {
            digits = digits && c >= '0' && c <= '9';
            if (digits && written <= 65535) written = written * 10 + (c - '0');
        }
        try {
            const std::uint16_t port = ResolvePortNumber(text, "tcp");
            if (!digits || port != written) std::abort();
        } catch (const ESocketException&) {
            if (digits && written <= 65535) std::abort();
        }
    }
    return 0;
}
