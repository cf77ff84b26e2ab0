// The package database as the installed-programs list.
#include "update/installed_programs.h"

#include "components/core/ansi_strings.h"
#include "update/vigil_fct.h"
#include "update/vigil_version.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace sv {

namespace {

constexpr const char* kInstalledStatus = "install ok installed";
constexpr const char* kDesktopFolder = "/usr/share/applications/";

// Strips blanks, tabs, carriage returns and line feeds from both ends. An input made only of these
// gives "", because find_first_not_of returns npos.
std::string TrimWhitespace(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// Each blank or hyphen ends a word and runs are not merged, so "Foo - Bar" gives "Foo", "", "",
// "Bar". Any non-empty text pushes a final word, so "Foo-" gives "Foo", "". Empty text gives no
// words.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '-') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!text.empty()) words.push_back(word);
    return words;
}

// A lone "/" is kept so the root stays comparable. "/opt/app//" becomes "/opt/app", the way a
// package's file list spells a folder.
std::string WithoutTrailingSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The Name of a desktop entry's main group; empty when it has none or is hidden from menus.
std::string DesktopEntryName(const std::filesystem::path& file)
{
    // Only the main group is read: any later "[...]" header switches inMain off. Localised keys
    // such as "Name[xx]=" do not start with "Name=", so they are ignored. The last Name= line in
    // the group wins. A NoDisplay=true line in the group gives "" even when a Name was already
    // seen.
    std::ifstream in(file);
    std::string line, name;
    bool inMain = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            inMain = line.rfind("[Desktop Entry]", 0) == 0;
            continue;
        }
        if (!inMain) continue;
        if (line.rfind("Name=", 0) == 0) name = TrimWhitespace(line.substr(5));
        if (line.rfind("NoDisplay=true", 0) == 0) return {};
    }
    return name;
}

// The file list dpkg keeps per package ("name.list", or "name:arch.list" for packages
// installable for several architectures).
std::vector<std::string> PackageFiles(const std::filesystem::path& info, const std::string& package,
                                      const std::string& architecture)
{
    std::vector<std::string> files;
    // The plain name is tried first, then name:arch. The break after the first list that opens
    // means at most one list is read. Blank lines are skipped.
    for (const auto& name : {package + ".list", package + ":" + architecture + ".list"}) {
        std::ifstream in(info / name);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) files.push_back(line);
        break;
    }
    return files;
}

// Trailing digits and dots: from the end, skip to the first digit or dot, then collect.
std::string TrailingVersion(std::string_view text)
{
    // For example, "Tool 2.1 beta" skips "beta" and the blank, then collects "2.1". Text without
    // digits or dots gives "".
    auto end = text.size();
    const auto isVersionChar = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    while (end > 0 && !isVersionChar(text[end - 1]))
        --end;
    auto start = end;
    while (start > 0 && isVersionChar(text[start - 1]))
        --start;
    return std::string(text.substr(start, end - start));
}

std::string DisplayVersion(const TInstalledProgram& program)
{
    // One leading "v" or "V" goes, then the text is trimmed again, so " v 1.2" gives "1.2".
    std::string version = TrimWhitespace(program.Version);
    if (!version.empty() && CharLower(version.front()) == 'v') version.erase(0, 1);
    return TrimWhitespace(version);
}

// A package version compared by its upstream digits: no epoch ("1:"), no packaging revision.
TVigilVersion Comparable(std::string_view version)
{
    // For example, "1:2.3-4" loses "1:", and ExtractVersionDigits stops at the hyphen, giving
    // "2.3".
    if (const auto colon = version.find(':'); colon != std::string_view::npos)
        version.remove_prefix(colon + 1);
    return TVigilVersion(ExtractVersionDigits(version));
}

bool InstalledIn(const TInstalledProgram& program, const std::string& folder)
{
    // Folders hold file-list spellings. Only the query's trailing slashes are trimmed to match
    // them.
    const std::string wanted = WithoutTrailingSlash(folder);
    return std::find(program.Folders.begin(), program.Folders.end(), wanted) != program.Folders.end();
}

enum class Several
{
    Newest,
    Last
};

std::string LookUp(const std::vector<TInstalledProgram>& programs,
                   const std::function<bool(const TInstalledProgram&)>& matches,
                   const std::function<std::string(const TInstalledProgram&)>& answer, Several several)
{
    // The optional lets the first match be kept even when its answer is "". Under Newest, a later
    // answer replaces it only when strictly newer, so a tie keeps the earlier package. Under Last,
    // each match overwrites it. No match gives "".
    std::optional<std::string> best;
    for (const auto& program : programs) {
        if (!matches(program)) continue;
        std::string value = answer(program);
        if (!best || several == Several::Last || Comparable(value).IsNewerThan(Comparable(*best)))
            best = std::move(value);
    }
    return best.value_or(std::string());
}

} // namespace

std::vector<TInstalledProgram> ReadInstalledPrograms(const std::string& root, std::string* error)
{
    const std::filesystem::path base(root);
    const auto statusPath = base / kDpkgStatusFile;
    // The relative status path is joined to root, so root "/" reads "/var/lib/dpkg/status".
    std::ifstream status(statusPath);
    if (!status) {
        if (error) *error = "Unable to open " + statusPath.string();
        return {};
    }
    struct Paragraph
    {
        std::map<std::string, std::string> fields;
    };
    // Parsing starts with one empty paragraph. A blank line opens a new one only when the current
    // one has fields, so runs of blank lines add nothing. A trailing empty paragraph fails the
    // Status test below.
    std::vector<Paragraph> paragraphs(1);
    std::string line, lastField;
    while (std::getline(status, line)) {
        if (line.empty()) {
            if (!paragraphs.back().fields.empty()) paragraphs.emplace_back();
            continue;
        }
        // Only the first line of a multi-line field is kept.
        if (line.front() == ' ' || line.front() == '\t') continue; // continuation of a long field
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The name is the text before the first colon. A field repeated within one paragraph keeps
        // its last value.
        paragraphs.back().fields[line.substr(0, colon)] = TrimWhitespace(line.substr(colon + 1));
    }

    const auto info = base / kDpkgInfoFolder;
    std::vector<TInstalledProgram> programs;
    std::vector<std::vector<std::string>> filesOf;
    // Counts, per file-list spelling, how many installed packages list that path as an existing
    // directory. It is read only after every package has been counted.
    std::map<std::string, int> folderOwners;
    for (auto& paragraph : paragraphs) {
        auto& f = paragraph.fields;
        // A missing Status or Package reads as "" through the map's operator[], so that paragraph
        // is skipped.
        if (f["Status"] != kInstalledStatus || f["Package"].empty()) continue;
        TInstalledProgram program;
        program.Package = f["Package"];
        program.DisplayName = program.Package;
        program.Publisher = f["Maintainer"];
        program.Version = f["Version"];
        auto files = PackageFiles(info, program.Package, f["Architecture"]);
        for (const auto& file : files) {
            // A line of slashes alone names the root, which is no program's folder.
            const auto relative = file.find_first_not_of('/');
            // Leading slashes are stripped before joining. An absolute right-hand side would make
            // path::operator/ discard base and test the running system instead of root. A
            // filesystem error counts as not a directory.
            if (relative == std::string::npos) continue;
            std::error_code ec;
            if (std::filesystem::is_directory(base / file.substr(relative), ec)) ++folderOwners[file];
        }
        for (const auto& file : files) {
            if (file.rfind(kDesktopFolder, 0) != 0 || file.size() < 8 ||
                file.compare(file.size() - 8, 8, ".desktop") != 0)
                continue;
            // substr(1) drops the leading slash for the same reason. The first entry with a
            // non-empty name wins; otherwise the package name stays.
            const std::string name = DesktopEntryName(base / file.substr(1));
            if (!name.empty()) {
                program.DisplayName = name;
                break;
            }
        }
        programs.push_back(std::move(program));
        // filesOf stays index-parallel to programs for the second pass.
        filesOf.push_back(std::move(files));
    }
    // This pass runs after all packages are counted. A folder goes to a program only when exactly
    // one package lists it: a folder listed by two packages has count 2 and is given to neither.
    for (std::size_t i = 0; i < programs.size(); ++i)
        for (const auto& file : filesOf[i]) {
            const auto owners = folderOwners.find(file);
            if (owners != folderOwners.end() && owners->second == 1) programs[i].Folders.push_back(file);
        }
    return programs;
}

void ListInstalledPrograms(std::vector<std::string>& names, std::vector<std::string>& errors,
                           const std::string& root)
{
    std::string error;
    const auto programs = ReadInstalledPrograms(root, &error);
    // A failed read adds only the error, not the database header line.
    if (!error.empty()) {
        errors.push_back(error);
        return;
    }
    names.push_back((std::filesystem::path(root) / kDpkgStatusFile).string());
    for (const auto& program : programs)
        names.push_back(program.DisplayName);
}

// When the read fails, names is empty and the range starts at begin(), so the answer is false.
bool IsProgramInstalled(const std::string& prefix, const std::string& root)
{
    std::vector<std::string> names, errors;
    ListInstalledPrograms(names, errors, root);
    // The first line names the database, not a program.
    return std::any_of(names.begin() + (names.empty() ? 0 : 1), names.end(),
                       [&](const std::string& name) { return StartsText(name, prefix); });
}

std::string MapSystemPath(const std::string& path)
{
    return path;
}

std::string UninstallVersionByName(const std::vector<TInstalledProgram>& programs, const std::string& name)
{
    // ContainsText takes the text sought first, so this matches DisplayNames that contain name.
    // Among several, the answer with the newest digits wins.
    return LookUp(
        programs, [&](const TInstalledProgram& p) { return ContainsText(name, p.DisplayName); },
        [](const TInstalledProgram& p) { return TrailingVersion(p.DisplayName); }, Several::Newest);
}

std::string UninstallLastWordByPrefix(const std::vector<TInstalledProgram>& programs,
                                      const std::string& prefix)
{
    // For example, "Foo Tool 3" gives "3". A DisplayName ending in a hyphen gives "".
    return LookUp(
        programs, [&](const TInstalledProgram& p) { return StartsText(p.DisplayName, prefix); },
        [](const TInstalledProgram& p) {
            const auto words = Words(p.DisplayName);
            return words.empty() ? std::string() : TrimWhitespace(words.back());
        },
        Several::Last);
}

std::string UninstallSecondWordByFirstWord(const std::vector<TInstalledProgram>& programs,
                                           const std::string& word)
{
    // Two blanks after the first word make the second word "".
    return LookUp(
        programs,
        [&](const TInstalledProgram& p) {
            const auto words = Words(p.DisplayName);
            return !words.empty() && SameText(words.front(), word);
        },
        [](const TInstalledProgram& p) {
            const auto words = Words(p.DisplayName);
            return words.size() > 1 ? words[1] : std::string();
        },
        Several::Last);
}

std::string UninstallVersionByFirstWord(const std::vector<TInstalledProgram>& programs,
                                        const std::string& word)
{
    return LookUp(
        programs,
        [&](const TInstalledProgram& p) {
            const auto words = Words(p.DisplayName);
            return !words.empty() && SameText(words.front(), word);
        },
        [](const TInstalledProgram& p) { return TrailingVersion(p.DisplayName); }, Several::Newest);
}

std::string UninstallDisplayVersion(const std::vector<TInstalledProgram>& programs, const std::string& name,
                                    const std::string& folder)
{
    // An empty folder accepts any package whose DisplayName contains name.
    return LookUp(
        programs,
        [&](const TInstalledProgram& p) {
            return ContainsText(name, p.DisplayName) && (folder.empty() || InstalledIn(p, folder));
        },
        DisplayVersion, Several::Newest);
}

std::string UninstallVersion(const std::vector<TInstalledProgram>& programs, const std::string& name)
{
    return UninstallDisplayVersion(programs, name, {});
}

std::string UninstallVersionInFolder(const std::vector<TInstalledProgram>& programs, const std::string& name,
                                     const std::string& folder)
{
    return UninstallDisplayVersion(programs, name, folder);
}

std::string UninstallNameByFolder(const std::vector<TInstalledProgram>& programs, const std::string& folder)
{
    // Only folders that a single package installed can match, so a shared folder gives "".
    return LookUp(
        programs, [&](const TInstalledProgram& p) { return InstalledIn(p, folder); },
        [](const TInstalledProgram& p) { return p.DisplayName; }, Several::Last);
}

std::string UninstallNameForFolder(const std::vector<TInstalledProgram>& programs, const std::string& folder)
{
    return UninstallNameByFolder(programs, folder);
}

std::string UninstallPublisherByFolder(const std::vector<TInstalledProgram>& programs,
                                       const std::string& folder)
{
    // Packages with an empty Maintainer are skipped, so an earlier package's publisher is not
    // overwritten by "".
    return LookUp(
        programs, [&](const TInstalledProgram& p) { return !p.Publisher.empty() && InstalledIn(p, folder); },
        [](const TInstalledProgram& p) { return p.Publisher; }, Several::Last);
}

std::string UninstallPublisherForFolder(const std::vector<TInstalledProgram>& programs,
                                        const std::string& folder)
{
    return UninstallPublisherByFolder(programs, folder);
}

std::string UninstallVersionByTwoWords(const std::vector<TInstalledProgram>& programs,
                                       const std::string& first, const std::string& second)
{
    return LookUp(
        programs,
        [&](const TInstalledProgram& p) {
            // The two texts may occur in either order or overlap.
            return ContainsText(first, p.DisplayName) && ContainsText(second, p.DisplayName);
        },
        DisplayVersion, Several::Newest);
}

std::string UninstallVersionByWordNotOther(const std::vector<TInstalledProgram>& programs,
                                           const std::string& word, const std::string& other)
{
    return LookUp(
        programs,
        [&](const TInstalledProgram& p) {
            return ContainsText(word, p.DisplayName) && !ContainsText(other, p.DisplayName);
        },
        DisplayVersion, Several::Newest);
}

} // namespace sv
