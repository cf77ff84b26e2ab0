// The installed-programs list of this system and the look-ups the identification rules make in
// it. Programs here are the packages of the package database (dpkg's status file): the package
// name, its maintainer as the publisher and its version. A package that installs a desktop
// entry is shown under that entry's name, as a user knows it from the menu.
//
// What has no counterpart: there is one list for the whole system (no per-user list beside a
// machine-wide one) and no 32-bit view of it, so every look-up makes one pass; a package has no
// install location of its own, so a folder belongs to the package that alone installed it.
#pragma once

#include <string>
#include <vector>

namespace sv {

struct TInstalledProgram
{
    std::string Package;
    // The desktop entry's Name when the package installs one, else the package name.
    std::string DisplayName;
    // The Maintainer field, as the database holds it ("Name <address>").
    std::string Publisher;
    std::string Version;
    // Folders this package alone installed.
    std::vector<std::string> Folders;
};

// Where the database lives below a root folder ("/" on a running system).
inline constexpr const char* kDpkgStatusFile = "var/lib/dpkg/status";
inline constexpr const char* kDpkgInfoFolder = "var/lib/dpkg/info";

// The packages whose status is "install ok installed", in the database's order. Sets `error`
// ("Unable to open " + path) and answers nothing when the status file cannot be read.
std::vector<TInstalledProgram> ReadInstalledPrograms(const std::string& root, std::string* error = nullptr);

// A header line naming the database, then one display name per installed package; a database
// that cannot be read adds "Unable to open <path>" to errors.
void ListInstalledPrograms(std::vector<std::string>& names, std::vector<std::string>& errors,
                           const std::string& root = "/");
// True when a listed name begins with prefix (case-blind).
bool IsProgramInstalled(const std::string& prefix, const std::string& root = "/");

// No file-system redirection exists here: a path is opened as it is given.
std::string MapSystemPath(const std::string& path);

// The look-ups, over a list read once. "Newest" compares the version digits of the answers;
// "last" keeps the last package in the database's order.
// Trailing digits and dots of the DisplayName that contains name (newest).
std::string UninstallVersionByName(const std::vector<TInstalledProgram>& programs, const std::string& name);
// Last word (blanks, hyphens) of the DisplayName that begins with prefix (last).
std::string UninstallLastWordByPrefix(const std::vector<TInstalledProgram>& programs,
                                      const std::string& prefix);
// Second word of the DisplayName whose first word is word (last).
std::string UninstallSecondWordByFirstWord(const std::vector<TInstalledProgram>& programs,
                                           const std::string& word);
// Trailing digits and dots of the DisplayName whose first word is word (newest).
std::string UninstallVersionByFirstWord(const std::vector<TInstalledProgram>& programs,
                                        const std::string& word);
// Version of the package whose DisplayName contains name and, when folder is given, that
// installed that folder (newest).
std::string UninstallDisplayVersion(const std::vector<TInstalledProgram>& programs, const std::string& name,
                                    const std::string& folder);
std::string UninstallVersion(const std::vector<TInstalledProgram>& programs, const std::string& name);
std::string UninstallVersionInFolder(const std::vector<TInstalledProgram>& programs, const std::string& name,
                                     const std::string& folder);
// DisplayName / Publisher of the package that installed folder (last).
std::string UninstallNameByFolder(const std::vector<TInstalledProgram>& programs, const std::string& folder);
std::string UninstallNameForFolder(const std::vector<TInstalledProgram>& programs, const std::string& folder);
std::string UninstallPublisherByFolder(const std::vector<TInstalledProgram>& programs,
                                       const std::string& folder);
std::string UninstallPublisherForFolder(const std::vector<TInstalledProgram>& programs,
                                        const std::string& folder);
// Version of the package whose DisplayName contains both texts / the first and not the second.
std::string UninstallVersionByTwoWords(const std::vector<TInstalledProgram>& programs,
                                       const std::string& first, const std::string& second);
std::string UninstallVersionByWordNotOther(const std::vector<TInstalledProgram>& programs,
                                           const std::string& word, const std::string& other);

} // namespace sv
