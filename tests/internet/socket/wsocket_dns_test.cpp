// Name look-up of the asynchronous socket.
#include "internet/socket/wsocket.h"

#include "support/loopback_server.h"
#include "support/tools.h"

#include <gtest/gtest.h>
#include <sstream>

namespace sv {
namespace {

using test::LoopbackServer;
using test::pumpUntil;

// Records each DNS-done and connect notice as the text "dns <code>" or "connected <code>", in the
// order they fire, plus every new state, so a test can compare a whole sequence with one
// EXPECT_EQ. The handlers capture this, so they always write into the Probe that set them.
struct Probe
{
    TWSocket socket;
    std::vector<std::string> events;
    std::vector<TSocketState> states;

    Probe()
    {
        socket.OnDnsLookupDone = [this](TCustomWSocket*, std::uint16_t e) {
            events.push_back("dns " + std::to_string(e));
        };
        socket.OnSessionConnected = [this](TCustomWSocket*, std::uint16_t e) {
            events.push_back("connected " + std::to_string(e));
        };
        // Only the new state is kept; the previous one is dropped.
        socket.OnChangeState = [this](TCustomWSocket*, TSocketState, TSocketState n) { states.push_back(n); };
    }
};

TEST(WSocketDns, LookupOfLocalhostMatchesGetent)
{
    SV_REQUIRE_TOOLS("getent");
    Probe p;
    p.socket.DnsLookup("localhost");
    // A name is looked up asynchronously: the event arrives only while the loop is pumped, and
    // code 0 means success.
    ASSERT_TRUE(pumpUntil([&] { return !p.events.empty(); }));
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 0"});
    std::vector<std::string> expected;
    std::istringstream in(test::runTool({"getent", "ahostsv4", "localhost"}).out);
    std::string line;
    while (std::getline(in, line)) {
        const std::string addr = line.substr(0, line.find(' '));
        if (std::find(expected.begin(), expected.end(), addr) == expected.end()) expected.push_back(addr);
    }
    EXPECT_EQ(p.socket.DnsResultList(), expected);
    // DnsResult is the first entry of DnsResultList; front() needs getent to have printed at least
    // one line.
    EXPECT_EQ(p.socket.DnsResult(), expected.front());
}

TEST(WSocketDns, UnresolvableNameGivesHostNotFound)
{
    Probe p;
    p.socket.DnsLookup("no-such-host.invalid");
    ASSERT_TRUE(pumpUntil([&] { return !p.events.empty(); }));
    // 11001 is the code the synchronous connect test below shows with the text "Host not found".
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 11001"});
    EXPECT_TRUE(p.socket.DnsResultList().empty());
}

TEST(WSocketDns, LiteralsAnswerAtOnceExceptAllOnes)
{
    Probe p;
    // A literal, even with spaces around it, is answered inside DnsLookup itself: the event is
    // already recorded without pumping, and the result has the spaces trimmed.
    p.socket.DnsLookup(" 127.0.0.1 ");
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 0"});
    EXPECT_EQ(p.socket.DnsResult(), "127.0.0.1");

    p.events.clear();
    // The all-ones literal is the exception: it goes through the asynchronous look-up, so nothing
    // is recorded until the loop is pumped.
    p.socket.DnsLookup("255.255.255.255");
    EXPECT_TRUE(p.events.empty()); // asked through the asynchronous look-up
    ASSERT_TRUE(pumpUntil([&] { return !p.events.empty(); }));
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 0"});
    EXPECT_EQ(p.socket.DnsResult(), "255.255.255.255");

    if (NetIPv6Available()) {
        p.events.clear();
        // With sfAny the IPv6 literal is accepted and answered at once, in compressed form:
        // "0:0::1" gives "::1".
        p.socket.SetSocketFamily(TSocketFamily::sfAny);
        p.socket.DnsLookup("0:0::1");
        EXPECT_EQ(p.events, std::vector<std::string>{"dns 0"});
        EXPECT_EQ(p.socket.DnsResult(), "::1");
    }
}

TEST(WSocketDns, EmptyHostRaisesAndStillReports)
{
    Probe p;
    try {
        // An empty name throws, but the done event with 10022 has already fired before the
        // exception leaves DnsLookup.
        p.socket.DnsLookup("");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "DNS lookup: invalid host name.");
    }
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 10022"});
    p.events.clear();
    try {
        p.socket.ReverseDnsLookup("");
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Reverse DNS Lookup: Invalid host name.");
    }
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 10022"});
}

TEST(WSocketDns, CancelReportsInterruptedAndClosesALookingUpSocket)
{
    Probe p;
    // With wsoAsyncDnsLookup, Connect to a name starts a look-up and returns in wsDnsLookup
    // instead of resolving inside the call.
    p.socket.SetComponentOptions(wsoAsyncDnsLookup);
    p.socket.SetAddr("localhost");
    p.socket.SetPort("1");
    p.socket.Connect();
    ASSERT_EQ(p.socket.State(), TSocketState::wsDnsLookup);
    // Cancelling fires the done event with 10004 and closes the socket, both before
    // CancelDnsLookup returns.
    p.socket.CancelDnsLookup();
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 10004"});
    EXPECT_EQ(p.socket.State(), TSocketState::wsClosed);
    // Pumping afterwards shows the late answer of the cancelled look-up is dropped, not reported
    // as a second event.
    pumpUntil([] { return false; }, 6); // the cancelled result never arrives
    EXPECT_EQ(p.events.size(), 1u);
}

TEST(WSocketDns, ConnectWaitsForTheLookup)
{
    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    Probe p;
    p.socket.SetComponentOptions(wsoAsyncDnsLookup);
    p.socket.SetAddr("localhost");
    p.socket.SetPort(server.portText());
    p.socket.Connect();
    EXPECT_EQ(p.socket.State(), TSocketState::wsDnsLookup);
    ASSERT_TRUE(pumpUntil([&] { return p.socket.State() == TSocketState::wsConnected; }));
    // The look-up result is reported first, then the connect result; the first state change is
    // into wsDnsLookup.
    EXPECT_EQ(p.events, (std::vector<std::string>{"dns 0", "connected 0"}));
    EXPECT_EQ(p.states.front(), TSocketState::wsDnsLookup);
    EXPECT_EQ(p.socket.ResolvedAddr(), "127.0.0.1");

    // A dotted literal needs no look-up.
    Probe q;
    q.socket.SetComponentOptions(wsoAsyncDnsLookup);
    q.socket.SetAddr("127.0.0.1");
    q.socket.SetPort(server.portText());
    q.socket.Connect();
    // A dotted address skips wsDnsLookup and fires no dns event, even with the asynchronous
    // option.
    EXPECT_EQ(q.socket.State(), TSocketState::wsConnecting);
    ASSERT_TRUE(pumpUntil([&] { return q.socket.State() == TSocketState::wsConnected; }));
    EXPECT_EQ(q.events, std::vector<std::string>{"connected 0"});
}

TEST(WSocketDns, FailedLookupFailsTheConnectWithoutAnException)
{
    Probe p;
    p.socket.SetComponentOptions(wsoAsyncDnsLookup);
    p.socket.SetAddr("no-such-host.invalid");
    p.socket.SetPort("80");
    p.socket.Connect();
    ASSERT_TRUE(pumpUntil([&] { return p.events.size() == 2; }));
    // A failed asynchronous look-up reports its code twice, as the dns result and then as the
    // connect result, and leaves the socket closed without throwing.
    EXPECT_EQ(p.events, (std::vector<std::string>{"dns 11001", "connected 11001"}));
    EXPECT_EQ(p.socket.State(), TSocketState::wsClosed);
}

TEST(WSocketDns, SynchronousConnectToAnUnknownHostRaises)
{
    TWSocket s;
    s.SetAddr("no-such-host.invalid");
    s.SetPort("80");
    try {
        // Without the option Connect resolves inside the call and throws; the message joins the
        // calling function, the host and the code.
        s.Connect();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()), "connect: Winsock Resolve Host: Cannot convert host address "
                                         "'no-such-host.invalid' - Host not found (#11001)");
    }
}

TEST(WSocketDns, ReverseLookupsNameTheLoopback)
{
    SV_REQUIRE_TOOLS("getent");
    // getent hosts prints the address and then the name, so the second word is the name the
    // reverse look-ups must give.
    std::istringstream in(test::runTool({"getent", "hosts", "127.0.0.1"}).out);
    std::string addr, name;
    in >> addr >> name;

    Probe p;
    p.socket.ReverseDnsLookup("127.0.0.1");
    ASSERT_TRUE(pumpUntil([&] { return !p.events.empty(); }));
    EXPECT_EQ(p.events, std::vector<std::string>{"dns 0"});
    EXPECT_EQ(p.socket.DnsResult(), name);

    Probe q;
    // The synchronous form fires the same event before it returns, so no pumping is needed.
    q.socket.ReverseDnsLookupSync("127.0.0.1");
    EXPECT_EQ(q.events, std::vector<std::string>{"dns 0"});
    EXPECT_EQ(q.socket.DnsResult(), name);
}

} // namespace
} // namespace sv
