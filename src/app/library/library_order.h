// The order of the library tree: artists by text, albums word by word with numbers read as
// numbers ("Vol 2" before "Vol 10"), songs by the track number their file names start with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace sv {

class TFDB;
class LibraryTree;
struct LibraryNode;

// Negative, zero or positive, for two siblings.
int CompareLibraryNodes(const LibraryNode& a, const LibraryNode& b, const TFDB& fdb);

// A stable sort of siblings by CompareLibraryNodes (order: their positions, see
// LibraryTree::SiblingSorter), with what each node is compared by (folded texts, numbers,
// track digits) worked out once per node instead of at every comparison: every comparison
// answers as CompareLibraryNodes does, so the order is the same.
void SortLibrarySiblings(const std::vector<LibraryNode*>& siblings, std::vector<std::uint32_t>& order,
                         const TFDB& fdb);
// Nodes ordered between two turns of the GUI thread's event loop when the sort is sliced.
inline constexpr std::size_t kSortSliceNodes = 16384;
// Every level of tree in library order, in one tree update; betweenSlices as in LibraryTree::Sort.
void SortLibraryTree(LibraryTree& tree, const TFDB& fdb, const std::function<void()>& betweenSlices = {},
                     std::size_t sliceNodes = kSortSliceNodes);

int CompareAlbumTexts(std::string_view a, std::string_view b);
// Songs by the leading digits of their file names (paths), then by title.
int CompareSongs(std::string_view pathA, std::string_view titleA, std::string_view pathB,
                 std::string_view titleB);

} // namespace sv
