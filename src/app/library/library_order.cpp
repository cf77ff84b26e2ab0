// Sibling order of the library tree.
#include "app/library/library_order.h"

#include "app/desktop/app_utils.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/shared/program_functions.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace sv {

namespace {

// Clamps a difference to -1, 0 or 1; callers subtract two 32-bit numbers as long long, where the
// difference cannot overflow.
int sign(long long v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The leading digits of the file name without folder and last extension, without copying.
std::string_view leadingDigitsOfName(std::string_view path)
{
    // Example: "/music/07 Intro.mp3" gives name "07 Intro.mp3", then "07 Intro", then "07"; a name
    // starting with a letter gives an empty view.
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    std::size_t n = 0;
    while (n < name.size() && name[n] >= '0' && name[n] <= '9')
        ++n;
    return name.substr(0, n);
}

// Answers the text from start up to the next space and moves start past that space, so consecutive
// calls step through the words; two spaces in a row give an empty word.
std::string_view wordAt(std::string_view text, std::size_t& start)
{
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    return word;
}

// An album title as CompareAlbumTexts reads it.
struct AlbumKey
{
    std::string folded;
    int words = 0;
    std::vector<std::string> foldedWords;
    std::vector<std::int32_t> numbers; // -1: not a number
};

// Works out once per album node what compareAlbumKeys needs: the whole folded text, the word
// count, and each word folded and read as a number.
AlbumKey albumKey(std::string_view text)
{
    AlbumKey key;
    key.folded = UpperText(text);
    key.words = CountWords(text, " ");
    key.foldedWords.reserve(static_cast<std::size_t>(key.words));
    key.numbers.reserve(static_cast<std::size_t>(key.words));
    std::size_t pos = 0;
    for (int i = 0; i < key.words; ++i) {
        const std::string_view word = wordAt(text, pos);
        key.foldedWords.push_back(UpperText(word));
        key.numbers.push_back(StrToIntDef(word, -1));
    }
    return key;
}

// The rule of CompareAlbumTexts on precomputed keys. Example: "VOL 2" against "VOL 10" has two
// words each; the first words match, "2" and "10" differ as text but both are numbers, so 2 - 10
// gives -1 and Vol 2 comes first.
int compareAlbumKeys(const AlbumKey& a, const AlbumKey& b)
{
    // Titles of different word counts are compared as whole folded texts, with no numeric reading.
    if (a.words != b.words) return a.folded.compare(b.folded);
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.words); ++i) {
        const int text = a.foldedWords[i].compare(b.foldedWords[i]);
        if (text == 0) continue;
        const std::int32_t na = a.numbers[i];
        const std::int32_t nb = b.numbers[i];
        // Words like "02" and "2" differ as text but give 0 here, so the next word decides.
        const int result = (na != -1 && nb != -1) ? sign(static_cast<long long>(na) - nb) : text;
        if (result != 0) return result;
    }
    return 0;
}

// A song as CompareSongs reads it.
struct SongKey
{
    std::string_view digits; // leading digits of the file name, in the library's path
    std::int32_t number = -1;
    std::string foldedTitle;
};

// Mirrors CompareSongs. Example: "01 a.mp3" against "1 b.mp3" have different digits but equal
// numbers, so the answer is 0 and the stable sort keeps their current order; the titles are not
// consulted.
int compareSongKeys(const SongKey& a, const SongKey& b)
{
    if (a.digits != b.digits && a.number != -1 && b.number != -1)
        return sign(static_cast<long long>(a.number) - b.number);
    return a.foldedTitle.compare(b.foldedTitle);
}

// The stable sort the comparison of nodes would run, on the positions, comparing keys.
template <class Key, class Compare>
void sortByKeys(std::vector<std::uint32_t>& order, const std::vector<Key>& keys, Compare compare)
{
    // order holds positions into keys and siblings; stability keeps nodes that compare equal in
    // their current order, as a sort comparing nodes would.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return compare(keys[a], keys[b]) < 0; });
}

} // namespace

// Per-comparison form of compareAlbumKeys, comparing each word with CompareText instead of
// pre-folded strings.
int CompareAlbumTexts(std::string_view a, std::string_view b)
{
    const int words = CountWords(a, " ");
    if (words != CountWords(b, " ")) return CompareText(a, b);
    std::size_t posA = 0;
    std::size_t posB = 0;
    for (int i = 0; i < words; ++i) {
        const std::string_view wa = wordAt(a, posA);
        const std::string_view wb = wordAt(b, posB);
        if (CompareText(wa, wb) == 0) continue;
        const std::int32_t na = StrToIntDef(wa, -1);
        const std::int32_t nb = StrToIntDef(wb, -1);
        const int result =
            (na != -1 && nb != -1) ? sign(static_cast<long long>(na) - nb) : CompareText(wa, wb);
        if (result != 0) return result;
    }
    return 0;
}

// Equal leading digits, including both empty, fall to the titles; otherwise both must read as
// numbers to order by track, else titles decide.
int CompareSongs(std::string_view pathA, std::string_view titleA, std::string_view pathB,
                 std::string_view titleB)
{
    const std::string_view da = leadingDigitsOfName(pathA);
    const std::string_view db = leadingDigitsOfName(pathB);
    if (da == db) return CompareText(titleA, titleB);
    const std::int32_t na = StrToIntDef(da, -1);
    const std::int32_t nb = StrToIntDef(db, -1);
    if (na != -1 && nb != -1) return sign(static_cast<long long>(na) - nb);
    return CompareText(titleA, titleB);
}

// Chooses the rule by a's level alone, so a and b are expected to be siblings at the same level;
// any other level compares equal.
int CompareLibraryNodes(const LibraryNode& a, const LibraryNode& b, const TFDB& fdb)
{
    switch (a.level) {
    case kArtistLevel:
        return CompareText(a.text, b.text);
    case kAlbumLevel:
        return CompareAlbumTexts(a.text, b.text);
    case kSongLevel:
        return CompareSongs(fdb.GetPath(a.data), a.text, fdb.GetPath(b.data), b.text);
    default:
        return 0;
    }
}

void SortLibrarySiblings(const std::vector<LibraryNode*>& siblings, std::vector<std::uint32_t>& order,
                         const TFDB& fdb)
{
    // Fewer than two siblings leave order as it was given.
    if (siblings.size() < 2) return;
    switch (siblings.front()->level) {
    case kArtistLevel: {
        std::vector<std::string> keys;
        keys.reserve(siblings.size());
        for (const LibraryNode* node : siblings)
            keys.push_back(UpperText(node->text));
        // A library file is written in library order, so a restore's artists come sorted: one
        // look through them spares the sort. Only here: folded texts order strictly, so sorted
        // neighbours mean a sorted list, which the comparisons of albums and songs (numbers
        // and texts by turns) do not promise.
        if (std::is_sorted(keys.begin(), keys.end())) break;
        // Plain byte comparison of the upper-cased texts, matching CompareText on the originals so
        // the order equals CompareLibraryNodes.
        sortByKeys(order, keys, [](const std::string& a, const std::string& b) { return a.compare(b); });
        break;
    }
    case kAlbumLevel: {
        std::vector<AlbumKey> keys;
        keys.reserve(siblings.size());
        for (const LibraryNode* node : siblings)
            keys.push_back(albumKey(node->text));
        sortByKeys(order, keys, compareAlbumKeys);
        break;
    }
    case kSongLevel: {
        std::vector<SongKey> keys;
        keys.reserve(siblings.size());
        for (const LibraryNode* node : siblings) {
            SongKey key;
            // The song's path comes from fdb through the node's data index; its track digits are
            // found once here rather than at every comparison.
            key.digits = leadingDigitsOfName(fdb.GetPath(node->data));
            key.number = StrToIntDef(key.digits, -1);
            key.foldedTitle = UpperText(node->text);
            keys.push_back(std::move(key));
        }
        sortByKeys(order, keys, compareSongKeys);
        break;
    }
    default:
        break;
    }
}

// Adapts SortLibrarySiblings to the tree's sorter; fdb is captured by reference and is used only
// during this call.
void SortLibraryTree(LibraryTree& tree, const TFDB& fdb, const std::function<void()>& betweenSlices,
                     std::size_t sliceNodes)
{
    tree.Sort(LibraryTree::SiblingSorter(
                  [&](const std::vector<LibraryNode*>& siblings, std::vector<std::uint32_t>& order) {
                      SortLibrarySiblings(siblings, order, fdb);
                  }),
              betweenSlices, sliceNodes);
}

} // namespace sv
