// The per-user folders of the desktop's base-directory conventions, and the program's data
// folder under them. Each answers a path without a final "/" unless said otherwise.
#pragma once

#include <string>

namespace sv {

inline constexpr const char* kCompanyName = "Pellmoor";
inline constexpr const char* kProductName = "Sonovault";

// $HOME, or the account's home folder when HOME is unset or not absolute.
std::string HomeFolder();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string XdgConfigHome();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string XdgDataHome();
// $XDG_RUNTIME_DIR when it is an absolute folder of this user that only this user may enter.
// Otherwise a private folder made for the purpose (/run/user/<uid>, else a 0700 folder of this
// user under the temporary folder). Empty when no safe folder can be had.
std::string XdgRuntimeDir();

// Creates path and its missing parents (new ones with mode); true when a folder is there.
bool ForceFolders(const std::string& path, unsigned mode = 0700);

// The folder of the running executable, with a final "/".
std::string ProgramFolder();
// $XDG_DATA_HOME/Pellmoor/Sonovault/, created when missing; the program's own folder when it
// cannot be created. With a final "/".
std::string DataFolder();

} // namespace sv
