// Folder tree walk with a visited set of (device, inode).
#include "app/desktop/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace sv {

// The stat call follows symbolic links, so a link to a folder counts as a folder; an empty path is
// refused without a call.
bool IsFolder(const std::string& path)
{
    struct stat st
    {
    };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFileNotFolder(const std::string& path)
{
    struct stat st
    {
    };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// The (device, inode) pair is the key of both the visited set and the start-ancestor set, since a
// path alone cannot tell two names of one folder apart.
std::pair<std::uint64_t, std::uint64_t> IdOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

// The visited set is not cleared here, so a second Walk on the same walker skips folders an
// earlier walk entered.
bool FolderWalker::Walk(const std::string& folder, const Visit& visit, bool recursive)
{
    // ".." of each level is the folder that holds it, whatever links the path went through;
    // the root is its own "..".
    startAncestors_.clear();
    std::string up = folder;
    struct stat below
    {
    };
    if (::stat(up.c_str(), &below) != 0) return false;
    // For "/a/b" this records the ids of "/a/b/.." and "/a/b/../..", then stops when
    // "/a/b/../../.." gives the same id as the root below it.
    for (;;) {
        up += "/..";
        struct stat st
        {
        };
        if (::stat(up.c_str(), &st) != 0 || IdOf(st) == IdOf(below)) break;
        startAncestors_.insert(IdOf(st));
        below = st;
    }
    return walkInside(folder, visit, recursive);
}

bool FolderWalker::walkInside(const std::string& folder, const Visit& visit, bool recursive)
{
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The folder is marked visited before its entries are read, so a link inside it that leads
    // back to it is refused.
    if (startAncestors_.count(IdOf(st)) != 0 || !visited_.insert(IdOf(st)).second) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return false;
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    while (dirent* entry = ::readdir(dir.get())) {
        // Nested calls check the same callback, and after one returns the outer loop asks again
        // before its next entry, so a stop ends every level.
        if (stop_ && stop_()) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry item{prefix + name, false};
        // DT_DIR is taken as given. Links, and file systems that leave d_type unknown, need a
        // stat. Other types stay non-folders.
        if (entry->d_type == DT_DIR)
            item.isFolder = true;
        else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            item.isFolder = IsFolder(item.path);
        const bool descend = visit(item);
        if (item.isFolder && descend && recursive) walkInside(item.path, visit, recursive);
    }
    return true;
}

} // namespace sv
