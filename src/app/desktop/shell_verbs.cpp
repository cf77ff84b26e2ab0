// Desktop entry and mimeapps.list handling for the "Open with" verbs.
#include "app/desktop/shell_verbs.h"

#include "components/core/safe_file.h"
#include "components/core/xdg_folders.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

namespace {

constexpr std::string_view kAddedSection = "[Added Associations]";

// A file that is missing or cannot be read gives an empty string, which every caller treats as a
// file with no lines.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// For "a\n\nb\n" this gives "a", "", "b": a final newline adds no empty last line, and a trailing
// '\r' is dropped from each line.
std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Empty items are skipped, so "a;;b;" gives "a" and "b", and an empty value gives no items.
std::vector<std::string> splitList(std::string_view value)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        if (end > start) items.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Every item is followed by ';', so {"a","b"} gives "a;b;" and no items give "".
std::string joinList(const std::vector<std::string>& items)
{
    std::string value;
    for (const auto& item : items)
        value += item + ";";
    return value;
}

bool isSection(const std::string& line)
{
    return !line.empty() && line.front() == '[';
}

// A desktop-entry argument: double quotes around it, with ", `, $ and \ escaped.
std::string quoteArgument(std::string_view text)
{
    // For a"b this gives "a\"b", with the quotes included.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A desktop entry value holds one line; control characters would split or corrupt it.
std::string oneLine(std::string_view text)
{
    std::string line;
    for (char c : text)
        line += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    return line;
}

std::string orDefault(std::string value, std::string fallback)
{
    return value.empty() ? fallback : value;
}

} // namespace

const std::vector<std::string>& LibraryExtensions()
{
    static const std::vector<std::string> extensions{"mp3", "ogg",  "ape", "mpc", "mpp",
                                                     "mp+", "flac", "fla", "wv",  "wvc"};
    return extensions;
}

// Only the exact lower-case extension matches, so "MP3" gives no types.
std::vector<std::string> MimeTypesOfExtension(std::string_view ext)
{
    if (ext == "mp3") return {"audio/mpeg"};
    if (ext == "ogg") return {"audio/ogg", "audio/x-vorbis+ogg"};
    if (ext == "ape") return {"audio/x-ape"};
    if (ext == "mpc" || ext == "mpp" || ext == "mp+") return {"audio/x-musepack"};
    if (ext == "flac" || ext == "fla") return {"audio/flac", "audio/x-flac"};
    if (ext == "wv") return {"audio/x-wavpack"};
    if (ext == "wvc") return {"audio/x-wavpack-correction"};
    return {};
}

std::string VerbCommand(const std::string& exePath)
{
    // The %f field hands the program one file per launch.
    return quoteArgument(exePath) + " %f";
}

// An empty data or config folder selects the XDG default, so tests can point both folders
// elsewhere.
ShellVerbs::ShellVerbs(std::string exePath, std::string caption, std::string dataHome, std::string configHome)
    : exePath_(std::move(exePath)), caption_(std::move(caption)),
      dataHome_(orDefault(std::move(dataHome), XdgDataHome())),
      configHome_(orDefault(std::move(configHome), XdgConfigHome()))
{
}

std::string ShellVerbs::DesktopFilePath() const
{
    return dataHome_ + "/applications/" + kVerbDesktopFile;
}

std::string ShellVerbs::MimeAppsPath() const
{
    return configHome_ + "/mimeapps.list";
}

// Only the first "MimeType=" line counts, and 9 is its length; a missing desktop file means no
// registered types.
std::vector<std::string> ShellVerbs::RegisteredTypes() const
{
    for (const auto& line : splitLines(readFile(DesktopFilePath())))
        if (line.rfind("MimeType=", 0) == 0) return splitList(std::string_view(line).substr(9));
    return {};
}

bool ShellVerbs::FolderVerbExists() const
{
    const auto types = RegisteredTypes();
    return std::find(types.begin(), types.end(), kFolderMimeType) != types.end();
}

// An empty list removes the program's associations and deletes its desktop file. Otherwise the
// entry is rewritten in full, and the program's old associations are removed before the new ones
// are added, so a type dropped from the list loses its association.
void ShellVerbs::writeTypes(const std::vector<std::string>& types)
{
    const std::string desktopFile = DesktopFilePath();
    const std::string mimeApps = MimeAppsPath();
    if (types.empty()) {
        ReplaceFileContent(mimeApps, RemoveAssociations(readFile(mimeApps), kVerbDesktopFile));
        ::unlink(desktopFile.c_str());
        return;
    }
    ForceFolders(dataHome_ + "/applications", 0755);
    ForceFolders(configHome_, 0700);
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" +
                        oneLine(caption_) +
                        "\n"
                        "Exec=" +
                        oneLine(VerbCommand(exePath_)) +
                        "\n"
                        "MimeType=" +
                        joinList(types) +
                        "\n"
                        "NoDisplay=true\n"
                        "Terminal=false\n";
    ReplaceFileContent(desktopFile, entry);
    std::string list = RemoveAssociations(readFile(mimeApps), kVerbDesktopFile);
    ReplaceFileContent(mimeApps, AddAssociations(list, types, kVerbDesktopFile));
}

// Types already present are not added twice, and the existing order is kept.
void ShellVerbs::RegisterExtVerb(std::string_view ext)
{
    auto types = RegisteredTypes();
    for (const auto& type : MimeTypesOfExtension(ext))
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    writeTypes(types);
}

void ShellVerbs::RegisterFolderVerb()
{
    auto types = RegisteredTypes();
    if (std::find(types.begin(), types.end(), kFolderMimeType) == types.end())
        types.emplace_back(kFolderMimeType);
    writeTypes(types);
}

void ShellVerbs::UnregisterExtVerb(std::string_view ext)
{
    auto types = RegisteredTypes();
    // When nothing is registered there is nothing to remove, so neither file is rewritten.
    if (types.empty()) return;
    for (const auto& type : MimeTypesOfExtension(ext))
        types.erase(std::remove(types.begin(), types.end(), type), types.end());
    writeTypes(types);
}

void ShellVerbs::UnregisterFolderVerb()
{
    auto types = RegisteredTypes();
    if (types.empty()) return;
    types.erase(std::remove(types.begin(), types.end(), kFolderMimeType), types.end());
    writeTypes(types);
}

// Only the exact line "[Added Associations]" is recognised. When that line is missing, it is
// appended after one blank line. For example, "audio/mpeg=other.desktop;" gains the program's
// desktop file at the end of its list.
std::string AddAssociations(std::string_view mimeApps, const std::vector<std::string>& types,
                            std::string_view desktopFile)
{
    auto lines = splitLines(mimeApps);
    auto section = std::find(lines.begin(), lines.end(), std::string(kAddedSection));
    if (section == lines.end()) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back(kAddedSection);
        section = lines.end() - 1;
    }
    // The section ends at the next line that starts with '['.
    std::size_t sectionEnd = static_cast<std::size_t>(section - lines.begin()) + 1;
    while (sectionEnd < lines.size() && !isSection(lines[sectionEnd]))
        ++sectionEnd;
    // New keys go before the blank lines that close the section, so the gap before the next
    // section stays in place.
    std::size_t insertAt = sectionEnd;
    while (insertAt > 0 && lines[insertAt - 1].empty() && !isSection(lines[insertAt - 1]))
        --insertAt;
    const std::size_t firstEntry = static_cast<std::size_t>(section - lines.begin()) + 1;
    for (const auto& type : types) {
        bool found = false;
        for (std::size_t i = firstEntry; i < insertAt; ++i) {
            const auto eq = lines[i].find('=');
            if (eq == std::string::npos || lines[i].substr(0, eq) != type) continue;
            auto items = splitList(std::string_view(lines[i]).substr(eq + 1));
            if (std::find(items.begin(), items.end(), desktopFile) == items.end())
                items.emplace_back(desktopFile);
            lines[i] = type + "=" + joinList(items);
            found = true;
            break;
        }
        if (!found) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                         type + "=" + std::string(desktopFile) + ";");
            // Moving the insertion point forward keeps new keys in the order of types.
            ++insertAt;
        }
    }
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// Only lines inside the Added Associations section change. For example, "audio/mpeg=ours;other;"
// becomes "audio/mpeg=other;", and a key left with no desktop files is dropped. Other lines are
// copied without '\r', and each ends with a newline.
std::string RemoveAssociations(std::string_view mimeApps, std::string_view desktopFile)
{
    std::string out;
    bool inAdded = false;
    for (const auto& line : splitLines(mimeApps)) {
        // Each section header switches the flag, so entries in later sections are left alone.
        if (isSection(line)) inAdded = line == kAddedSection;
        const auto eq = line.find('=');
        if (inAdded && eq != std::string::npos) {
            auto items = splitList(std::string_view(line).substr(eq + 1));
            const auto before = items.size();
            items.erase(std::remove(items.begin(), items.end(), desktopFile), items.end());
            if (items.size() != before) {
                if (!items.empty()) out += line.substr(0, eq + 1) + joinList(items) + "\n";
                continue;
            }
        }
        out += line + "\n";
    }
    return out;
}

} // namespace sv
