// Line mode against our own listening socket on 127.0.0.1: the peer's sends decide where the
// reads fall, and the test reads the lines the client hands out.
#include "internet/socket/wsocket.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sv {
namespace {

using test::pumpUntil;

// The line socket, with the count of bytes its line layer moved within its buffer.
class LineClient : public TWSocket
{
public:
    using TCustomLineWSocket::LineBytesMoved;
};

// A connected pair: `peer` is the accepted end, `client` runs in line mode and records each
// delivery (a line in line mode, a raw read otherwise).
struct LinePair
{
    TWSocket listener;
    TWSocket peer;
    LineClient client;
    std::vector<std::string> lines;
    std::string raw;
    std::string peerGot;
    int closed = 0;

    LinePair()
    {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](TCustomWSocket* l, std::uint16_t) { peer.Dup(l->Accept()); };
        listener.Listen();
        peer.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) { peerGot += s->ReceiveString(); };
        client.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            if (client.LineSplit())
                lines.push_back(s->ReceiveString());
            else
                raw += s->ReceiveString();
        };
        client.OnSessionClosed = [this](TCustomWSocket*, std::uint16_t) { ++closed; };
        client.SetLineSplit(true);
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.GetLocalPort());
        client.Connect();
        connected = pumpUntil([this] {
            return peer.State() == TSocketState::wsConnected && client.State() == TSocketState::wsConnected;
        });
    }

    // Sends bytes from the peer and waits until the client buffered or handed out all of them.
    bool deliver(const std::string& bytes)
    {
        std::size_t before = handedOut() + static_cast<std::size_t>(client.LineBufferedBytes());
        peer.SendStr(bytes);
        return pumpUntil([&] {
            return handedOut() + static_cast<std::size_t>(client.LineBufferedBytes()) >=
                   before + bytes.size();
        });
    }

    std::size_t handedOut() const
    {
        std::size_t n = raw.size();
        for (const auto& line : lines)
            n += line.size();
        return n;
    }

    bool connected = false;
};

TEST(LineWSocket, OneReadGivesOneLineAndKeepsTheRest)
{
    LinePair p;
    ASSERT_TRUE(p.connected);
    ASSERT_TRUE(p.deliver("ab\r\ncd"));
    EXPECT_EQ(p.lines, std::vector<std::string>{"ab\r\n"});
    EXPECT_EQ(p.client.LineBufferedBytes(), 2);
    EXPECT_TRUE(p.client.LineReceived());
    ASSERT_TRUE(p.deliver("\r\n"));
    EXPECT_EQ(p.lines, (std::vector<std::string>{"ab\r\n", "cd\r\n"}));
    EXPECT_EQ(p.client.LineBufferedBytes(), 0);
}

// The terminator's first bytes come in one read, the rest in the next.
TEST(LineWSocket, TerminatorSplitOverTwoReadsIsFound)
{
    struct Case
    {
        std::string terminator, first, second;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"\r\n", "ab\r", "\nxy\r\n", {"ab\r\n", "xy\r\n"}},
        {"<EOL>", "one<E", "OL>two<EOL>", {"one<EOL>", "two<EOL>"}},
        {"<EOL>", "<EO", "L>", {"<EOL>"}},
        {"\n", "a\nb", "\nc\n", {"a\n", "b\n", "c\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminator + " | " + c.first);
        LinePair p;
        ASSERT_TRUE(p.connected);
        p.client.LineTerminator = c.terminator;
        ASSERT_TRUE(p.deliver(c.first));
        ASSERT_TRUE(p.deliver(c.second));
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(p.client.LineBufferedBytes(), 0);
    }
}

TEST(LineWSocket, LineTooLongIsClearedUnlessTheHandlerKeepsIt)
{
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "cleared");
        LinePair p;
        ASSERT_TRUE(p.connected);
        int reported = 0;
        int calls = 0;
        p.client.OnLineTooLong = [&](TCustomWSocket*, int length, bool& clear) {
            EXPECT_TRUE(clear);
            ++calls;
            reported = length;
            if (keep) clear = false;
        };
        // The line goes out without its terminator first: had one read taken the line and its
        // terminator together, the line would have been handed out whole before the guard looked.
        const std::string longLine(70000, 'x');
        p.peer.SendStr(longLine);
        ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
        p.peer.SendStr("\r\nnext\r\n");
        ASSERT_TRUE(pumpUntil([&] { return !p.lines.empty() && p.lines.back() == "next\r\n"; }));
        EXPECT_GT(reported, 65536);
        if (keep) {
            ASSERT_EQ(p.lines.size(), 2u);
            EXPECT_EQ(p.lines[0], longLine + "\r\n");
        } else {
            // What was buffered when the guard fired is gone, and so is the rest of that line.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(p.lines, std::vector<std::string>{"next\r\n"});
        }
    }
}

TEST(LineWSocket, SwitchingLineModeOffDeliversTheBufferedBytesRaw)
{
    LinePair p;
    ASSERT_TRUE(p.connected);
    ASSERT_TRUE(p.deliver("one\r\ntwo-partial"));
    EXPECT_EQ(p.lines, std::vector<std::string>{"one\r\n"});
    ASSERT_EQ(p.client.LineBufferedBytes(), 11);
    p.client.SetLineSplit(false); // no new byte comes: only the posted message can deliver these
    ASSERT_TRUE(pumpUntil([&] { return p.raw == "two-partial"; }));
    EXPECT_EQ(p.client.LineBufferedBytes(), 0);
    // Raw reads go on from the connection.
    ASSERT_TRUE(p.deliver("more\r\n"));
    EXPECT_EQ(p.raw, "two-partial" + std::string("more\r\n"));
}

TEST(LineWSocket, HandlerSwitchingLineModeOffGetsTheRestRaw)
{
    LinePair p;
    ASSERT_TRUE(p.connected);
    p.client.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        if (p.client.LineSplit()) {
            p.lines.push_back(s->ReceiveString());
            p.client.SetLineSplit(false); // a header line announced a raw body
        } else {
            p.raw += s->ReceiveString();
        }
    };
    ASSERT_TRUE(p.deliver("HEAD\r\nbody\r\nstill body"));
    ASSERT_TRUE(pumpUntil([&] { return p.raw.size() == 16; }));
    EXPECT_EQ(p.lines, std::vector<std::string>{"HEAD\r\n"});
    EXPECT_EQ(p.raw, "body\r\nstill body");
}

TEST(LineWSocket, CloseDeliversTheLastLineAndAbortDropsIt)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "peer closes");
        LinePair p;
        ASSERT_TRUE(p.connected);
        ASSERT_TRUE(p.deliver("first\r\nlast"));
        if (abort) {
            p.client.Abort();
        } else {
            p.peer.Close();
        }
        ASSERT_TRUE(pumpUntil([&] { return p.closed == 1; }));
        if (abort)
            EXPECT_EQ(p.lines, std::vector<std::string>{"first\r\n"});
        else
            EXPECT_EQ(p.lines, (std::vector<std::string>{"first\r\n", "last"}));
        EXPECT_EQ(p.client.LineBufferedBytes(), 0);
    }
}

TEST(LineWSocket, EditingAppliesBackspaceAndTabAndEchoes)
{
    LinePair p;
    ASSERT_TRUE(p.connected);
    p.client.LineEditing = true;
    p.client.LineEchoing = true;
    ASSERT_TRUE(p.deliver("ab\bc\td\r\n"));
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0], "ac      d\r\n");
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() >= 15; }));
    EXPECT_EQ(p.peerGot, "ab\b \bc      d\r\n");
}

TEST(LineWSocket, SendLineAddsTheTerminator)
{
    LinePair p;
    ASSERT_TRUE(p.connected);
    EXPECT_EQ(p.client.SendLine(""), 0);
    EXPECT_EQ(p.client.SendLine("hello"), 7);
    p.client.LineTerminator = "\n";
    EXPECT_EQ(p.client.SendLine("bye"), 4);
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() == 11; }));
    EXPECT_EQ(p.peerGot, "hello\r\nbye\n");
}

TEST(LineWSocket, WithoutAHandlerLinesAreDroppedNotKeptForEver)
{
    LinePair p;
    ASSERT_TRUE(p.connected);
    p.client.OnDataAvailable = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return true; }));
    p.peer.SendStr("a\r\nb\r\nrest");
    ASSERT_TRUE(pumpUntil([&] { return p.client.LineBufferedBytes() == 4; }));
    EXPECT_TRUE(p.lines.empty());
}

// The rest of a line dropped as too long is dropped with it, up to and including its terminator,
// wherever the reads fall: it never comes as a line of its own.
TEST(LineWSocket, RestOfADroppedLineIsNotALineOfItsOwn)
{
    struct Case
    {
        std::string terminator;
        std::vector<std::string> sends; // the first overflows LineMaxLength (100)
        std::vector<std::string> lines;
    };
    const std::string longPart(150, 'A');
    const Case cases[] = {
        {"\r\n", {longPart, "FAKE-COMMAND\r\nQUIT\r\n"}, {"QUIT\r\n"}},
        {"\r\n", {longPart, "MORE", "FAKE-COMMAND\r\n", "QUIT\r\n"}, {"QUIT\r\n"}},
        {"\r\n", {longPart + "\r", "\nQUIT\r\n"}, {"QUIT\r\n"}},
        {"<EOL>", {longPart + "<E", "OL>QUIT<EOL>"}, {"QUIT<EOL>"}},
        {"<EOL>", {longPart + "<E", "OL", ">QUIT<EOL>"}, {"QUIT<EOL>"}},
        {"\r\n", {longPart, "\r\nQUIT\r\n"}, {"QUIT\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminator + " | " + c.sends[1]);
        LinePair p;
        ASSERT_TRUE(p.connected);
        p.client.LineTerminator = c.terminator;
        p.client.LineMaxLength = 100;
        int tooLong = 0;
        p.client.OnLineTooLong = [&](TCustomWSocket*, int, bool&) { ++tooLong; };
        std::uint64_t sent = 0;
        for (const std::string& bytes : c.sends) {
            p.peer.SendStr(bytes);
            sent += bytes.size();
            ASSERT_TRUE(pumpUntil([&] { return p.client.ReadCount() >= sent; }));
        }
        ASSERT_TRUE(pumpUntil([&] { return p.lines.size() >= c.lines.size(); }));
        pumpUntil([] { return false; }, 2);
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(tooLong, 1);
        EXPECT_EQ(p.client.LineBufferedBytes(), 0);
    }
}

// A handler that keeps every over-long line does not make the buffer grow for ever: past 16 times
// LineMaxLength the line is dropped anyway, with its rest.
TEST(LineWSocket, KeptOverLongLineIsCapped)
{
    LinePair p;
    ASSERT_TRUE(p.connected);
    p.client.LineMaxLength = 1000;
    p.client.OnLineTooLong = [](TCustomWSocket*, int, bool& clear) { clear = false; };
    const std::string flood(200000, 'x');
    p.peer.SendStr(flood);
    ASSERT_TRUE(pumpUntil([&] { return p.client.ReadCount() >= flood.size(); }));
    EXPECT_LE(p.client.LineBufferedBytes(), 16000);
    p.peer.SendStr("xx\r\nAFTER\r\n");
    ASSERT_TRUE(pumpUntil([&] { return !p.lines.empty(); }));
    pumpUntil([] { return false; }, 2);
    EXPECT_EQ(p.lines, std::vector<std::string>{"AFTER\r\n"});
}

// Many short lines in large reads: each comes out whole and in order, and handing them out moves
// fewer bytes within the buffer than were received (moving the rest up behind each line read
// would cost the square of the bytes a read brings).
TEST(LineWSocket, ManyShortLinesMoveBytesLinearInWhatWasReceived)
{
    constexpr int kLines = 100000;
    LinePair p;
    ASSERT_TRUE(p.connected);
    std::string text;
    for (int i = 0; i < kLines; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    int count = 0;
    int wrong = 0;
    p.client.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        if (s->ReceiveString() != "line " + std::to_string(count) + "\r\n") ++wrong;
        ++count;
    };
    p.peer.SendStr(text);
    ASSERT_TRUE(pumpUntil([&] { return count >= kLines; }, 4000));
    EXPECT_EQ(count, kLines);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(p.client.LineBufferedBytes(), 0);
    EXPECT_EQ(p.client.ReadCount(), text.size());
    EXPECT_LE(p.client.LineBytesMoved(), text.size());
}

} // namespace
} // namespace sv
