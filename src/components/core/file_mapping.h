// Shared memory: named mappings (POSIX shared memory, private to the user) and views on them
// that read and write like memory streams.
#pragma once

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class ECoreFileMappingError : public ECoreWin32Error
{
public:
    using ECoreWin32Error::ECoreWin32Error;
};

class ECoreFileMappingViewError : public ECoreWin32Error
{
public:
    using ECoreWin32Error::ECoreWin32Error;
};

// The shared-memory object name for a program name: per user ("/sv.<uid>.<name>"), with
// characters that cannot appear in such names replaced and over-long names shortened by hash.
std::string SharedObjectName(std::string_view name);
// Removes a named object (no error when it does not exist); for tests and clean-up tools.
void UnlinkSharedObject(std::string_view name);

enum class TMappingAccess
{
    Read,
    ReadWrite
};

class TCoreFileMappingView;

class TCoreCustomFileMapping
{
public:
    virtual ~TCoreCustomFileMapping(); // frees its views, last first, then closes the handle
    TCoreCustomFileMapping(const TCoreCustomFileMapping&) = delete;
    TCoreCustomFileMapping& operator=(const TCoreCustomFileMapping&) = delete;

    int Handle() const { return fd_; }
    bool Existed() const { return existed_; }
    const std::string& Name() const { return name_; }
    bool RoundViewOffsetUp() const { return roundUp_; }
    void SetRoundViewOffsetUp(bool up) { roundUp_ = up; }

    // Creates a view and gives its index.
    int Add(TMappingAccess access, std::size_t size, std::int64_t offset);
    TCoreFileMappingView* GetView(int index) const;
    int IndexOf(const TCoreFileMappingView* view) const;
    int ViewCount() const { return static_cast<int>(views_.size()); }

protected:
    TCoreCustomFileMapping() = default;
    int fd_ = -1;
    bool existed_ = false;
    std::string name_;
    bool roundUp_ = false;

private:
    friend class TCoreFileMappingView;
    std::vector<TCoreFileMappingView*> views_;
};

// A named block of shared memory of maxSize bytes (anonymous when name is empty). A new block
// is zero-filled. Raises ECoreFileMappingError "Failed to create FileMapping" when it cannot be
// made, or when the name is held by an object of another user or with other permissions.
class TCoreSwapFileMapping : public TCoreCustomFileMapping
{
public:
    TCoreSwapFileMapping(const std::string& name, TMappingAccess protection, std::uint64_t maxSize);
};

// A view mapped from a mapping; the stream's memory is the view. Owned by its mapping once made.
class TCoreFileMappingView : public TCustomMemoryStream
{
public:
    // Raises ECoreFileMappingViewError: "FileMap argument of TCoreFileMappingView constructor
    // cannot be nil", "Failed to create FileMappingView", "Failed to obtain size of file".
    TCoreFileMappingView(TCoreCustomFileMapping* mapping, TMappingAccess access, std::size_t size,
                         std::int64_t offset);
    ~TCoreFileMappingView() override;

    void* Memory() { return address_; }
    std::int64_t Offset() const { return offset_; }
    TCoreCustomFileMapping* Mapping() const { return mapping_; }
    // Writes nothing (0) when count runs past the end of the view.
    std::int64_t Write(const void* buffer, std::int64_t count) override;

private:
    TCoreCustomFileMapping* mapping_;
    void* address_ = nullptr;
    std::size_t size_ = 0;
    std::int64_t offset_ = 0;
    bool writable_ = false;
};

} // namespace sv
