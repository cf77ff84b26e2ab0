// Error texts of the internet suite (Winsock, SOCKS, HTTP status, HTTP tunnel, proxy) and the
// socket exceptions every socket layer raises.
#pragma once

#include <stdexcept>
#include <string>

namespace sv {

// A socket failure with everything a caller may want to show or log about it.
class ESocketException : public std::runtime_error
{
public:
    explicit ESocketException(const std::string& message, const std::string& protocol = {},
                              const std::string& port = {}, const std::string& address = {},
                              const std::string& function = {}, const std::string& friendly = {},
                              const std::string& description = {}, int code = 0);

    std::string ErrorDesc;
    std::string Address;
    std::string Port;
    std::string Protocol;
    int ErrorCode = 0;
    std::string FriendlyMessage;
    std::string SocketFunction;
};

// Failures of starting the socket binding.
class ESocketAPIException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string WinsockErrorText(int code);        // "Not a Winsocket error" for unknown codes
std::string WinsockErrorTextNum(int code);     // text + " (#" + code + ")"
std::string WinsockStartupErrorText(int code); // "Not a WinSock error" for unknown codes
std::string SocksErrorText(int code);
std::string HttpStatusText(int code);
std::string HttpTunnelErrorText(int code);
std::string ProxyErrorText(int code);
bool IsProxyError(int code);
std::string WSocketErrorDesc(int code);

} // namespace sv
