/*
 * Starts a Python server script in a PythonProcess, with a prelude of helpers put in front of it,
 * and learns the server's port from the first line the script prints. The constructor gives the
 * child one pipe for standard input and one for standard output, and keeps the parent's ends of
 * both. The port stays 0, so ok() is false, when anything fails. The destructor closes the
 * script's standard input, which the prelude's serve() takes as the signal to stop, and kills the
 * script if it has not ended 2 s later.
 */
#include "support/scripted_server.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sv::test {

namespace {

// Put in front of every script, so handlers call these helpers without defining them. serve()
// binds port 0 so the kernel picks a free port, prints that port flushed as its first line, and
// returns once stdin becomes readable (end of file when the test closes it) or gives up after 600
// s.
const char* const kServePrelude = R"PY(
import asyncio, sys

async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()

async def read_head(reader):
    # An HTTP head through its empty line, read a byte at a time so that nothing after it is
    # taken; None when the peer ends the connection first.
    head = b""
    while b"\r\n\r\n" not in head:
        data = await reader.read(1)
        if not data:
            return None
        head += data
    return head

def content_length(head):
    # The body's length as the head's Content-Length gives it; 0 without one.
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1].strip())
    return length

def tls_given(at):
    # A server side of TLS with the certificate and key files named by the script's arguments
    # at and at + 1; None (plain TCP) when the script was not given them.
    if len(sys.argv) <= at + 1:
        return None
    import ssl
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[at], sys.argv[at + 1])
    return tls

def serve(handle, tls=None, host="127.0.0.1"):
    async def main():
        server = await asyncio.start_server(handle, host, 0, ssl=tls)
        print(server.sockets[0].getsockname()[1], flush=True)
        loop = asyncio.get_running_loop()
        stdin_closed = loop.create_future()
        loop.add_reader(sys.stdin.fileno(), lambda: stdin_closed.done() or stdin_closed.set_result(None))
        async with server:
            await asyncio.wait_for(stdin_closed, timeout=600)

    asyncio.run(main())
)PY";

} // namespace

// One counter serves all connections, so two requests on one connection and then one on a second
// are stored as req0, req1 and req2. Each request is stored before its reply is looked up. A mode
// not named here falls through: the reply is sent in its pause-split parts and the connection
// waits for the next request. "repeat" and "flood" loop until a write fails.
const char* const kCannedHttpScript = R"PY(
import asyncio, os, socket, struct, sys

folder = sys.argv[1]
counter = [0]

async def read_request(reader):
    head = await read_head(reader)
    if head is None:
        return None
    length = content_length(head)
    body = b""
    while len(body) < length:
        data = await reader.read(length - len(body))
        if not data:
            break
        body += data
    return head + body

async def handle(reader, writer):
    try:
        while True:
            req = await read_request(reader)
            if req is None:
                break
            n = counter[0]
            counter[0] += 1
            with open(os.path.join(folder, "req%d.bin" % n), "wb") as f:
                f.write(req)
            path = os.path.join(folder, "reply%d.bin" % n)
            if not os.path.exists(path):
                break
            mode = open(os.path.join(folder, "reply%d.mode" % n)).read().strip()
            if mode == "hang":
                await asyncio.sleep(600)
                break
            data = open(path, "rb").read()
            if mode == "drip":
                for i in range(len(data)):
                    writer.write(data[i:i + 1])
                    await writer.drain()
                    await asyncio.sleep(0.5)
                break
            if mode == "repeat":
                while True:
                    writer.write(data)
                    await writer.drain()
                    await asyncio.sleep(0.5)
            for i, part in enumerate(data.split(b"<pause>")):
                if i:
                    await asyncio.sleep(0.3)
                writer.write(part)
                await writer.drain()
            if mode == "flood":
                while True:
                    writer.write(b"forged line\r\n" * 4096)
                    await writer.drain()
                    await asyncio.sleep(0.01)
            if mode == "abort":
                writer.transport.abort()
                return
            if mode == "reset":
                writer.get_extra_info("socket").setsockopt(
                    socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
                return
            if mode == "close":
                break
        writer.close()
        await writer.wait_closed()
    except (ConnectionError, OSError):
        pass

serve(handle, tls_given(2))
)PY";

// Connections are numbered as they arrive. The log is unbuffered, so conn<N>.bin holds each byte
// once it has come. conn<N>.end is created after the log closes, so a test that sees it can read
// the whole log. On connection 0 the last loop ends on end of stream or on a 2 s read timeout,
// which the catch-all swallows.
const char* const kAnswerBeforeBodyScript = R"PY(
import asyncio, os, sys

folder = sys.argv[1]
counter = [0]

async def handle(reader, writer):
    n = counter[0]
    counter[0] += 1
    log = open(os.path.join(folder, "conn%d.bin" % n), "wb", buffering=0)
    try:
        head = await read_head(reader)
        if head is None:
            return
        log.write(head)
        if n == 0:
            log.write(await reader.readexactly(1000))
            early = os.path.join(folder, "early.bin")
            if os.path.exists(early):
                writer.write(open(early, "rb").read())
            else:
                writer.write(b"HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
            while not os.path.exists(os.path.join(folder, "acted")):
                await asyncio.sleep(0.05)
            while True:
                data = await asyncio.wait_for(reader.read(65536), 2)
                if not data:
                    break
                log.write(data)
        else:
            log.write(await reader.readexactly(content_length(head)))
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
            await writer.drain()
    except Exception:
        pass  # the client ended the connection (or it went quiet): what came is kept
    finally:
        log.close()
        open(os.path.join(folder, "conn%d.end" % n), "wb").close()
        writer.close()

serve(handle, tls_given(2))
)PY";

// Only the head is read, never the body. reply.bin is read again for each connection, so a test
// can change it between requests.
const char* const kAnswerThenCloseScript = R"PY(
import asyncio, os, sys

folder = sys.argv[1]

async def handle(reader, writer):
    try:
        if await read_head(reader) is not None:
            writer.write(open(os.path.join(folder, "reply.bin"), "rb").read())
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    writer.close()

serve(handle, tls_given(2))
)PY";

// The second head is read only to log it; the connection then closes with no answer to it.
const char* const kOneAnswerPerConnectionScript = R"PY(
import asyncio, os, sys

folder = sys.argv[1]
counter = [0]

async def handle(reader, writer):
    n = counter[0]
    counter[0] += 1
    log = open(os.path.join(folder, "conn%d.bin" % n), "wb", buffering=0)
    try:
        head = await read_head(reader)
        if head is not None:
            log.write(head + await reader.readexactly(content_length(head)))
            writer.write(open(os.path.join(folder, "reply%d.bin" % n), "rb").read())
            await writer.drain()
            head = await read_head(reader)
            if head is not None:
                log.write(head)
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass
    log.close()
    writer.close()

serve(handle)
)PY";

// The target is the request line's second word, split at its last colon. Only its port is used,
// and the relay always goes to 127.0.0.1. The head is stored before the upstream connection is
// tried, so it is kept even if that connection fails.
const char* const kConnectProxyScript = R"PY(
import asyncio, os, sys

folder = sys.argv[1]
counter = [0]

async def handle(reader, writer):
    try:
        head = await read_head(reader)
        if head is None:
            writer.close()
            return
        n = counter[0]
        counter[0] += 1
        with open(os.path.join(folder, "connect%d.bin" % n), "wb") as f:
            f.write(head)
        target = head.split(b" ")[1].decode()
        host, port = target.rsplit(":", 1)
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", int(port))
        answer = b"HTTP/1.1 200 Connection established\r\n\r\n"
        if os.path.exists(os.path.join(folder, "answer.bin")):
            answer = open(os.path.join(folder, "answer.bin"), "rb").read()
        for i, part in enumerate(answer.split(b"<pause>")):
            if i:
                await asyncio.sleep(0.3)
            writer.write(part)
            await writer.drain()
        await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
    except (ConnectionError, OSError):
        pass

serve(handle)
)PY";

// Follows the exchange with readexactly: the greeting, then the user and password step when the
// client offers method 2, then the request. The request's fourth byte picks a length-prefixed name
// (3), four address bytes (1) or sixteen bytes (anything else). The log is written only once the
// port has come, so a failed exchange leaves no socks<N>.bin.
const char* const kSocks5ProxyScript = R"PY(
import asyncio, os, struct, sys

folder = sys.argv[1]
counter = [0]

async def handle(reader, writer):
    try:
        n = counter[0]
        counter[0] += 1
        log = b""
        ver, nmethods = await reader.readexactly(2)
        methods = await reader.readexactly(nmethods)
        log += bytes([ver, nmethods]) + methods
        if 2 in methods:
            writer.write(b"\x05\x02")
            v, ul = await reader.readexactly(2)
            user = await reader.readexactly(ul)
            (pl,) = await reader.readexactly(1)
            pw = await reader.readexactly(pl)
            log += bytes([v, ul]) + user + bytes([pl]) + pw
            ok = user == b"su" and pw == b"sp"
            writer.write(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                await writer.drain()
                writer.close()
                return
        else:
            writer.write(b"\x05\x00")
        head = await reader.readexactly(4)
        log += head
        if head[3] == 3:
            (ln,) = await reader.readexactly(1)
            name = await reader.readexactly(ln)
            log += bytes([ln]) + name
        else:
            raw = await reader.readexactly(4 if head[3] == 1 else 16)
            log += raw
        port_bytes = await reader.readexactly(2)
        log += port_bytes
        with open(os.path.join(folder, "socks%d.bin" % n), "wb") as f:
            f.write(log)
        (port,) = struct.unpack("!H", port_bytes)
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38")
        await writer.drain()
        await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass

serve(handle)
)PY";

ScriptedServer::ScriptedServer(const std::string& script, const std::vector<std::string>& extra)
{
    // in carries the test's writes to the script's stdin, and out brings the script's stdout back.
    // Close-on-exec keeps other children from holding copies, which would stop the script's stdin
    // from ever reaching end of file.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return;
    }
    // Descriptor 2 is the test's own standard error, so the script's tracebacks show in the test's
    // output.
    const bool started = process_.start(std::string(kServePrelude) + script, extra, in[0], out[1], 2);
    // The child's ends are closed whether or not start succeeded. A parent copy of out[1] left
    // open would keep the read below from seeing end of file when the script dies.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (!started) return;
    std::string line;
    // Reads until a newline arrives. A dead script (read gives 0), an error or 20 s without data
    // ends the loop with whatever came.
    while (line.find('\n') == std::string::npos) {
        pollfd p{stdoutFd_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[64];
        const ssize_t n = read(stdoutFd_, buf, sizeof(buf));
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    // atoi gives 0 for empty or non-numeric text, which leaves ok() false; "41234\n" gives 41234.
    port_ = std::atoi(line.c_str());
}

ScriptedServer::~ScriptedServer()
{
    // End of file on the script's stdin is what serve() waits for; the listener then closes and
    // the interpreter exits.
    if (stdinFd_ >= 0) close(stdinFd_);
    if (process_.started()) {
        int status = 0;
        // The script gets 2 s for an orderly end. After SIGKILL, waitFor only collects the end it
        // then reports.
        if (!process_.waitFor(std::chrono::seconds(2), status)) {
            process_.kill();
            process_.waitFor(std::chrono::hours(1), status);
        }
    }
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

} // namespace sv::test
