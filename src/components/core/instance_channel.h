// The channel between running copies of the program: a Unix-domain socket per listening copy
// in the user's runtime folder. Only a peer of the same user is heard or spoken to
// (SO_PEERCRED), every message is size-capped and every exchange has a time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sv {

// Largest payload accepted; a command line is far smaller.
constexpr std::size_t kMaxInstanceMessage = 1u << 20;
// How long one exchange (connect, send, answer) may take before the peer is given up: long
// enough for a copy busy starting up, short enough that a hung copy does not hold a start.
constexpr int kInstanceIoTimeoutMs = 5000;

enum class InstanceMessageType : std::uint32_t
{
    Notify = 1,   // a = code, b = value; no answer
    Query = 2,    // is your component active? answered with Answer
    Answer = 3,   // a = 1 active, 0 not
    CopyData = 4, // a = kind, payload; answered with Ack
    Activate = 5, // bring your window to the front; answered with Ack
    Ack = 6,
};

struct InstanceMessage
{
    InstanceMessageType type = InstanceMessageType::Notify;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::uint32_t senderPid = 0;
    std::string payload;
};

// The user's private runtime folder (XdgRuntimeDir), checked to be ours with mode 0700.
// Empty when none can be had.
std::string InstanceRuntimeFolder();

// Socket file of one listener: <folder>/sv-<hash of the id>-<pid>-<n>.sock.
std::string InstanceSocketPath(const std::string& folder, std::string_view instanceId, pid_t pid, unsigned n);
// Every socket file of a process (all its listeners).
std::vector<std::string> InstanceSocketsOf(const std::string& folder, std::string_view instanceId, pid_t pid);

// Peer credentials: only the same effective user is accepted.
bool IsAcceptablePeer(uid_t peerUid);
// The connected socket's peer is the same user.
bool PeerIsSameUser(int fd);

// What a sender keeps serving while it waits: its own listener. Two copies that ask each other
// at the same moment would otherwise each wait for the other's answer until the time-out.
struct InstanceWaitService
{
    int fd = -1;                    // becomes readable when a message waits
    std::function<void()> dispatch; // handles the waiting messages
};

// Sends one message and, for Query, CopyData and Activate, waits for the answer.
// Nothing when the peer cannot be reached, is another user, or does not answer in time.
std::optional<InstanceMessage> SendInstanceMessage(const std::string& socketPath,
                                                   const InstanceMessage& message,
                                                   const InstanceWaitService* service = nullptr);

// A listening socket; owned by the thread that calls Dispatch.
class InstanceListener
{
public:
    using Handler = std::function<std::optional<InstanceMessage>(const InstanceMessage&)>;

    // Binds path (mode 0600); raises ECoreWin32Error when it cannot.
    explicit InstanceListener(std::string path);
    ~InstanceListener(); // closes and removes the socket file
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    int Handle() const { return fd_; }
    const std::string& Path() const { return path_; }

    // Takes every waiting connection: refuses other users, reads one message within the size
    // cap and time-out, calls handler and sends its answer. Gives the number of messages handled.
    int Dispatch(const Handler& handler);
    // Waits up to timeoutMs for a connection, then dispatches.
    int WaitAndDispatch(int timeoutMs, const Handler& handler);
    // Connections refused for their peer so far.
    int RefusedPeers() const { return refused_; }

private:
    std::string path_;
    int fd_ = -1;
    int refused_ = 0;
};

} // namespace sv
