// Names built from name patterns and a song's tag fields.
#include "app/shared/organizer_naming.h"

#include "app/shared/program_functions.h"
#include "components/core/safe_file.h"

#include <string_view>
#include <vector>

namespace sv {

namespace {

// Tag values as they may enter one path component.
SongFields CleanFields(const SongFields& f)
{
    // Each text field goes through CleanPathComponent and then SanitizeFileName with an empty
    // second argument; the track number passes unchanged.
    auto clean = [](const std::string& v) { return SanitizeFileName(CleanPathComponent(v), ""); };
    return {clean(f.artist), clean(f.title), clean(f.album), clean(f.year), clean(f.genre), f.track};
}

} // namespace

std::string PatternLegend(const std::function<std::string(const char*)>& translate)
{
    // Each pair holds a placeholder prefix and an English field name, and only the name is
    // translated.
    static const char* kLines[][2] = {{"%1 : ", "Artist"}, {"%2 : ", "Song Name"}, {"%3 : ", "Album"},
                                      {"%4 : ", "Year"},   {"%5 : ", "Genre"},     {"%6 : ", "Track Number"}};
    std::string legend;
    for (const auto& line : kLines)
        legend += std::string(line[0]) + translate(line[1]) + "\n";
    return legend;
}

std::string PatternSample(const std::string& pattern, const char* exclusions)
{
    // Fixed example values fill the placeholders, so a pattern can be shown filled in without any
    // song.
    return ExpandPattern(pattern, exclusions, "Artist", "Song Name", "Album", "2005", "Rock", "1");
}

bool HasNeededTags(const std::string& patterns, const SongFields& f)
{
    const std::string* values[6] = {&f.artist, &f.title, &f.album, &f.year, &f.genre, &f.track};
    for (int i = 0; i < 6; ++i) {
        const std::string placeholder = "%" + std::to_string(i + 1);
        // A pattern that names a field the song lacks fails the check, as "%1/%3" does with an
        // empty album. Fields that no pattern names may be empty.
        if (patterns.find(placeholder) != std::string::npos && values[i]->empty()) return false;
    }
    return true;
}

std::string StripFolderDots(std::string path)
{
    std::vector<std::string> kept;
    std::size_t start = 0;
    // Using <= visits the text after the last slash too. Each component loses its trailing dots
    // and empty ones are dropped, so "a./b..//c" gives "a/b/c/" and an empty path gives "".
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string component = path.substr(start, slash - start);
        while (!component.empty() && component.back() == '.')
            component.pop_back();
        if (!component.empty()) kept.push_back(component);
        start = slash + 1;
    }
    std::string result;
    for (const std::string& c : kept)
        result += c + "/";
    return result;
}

std::string OrganizerFolder(const std::string& base, const std::string& pattern, const SongFields& fields)
{
    const SongFields f = CleanFields(fields);
    std::string typed = pattern;
    for (char& c : typed)
        if (c == '\\') c = '/';
    std::vector<std::string> components;
    // Backslashes typed in the pattern already count as folder separators here. The result has
    // each component followed by a slash.
    const std::string stripped = StripFolderDots(SanitizeFileName(
        ExpandPattern(typed, "", f.artist, f.title, f.album, f.year, f.genre, f.track), "/"));
    std::size_t start = 0;
    // Because stripped always ends in a slash, find never returns npos inside the loop. Each
    // component is cut to entry length by FitEntryName.
    while (start < stripped.size()) {
        const auto slash = stripped.find('/', start);
        components.push_back(FitEntryName(stripped.substr(start, slash - start)));
        start = slash + 1;
    }
    std::string root = base;
    // Trailing slashes of base go, but a lone "/" stays, so "/music//" becomes "/music".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::string folder = components.empty() ? root : JoinInsideFolder(root, components);
    // The folder always ends in a slash; with an empty base and no components it is "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string OrganizerName(const std::string& pattern, const std::string& extension, const SongFields& fields)
{
    const SongFields f = CleanFields(fields);
    // When the extension survives sanitizing, only the part before it is shortened, so "Song.mp3"
    // is fitted as "Song" plus ".mp3". Otherwise the whole name is fitted.
    const std::string name = CleanPathComponent(SanitizeFileName(
        ExpandPattern(pattern + extension, "", f.artist, f.title, f.album, f.year, f.genre, f.track), ""));
    // The extension stays whole when the name has to be cut.
    if (!extension.empty() && name.ends_with(extension))
        return FitEntryName(std::string_view(name).substr(0, name.size() - extension.size()), extension);
    return FitEntryName(name);
}

} // namespace sv
