// Fuzz input as a file: a real temporary file (the Ogg rewrite renames over it), or a file
// that exists only in memory for the readers, reached by path like any other file; and the
// bytes of a file written or read back whole, for targets that check what a write left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

class MemoryFile
{
public:
    MemoryFile(const uint8_t* data, size_t size)
    {
        fd_ = memfd_create("sv_fuzz", MFD_CLOEXEC);
        if (fd_ < 0) return;
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile()
    {
        if (fd_ >= 0) close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

class TempFile
{
public:
    TempFile(const uint8_t* data, size_t size)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sv_fuzz_XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return;
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        path_ = pattern;
    }
    ~TempFile()
    {
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The path of a file that a target writes, and each write syncs, at every input: in
// memory-backed /dev/shm where it can be written (else $TMPDIR or /tmp), which keeps the runs
// fast; name ends it, after the process's id.
inline std::string WrittenFilePath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir ? dir : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return base + "/sv_" + std::to_string(::getpid()) + "_" + name;
}

// The whole content of a file; empty when it cannot be read.
inline std::string Slurp(const std::string& path)
{
    // Whole blocks, not a character at a time: the targets read files of megabytes after every
    // write, and a sanitized build pays for each character's step.
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Writes bytes to a file, replacing it.
inline void Spill(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace fuzz
