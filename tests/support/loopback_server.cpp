#include "support/loopback_server.h"

#include "support/tools.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sv::test {

namespace {

constexpr const char* kServerScript = R"PY(
import asyncio, hashlib, socket, struct, sys

mode = sys.argv[1]
arg = int(sys.argv[2]) if len(sys.argv) > 2 else 0

def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))

async def handle(reader, writer):
    try:
        if mode == "echo":
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
        elif mode == "sink":
            await asyncio.sleep(0.3)
            h = hashlib.sha256()
            count = 0
            while True:
                data = await reader.read(4096)
                if not data:
                    break
                count += len(data)
                h.update(data)
            writer.write(("%d %s\n" % (count, h.hexdigest())).encode())
            await writer.drain()
        elif mode == "close":
            writer.write(pattern(arg))
            await writer.drain()
        elif mode == "reset":
            await reader.read(1)
            sock = writer.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
            return
        writer.close()
        await writer.wait_closed()
    except (ConnectionError, OSError):
        pass

async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()
    loop.add_reader(sys.stdin.fileno(), lambda: stdin_closed.done() or stdin_closed.set_result(None))
    async with server:
        await asyncio.wait_for(stdin_closed, timeout=600)

asyncio.run(main())
)PY";

} // namespace

std::string LoopbackServer::pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

LoopbackServer::LoopbackServer(const std::string& mode)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return;
    }
    std::vector<std::string> argv = {systemPython(), "-c", kServerScript};
    const std::size_t space = mode.find(' ');
    argv.push_back(mode.substr(0, space));
    if (space != std::string::npos) argv.push_back(mode.substr(space + 1));
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[64];
        const ssize_t n = read(stdoutFd_, buf, sizeof(buf));
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    port_ = std::atoi(line.c_str());
}

LoopbackServer::~LoopbackServer()
{
    if (stdinFd_ >= 0) close(stdinFd_); // the server ends when its standard input closes
    if (pid_ > 0) {
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

} // namespace sv::test
