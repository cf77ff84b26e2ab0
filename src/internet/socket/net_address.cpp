// Address parsing and printing, and host, port and protocol resolution.
#include "internet/socket/net_address.h"

#include "internet/socket/net_socket_errors.h"
#include "internet/socket/net_winsock.h"
#include "internet/utils/net_utils.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netdb.h>

namespace sv {

const TIPv6Address kIPv6AnyAddress{};
// Sixteen bytes in network order, all zero except the last, which is 1, so IPv6ToText prints it as
// "::1".
const TIPv6Address kIPv6LoopbackAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

namespace {

constexpr std::size_t kMaxIPv6TextLength = 39; // eight groups of four digits and seven colons

// Returns -1 for anything that is not an ASCII hex digit, and callers treat any negative value as
// a reject.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four dotted parts of digits only; each part 1..3 digits worth at most 255.
bool parseStrictIPv4(std::string_view text, std::uint8_t (&bytes)[4])
{
    // Index of the part being read; dots move it from 0 to 3, and a fourth dot is rejected before
    // it could write past bytes[3].
    int part = 0;
    int value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || part == 3) return false;
            bytes[part++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
        } else if (IsDigit(c)) {
            value = value * 10 + (c - '0');
            // The value is checked after every digit, so it never grows beyond 255 plus one more
            // digit. For example, "256" fails at its last digit and "1000" fails at its fourth.
            if (value > 255) return false;
            ++digits;
        } else {
            return false;
        }
    }
    if (digits == 0 || part != 3) return false;
    // The loop only stores a part when it meets a dot, so the last part is stored here after
    // checking it had at least one digit.
    bytes[3] = static_cast<std::uint8_t>(value);
    return true;
}

// Deleter that lets std::unique_ptr free a getaddrinfo list on every way out of a function,
// including the throws.
struct AddrInfoFree
{
    void operator()(addrinfo* p) const { ::freeaddrinfo(p); }
};

int hintsProtocol(int protocol)
{
    // getaddrinfo only knows the stream and datagram protocols; anything else asks for all.
    return protocol == IPPROTO_TCP || protocol == IPPROTO_UDP ? protocol : 0;
}

} // namespace

bool IsDigit(char c)
{
    // Only ASCII '0' to '9'; unlike std::isdigit, it does not depend on the locale or on the sign
    // of char.
    return c >= '0' && c <= '9';
}

bool IsDottedIPv4(std::string_view text)
{
    std::size_t i = 0;
    // Leading spaces are skipped, and a dot straight after them is refused, so ".1.2.3" fails
    // before any counting.
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && text[i] == '.') return false;
    int dots = 0;
    int part = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            part = part * 10 + (c - '0');
            if (part > 255) return false;
        } else if (c == '.') {
            // A dot must be followed by a digit and there can be at most three, so "1..2.3" and
            // "1.2.3.4." both fail.
            if (dots == 3 || i + 1 >= text.size() || !IsDigit(text[i + 1])) return false;
            ++dots;
            part = 0;
        } else {
            for (; i < text.size(); ++i)
                if (text[i] != ' ') return false;
            break;
        }
    }
    return dots == 3 && part <= 255;
}

bool IsIPv4(std::string_view text)
{
    std::uint8_t bytes[4];
    return parseStrictIPv4(text, bytes);
}

std::string IPv4ToText(std::uint32_t addr)
{
    // Reads the four bytes in memory order; for an address in network order that is the order
    // a.b.c.d.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&addr);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::uint32_t TextToIPv4(std::string_view text, bool& success)
{
    success = false;
    std::uint8_t bytes[4];
    // The four parsed bytes are already in network order, so copying them into the integer gives
    // the network-order address without any byte swap.
    if (text.size() <= 5 || !parseStrictIPv4(text, bytes)) return 0xFFFFFFFFu;
    std::uint32_t addr;
    std::memcpy(&addr, bytes, 4);
    success = true;
    return addr;
}

std::string IPv6ToText(const TIPv6Address& addr)
{
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<std::uint16_t>(addr[2 * i] << 8 | addr[2 * i + 1]);
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // The comparison is strictly greater, so among zero runs of equal length the first one
        // wins. For 2001:db8:0:0:1:0:0:0 the runs are groups 2-3 and 5-7; 5-7 is longer, giving
        // "2001:db8:0:0:1::".
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [](std::uint16_t g) {
        std::string s;
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int nibble = (g >> shift) & 0xF;
            // Leading zero nibbles are dropped, but the last nibble is always written. So 0x0db8
            // becomes "db8" and 0 becomes "0".
            if (nibble != 0 || started || shift == 0) {
                s += kHex[nibble];
                started = true;
            }
        }
        return s;
    };
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // Skips the rest of the run; the loop's ++i then lands on the first group after it.
            i += bestLength - 1;
            continue;
        }
        // No colon is added after "::". For the loopback address, the run 0-6 gives "::", and then
        // group 7 appends "1" directly, giving "::1" rather than ":::1".
        if (!out.empty() && out.back() != ':') out += ':';
        out += hex(groups[i]);
    }
    return out;
}

std::string IPv6ToText(const in6_addr& addr)
{
    TIPv6Address a;
    std::memcpy(a.data(), &addr, 16);
    return IPv6ToText(a);
}

std::string SockAddr6ToText(const sockaddr_in6* addr)
{
    if (!addr) return {};
    std::string text = IPv6ToText(addr->sin6_addr);
    // The scope is written as a decimal number after "%", the same form that TextToIPv6 reads
    // back.
    if (addr->sin6_scope_id != 0) text += "%" + std::to_string(addr->sin6_scope_id);
    return text;
}

TIPv6Address TextToIPv6(std::string_view text, bool& success, std::uint32_t& scopeId)
{
    success = false;
    scopeId = 0;
    TIPv6Address result{};
    // The length limit applies to the whole text, including any "%scope" suffix.
    if (text.empty() || text.size() > kMaxIPv6TextLength) return result;

    std::string_view address = text;
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view scope = text.substr(percent + 1);
        // The scope must be nonempty and may contain only one "%". Its value is checked after each
        // digit against the 32-bit maximum, so the 64-bit accumulator cannot overflow.
        if (scope.empty() || scope.find('%') != std::string_view::npos) return result;
        std::uint64_t value = 0;
        for (char c : scope) {
            if (!IsDigit(c)) return result;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 0xFFFFFFFFu) return result;
        }
        scopeId = static_cast<std::uint32_t>(value);
        address = text.substr(0, percent);
    }
    if (address.empty()) return result;

    int colons = 0;
    for (char c : address)
        if (c == ':') ++colons;
    // Eight groups have seven separators; a "::" at either end standing for one group adds one.
    if (colons > 8) return result;
    const std::size_t gap = address.find("::");
    // A second "::" is searched for from gap + 1, so ":::" is also rejected as two overlapping
    // gaps.
    if (gap != std::string_view::npos && address.find("::", gap + 1) != std::string_view::npos) return result;
    // Without a gap, a single leading or trailing colon would leave an empty group, so it is
    // rejected here.
    if (gap == std::string_view::npos && (address.front() == ':' || address.back() == ':')) return result;

    // Groups before and after the gap; each 1..4 hex digits.
    std::uint16_t head[8];
    std::uint16_t tail[8];
    int headCount = 0;
    int tailCount = 0;
    // Splits on ':' and appends each group to out. An empty group, a group of more than four
    // digits, or a ninth group fails. The count check keeps writes inside the eight-entry arrays.
    auto parseGroups = [](std::string_view part, std::uint16_t* out, int& count) {
        if (part.empty()) return true;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = part.find(':', start);
            const std::string_view group =
                part.substr(start, end == std::string_view::npos ? part.size() - start : end - start);
            if (group.empty() || group.size() > 4 || count >= 8) return false;
            unsigned value = 0;
            for (char c : group) {
                const int h = hexValue(c);
                if (h < 0) return false;
                value = value << 4 | static_cast<unsigned>(h);
            }
            out[count++] = static_cast<std::uint16_t>(value);
            if (end == std::string_view::npos) return true;
            start = end + 1;
        }
    };
    if (gap == std::string_view::npos) {
        if (!parseGroups(address, head, headCount) || headCount != 8) return result;
    } else {
        if (!parseGroups(address.substr(0, gap), head, headCount)) return result;
        if (!parseGroups(address.substr(gap + 2), tail, tailCount)) return result;
        // Counted groups plus at least one zero group must fit in eight; "1:2:3:4::5:6:7:8" gives
        // 8 and fails.
        if (headCount + tailCount > 7) return result; // "::" stands for at least one group
    }
    for (int i = 0; i < headCount; ++i) {
        result[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        result[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
    }
    // Tail groups are right-aligned. For "fe80::1", head is [fe80] and tail is [1] at group 8-1+0
    // = 7. The groups between them keep the zeros from result{}.
    for (int i = 0; i < tailCount; ++i) {
        const int g = 8 - tailCount + i;
        result[2 * g] = static_cast<std::uint8_t>(tail[i] >> 8);
        result[2 * g + 1] = static_cast<std::uint8_t>(tail[i]);
    }
    success = true;
    return result;
}

bool IsIPLiteral(std::string_view text, TSocketFamily& family)
{
    // The strict IPv4 form is tried first. IPv6 is tried only when that fails, and family becomes
    // sfAny when neither matches.
    if (IsIPv4(text)) {
        family = TSocketFamily::sfIPv4;
        return true;
    }
    bool ok = false;
    std::uint32_t scope = 0;
    TextToIPv6(text, ok, scope);
    family = ok ? TSocketFamily::sfIPv6 : TSocketFamily::sfAny;
    return ok;
}

void ResolveHostAddress(const std::string& host, TSockAddrIn6& addr, TSocketFamily family, int protocol)
{
    if (host.empty()) throw ESocketException("WSocket Resolve Host: Invalid Hostname");
    // A literal IPv4 text skips name lookup unless the caller asks for IPv6 only.
    if (family != TSocketFamily::sfIPv6 && IsIPv4(host)) {
        bool ok = false;
        std::uint32_t ip = TextToIPv4(host, ok);
        if (!ok) {
            if (host != "255.255.255.255")
                throw ESocketException("Winsock Resolve Host: '" + host + "' Invalid IP address.");
            ip = 0xFFFFFFFFu;
        }
        // The caller's port is saved before the record is cleared and then put back. Only the
        // family and address change.
        const std::uint16_t port = addr.in4.sin_port;
        std::memset(&addr, 0, sizeof(addr));
        addr.in4.sin_family = AF_INET;
        addr.in4.sin_port = port;
        addr.in4.sin_addr.s_addr = ip;
        return;
    }
    addrinfo hints{};
    hints.ai_family = family == TSocketFamily::sfIPv4   ? AF_INET
                      : family == TSocketFamily::sfIPv6 ? AF_INET6
                                                        : AF_UNSPEC;
    // No socket type is set in the hints, so the list may hold each address more than once; the
    // loop below takes only the first match.
    hints.ai_protocol = hintsProtocol(protocol);
    addrinfo* raw = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (rc != 0) {
        const int error = WinsockErrorFromGai(rc);
        WSocket_WSASetLastError(error);
        throw ESocketException("Winsock Resolve Host: Cannot convert host address '" + host + "' - " +
                               WinsockErrorTextNum(error));
    }
    const std::uint16_t port = addr.in4.sin_port; // same offset in both families
    auto take = [&](const addrinfo* ai) {
        std::memset(&addr, 0, sizeof(addr));
        if (ai->ai_family == AF_INET) {
            std::memcpy(&addr.in4, ai->ai_addr, sizeof(sockaddr_in));
        } else {
            std::memcpy(&addr.in6, ai->ai_addr, sizeof(sockaddr_in6));
        }
        addr.in4.sin_port = port;
    };
    const addrinfo* other = nullptr;
    // sfAny takes the first address of either family. sfIPv4 and sfIPv6 were already narrowed by
    // the hints. sfAnyIPv4 and sfAnyIPv6 take the first address of their own family and remember
    // the first address of the other family.
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET &&
            (family == TSocketFamily::sfAny || family == TSocketFamily::sfAnyIPv4 ||
             family == TSocketFamily::sfIPv4)) {
            take(ai);
            return;
        }
        if (ai->ai_family == AF_INET6 &&
            (family == TSocketFamily::sfAny || family == TSocketFamily::sfAnyIPv6 ||
             family == TSocketFamily::sfIPv6)) {
            take(ai);
            return;
        }
        if (!other && (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)) other = ai;
    }
    // The fallback applies only to the two preferring families. For example, sfAnyIPv4 with a name
    // that has only IPv6 entries gets the first IPv6 address.
    if (other && (family == TSocketFamily::sfAnyIPv4 || family == TSocketFamily::sfAnyIPv6)) {
        take(other);
        return;
    }
    throw ESocketException("Winsock Resolve Host: Cannot convert host address '" + host + "'");
}

std::uint32_t ResolveHostAddress(const std::string& host)
{
    if (host.empty()) throw ESocketException("Winsock Resolve Host: '" + host + "' Invalid Hostname.");
    // The lenient check allows surrounding spaces, so the text is trimmed before it is converted.
    if (IsDottedIPv4(host)) {
        const std::string trimmed = NetTrim(host);
        const std::uint32_t ip = WSocket_inet_addr(trimmed.c_str());
        if (ip == INADDR_NONE && trimmed != "255.255.255.255")
            throw ESocketException("Winsock Resolve Host: '" + host + "' Invalid IP address.");
        return ip;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    // A call that succeeds but returns no list is reported as WSANO_DATA, so the first-entry read
    // below always has an entry.
    if (rc != 0 || !list) {
        const int error = rc != 0 ? WinsockErrorFromGai(rc) : WSANO_DATA;
        WSocket_WSASetLastError(error);
        throw ESocketException("Winsock Resolve Host: Cannot convert host address '" + host + "' - " +
                               WinsockErrorTextNum(error));
    }
    // The AF_INET hint means the first entry is an IPv4 address, already in network order.
    return reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
}

std::uint16_t ResolvePortNumber(const std::string& port, const std::string& protocol)
{
    if (port.empty()) throw ESocketException("Winsock Resolve Port: Invalid Port.");
    if (protocol.empty()) throw ESocketException("Winsock Resolve Port: Invalid Proto.");
    // A leading digit selects the numeric form. For example, "8080" gives 8080, while "65536" or
    // "80a" throws WSAEINVAL.
    if (IsDigit(port[0])) {
        long value = 0;
        for (const char c : port) {
            if (IsDigit(c)) value = value * 10 + (c - '0');
            // A port beyond 16 bits would silently wrap to another service's port; "48950x" read
            // as its digits would reach a service nobody named.
            if (!IsDigit(c) || value > 65535)
                throw ESocketException("Winsock Resolve Port: Cannot convert port '" + port + "' - " +
                                       WinsockErrorTextNum(WSAEINVAL));
        }
        return static_cast<std::uint16_t>(value);
    }
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (::getservbyname_r(port.c_str(), protocol.c_str(), &entry, buffer, sizeof(buffer), &found) != 0 ||
        !found) {
        WSocket_WSASetLastError(WSANO_DATA);
        throw ESocketException("Winsock Resolve Port: Cannot convert port '" + port + "' - " +
                               WinsockErrorTextNum(WSANO_DATA));
    }
    // s_port holds the port in network order, so it is converted to host order to match the
    // numeric branch.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int ResolveProtocolNumber(const std::string& protocol)
{
    if (protocol.empty()) throw ESocketException("Winsock Resolve Proto: Invalid Protocol.");
    if (IsDigit(protocol[0])) {
        long value = 0;
        // Reading stops at the first non-digit or as soon as the value passes 255. So "300" stops
        // at 300 and throws, and a long digit string cannot overflow. "6x" reads as 6.
        for (std::size_t i = 0; i < protocol.size() && IsDigit(protocol[i]) && value <= 255; ++i)
            value = value * 10 + (protocol[i] - '0');
        if (value > 255)
            throw ESocketException("Winsock Resolve Proto: Cannot convert protocol '" + protocol + "' - " +
                                   WinsockErrorTextNum(WSAEINVAL));
        return static_cast<int>(value);
    }
    // Names are trimmed and lowercased first, so " TCP " matches the fast path without any lookup.
    const std::string name = NetLowerCase(NetTrim(protocol));
    if (name == "tcp") return IPPROTO_TCP;
    if (name == "udp") return IPPROTO_UDP;
    if (name == "raw") return IPPROTO_RAW;
    protoent entry{};
    protoent* found = nullptr;
    char buffer[1024];
    if (::getprotobyname_r(name.c_str(), &entry, buffer, sizeof(buffer), &found) != 0 || !found) {
        WSocket_WSASetLastError(WSANO_DATA);
        throw ESocketException("Winsock Resolve Proto: Cannot convert protocol '" + protocol + "' - " +
                               WinsockErrorTextNum(WSANO_DATA));
    }
    return found->p_proto;
}

bool IsFirstByteFF(const void* p)
{
    // A null pointer gives false instead of being read.
    return p && *static_cast<const std::uint8_t*>(p) == 0xFF;
}

void InitSockAddr(TSockAddrIn6& addr, TSocketFamily family)
{
    std::memset(&addr, 0, sizeof(addr));
    // sa_family sits at the same offset as the family field of both sockaddr_in and sockaddr_in6,
    // so setting it through the sockaddr member serves either family.
    addr.sa.sa_family = family == TSocketFamily::sfIPv6 ? AF_INET6 : AF_INET;
}

int SockAddrSize(const TSockAddrIn6& addr)
{
    // Any family other than AF_INET6, including a zeroed record, reports the IPv4 size.
    return addr.sa.sa_family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                         : static_cast<int>(sizeof(sockaddr_in));
}

} // namespace sv
