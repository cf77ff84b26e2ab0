// Sibling order of the library tree.
#include "app/library/library_order.h"

#include "app/desktop/app_utils.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/shared/program_functions.h"

namespace sv {

namespace {

int sign(long long v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The leading digits of the file name without folder and last extension, without copying.
std::string_view leadingDigitsOfName(std::string_view path)
{
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    std::size_t n = 0;
    while (n < name.size() && name[n] >= '0' && name[n] <= '9')
        ++n;
    return name.substr(0, n);
}

std::string_view wordAt(std::string_view text, std::size_t& start)
{
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    return word;
}

} // namespace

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

} // namespace sv
