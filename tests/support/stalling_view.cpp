// The FUSE view whose chosen files stop answering or fail, for the tests' own drives.
#include "support/stalling_view.h"

#include "support/temp_dir.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

// Declared here for posix_spawn, which hands this process's environment to the view's program.
extern char** environ;

namespace sv::test {

namespace fs = std::filesystem;

// Walks up from the running executable's folder, taking the first executable
// tests/support/blockfs/sv_blockfs. For build/tests/x/test it finds
// build/tests/support/blockfs/sv_blockfs. An unreadable /proc/self/exe gives an empty path, and
// the loop never runs.
std::string blockfsPath()
{
    std::error_code error;
    auto dir = fs::read_symlink("/proc/self/exe", error).parent_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        const fs::path candidate = dir / "tests" / "support" / "blockfs" / "sv_blockfs";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

bool canMountStallingView()
{
    return !blockfsPath().empty() && ::access("/dev/fuse", R_OK | W_OK) == 0;
}

// gate_ sits beside the mount point, named after it plus ".gate"; the program is given its path.
StallingView::StallingView(const fs::path& folder, const fs::path& mountPoint, const std::string& word,
                           const std::string& hold)
    : mountPoint_(mountPoint), gate_(mountPoint.parent_path() / (mountPoint.filename().string() + ".gate"))
{
    fs::create_directories(mountPoint);
    const std::string exe = blockfsPath();
    std::vector<std::string> args{exe, folder.string(), mountPoint.string(), word, hold, gate_.string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A failed spawn leaves pid_ at -1, so the wait is skipped and mounted() stays false.
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Mounted once the mount point is on a device of its own.
    struct stat parent
    {
    };
    ::stat(mountPoint.parent_path().c_str(), &parent);
    // Polls every 10 ms for up to 60 s. A program that exits first is reaped here and pid_
    // cleared, so the destructor does not wait for it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < limit) {
        struct stat st
        {
        };
        if (::stat(mountPoint.c_str(), &st) == 0 && st.st_dev != parent.st_dev) {
            mounted_ = true;
            break;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StallingView::~StallingView()
{
    // The gate is opened first so no held file keeps a reader blocked through the unmount.
    Open();
    if (pid_ > 0) {
        // The lazy unmount detaches the view even while its files are in use. If it fails, SIGTERM
        // ends the program, and waitpid reaps it either way.
        const std::string unmount = "fusermount3 -u -z '" + mountPoint_.string() + "' 2>/dev/null";
        if (std::system(unmount.c_str()) != 0) ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void StallingView::Open() const
{
    writeFile(gate_, "");
}

void StallingView::Close() const
{
    std::error_code error;
    fs::remove(gate_, error);
}

} // namespace sv::test
