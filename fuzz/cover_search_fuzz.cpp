// The cover search's result-page scraper on arbitrary page bytes: every result is taken once,
// the position only moves forward, and each picture name is a piece of the page that its
// look-up passed over.
#include "app/dialogs/get_cover_dlg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string page(reinterpret_cast<const char*>(data), size);
    std::int32_t position = 0;
    std::string name;
    for (std::size_t results = 0;; ++results) {
        const std::int32_t before = position;
        if (!sv::NextCoverResult(page, position, name)) break;
        if (position <= before || static_cast<std::size_t>(position) > page.size() + 1) std::abort();
        // The name is a piece of what this look-up passed over; searching only there keeps the
        // check linear in the page, where searching the whole page again for every result was not.
        const std::size_t from = before > 0 ? static_cast<std::size_t>(before - 1) : 0;
        const std::string_view passed =
            std::string_view(page).substr(from, static_cast<std::size_t>(position) - from);
        if (name.empty() || passed.find(name) == std::string_view::npos) std::abort();
        if (results > size) std::abort(); // each result takes bytes of its own
        (void)sv::CoverImageUrl("covers.fuzz.invalid", name);
    }
    return 0;
}
