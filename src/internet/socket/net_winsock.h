// The socket library binding of the internet suite.
//
// The components were written against Windows Sockets and keep its conventions where they reach
// callers: error numbers in the 10000 and 11000 ranges ("Error #10061"), a per-thread last error
// that the socket calls set, and a process-wide count of socket users. The BSD socket functions
// are always present here, so "loading" only starts counting; the count and the readiness test
// keep their meaning for the components that test them.
#pragma once

#include <cstdint>
#include <string>

struct addrinfo;
struct sockaddr;

namespace sv {

// Winsock error numbers the suite tests for or shows.
enum : int
{
    WSABASEERR = 10000,
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTUNREACH = 10065,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSATYPE_NOT_FOUND = 10109,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

constexpr int SOCKET_ERROR = -1;
constexpr int INVALID_SOCKET = -1;

// ---- Last error (per thread, Winsock numbering) ----------------------------------------------

void WSocket_WSASetLastError(int error);
int WSocket_WSAGetLastError();
// Stores the Winsock twin of errno as the last error and returns it.
int WSocketSetLastErrorFromErrno();
// The Winsock number for a getaddrinfo/getnameinfo result (EAI_NONAME -> 11001 ...); 0 for 0.
int WinsockErrorFromGai(int gaiResult);

// ---- Binding and user count ----------------------------------------------------------------

// Requested version bytes (2.2); changeable only while the binding is not started.
std::uint8_t WSocketReqVerLow();
std::uint8_t WSocketReqVerHigh();
void WSocketSetReqVerLow(std::uint8_t value);
void WSocketSetReqVerHigh(std::uint8_t value);

// Starts the binding (counts it as loaded). The name is kept for the callers' sake: an empty
// name answers nullptr, any other name a non-null marker (every function is always present).
void* LoadWinsockProc(const char* name);
bool WSocketIsWinsockLoaded();
void WSocketUnloadWinsock(); // only while nobody uses sockets
void RaiseWinsockUseCount();
void LowerWinsockUseCount();
int WinsockUseCount();

// True when the requested version has both bytes above 1 and the kernel offers IPv6 sockets.
bool NetIPv6Available();

// Processors the system reports (at least 1).
int ProcessorCount();

// Host name of this machine; raises ESocketException("Winsock Get Host Name failed").
std::string LocalHostName();

// ---- Thin wrappers: the BSD call, with the Winsock last error set on failure ----------------
// recv and the option calls hold the user count for their duration, as the components expect.

int WSocket_socket(int family, int type, int protocol); // non-blocking, close-on-exec
int WSocket_closesocket(int s);
int WSocket_shutdown(int s, int how);
int WSocket_bind(int s, const sockaddr* addr, int len);
int WSocket_connect(int s, const sockaddr* addr, int len);
int WSocket_listen(int s, int backlog);
int WSocket_accept(int s, sockaddr* addr, int* len);           // non-blocking, close-on-exec
int WSocket_send(int s, const void* data, int len, int flags); // always MSG_NOSIGNAL
int WSocket_sendto(int s, const void* data, int len, int flags, const sockaddr* to, int tolen);
int WSocket_recv(int s, void* buffer, int len, int flags);
int WSocket_recvfrom(int s, void* buffer, int len, int flags, sockaddr* from, int* fromlen);
int WSocket_setsockopt(int s, int level, int name, const void* value, int len);
int WSocket_getsockopt(int s, int level, int name, void* value, int* len);
int WSocket_getsockname(int s, sockaddr* addr, int* len);
int WSocket_getpeername(int s, sockaddr* addr, int* len);
int WSocket_ioctlsocket_FIONREAD(int s, unsigned long* count);
std::uint16_t WSocket_htons(std::uint16_t v);
std::uint16_t WSocket_ntohs(std::uint16_t v);
// inet_addr: the address in network order, or 0xFFFFFFFF (INADDR_NONE) when invalid.
std::uint32_t WSocket_inet_addr(const char* text);
std::string WSocket_inet_ntoa(std::uint32_t addr);

} // namespace sv
