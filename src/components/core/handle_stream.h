// Streams over POSIX file descriptors: THandleStream uses a descriptor it does not own,
// TFileStream opens (or creates) a file by its path and closes it when destroyed.
#pragma once

#include "components/core/stream.h"

#include <cstdint>
#include <string>

namespace sv {

inline constexpr int kInvalidHandle = -1;

// Opens an existing file by a mode word (fmOpenRead ... | fmShare...): a descriptor, or
// kInvalidHandle when the mode is invalid (access 3, sharing above 4) or the open fails
// (errno tells why). The sharing bits are accepted but not enforced.
int FileOpen(const std::string& path, std::uint16_t mode);
// Creates or truncates a file for reading and writing; kInvalidHandle on failure.
int FileCreate(const std::string& path);
// Checks a mode word without opening anything.
bool IsValidFileMode(std::uint16_t mode);

class THandleStream : public TStream
{
public:
    explicit THandleStream(int handle) : handle_(handle) {}

    int Handle() const { return handle_; }
    // Reads until count bytes or the end of the file; -1 when the first read fails.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Writes until count bytes; the bytes written before a failure, or -1 when none were.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // Moves to newSize and cuts or extends the file there; EOSError on failure.
    void SetSize(std::int64_t newSize) override;

protected:
    int handle_;
};

class TFileStream : public THandleStream
{
public:
    // mode fmCreate creates or truncates ("Impossible de créer le fichier %s" on failure);
    // any other mode opens an existing file ("Impossible d'ouvrir le fichier %s").
    TFileStream(const std::string& path, std::uint16_t mode);
    ~TFileStream() override;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
};

} // namespace sv
