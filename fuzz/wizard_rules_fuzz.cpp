// The album wizard's rules on a disc's titles as a CDDB reply gives them: the input's lines are
// the track titles, up to a blank line, then the file names; a track's length comes from its
// title's bytes. Matching files to tracks by words and by lengths only ever exchanges rows (the
// files stay a permutation of themselves); the various-artists test and its separator agree;
// splitting a title at the separator takes the artist and title from the title's own text.
#include "app/dialogs/freedb_wizard_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxRows = 200; // more tracks than a disc holds

std::vector<std::string> linesUntilBlank(std::string_view& input)
{
    std::vector<std::string> lines;
    while (!input.empty() && lines.size() < kMaxRows) {
        const std::size_t lf = input.find('\n');
        const std::string_view line = input.substr(0, lf);
        input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
        if (line.empty()) break;
        lines.emplace_back(line);
    }
    return lines;
}

void checkPermutation(const std::vector<int>& rows)
{
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<int>(i)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> titles = linesUntilBlank(input);
    std::vector<std::string> files = linesUntilBlank(input);

    std::vector<int> rows(files.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    const sv::SwapRows swap = [&](int a, int b) {
        if (a < 0 || b < 0 || a >= static_cast<int>(rows.size()) || b >= static_cast<int>(rows.size()))
            std::abort();
        std::swap(rows[static_cast<std::size_t>(a)], rows[static_cast<std::size_t>(b)]);
        std::swap(files[static_cast<std::size_t>(a)], files[static_cast<std::size_t>(b)]);
    };
    const std::vector<std::string> names = files;
    sv::AutoSortByWords(names, titles, swap);
    checkPermutation(rows);

    std::vector<std::int32_t> fileLengths, trackLengths;
    for (const std::string& name : files)
        fileLengths.push_back(
            name.empty() ? 0 : static_cast<std::int32_t>(static_cast<unsigned char>(name[0])) - 32);
    for (const std::string& title : titles)
        trackLengths.push_back(
            title.empty() ? 0 : static_cast<std::int32_t>(static_cast<unsigned char>(title[0])) * 7);
    sv::AutoSortByDurations(fileLengths, trackLengths, swap);
    checkPermutation(rows);

    for (const std::string& title : titles)
        (void)sv::WordScore(sv::WordSetOf(title), sv::WordSetOf(names.empty() ? title : names[0]));

    const std::string separator = sv::VariousArtistsSeparator(titles);
    if (sv::IsVariousArtists(titles) != !separator.empty()) std::abort();
    for (const std::string& full : titles) {
        for (const bool takeArtist : {false, true}) {
            std::string artist = "Band", title = full;
            sv::ExtractVariousArtists(separator, takeArtist, true, artist, title);
            if (full.find(title) == std::string::npos) std::abort();
            if (takeArtist && !separator.empty() && full.find(artist) == std::string::npos) std::abort();
        }
    }
    return 0;
}
