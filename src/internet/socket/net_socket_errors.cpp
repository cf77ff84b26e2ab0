// The error-text tables, kept in the wording users and logs already know.
#include "internet/socket/net_socket_errors.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace sv {
namespace {

// One row of a lookup table pairing a numeric code with its display text.
struct CodeText
{
    int code;
    const char* text;
};

// Winsock codes and texts; findText searches linearly, so the rows need not be sorted.
constexpr CodeText kWinsockTexts[] = {
    {0, "No Error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Connection aborted"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network sub-system is unusable"},
    {10092, "WinSock DLL cannot support this application"},
    {10093, "WinSock not initialized"},
    {10108, "Service not found"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error"},
    {11004, "No Data"},
};

// Indexed by code minus 20000, so the 18 texts must stay in code order for 20000 to 20017; the
// range checks in SocksErrorText and IsProxyError depend on this count.
constexpr const char* kSocksTexts[] = {
    "No Error",
    "Protocol Error",
    "Version Error",
    "Authentication Method Error",
    "General Failure",
    "Connection Not Allowed",
    "Network Unreachable",
    "Host Unreachable",
    "Connection Refused",
    "TTL Expired",
    "Unknown Command",
    "Unknown Address Type",
    "Unassigned Error",
    "Internal Error",
    "Data Receive Error",
    "Authentication Failed",
    "Rejected Or Failed",
    "Host Resolution Failed",
};

// HTTP status texts; a code absent here still gets a generic text from HttpStatusText when it lies
// in 100 to 599.
constexpr CodeText kHttpTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status (WebDAV)"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {422, "Unprocessable Entity (WebDAV)"},
    {423, "Locked (WebDAV)"},
    {424, "Failed Dependency (WebDAV)"},
    {425, "Unordered Collection"},
    {426, "Upgrade Required"},
    {444, "No Response"},
    {449, "Retry With"},
    {450, "Blocked by Windows Parental Controls"},
    {499, "Client Closed Request"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage (WebDAV)"},
    {509, "Bandwidth Limit Exceeded"},
    {510, "Not Extended"},
};

template <std::size_t N> const char* findText(const CodeText (&table)[N], int code)
{
    // Returns the first matching row's text, or nullptr when the code is absent, letting each
    // caller pick its own fallback wording.
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [code](const CodeText& e) { return e.code == code; });
    return it == std::end(table) ? nullptr : it->text;
}

} // namespace

ESocketException::ESocketException(const std::string& message, const std::string& protocol,
                                   const std::string& port, const std::string& address,
                                   const std::string& function, const std::string& friendly,
                                   const std::string& description, int code)
    : std::runtime_error(message), ErrorDesc(description), Address(address), Port(port), Protocol(protocol),
      ErrorCode(code), FriendlyMessage(friendly.empty() ? message : friendly), SocketFunction(function)
{
    // A caller's description wins; otherwise a positive code fills it from the Winsock table, e.g.
    // 10061 gives "Connection refused" and an unknown positive code "Not a Winsocket error". Code
    // 0 or below leaves it empty.
    if (ErrorCode > 0 && ErrorDesc.empty()) ErrorDesc = WinsockErrorText(ErrorCode);
}

std::string WinsockErrorText(int code)
{
    const char* text = findText(kWinsockTexts, code);
    // Same table as WinsockStartupErrorText; only the fallback wording differs.
    return text ? text : "Not a Winsocket error";
}

std::string WinsockErrorTextNum(int code)
{
    // For example 10060 gives "Connection timed out (#10060)".
    return WinsockErrorText(code) + " (#" + std::to_string(code) + ")";
}

std::string WinsockStartupErrorText(int code)
{
    const char* text = findText(kWinsockTexts, code);
    return text ? text : "Not a WinSock error";
}

std::string SocksErrorText(int code)
{
    // For example 20008 reads entry 8, "Connection Refused"; codes outside the range never touch
    // the table.
    if (code >= 20000 && code <= 20017) return kSocksTexts[code - 20000];
    return "Not a SOCKS error";
}

std::string HttpStatusText(int code)
{
    if (const char* text = findText(kHttpTexts, code)) return text;
    // Listed codes come first; an unlisted code in range, such as 299, gives "HTTP status code
    // 299", while 600 falls through.
    if (code >= 100 && code <= 599) return "HTTP status code " + std::to_string(code);
    return "Not a HTTP status code";
}

std::string HttpTunnelErrorText(int code)
{
    // The four fixed codes are matched first, so 21200 reads "No Error" rather than the "OK" the
    // range below would give.
    switch (code) {
    case 21000:
        return "Protocol Error";
    case 21001:
        return "General Failure";
    case 21002:
        return "Proxy server must support HTTP/1.1";
    case 21200:
        return "No Error";
    default:
        break;
    }
    // Other codes from 21100 carry an HTTP status plus 21000, e.g. 21404 gives "Not Found"; 21003
    // to 21099 reach the fallback.
    if (code >= 21100 && code <= 21599) return HttpStatusText(code - 21000);
    return "Not a HTTP tunnel error";
}

std::string ProxyErrorText(int code)
{
    // The tunnel range is checked first and its text prefixed, e.g. 21002 gives "HTTP Proxy -
    // Proxy server must support HTTP/1.1".
    if (code >= 21000 && code <= 21599) return "HTTP Proxy - " + HttpTunnelErrorText(code);
    if (code >= 20000 && code <= 20017) return "SOCKS - " + SocksErrorText(code);
    return "Not a proxy error";
}

bool IsProxyError(int code)
{
    // Covers exactly the ranges ProxyErrorText accepts, so WSocketErrorDesc never shows its "Not a
    // proxy error" text.
    return (code >= 20000 && code <= 20017) || (code >= 21000 && code <= 21599);
}

std::string WSocketErrorDesc(int code)
{
    // Proxy codes keep their own prefix, e.g. 20005 gives "SOCKS - Connection Not Allowed".
    if (IsProxyError(code)) return ProxyErrorText(code);
    // Everything else is read as a Winsock code, e.g. 10054 gives "Winsock - Connection reset by
    // peer".
    return "Winsock - " + WinsockErrorText(code);
}

} // namespace sv
