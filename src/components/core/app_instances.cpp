/*
 * Keeps track of the running copies of the program and lets them message each other. One shared
 * TCoreAppInstances per process holds three swap-file-backed lists of process ids (all copies,
 * this session, this user), guarded by a named optex; every read or change of a list happens under
 * that lock. Each list is a byte block: a 16-bit maximum, a 16-bit count, then 32-bit pids, all
 * little-endian. Messages travel through per-process socket files in the runtime folder and are
 * sent outside the lock. TVcAppInstances owns a listener socket; the first one built registers the
 * process, and Loaded decides whether a start over the limit hands over to a running copy and
 * exits.
 */
#include "components/core/app_instances.h"

#include "components/core/file_mapping.h"
#include "components/core/security.h"
#include "components/core/shell.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

namespace {

constexpr int kOptexSpinCount = 4000;
constexpr std::uint16_t kMaxAllInstances = 65535;
constexpr std::uint32_t kNoSession = 0xFFFFFFFF; // audit session not set

// Name set through CoreAppInstancesForName. The shared object's constructor reads it, so it shapes
// the instance id only of a shared object built afterwards.
std::string& UniqueNameStorage()
{
    static std::string name;
    return name;
}

// The one shared object of the process, made on first use by CoreAppInstances and destroyed by
// FreeCoreAppInstances.
std::unique_ptr<TCoreAppInstances>& SharedObject()
{
    static std::unique_ptr<TCoreAppInstances> object;
    return object;
}

// True until the first TVcAppInstances is built; only that component serves the wait service and
// registers the process. Nothing sets it back.
bool& FirstComponent()
{
    static bool first = true;
    return first;
}

// The audit session id of the process. When the file is missing or unreadable, or holds the unset
// value 0xFFFFFFFF, the session id from getsid is used instead; the result names the per-session
// list.
std::string SessionId()
{
    std::ifstream in("/proc/self/sessionid");
    std::uint64_t id = kNoSession;
    if (in >> id && id != kNoSession) return std::to_string(id);
    return std::to_string(::getsid(0));
}

// The arguments of this process without the program name. /proc/self/cmdline holds NUL-separated
// words, so prog NUL -a NUL x NUL gives {"-a", "x"}; the final NUL adds no empty word because the
// loop stops once start reaches the end.
std::vector<std::string> OwnParameters()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

// Stores little-endian whatever the host order, so 0x1234 goes in as 0x34 then 0x12.
void ListPut16(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t ListGet16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

void ListPut32(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::uint32_t ListGet32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The path a process runs its program from (its /proc/<pid>/exe link); empty when it may not be
// read. A program file replaced while the process runs (the program updated under a running
// copy) reads with " (deleted)" after its path.
std::string ProgramPathOf(const std::string& exeLink)
{
    constexpr std::string_view kReplaced = " (deleted)";
    char buffer[PATH_MAX];
    // readlink adds no terminator, and one byte is kept spare; the returned length alone marks
    // where the path ends.
    const ssize_t length = ::readlink(exeLink.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    if (path.size() > kReplaced.size() && path.ends_with(kReplaced))
        path.resize(path.size() - kReplaced.size());
    return path;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// InstanceList

std::uint16_t InstanceList::Maximum() const
{
    // Bytes 0-1 of the block hold the maximum and bytes 2-3 the count; the pids follow from byte
    // 4, four bytes each.
    return ListGet16(b_);
}
void InstanceList::SetMaximum(std::uint16_t maximum)
{
    ListPut16(b_, maximum);
}
std::uint16_t InstanceList::Count() const
{
    const std::uint16_t count = ListGet16(b_ + 2);
    // A stored count above the capacity is clamped, so At, Append and Remove never address past
    // the pid slots.
    return count > kInstanceListCapacity ? static_cast<std::uint16_t>(kInstanceListCapacity) : count;
}
void InstanceList::SetCount(std::uint16_t count)
{
    ListPut16(b_ + 2, count);
}
std::uint32_t InstanceList::At(std::size_t index) const
{
    // An index out of range gives 0, which InstanceProcessAlive treats as no process.
    return index < Count() ? ListGet32(b_ + 4 + 4 * index) : 0;
}

bool InstanceList::Append(std::uint32_t pid)
{
    const std::uint16_t count = Count();
    // A full list takes nothing and reports false; the caller decides what that means.
    if (count >= kInstanceListCapacity) return false;
    ListPut32(b_ + 4 + 4 * static_cast<std::size_t>(count), pid);
    SetCount(static_cast<std::uint16_t>(count + 1));
    return true;
}

int InstanceList::IndexOf(std::uint32_t pid) const
{
    for (std::size_t i = 0; i < Count(); ++i)
        if (At(i) == pid) return static_cast<int>(i);
    return -1;
}

bool InstanceList::Remove(std::uint32_t pid)
{
    const int index = IndexOf(pid);
    if (index < 0) return false;
    const std::uint16_t count = Count();
    // Later pids shift down one slot so the list stays packed and in order, and the freed last
    // slot is zeroed. For example, {5, 7, 9} without 7 becomes {5, 9}, with slot 2 set to 0.
    for (std::size_t i = static_cast<std::size_t>(index); i + 1 < count; ++i)
        ListPut32(b_ + 4 + 4 * i, At(i + 1));
    ListPut32(b_ + 4 + 4 * static_cast<std::size_t>(count - 1u), 0);
    SetCount(static_cast<std::uint16_t>(count - 1));
    return true;
}

bool InstanceProcessAlive(std::uint32_t pid)
{
    // 0 and ids above the signed pid range cannot name a process, and our own id counts as alive
    // without any check.
    if (pid == 0 || pid > 0x7FFFFFFF) return false;
    if (pid == static_cast<std::uint32_t>(::getpid())) return true;
    // EPERM means another user's process: never one of our copies.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    // A recycled id belongs to another program: compare the executables.
    struct stat self
    {
    }, other{};
    // If our own executable cannot be examined, the pid is kept rather than pruned.
    if (::stat("/proc/self/exe", &self) != 0) return true;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // A zombie has no executable any more, and a process we may not inspect is not one of
    // our copies (those run as us, dumpable).
    if (::stat(exe.c_str(), &other) != 0) return false;
    // The same device and inode means the other process runs the very file we run.
    if (self.st_dev == other.st_dev && self.st_ino == other.st_ino) return true;
    // A copy started before the program's file was replaced runs the old file, which has the
    // same path: it is still the running copy, and must not lose its place and its sockets.
    const std::string own = ProgramPathOf("/proc/self/exe");
    return !own.empty() && own == ProgramPathOf(exe);
}

// ---------------------------------------------------------------------------------------------
// TCoreAppInstances

std::string MakeInstanceId(const std::string& uniqueName)
{
    // Paths are case-sensitive here, so the executable's path keeps its case.
    std::string id = uniqueName.empty() ? "Core" + ModuleFileName() : "Core" + uniqueName;
    // Backslashes become underscores, so the name a\b gives the id Corea_b.
    for (char& c : id)
        if (c == '\\') c = '_';
    return id;
}

// The runtime folder belongs to the user's session: copies that do not share it cannot talk to
// each other, so they must not find each other in a list either.
std::string ScopeName(const std::string& instanceId, const std::string& runtimeFolder)
{
    // The id and the runtime folder together form the prefix of every shared name, e.g. id CoreX
    // with folder /run/u gives CoreX_Run_/run/u.
    return instanceId + "_Run_" + runtimeFolder;
}

std::vector<std::string> InstanceSharedObjectNames(const std::string& instanceId,
                                                   const std::string& runtimeFolder)
{
    std::string account, domain;
    LookupAccountByUid(::geteuid(), account, domain, true);
    const std::string scope = ScopeName(instanceId, runtimeFolder);
    // The four names come in a fixed order: the optex name first, then the all, session and user
    // lists. The constructor maps names 1 to 3 onto blocks_ 0 to 2.
    return {"Optex_MMF_" + scope + "_Otx", scope + "_All", scope + "_Session_" + SessionId(),
            scope + "_User_" + account + "_" + domain};
}

TCoreAppInstances::TCoreAppInstances()
    : pid_(static_cast<std::uint32_t>(::getpid())), instanceId_(MakeInstanceId(UniqueNameStorage())),
      runtimeFolder_(InstanceRuntimeFolder())
{
    const auto names = InstanceSharedObjectNames(instanceId_, runtimeFolder_);
    optex_ = std::make_unique<TCoreOptex>(ScopeName(instanceId_, runtimeFolder_) + "_Otx", kOptexSpinCount);
    // Each mapping is made and viewed under the optex, so two copies starting together create and
    // map each block one after the other.
    for (std::size_t i = 0; i < 3; ++i) {
        OptexLock lock(*optex_);
        mappings_[i] = std::make_unique<TCoreSwapFileMapping>(names[i + 1], TMappingAccess::ReadWrite,
                                                              kInstanceListSize);
        auto* view =
            mappings_[i]->GetView(mappings_[i]->Add(TMappingAccess::ReadWrite, kInstanceListSize, 0));
        blocks_[i] = static_cast<std::uint8_t*>(view->Memory());
        // A new block is zero-filled by the system: the list starts empty.
    }
}

TCoreAppInstances::~TCoreAppInstances()
{
    try {
        Unregister();
    } catch (...) {
        // Ending the program must not fail on the way out.
    }
}

void TCoreAppInstances::Unregister()
{
    // Only a registered process has entries to remove and a departure to announce.
    if (!registered_) return;
    {
        // The pid leaves all three lists in one locked step.
        OptexLock lock(*optex_);
        for (auto* block : blocks_)
            InstanceList(block).Remove(pid_);
    }
    // The flag is cleared before notifying, and ProcessIds is read after the removal, so this copy
    // is not among those told of its own departure.
    registered_ = false;
    NotifyInstances(kInstanceDestroyed, static_cast<std::int32_t>(pid_));
}

// Removes each pid whose process is gone from every list and deletes that process's socket files.
// The count is of list entries, so one dead copy present in all three lists counts 3.
int TCoreAppInstances::PruneDeadInstances()
{
    int removed = 0;
    OptexLock lock(*optex_);
    for (auto* block : blocks_) {
        InstanceList list(block);
        // Walking from the end keeps indexes valid: Remove shifts later entries down, and those
        // have already been checked.
        for (std::size_t i = list.Count(); i-- > 0;) {
            const std::uint32_t pid = list.At(i);
            if (InstanceProcessAlive(pid)) continue;
            list.Remove(pid);
            ++removed;
            // Socket files are unlinked once for each list that held the pid; after the first
            // time, the later unlinks find nothing.
            for (const auto& path : SocketsOf(pid))
                ::unlink(path.c_str());
        }
    }
    return removed;
}

bool TCoreAppInstances::RegisterInstance(std::uint16_t maxAll, std::uint16_t maxSession,
                                         std::uint16_t maxUser)
{
    // Pruning first frees the places held by dead copies. It takes and releases the lock itself,
    // so the check below runs under a second hold.
    PruneDeadInstances();
    bool allowed = true;
    {
        OptexLock lock(*optex_);
        const std::uint16_t maxima[3] = {maxAll, maxSession, maxUser};
        for (std::size_t i = 0; i < 3; ++i) {
            InstanceList list(blocks_[i]);
            // The first copy to see a list whose maximum is 0 stores its own limit there; later
            // copies keep the stored limit, so the maxima they pass have no effect.
            if (list.Maximum() == 0) list.SetMaximum(maxima[i]);
            // A maximum of 0 means no limit. Otherwise the check is made before this pid is added:
            // with a maximum of 2 and 2 entries, a third copy is refused, yet it is still appended
            // and counted.
            allowed = allowed && (list.Maximum() == 0 || list.Maximum() > list.Count());
            // A full list cannot take us: we run unguarded rather than write past its end.
            if (list.IndexOf(pid_) < 0 && !list.Append(pid_)) allowed = false;
        }
        // The flag is set even when the copy is refused, so Unregister later takes the pid out
        // again.
        registered_ = true;
    }
    // Only an accepted copy announces itself.
    if (allowed) NotifyInstances(kInstanceCreated, static_cast<std::int32_t>(pid_));
    return allowed;
}

int TCoreAppInstances::InstanceCount()
{
    OptexLock lock(*optex_);
    // InstanceCount, ProcessIdAt, IndexOfProcessId and ProcessIds all read blocks_[0], the list of
    // all copies.
    return InstanceList(blocks_[0]).Count();
}

std::uint32_t TCoreAppInstances::ProcessIdAt(int index)
{
    OptexLock lock(*optex_);
    // A negative index gives 0, and so does an index at or past the count.
    return index < 0 ? 0 : InstanceList(blocks_[0]).At(static_cast<std::size_t>(index));
}

int TCoreAppInstances::IndexOfProcessId(std::uint32_t pid)
{
    OptexLock lock(*optex_);
    return InstanceList(blocks_[0]).IndexOf(pid);
}

std::vector<std::uint32_t> TCoreAppInstances::ProcessIds()
{
    OptexLock lock(*optex_);
    const InstanceList list(blocks_[0]);
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < list.Count(); ++i)
        ids.push_back(list.At(i));
    return ids;
}

std::vector<std::string> TCoreAppInstances::SocketsOf(std::uint32_t pid) const
{
    // Without a runtime folder no socket can exist, so there is nobody to reach.
    if (runtimeFolder_.empty()) return {};
    return InstanceSocketsOf(runtimeFolder_, instanceId_, static_cast<pid_t>(pid));
}

std::optional<InstanceMessage> TCoreAppInstances::SendTo(std::uint32_t pid, const InstanceMessage& message)
{
    std::optional<InstanceMessage> answer;
    // Every socket of the pid gets the message, since a process can own several listeners, each
    // with its own number; the first answer is the one kept.
    for (const auto& path : SocketsOf(pid))
        if (auto got = SendInstanceMessage(path, message, &waitService_); got && !answer) answer = got;
    return answer;
}

void TCoreAppInstances::NotifyInstances(std::int32_t code, std::int32_t value)
{
    // The list is read under the lock, the messages go out after it: a copy that is slow to
    // take them must not hold up every other start.
    for (std::uint32_t pid : ProcessIds())
        SendTo(pid, {InstanceMessageType::Notify, code, value, 0, {}});
}

bool TCoreAppInstances::ActivateInstance(int index)
{
    const std::uint32_t pid = ProcessIdAt(index);
    // Nothing to do for an empty slot or for this very process.
    if (pid == 0 || pid == pid_) return false;
    return SendTo(pid, {InstanceMessageType::Activate, 0, 0, 0, {}}).has_value();
}

std::optional<bool> TCoreAppInstances::QueryActive(std::uint32_t pid)
{
    const auto answer = SendTo(pid, {InstanceMessageType::Query, 0, 0, 0, {}});
    // No answer, or an answer of another type, leaves the other copy's state unknown.
    if (!answer || answer->type != InstanceMessageType::Answer) return std::nullopt;
    return answer->a != 0;
}

bool TCoreAppInstances::SendData(std::int32_t kind, const void* data, std::size_t size)
{
    // A payload too big for one message is not sent at all.
    if (size > kMaxInstanceMessage) return false;
    InstanceMessage message{InstanceMessageType::CopyData, kind, 0, 0, {}};
    if (size) message.payload.assign(static_cast<const char*>(data), size);
    bool delivered = false;
    for (std::uint32_t pid : ProcessIds()) {
        if (pid == pid_) continue; // we would ignore our own
        if (SendTo(pid, message)) delivered = true;
    }
    // True when at least one other copy acknowledged the message.
    return delivered;
}

bool TCoreAppInstances::SendStrings(std::int32_t kind, const std::vector<std::string>& lines)
{
    std::string text;
    // Each line ends in CRLF, so {"a", "b"} goes out as a CRLF b CRLF, and SplitLines on the
    // receiving side gives back the same two lines. A parameter holding a line break of its own
    // arrives as several lines.
    for (const auto& line : lines)
        text += line + "\r\n";
    return SendData(kind, text.data(), text.size());
}

bool TCoreAppInstances::SendCommandLine(const std::vector<std::string>& parameters)
{
    return SendStrings(kCopyDataCommandLine, parameters);
}

bool TCoreAppInstances::SendCommandLine()
{
    return SendCommandLine(OwnParameters());
}

TCoreAppInstances& CoreAppInstances()
{
    auto& object = SharedObject();
    // The object is made on the first call, and its constructor reads the unique name, so the name
    // must be set before then.
    if (!object) object.reset(new TCoreAppInstances());
    return *object;
}

TCoreAppInstances& CoreAppInstancesForName(const std::string& name)
{
    // The name counts only while no shared object exists; after that, the call just returns the
    // existing object.
    if (!SharedObject()) UniqueNameStorage() = name;
    return CoreAppInstances();
}

void FreeCoreAppInstances()
{
    // Destroying the shared object unregisters the process, which notifies the other copies.
    SharedObject().reset();
}

// ---------------------------------------------------------------------------------------------
// TVcAppInstances

TVcAppInstances::TVcAppInstances()
{
    TCoreAppInstances& shared = CoreAppInstances();
    // Without a runtime folder no socket can be made, so the component cannot be built.
    if (shared.RuntimeFolder().empty())
        throw ECoreError("No private runtime folder for the instance channel");
    // Each component gets its own socket path, told apart by the next listener number.
    listener_ = std::make_unique<InstanceListener>(
        InstanceSocketPath(shared.RuntimeFolder(), shared.InstanceId(),
                           static_cast<pid_t>(shared.ProcessId()), shared.NextListenerNumber()));
    if (FirstComponent()) {
        FirstComponent() = false;
        // Only the first component's listener serves the shared object's waits for answers. Only
        // that component registers the process, with a limit of 65535 for all copies and no limit
        // per session or per user.
        shared.SetWaitService({listener_->Handle(), [this] { Dispatch(); }});
        shared.RegisterInstance(kMaxAllInstances, 0, 0);
    }
}

TVcAppInstances::~TVcAppInstances()
{
    // Loaded may already have freed the shared object; SharedObject is checked rather than calling
    // CoreAppInstances, so it is not rebuilt just to clear the wait.
    if (SharedObject()) SharedObject()->ClearWaitService(listener_->Handle());
}

std::string TVcAppInstances::UniqueAppId() const
{
    return UniqueNameStorage();
}

std::vector<std::string> TVcAppInstances::SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CRLF counts as one break and a lone CR or LF as one break each: a CRLF CRLF b gives a,
        // an empty line, then b. A final break adds no empty line.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

void TVcAppInstances::Loaded()
{
    // There is nothing to check when the component is off or sets no limit.
    if (!Active || MaxInstances <= 0) return;
    TCoreAppInstances& shared = CoreAppInstances();
    shared.PruneDeadInstances();
    const int index = shared.IndexOfProcessId(shared.ProcessId());
    // This copy's 0-based place among all copies decides: with MaxInstances 2, places 0 and 1 run
    // on. A pid that is not found gives -1 and also runs on.
    if (index < MaxInstances) return;

    bool answered = false;
    for (std::uint32_t pid : shared.ProcessIds()) {
        if (pid == shared.ProcessId()) continue;
        // Each copy that answers overwrites this component's Active flag with its own state. An
        // inactive answer ends the check, and this copy keeps running with Active now false.
        if (const auto answer = shared.QueryActive(pid)) {
            answered = true;
            Active = *answer;
        }
        if (!Active) return;
    }
    // Reached only when every copy that answered is active, or no copy answered at all; this start
    // is then rejected.
    DoRejected();
    // A copy that answers nothing (hung, or stopped) takes nothing either; asking it twice more
    // would only make the user wait for the same failure.
    bool handedOver = answered;
    // Place 0 is never this copy here, since its own place is at least MaxInstances.
    if (handedOver && AutoActivate) shared.ActivateInstance(0);
    if (handedOver && SendCmdLine)
        handedOver =
            HandOverParameters ? shared.SendCommandLine(*HandOverParameters) : shared.SendCommandLine();
    // The wait service is dropped before the shared object is freed, and freeing the object
    // unregisters this pid and notifies the others.
    shared.ClearWaitService(listener_->Handle());
    FreeCoreAppInstances();
    listener_.reset(); // the process ends without destructors: remove the socket file now
    // Exits with code 0 when some copy answered and, if asked to, took the command line.
    if (handedOver) Terminate(0);
    std::fprintf(stderr, "%s\n",
                 answered
                     ? "The running copy did not take this start's command line; nothing was handed over."
                     : "The running copy does not answer; nothing was handed over.");
    Terminate(kHandOverFailedExitCode);
}

void TVcAppInstances::Terminate(int exitCode)
{
    // _Exit runs no destructors or exit handlers and flushes no streams, so stderr is flushed by
    // hand first.
    std::fflush(stderr);
    std::_Exit(exitCode);
}

int TVcAppInstances::Dispatch()
{
    return listener_->Dispatch([this](const InstanceMessage& m) { return HandleMessage(m); });
}

int TVcAppInstances::WaitAndDispatch(int timeoutMs)
{
    return listener_->WaitAndDispatch(timeoutMs,
                                      [this](const InstanceMessage& m) { return HandleMessage(m); });
}

// Turns one incoming message into the matching event and builds the reply. Query answers with this
// copy's Active state, CopyData and Activate get an Ack with a = 1, and Notify gets no reply.
std::optional<InstanceMessage> TVcAppInstances::HandleMessage(const InstanceMessage& message)
{
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
    std::optional<InstanceMessage> answer;
    try {
        switch (message.type) {
        case InstanceMessageType::Notify:
            // A copy's notice of its own creation is ignored; departure and user notices are
            // passed on whoever sent them.
            if (message.a == kInstanceCreated && static_cast<std::uint32_t>(message.b) != self)
                DoInstanceCreated(static_cast<std::uint32_t>(message.b));
            else if (message.a == kInstanceDestroyed)
                DoInstanceDestroyed(static_cast<std::uint32_t>(message.b));
            else if (message.a == kInstanceUserNotify)
                DoUserNotify(message.b);
            break;
        case InstanceMessageType::Query:
            return InstanceMessage{InstanceMessageType::Answer, Active ? 1 : 0, 0, 0, {}};
        case InstanceMessageType::CopyData:
            answer = InstanceMessage{InstanceMessageType::Ack, 1, 0, 0, {}};
            // Data sent by this very process is acknowledged but not delivered.
            if (message.senderPid == self) break;
            if (message.a == kCopyDataCommandLine)
                DoCmdLineReceived(SplitLines(message.payload));
            else
                DoDataAvailable(message.a, message.payload.data(), message.payload.size());
            break;
        case InstanceMessageType::Activate:
            answer = InstanceMessage{InstanceMessageType::Ack, 1, 0, 0, {}};
            DoActivateRequest();
            break;
        default:
            break;
        }
    } catch (const Exception& error) {
        // Only Exception is caught here. The handler or stderr reports it, and the reply built so
        // far is still returned, so a CopyData whose handler fails is still acknowledged.
        if (OnException)
            OnException(*this, error);
        else
            std::fprintf(stderr, "%s\n", error.what());
    }
    return answer;
}

void TVcAppInstances::DoInstanceCreated(std::uint32_t pid)
{
    if (OnInstanceCreated) OnInstanceCreated(*this, pid);
}

void TVcAppInstances::DoInstanceDestroyed(std::uint32_t pid)
{
    if (OnInstanceDestroyed) OnInstanceDestroyed(*this, pid);
}

void TVcAppInstances::DoUserNotify(std::int32_t param)
{
    if (OnUserNotify) OnUserNotify(*this, param);
}

void TVcAppInstances::DoDataAvailable(std::int32_t kind, const void* data, std::size_t size)
{
    if (OnDataAvailable) OnDataAvailable(*this, kind, data, size);
}

void TVcAppInstances::DoCmdLineReceived(const std::vector<std::string>& lines)
{
    if (OnCmdLineReceived) OnCmdLineReceived(*this, lines);
}

void TVcAppInstances::DoRejected()
{
    if (OnRejected) OnRejected(*this);
}

void TVcAppInstances::DoActivateRequest()
{
    if (OnActivateRequest) OnActivateRequest(*this);
}

} // namespace sv
