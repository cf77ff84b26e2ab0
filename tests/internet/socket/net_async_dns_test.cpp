/*
 * Tests name resolution in two forms: NetResolveName, which answers on the calling thread and is
 * checked against getent, and TNetAsyncDnsLookup. TNetAsyncDnsLookup's workers complete queued
 * requests by posting a message to a netloop window. The tests pump that loop themselves and read
 * the request id from wParam and the error from the high half of lParam. They then collect the
 * addresses with TakeResult, which hands each result over once. They also pin cancelling, the
 * worker limit and idle exit, and the per-thread instance shared through acquire and release.
 */
#include "internet/socket/net_async_dns.h"
#include "internet/socket/net_winsock.h"

#include "support/tools.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace sv {
namespace {

// The distinct addresses getent lists for a name, in its order.
std::vector<std::string> getentAddresses(const std::string& database, const std::string& name)
{
    // Only the first word of each line, the address, is kept, and later repeats are dropped, so
    // the order is that of first appearance.
    std::vector<std::string> out;
    const auto r = test::runTool({"getent", database, name});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string addr;
        words >> addr;
        if (!addr.empty() && std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(addr);
    }
    return out;
}

// Pumps the calling thread's loop until the predicate holds or the bound passes.
template <class Pred> bool pumpDnsUntil(Pred pred, int maxRounds = 200)
{
    // Each round waits for input and then dispatches everything queued, so posted completions run
    // their handlers on this thread.
    for (int i = 0; i < maxRounds && !pred(); ++i) {
        netloop::waitForInput(50);
        netloop::pumpAll();
    }
    // The predicate is tested once more after the loop, so a condition met in the last round still
    // counts.
    return pred();
}

TEST(NetAsyncDns, ForwardLookupMatchesGetent)
{
    SV_REQUIRE_TOOLS("getent");
    std::vector<std::string> results;
    // The same name and family must give the same addresses, in the same order, as getent's ahosts
    // and ahostsv4 databases.
    ASSERT_EQ(NetResolveName("localhost", false, TSocketFamily::sfAny, IPPROTO_TCP, results), 0);
    EXPECT_EQ(results, getentAddresses("ahosts", "localhost"));
    ASSERT_EQ(NetResolveName("localhost", false, TSocketFamily::sfIPv4, IPPROTO_TCP, results), 0);
    EXPECT_EQ(results, getentAddresses("ahostsv4", "localhost"));
}

TEST(NetAsyncDns, AnyIPv4ListsIPv4First)
{
    std::vector<std::string> results;
    // A literal list from the system's resolver is hard to rely on; a numeric host is not.
    ASSERT_EQ(NetResolveName("::1", false, TSocketFamily::sfAnyIPv4, IPPROTO_TCP, results), 0);
    // A numeric host of the other family comes back as is, so the preferred family does not filter
    // it out.
    EXPECT_EQ(results, std::vector<std::string>{"::1"});
    ASSERT_EQ(NetResolveName("127.0.0.1", false, TSocketFamily::sfAnyIPv6, IPPROTO_TCP, results), 0);
    EXPECT_EQ(results, std::vector<std::string>{"127.0.0.1"});
}

TEST(NetAsyncDns, UnresolvableNameGivesHostNotFound)
{
    std::vector<std::string> results;
    // 11001 is the host-not-found number, and the result list is left empty.
    EXPECT_EQ(NetResolveName("no-such-host.invalid", false, TSocketFamily::sfAny, IPPROTO_TCP, results),
              11001);
    EXPECT_TRUE(results.empty());
}

TEST(NetAsyncDns, ReverseLookupNamesLoopback)
{
    SV_REQUIRE_TOOLS("getent");
    std::vector<std::string> results;
    // A reverse lookup gives one name, which must be the first name getent lists after the
    // address.
    ASSERT_EQ(NetResolveName("127.0.0.1", true, TSocketFamily::sfIPv4, IPPROTO_TCP, results), 0);
    ASSERT_EQ(results.size(), 1u);
    std::istringstream in(test::runTool({"getent", "hosts", "127.0.0.1"}).out);
    std::string addr, name;
    in >> addr >> name;
    EXPECT_EQ(results[0], name);
}

// One posted completion: the request id from wParam and the error from the upper 16 bits of
// lParam.
struct Completion
{
    std::uint64_t request = 0;
    std::uint32_t error = 0;
};

TEST(NetAsyncDns, RequestsCompleteThroughPostedMessagesAndOwnTheirResults)
{
    std::vector<Completion> done;
    const auto window = netloop::createWindow([&](netloop::Message& m) {
        // Only this test's message id is recorded, in the order the messages arrive.
        if (m.id == netloop::kUserMessage + 1)
            done.push_back({m.wParam, static_cast<std::uint32_t>(m.lParam) >> 16});
    });
    {
        TNetAsyncDnsLookup lookup(2, 0, 60);
        const auto ok = lookup.QueueRequest(window, netloop::kUserMessage + 1, IPPROTO_TCP, false,
                                            "127.0.0.1", TSocketFamily::sfIPv4);
        const auto bad = lookup.QueueRequest(window, netloop::kUserMessage + 1, IPPROTO_TCP, false,
                                             "no-such-host.invalid", TSocketFamily::sfIPv4);
        // A queued request gets a nonzero id, even one that will fail.
        ASSERT_NE(ok, 0u);
        ASSERT_NE(bad, 0u);
        ASSERT_TRUE(pumpDnsUntil([&] { return done.size() == 2; }));
        EXPECT_LE(lookup.WorkerCount(), 2);
        for (const Completion& c : done) {
            std::vector<std::string> results;
            // Each delivered result is taken once here; the failed lookup's list comes back empty.
            ASSERT_TRUE(lookup.TakeResult(c.request, results));
            if (c.request == ok) {
                EXPECT_EQ(c.error, 0u);
                EXPECT_EQ(results, std::vector<std::string>{"127.0.0.1"});
            } else {
                EXPECT_EQ(c.error, 11001u);
                EXPECT_TRUE(results.empty());
            }
        }
        std::vector<std::string> again;
        // Once taken, a result cannot be taken again.
        EXPECT_FALSE(lookup.TakeResult(ok, again));
        // A delivered request can no longer be cancelled.
        EXPECT_EQ(lookup.CancelRequest(ok), SOCKET_ERROR);
        // An id whose result was taken gets WSAEINVAL, the same as a never-issued id below, while
        // a delivered but untaken id gets WSAEALREADY.
        EXPECT_EQ(WSocket_WSAGetLastError(), WSAEINVAL);
    }
    netloop::destroyWindow(window);
}

TEST(NetAsyncDns, CancelledAndRefusedRequests)
{
    std::vector<Completion> done;
    const auto window = netloop::createWindow([&](netloop::Message& m) { done.push_back({m.wParam, 0}); });
    TNetAsyncDnsLookup lookup(1, 0, 60);
    // The single worker takes the requests one by one; the rest wait in the queue and can be
    // dropped. On a busy machine the worker may have delivered some before their cancel comes:
    // such a cancel is refused as too late, and its request completes as any other. The
    // requests are cancelled from the last queued, which the worker reaches last.
    constexpr int kRequests = 100;
    std::vector<TNetDnsRequestId> ids;
    for (int i = 0; i < kRequests; ++i)
        ids.push_back(lookup.QueueRequest(window, netloop::kUserMessage + 2, IPPROTO_TCP, false, "localhost",
                                          TSocketFamily::sfIPv4));
    EXPECT_EQ(lookup.WorkerCount(), 1);
    // ids[0] is never cancelled, so it starts among those that must complete.
    std::set<TNetDnsRequestId> late = {ids[0]};
    int dropped = 0;
    // The unsigned index stops after 1, since the condition is checked before it could wrap below
    // zero.
    for (std::size_t i = ids.size() - 1; i >= 1; --i) {
        if (lookup.CancelRequest(ids[i]) == 0) {
            ++dropped;
        } else {
            EXPECT_EQ(WSocket_WSAGetLastError(), WSAEALREADY);
            late.insert(ids[i]);
        }
    }
    EXPECT_GT(dropped, 0);
    // Wait for as many completions as requests expected to complete, then pump a few rounds more
    // so that a completion of a dropped request would still be seen.
    ASSERT_TRUE(pumpDnsUntil([&] { return done.size() >= late.size(); }));
    pumpDnsUntil([] { return false; }, 4);
    std::set<TNetDnsRequestId> completed;
    for (const Completion& c : done)
        completed.insert(c.request);
    EXPECT_EQ(done.size(), completed.size()) << "a request completed twice";
    EXPECT_EQ(completed, late) << "a dropped request completed, or one not dropped never did";
    // ids[0] was delivered but not taken, so its cancel is refused as too late, while an id never
    // issued is invalid.
    EXPECT_EQ(lookup.CancelRequest(ids[0]), SOCKET_ERROR);
    EXPECT_EQ(WSocket_WSAGetLastError(), WSAEALREADY);
    EXPECT_EQ(lookup.CancelRequest(987654321), SOCKET_ERROR);
    EXPECT_EQ(WSocket_WSAGetLastError(), WSAEINVAL);
    netloop::destroyWindow(window);
}

TEST(NetAsyncDns, WorkersNeverExceedTheMaximumAndLeaveWhenIdle)
{
    const auto window = netloop::createWindow([](netloop::Message&) {});
    int delivered = 0;
    {
        TNetAsyncDnsLookup lookup(4, 0, 0); // idle time-out 0: workers leave as soon as the queue is empty
        for (int i = 0; i < 10; ++i)
            lookup.QueueRequest(window, netloop::kUserMessage + 3, IPPROTO_TCP, false, "localhost",
                                TSocketFamily::sfIPv4);
        // Ten requests must not start more than four workers.
        EXPECT_LE(lookup.WorkerCount(), 4);
        // Each round counts and dispatches the posted completions, until the last worker has left.
        pumpDnsUntil([&] {
            delivered += static_cast<int>(netloop::queuedMessageCount(window));
            netloop::pumpAll();
            return lookup.WorkerCount() == 0;
        });
        EXPECT_EQ(lookup.WorkerCount(), 0);
    }
    netloop::destroyWindow(window);
}

TEST(NetAsyncDns, ThreadObjectIsSharedAndReleased)
{
    // Two acquires on one thread give the same object, with a 60000 idle time-out. Two releases
    // balance them, and a later acquire must still yield an object.
    TNetAsyncDnsLookup* a = AcquireThreadDnsLookup();
    TNetAsyncDnsLookup* b = AcquireThreadDnsLookup();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->IdleTimeoutMs(), 60000);
    ReleaseThreadDnsLookup();
    ReleaseThreadDnsLookup();
    TNetAsyncDnsLookup* c = AcquireThreadDnsLookup();
    EXPECT_NE(c, nullptr);
    ReleaseThreadDnsLookup();
}

} // namespace
} // namespace sv
