/*
 * Starts openssl s_server in the background on a loopback port picked beforehand, with its
 * standard streams on /dev/null and its working directory set to folder. The constructor waits
 * until the port accepts connections; the destructor stops the process with SIGTERM and waits for
 * it.
 */
#include "support/openssl_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sv::test {

// Binding port 0 lets the system pick an unused port. getsockname reads it back, and the socket is
// closed so openssl can bind that port.
std::string freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return std::to_string(ntohs(a.sin_port));
}

OpenSslServer::OpenSslServer(const std::filesystem::path& folder, const std::filesystem::path& cert,
                             const std::filesystem::path& key, const std::string& mode,
                             const std::vector<std::string>& extra)
    : port(freeLoopbackPort())
{
    std::vector<std::string> args = {"openssl",           "s_server", "-quiet",      mode,   "-accept",
                                     "127.0.0.1:" + port, "-cert",    cert.string(), "-key", key.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into args, so args must stay alive until the spawn call.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts in folder, so relative paths in extra resolve against it.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // A pid of -1 skips the wait loop and makes the destructor do nothing.
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Polls at most 200 times, 25 ms apart (about 5 s). The constructor returns after that even if
    // the port never answered.
    for (int i = 0; i < 200 && pid > 0; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        ::close(s);
        if (ok) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

OpenSslServer::~OpenSslServer()
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace sv::test
