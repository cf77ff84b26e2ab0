// Files whose stamps tell: a read takes a file's stamp as proof that it is unchanged only once
// its last change lies far enough back (see TagFileStamp).
#pragma once

#include "audio/tags/tag_file.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace sv::test {

// Waits until the last change of every file lies more than the stamps' margin back. The clock
// is read and waited for; nothing is timed.
inline void WaitUntilStampsTell(const std::vector<std::filesystem::path>& paths)
{
    std::int64_t latest = 0;
    for (const auto& path : paths) {
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) == 0)
            latest = std::max(latest, std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);
    }
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec > latest + TagFileStamp::kStampMarginNs)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace sv::test
