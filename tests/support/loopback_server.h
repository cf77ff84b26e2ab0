// A real TCP server on 127.0.0.1 for network tests: Debian's python3 running asyncio, started in
// the background for the life of the object. Modes:
//   "echo"         sends back every byte it receives
//   "sink"         reads nothing (so the client's sends back up) until releaseSink(), then reads
//                  everything to the end and answers "<count> <sha256>\n" before closing
//   "close N"      sends N bytes (a repeating pattern) and closes in order
//   "reset"        reads the first bytes it gets, then resets the connection (SO_LINGER 0)
// The server only ever listens on 127.0.0.1 and ends when this object does.
#pragma once

#include "internet/netloop/netloop.h"
#include "support/scripted_server.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace sv::test {

class LoopbackServer
{
public:
    explicit LoopbackServer(const std::string& mode);

    bool ok() const { return server_.ok(); }
    int port() const { return server_.port(); }
    std::string portText() const { return server_.portText(); }

    // "sink": lets the waiting connection start reading (through a second connection that the
    // server takes as the signal and closes). False when that connection could not be made.
    bool releaseSink() const;

    // The byte pattern "close N" sends: byte i is (i * 7 + 3) mod 251.
    static std::string pattern(std::size_t n);

private:
    ScriptedServer server_;
};

// Pumps the calling thread's netloop until the predicate holds; false when it still does not once
// maxRounds * 50 ms have passed on the clock. The bound is time, not a count of rounds: rounds cut
// short by events (many of them on a busy machine) do not shorten it.
template <class Pred> bool pumpUntil(Pred pred, int maxRounds = 400)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50) * maxRounds;
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
        ::sv::netloop::waitForInput(50);
        ::sv::netloop::pumpAll();
    }
    return pred();
}

} // namespace sv::test
