/*
 * Starts a real proxy or web server as a child process for tests, from a configuration built per
 * Kind and written into the object's temporary folder with "{port}" and "{dir}" filled in. The
 * constructor builds the text and any password files. start() then probes a free loopback port,
 * spawns the program with its output going to output.log, and polls the port until something
 * accepts; an attempt that fails is stopped and retried on a new port. stop(), also run by the
 * destructor, signals and reaps the child. ok() turns true only once both pid_ and port_ are set.
 */
#include "support/proxy_daemon.h"

#include "support/tools.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawnp hands this process's whole environment on to the daemon through this.
extern char** environ;

namespace sv::test {
namespace {

constexpr int kStartAttempts = 3;      // a probed port may be taken before the daemon binds it
// At 50 ms a round, a daemon gets about five seconds to start accepting.
constexpr int kListenWaitRounds = 100; // 50 ms each

// Replaces every occurrence, resuming the search after the inserted text so the replacement is
// never scanned again: "a{port}b{port}" with "8080" gives "a8080b8080".
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Folder of the authentication helpers the squid configuration runs; haveSquid checks these same
// paths.
const std::string kSquidHelpers = "/usr/lib/squid/";

} // namespace

// Needs the squid binary, on PATH or in /usr/sbin, and all three helpers, even when a test uses
// fewer schemes.
bool haveSquid()
{
    if (!haveTool("squid") && !std::filesystem::exists("/usr/sbin/squid")) return false;
    for (const char* helper : {"basic_ncsa_auth", "digest_file_auth", "ntlm_fake_auth"})
        if (!std::filesystem::exists(kSquidHelpers + helper)) return false;
    return true;
}

bool loopbackPortOpen(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool open = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return open;
}

// stop() runs before dir_ is destroyed, because members are destroyed after the destructor body.
ProxyDaemon::~ProxyDaemon()
{
    stop();
}

// A pid_ of zero or less means nothing runs, so a repeated call or a call after a failed start
// does nothing. The daemon gets SIGTERM and up to 100 polls of 20 ms, about two seconds, to exit;
// then SIGKILL and a blocking waitpid reap it, so no zombie is left.
void ProxyDaemon::stop()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Returns with pid_ still -1, leaving ok() false, when the template is empty, when the program is
// neither on PATH nor in /usr/sbin, or when a spawn fails.
void ProxyDaemon::start(const std::vector<std::string>& argvTemplate, const std::string& config)
{
    if (argvTemplate.empty()) return;
    std::vector<std::string> program = argvTemplate;
    // Daemons live in sbin, which a user's PATH may leave out.
    if (!haveTool(program[0]) && std::filesystem::exists("/usr/sbin/" + program[0]))
        program[0] = "/usr/sbin/" + program[0];
    else if (!haveTool(program[0]))
        return;
    // All attempts share one log opened with O_APPEND, so output from an earlier failed attempt
    // stays in front of the next one's.
    const std::string logPath = (dir_ / "output.log").string();
    // pid_ stays set only after a start whose child is listening; a timeout or an exited child
    // leaves it at -1, so the loop tries again on a new port, at most three times.
    for (int attempt = 0; attempt < kStartAttempts && pid_ <= 0; ++attempt) {
        const int port = std::stoi(freeLoopbackPort());
        const std::string portText = std::to_string(port);
        const std::string dirText = dir_.path().string();
        // Rewritten on every attempt because the port inside changes; "{dir}" becomes the folder's
        // path, so "{dir}/daemon.log" names a file inside it.
        writeFile(dir_ / "proxy.conf", replaceAll(replaceAll(config, "{port}", portText), "{dir}", dirText));
        std::vector<std::string> argv;
        for (const auto& a : program)
            argv.push_back(replaceAll(replaceAll(a, "{port}", portText), "{dir}", dirText));
        // args points into argv's strings, which must stay unchanged until posix_spawnp returns;
        // the trailing null ends the list.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input reads /dev/null and standard output appends to the log. The dup2 that
        // follows runs after this open, so standard error goes to the same file.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        // posix_spawnp searches PATH unless args[0] contains a slash, as it does after the
        // /usr/sbin rewrite.
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return;
        pid_ = pid;
        // Each round checks for a listener first, then whether the child has exited. A child that
        // exits, for example on a bad configuration, ends the wait at once instead of after five
        // seconds.
        for (int i = 0; i < kListenWaitRounds; ++i) {
            if (loopbackPortOpen(port)) {
                port_ = port;
                return;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Reached when the daemon never listened: it is killed and reaped and pid_ becomes -1, so
        // the loop retries. After a child that already exited this does nothing.
        stop();
    }
}

// What the daemon printed comes first, then the log file its configuration names; for nginx that
// file is its access log.
std::string ProxyDaemon::log() const
{
    return readFile(dir_ / "output.log") + readFile(dir_ / "daemon.log");
}

// Only squid's configuration names access.log; for the other kinds the file is missing and the
// result is empty.
std::string ProxyDaemon::accessLog() const
{
    const auto path = dir_ / "access.log";
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}

// Each case builds a configuration with placeholders that start() fills in on each attempt. Each
// program is kept in the foreground, so pid_ names the process that serves.
ProxyDaemon::ProxyDaemon(Kind kind, const std::string& user, const std::string& password,
                         const std::vector<Scheme>& schemes)
{
    switch (kind) {
    case Kind::Tinyproxy: {
        std::string config = "Port {port}\n"
                             "Listen 127.0.0.1\n"
                             "Timeout 120\n"
                             "MaxClients 20\n"
                             "Allow 127.0.0.1\n"
                             "LogLevel Info\n"
                             "LogFile \"{dir}/daemon.log\"\n"
                             "PidFile \"{dir}/daemon.pid\"\n"
                             "DisableViaHeader Yes\n";
        // An empty user leaves tinyproxy open to any loopback client.
        if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
        // -d keeps tinyproxy in the foreground, so stop() signals the serving process itself.
        start({"tinyproxy", "-d", "-c", "{dir}/proxy.conf"}, config);
        break;
    }
    case Kind::Dante: {
        // Started as root the daemon insists on both user names.
        std::string config = "logoutput: {dir}/daemon.log\n"
                             "internal: 127.0.0.1 port = {port}\n"
                             "external: 127.0.0.1\n"
                             "clientmethod: none\n"
                             "socksmethod: none\n";
        // The two user lines are added only when running as root.
        if (::geteuid() == 0) config += "user.privileged: root\nuser.unprivileged: nobody\n";
        config += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
        start({"danted", "-f", "{dir}/proxy.conf", "-N", "1"}, config);
        break;
    }
    case Kind::Nginx: {
        // One process, in the foreground, every file it writes in its own folder.
        std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                             "pid {dir}/daemon.pid;\n"
                             "events { worker_connections 64; }\n"
                             "http {\n"
                             "    access_log {dir}/daemon.log;\n"
                             "    client_max_body_size 0;\n";
        // Each temporary path points into the folder, so nginx needs no write access anywhere
        // else; "proxy" becomes "proxy_temp_path {dir}/proxy;".
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            config += std::string("    ") + temp + "_temp_path {dir}/" + temp + ";\n";
        config += "    server {\n"
                  "        listen 127.0.0.1:{port};\n"
                  "        location = /ok { return 200 \"early\"; }\n"
                  "        location = /deny { return 403 \"denied\"; }\n"
                  "        location = /moved { return 302 /elsewhere; }\n"
                  "        location = /next { return 200 \"next\"; }\n"
                  "        location / { return 200 \"echo $uri\"; }\n"
                  "    }\n"
                  "}\n";
        // -p sets nginx's prefix to the folder, and -e stderr sends its error log to standard
        // error, which lands in output.log.
        start({"nginx", "-e", "stderr", "-p", "{dir}", "-c", "{dir}/proxy.conf"}, config);
        break;
    }
    case Kind::Squid: {
        // Nothing cached or kept between runs: every file it reads or writes is in its own folder.
        std::string config = "http_port 127.0.0.1:{port}\n"
                             "visible_hostname sonovault-test\n"
                             "pid_filename {dir}/daemon.pid\n"
                             "logformat sonovault %>a:%>p %Ss/%03>Hs %rm %ru %un\n"
                             "access_log stdio:{dir}/access.log sonovault\n"
                             "cache_log {dir}/daemon.log\n"
                             "cache_store_log none\n"
                             "coredump_dir {dir}\n"
                             "cache deny all\n"
                             "pinger_enable off\n"
                             "max_filedescriptors 1024\n"
                             "shutdown_lifetime 0 seconds\n";
        // Started as root it runs as its own user, which must reach its folder and files.
        const passwd* account = ::geteuid() == 0 ? ::getpwnam("proxy") : nullptr;
        // account is non-null only when running as root and a "proxy" user exists; otherwise squid
        // keeps the starting user.
        if (account) config += "cache_effective_user proxy\n";
        // Helper lines go in the order given; a scheme listed twice writes its file and lines
        // twice.
        for (const Scheme scheme : schemes) {
            switch (scheme) {
            case Scheme::Basic:
                // Basic's file holds an apr1 hash made by the openssl tool, while Digest's file
                // below keeps the password in plain text.
                writeFile(dir_ / "basic.passwd",
                          user + ":" + runTool({"openssl", "passwd", "-apr1", password}).out);
                config += "auth_param basic program " + kSquidHelpers +
                          "basic_ncsa_auth {dir}/basic.passwd\n"
                          "auth_param basic realm vault\n";
                break;
            case Scheme::Digest:
                writeFile(dir_ / "digest.passwd", user + ":" + password + "\n");
                config += "auth_param digest program " + kSquidHelpers +
                          "digest_file_auth {dir}/digest.passwd\n"
                          "auth_param digest realm vault\n";
                break;
            case Scheme::Ntlm:
                // NTLM uses no password file, so user and password play no part in this scheme.
                config += "auth_param ntlm program " + kSquidHelpers + "ntlm_fake_auth\n";
                break;
            }
        }
        // Without schemes, any loopback client may use the proxy; with schemes, a request must
        // also authenticate through one of the helpers.
        if (schemes.empty()) {
            config += "http_access allow localhost\n";
        } else {
            config += "acl users proxy_auth REQUIRED\n"
                      "http_access allow localhost users\n";
        }
        // The closing deny refuses everything not allowed above.
        config += "http_access deny all\n";
        if (account) {
            // Owner-only permissions, then ownership of the folder and of every file written so
            // far, go to the proxy user. A failed chown returns before start(), leaving ok()
            // false.
            std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
            for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
                if (::chown(entry.path().c_str(), account->pw_uid, account->pw_gid) != 0) return;
            if (::chown(dir_.path().c_str(), account->pw_uid, account->pw_gid) != 0) return;
        }
        // -N keeps squid in the foreground, so pid_ is the serving process.
        start({"squid", "-N", "-f", "{dir}/proxy.conf"}, config);
        break;
    }
    case Kind::Microsocks:
        // Everything is on the command line; the configuration file written for microsocks is
        // empty and goes unread.
        start({"microsocks", "-i", "127.0.0.1", "-p", "{port}"}, "");
        break;
    }
}

} // namespace sv::test
