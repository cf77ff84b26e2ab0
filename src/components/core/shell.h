// Opening documents, folders and web pages with the desktop's chosen programs, the user's
// special folders, and small file helpers.
#pragma once

#include <string>
#include <vector>

namespace sv {

// Special folder ids the program asks for (the Windows numbering, kept so callers read the same).
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005; // documents
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_APPDATA = 0x001A;        // $XDG_DATA_HOME
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;  // $XDG_DATA_HOME as well
constexpr int CSIDL_COMMON_APPDATA = 0x0023; // first of $XDG_DATA_DIRS
constexpr int CSIDL_PROFILE = 0x0028;        // $HOME

// The folder's path, or empty for an id that has no folder here. Documents, music and desktop
// follow ~/.config/user-dirs.dirs when it names them.
std::string GetSpecialFolderPath(int csidl);

// Opens file (a path or a URL) with xdg-open, started with an argument vector, never through a
// shell. With parameters, an executable file is run directly with the parameters split into
// arguments; verbs other than "open" and "explore" are not supported (false). True once the
// opener started and did not report a failure at once: a local file that does not exist, or an
// opener that fails within the first moments, gives false.
bool ShellExecEx(const std::string& fileName, const std::string& parameters = {},
                 const std::string& verb = {}, int showCommand = 1);
bool ShellExec(void* window, const std::string& operation, const std::string& fileName,
               const std::string& parameters = {}, const std::string& directory = {}, int showCommand = 1);

// Starts a program with an argument vector without waiting for it (its end is reaped in the
// background). False when it could not be started or failed within graceMs.
bool StartDetached(const std::vector<std::string>& argv, const std::string& directory = {}, int graceMs = 0);

// True for an existing file that is not a folder.
bool FileExists(const std::string& path);

// The running executable's full path (/proc/self/exe).
std::string ModuleFileName();

} // namespace sv
