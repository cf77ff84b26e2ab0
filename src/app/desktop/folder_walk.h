// Walking a folder tree without looping: a folder reached again through a symbolic link
// (same device and inode) is not entered a second time, and a link back to a folder that holds
// the start folder (loop -> ..) is never entered: it would walk the whole collection around it.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace sv {

struct FolderEntry
{
    std::string path; // folder + "/" + name
    bool isFolder = false;
};

class FolderWalker
{
public:
    // Called for each entry of a folder; answer true to descend into a folder entry.
    using Visit = std::function<bool(const FolderEntry& entry)>;
    // Asked before each entry; true stops the walk.
    using StopRequested = std::function<bool()>;

    explicit FolderWalker(StopRequested stop = {}) : stop_(std::move(stop)) {}

    // Walks folder (entries in directory order). False when folder could not be read or was
    // already visited.
    bool Walk(const std::string& folder, const Visit& visit, bool recursive = true);

private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>; // device, inode

    bool walkInside(const std::string& folder, const Visit& visit, bool recursive);

    StopRequested stop_;
    std::set<FileId> visited_;
    // The folders above the current start folder, up to the root.
    std::set<FileId> startAncestors_;
};

// True when path names a folder (links followed).
bool IsFolder(const std::string& path);
// True when path names something that is not a folder (links followed).
bool IsFileNotFolder(const std::string& path);

} // namespace sv
