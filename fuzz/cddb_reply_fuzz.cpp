// The CDDB readers on arbitrary service bytes: the reply to "cddb read" and the web search page.
// Every count stays within its limit and every found value comes out of the reply.
#include "app/dialogs/cddb_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const sv::CddbDisc disc = sv::ParseCddbRead(reply);
    if (disc.titles.size() > sv::kMaxCddbTracks || disc.lengths.size() > disc.titles.size()) std::abort();
    for (const std::string& title : disc.titles)
        if (!title.empty() && reply.find(title) == std::string_view::npos) std::abort();
    if (!disc.genre.empty() && reply.find(disc.genre) == std::string_view::npos) std::abort();

    bool sawBold = false;
    const auto hits = sv::ParseCddbSearchPage(reply, &sawBold);
    if (hits.size() > sv::kMaxCddbResults || (!hits.empty() && !sawBold)) std::abort();
    for (const sv::CddbSearchHit& hit : hits) {
        if (hit.category.empty() || hit.discId.empty()) std::abort();
        if (reply.find(hit.caption) == std::string_view::npos || reply.find(hit.discId) == std::string_view::npos)
            std::abort();
    }
    return 0;
}
