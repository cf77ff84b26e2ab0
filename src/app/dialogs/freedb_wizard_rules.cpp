// AutoSort, the various-artists test and Apply's checks of the album wizard.
#include "app/dialogs/freedb_wizard_rules.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/folder_walk.h"
#include "app/shared/organizer_naming.h"
#include "app/shared/program_functions.h"
#include "components/core/ansi_strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace sv {

namespace {

constexpr std::string_view kWordBreaks = " ,;./\\()[]{}-_'";

bool allHold(const std::vector<std::string>& titles, std::string_view part)
{
    return std::all_of(titles.begin(), titles.end(),
                       [part](const std::string& t) { return t.find(part) != std::string::npos; });
}

// A pattern that expands to itself holds no placeholder: it would give every file one name.
bool expandsToItself(const std::string& pattern, const char* exclusions)
{
    return PatternSample(pattern, exclusions) == pattern;
}

// Calls take with each word of text in order, upper-cased (a to z), repeats included; a filler
// has none.
template <class Take> void eachWord(std::string_view text, Take take)
{
    if (text == kFakeTrack) return;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(kWordBreaks, start);
        if (end == std::string_view::npos) end = text.size();
        std::string word = UpperText(text.substr(start, end - start));
        if (!word.empty()) take(std::move(word));
        start = end + 1;
    }
}

} // namespace

WordSet WordSetOf(std::string_view text)
{
    WordSet words;
    // The words met so far, hashed: a title of thousands of words is split in one pass.
    std::unordered_set<std::string> seen;
    eachWord(text, [&](std::string word) {
        if (seen.insert(word).second) words.push_back(std::move(word));
    });
    return words;
}

int WordScore(const WordSet& file, const WordSet& track)
{
    const std::unordered_set<std::string> trackWords(track.begin(), track.end());
    return static_cast<int>(std::count_if(
        file.begin(), file.end(), [&](const std::string& word) { return trackWords.count(word) > 0; }));
}

void AutoSortByWords(const std::vector<std::string>& fileNames, const std::vector<std::string>& titles,
                     const SwapRows& swapRows)
{
    const int n = static_cast<int>(fileNames.size());
    // Every file is scored against every track. The tracks' words are numbered once, in one
    // hash map, with the tracks that hold each; each word of a file is then looked up once and
    // counts for the tracks that hold it. scores[file][track] follows the files as they move.
    std::unordered_map<std::string, std::size_t> wordNumbers;
    std::vector<std::vector<int>> tracksHolding;
    for (int i = 0; i < n; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, " %.2d ", i + 1);
        const std::string title =
            i < static_cast<int>(titles.size()) ? titles[static_cast<std::size_t>(i)] : "";
        eachWord(title + number, [&](std::string word) {
            const auto [entry, added] = wordNumbers.try_emplace(std::move(word), tracksHolding.size());
            if (added) tracksHolding.emplace_back();
            // A word said twice in a title counts once.
            std::vector<int>& holders = tracksHolding[entry->second];
            if (holders.empty() || holders.back() != i) holders.push_back(i);
        });
    }
    std::vector<std::vector<int>> scores(static_cast<std::size_t>(n),
                                         std::vector<int>(static_cast<std::size_t>(n)));
    for (int file = 0; file < n; ++file)
        for (const std::string& word : WordSetOf(fileNames[static_cast<std::size_t>(file)])) {
            const auto entry = wordNumbers.find(word);
            if (entry == wordNumbers.end()) continue;
            for (const int track : tracksHolding[entry->second])
                ++scores[static_cast<std::size_t>(file)][static_cast<std::size_t>(track)];
        }
    const auto score = [&](int file, int track) {
        return scores[static_cast<std::size_t>(file)][static_cast<std::size_t>(track)];
    };
    for (int i = 0; i < n; ++i) {
        int best = i;
        int bestScore = score(i, i);
        for (int j = 0; j < n; ++j) {
            const int s = score(j, i);
            if (s <= bestScore) continue;
            if (j < i && s < score(j, j)) continue;
            best = j;
            bestScore = s;
        }
        if (best != i) {
            swapRows(i, best);
            std::swap(scores[static_cast<std::size_t>(i)], scores[static_cast<std::size_t>(best)]);
        }
    }
}

void AutoSortByDurations(std::vector<std::int32_t> fileLengths, const std::vector<std::int32_t>& trackLengths,
                         const SwapRows& swapRows)
{
    const int tracks = static_cast<int>(std::min(trackLengths.size(), fileLengths.size()));
    for (int i = 0; i + 1 < tracks; ++i) {
        const std::int32_t wanted = trackLengths[static_cast<std::size_t>(i)];
        int best = i;
        std::int64_t d =
            std::llabs(static_cast<std::int64_t>(wanted) - fileLengths[static_cast<std::size_t>(i)]);
        for (int j = i + 1; j < static_cast<int>(fileLengths.size()); ++j) {
            const std::int32_t length = fileLengths[static_cast<std::size_t>(j)];
            if (length <= 0) continue;
            const std::int64_t dj = std::llabs(static_cast<std::int64_t>(wanted) - length);
            if (dj < d) {
                best = j;
                d = dj;
            }
        }
        if (best != i) {
            swapRows(best, i);
            std::swap(fileLengths[static_cast<std::size_t>(i)], fileLengths[static_cast<std::size_t>(best)]);
        }
    }
}

bool IsVariousArtists(const std::vector<std::string>& titles)
{
    return !titles.empty() && (allHold(titles, "/") || allHold(titles, "-"));
}

std::string VariousArtistsSeparator(const std::vector<std::string>& titles)
{
    if (titles.empty()) return {};
    if (allHold(titles, "-")) return "-";
    if (allHold(titles, "/")) return "/";
    return {};
}

void ExtractVariousArtists(const std::string& separator, bool takeArtist, bool takeTitle, std::string& artist,
                           std::string& title)
{
    if (separator.empty()) return;
    const auto p = title.find(separator);
    if (p == std::string::npos) return;
    // The blanks around the separator belong to neither name.
    const std::string before = TrimText(std::string_view(title).substr(0, p));
    const std::string after = TrimText(std::string_view(title).substr(p + separator.size()));
    if (takeArtist) artist = before;
    if (takeTitle) title = after;
}

std::string WizardApplyProblem(const WizardApplyChoice& choice)
{
    if (choice.playlist && choice.playlistFolder.empty()) return "Invalid folder for playlist";
    if (choice.playlist && expandsToItself(choice.playlistPattern, "")) return "Invalid playlist pattern";
    if (choice.rename && expandsToItself(choice.renamePattern, "")) return "Invalid rename pattern";
    if (choice.move && !IsFolder(choice.moveBaseDir)) return "Invalid output directory";
    if (!choice.move && !choice.rename && !choice.playlist && choice.tagMask == 0) return "Nothing to do !";
    return {};
}

} // namespace sv
