// The order of the library tree: artists by text, albums word by word with numbers read as
// numbers ("Vol 2" before "Vol 10"), songs by the track number their file names start with.
#pragma once

#include <string_view>

namespace sv {

class TFDB;
struct LibraryNode;

// Negative, zero or positive, for two siblings.
int CompareLibraryNodes(const LibraryNode& a, const LibraryNode& b, const TFDB& fdb);

int CompareAlbumTexts(std::string_view a, std::string_view b);
// Songs by the leading digits of their file names (paths), then by title.
int CompareSongs(std::string_view pathA, std::string_view titleA, std::string_view pathB,
                 std::string_view titleB);

} // namespace sv
