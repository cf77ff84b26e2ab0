/*
 * Writes the replies a canned-reply server sends and reads back the requests it kept, all as
 * numbered files in one folder that the constructor creates. A test sets replies with reply or
 * replies before the client sends, and reads requests after. reply writes the mode file before the
 * bytes file, because the server reads the bytes file as the sign that a reply is ready.
 */
#include "support/canned_folder.h"

#include "support/temp_dir.h"

#include <utility>

namespace sv::test {

namespace {

// Joins the parts with no separator: numbered("reply", 3, ".bin") gives "reply3.bin".
std::string numbered(std::string_view stem, int n, std::string_view extension)
{
    return std::string(stem) + std::to_string(n) + std::string(extension);
}

} // namespace

CannedFolder::CannedFolder(std::filesystem::path folder) : folder_(std::move(folder))
{
    std::filesystem::create_directories(folder_);
}

void CannedFolder::reply(int n, std::string_view bytes, std::string_view mode) const
{
    writeFile(folder_ / numbered("reply", n, ".mode"), mode);
    writeFile(folder_ / numbered("reply", n, ".bin"), bytes);
}

void CannedFolder::replies(const std::vector<std::string>& bytes, std::string_view mode) const
{
    // Replies are numbered from the vector index, so entry n answers request n.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        reply(static_cast<int>(n), bytes[n], mode);
}

std::filesystem::path CannedFolder::requestFile(int n) const
{
    return folder_ / numbered("req", n, ".bin");
}

bool CannedFolder::hasRequest(int n) const
{
    return std::filesystem::exists(requestFile(n));
}

std::string CannedFolder::request(int n) const
{
    return hasRequest(n) ? readFile(requestFile(n)) : std::string("<none>");
}

} // namespace sv::test
