// The look-up queue, its worker threads and the per-thread look-up object.
#include "internet/socket/net_async_dns.h"

#include "components/core/string_conversions.h"
#include "internet/socket/net_avl_tree.h"
#include "internet/socket/net_winsock.h"
#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <netdb.h>
#include <thread>

namespace sv {
namespace {

// Pre-incremented when used, so the first id is 1; QueueRequest returns 0 to signal failure.
std::atomic<TNetDnsRequestId> nextRequestId{0};

// Owns the getaddrinfo result, so every return from NetResolveName frees it.
struct AddrInfoList
{
    addrinfo* list = nullptr;
    ~AddrInfoList()
    {
        if (list) ::freeaddrinfo(list);
    }
};

// Pairs one RaiseWinsockUseCount with one LowerWinsockUseCount for the scope, even when an
// exception leaves it. Copying is disabled so the pair cannot be doubled.
struct DnsUseHold
{
    DnsUseHold() { RaiseWinsockUseCount(); }
    ~DnsUseHold() { LowerWinsockUseCount(); }
    DnsUseHold(const DnsUseHold&) = delete;
    DnsUseHold& operator=(const DnsUseHold&) = delete;
};

} // namespace

int NetResolveName(const std::string& name, bool reverse, TSocketFamily family, int protocol,
                   std::vector<std::string>& results)
{
    results.clear();
    DnsUseHold hold;
    addrinfo hints{};
    hints.ai_family = family == TSocketFamily::sfIPv4   ? AF_INET
                      : family == TSocketFamily::sfIPv6 ? AF_INET6
                                                        : AF_UNSPEC;
    // In reverse mode the name must be a numeric address. Each resulting entry is turned back into
    // a host name by getnameinfo.
    if (reverse) hints.ai_flags = AI_NUMERICHOST;
    // One entry per address: without a socket type getaddrinfo lists each address once per type.
    if (protocol == IPPROTO_UDP) {
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
    } else {
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = protocol == IPPROTO_TCP ? IPPROTO_TCP : 0;
    }
    AddrInfoList info;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &info.list);
    if (rc != 0) return WinsockErrorFromGai(rc);

    int error = 0;
    std::size_t ipv4Count = 0; // sfAnyIPv4: IPv4 addresses come first, in their order
    std::size_t ipv6Count = 0;
    for (const addrinfo* ai = info.list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        if (reverse) {
            char host[NI_MAXHOST] = {};
            const int nr = ::getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof(host), nullptr, 0, 0);
            // The first failed reverse lookup stops the loop. Its error is returned, and the names
            // already gathered stay in results.
            if (nr != 0) {
                error = WinsockErrorFromGai(nr);
                break;
            }
            // The host name is converted from its IDN form to Unicode, then stored as UTF-8 text.
            results.push_back(WideToUtf8Text(NetIdnToUnicode(host)));
            continue;
        }
        std::string text;
        if (ai->ai_family == AF_INET)
            text = IPv4ToText(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        else
            text = IPv6ToText(reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        if (family == TSocketFamily::sfAnyIPv4 && ai->ai_family == AF_INET) {
            // Preferred addresses are inserted at a running index, so they come first and keep
            // their order. For the input v6a, v4a, v6b, v4b with sfAnyIPv4, the result is v4a,
            // v4b, v6a, v6b.
            results.insert(results.begin() + static_cast<std::ptrdiff_t>(ipv4Count++), text);
        } else if (family == TSocketFamily::sfAnyIPv6 && ai->ai_family == AF_INET6) {
            results.insert(results.begin() + static_cast<std::ptrdiff_t>(ipv6Count++), text);
        } else {
            results.push_back(text);
        }
    }
    return error;
}

// ---- workers -----------------------------------------------------------------------------------

struct TNetAsyncDnsLookup::Worker
{
    // Guards signalled and terminated. busy is a separate atomic that QueueRequest uses to claim
    // an idle worker.
    std::mutex eventLock;
    std::condition_variable event;
    // Starting set means a new thread looks at the queue as soon as it runs, without waiting for a
    // Signal.
    bool signalled = true; // manual-reset event, initially set
    bool terminated = false;
    std::atomic<bool> busy{false};
    std::thread thread;

    void Signal()
    {
        // The flag is set under the same lock the waiter's predicate reads, so a wake cannot fall
        // between the check and the wait.
        std::lock_guard lock(eventLock);
        signalled = true;
        event.notify_one();
    }
};

TNetAsyncDnsLookup::TNetAsyncDnsLookup(int maxThreads, int minThreads, int idleTimeoutSeconds)
{
    // No threads start here; QueueRequest creates them on demand.
    FIdleTimeoutMs = idleTimeoutSeconds * 1000;
    SetMinMaxThreads(minThreads, maxThreads);
}

TNetAsyncDnsLookup::~TNetAsyncDnsLookup()
{
    {
        std::lock_guard lock(FQueueLock);
        // Set first, so GetNextRequest hands out nothing more and any running worker drops its
        // result instead of posting it.
        FDestroying = true;
    }
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard lock(FThreadLock);
        // The list is taken out under FThreadLock, and the joins below run without holding it.
        workers.swap(FWorkers);
    }
    for (auto& w : workers) {
        {
            std::lock_guard lock(w->eventLock);
            w->terminated = true;
            w->signalled = true;
        }
        w->event.notify_one();
        // join waits for a worker that is inside a lookup to finish that lookup.
        if (w->thread.joinable()) w->thread.join();
    }
    std::lock_guard lock(FQueueLock);
    FQueue.clear();
    FDelivered.clear();
}

void TNetAsyncDnsLookup::SetMinMaxThreads(int minThreads, int maxThreads)
{
    std::lock_guard lock(FThreadLock);
    // A maximum of zero or less becomes 1, and the minimum is clamped into [0, max]. So (min 5,
    // max 2) gives 2 and 2.
    FMaxThreads = maxThreads <= 0 ? 1 : maxThreads;
    FMinThreads = std::clamp(minThreads, 0, FMaxThreads);
}

int TNetAsyncDnsLookup::WorkerCount() const
{
    std::lock_guard lock(FThreadLock);
    return static_cast<int>(FWorkers.size());
}

TNetDnsRequestId TNetAsyncDnsLookup::QueueRequest(netloop::WindowId window, std::uint32_t msgId, int protocol,
                                                  bool reverse, const std::string& name, TSocketFamily family)
{
    // Returns the id 0 with WSAVERNOTSUPPORTED set, and nothing is queued.
    if (family == TSocketFamily::sfIPv6 && !NetIPv6Available()) {
        WSocket_WSASetLastError(WSAVERNOTSUPPORTED);
        return 0;
    }
    auto request = std::make_shared<TNetAsyncDnsLookupRequest>();
    request->Id = ++nextRequestId;
    request->Window = window;
    request->MsgId = msgId;
    request->Family = family;
    request->Protocol = protocol;
    request->Reverse = reverse;
    request->Name = name;
    {
        std::lock_guard lock(FQueueLock);
        // Pushed before any worker is woken, so whichever worker wakes finds it.
        FQueue.push_back(request);
    }
    std::lock_guard lock(FThreadLock);
    for (auto& w : FWorkers) {
        bool expected = false;
        // The compare-exchange from false to true means two callers can never claim the same idle
        // worker.
        if (w->busy.compare_exchange_strong(expected, true)) {
            w->Signal();
            return request->Id;
        }
    }
    // When every worker is busy and the limit is reached, the request stays queued until a busy
    // worker returns to GetNextRequest.
    if (static_cast<int>(FWorkers.size()) < FMaxThreads) {
        auto worker = std::make_shared<Worker>();
        worker->busy = true;
        FWorkers.push_back(worker);
        // The lambda holds its own shared_ptr, so the Worker outlives its removal from FWorkers
        // when an idle thread detaches.
        worker->thread = std::thread([this, worker] { WorkerLoop(worker); });
    }
    return request->Id;
}

int TNetAsyncDnsLookup::CancelRequest(TNetDnsRequestId request)
{
    std::lock_guard lock(FQueueLock);
    auto it =
        std::find_if(FQueue.begin(), FQueue.end(), [request](const auto& r) { return r->Id == request; });
    if (it != FQueue.end()) {
        if ((*it)->Family == TSocketFamily::sfIPv6 && !NetIPv6Available()) {
            WSocket_WSASetLastError(WSAVERNOTSUPPORTED);
            return SOCKET_ERROR;
        }
        // State 0 means no worker has taken the request yet, so it can simply be removed. State 1
        // means it is being resolved, so it is only flagged.
        if ((*it)->State == 0)
            FQueue.erase(it);
        else
            (*it)->Canceled = true; // the worker drops it after resolving
        return 0;
    }
    auto done = std::find_if(FDelivered.begin(), FDelivered.end(),
                             [request](const auto& r) { return r->Id == request; });
    if (done != FDelivered.end()) {
        // An already delivered result is discarded, but the call reports WSAEALREADY.
        FDelivered.erase(done);
        WSocket_WSASetLastError(WSAEALREADY);
        return SOCKET_ERROR;
    }
    WSocket_WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

bool TNetAsyncDnsLookup::TakeResult(TNetDnsRequestId request, std::vector<std::string>& results)
{
    std::lock_guard lock(FQueueLock);
    auto it = std::find_if(FDelivered.begin(), FDelivered.end(),
                           [request](const auto& r) { return r->Id == request; });
    if (it == FDelivered.end()) return false;
    // The results are moved out and the entry removed, so a second call for the same id returns
    // false.
    results = std::move((*it)->Results);
    FDelivered.erase(it);
    return true;
}

std::shared_ptr<TNetAsyncDnsLookupRequest> TNetAsyncDnsLookup::GetNextRequest(Worker& worker)
{
    std::lock_guard lock(FQueueLock);
    if (!FDestroying) {
        for (auto& r : FQueue)
            if (r->State == 0) {
                // The request is marked while FQueueLock is held, so no two workers take the same
                // request.
                r->State = 1;
                return r;
            }
    }
    {
        std::lock_guard eventLock(worker.eventLock);
        // signalled is cleared before busy, and both happen while FQueueLock is held. A request
        // pushed after this point therefore finds the worker idle, claims it and sets signalled
        // again, so the wake is not lost.
        worker.signalled = false;
    }
    worker.busy = false;
    return nullptr;
}

void TNetAsyncDnsLookup::WorkerLoop(const std::shared_ptr<Worker>& self)
{
    while (true) {
        bool woken;
        {
            std::unique_lock lock(self->eventLock);
            // Returns false only when the timeout passes with neither flag set, which is the idle
            // case below.
            woken = self->event.wait_for(lock, std::chrono::milliseconds(FIdleTimeoutMs),
                                         [&] { return self->signalled || self->terminated; });
            if (self->terminated) return;
        }
        if (!woken) {
            // Idle: leave when more workers exist than the minimum; never wait for the list lock.
            if (FThreadLock.try_lock()) {
                // busy is checked again because a QueueRequest may have claimed this worker
                // between the timeout and taking the lock.
                if (!self->busy && static_cast<int>(FWorkers.size()) > FMinThreads) {
                    std::erase(FWorkers, self);
                    // The thread cannot join itself, so it detaches after removing itself from the
                    // list.
                    self->thread.detach();
                    FThreadLock.unlock();
                    return; // touches nothing of the look-up object from here on
                }
                FThreadLock.unlock();
            }
            continue;
        }
        std::shared_ptr<TNetAsyncDnsLookupRequest> request = GetNextRequest(*self);
        if (!request) continue;
        std::vector<std::string> results;
        int error = 0;
        bool canceled;
        {
            std::lock_guard lock(FQueueLock);
            // CancelRequest writes Canceled under FQueueLock, so it is read under that lock too.
            canceled = request->Canceled;
        }
        if (!canceled) {
            try {
                error = NetResolveName(request->Name, request->Reverse, request->Family, request->Protocol,
                                       results);
            } catch (...) {
                // Any exception from resolution becomes WSANO_RECOVERY, so the worker thread keeps
                // running.
                error = WSANO_RECOVERY;
            }
        }
        std::lock_guard lock(FQueueLock);
        std::erase(FQueue, request);
        bool terminated;
        {
            std::lock_guard eventLock(self->eventLock);
            terminated = self->terminated;
        }
        // A request that is dropped here never reaches FDelivered, so no message is posted for it.
        if (terminated || request->Canceled || FDestroying || !netloop::isWindow(request->Window)) continue;
        request->State = 2;
        request->Results = std::move(results);
        // The request is added to FDelivered before posting, so a TakeResult made by the message's
        // receiver finds it. If posting fails, the entry is removed again.
        FDelivered.push_back(request);
        const auto status = netloop::postMessage(
            request->Window, request->MsgId, request->Id,
            static_cast<std::int64_t>(NetMakeLong(0, static_cast<std::uint32_t>(error))));
        if (status != netloop::PostStatus::Ok) std::erase(FDelivered, request);
    }
}

// ---- the calling thread's look-up object -------------------------------------------------------

TNetAsyncDnsLookup* AcquireThreadDnsLookup()
{
    TThreadLocalStore& store = NetThreadLocalStore();
    std::lock_guard lock(store);
    void** slot = store.RegisterThread(NetGetCurrentThreadId());
    // Each calling thread gets its own object on its first call, with ProcessorCount() as the
    // maximum thread count, no minimum, and a 60-second idle timeout. Later calls from that thread
    // return the same object.
    if (!*slot) *slot = new TNetAsyncDnsLookup(ProcessorCount(), 0, 60);
    return static_cast<TNetAsyncDnsLookup*>(*slot);
}

void ReleaseThreadDnsLookup()
{
    TThreadLocalStore& store = NetThreadLocalStore();
    void* value;
    {
        std::lock_guard lock(store);
        value = store.UnregisterThread(NetGetCurrentThreadId());
    }
    // The object is deleted outside the store lock, so the worker joins in the destructor do not
    // block other threads that use the store.
    delete static_cast<TNetAsyncDnsLookup*>(value);
}

} // namespace sv
