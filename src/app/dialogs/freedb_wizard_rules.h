// The album wizard's decisions that need no window: the word sets and the two AutoSort orders
// that match files to a disc's tracks, the various-artists test, and the checks Apply runs
// before its worker starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The text of the filler rows added while there are fewer files than titles.
inline constexpr const char* kFakeTrack = "**FAKE TRACK**";

using WordSet = std::vector<std::string>;

// The text split at " ,;./\()[]{}-_'", each piece upper-cased (a to z) and kept once; a filler
// gives the empty set.
WordSet WordSetOf(std::string_view text);
// How many words of the file's set occur in the track's set.
int WordScore(const WordSet& file, const WordSet& track);

// Exchanges two file rows (and whatever the caller keeps beside them).
using SwapRows = std::function<void(int a, int b)>;

// Puts, track after track, the file whose name shares most words with the track's title (and
// its number, so "07 ..." counts for track 7) in the track's row. A tie keeps the file in
// place; a file already placed moves only when it scores at least as well here as there.
void AutoSortByWords(const std::vector<std::string>& fileNames, const std::vector<std::string>& titles,
                     const SwapRows& swapRows);
// Puts in each track's row the following file whose length is nearest the track's; a file of
// length 0 (unknown) is never taken, and the last track takes what is left.
void AutoSortByDurations(std::vector<std::int32_t> fileLengths, const std::vector<std::int32_t>& trackLengths,
                         const SwapRows& swapRows);

// At least one title, and every title holds "/" or every title holds "-".
bool IsVariousArtists(const std::vector<std::string>& titles);
// "-" when every title holds "-", else "/" when every one holds "/", else empty.
std::string VariousArtistsSeparator(const std::vector<std::string>& titles);
// Splits title at the first separator: artist the text before it, title the text after it,
// each trimmed. Nothing changes when the title has no separator or the flag is off.
void ExtractVariousArtists(const std::string& separator, bool takeArtist, bool takeTitle, std::string& artist,
                           std::string& title);

// What Apply is asked to do.
struct WizardApplyChoice
{
    bool playlist = false;
    std::string playlistFolder;
    std::string playlistPattern;
    bool rename = false;
    std::string renamePattern;
    bool move = false;
    std::string moveBaseDir;
    int tagMask = 0;
};

// The English message of the first check that fails, empty when Apply may run.
std::string WizardApplyProblem(const WizardApplyChoice& choice);

} // namespace sv
