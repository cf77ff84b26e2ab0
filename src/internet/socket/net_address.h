// Address routines of the internet suite: IPv4 and IPv6 text forms, socket-address records,
// and the resolution of host, port and protocol texts that every socket layer uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

namespace sv {

// Which address families a socket accepts: sfAny takes the first address of either family,
// sfAnyIPv4 / sfAnyIPv6 prefer one and fall back to the other, sfIPv4 / sfIPv6 take only one.
enum class TSocketFamily : std::uint8_t
{
    sfAny,
    sfAnyIPv4,
    sfAnyIPv6,
    sfIPv4,
    sfIPv6
};

using TIPv6Address = std::array<std::uint8_t, 16>; // network order

// A socket address of either family, large enough for IPv6 (28 bytes).
union TSockAddrIn6 {
    sockaddr sa;
    sockaddr_in in4;
    sockaddr_in6 in6;
};

extern const TIPv6Address kIPv6AnyAddress;
extern const TIPv6Address kIPv6LoopbackAddress;

bool IsDigit(char c);
// Lenient: spaces around, digits and exactly three dots, every part at most 255.
bool IsDottedIPv4(std::string_view text);
// Strict: digits and dots only, four non-empty parts, each at most 255.
bool IsIPv4(std::string_view text);
// Address in network order -> "a.b.c.d".
std::string IPv4ToText(std::uint32_t addr);
// "a.b.c.d" -> address in network order; success false (and 0xFFFFFFFF) otherwise.
std::uint32_t TextToIPv4(std::string_view text, bool& success);

// Compresses the longest run of zero groups, even a run of one (unlike inet_ntop).
std::string IPv6ToText(const TIPv6Address& addr);
std::string IPv6ToText(const in6_addr& addr);
// The address text, with "%" + scope id when the scope is not 0; empty for nullptr.
std::string SockAddr6ToText(const sockaddr_in6* addr);
// Parses groups, one "::" and an optional "%scope"; success false on any fault.
TIPv6Address TextToIPv6(std::string_view text, bool& success, std::uint32_t& scopeId);
bool IsIPLiteral(std::string_view text, TSocketFamily& family);

// Resolves host into the record: literal IPv4 texts directly (unless sfIPv6), names through
// getaddrinfo picking by family. Raises ESocketException with the suite's texts.
void ResolveHostAddress(const std::string& host, TSockAddrIn6& addr, TSocketFamily family, int protocol);
// IPv4 only: the address in network order.
std::uint32_t ResolveHostAddress(const std::string& host);
// Port text (a decimal number of digits alone, or a service name) -> port in host order.
std::uint16_t ResolvePortNumber(const std::string& port, const std::string& protocol);
// "tcp", "udp", "raw", a number or a protocol name -> protocol number.
int ResolveProtocolNumber(const std::string& protocol);

bool IsFirstByteFF(const void* p);
// Clears the record and sets AF_INET6 for sfIPv6, AF_INET otherwise.
void InitSockAddr(TSockAddrIn6& addr, TSocketFamily family);
int SockAddrSize(const TSockAddrIn6& addr);

} // namespace sv
