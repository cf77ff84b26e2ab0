// netloop: windows, posting, queue bounds, pumps, quit, timers, thread ends and socket watch.
#include "internet/netloop/netloop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <vector>

namespace sv::netloop {
namespace {

constexpr int kPatienceMs = 5000; // upper bound while waiting for something that must come

struct Recorder
{
    std::vector<Message> messages;
    WindowId window = createWindow([this](Message& m) { messages.push_back(m); });
    ~Recorder() { destroyWindow(window); }
};

// Pumps until pred holds for a received message or the patience runs out.
template <class Pred> bool pumpUntil(Recorder& r, Pred pred)
{
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
        for (const Message& m : r.messages)
            if (pred(m)) return true;
        if (waitForInput(10)) pumpAll();
    }
    for (const Message& m : r.messages)
        if (pred(m)) return true;
    return false;
}

TEST(NetLoop, PostAndDispatchInOrder)
{
    Recorder r;
    EXPECT_TRUE(isWindow(r.window));
    for (std::uint64_t i = 1; i <= 3; ++i)
        EXPECT_EQ(postMessage(r.window, kUserMessage + 1, i, -static_cast<std::int64_t>(i)), PostStatus::Ok);
    EXPECT_EQ(queuedMessageCount(r.window), 3U);
    EXPECT_EQ(pumpAll(), PumpResult::Empty);
    ASSERT_EQ(r.messages.size(), 3U);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.messages[i].window, r.window);
        EXPECT_EQ(r.messages[i].wParam, i + 1);
        EXPECT_EQ(r.messages[i].lParam, -static_cast<std::int64_t>(i + 1));
    }
}

TEST(NetLoop, IdsAreNeverReused)
{
    const WindowId a = createWindow([](Message&) {});
    ASSERT_TRUE(destroyWindow(a));
    EXPECT_FALSE(destroyWindow(a));
    const WindowId b = createWindow([](Message&) {});
    EXPECT_GT(b, a);
    EXPECT_FALSE(isWindow(a));
    EXPECT_FALSE(isWindow(0));
    EXPECT_EQ(postMessage(a, kUserMessage, 0, 0), PostStatus::InvalidWindow);
    destroyWindow(b);
}

TEST(NetLoop, DestroyDropsQueuedMessages)
{
    int received = 0;
    const WindowId w = createWindow([&](Message&) { ++received; });
    postMessage(w, kUserMessage, 1, 0);
    postMessage(w, kUserMessage, 2, 0);
    destroyWindow(w);
    pumpAll();
    EXPECT_EQ(received, 0);
}

TEST(NetLoop, FullQueueAnswersQuotaError)
{
    Recorder r;
    setQueueLimit(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(postMessage(r.window, kUserMessage, 0, 0), PostStatus::Ok);
    EXPECT_EQ(postMessage(r.window, kUserMessage, 0, 0), PostStatus::QueueFull);
    EXPECT_EQ(static_cast<std::uint32_t>(PostStatus::QueueFull), 1816U);
    pumpAll();
    EXPECT_EQ(postMessage(r.window, kUserMessage, 0, 0), PostStatus::Ok);
    setQueueLimit(kDefaultQueueLimit);
}

TEST(NetLoop, RemoveMessagesById)
{
    Recorder r;
    postMessage(r.window, kUserMessage + 1, 1, 0);
    postMessage(r.window, kUserMessage + 2, 2, 0);
    postMessage(r.window, kUserMessage + 1, 3, 0);
    EXPECT_EQ(removeMessages(r.window, kUserMessage + 1), 2U);
    pumpAll();
    ASSERT_EQ(r.messages.size(), 1U);
    EXPECT_EQ(r.messages[0].wParam, 2U);
}

TEST(NetLoop, ProceduresMayPumpAgain)
{
    std::vector<int> order;
    WindowId w = 0;
    w = createWindow([&](Message& m) {
        order.push_back(static_cast<int>(m.wParam));
        if (m.wParam == 1) {
            postMessage(w, kUserMessage, 2, 0);
            EXPECT_EQ(pumpOne(), PumpResult::Dispatched); // nested: 2 runs inside 1
            order.push_back(10);
        }
    });
    postMessage(w, kUserMessage, 1, 0);
    pumpAll();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 10}));
    destroyWindow(w);
}

TEST(NetLoop, QuitComesAfterQueuedMessages)
{
    Recorder r;
    postMessage(r.window, kUserMessage, 1, 0);
    postQuitMessage(7);
    EXPECT_EQ(pumpOne(), PumpResult::Dispatched);
    EXPECT_EQ(pumpOne(), PumpResult::Quit);
    EXPECT_EQ(pumpOne(), PumpResult::Empty);
    postMessage(r.window, kUserMessage, 2, 0);
    postQuitMessage(9);
    EXPECT_EQ(runUntilQuit(), 9);
    EXPECT_EQ(r.messages.size(), 2U);
}

TEST(NetLoop, SendMessageRunsNowOnTheOwnerThread)
{
    const WindowId w = createWindow([](Message& m) { m.result = static_cast<std::int64_t>(m.wParam * 2); });
    EXPECT_EQ(sendMessage(w, kUserMessage, 21, 0), 42);
    std::int64_t fromOther = -1;
    std::thread([&] { fromOther = sendMessage(w, kUserMessage, 21, 0); }).join();
    EXPECT_EQ(fromOther, 0);
    destroyWindow(w);
}

TEST(NetLoop, RegisteredMessagesAreStable)
{
    const MessageId a = registerMessage("TESSARON_NET_THREAD_TIMER");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_EQ(registerMessage("TESSARON_NET_THREAD_TIMER"), a);
    EXPECT_NE(registerMessage("SOMETHING_ELSE"), a);
}

TEST(NetLoop, PostsFromAnotherThreadWakeTheLoop)
{
    Recorder r;
    std::thread poster([&] { postMessage(r.window, kUserMessage, 5, 0); });
    ASSERT_TRUE(pumpUntil(r, [](const Message& m) { return m.wParam == 5; }));
    poster.join();
}

TEST(NetLoop, DescriptorTurnsReadableWithWork)
{
    Recorder r;
    pumpAll();
    pollfd p{loopDescriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    postMessage(r.window, kUserMessage, 0, 0);
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    pumpAll();
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST(NetLoop, WindowsEndWithTheirThread)
{
    WindowId w = 0;
    std::thread([&] { w = createWindow([](Message&) {}); }).join();
    EXPECT_NE(w, 0U);
    EXPECT_FALSE(isWindow(w));
    EXPECT_EQ(postMessage(w, kUserMessage, 0, 0), PostStatus::InvalidWindow);
}

TEST(NetLoop, WindowTimers)
{
    Recorder r;
    EXPECT_FALSE(killTimer(r.window, 42));
    ASSERT_TRUE(setTimer(r.window, 42, 5));
    ASSERT_TRUE(pumpUntil(r, [](const Message& m) { return m.id == kTimerMessage && m.wParam == 42; }));

    // Never more than one message per timer waits in the queue.
    r.messages.clear();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waitForInput(0);
        EXPECT_LE(queuedMessageCount(r.window), 1U);
    }
    EXPECT_EQ(queuedMessageCount(r.window), 1U);
    ASSERT_TRUE(killTimer(r.window, 42));
    EXPECT_EQ(queuedMessageCount(r.window), 0U); // its waiting message went with it
    pumpAll();
    EXPECT_TRUE(r.messages.empty());

    bool fromOther = true;
    std::thread([&] { fromOther = setTimer(r.window, 43, 5); }).join();
    EXPECT_FALSE(fromOther);
}

// ---- socket watch ----

struct Socket
{
    int fd = -1;
    explicit Socket(int f = -1) : fd(f) {}
    ~Socket()
    {
        if (fd >= 0) {
            unwatchSocket(fd);
            ::close(fd);
        }
    }
};

int makeSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t listenOn(int fd)
{
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void startConnect(int fd, std::uint16_t port)
{
    sockaddr_in a = loopback(port);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
    socketCalled(fd, SocketCall::Connect);
}

int countEvents(const Recorder& r, int fd, std::uint32_t event)
{
    int n = 0;
    for (const Message& m : r.messages)
        if (m.wParam == static_cast<std::uint64_t>(fd) && selectEvent(m.lParam) == event) ++n;
    return n;
}

const Message* findEvent(const Recorder& r, int fd, std::uint32_t event)
{
    for (const Message& m : r.messages)
        if (m.wParam == static_cast<std::uint64_t>(fd) && selectEvent(m.lParam) == event) return &m;
    return nullptr;
}

// Pumps a little to let anything that would come arrive (used to check that nothing does).
void settle()
{
    for (int i = 0; i < 5; ++i)
        if (waitForInput(20)) pumpAll();
}

constexpr MessageId kSocketMsg = kUserMessage + 7;

struct Connection
{
    Recorder r;
    Socket listener{makeSocket()};
    Socket client{makeSocket()};
    Socket server;

    void open(std::uint32_t clientEvents = kFdAllEvents)
    {
        const std::uint16_t port = listenOn(listener.fd);
        ASSERT_TRUE(watchSocket(listener.fd, r.window, kSocketMsg, kFdAccept));
        ASSERT_TRUE(watchSocket(client.fd, r.window, kSocketMsg, clientEvents));
        startConnect(client.fd, port);
        ASSERT_TRUE(pumpUntil(r, [&](const Message& m) { return selectEvent(m.lParam) == kFdAccept; }));
        server.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        ASSERT_GE(server.fd, 0);
        socketCalled(listener.fd, SocketCall::Accept);
        ASSERT_TRUE(pumpUntil(r, [&](const Message& m) {
            return m.wParam == static_cast<std::uint64_t>(client.fd) && selectEvent(m.lParam) == kFdConnect;
        }));
    }
};

TEST(NetLoopSocket, ConnectThenWriteOnce)
{
    Connection c;
    c.open();
    const Message* connect = findEvent(c.r, c.client.fd, kFdConnect);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->id, kSocketMsg);
    EXPECT_EQ(selectError(connect->lParam), 0U);
    ASSERT_TRUE(pumpUntil(c.r, [&](const Message& m) { return selectEvent(m.lParam) == kFdWrite; }));
    settle();
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdConnect), 1);
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdWrite), 1); // not again without a blocked send
}

TEST(NetLoopSocket, ReadIsReArmedByReceive)
{
    Connection c;
    c.open();
    ASSERT_EQ(::write(c.server.fd, "hello", 5), 5);
    ASSERT_TRUE(pumpUntil(c.r, [&](const Message& m) { return selectEvent(m.lParam) == kFdRead; }));
    ASSERT_EQ(::write(c.server.fd, "world", 5), 5);
    settle();
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdRead), 1); // waits for the next receive

    char buffer[4];
    ASSERT_EQ(::read(c.client.fd, buffer, sizeof(buffer)), 4);
    socketCalled(c.client.fd, SocketCall::Receive);
    ASSERT_TRUE(pumpUntil(c.r, [&](const Message&) { return countEvents(c.r, c.client.fd, kFdRead) == 2; }));
}

TEST(NetLoopSocket, OrderlyCloseAfterAllDataIsRead)
{
    Connection c;
    c.open();
    ASSERT_EQ(::write(c.server.fd, "bye", 3), 3);
    ::close(c.server.fd);
    c.server.fd = -1;
    ASSERT_TRUE(pumpUntil(c.r, [&](const Message& m) { return selectEvent(m.lParam) == kFdRead; }));
    settle();
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdClose), 0); // data still unread

    char buffer[16];
    ASSERT_EQ(::read(c.client.fd, buffer, sizeof(buffer)), 3);
    socketCalled(c.client.fd, SocketCall::Receive);
    ASSERT_TRUE(pumpUntil(c.r, [&](const Message& m) { return selectEvent(m.lParam) == kFdClose; }));
    settle();
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdClose), 1);
    EXPECT_EQ(selectError(findEvent(c.r, c.client.fd, kFdClose)->lParam), 0U);
}

TEST(NetLoopSocket, ResetReportsConnectionReset)
{
    Connection c;
    c.open();
    const linger hard{1, 0};
    ::setsockopt(c.server.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(c.server.fd);
    c.server.fd = -1;
    ASSERT_TRUE(pumpUntil(c.r, [&](const Message& m) { return selectEvent(m.lParam) == kFdClose; }));
    EXPECT_EQ(selectError(findEvent(c.r, c.client.fd, kFdClose)->lParam), 10054U);
    settle();
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdClose), 1);
}

TEST(NetLoopSocket, RefusedConnect)
{
    Recorder r;
    std::uint16_t port;
    {
        Socket probe(makeSocket());
        port = listenOn(probe.fd);
    } // closed: nobody listens there any more
    Socket client(makeSocket());
    ASSERT_TRUE(watchSocket(client.fd, r.window, kSocketMsg, kFdAllEvents));
    startConnect(client.fd, port);
    ASSERT_TRUE(pumpUntil(r, [](const Message& m) { return selectEvent(m.lParam) == kFdConnect; }));
    EXPECT_EQ(selectError(r.messages.front().lParam), 10061U);
    settle();
    EXPECT_EQ(r.messages.size(), 1U); // nothing more after a failed connect
}

TEST(NetLoopSocket, WriteComesBackAfterABlockedSend)
{
    Connection c;
    c.open();
    ASSERT_TRUE(pumpUntil(c.r, [&](const Message& m) { return selectEvent(m.lParam) == kFdWrite; }));
    const std::string chunk(65536, 'x');
    while (::write(c.client.fd, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    socketCalled(c.client.fd, SocketCall::SendWouldBlock);
    settle();
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdWrite), 1); // still full

    std::string sink(1 << 20, '\0');
    for (int i = 0; i < 200 && countEvents(c.r, c.client.fd, kFdWrite) < 2; ++i) {
        while (::read(c.server.fd, sink.data(), sink.size()) > 0) {
        }
        if (waitForInput(10)) pumpAll();
    }
    EXPECT_EQ(countEvents(c.r, c.client.fd, kFdWrite), 2);
}

TEST(NetLoopSocket, UnwatchPurgesQueuedMessages)
{
    Connection c;
    c.open();
    pumpAll();
    c.r.messages.clear();
    ASSERT_EQ(::write(c.server.fd, "x", 1), 1);
    for (int i = 0; i < 500 && queuedMessageCount(c.r.window) == 0; ++i)
        waitForInput(10);
    ASSERT_EQ(queuedMessageCount(c.r.window), 1U);
    unwatchSocket(c.client.fd);
    EXPECT_EQ(queuedMessageCount(c.r.window), 0U);
    pumpAll();
    EXPECT_TRUE(c.r.messages.empty());
}

TEST(NetLoopSocket, WatchEndsWithTheWindow)
{
    Connection c;
    c.open();
    destroyWindow(c.r.window);
    ASSERT_EQ(::write(c.server.fd, "x", 1), 1);
    settle();
    c.r.messages.clear();
    socketCalled(c.client.fd, SocketCall::Receive); // harmless on a watch that is gone
    EXPECT_TRUE(c.r.messages.empty());
}

TEST(NetLoop, WinsockErrorNumbers)
{
    EXPECT_EQ(winsockErrorFromErrno(0), 0U);
    EXPECT_EQ(winsockErrorFromErrno(ECONNREFUSED), 10061U);
    EXPECT_EQ(winsockErrorFromErrno(ECONNRESET), 10054U);
    EXPECT_EQ(winsockErrorFromErrno(ETIMEDOUT), 10060U);
    EXPECT_EQ(winsockErrorFromErrno(EWOULDBLOCK), 10035U);
    EXPECT_EQ(makeSelectReply(kFdClose, 10054), (10054 << 16) | 0x20);
}

TEST(NetLoop, GuiHooks)
{
    EXPECT_FALSE(isGuiThread());
    EXPECT_FALSE(guiIsTerminating());
    int pumped = 0;
    bool terminating = false;
    installGuiHooks({[&] { ++pumped; }, nullptr, [&] { return terminating; }, nullptr});
    EXPECT_TRUE(isGuiThread());
    guiProcessMessages();
    EXPECT_EQ(pumped, 1);
    terminating = true;
    EXPECT_TRUE(guiIsTerminating());
    std::thread([&] {
        EXPECT_FALSE(isGuiThread());
        guiProcessMessages(); // another thread pumps its own loop, not the GUI's
    }).join();
    EXPECT_EQ(pumped, 1);
    EXPECT_FALSE(guiHandleException(std::runtime_error("x")));
    installGuiHooks({});
    EXPECT_FALSE(isGuiThread());
}

} // namespace
} // namespace sv::netloop
