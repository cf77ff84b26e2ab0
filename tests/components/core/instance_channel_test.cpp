#include "components/core/instance_channel.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sv {
namespace {

TEST(InstanceChannelTest, MessagesAndAnswers)
{
    test::TempDir dir;
    InstanceListener listener((dir / "a.sock").string());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(listener.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceMessage query{InstanceMessageType::Query, 0, 0, 0, {}};
        const auto answer = SendInstanceMessage(listener.Path(), query);
        InstanceMessage data{InstanceMessageType::CopyData, 7, 0, 0, std::string(1000, 'x')};
        const auto ack = SendInstanceMessage(listener.Path(), data);
        ::_exit(answer && answer->type == InstanceMessageType::Answer && answer->a == 1 && ack ? 0 : 1);
    }
    std::vector<InstanceMessage> got;
    while (got.size() < 2) {
        listener.WaitAndDispatch(20000, [&](const InstanceMessage& m) -> std::optional<InstanceMessage> {
            got.push_back(m);
            if (m.type == InstanceMessageType::Query)
                return InstanceMessage{InstanceMessageType::Answer, 1, 0, 0, {}};
            return InstanceMessage{InstanceMessageType::Ack, 0, 0, 0, {}};
        });
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got[1].a, 7);
    EXPECT_EQ(got[1].payload, std::string(1000, 'x'));
    EXPECT_EQ(got[1].senderPid, static_cast<std::uint32_t>(child));
}

TEST(InstanceChannelTest, OversizedAndMalformedMessagesAreDropped)
{
    test::TempDir dir;
    InstanceListener listener((dir / "b.sock").string());
    InstanceMessage big{InstanceMessageType::CopyData, 1, 0, 0, std::string(kMaxInstanceMessage + 1, 'y')};
    EXPECT_FALSE(SendInstanceMessage(listener.Path(), big)); // refused before sending

    // A raw peer that claims a huge payload, then one that sends garbage.
    for (const std::string& raw : {std::string("SVAI\x04\0\0\0\0\0\0\0\0\0\0\0\xff\xff\xff\x7f", 20),
                                   std::string("GET / HTTP/1.0\r\n\r\n")}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ::strcpy(address.sun_path, listener.Path().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
        ::shutdown(fd, SHUT_WR);
        int calls = 0;
        listener.WaitAndDispatch(20000, [&](const InstanceMessage&) -> std::optional<InstanceMessage> {
            ++calls;
            return std::nullopt;
        });
        EXPECT_EQ(calls, 0);
        ::close(fd);
    }
}

TEST(InstanceChannelTest, PeerOfAnotherUserIsRefused)
{
    EXPECT_TRUE(IsAcceptablePeer(::geteuid()));
    EXPECT_FALSE(IsAcceptablePeer(::geteuid() + 1));
    if (::geteuid() != 0) GTEST_SKIP() << "switching user needs root; the credential check is covered above";

    // A folder and socket anyone may reach, so only the credential check stands in the way.
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    InstanceListener listener((dir / "c.sock").string());
    ::chmod(listener.Path().c_str(), 0666);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // From the other user's side our listener is "another user" too: nothing is sent.
        const auto answer = SendInstanceMessage(listener.Path(), {InstanceMessageType::Query, 0, 0, 0, {}});
        if (answer) ::_exit(1);
        // Talk raw, skipping our own client's check, to reach the listener's check.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ::strcpy(address.sun_path, listener.Path().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        const std::string raw("SVAI\x04\0\0\0\x01\0\0\0\0\0\0\0\x02\0\0\0ab", 22);
        // The listener may refuse before the bytes go out; a failed send is a refusal too.
        if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
        char c;
        ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 4); // closed (or reset) without an answer
    }
    // Two connections arrive: our client's (which then gives up by itself) and the raw one.
    int calls = 0;
    for (int round = 0; round < 10 && listener.RefusedPeers() < 2; ++round) {
        listener.WaitAndDispatch(20000, [&](const InstanceMessage&) -> std::optional<InstanceMessage> {
            ++calls;
            return std::nullopt;
        });
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: answered across users, 2: could not connect, 3: could not switch user";
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(listener.RefusedPeers(), 2);
}

} // namespace
} // namespace sv
