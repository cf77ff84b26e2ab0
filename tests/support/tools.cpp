/*
 * Runs outside programs for tests, with no shell, and collects what they print. runTool starts one
 * process with pipes on its three standard streams and polls them together, so that neither side
 * blocks on a full pipe. runPython sends each snippet to one long-lived interpreter per process
 * over length-prefixed pipes, and a mutex keeps each request paired with its reply. mutagenTags,
 * decodedAudioMd5 and ffprobeValues parse a tool's standard output into maps or strings, and
 * return an empty result when the tool exits non-zero. The fixture makers synthesize a tone with
 * sox; for compressed formats they encode a temporary WAV placed beside the output and then remove
 * it.
 */
#include "support/tools.h"

#include "support/python_process.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that the child inherits the current environment, including variables a
// test has just set.
extern char** environ;

namespace sv::test {

namespace {

// Closes whichever ends of a pipe pair were opened and skips entries still at -1, so it can be
// used on arrays that were only partly filled before a failure.
void closePair(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
}

} // namespace

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input)
{
    ToolResult result;
    // An empty argv returns exitCode -1 with no output, the same as a program that could not be
    // started.
    if (argv.empty()) return result;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of this child and out of any other spawned child;
    // the dup2 copies on 0, 1 and 2 do not carry the flag. The calls short-circuit, so the pairs
    // after a failing one stay {-1, -1}.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
        closePair(inPipe), closePair(outPipe), closePair(errPipe);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before exec: the input pipe's read end becomes standard
    // input, and the write ends of the two output pipes become standard output and error.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH for args[0] when it has no slash. A nonzero rc leaves exitCode at -1.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends now. If it kept a write end open, the output pipes
    // would never report end-of-file and the loop below would never finish.
    close(inPipe[0]), close(outPipe[1]), close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]), close(outPipe[0]), close(errPipe[0]);
        return result;
    }
    size_t written = 0;
    int inFd = inPipe[1];
    // With no input, standard input is closed at once so the child sees end-of-file. Otherwise the
    // write end is made non-blocking, so a large input cannot stall the parent while the child
    // waits for its own output to be drained.
    if (input.empty())
        close(inFd), inFd = -1;
    else
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    int outFd = outPipe[0], errFd = errPipe[0];
    char buf[65536];
    // Runs until both output pipes have ended. The input may still be open at that point and is
    // closed after the loop.
    while (outFd >= 0 || errFd >= 0) {
        // poll ignores entries with a negative descriptor, so streams that are already closed drop
        // out without rebuilding the array.
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        // A timeout of -1 waits as long as needed. EINTR retries the poll; any other error stops
        // reading, and whatever was read so far is kept.
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            // POLLHUP and POLLERR also lead to a read, because a pipe whose writer has exited can
            // report hang-up without POLLIN. The read then returns 0 and the stream is closed.
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fd, buf, sizeof buf);
                // Data is appended to out or err. End-of-file, or any error other than EINTR,
                // closes that stream; EINTR leaves it open for the next poll.
                if (n > 0)
                    (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    close(fd), fd = -1;
            }
        }
        // Writes as much of the remaining input as the pipe takes now. written tracks the offset
        // across iterations, so partial writes resume where they stopped.
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A hard write error, such as the child having closed its standard input, counts all
            // input as sent. The next line then closes the end and polling for it stops.
            if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written >= input.size()) close(inFd), inFd = -1;
        }
    }
    // Reached when both outputs ended before all input was written.
    if (inFd >= 0) close(inFd);
    int status = 0;
    // Reaps the child after its outputs have closed, retrying when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell convention, so a child killed by signal 9 gives 137. A signalled child
    // therefore never counts as ok().
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool haveTool(const std::string& name)
{
    // A name containing a slash is checked as a path directly, the way exec treats it, rather than
    // searched for in PATH.
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin:/bin. Empty components, which would name the current
    // folder, are skipped.
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::string systemPython()
{
    // The bare name is left for PATH to resolve when the program is spawned.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

unsigned killSeed(unsigned fallback)
{
    // An empty variable counts as unset. strtoul turns non-numeric text into 0, so
    // SV_KILL_SEED=abc gives seed 0, and SV_KILL_SEED=42 gives 42.
    const char* given = std::getenv("SV_KILL_SEED");
    const unsigned seed = given != nullptr && *given != '\0'
                              ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                              : fallback;
    std::printf("kill loop seed %u (SV_KILL_SEED=%u runs the same moments again)\n", seed, seed);
    // Flushed so that the seed is already printed if the loop then crashes or the test is killed.
    std::fflush(stdout);
    return seed;
}

namespace {

// The python snippets of one test process run one after the other in one interpreter: starting
// python and importing mutagen costs more of the processor than most snippets (a fifth of a
// second here, several times per test), and the tests start two thousand of them. Each snippet
// still runs as `python3 -c` would run it: in a namespace of its own named __main__, with
// sys.argv, the environment and the working folder of the moment it is asked for, an empty
// standard input, its own standard output and error, and the exit status sys.exit() or an
// uncaught exception gives.
const std::string kPythonWorker = std::string(kPythonRunAsMain) + R"PY(
import io, os, sys
src, dst = sys.stdin.buffer, sys.stdout.buffer
def field():
    head = src.readline()
    if not head:
        raise EOFError
    return src.read(int(head))
def put(b):
    dst.write(b'%d\n' % len(b))
    dst.write(b)
while True:
    try:
        code = enter_script(read_script(field))
    except EOFError:
        break
    out = io.TextIOWrapper(io.BytesIO(), encoding=sys.__stdout__.encoding, errors=sys.__stdout__.errors,
                           write_through=True)
    err = io.TextIOWrapper(io.BytesIO(), encoding=sys.__stderr__.encoding, errors=sys.__stderr__.errors,
                           write_through=True)
    sys.stdin, sys.stdout, sys.stderr = io.TextIOWrapper(io.BytesIO()), out, err
    status = run_as_main(code, err)
    out.flush()
    err.flush()
    sys.stdin, sys.stdout, sys.stderr = sys.__stdin__, sys.__stdout__, sys.__stderr__
    dst.write(b'%d\n' % status)
    put(out.buffer.getvalue())
    put(err.buffer.getvalue())
    dst.flush()
)PY";

// Owns one interpreter child reached through two pipes: to_ is its standard input and from_ its
// standard output, while its standard error shares the test's. Every exchange holds mutex_, so
// replies are never interleaved. buffered_ keeps bytes read beyond the current reply.
class PythonWorker
{
public:
    ToolResult run(const std::string& code, const std::vector<std::string>& args)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A child forked by a test starts an interpreter of its own rather than share the
        // parent's pipes.
        if (owner_ != getpid()) forget();
        if (!process_ && !start()) return {};
        const std::string request = scriptRequest(code, args);
        ToolResult result;
        std::string status;
        // The reads follow the worker script's write order: a status line, then the
        // length-prefixed stdout, then the length-prefixed stderr. A failed write or a short read
        // means the interpreter has gone.
        if (writeAll(request) && readLine(status) && readField(result.out) && readField(result.err)) {
            result.exitCode = std::atoi(status.c_str());
            return result;
        }
        // The interpreter ended inside the snippet (os._exit, a crash): its status is the
        // snippet's, as that of a python3 -c process would have been.
        close(to_), close(from_);
        to_ = from_ = -1;
        int wstatus = 0;
        process_->waitFor(std::chrono::hours(1), wstatus);
        process_.reset();
        // Uses the same 128-plus-signal mapping as runTool.
        result.exitCode = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return result;
    }

private:
    // The child's ends are handed to PythonProcess as its standard input and output, with
    // descriptor 2 for standard error. The parent closes those ends whether or not the start
    // succeeded.
    bool start()
    {
        int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
        if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC)) {
            closePair(inPipe), closePair(outPipe);
            return false;
        }
        auto process = std::make_unique<PythonProcess>();
        const bool started = process->start(kPythonWorker, {}, inPipe[0], outPipe[1], 2);
        close(inPipe[0]), close(outPipe[1]);
        if (!started) {
            close(inPipe[1]), close(outPipe[0]);
            return false;
        }
        process_ = std::move(process);
        to_ = inPipe[1], from_ = outPipe[0], owner_ = getpid();
        // Clears bytes left from an earlier interpreter so a new reply is not parsed against stale
        // data.
        buffered_.clear();
        return true;
    }

    // In a forked child, the inherited descriptors lead to the parent's interpreter. Closing them
    // here drops only this process's copies and leaves the parent's exchange alone.
    void forget()
    {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        to_ = from_ = -1;
        process_.reset(); // the parent's interpreter, not waited for here
        owner_ = getpid();
    }

    // Loops over partial writes and retries EINTR. A zero-length or failed write returns false.
    bool writeAll(const std::string& bytes)
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(to_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Appends the bytes of one successful read. End-of-file or an error returns false, which
    // callers treat as the interpreter having ended.
    bool fill()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffered_.append(buf, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Reads until a newline is buffered, returns the text before it and consumes the newline.
    bool readLine(std::string& line)
    {
        std::size_t end;
        while ((end = buffered_.find('\n')) == std::string::npos)
            if (!fill()) return false;
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
    }

    // A decimal length line followed by exactly that many bytes. With "5\nhello3\n..." buffered,
    // bytes becomes "hello" and "3\n..." stays for the next field. A non-numeric length reads as
    // 0, giving an empty field.
    bool readField(std::string& bytes)
    {
        std::string size;
        if (!readLine(size)) return false;
        const std::size_t n = std::strtoull(size.c_str(), nullptr, 10);
        while (buffered_.size() < n)
            if (!fill()) return false;
        bytes = buffered_.substr(0, n);
        buffered_.erase(0, n);
        return true;
    }

    std::mutex mutex_;
    std::unique_ptr<PythonProcess> process_;
    // No process has pid 0, so the first run always goes through forget() and start().
    pid_t owner_ = 0;
    int to_ = -1, from_ = -1;
    std::string buffered_;
};

} // namespace

ToolResult runPython(const std::string& code, const std::vector<std::string>& args)
{
    // Never destroyed: the interpreter ends when the test process closes its end of the pipe.
    static PythonWorker* const worker = new PythonWorker;
    return worker->run(code, args);
}

std::multimap<std::string, std::string> mutagenTags(const std::filesystem::path& file,
                                                    const std::string& kind)
{
    // Each value is printed as KEY, TAB, value with backslash, TAB and newline escaped.
    static const char* code = R"PY(
import sys
path, kind = sys.argv[1], sys.argv[2]
def esc(s): return str(s).replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')
def out(k, v): sys.stdout.write(esc(k) + '\t' + esc(v) + '\n')
try:
    if kind == 'id3':
        from mutagen.id3 import ID3
        t = ID3(path)
        for f in t.values():
            key = f.HashKey if f.FrameID in ('TXXX', 'COMM', 'USLT', 'APIC', 'PRIV', 'WXXX') else f.FrameID
            if hasattr(f, 'text'):
                for v in ([f.text] if isinstance(f.text, str) else f.text): out(key, v)
            elif hasattr(f, 'data'): out(key, '<%d bytes>' % len(f.data))
            else: out(key, str(f))
    elif kind == 'ape':
        from mutagen.apev2 import APEv2
        t = APEv2(path)
        for k, v in t.items():
            if v.kind == 0:
                for s in str(v).split('\0'): out(k.upper(), s)
            else: out(k.upper(), '<%d bytes>' % len(bytes(v)))
    else:
        import mutagen
        f = mutagen.File(path)
        if f is None or f.tags is None: sys.exit(0)
        for k, v in f.tags.items() if hasattr(f.tags, 'items') else []:
            vals = v if isinstance(v, list) else [v]
            for x in vals: out(k.upper(), x)
except Exception as e:
    sys.stderr.write(repr(e))
    sys.exit(1)
)PY";
    std::multimap<std::string, std::string> tags;
    auto result = runPython(code, {file.string(), kind});
    // A missing file, an unreadable tag or a mutagen exception (exit 1) all give an empty map. A
    // kind other than id3 or ape takes the script's generic mutagen.File branch.
    if (!result.ok()) return tags;
    // Reverses the script's esc(): a backslash followed by t, n or another backslash becomes a
    // tab, a newline or a backslash. For example, the escaped text a, backslash, t, b becomes a,
    // TAB, b. A lone trailing backslash is kept as it is.
    auto unescape = [](const std::string& s) {
        std::string r;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                char c = s[++i];
                r += c == 't' ? '\t' : c == 'n' ? '\n' : c;
            } else {
                r += s[i];
            }
        }
        return r;
    };
    std::stringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Keys are escaped, so they hold no raw tab and the first tab is the separator. Lines
        // without a tab are skipped.
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // The multimap keeps every value of a repeated key, such as the several text values of one
        // frame.
        tags.emplace(unescape(line.substr(0, tab)), unescape(line.substr(tab + 1)));
    }
    return tags;
}

std::string decodedAudioMd5(const std::filesystem::path& file)
{
    // -map 0:a takes the file's audio streams. The md5 muxer writes a single "MD5=<hex>" line to
    // standard output ("-").
    auto result =
        runTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
    if (!result.ok()) return {};
    auto pos = result.out.find("MD5=");
    if (pos == std::string::npos) return {};
    // The digest ends at the first line break. For "MD5=abc\n" with pos 0, substr(4, 7 - 0 - 4)
    // gives "abc".
    auto end = result.out.find_first_of("\r\n", pos);
    return result.out.substr(pos + 4, end == std::string::npos ? std::string::npos : end - pos - 4);
}

std::map<std::string, std::string> ffprobeValues(const std::filesystem::path& file, bool countFrames)
{
    // noprint_wrappers=1 prints bare key=value lines without section markers, so every line parses
    // the same way.
    std::vector<std::string> argv = {
        "ffprobe",
        "-v",
        "error",
        "-select_streams",
        "a:0",
        "-show_entries",
        "stream=sample_rate,channels,bit_rate,duration,nb_frames,nb_read_frames,"
        "codec_name,bits_per_sample,bits_per_raw_sample:format=duration,bit_rate,size",
        "-of",
        "default=noprint_wrappers=1"};
    // -count_frames makes ffprobe decode the stream to fill nb_read_frames, which is slower.
    if (countFrames) argv.push_back("-count_frames");
    argv.push_back(file.string());
    std::map<std::string, std::string> values;
    auto result = runTool(argv);
    if (!result.ok()) return values;
    std::stringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so a value that contains '=' stays whole.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Format values come after stream values; keep the first (the stream's) of each key.
        values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

bool makeWav(const std::filesystem::path& out, double seconds, int rate, int channels)
{
    // -n uses a null input and synth makes a 440 Hz sine at 16 bits. std::to_string prints a
    // double with six decimals, for example "1.000000".
    return runTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                    out.string(), "synth", std::to_string(seconds), "sine", "440"})
        .ok();
}

namespace {

bool encodeFromWav(const std::filesystem::path& out, double seconds, int rate, int channels,
                   const std::vector<std::string>& encoder)
{
    // The temporary WAV sits beside the output under the output's name plus ".src.wav", so it
    // lands in the test's own folder.
    auto wav = out;
    wav += ".src.wav";
    if (!makeWav(wav, seconds, rate, channels)) return false;
    std::vector<std::string> argv = encoder;
    // Only arguments that are exactly "{in}" or "{out}" are replaced; a placeholder inside a
    // longer argument stays as written.
    for (auto& a : argv) {
        if (a == "{in}") a = wav.string();
        if (a == "{out}") a = out.string();
    }
    bool ok = runTool(argv).ok();
    std::error_code ec;
    // The removal error is ignored, so the result reflects only the encoder. If makeWav fails, the
    // function returns before this line.
    std::filesystem::remove(wav, ec);
    return ok;
}

} // namespace

bool makeMp3(const std::filesystem::path& out, const std::vector<std::string>& extraArgs, double seconds,
             int rate, int channels)
{
    std::vector<std::string> argv = {"lame", "--quiet"};
    // extraArgs go before the file names, where lame expects its options.
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    argv.push_back("{in}");
    argv.push_back("{out}");
    return encodeFromWav(out, seconds, rate, channels, argv);
}

bool makeOgg(const std::filesystem::path& out, double seconds, int rate, int channels)
{
    // -Q runs oggenc without progress output.
    return encodeFromWav(out, seconds, rate, channels, {"oggenc", "-Q", "-o", "{out}", "{in}"});
}

bool makeFlac(const std::filesystem::path& out, double seconds, int rate, int channels)
{
    // -s silences flac and -f lets it overwrite an existing output.
    return encodeFromWav(out, seconds, rate, channels, {"flac", "-s", "-f", "-o", "{out}", "{in}"});
}

} // namespace sv::test
