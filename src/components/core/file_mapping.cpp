/*
 * Backs named or anonymous shared memory with POSIX descriptors and maps views of it with mmap. A
 * TCoreSwapFileMapping opens or creates the object and keeps its descriptor. Each
 * TCoreFileMappingView maps a range of that descriptor, adds itself to the mapping's views_ list
 * as the last step of its constructor, and removes itself in its destructor. The mapping deletes
 * any remaining views before closing the descriptor, so a mapping must outlive every view deleted
 * on its own.
 */
#include "components/core/file_mapping.h"

#include "components/core/system_info.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

namespace {

constexpr std::size_t kMaxNameLength = 200; // below NAME_MAX with room for the prefix

std::uint64_t Fnv1a(std::string_view text)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

std::string SharedObjectName(std::string_view name)
{
    std::string clean;
    for (char c : name)
        clean += (c == '/' || c == '\0') ? '_' : c;
    if (clean.size() > kMaxNameLength) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
        // Keeps the first 183 characters, then "~" and the 16 hex digits of the hash, so a
        // 250-character name becomes exactly 200. Hashing the raw name keeps long names apart when
        // they differ only after the cut, or only in '/' versus '_'.
        clean = clean.substr(0, kMaxNameLength - 17) + "~" + hash;
    }
    // The effective user id gives each user separate objects: for uid 1000, "a/b" becomes
    // "/sv.1000.a_b".
    return "/sv." + std::to_string(::geteuid()) + "." + clean;
}

void UnlinkSharedObject(std::string_view name)
{
    ::shm_unlink(SharedObjectName(name).c_str());
}

TCoreCustomFileMapping::~TCoreCustomFileMapping()
{
    // Deleting the last view erases it from views_, so the list shrinks on each pass and the loop
    // ends when it is empty.
    while (!views_.empty())
        delete views_.back(); // a view removes itself from the list
    if (fd_ >= 0) ::close(fd_);
}

int TCoreCustomFileMapping::Add(TMappingAccess access, std::size_t size, std::int64_t offset)
{
    // The view's constructor appends itself to views_ only after every check has passed, so the
    // index found is the new last one.
    auto* view = new TCoreFileMappingView(this, access, size, offset);
    return IndexOf(view);
}

TCoreFileMappingView* TCoreCustomFileMapping::GetView(int index) const
{
    if (index < 0 || index >= ViewCount()) return nullptr;
    return views_[static_cast<std::size_t>(index)];
}

int TCoreCustomFileMapping::IndexOf(const TCoreFileMappingView* view) const
{
    const auto it = std::find(views_.begin(), views_.end(), view);
    return it == views_.end() ? -1 : static_cast<int>(it - views_.begin());
}

TCoreSwapFileMapping::TCoreSwapFileMapping(const std::string& name, TMappingAccess protection,
                                           std::uint64_t maxSize)
{
    name_ = name;
    const int access = protection == TMappingAccess::ReadWrite ? O_RDWR : O_RDONLY;
    // An empty name gives an unnamed memory file sized to maxSize, and Existed stays false.
    if (name.empty()) {
        fd_ = ::memfd_create("sv-mapping", MFD_CLOEXEC);
        if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(maxSize)) != 0)
            throw ECoreFileMappingError(errno, "Failed to create FileMapping");
        return;
    }
    const std::string objectName = SharedObjectName(name);
    // O_EXCL tells the creator from a joiner: success means this call made the object, while
    // EEXIST means another opener did, and the object is then reopened without O_CREAT.
    fd_ = ::shm_open(objectName.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        existed_ = false;
    } else if (errno == EEXIST) {
        existed_ = true;
        fd_ = ::shm_open(objectName.c_str(), access | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) throw ECoreFileMappingError(errno, "Failed to create FileMapping");
    struct stat st
    {
    };
    // Somebody else's object under our name is never used: it could read or forge our data.
    if (::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        // When only the owner or mode test fails, errno may be 0 after a successful fstat, so
        // EACCES is reported instead.
        const int error = errno ? errno : EACCES;
        ::close(fd_);
        fd_ = -1;
        throw ECoreFileMappingError(error, "Failed to create FileMapping");
    }
    // The creator may not have sized it yet; every user sizes it (a no-op once done), so no
    // view ever reaches past the end of the object.
    if (static_cast<std::uint64_t>(st.st_size) < maxSize && protection == TMappingAccess::ReadWrite &&
        ::ftruncate(fd_, static_cast<off_t>(maxSize)) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw ECoreFileMappingError(error, "Failed to create FileMapping");
    }
}

TCoreFileMappingView::TCoreFileMappingView(TCoreCustomFileMapping* mapping, TMappingAccess access,
                                           std::size_t size, std::int64_t offset)
    : mapping_(mapping)
{
    if (!mapping)
        throw ECoreFileMappingViewError(EINVAL,
                                        "FileMap argument of TCoreFileMappingView constructor cannot be nil");
    AlignToAllocationGranularity(offset, mapping->RoundViewOffsetUp());
    offset_ = offset;
    // Size 0 maps from offset to the end of the object: a 4096-byte object at offset 1024 gives
    // 3072 bytes. An object that ends at or before offset is an error.
    if (size == 0) {
        struct stat st
        {
        };
        if (::fstat(mapping->Handle(), &st) != 0 || st.st_size <= offset)
            throw ECoreFileMappingViewError(errno, "Failed to obtain size of file");
        size = static_cast<std::size_t>(st.st_size - offset);
    } else {
        struct stat st
        {
        };
        // A view past the end of the object would fault on first touch instead of failing here.
        if (::fstat(mapping->Handle(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < offset + size)
            throw ECoreFileMappingViewError(errno ? errno : EINVAL, "Failed to create FileMappingView");
    }
    writable_ = access == TMappingAccess::ReadWrite;
    const int protection = writable_ ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* address =
        ::mmap(nullptr, size, protection, MAP_SHARED, mapping->Handle(), static_cast<off_t>(offset));
    if (address == MAP_FAILED) throw ECoreFileMappingViewError(errno, "Failed to create FileMappingView");
    address_ = address;
    size_ = size;
    SetPointer(address_, static_cast<std::int64_t>(size_));
    // Registering last means a constructor that throws leaves no entry for the mapping's
    // destructor to delete.
    mapping->views_.push_back(this);
}

TCoreFileMappingView::~TCoreFileMappingView()
{
    auto& views = mapping_->views_;
    // The view leaves its mapping's list before unmapping, which is what lets the mapping's
    // destructor loop end.
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    if (address_) ::munmap(address_, size_);
}

std::int64_t TCoreFileMappingView::Write(const void* buffer, std::int64_t count)
{
    // Writes are all or nothing: with size 100 and position 90, a count of 20 would pass the end,
    // so nothing is copied and 0 is returned. Read-only views and negative counts also give 0.
    if (!writable_ || count < 0 || position_ > static_cast<std::int64_t>(size_) ||
        count > static_cast<std::int64_t>(size_) - position_)
        return 0;
    std::memcpy(static_cast<std::uint8_t*>(address_) + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    return count;
}

} // namespace sv
