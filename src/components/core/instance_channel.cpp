/*
 * Carries messages between copies of the program. A sender connects to a listener's socket file,
 * checks that the peer is the same user, writes one framed message and, for request types, reads
 * one framed reply, all under one deadline. Every socket is non-blocking; SendAll and ReceiveAll
 * wait through WaitFor, which can keep serving the sender's own listener. InstanceListener accepts
 * connections until none are waiting, checks each peer, reads one message, stamps the sender's pid
 * on it and writes back the handler's answer.
 */
#include "components/core/instance_channel.h"

#include "components/core/exceptions.h"
#include "components/core/xdg_folders.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sv {

namespace {

constexpr std::uint32_t kMagic = 0x49415653; // "SVAI"
// The header is five 4-byte fields: magic, type, a, b and payload size.
constexpr std::size_t kHeaderSize = 20;

using Clock = std::chrono::steady_clock;

class Socket
{
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The result is clamped at 0 so that an expired deadline makes poll return at once rather than
    // wait forever on a negative time-out.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline, const InstanceWaitService* service = nullptr)
{
    const bool serving = service && service->fd >= 0 && service->dispatch;
    for (;;) {
        // When not serving, only the first entry is passed to poll.
        pollfd p[2] = {{fd, events, 0}, {serving ? service->fd : -1, POLLIN, 0}};
        const int ready = ::poll(p, serving ? 2 : 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // Any event on fd, including an error or hang-up, returns true, so the next send or
        // receive reports the failure itself.
        if (p[0].revents) return true;
        if (serving && (p[1].revents & POLLIN)) service->dispatch();
    }
}

bool SendAll(int fd, const char* data, std::size_t size, Clock::time_point deadline,
             const InstanceWaitService* service = nullptr)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put > 0) {
            data += put;
            size -= static_cast<std::size_t>(put);
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline, service)) return false;
        } else if (!(put < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

bool ReceiveAll(int fd, char* data, std::size_t size, Clock::time_point deadline,
                const InstanceWaitService* service = nullptr)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got > 0) {
            data += got;
            size -= static_cast<std::size_t>(got);
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLIN, deadline, service)) return false;
        } else if (!(got < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

void HeaderPut32(char* at, std::uint32_t v)
{
    // The least significant byte comes first whatever the host order, so 0x01020304 is stored as
    // 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t HeaderGet32(const char* at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return v;
}

bool WriteMessage(int fd, const InstanceMessage& m, Clock::time_point deadline,
                  const InstanceWaitService* service = nullptr)
{
    // Payloads above the cap are refused before anything is sent, matching the reader's check.
    if (m.payload.size() > kMaxInstanceMessage) return false;
    char header[kHeaderSize];
    HeaderPut32(header, kMagic);
    HeaderPut32(header + 4, static_cast<std::uint32_t>(m.type));
    HeaderPut32(header + 8, static_cast<std::uint32_t>(m.a));
    HeaderPut32(header + 12, static_cast<std::uint32_t>(m.b));
    HeaderPut32(header + 16, static_cast<std::uint32_t>(m.payload.size()));
    return SendAll(fd, header, sizeof header, deadline, service) &&
           SendAll(fd, m.payload.data(), m.payload.size(), deadline, service);
}

std::optional<InstanceMessage> ReadMessage(int fd, Clock::time_point deadline,
                                           const InstanceWaitService* service = nullptr)
{
    char header[kHeaderSize];
    if (!ReceiveAll(fd, header, sizeof header, deadline, service) || HeaderGet32(header) != kMagic)
        return std::nullopt;
    const std::uint32_t type = HeaderGet32(header + 4);
    if (type < static_cast<std::uint32_t>(InstanceMessageType::Notify) ||
        type > static_cast<std::uint32_t>(InstanceMessageType::Ack))
        return std::nullopt;
    const std::uint32_t size = HeaderGet32(header + 16);
    // The declared size is checked before resize, so a header cannot make the reader allocate more
    // than kMaxInstanceMessage bytes.
    if (size > kMaxInstanceMessage) return std::nullopt;
    // senderPid is not sent over the socket; it stays 0 here and the listener fills it from the
    // peer credentials.
    InstanceMessage m;
    m.type = static_cast<InstanceMessageType>(type);
    m.a = static_cast<std::int32_t>(HeaderGet32(header + 8));
    m.b = static_cast<std::int32_t>(HeaderGet32(header + 12));
    m.payload.resize(size);
    if (!ReceiveAll(fd, m.payload.data(), size, deadline, service)) return std::nullopt;
    return m;
}

bool PeerCredentials(int fd, ucred& credentials)
{
    socklen_t length = sizeof credentials;
    // A short answer from getsockopt would leave fields unfilled, so the length must match
    // exactly.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null in sun_path, so a path of exactly that size is
    // refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A folder that is ours alone: a real folder (no link), owned by us, mode 0700.
bool IsPrivateFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
}

std::string IdHash(std::string_view id)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : id) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[20];
    // Uses the same 64-bit hash loop as SharedObjectName, printed as 16 hex digits so the file
    // name stays short whatever the length of the id.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

std::string InstanceRuntimeFolder()
{
    const std::string folder = XdgRuntimeDir();
    // A runtime folder that is missing, a link, owned by another user or not mode 0700 gives an
    // empty result rather than a place others could reach.
    return (!folder.empty() && IsPrivateFolder(folder)) ? folder : std::string();
}

std::string InstanceSocketPath(const std::string& folder, std::string_view instanceId, pid_t pid, unsigned n)
{
    return folder + "/sv-" + IdHash(instanceId) + "-" + std::to_string(pid) + "-" + std::to_string(n) +
           ".sock";
}

std::vector<std::string> InstanceSocketsOf(const std::string& folder, std::string_view instanceId, pid_t pid)
{
    std::vector<std::string> paths;
    const std::string prefix = "sv-" + IdHash(instanceId) + "-" + std::to_string(pid) + "-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The trailing '-' in the prefix keeps pid 12 from matching the files of pid 123. readdir
        // returns the files in no set order.
        if (name.rfind(prefix, 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0)
            paths.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    return paths;
}

bool IsAcceptablePeer(uid_t peerUid)
{
    return peerUid == ::geteuid();
}

bool PeerIsSameUser(int fd)
{
    ucred credentials{};
    return PeerCredentials(fd, credentials) && IsAcceptablePeer(credentials.uid);
}

std::optional<InstanceMessage> SendInstanceMessage(const std::string& socketPath,
                                                   const InstanceMessage& message,
                                                   const InstanceWaitService* service)
{
    // One deadline covers connect, send and reply together, so the whole exchange is bounded by
    // kInstanceIoTimeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kInstanceIoTimeoutMs);
    sockaddr_un address;
    if (!FillAddress(socketPath, address)) return std::nullopt;
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return std::nullopt;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full backlog: the listener is busy; wait for room within the time-out.
        if (errno != EAGAIN && errno != EINPROGRESS) return std::nullopt;
        // On a non-blocking socket the connect finishes in the background: the socket becoming
        // writable signals its end, and SO_ERROR gives its result.
        if (!WaitFor(socket.get(), POLLOUT, deadline, service)) return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }
    // Our command line goes to nobody but ourselves.
    if (!PeerIsSameUser(socket.get())) return std::nullopt;
    if (!WriteMessage(socket.get(), message, deadline, service)) return std::nullopt;
    // Only request types wait for a reply, and any valid message that arrives is returned. The
    // other types are not waited for and get an Ack made locally.
    switch (message.type) {
    case InstanceMessageType::Query:
    case InstanceMessageType::CopyData:
    case InstanceMessageType::Activate:
        return ReadMessage(socket.get(), deadline, service);
    default:
        return InstanceMessage{InstanceMessageType::Ack, 0, 0, 0, {}};
    }
}

InstanceListener::InstanceListener(std::string path) : path_(std::move(path))
{
    sockaddr_un address;
    if (!FillAddress(path_, address)) throw ECoreWin32Error(ENAMETOOLONG, "Cannot listen on " + path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw ECoreWin32Error(errno, "Cannot listen on " + path_);
    ::unlink(path_.c_str()); // left by a copy that died with our process id
    // bind fails on an existing file, hence the unlink above. chmod then limits the socket file to
    // its owner, and a failure at any step removes the file again.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd_, 16) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
        throw ECoreWin32Error(error, "Cannot listen on " + path_);
    }
}

InstanceListener::~InstanceListener()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

int InstanceListener::Dispatch(const Handler& handler)
{
    int handled = 0;
    for (;;) {
        // On the non-blocking socket, accept4 fails with EAGAIN once the queue is empty, which
        // ends the loop and returns the count.
        Socket connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return handled;
        }
        ucred credentials{};
        if (!PeerCredentials(connection.get(), credentials) || !IsAcceptablePeer(credentials.uid)) {
            // Socket closes the refused connection on continue, with nothing read or sent.
            ++refused_;
            continue;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(kInstanceIoTimeoutMs);
        // No wait service is passed, so reading a message never re-enters this listener's own
        // dispatch.
        auto message = ReadMessage(connection.get(), deadline);
        if (!message) continue;
        message->senderPid = static_cast<std::uint32_t>(credentials.pid);
        // handled counts every message read, whether or not the handler answers. A failed reply
        // write is not reported.
        ++handled;
        if (auto answer = handler(*message)) WriteMessage(connection.get(), *answer, deadline);
    }
}

int InstanceListener::WaitAndDispatch(int timeoutMs, const Handler& handler)
{
    pollfd p{fd_, POLLIN, 0};
    // A time-out or poll error gives 0 without calling accept. If accept then finds nothing,
    // Dispatch also gives 0.
    if (::poll(&p, 1, timeoutMs) <= 0) return 0;
    return Dispatch(handler);
}

} // namespace sv
