// The order of the library tree: artists by text, albums word by word with numbers read as
// numbers ("Vol 2" before "Vol 10"), songs by the track number their file names start with.
#pragma once

#include <string_view>
#include <vector>

namespace sv {

class TFDB;
class LibraryTree;
struct LibraryNode;

// Negative, zero or positive, for two siblings.
int CompareLibraryNodes(const LibraryNode& a, const LibraryNode& b, const TFDB& fdb);

// A stable sort of siblings by CompareLibraryNodes, with what each node is compared by (folded
// texts, numbers, track digits) worked out once per node instead of at every comparison: the
// same comparisons answered alike, so the same order.
void SortLibrarySiblings(std::vector<LibraryNode*>& siblings, const TFDB& fdb);
// Every level of tree in library order.
void SortLibraryTree(LibraryTree& tree, const TFDB& fdb);

int CompareAlbumTexts(std::string_view a, std::string_view b);
// Songs by the leading digits of their file names (paths), then by title.
int CompareSongs(std::string_view pathA, std::string_view titleA, std::string_view pathB,
                 std::string_view titleB);

} // namespace sv
