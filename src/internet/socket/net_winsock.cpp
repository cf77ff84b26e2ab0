// Socket binding: last error, user count and the thin wrappers over the BSD calls.
#include "internet/socket/net_winsock.h"

#include "internet/netloop/netloop.h"
#include "internet/socket/net_socket_errors.h"
#include "internet/utils/net_critical_section.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sv {
namespace {

struct Binding
{
    // Process-wide binding state, read and written only under this lock: whether it counts as
    // loaded, how many wrapped calls are running, and the requested version as low and high bytes.
    TNetCriticalSection lock;
    bool loaded = false;
    int useCount = 0;
    std::uint8_t reqVerLow = 2;
    std::uint8_t reqVerHigh = 2;
};

Binding& binding()
{
    static Binding* b = new Binding; // leaked: sockets may outlive static destruction order
    return *b;
}

// Each thread keeps its own last error, as WSAGetLastError does, so a failure on one thread never
// overwrites another's.
thread_local int lastError = 0;

int fail()
{
    // The comma operator records the error from errno first, then yields SOCKET_ERROR for the
    // wrapper to return.
    return WSocketSetLastErrorFromErrno(), SOCKET_ERROR;
}

// Raises the use count for the object's lifetime, so WSocketUnloadWinsock cannot clear the loaded
// flag while a wrapped call runs.
struct WinsockUseHold
{
    WinsockUseHold() { RaiseWinsockUseCount(); }
    ~WinsockUseHold() { LowerWinsockUseCount(); }
    WinsockUseHold(const WinsockUseHold&) = delete;
    WinsockUseHold& operator=(const WinsockUseHold&) = delete;
};

} // namespace

void WSocket_WSASetLastError(int error)
{
    lastError = error;
}
int WSocket_WSAGetLastError()
{
    return lastError;
}

int WSocketSetLastErrorFromErrno()
{
    // errno must be read before any other call can change it, so wrappers call this right after
    // the failing system call.
    lastError = static_cast<int>(netloop::winsockErrorFromErrno(errno));
    return lastError;
}

int WinsockErrorFromGai(int gaiResult)
{
    // Maps getaddrinfo results to Winsock codes; any result this switch does not list becomes
    // WSANO_RECOVERY.
    switch (gaiResult) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_OVERFLOW:
        return WSAEFAULT;
    // EAI_SYSTEM puts the real cause in errno, which is converted like any failing system call.
    case EAI_SYSTEM:
        return static_cast<int>(netloop::winsockErrorFromErrno(errno));
    default:
        return WSANO_RECOVERY;
    }
}

std::uint8_t WSocketReqVerLow()
{
    std::lock_guard lock(binding().lock);
    return binding().reqVerLow;
}

std::uint8_t WSocketReqVerHigh()
{
    std::lock_guard lock(binding().lock);
    return binding().reqVerHigh;
}

void WSocketSetReqVerLow(std::uint8_t value)
{
    std::lock_guard lock(binding().lock);
    // Ignored once loaded, so a version change never applies to a binding already in use.
    if (!binding().loaded) binding().reqVerLow = value;
}

void WSocketSetReqVerHigh(std::uint8_t value)
{
    std::lock_guard lock(binding().lock);
    if (!binding().loaded) binding().reqVerHigh = value;
}

void* LoadWinsockProc(const char* name)
{
    Binding& b = binding();
    {
        std::lock_guard lock(b.lock);
        // Only the first call checks the requested version and sets the loaded flag; later calls
        // skip both. For example a request of 1.0 throws, while 1.1 passes.
        if (!b.loaded) {
            // Winsock refuses versions below 1.1 (and above 2.2) at start-up.
            const bool tooLow = b.reqVerHigh < 1 || (b.reqVerHigh == 1 && b.reqVerLow < 1);
            if (tooLow)
                throw ESocketAPIException("Winsock startup error ws2_32.dll - " +
                                          WinsockStartupErrorText(WSAVERNOTSUPPORTED) + " (#" +
                                          std::to_string(WSAVERNOTSUPPORTED) + ")");
            b.loaded = true;
        }
    }
    // A null or empty name only ensures loading and returns nullptr, which is how the wrappers
    // call it.
    if (!name || !*name) return nullptr;
    return reinterpret_cast<void*>(&LoadWinsockProc);
}

bool WSocketIsWinsockLoaded()
{
    std::lock_guard lock(binding().lock);
    return binding().loaded;
}

void WSocketUnloadWinsock()
{
    std::lock_guard lock(binding().lock);
    // While calls are counted the flag stays set, and the request is not retried later.
    if (binding().loaded && binding().useCount == 0) binding().loaded = false;
}

void RaiseWinsockUseCount()
{
    std::lock_guard lock(binding().lock);
    ++binding().useCount;
}

void LowerWinsockUseCount()
{
    std::lock_guard lock(binding().lock);
    --binding().useCount;
}

int WinsockUseCount()
{
    std::lock_guard lock(binding().lock);
    return binding().useCount;
}

bool NetIPv6Available()
{
    // The kernel probe runs once, on first call, through the thread-safe initialisation of a
    // function-local static; the probe socket is closed at once.
    static const bool kernelHasIPv6 = [] {
        const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        ::close(s);
        return true;
    }();
    // Both requested version bytes must also exceed 1; with the default 2.2 only the kernel probe
    // decides.
    return WSocketReqVerLow() > 1 && WSocketReqVerHigh() > 1 && kernelHasIPv6;
}

int ProcessorCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf can report -1 or 0; at least 1 is returned.
    return n > 0 ? static_cast<int>(n) : 1;
}

std::string LocalHostName()
{
    char buffer[256] = {};
    // Passing one byte less than the buffer keeps its last zero byte, so the text stays terminated
    // even if the name is cut short.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0) {
        WSocketSetLastErrorFromErrno();
        throw ESocketException("Winsock Get Host Name failed");
    }
    return std::string(buffer);
}

// ---- wrappers ------------------------------------------------------------------------------------

int WSocket_socket(int family, int type, int protocol)
{
    // Loads the binding first, which throws ESocketAPIException on an unsupported requested
    // version.
    LoadWinsockProc(nullptr);
    // Every socket made here is non-blocking and close-on-exec, whatever the caller passed in
    // type.
    const int s = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    return s < 0 ? fail() : s;
}

int WSocket_closesocket(int s)
{
    return ::close(s) == 0 ? 0 : fail();
}

int WSocket_shutdown(int s, int how)
{
    return ::shutdown(s, how) == 0 ? 0 : fail();
}

int WSocket_bind(int s, const sockaddr* addr, int len)
{
    return ::bind(s, addr, static_cast<socklen_t>(len)) == 0 ? 0 : fail();
}

int WSocket_connect(int s, const sockaddr* addr, int len)
{
    if (::connect(s, addr, static_cast<socklen_t>(len)) == 0) return 0;
    // A non-blocking connect in progress is Winsock's "would block".
    if (errno == EINPROGRESS) {
        lastError = WSAEWOULDBLOCK;
        return SOCKET_ERROR;
    }
    return fail();
}

int WSocket_listen(int s, int backlog)
{
    return ::listen(s, backlog) == 0 ? 0 : fail();
}

int WSocket_accept(int s, sockaddr* addr, int* len)
{
    // The length is in-out: the buffer size goes in and the actual address length comes back; a
    // null len passes no length and skips the write-back.
    socklen_t l = len ? static_cast<socklen_t>(*len) : 0;
    // accept4 gives the new socket the same non-blocking, close-on-exec flags WSocket_socket gives
    // every socket.
    const int r = ::accept4(s, addr, len ? &l : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (r < 0) return fail();
    if (len) *len = static_cast<int>(l);
    return r;
}

int WSocket_send(int s, const void* data, int len, int flags)
{
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t r = ::send(s, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    return r < 0 ? fail() : static_cast<int>(r);
}

int WSocket_sendto(int s, const void* data, int len, int flags, const sockaddr* to, int tolen)
{
    const ssize_t r =
        ::sendto(s, data, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(tolen));
    return r < 0 ? fail() : static_cast<int>(r);
}

int WSocket_recv(int s, void* buffer, int len, int flags)
{
    WinsockUseHold hold;
    const ssize_t r = ::recv(s, buffer, static_cast<size_t>(len), flags);
    return r < 0 ? fail() : static_cast<int>(r);
}

int WSocket_recvfrom(int s, void* buffer, int len, int flags, sockaddr* from, int* fromlen)
{
    socklen_t l = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
    const ssize_t r = ::recvfrom(s, buffer, static_cast<size_t>(len), flags, from, fromlen ? &l : nullptr);
    if (r < 0) return fail();
    if (fromlen) *fromlen = static_cast<int>(l);
    return static_cast<int>(r);
}

int WSocket_setsockopt(int s, int level, int name, const void* value, int len)
{
    WinsockUseHold hold;
    return ::setsockopt(s, level, name, value, static_cast<socklen_t>(len)) == 0 ? 0 : fail();
}

int WSocket_getsockopt(int s, int level, int name, void* value, int* len)
{
    WinsockUseHold hold;
    socklen_t l = static_cast<socklen_t>(*len);
    if (::getsockopt(s, level, name, value, &l) != 0) return fail();
    *len = static_cast<int>(l);
    return 0;
}

int WSocket_getsockname(int s, sockaddr* addr, int* len)
{
    socklen_t l = static_cast<socklen_t>(*len);
    if (::getsockname(s, addr, &l) != 0) return fail();
    *len = static_cast<int>(l);
    return 0;
}

int WSocket_getpeername(int s, sockaddr* addr, int* len)
{
    socklen_t l = static_cast<socklen_t>(*len);
    if (::getpeername(s, addr, &l) != 0) return fail();
    *len = static_cast<int>(l);
    return 0;
}

int WSocket_ioctlsocket_FIONREAD(int s, unsigned long* count)
{
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0) return fail();
    *count = n < 0 ? 0UL : static_cast<unsigned long>(n);
    return 0;
}

std::uint16_t WSocket_htons(std::uint16_t v)
{
    return htons(v);
}
std::uint16_t WSocket_ntohs(std::uint16_t v)
{
    return ntohs(v);
}

std::uint32_t WSocket_inet_addr(const char* text)
{
    // A null text gives INADDR_NONE, the value inet_addr returns for text it cannot parse.
    return text ? ::inet_addr(text) : INADDR_NONE;
}

std::string WSocket_inet_ntoa(std::uint32_t addr)
{
    char buffer[INET_ADDRSTRLEN] = {};
    // addr is read in network byte order, as inet_addr returns it; failure yields an empty string
    // without setting the last error.
    if (!::inet_ntop(AF_INET, &addr, buffer, sizeof(buffer))) return {};
    return buffer;
}

} // namespace sv
