// A python3 (Debian's) TCP server on 127.0.0.1 running a script given as text, for protocol
// tests: the script gets the port-0 listening job and prints its port as its first output line;
// it ends when this object does (its standard input closes).
#pragma once

#include "support/python_process.h"

#include <string>
#include <vector>

namespace sv::test {

// A Python server in a child process. The script gets four helpers in front of it: `pipe(reader,
// writer)` copies one direction of a relay until its end; `read_head(reader)` reads an HTTP head
// through its empty line and nothing after it (None when the peer ends first); `tls_given(at)`
// makes a server TLS context of the certificate and key files named by sys.argv[at] and
// sys.argv[at + 1] (None when they are not given); and `serve(handle, tls=None, host="127.0.0.1")`
// listens on a free port of the loopback address host, prints the port, and serves `handle` until
// the test closes the script's stdin.
class ScriptedServer
{
public:
    ScriptedServer(const std::string& script, const std::vector<std::string>& args);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }

private:
    PythonProcess process_;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
};

// A canned-reply HTTP server: request N (over all connections, from 0) is stored as
// <dir>/req<N>.bin and answered with the bytes of <dir>/reply<N>.bin; <dir>/reply<N>.mode holds
// "close" (close after the reply), "keep" (keep the connection), "hang" (never answer), "drip"
// (one byte of the reply every half second, then close), "repeat" (the whole reply again every
// half second, forever), "flood" (the reply, then short lines without end), "abort" (the reply, then
// the connection ends at once: over TLS without close_notify) or "reset" (the reply, then the
// connection is reset: the client meets an RST, not an end of stream). A reply sent whole goes
// out in parts where it holds "<pause>", 0.3 s apart.
// A missing reply file closes the connection.
// With two more arguments (certificate file, key file) it speaks TLS.
// Tests set the replies and read the requests through CannedFolder (support/canned_folder.h).
extern const char* const kCannedHttpScript;

// A server that answers a request with a body before reading the body: on the first connection
// it reads the head and 1000 bytes of the body, answers with the bytes of <dir>/early.bin (without
// that file: "307" with "Location: /again") and keeps the connection, then reads nothing more
// until the file <dir>/acted exists (a test writes it once the client has acted on the answer);
// from then on it reads all the client sends there, until
// the client ends the connection or sends nothing for 2 s. Every later connection has one request
// read whole (head and the body its Content-Length announces) and answered "200" with "ok", then
// closed. Connection N's bytes, as they came, are kept in <dir>/conn<N>.bin, and <dir>/conn<N>.end
// appears when the server is done with it. With two more arguments (certificate file, key file)
// it speaks TLS.
extern const char* const kAnswerBeforeBodyScript;

// A server that answers every request with the bytes of <dir>/reply.bin as soon as it has read
// its head, and then ends the connection at once: a body still coming makes the end a reset.
// With two more arguments (certificate file, key file) it speaks TLS.
extern const char* const kAnswerThenCloseScript;

// A server (or a proxy) that answers one request per connection and ends the connection without
// saying so: connection N has its first request read whole (head and the body its Content-Length
// announces) and answered with the bytes of <dir>/reply<N>.bin; the connection ends once the head
// of a next request on it came. Connection N's requests are kept in <dir>/conn<N>.bin.
extern const char* const kOneAnswerPerConnectionScript;

// An HTTP CONNECT proxy: stores each CONNECT head as <dir>/connect<N>.bin, answers 200 (or with
// the bytes of <dir>/answer.bin, in parts 0.3 s apart where it holds "<pause>") and relays both
// ways to 127.0.0.1 at the port named in the request.
extern const char* const kConnectProxyScript;

// A SOCKS 5 proxy: accepts no authentication or user "su" with password "sp"; stores what the
// client sent before the relay as <dir>/socks<N>.bin and relays to 127.0.0.1 at the asked port.
extern const char* const kSocks5ProxyScript;

} // namespace sv::test
