// The organizer's naming: the tag fields a name pattern uses, the placeholder legend and
// samples, and the folder and file names built from a song's fields. The organizer, the USB
// transfer and the album wizard name files by it.
#pragma once

#include <functional>
#include <string>

namespace sv {

// The tag fields the patterns use (%1 artist ... %6 track).
struct SongFields
{
    std::string artist, title, album, year, genre, track;
};

// The placeholder legend, six lines.
std::string PatternLegend(const std::function<std::string(const char*)>& translate);
// A pattern's sample with the sample values; exclusions stay unexpanded.
std::string PatternSample(const std::string& pattern, const char* exclusions);

// Whether every placeholder used by patterns ("%1".."%6") has a non-empty field.
bool HasNeededTags(const std::string& patterns, const SongFields& fields);

// Expansion of the subfolder pattern below base: "\" and "/" typed in the pattern separate
// folders, a tag value always stays inside one folder name, folder names lose their trailing
// dots and a name made of dots only adds no level, and each name is visible and fits the file
// system (FitEntryName). Ends with "/". Raises EOSError when the result would leave base.
std::string OrganizerFolder(const std::string& base, const std::string& pattern, const SongFields& fields);
// The file name from the rename pattern (no folder: separators become "_") plus extension,
// visible and cut to the file system's limit with the extension kept (FitEntryName).
std::string OrganizerName(const std::string& pattern, const std::string& extension, const SongFields& fields);

// Folder components may not end with a dot (pattern text, "/" separated).
std::string StripFolderDots(std::string path);

} // namespace sv
