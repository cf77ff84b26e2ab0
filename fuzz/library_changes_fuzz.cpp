// Arbitrary bytes as the notes of library changes ("sv.sel.changes"), read as a start reads
// them: every note kept names paths that a library line can hold, and following any path's
// moves ends, whatever circles the notes make.
#include "app/library/library_changes.h"
#include "app/library/library_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const sv::ChangeNotes notes = sv::ParseChangeNotes(content);
    for (const auto& [from, to] : notes.moves) {
        if (from.empty() || to.empty() || sv::PathBreaksLine(from) || sv::PathBreaksLine(to)) std::abort();
        // Every path exists: the walk takes the last one its steps reach, and ends.
        const std::string end = notes.MovedTo(from, [](const std::string&) { return true; });
        if (end.empty() || notes.moves.count(from) == 0) std::abort();
        if (!notes.MovedTo(from, [](const std::string&) { return false; }).empty()) std::abort();
    }
    for (const std::string& path : notes.rewritten)
        if (path.empty() || sv::PathBreaksLine(path)) std::abort();
    return 0;
}
