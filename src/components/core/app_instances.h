// Keeping the program to one running copy per user and handing a second start's command line
// to the copy that runs.
//
// TCoreAppInstances (one per process) keeps three lists of the process ids of the running
// copies (all copies, this session's, this user's) in shared memory private to the user, under
// a cross-process optex. The lists are those of one runtime folder: a copy started with another
// runtime folder cannot reach this one's sockets, so it keeps lists of its own. TVcAppInstances, the
// component, listens on a socket for the other copies' messages and delivers them as events on the thread
// that owns it.
#pragma once

#include "components/core/instance_channel.h"
#include "components/core/sync_objects.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv {

class TCoreSwapFileMapping;

// Notification codes between copies.
constexpr std::int32_t kInstanceCreated = 1;
constexpr std::int32_t kInstanceDestroyed = 2;
constexpr std::int32_t kInstanceUserNotify = 3;

// Copy-data kind of a command line: the parameters, each followed by CR LF.
constexpr std::int32_t kCopyDataCommandLine = 1;

// Exit status of a rejected copy whose running copy did not take its command line.
constexpr int kHandOverFailedExitCode = 2;

// Layout of one shared list (little-endian): maximum (16 bits, 0 = none), count (16 bits),
// then up to 257 process ids of 32 bits in order of registration.
constexpr std::size_t kInstanceListSize = 1032;
constexpr std::size_t kInstanceListCapacity = 257;

// A view of one list in shared memory; every access is bound to the 1032 bytes.
class InstanceList
{
public:
    explicit InstanceList(std::uint8_t* block) : b_(block) {}
    std::uint16_t Maximum() const;
    void SetMaximum(std::uint16_t maximum);
    std::uint16_t Count() const; // clamped to the capacity
    std::uint32_t At(std::size_t index) const;
    // False (nothing written) when the list is full.
    bool Append(std::uint32_t pid);
    // Removes the first occurrence, keeping the order of the others; false when absent.
    bool Remove(std::uint32_t pid);
    int IndexOf(std::uint32_t pid) const;

private:
    void SetCount(std::uint16_t count);
    std::uint8_t* b_;
};

// True while a process with that id runs the same executable as this one (also when that file
// has since been replaced at its path, as an update of the program does).
bool InstanceProcessAlive(std::uint32_t pid);

class TCoreAppInstances
{
public:
    ~TCoreAppInstances(); // unregisters and tells the other copies (code 2)
    TCoreAppInstances(const TCoreAppInstances&) = delete;
    TCoreAppInstances& operator=(const TCoreAppInstances&) = delete;

    const std::string& InstanceId() const { return instanceId_; }
    std::uint32_t ProcessId() const { return pid_; }
    const std::string& RuntimeFolder() const { return runtimeFolder_; }

    // Adds this process to the three lists (maxima for all copies, the session, the user; a
    // list whose maximum is 0 takes the one given). True when within every limit. Ids of
    // copies that are gone are dropped first.
    bool RegisterInstance(std::uint16_t maxAll, std::uint16_t maxSession, std::uint16_t maxUser);

    int InstanceCount();
    std::uint32_t ProcessIdAt(int index); // 0 out of range
    int IndexOfProcessId(std::uint32_t pid);
    std::vector<std::uint32_t> ProcessIds();
    // Drops ids whose process is gone from the three lists; gives how many went.
    int PruneDeadInstances();

    // Asks the copy at index to bring its window to the front; true when it answered.
    bool ActivateInstance(int index);
    // Sends to every other registered copy; true when at least one took it.
    bool SendData(std::int32_t kind, const void* data, std::size_t size);
    bool SendStrings(std::int32_t kind, const std::vector<std::string>& lines);
    bool SendCommandLine(); // this process's parameters 1..n
    bool SendCommandLine(const std::vector<std::string>& parameters);
    // Sends the notification to every registered copy (this one included), without waiting.
    void NotifyInstances(std::int32_t code, std::int32_t value);
    // Asks one copy whether its component is active; nothing when it did not answer.
    std::optional<bool> QueryActive(std::uint32_t pid);

    // The socket files of this process's listeners are numbered from here.
    unsigned NextListenerNumber() { return nextListener_++; }
    // The listener served while this process waits for another copy's answer (none: -1).
    void SetWaitService(InstanceWaitService service) { waitService_ = std::move(service); }
    void ClearWaitService(int fd)
    {
        if (waitService_.fd == fd) waitService_ = {};
    }

private:
    friend TCoreAppInstances& CoreAppInstances();
    TCoreAppInstances();
    void Unregister();
    std::vector<std::string> SocketsOf(std::uint32_t pid) const;
    std::optional<InstanceMessage> SendTo(std::uint32_t pid, const InstanceMessage& message);

    std::uint32_t pid_;
    std::string instanceId_;
    std::string runtimeFolder_;
    std::unique_ptr<TCoreOptex> optex_;
    std::array<std::unique_ptr<TCoreSwapFileMapping>, 3> mappings_;
    std::array<std::uint8_t*, 3> blocks_{};
    unsigned nextListener_ = 0;
    bool registered_ = false;
    InstanceWaitService waitService_;
};

// The process's one shared object, made on first use.
TCoreAppInstances& CoreAppInstances();
// Stores the unique name (effective only before the shared object exists), then the same.
TCoreAppInstances& CoreAppInstancesForName(const std::string& name);
// Frees the shared object now (unregistering); the next CoreAppInstances makes a new one.
void FreeCoreAppInstances();
// The names of the shared objects behind an instance id in a runtime folder, for clean-up by
// tests and tools.
std::vector<std::string> InstanceSharedObjectNames(const std::string& instanceId,
                                                   const std::string& runtimeFolder);
// The instance id for a unique name (or the executable when empty).
std::string MakeInstanceId(const std::string& uniqueName);

class TVcAppInstances
{
public:
    using TInstanceChangeEvent = std::function<void(TVcAppInstances& sender, std::uint32_t pid)>;
    using TUserNotifyEvent = std::function<void(TVcAppInstances& sender, std::int32_t param)>;
    using TDataAvailableEvent =
        std::function<void(TVcAppInstances& sender, std::int32_t kind, const void* data, std::size_t size)>;
    using TCmdLineReceivedEvent =
        std::function<void(TVcAppInstances& sender, const std::vector<std::string>& lines)>;
    using TNotifyEvent = std::function<void(TVcAppInstances& sender)>;
    using TErrorEvent = std::function<void(TVcAppInstances& sender, const std::exception& error)>;

    // Listens for the other copies; the first component of the process registers it.
    TVcAppInstances();
    virtual ~TVcAppInstances();
    TVcAppInstances(const TVcAppInstances&) = delete;
    TVcAppInstances& operator=(const TVcAppInstances&) = delete;

    bool Active = true;
    bool AutoActivate = true;
    std::int32_t MaxInstances = 1;
    bool SendCmdLine = true;
    // What a rejected copy hands over; the process's own parameters when not set.
    std::optional<std::vector<std::string>> HandOverParameters;
    std::string UniqueAppId() const;

    TInstanceChangeEvent OnInstanceCreated;
    TInstanceChangeEvent OnInstanceDestroyed;
    TUserNotifyEvent OnUserNotify;
    TDataAvailableEvent OnDataAvailable;
    TCmdLineReceivedEvent OnCmdLineReceived;
    TNotifyEvent OnRejected;
    // Another copy asks this one to come to the front (its window is ours to raise).
    TNotifyEvent OnActivateRequest;
    // A library exception raised by a handler; without it the text goes to standard error.
    TErrorEvent OnException;

    // The check, run once the owner has set the properties: a copy beyond MaxInstances whose
    // running copies are active hands its command line over and ends the process (code 0).
    // When no running copy answers or takes the command line, it says so on standard error
    // and ends with kHandOverFailedExitCode: a start is never dropped in silence.
    void Loaded();

    // The descriptor that becomes readable when another copy sends something; the owner's
    // event loop watches it and calls Dispatch on the owning thread.
    int Handle() const { return listener_->Handle(); }
    const std::string& SocketPath() const { return listener_->Path(); }
    int Dispatch();
    int WaitAndDispatch(int timeoutMs);

    // Splits a received command line at line breaks (CR LF, LF or CR).
    static std::vector<std::string> SplitLines(const std::string& text);

protected:
    virtual void DoInstanceCreated(std::uint32_t pid);
    virtual void DoInstanceDestroyed(std::uint32_t pid);
    virtual void DoUserNotify(std::int32_t param);
    virtual void DoDataAvailable(std::int32_t kind, const void* data, std::size_t size);
    virtual void DoCmdLineReceived(const std::vector<std::string>& lines);
    virtual void DoRejected();
    virtual void DoActivateRequest();
    // Ends the rejected process with that status; tests override it.
    [[noreturn]] virtual void Terminate(int exitCode);

private:
    std::optional<InstanceMessage> HandleMessage(const InstanceMessage& message);

    std::unique_ptr<InstanceListener> listener_;
};

} // namespace sv
