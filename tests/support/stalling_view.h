// A folder seen through the FUSE view built beside the tests (support/blockfs): the files whose
// names hold a chosen word stop answering, as on a drive that hangs, or fail their open, as on
// a drive that fails, until the test opens the gate.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace sv::test {

// The FUSE view's program (support/blockfs); empty when it was not built.
std::string blockfsPath();

// Whether a test can mount the view here (the program built, /dev/fuse usable, fusermount3).
bool canMountStallingView();

// folder seen at mountPoint: the files whose names hold word answer no look (hold "stat"), no
// open and read ("read"), or fail their open with EIO ("eio"), until Open. Unmounted when it
// goes, the gate opened first.
class StallingView
{
public:
    StallingView(const std::filesystem::path& folder, const std::filesystem::path& mountPoint,
                 const std::string& word, const std::string& hold);
    ~StallingView();
    StallingView(const StallingView&) = delete;
    StallingView& operator=(const StallingView&) = delete;

    bool mounted() const { return mounted_; }
    // The files held answer from now on.
    void Open() const;
    // They are held again from now on.
    void Close() const;

private:
    std::filesystem::path mountPoint_;
    std::filesystem::path gate_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

} // namespace sv::test
