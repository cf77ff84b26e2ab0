// The asynchronous socket against real peers on 127.0.0.1: a Python asyncio server that echoes,
// sinks slowly, closes after N bytes or resets, and our own listening socket.
#include "internet/socket/wsocket.h"

#include "support/loopback_server.h"
#include "support/openssl_server.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace sv {
namespace {

using test::LoopbackServer;
using test::pumpUntil;

// Writes the data to a temporary file and runs sha256sum on it; the first 64 characters of its
// output are the hex digest, which the sink server's reply is compared with.
std::string sha256(const std::string& data)
{
    test::TempDir dir;
    const auto file = dir.path() / "data";
    std::ofstream(file, std::ios::binary) << data;
    const auto r = test::runTool({"sha256sum", file.string()});
    return r.out.substr(0, 64);
}

// Collects what a client socket reports.
struct Client
{
    TWSocket socket;
    std::string received;
    std::vector<std::string> events;
    std::vector<TSocketState> states;
    // The error fields start at -1 so a test can wait for "the event has fired" with >= 0, since
    // the reported codes are unsigned.
    int closedError = -1;
    int connectedError = -1;
    int closedCount = 0;
    int dataSentCount = 0;

    Client()
    {
        socket.OnSessionConnected = [this](TCustomWSocket*, std::uint16_t e) {
            connectedError = e;
            events.push_back("connected " + std::to_string(e));
        };
        socket.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            // Reads at most 64 KiB per notice; a result of zero or less appends nothing.
            char buf[65536];
            const int n = s->Receive(buf, sizeof(buf));
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        };
        socket.OnDataSent = [this](TCustomWSocket*, std::uint16_t) {
            ++dataSentCount;
            events.push_back("sent");
        };
        socket.OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) {
            closedError = e;
            ++closedCount;
            events.push_back("closed " + std::to_string(e));
        };
        socket.OnChangeState = [this](TCustomWSocket*, TSocketState, TSocketState n) { states.push_back(n); };
        socket.OnDnsLookupDone = [this](TCustomWSocket*, std::uint16_t e) {
            events.push_back("dns " + std::to_string(e));
        };
    }

    // Sets address and port, then starts Connect, which for a dotted address returns in
    // wsConnecting and completes from the loop.
    void connect(const std::string& addr, const std::string& port)
    {
        socket.SetAddr(addr);
        socket.SetPort(port);
        socket.Connect();
    }
};

TEST(WSocket, EchoRoundTripAndEventOrder)
{
    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    Client c;
    c.connect("127.0.0.1", server.portText());
    // Connect does not block: right after it the connection is still in progress.
    EXPECT_EQ(c.socket.State(), TSocketState::wsConnecting);
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }));
    EXPECT_EQ(c.connectedError, 0);
    EXPECT_EQ(c.socket.GetPeerAddr(), "127.0.0.1");
    EXPECT_EQ(c.socket.GetPeerPort(), server.portText());
    EXPECT_EQ(c.socket.GetLocalAddr(), "127.0.0.1");

    // The new connection's first write notice fires OnDataSent; waiting for it first means a later
    // rise in the count comes from the send below, not from the connect.
    pumpUntil([&] { return c.dataSentCount > 0; }, 4); // the write event of the new connection
    const int sentBefore = c.dataSentCount;
    EXPECT_EQ(c.socket.SendStr("hello, loopback"), 15);
    // OnDataSent fires only from the loop, never inside Send, so the count is unchanged when
    // SendStr returns the 15 bytes it accepted.
    EXPECT_EQ(c.dataSentCount, sentBefore); // never inside Send
    ASSERT_TRUE(pumpUntil([&] { return c.received.size() == 15; }));
    EXPECT_EQ(c.received, "hello, loopback");
    EXPECT_GT(c.dataSentCount, sentBefore);
    EXPECT_EQ(c.socket.SentTotal(), 15u);
    EXPECT_EQ(c.socket.ReceivedTotal(), 15u);

    // Close works inside the call: the state is wsClosed and OnSessionClosed has fired once before
    // it returns.
    c.socket.Close();
    EXPECT_EQ(c.socket.State(), TSocketState::wsClosed);
    EXPECT_EQ(c.closedCount, 1);
    c.socket.Close(); // a second close does nothing
    pumpUntil([] { return false; }, 3);
    EXPECT_EQ(c.closedCount, 1);
    // wsOpened comes before wsConnecting, because the handle is created before the connect starts.
    const std::vector<TSocketState> expected = {TSocketState::wsOpened, TSocketState::wsConnecting,
                                                TSocketState::wsConnected, TSocketState::wsClosed};
    EXPECT_EQ(c.states, expected);
}

TEST(WSocket, SendsResumeAfterWouldBlockAgainstASlowSink)
{
    LoopbackServer server("sink");
    ASSERT_TRUE(server.ok());
    Client c;
    c.connect("127.0.0.1", server.portText());
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }));
    // 16 MiB is far more than the kernel buffers hold while the sink is not reading, so Send keeps
    // the rest in the socket's own buffer chain and goes on sending on later write notices.
    const std::string data = LoopbackServer::pattern(16 * 1024 * 1024);
    c.dataSentCount = 0;
    c.socket.Send(data.data(), static_cast<int>(data.size()));
    // The sink does not read yet: most of it waits in our chain.
    EXPECT_FALSE(c.socket.AllDataSent());
    EXPECT_GT(c.socket.BufferedByteCount(), 0);
    ASSERT_TRUE(server.releaseSink());
    // Done means the chain is empty and at least one OnDataSent fired after the count was reset.
    ASSERT_TRUE(pumpUntil([&] { return c.socket.AllDataSent() && c.dataSentCount > 0; }, 1200));
    EXPECT_EQ(c.socket.BufferedByteCount(), 0);
    EXPECT_EQ(c.socket.SentTotal(), data.size());
    // Shutting only our write side tells the sink the data has ended; it answers with the length,
    // a space, the digest and a newline, then closes, which arrives as an orderly close with code
    // 0.
    c.socket.ShutDown(SHUT_WR);
    ASSERT_TRUE(pumpUntil([&] { return c.closedCount > 0; }, 1200));
    EXPECT_EQ(c.received, std::to_string(data.size()) + " " + sha256(data) + "\n");
    EXPECT_EQ(c.closedError, 0);
}

TEST(WSocket, ReadsEverythingBeforeAnOrderlyCloseLikeNetcat)
{
    SV_REQUIRE_TOOLS("nc");
    // An odd size spanning many reads, so a read lost around the close would show in the size and
    // the pattern check.
    constexpr std::size_t kBytes = 3 * 1024 * 1024 + 17;
    LoopbackServer server("close " + std::to_string(kBytes));
    ASSERT_TRUE(server.ok());
    Client c;
    c.connect("127.0.0.1", server.portText());
    ASSERT_TRUE(pumpUntil([&] { return c.closedCount > 0; }, 1200));
    EXPECT_EQ(c.closedError, 0);
    EXPECT_EQ(c.received.size(), kBytes);
    EXPECT_EQ(c.received, LoopbackServer::pattern(kBytes));
    EXPECT_EQ(c.socket.State(), TSocketState::wsClosed);

    // nc -d does not read its input, so it only collects what the server sends before closing; its
    // byte count must match ours.
    const auto nc = test::runTool({"nc", "-d", "127.0.0.1", server.portText()});
    EXPECT_EQ(nc.out.size(), c.received.size());
}

TEST(WSocket, PeerResetClosesOnceWithConnectionReset)
{
    LoopbackServer server("reset");
    ASSERT_TRUE(server.ok());
    Client c;
    c.connect("127.0.0.1", server.portText());
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }));
    // The send gives the reset server something to react to; its reset must lead to exactly one
    // close, carrying WSAECONNRESET.
    c.socket.SendStr("x");
    ASSERT_TRUE(pumpUntil([&] { return c.closedCount > 0; }));
    pumpUntil([] { return false; }, 3);
    EXPECT_EQ(c.closedCount, 1);
    EXPECT_EQ(c.closedError, WSAECONNRESET);
    EXPECT_EQ(c.socket.State(), TSocketState::wsClosed);
}

// A send that meets the peer's reset ends the connection as the peer's close does: what the peer
// sent before its reset is read first, then the close comes once, with the reset's code.
TEST(WSocket, ASendThatMeetsAResetReadsWhatThePeerSentFirst)
{
    // A plain listener bound to port 0 so the kernel picks a free port, which getsockname then
    // reads back.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    Client c;
    c.connect("127.0.0.1", std::to_string(ntohs(a.sin_port)));
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }));
    // Accepted only after the client reports connected: the kernel completes the handshake from
    // the accept queue before accept is called.
    const int served = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(served, 0);
    // The client reads nothing until its send has met the reset.
    c.socket.Pause();
    c.socket.SendStr(std::string(1000, 'q'));
    // Waits until the 1000 bytes reached the peer; it then answers and closes without reading
    // them.
    pollfd incoming{served, POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 20000), 1);
    ASSERT_EQ(::send(served, "the answer", 10, 0), 10);
    ::close(served); // unread bytes make it a reset
    // POLLERR on the client's handle shows the reset has arrived, so the next SendStr is sure to
    // meet it.
    pollfd reset{c.socket.HSocket(), POLLERR, 0};
    ASSERT_EQ(::poll(&reset, 1, 20000), 1);
    c.socket.SendStr("more");
    // The send that met the reset must not report the close while the peer's answer is still
    // unread.
    EXPECT_EQ(c.closedCount, 0) << "the close came before what the peer sent was read";
    c.socket.Resume();
    ASSERT_TRUE(pumpUntil([&] { return c.closedCount > 0; }));
    EXPECT_EQ(c.received, "the answer");
    EXPECT_EQ(c.closedError, WSAECONNRESET);
    pumpUntil([] { return false; }, 3);
    EXPECT_EQ(c.closedCount, 1);
    EXPECT_EQ(c.socket.State(), TSocketState::wsClosed);
}

TEST(WSocket, RefusedConnectionIsReportedThroughSessionConnected)
{
    Client c;
    // Connecting to a loopback port with no listener is refused, and the refusal comes through
    // OnSessionConnected with the error code instead of an exception.
    c.connect("127.0.0.1", test::freeLoopbackPort());
    ASSERT_TRUE(pumpUntil([&] { return c.connectedError >= 0; }));
    EXPECT_EQ(c.connectedError, WSAECONNREFUSED);
    EXPECT_EQ(c.socket.State(), TSocketState::wsClosed);
    // WinsockErrorText turns the code into its text.
    EXPECT_EQ(WinsockErrorText(c.connectedError), "Connection refused");
}

TEST(WSocket, SendOnAClosedSocket)
{
    TWSocket s;
    try {
        s.SendStr("x");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        // The default message is the text followed by "(#code in function)", and the exception
        // carries the code and the function name separately.
        EXPECT_STREQ(e.what(), "Socket is not connected (#10057 in Send)");
        EXPECT_EQ(e.ErrorCode, WSAENOTCONN);
        EXPECT_EQ(e.SocketFunction, "Send");
    }
    // wsoNoSendException makes Send return -1 instead of throwing.
    s.SetComponentOptions(wsoNoSendException);
    EXPECT_EQ(s.SendStr("x"), -1);
    // Options are reset to 0 so Send throws again, now in the friendly form "text in function"
    // without the code.
    s.SetSocketErrs(TSocketErrs::wsErrFriendly);
    s.SetComponentOptions(0);
    try {
        s.SendStr("x");
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Socket is not connected in Send");
    }
}

TEST(WSocket, RefusalsOfMisuse)
{
    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    TWSocket s;
    // Runs f and returns the exception's text, or "no exception" when nothing is thrown;
    // exceptions of other types pass through.
    auto message = [&](auto&& f) {
        try {
            f();
        } catch (const ESocketException& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // The checks come in order, port then address then protocol, each reported before the next is
    // looked at.
    EXPECT_EQ(message([&] { s.Connect(); }), "Connect: No Port Specified");
    s.SetPort(server.portText());
    EXPECT_EQ(message([&] { s.Connect(); }), "Connect: No IP Address Specified");
    s.SetAddr("127.0.0.1");
    s.SetProto("");
    EXPECT_EQ(message([&] { s.Connect(); }), "Connect: No Protocol Specified");
    s.SetProto("tcp");
    s.Connect();
    EXPECT_EQ(s.State(), TSocketState::wsConnecting);
    // Once connecting, a second Connect and the setters of address, port, local address and family
    // all refuse.
    EXPECT_EQ(message([&] { s.Connect(); }), "Connect: Socket already in use");
    EXPECT_EQ(message([&] { s.SetAddr("127.0.0.2"); }), "Cannot change Addr if not closed");
    EXPECT_EQ(message([&] { s.SetPort("1"); }), "Cannot change Port if not closed");
    EXPECT_EQ(message([&] { s.SetLocalAddr("127.0.0.1"); }), "Cannot change LocalAddr if not closed");
    EXPECT_EQ(message([&] { s.SetSocketFamily(TSocketFamily::sfIPv6); }),
              "Cannot change SocketFamily when not closed or in DNS lookup");
    // Accept on a socket that is not listening throws with 10022 and names the reason instead of a
    // socket call.
    EXPECT_EQ(message([&] { s.Accept(); }), "Invalid argument (#10022 in not a listening socket)");

    // With OnError assigned nothing is raised.
    int errors = 0;
    // With OnError assigned, the refused second Connect is reported to the handler once and
    // nothing is thrown; Abort then ends the pending connect.
    s.OnError = [&](TCustomWSocket*) { ++errors; };
    s.Connect();
    EXPECT_EQ(errors, 1);
    s.Abort();
    EXPECT_EQ(s.State(), TSocketState::wsClosed);
}

TEST(WSocket, AddressFamilyFollowsTheAddressText)
{
    TWSocket s;
    EXPECT_EQ(s.SocketFamily(), TSocketFamily::sfIPv4);
    // An IPv6 literal switches the family to sfIPv6 only where IPv6 is available; a name or a
    // dotted literal sets it back to sfIPv4.
    s.SetAddr("::1");
    EXPECT_EQ(s.SocketFamily(), NetIPv6Available() ? TSocketFamily::sfIPv6 : TSocketFamily::sfIPv4);
    s.SetAddr("localhost");
    EXPECT_EQ(s.SocketFamily(), TSocketFamily::sfIPv4);
    s.SetAddr("127.0.0.1");
    EXPECT_EQ(s.SocketFamily(), TSocketFamily::sfIPv4);
    // An empty local address becomes the wildcard of its family.
    s.SetLocalAddr("");
    EXPECT_EQ(s.LocalAddr(), "0.0.0.0");
    s.SetLocalAddr6("");
    EXPECT_EQ(s.LocalAddr6(), "::");
    s.SetSendFlags(TSocketSendFlags::wsSendUrgent);
    EXPECT_EQ(s.SendFlags(), TSocketSendFlags::wsSendUrgent);
    EXPECT_EQ(s.ListenBacklog(), 15);
    EXPECT_EQ(s.BufSize(), 1460);
    EXPECT_EQ(s.LingerOnOff(), TSocketLingerOnOff::wsLingerOn);
    EXPECT_EQ(s.Proto(), "tcp");
    EXPECT_EQ(s.LocalPort(), "0");
    EXPECT_EQ(s.ReqVerLow(), 2);
    EXPECT_EQ(s.ReqVerHigh(), 2);
    EXPECT_EQ(s.FlushTimeout(), 60);
}

// Our own server: Listen, accept on OnSessionAvailable, adopt with Dup, talk both ways.
TEST(WSocket, ListenAcceptDupAndTalk)
{
    TWSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    // Port "0" lets the kernel choose; GetLocalPort reads back the chosen port, which is why it
    // cannot be "0".
    listener.Listen();
    ASSERT_EQ(listener.State(), TSocketState::wsListening);
    const std::string port = listener.GetLocalPort();
    ASSERT_NE(port, "0");

    TWSocket served;
    std::string serverGot;
    served.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        const std::string part = s->ReceiveString();
        serverGot += part;
        // The reply goes out only once the accumulated text is exactly "ping", so an arrival split
        // over several notices is still answered once.
        if (serverGot == "ping") s->SendStr("pong");
    };
    listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t error) {
        ASSERT_EQ(error, 0);
        // Accept returns the new handle and Dup adopts it into served, which from then on fires
        // its own events.
        served.Dup(l->Accept());
    };

    Client c;
    c.connect("127.0.0.1", port);
    ASSERT_TRUE(
        pumpUntil([&] { return served.State() == TSocketState::wsConnected && c.connectedError == 0; }));
    c.socket.SendStr("ping");
    ASSERT_TRUE(pumpUntil([&] { return c.received == "pong"; }));
    EXPECT_EQ(served.GetPeerAddr(), "127.0.0.1");

    // The server side closes: the client reads the end and reports it once.
    served.Close();
    ASSERT_TRUE(pumpUntil([&] { return c.closedCount == 1; }));
    EXPECT_EQ(c.closedError, 0);

    // A second listener on the same port is refused with the friendly text.
    TWSocket second;
    // In friendly mode the address-in-use error becomes a message naming the address and port, and
    // the failed Listen leaves the socket closed.
    second.SetSocketErrs(TSocketErrs::wsErrFriendly);
    second.SetAddr("127.0.0.1");
    second.SetPort(port);
    try {
        second.Listen();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()), "Another server is already listening on 127.0.0.1:" + port);
        EXPECT_EQ(e.ErrorCode, WSAEADDRINUSE);
    }
    EXPECT_EQ(second.State(), TSocketState::wsClosed);
}

TEST(WSocket, LingerAndKeepAliveReachTheKernel)
{
    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    TWSocket s;
    s.SetAddr("127.0.0.1");
    s.SetPort(server.portText());
    s.SetLingerOnOff(TSocketLingerOnOff::wsLingerOn);
    // The linger timeout reaches SO_LINGER unchanged, in seconds.
    s.SetLingerTimeout(7);
    s.SetKeepAliveOnOff(TSocketKeepAliveOnOff::wsKeepAliveOnCustom);
    // Keep-alive values are given in milliseconds and land in the kernel as seconds: 30000 becomes
    // 30 and 1500 becomes 2, so the half second is not dropped.
    s.SetKeepAliveTime(30000);
    s.SetKeepAliveInterval(1500);
    s.SetComponentOptions(wsoTcpNoDelay);
    // Connect sets all these options on the new handle before returning, so they can be read at
    // once without pumping.
    s.Connect();
    linger l{};
    socklen_t len = sizeof(l);
    ASSERT_EQ(::getsockopt(s.HSocket(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 7);
    int v = 0;
    len = sizeof(v);
    ::getsockopt(s.HSocket(), SOL_SOCKET, SO_KEEPALIVE, &v, &len);
    EXPECT_EQ(v, 1);
    ::getsockopt(s.HSocket(), IPPROTO_TCP, TCP_KEEPIDLE, &v, &len);
    EXPECT_EQ(v, 30);
    ::getsockopt(s.HSocket(), IPPROTO_TCP, TCP_KEEPINTVL, &v, &len);
    EXPECT_EQ(v, 2);
    ::getsockopt(s.HSocket(), IPPROTO_TCP, TCP_NODELAY, &v, &len);
    EXPECT_EQ(v, 1);
    EXPECT_GT(s.SendBufferSize(), 0);
    EXPECT_GT(s.ReceiveBufferSize(), 0);
    s.Abort();
}

TEST(WSocket, OptionsWithoutALinuxCounterpartReportAnError)
{
    TWSocket exclusive;
    exclusive.SetAddr("127.0.0.1");
    exclusive.SetPort("0");
    // Each of these three options has no Linux counterpart: Listen or Connect throws with an error
    // code and the name of the call that could not be made.
    exclusive.SetExclusiveAddr(true);
    try {
        exclusive.Listen();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode, WSAENOPROTOOPT);
        EXPECT_EQ(e.SocketFunction, "setsockopt(SO_EXCLUSIVEADDRUSE)");
    }

    TWSocket capture;
    capture.SetAddr("127.0.0.1");
    capture.SetPort("0");
    capture.SetProto("raw_icmp");
    capture.SetComponentOptions(wsoSIO_RCVALL);
    try {
        capture.Listen();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode, WSAEOPNOTSUPP);
        EXPECT_EQ(e.SocketFunction, "WSAIoctl(SIO_RCVALL)");
    }

    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    TWSocket notify;
    notify.SetAddr("127.0.0.1");
    notify.SetPort(server.portText());
    notify.SetComponentOptions(wsoNotifyAddressListChange);
    try {
        notify.Connect();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.ErrorCode, WSAEOPNOTSUPP);
        EXPECT_EQ(e.SocketFunction, "Connect: SetAddressListChangeNotification");
    }
}

TEST(WSocket, DatagramsBothWays)
{
    TWSocket receiver;
    receiver.SetAddr("127.0.0.1");
    receiver.SetPort("0");
    receiver.SetProto("udp");
    // For udp, Listen binds the socket and enters wsListening with no connection; each datagram
    // arrives through OnDataAvailable.
    receiver.Listen();
    ASSERT_EQ(receiver.State(), TSocketState::wsListening);
    std::string got;
    receiver.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        sockaddr_in from{};
        int len = sizeof(from);
        char buf[2048];
        // ReceiveFrom also fills in the sender's address; got keeps only the latest datagram.
        const int n = s->ReceiveFrom(buf, sizeof(buf), from, len);
        if (n > 0) got.assign(buf, static_cast<std::size_t>(n));
    };
    TWSocket sender;
    sender.SetAddr("127.0.0.1");
    sender.SetPort(receiver.GetLocalPort());
    sender.SetProto("udp");
    // A udp Connect has no handshake, so the socket is connected as soon as Connect returns.
    sender.Connect();
    EXPECT_EQ(sender.State(), TSocketState::wsConnected);
    sender.SendStr("datagram");
    ASSERT_TRUE(pumpUntil([&] { return got == "datagram"; }));
}

TEST(WSocket, ExceptionsInHandlersReachTheBackgroundHandler)
{
    TWSocket s;
    std::string seen;
    bool aborted = false;
    // Exceptions thrown while a message is handled reach this handler; setting canClose lets the
    // socket's owner be aborted, which the test checks through OwnerAbort.
    s.SetOnBgException([&](TNetWndControl*, const std::exception& e, bool& canClose) {
        seen = e.what();
        canClose = true;
    });
    s.OwnerAbort = [&](const std::exception&) { aborted = true; };
    const netloop::WindowId window = s.Handle();
    // Posts the socket's test message to its own window; handling it throws, and the loop passes
    // the exception to the handler.
    netloop::postMessage(window, s.MsgTestException(), 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "Test exception in WSocket");
    EXPECT_TRUE(aborted);
}

TEST(WSocket, CloseLaterClosesFromTheLoop)
{
    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    Client c;
    c.connect("127.0.0.1", server.portText());
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }));
    // CloseLater only queues the close: the socket stays connected until the loop handles it.
    c.socket.CloseLater();
    EXPECT_EQ(c.socket.State(), TSocketState::wsConnected);
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed; }));
    EXPECT_EQ(c.closedCount, 1);
}

TEST(WSocket, CounterRecordsTheConnection)
{
    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    Client c;
    // The counter is created before Connect so it records the connection's tick and time.
    c.socket.CreateCounter();
    ASSERT_NE(c.socket.Counter(), nullptr);
    c.connect("127.0.0.1", server.portText());
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }));
    EXPECT_NE(c.socket.Counter()->ConnectedTick, 0u);
    EXPECT_GT(c.socket.Counter()->ConnectTime, 40000.0); // after 2009 in days since 1899-12-30
    c.socket.SendStr("abc");
    ASSERT_TRUE(pumpUntil([&] { return c.received == "abc"; }));
    // After traffic the last-alive tick is at or after the connect tick.
    EXPECT_GE(c.socket.Counter()->LastAliveTick(), c.socket.Counter()->ConnectedTick);
}

} // namespace
} // namespace sv

namespace sv {
namespace {

// A handler that reads nothing must not hang the loop; unclaimed data (no handler) is discarded.
TEST(WSocket, DataLeftUnreadDoesNotSpinAndUnclaimedDataIsDiscarded)
{
    constexpr std::size_t kBytes = 5000;
    LoopbackServer server("close " + std::to_string(kBytes));
    ASSERT_TRUE(server.ok());
    TWSocket s;
    int calls = 0;
    // Counts the notices but never reads.
    s.OnDataAvailable = [&](TCustomWSocket*, std::uint16_t) { ++calls; };
    s.SetAddr("127.0.0.1");
    s.SetPort(server.portText());
    s.Connect();
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    EXPECT_EQ(s.ReceivedTotal(), 0u);
    pumpUntil([] { return false; }, 4);
    EXPECT_EQ(calls, 1);         // as with Winsock, no new notice until someone reads
    s.OnDataAvailable = nullptr; // from now on nobody claims it
    char first;
    // Reading one byte re-arms the notice; with no handler left, the rest is read and discarded by
    // the socket itself, so ReceivedTotal reaches kBytes and the close is reported.
    ASSERT_EQ(s.Receive(&first, 1), 1); // reading re-arms the notice
    bool closed = false;
    s.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { closed = true; };
    ASSERT_TRUE(pumpUntil([&] { return closed; }));
    EXPECT_EQ(s.ReceivedTotal(), kBytes);
}

} // namespace
} // namespace sv

namespace sv {
namespace {

TEST(WSocket, IPv6LoopbackListenAndConnect)
{
    // The test needs a working IPv6 loopback.
    if (!NetIPv6Available()) GTEST_SKIP() << "no IPv6 here";
    TWSocket listener;
    listener.SetAddr("::1");
    EXPECT_EQ(listener.SocketFamily(), TSocketFamily::sfIPv6);
    listener.SetPort("0");
    listener.Listen();
    ASSERT_EQ(listener.State(), TSocketState::wsListening);
    EXPECT_EQ(listener.GetLocalAddr(), "::1");
    TWSocket served;
    // Echoes back whatever it reads.
    served.OnDataAvailable = [](TCustomWSocket* s, std::uint16_t) { s->SendStr(s->ReceiveString()); };
    listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { served.Dup(l->Accept()); };

    std::string got;
    TWSocket c;
    c.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) { got += s->ReceiveString(); };
    c.SetAddr("::1");
    c.SetPort(listener.GetLocalPort());
    c.Connect();
    ASSERT_TRUE(pumpUntil([&] { return c.State() == TSocketState::wsConnected; }));
    // The resolved address keeps the literal in compressed form.
    EXPECT_EQ(c.ResolvedAddr(), "::1");
    EXPECT_EQ(c.GetPeerAddr(), "::1");
    c.SendStr("six");
    ASSERT_TRUE(pumpUntil([&] { return got == "six"; }));
}

// A socket moved to another thread keeps working there: its notices follow its new window.
TEST(WSocket, DetachAndAttachToAnotherThread)
{
    LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    // On the heap so both threads use the same socket; it is deleted only after being attached
    // back to this thread and closed.
    auto* s = new TWSocket;
    std::string got;
    s->OnDataAvailable = [&](TCustomWSocket* sock, std::uint16_t) { got += sock->ReceiveString(); };
    s->SetAddr("127.0.0.1");
    s->SetPort(server.portText());
    s->Connect();
    ASSERT_TRUE(pumpUntil([&] { return s->State() == TSocketState::wsConnected; }));
    // Detaching here lets the worker attach; the worker detaches again before it ends so this
    // thread can attach once more.
    s->ThreadDetach();
    bool ok = false;
    std::thread worker([&] {
        s->ThreadAttach();
        s->SendStr("moved");
        // The worker's own pump delivers the echo, because after ThreadAttach the socket's notices
        // go to the worker's window.
        ok = pumpUntil([&] { return got == "moved"; });
        s->ThreadDetach();
    });
    worker.join();
    EXPECT_TRUE(ok);
    s->ThreadAttach();
    s->Close();
    delete s;
}

} // namespace
} // namespace sv

namespace sv {
namespace {

// Abort resets the connection: the peer learns of it as a reset, not an orderly close.
TEST(WSocket, AbortResetsTheConnection)
{
    TWSocket listener;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.Listen();
    TWSocket served;
    int servedClosed = -1;
    served.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t e) { servedClosed = e; };
    listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { served.Dup(l->Accept()); };
    TWSocket c;
    int clientClosed = 0;
    c.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { ++clientClosed; };
    c.SetAddr("127.0.0.1");
    c.SetPort(listener.GetLocalPort());
    c.Connect();
    ASSERT_TRUE(pumpUntil([&] {
        return c.State() == TSocketState::wsConnected && served.State() == TSocketState::wsConnected;
    }));
    // Abort closes at once and fires the client's close within the call; the served side sees
    // WSAECONNRESET instead of 0.
    c.Abort();
    EXPECT_EQ(c.State(), TSocketState::wsClosed);
    EXPECT_EQ(clientClosed, 1);
    ASSERT_TRUE(pumpUntil([&] { return servedClosed >= 0; }));
    EXPECT_EQ(servedClosed, WSAECONNRESET);
}

// A handler of the close that opens the next connection at once keeps it: the end of the old
// connection neither resets the new handle nor closes it, and the new one reports its own close.
// Both ways a close reaches the handler: the application's Close, and the peer's close (where the
// handler closes the old connection itself before connecting again).
TEST(WSocket, ReconnectFromTheCloseHandlerKeepsTheNewConnection)
{
    LoopbackServer echo("echo");
    LoopbackServer closing("close 4");
    ASSERT_TRUE(echo.ok());
    ASSERT_TRUE(closing.ok());
    for (const bool peerCloses : {false, true}) {
        SCOPED_TRACE(peerCloses ? "peer closes" : "application closes");
        Client c;
        // Cleared so events holds only connect and close notices.
        c.socket.OnDataSent = nullptr;
        c.socket.OnSessionClosed = [&](TCustomWSocket* s, std::uint16_t e) {
            ++c.closedCount;
            c.events.push_back("closed " + std::to_string(e));
            // Only the first close reconnects; the second comes from the test's own final Close.
            if (c.closedCount > 1) return;
            // After the peer's close the socket is already closed when the handler runs, so it is
            // closed here only when it is not.
            if (s->State() != TSocketState::wsClosed) s->Close();
            c.connect("127.0.0.1", echo.portText());
        };
        c.connect("127.0.0.1", peerCloses ? closing.portText() : echo.portText());
        ASSERT_TRUE(pumpUntil([&] { return c.connectedError >= 0; }));
        ASSERT_EQ(c.connectedError, 0);
        if (!peerCloses) c.socket.Close();
        ASSERT_TRUE(pumpUntil([&] { return c.closedCount == 1; }));
        // The new connection must get to wsConnected, showing the end of the old one did not tear
        // it down.
        ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }, 100));
        c.received.clear();
        c.socket.SendStr("again");
        ASSERT_TRUE(pumpUntil([&] { return c.received == "again"; }, 100));
        c.socket.Close();
        // The final Close reports the new connection's end once, inside the call.
        EXPECT_EQ(c.closedCount, 2);
        const std::vector<std::string> expected = {"connected 0", "closed 0", "connected 0", "closed 0"};
        EXPECT_EQ(c.events, expected);
    }
}

// The peer's close reaches the handler with the handle already closed: a handler that connects
// again at once, without closing first, gets its new connection.
TEST(WSocket, PeerCloseEndsTheHandleBeforeTheCloseEvent)
{
    LoopbackServer echo("echo");
    LoopbackServer closing("close 4");
    ASSERT_TRUE(echo.ok());
    ASSERT_TRUE(closing.ok());
    Client c;
    c.socket.OnDataSent = nullptr;
    // Filled from inside the handler: the state and handle as they were when the peer's close was
    // reported.
    TSocketState stateAtClose = TSocketState::wsInvalidState;
    int handleAtClose = 0;
    c.socket.OnSessionClosed = [&](TCustomWSocket* s, std::uint16_t e) {
        ++c.closedCount;
        c.events.push_back("closed " + std::to_string(e));
        if (c.closedCount > 1) return;
        stateAtClose = s->State();
        handleAtClose = s->HSocket();
        c.connect("127.0.0.1", echo.portText());
    };
    c.connect("127.0.0.1", closing.portText());
    ASSERT_TRUE(pumpUntil([&] { return c.closedCount == 1; }));
    EXPECT_EQ(stateAtClose, TSocketState::wsClosed);
    // The handle is already released when the handler runs.
    EXPECT_EQ(handleAtClose, INVALID_SOCKET);
    EXPECT_EQ(c.received, LoopbackServer::pattern(4)); // read before the close was reported
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsConnected; }, 100));
    c.received.clear();
    c.socket.SendStr("again");
    ASSERT_TRUE(pumpUntil([&] { return c.received == "again"; }, 100));
    c.socket.Close();
    const std::vector<std::string> expected = {"connected 0", "closed 0", "connected 0", "closed 0"};
    EXPECT_EQ(c.events, expected);
}

// Whether the connection an event was fired for is still the current one after its handlers ran:
// only a handler that begins a connection (connects, listens or adopts a handle) makes it another;
// one that closes it, or does nothing, leaves the caller its own connection to finish.
TEST(WSocket, SameConnectionAfterAHandlerThatBeganNoOther)
{
    // Re-exports SameConnectionAfter as public so the test can call it on a real socket.
    struct Probe : TWSocket
    {
        using TCustomWSocket::SameConnectionAfter;
    };
    LoopbackServer echo("echo");
    ASSERT_TRUE(echo.ok());
    // Each handler paired with whether the connection must still count as the same once it has
    // run.
    const struct
    {
        const char* what;
        std::function<void(TWSocket&)> handler;
        bool same;
    } cases[] = {
        {"does nothing", [](TWSocket&) {}, true},
        {"closes", [](TWSocket& s) { s.Close(); }, true},
        {"connects again",
         [&](TWSocket& s) {
             s.Close();
             s.SetAddr("127.0.0.1");
             s.SetPort(echo.portText());
             s.Connect();
         },
         false},
        {"listens",
         [](TWSocket& s) {
             s.Close();
             s.SetAddr("127.0.0.1");
             s.SetPort("0");
             s.Listen();
         },
         false},
        {"adopts a handle", [](TWSocket& s) { s.Dup(::socket(AF_INET, SOCK_STREAM, 0)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe;
        probe.SetAddr("127.0.0.1");
        probe.SetPort(echo.portText());
        probe.Connect();
        ASSERT_TRUE(pumpUntil([&] { return probe.State() == TSocketState::wsConnected; }));
        // SameConnectionAfter runs the handler and returns whether the socket's connection is
        // still the one that was current before it.
        EXPECT_EQ(probe.SameConnectionAfter([&] { c.handler(probe); }), c.same);
        // Ends whatever each case left open: the first connection, a new connection, a listener or
        // an adopted handle.
        probe.Close();
    }
}

} // namespace
} // namespace sv
