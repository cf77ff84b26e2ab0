// Asynchronous name look-up: a queue of requests served by a small pool of worker threads that
// run the blocking getaddrinfo / getnameinfo and report to the requesting window.
//
// A completed request is announced with a posted message (wParam = request id, lParam = error in
// the high 16 bits). The results stay with the look-up object, which owns them until the
// receiver takes them with TakeResult (or cancels the request); so no worker ever waits for the
// owning thread, and a message that never arrives leaks nothing beyond the object's lifetime.
#pragma once

#include "internet/netloop/netloop.h"
#include "internet/socket/net_address.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sv {

using TNetDnsRequestId = std::uint64_t; // 0 names no request; never reused in the process

struct TNetAsyncDnsLookupRequest
{
    TNetDnsRequestId Id = 0;
    netloop::WindowId Window = 0;
    std::uint32_t MsgId = 0;
    TSocketFamily Family = TSocketFamily::sfIPv4;
    int Protocol = 0;
    std::uint8_t State = 0; // 0 queued, 1 in progress, 2 done (delivered)
    bool Reverse = false;
    bool Canceled = false;
    std::string Name;
    std::vector<std::string> Results;
};

// One blocking resolution as a worker runs it; returns the Winsock error code (0 on success).
// Forward: address texts (sfAnyIPv4 lists IPv4 first, sfAnyIPv6 IPv6 first). Reverse: host names.
int NetResolveName(const std::string& name, bool reverse, TSocketFamily family, int protocol,
                   std::vector<std::string>& results);

class TNetAsyncDnsLookup
{
public:
    TNetAsyncDnsLookup(int maxThreads, int minThreads, int idleTimeoutSeconds);
    ~TNetAsyncDnsLookup();
    TNetAsyncDnsLookup(const TNetAsyncDnsLookup&) = delete;
    TNetAsyncDnsLookup& operator=(const TNetAsyncDnsLookup&) = delete;

    void SetMinMaxThreads(int minThreads, int maxThreads);
    // 0 with the last error WSAVERNOTSUPPORTED (10092) when IPv6 is asked for and unavailable.
    TNetDnsRequestId QueueRequest(netloop::WindowId window, std::uint32_t msgId, int protocol, bool reverse,
                                  const std::string& name, TSocketFamily family);
    // 0, or SOCKET_ERROR with the last error 10022 (unknown) or 10037 (already delivered; its
    // results are dropped).
    int CancelRequest(TNetDnsRequestId request);
    // The results of a delivered request; frees it. False for an unknown or undelivered id.
    bool TakeResult(TNetDnsRequestId request, std::vector<std::string>& results);

    int WorkerCount() const;
    int IdleTimeoutMs() const { return FIdleTimeoutMs; }

private:
    struct Worker;
    void WorkerLoop(const std::shared_ptr<Worker>& self);
    std::shared_ptr<TNetAsyncDnsLookupRequest> GetNextRequest(Worker& worker);

    std::vector<std::shared_ptr<Worker>> FWorkers;                      // guarded by FThreadLock
    std::vector<std::shared_ptr<TNetAsyncDnsLookupRequest>> FQueue;     // guarded by FQueueLock
    std::vector<std::shared_ptr<TNetAsyncDnsLookupRequest>> FDelivered; // guarded by FQueueLock
    int FMaxThreads = 1;
    int FMinThreads = 0;
    mutable std::mutex FQueueLock;
    mutable std::timed_mutex FThreadLock;
    bool FDestroying = false;
    int FIdleTimeoutMs = 60000;
};

// The look-up object of the calling thread, created on first use (processor count workers, none
// kept, 60 s idle) and shared by the thread's sockets; each Acquire needs one Release.
TNetAsyncDnsLookup* AcquireThreadDnsLookup();
void ReleaseThreadDnsLookup();

} // namespace sv
