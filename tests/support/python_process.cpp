/*
 * Runs a Python script as a child on given standard descriptors, by having a resident interpreter
 * fork a copy of itself when possible and by spawning the interpreter directly otherwise. start()
 * tries startForked() first. It finds or spawns the resident interpreter under a name derived from
 * the interpreter, script and start settings, passes the three descriptors and a request from
 * scriptRequest() over a Unix socket, and reads back "pid N". When the resident interpreter cannot
 * be reached, startOwn() runs "python -c". waitFor() and kill() use the kept link for a forked
 * copy and waitpid or signals for an own child; heard_ holds bytes the link sent beyond one line.
 */
#include "support/python_process.h"

#include "support/heap_reuse.h"
#include "support/tools.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// scriptRequest and startEnvironment read this process's environment from here.
extern char** environ;

namespace sv::test {

// Python text shared with the resident script. run_as_main gives the status python -c would:
// sys.exit(300) gives 300 & 0xff = 44, and sys.exit("bad") prints bad and gives 1. read_script
// reads fields in exactly the order scriptRequest writes them.
const char* const kPythonRunAsMain = R"PY(
import traceback
def run_as_main(code, err):
    # The script's exit status, as python3 -c would give it; what an uncaught exception or a
    # sys.exit() with a message prints goes to err.
    try:
        exec(compile(code, '<string>', 'exec'), {'__name__': '__main__', '__builtins__': __builtins__})
    except SystemExit as e:
        if e.code is None:
            return 0
        if isinstance(e.code, int):
            return e.code & 0xff
        print(e.code, file=err)
        return 1
    except BaseException:
        traceback.print_exc(file=err)
        return 1
    return 0
def read_script(field):
    # A script request (scriptRequest), field() giving the next field's bytes.
    import os
    code, cwd, mask = field(), field(), int(field())
    args = [os.fsdecode(field()) for _ in range(int(field()))]
    env = [field() for _ in range(int(field()))]
    return code, cwd, mask, args, env
def enter_script(request):
    # Takes on the asker's working folder, umask, environment and arguments; gives the code.
    import os, sys
    code, cwd, mask, args, env = request
    os.chdir(cwd)
    os.umask(mask)
    os.environb.clear()
    for pair in env:
        name, _, value = pair.partition(b'=')
        os.environb[name] = value
    sys.argv = ['-c'] + args
    return code.decode('utf-8', 'surrogateescape')
)PY";

// Each field is its decimal byte length, a newline and the raw bytes, so a value may hold newlines
// or any byte: put("ab") adds "2\nab". The order (code, working folder, umask, argument count,
// arguments, environment count, entries) must match read_script.
std::string scriptRequest(const std::string& code, const std::vector<std::string>& args)
{
    std::string request;
    const auto put = [&request](std::string_view bytes) {
        request += std::to_string(bytes.size());
        request += '\n';
        request += bytes;
    };
    char cwd[4096];
    // umask can only be read by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    put(code);
    // A working folder that getcwd cannot fit in the buffer or cannot name is sent as "/".
    put(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/");
    put(std::to_string(mask));
    put(std::to_string(args.size()));
    for (const auto& a : args)
        put(a);
    // Counted first because the reader needs the count before the entries.
    std::size_t count = 0;
    for (char** e = environ; *e != nullptr; ++e)
        ++count;
    put(std::to_string(count));
    for (char** e = environ; *e != nullptr; ++e)
        put(*e);
    return request;
}

namespace {

// The resident interpreter. It listens on an abstract socket named by its first argument and
// takes only its own user. A request is the script's descriptors (0, 1, 2) and its fields;
// it forks, answers "pid N", and once the copy has ended "exit <wait status>". A "k" from the
// asker kills the copy. It ends once it has had no copy and no asker for half a minute.
const std::string kResident = std::string(kPythonRunAsMain) + R"PY(
import os, sys
os.closerange(3, 1 << 20)
import socket, struct
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    listener.bind(b'\0' + os.fsencode(sys.argv[1]))
except OSError:
    sys.exit(0)  # another one listens already
listener.listen(128)
if os.fork():
    os._exit(0)  # the starter reaps this one at once: the resident one is nobody's child
os.setsid()
import selectors, signal, time
import asyncio, io, ssl, traceback
for module in ('mutagen', 'mutagen.id3', 'mutagen.easyid3', 'mutagen.apev2', 'mutagen.wave', 'mutagen.mp3',
               'mutagen.flac', 'mutagen.oggvorbis', 'PIL.Image'):
    try:
        __import__(module)
    except ImportError:
        pass
# A copy's collections would otherwise walk every object the imports made, and writing to each
# copies its page from the resident one: two thousand page faults a copy.
import gc
gc.freeze()

IDLE = 30

def serve():
    sel = selectors.DefaultSelector()
    wake_r, wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    sel.register(listener, selectors.EVENT_READ)
    sel.register(wake_r, selectors.EVENT_READ)
    copies = {}  # pid -> the asker's link, None once it went
    links = {}   # link -> pid, None until it asked
    quiet_since = time.monotonic()

    def drop(link):
        sel.unregister(link)
        pid = links.pop(link)
        if pid in copies:
            copies[pid] = None
        link.close()

    def reap():
        nonlocal quiet_since
        while copies:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break
            link = copies.pop(pid, None)
            quiet_since = time.monotonic()
            if link is not None:
                try:
                    link.sendall(b'exit %d\n' % status)
                except OSError:
                    pass
                drop(link)

    def take(link):
        # The request: the descriptors with the first bytes, then fields of "<length>\n<bytes>".
        link.settimeout(60)
        data, fds, _, _ = socket.recv_fds(link, 65536, 3)
        data = bytearray(data)
        def more():
            got = link.recv(65536)
            if not got:
                raise EOFError
            data.extend(got)
        def field():
            while b'\n' not in data:
                more()
            end = data.index(b'\n')
            size = int(data[:end])
            del data[:end + 1]
            while len(data) < size:
                more()
            value = bytes(data[:size])
            del data[:size]
            return value
        try:
            if len(fds) != 3:
                raise EOFError
            request = read_script(field)
        except (EOFError, ValueError, OSError):
            for fd in fds:
                os.close(fd)
            drop(link)
            return None
        pid = os.fork()
        if pid == 0:
            signal.set_wakeup_fd(-1)
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            sel.close()
            listener.close()
            os.close(wake_r)
            os.close(wake_w)
            for other in list(links):
                other.close()
            for target, fd in enumerate(fds):
                os.dup2(fd, target)
            for fd in fds:
                os.close(fd)  # all above 2: the resident's own 0, 1 and 2 are /dev/null
            return enter_script(request)
        for fd in fds:
            os.close(fd)
        copies[pid] = link
        links[link] = pid
        link.settimeout(None)
        try:
            link.sendall(b'pid %d\n' % pid)
        except OSError:
            drop(link)
        return None

    while True:
        if not copies and not links and time.monotonic() - quiet_since > IDLE:
            return None
        for key, _ in sel.select(timeout=1):
            if key.fileobj is listener:
                try:
                    link, _ = listener.accept()
                except OSError:
                    continue
                uid = struct.unpack('3i', link.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[1]
                if uid != os.getuid():
                    link.close()
                    continue
                links[link] = None
                sel.register(link, selectors.EVENT_READ)
                quiet_since = time.monotonic()
            elif key.fileobj == wake_r:
                try:
                    os.read(wake_r, 4096)
                except OSError:
                    pass
            else:
                link = key.fileobj
                if links[link] is None:
                    code = take(link)
                    if code is not None:
                        return code
                else:
                    try:
                        said = link.recv(64)
                    except OSError:
                        said = b''
                    if not said:
                        drop(link)
                    elif b'k' in said:
                        try:
                            os.kill(links[link], signal.SIGKILL)
                        except OSError:
                            pass
        reap()

code = serve()
if code is None:
    sys.exit(0)
del serve, listener
status = run_as_main(code, sys.stderr)
# The interpreter's own end, but for its teardown of every module: that would write to every
# object the copy shares with the resident interpreter, copying the pages of all of them.
import atexit, threading
threading._shutdown()
atexit._run_exitfuncs()
for stream in (sys.stdout, sys.stderr):
    try:
        stream.flush()
    except (OSError, ValueError):
        pass
os._exit(status)
)PY";

// The environment an interpreter starts with: this process's, with the heap settings.
std::vector<std::string> startEnvironment()
{
    // The heap settings come first, and any GLIBC_TUNABLES already set follows after a colon,
    // giving a single such entry placed last. With "GLIBC_TUNABLES=a=1" set and
    // heapReuseTunables() giving "X", the list ends with "GLIBC_TUNABLES=X:a=1".
    std::string tunables = "GLIBC_TUNABLES=" + heapReuseTunables();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // 15 is the length of "GLIBC_TUNABLES=", so only the value after it is kept.
        if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) == 0)
            tunables += std::string(":") + (*e + 15);
        else
            env.emplace_back(*e);
    }
    env.push_back(tunables);
    return env;
}

// The pointers point into strings, which must outlive them and stay unchanged; the trailing null
// ends an argv or environment list.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The resident interpreter's name: one per user, interpreter, this file's script and the
// settings that shape an interpreter's start (the copies inherit them).
std::string residentName()
{
    // Everything that changes how an interpreter starts goes into the hashed text. A different
    // script, interpreter or value of one of these variables therefore gives a new name and a
    // fresh resident interpreter, not one started differently.
    std::string shape = systemPython() + '\n' + kResident;
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "GLIBC_TUNABLES", "PYTHONPATH", "PYTHONHOME",
                             "PYTHONHASHSEED", "PYTHONIOENCODING", "PYTHONUTF8", "PYTHONWARNINGS"}) {
        const char* value = std::getenv(name);
        shape += std::string(name) + '=' + (value != nullptr ? value : "") + '\n';
    }
    // The user id keeps users apart, and the hash is printed as 16 hex digits, well inside the
    // 64-byte buffer.
    char name[64];
    std::snprintf(name, sizeof name, "sonovault-test-python-%u-%016zx", static_cast<unsigned>(getuid()),
                  std::hash<std::string>{}(shape));
    return name;
}

int connectResident(const std::string& name)
{
    // SOCK_CLOEXEC keeps the link out of processes this one spawns later, such as startOwn's.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract address: sun_path[0] stays zero from the value initialisation, and the name
    // follows with no terminator.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length covers only the leading zero and the name, because abstract names are matched by
    // length; it must equal the b'\0' + name the resident interpreter binds.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        // Only an interpreter of our own user gets the script and its descriptors.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid()) return fd;
    }
    ::close(fd);
    return -1;
}

// Returns once the first interpreter process has exited. The script forks right after listen and
// that parent exits, or it exits at once when the name is already bound, so the wait is short.
bool startResident(const std::string& name)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing of this process: the resident one outlives it, and a test's output ends only when
    // every holder of its pipes has closed them.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn does no PATH search, so systemPython() must give a path; the name becomes the
    // script's sys.argv[1].
    std::vector<std::string> argv = {systemPython(), "-c", kResident, name};
    std::vector<std::string> env = startEnvironment();
    auto args = pointers(argv);
    auto envp = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Reaps that first process so it leaves no zombie, retrying a wait cut short by a signal.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE. A send of zero bytes
// also counts as failure, so the loop cannot spin.
bool sendAll(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Why readLine returned.
enum class Heard
{
    Line,
    Nothing, // the limit passed first
    End,     // the other side closed
};

// Reads a line from fd into line (buffer keeps what follows it).
Heard readLine(int fd, std::string& buffer, std::string& line, std::chrono::milliseconds limit)
{
    // The limit covers the whole call: after each read the poll timeout shrinks to what is left of
    // the deadline, and a line already in buffer comes back without reading. A poll error counts
    // as End, like end of file.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return Heard::Line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Heard::Nothing;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Heard::Nothing;
        if (ready < 0) return Heard::End;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Heard::End;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

// Only the link is closed; the child is neither waited for nor killed. The resident interpreter
// then drops the link and later reaps the copy without sending anything.
PythonProcess::~PythonProcess()
{
    if (link_ >= 0) ::close(link_);
}

// Only NotAsked falls back to startOwn; Failed returns false and runs no second copy.
bool PythonProcess::start(const std::string& code, const std::vector<std::string>& args, int in, int out,
                          int err)
{
    switch (startForked(code, args, in, out, err)) {
    case Forking::Started:
        return true;
    case Forking::Failed:
        return false;
    case Forking::NotAsked:
        break;
    }
    return startOwn(code, args, in, out, err);
}

PythonProcess::Forking PythonProcess::startForked(const std::string& code,
                                                  const std::vector<std::string>& args, int in, int out,
                                                  int err)
{
    const std::string name = residentName();
    int link = connectResident(name);
    // It listens before it imports anything, and what it has not accepted yet waits in its
    // queue; one that is just ending refuses, and the next start takes over its name.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // restart begins at now, so the first failed connect spawns a resident interpreter at once.
    // Later spawns come at most once a second, with a connect every 5 ms in between, until ten
    // seconds have passed.
    auto restart = std::chrono::steady_clock::now();
    while (link < 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Forking::NotAsked;
        if (now >= restart) {
            // A failed spawn, like the deadline, leaves the start to startOwn.
            if (!startResident(name)) return Forking::NotAsked;
            restart = now + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        link = connectResident(name);
    }
    std::string request = scriptRequest(code, args);

    // The descriptors go with the request's first byte.
    const int fds[3] = {in, out, err};
    // Room for one SCM_RIGHTS message carrying three int descriptors.
    char control[CMSG_SPACE(sizeof fds)] = {};
    // request always begins with a length digit, so this one-byte first part always exists.
    iovec first{request.data(), 1};
    msghdr message{};
    message.msg_iov = &first;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ssize_t sent;
    while ((sent = ::sendmsg(link, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    std::string line;
    // The rest of the request goes only if sendmsg sent its one byte. Up to 120 seconds are
    // allowed for the "pid" answer, and anything read after that line stays in heard_ for waitFor.
    const Heard heard = sent == 1 && sendAll(link, request.substr(1))
                            ? readLine(link, heard_, line, std::chrono::seconds(120))
                            : Heard::End;
    // Anything but a "pid " line with a positive number counts as no start.
    if (heard == Heard::Line && line.compare(0, 4, "pid ") == 0 && std::atoi(line.c_str() + 4) > 0) {
        pid_ = static_cast<pid_t>(std::atoi(line.c_str() + 4));
        link_ = link;
        return Forking::Started;
    }
    ::close(link);
    // Clears what this link left in heard_ so a later readLine does not see it.
    heard_.clear();
    // Once it has the request, a busy machine delays the fork but never loses it: no second
    // start beside it. A resident interpreter that went without an answer forks nothing.
    return heard == Heard::Nothing ? Forking::Failed : Forking::NotAsked;
}

bool PythonProcess::startOwn(const std::string& code, const std::vector<std::string>& args, int in, int out,
                             int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<std::string> argv = {systemPython(), "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    // Same environment as the resident interpreter gets, so both ways of starting see the same
    // heap settings.
    std::vector<std::string> env = startEnvironment();
    auto argp = pointers(argv);
    auto envp = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    return true;
}

// Returns false while the script is still running when limit runs out, and true with status filled
// once it has ended. The status is kept, so later calls return it at once. For a forked copy the
// "exit" line carries the raw wait status the resident interpreter got from waitpid.
bool PythonProcess::waitFor(std::chrono::milliseconds limit, int& status)
{
    if (pid_ <= 0) return false;
    if (!ended_ && link_ >= 0) {
        std::string line;
        const Heard heard = readLine(link_, heard_, line, limit);
        if (heard == Heard::Nothing) return false;
        // Any other outcome, the link's end or an unexpected line, means the resident interpreter
        // has gone.
        if (heard == Heard::Line && line.compare(0, 5, "exit ") == 0) {
            status_ = std::atoi(line.c_str() + 5);
            ended_ = true;
        } else {
            // The resident interpreter went without telling: the copy is nobody's child now.
            ::close(link_);
            link_ = -1;
            orphaned_ = true;
        }
    }
    if (!ended_ && orphaned_) {
        // The copy is not a child of this process, so waitpid cannot wait for it; a pidfd becomes
        // readable when it exits. Its exit status cannot be learnt this way, so 0 is reported. If
        // pidfd_open fails, for example because the process is already gone, the copy counts as
        // ended at once.
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (handle >= 0) {
            pollfd h{handle, POLLIN, 0};
            const int ready = ::poll(&h, 1, static_cast<int>(limit.count()));
            ::close(handle);
            if (ready <= 0) return false;
        }
        status_ = 0;
        ended_ = true;
    }
    // Own child: polled with WNOHANG every 5 ms until the deadline. An error other than EINTR,
    // such as having no such child, also ends the wait and leaves status_ as it was.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            ended_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    status = status_;
    return true;
}

// Does nothing once the end has been seen. A forked copy is killed by its parent, the resident
// interpreter, on reading "k"; an own child or an orphaned copy gets SIGKILL here. Its status
// still has to be collected with waitFor.
void PythonProcess::kill()
{
    if (pid_ <= 0 || ended_) return;
    if (link_ >= 0)
        sendAll(link_, "k");
    else
        ::kill(pid_, SIGKILL);
}

} // namespace sv::test
