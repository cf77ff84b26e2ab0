// The "Open with Sonovault" verbs of the desktop: a per-user desktop entry named after the
// verb's caption, offered for the library's audio types and for folders, and listed under
// "Added Associations" of the user's mimeapps.list. It is only offered, never made the
// default program of any type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The ten library extensions, in the order their verbs are registered.
const std::vector<std::string>& LibraryExtensions();
// The desktop's type names for one extension (empty when unknown).
std::vector<std::string> MimeTypesOfExtension(std::string_view ext);
inline constexpr const char* kFolderMimeType = "inode/directory";
inline constexpr const char* kVerbDesktopFile = "sonovault-open-with.desktop";

// The desktop entry's Exec line: the executable and the chosen file, each quoted.
std::string VerbCommand(const std::string& exePath);

class ShellVerbs
{
public:
    // dataHome and configHome: $XDG_DATA_HOME and $XDG_CONFIG_HOME (the defaults when empty).
    ShellVerbs(std::string exePath, std::string caption, std::string dataHome = {},
               std::string configHome = {});

    // Adds the types of one extension / of folders to the entry. Raises when a file cannot be
    // written.
    void RegisterExtVerb(std::string_view ext);
    void RegisterFolderVerb();
    void UnregisterExtVerb(std::string_view ext);
    void UnregisterFolderVerb();
    bool FolderVerbExists() const;

    std::string DesktopFilePath() const;
    std::string MimeAppsPath() const;
    // Types the entry offers now.
    std::vector<std::string> RegisteredTypes() const;

private:
    void writeTypes(const std::vector<std::string>& types);

    std::string exePath_;
    std::string caption_;
    std::string dataHome_;
    std::string configHome_;
};

// What the mimeapps.list becomes when the entry is added to / removed from the "Added
// Associations" of types (other sections and entries untouched).
std::string AddAssociations(std::string_view mimeApps, const std::vector<std::string>& types,
                            std::string_view desktopFile);
std::string RemoveAssociations(std::string_view mimeApps, std::string_view desktopFile);

} // namespace sv
