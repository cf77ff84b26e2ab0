// A `python3 -c` process for the tests' peers and snippets, forked from a resident interpreter.
//
// Starting Debian's python3 and importing asyncio, ssl and mutagen costs a tenth of a second of
// the processor, more than most scripts do, and the suite starts some six hundred: every test is
// a process of its own, so no test can keep an interpreter for the next. One resident
// interpreter per user, with those modules imported, forks a copy for each script instead. It
// starts with the first test that asks and ends once nothing has asked for half a minute. The
// copy runs as `python3 -c code args...` would: `__name__` is "__main__", sys.argv is ["-c",
// args...], the environment, working folder and umask are the asking process's of the moment,
// and its standard input, output and error are the descriptors it was given. Where no resident
// interpreter can be had, the script gets a python3 of its own, as before. Either way the
// interpreter starts with the heap settings of support/heap_reuse.h: the numpy oracles make and
// drop arrays of half a megabyte by the thousand.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sv::test {

class PythonProcess
{
public:
    PythonProcess() = default;
    ~PythonProcess(); // leaves the process running
    PythonProcess(const PythonProcess&) = delete;
    PythonProcess& operator=(const PythonProcess&) = delete;

    // Starts the script with in, out and err as its standard input, output and error (the caller
    // keeps and closes its own copies).
    bool start(const std::string& code, const std::vector<std::string>& args, int in, int out, int err);

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits up to limit for the process to end; true once it has, with its wait status (as
    // waitpid gives it) in status.
    bool waitFor(std::chrono::milliseconds limit, int& status);

    // Ends it with SIGKILL; waitFor then reports its end.
    void kill();

private:
    enum class Forking
    {
        Started,
        NotAsked, // no resident interpreter took the request: a start of its own may follow
        Failed,
    };
    Forking startForked(const std::string& code, const std::vector<std::string>& args, int in, int out,
                        int err);
    bool startOwn(const std::string& code, const std::vector<std::string>& args, int in, int out, int err);

    pid_t pid_ = -1;
    int link_ = -1;         // to the resident interpreter, which tells the end; -1 for a child of ours
    bool orphaned_ = false; // the resident interpreter went before it told the end
    bool ended_ = false;
    int status_ = 0;
    std::string heard_; // what the link said and was not read yet
};

// Python that defines run_as_main(code, err): runs code as the main script of `python3 -c`
// would run and gives its exit status; an uncaught exception's traceback goes to err. It also
// defines read_script(field), which reads a scriptRequest through field() (the next field's
// bytes), and enter_script(request), which takes on the request's working folder, umask,
// environment and arguments and gives its code.
extern const char* const kPythonRunAsMain;

// A script and this process's working folder, umask, environment and the script's arguments, as
// fields of "<length>\n<bytes>".
std::string scriptRequest(const std::string& code, const std::vector<std::string>& args);

} // namespace sv::test
