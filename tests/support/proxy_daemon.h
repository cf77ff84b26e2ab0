// Real proxy servers for the socket tests and benchmarks, each run as our own foreground process
// with a private configuration, log and pid file in its own temporary folder, listening on
// 127.0.0.1 at a port probed free at start, and stopped when the object goes:
//   tinyproxy  HTTP proxy (CONNECT), optionally with Basic authentication
//   danted     SOCKS 4 and 5
//   microsocks SOCKS 5
//   nginx      HTTP server answering each path with a fixed text, before reading any body:
//              /ok 200 "early", /deny 403 "denied", /moved 302 to /elsewhere, /next 200 "next",
//              any other path 200 "echo <path>"; its access log is part of log()
//   squid      HTTP proxy that caches nothing, asking for the schemes given (Basic and Digest take
//              the user and password; NTLM takes anyone); its access log is accessLog()
// A program that is not installed leaves ok() false.
#pragma once

#include "support/openssl_server.h"
#include "support/temp_dir.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace sv::test {

class ProxyDaemon
{
public:
    enum class Kind
    {
        Tinyproxy,
        Dante,
        Microsocks,
        Nginx,
        Squid
    };
    enum class Scheme
    {
        Basic,
        Digest,
        Ntlm
    };
    // user and password: tinyproxy's BasicAuth (both empty: none), or the one account of squid's
    // Basic and Digest; schemes: what squid asks for, offered in this order (none: no
    // authentication).
    explicit ProxyDaemon(Kind kind, const std::string& user = {}, const std::string& password = {},
                         const std::vector<Scheme>& schemes = {});
    ProxyDaemon(const ProxyDaemon&) = delete;
    ProxyDaemon& operator=(const ProxyDaemon&) = delete;
    ~ProxyDaemon();

    bool ok() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    // What the daemon wrote to its log and standard error so far (for failure messages).
    std::string log() const;
    // Squid's access log: one line per request it answered, "<client address>:<client port>
    // <result>/<status> <method> <URL> <user, or ->".
    std::string accessLog() const;

private:
    // Starts argv (with "{port}" replaced in it and in the configuration text, written to
    // <dir>/proxy.conf) until one start is listening.
    void start(const std::vector<std::string>& argv, const std::string& config);
    void stop();

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// True when something accepts connections on 127.0.0.1 at the port.
bool loopbackPortOpen(int port);

// True when squid and the authentication helpers its Kind uses are installed.
bool haveSquid();

} // namespace sv::test
