// Changing the process's working folder for a while.
#pragma once

#include <filesystem>
#include <system_error>

namespace sv::test {

// Makes folder the process's working folder for the guard's lifetime, and the one before it
// again afterwards, also when a test ends early.
class WorkingFolder
{
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(before_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path before_;
};

} // namespace sv::test
