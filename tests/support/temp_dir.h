// A temporary folder that removes itself, with its contents, when it goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sv::test {

class TempDir
{
public:
    // base: where to create the folder (default: $TMPDIR or /tmp).
    explicit TempDir(const std::filesystem::path& base = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes bytes to a file below the folder (creating parent folders) and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// Whole content of a file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes bytes to a file, replacing it.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The project's source folder, for files kept in it (fuzz seeds, suppression lists).
std::filesystem::path sourceRoot();

} // namespace sv::test
