// The name patterns of the organizer, the wizard, playlists and listings: the input's lines are
// the pattern, the exclusions and the six values (artist, title, album, year, genre, track), as
// tags and CDDB replies give them. A value is put in as it is: the result is never longer than
// the pattern with every code replaced by the longest value, however the values name codes;
// a pattern without codes comes back as it is; the path form stays inside its base folder, one
// component per value.
#include "app/shared/program_functions.h"
#include "components/core/exceptions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    while (fields.size() < 8) {
        const std::size_t lf = input.find('\n');
        fields.emplace_back(input.substr(0, lf));
        input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
    }
    const std::string& pattern = fields[0];
    const std::string& exclusions = fields[1];
    std::size_t longest = 16; // a track number is written with at least two digits, at most ten
    for (int i = 2; i < 8; ++i)
        longest = std::max(longest, fields[i].size());

    const std::string name = sv::ExpandPattern(pattern, exclusions, fields[2], fields[3], fields[4],
                                               fields[5], fields[6], fields[7]);
    if (name.size() > pattern.size() * (longest + 1)) std::abort();
    if (pattern.find('%') == std::string::npos && name != pattern) std::abort();

    const std::string base = "/music";
    try {
        const std::string path = sv::ExpandPatternToPath(base, pattern, exclusions, fields[2], fields[3],
                                                         fields[4], fields[5], fields[6], fields[7]);
        if (path.compare(0, base.size(), base) != 0 ||
            (path.size() > base.size() && path[base.size()] != '/'))
            std::abort();
        if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
            (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
            std::abort();
    } catch (const sv::Exception&) {
    }
    return 0;
}
