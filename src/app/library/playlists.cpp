// Play orders, shuffle, relative playlist entries and the playlist file.
#include "app/library/playlists.h"

#include "app/desktop/log_sink.h"
#include "app/library/library_file.h"
#include "app/library/library_tree.h"
#include "common/klog.h"
#include "components/core/safe_file.h"

#include <chrono>

namespace sv {

namespace {

// The node and each sibling after it, in tree order.
std::vector<const LibraryNode*> nodeAndFollowing(const LibraryNode& node)
{
    std::vector<const LibraryNode*> nodes;
    // A node without a parent has no siblings, so it stands alone.
    if (node.parent == nullptr) {
        nodes.push_back(&node);
        return nodes;
    }
    const auto& siblings = node.parent->children;
    // Takes the siblings from the node's own row to the end of its parent's list.
    for (std::size_t i = static_cast<std::size_t>(node.Row()); i < siblings.size(); ++i)
        nodes.push_back(siblings[i].get());
    return nodes;
}

std::vector<std::string> splitFolders(const std::string& folder)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < folder.size()) {
        const auto slash = folder.find('/', start);
        const auto end = slash == std::string::npos ? folder.size() : slash;
        // Empty pieces are skipped, so "/a//b/" gives {"a", "b"}: leading, doubled and trailing
        // slashes yield no part.
        if (end > start) parts.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

void CollectSongs(const LibraryNode& node, std::vector<int>& indexes)
{
    // Songs are the leaves; their data is the library index. Other nodes recurse into their
    // children in order.
    if (node.level == kSongLevel) {
        indexes.push_back(node.data);
        return;
    }
    for (const auto& child : node.children)
        CollectSongs(*child, indexes);
}

void CollectStraight(const LibraryNode& node, std::vector<int>& indexes)
{
    for (const LibraryNode* n : nodeAndFollowing(node))
        CollectSongs(*n, indexes);
}

void CollectByArtist(const LibraryNode& node, std::vector<int>& indexes)
{
    // This order only starts from an artist; from an album or a song it collects nothing.
    if (node.level != kArtistLevel) return;
    auto artists = nodeAndFollowing(node);
    // Only the artists are shuffled; the songs of each artist keep their tree order.
    ShuffleList(artists);
    for (const LibraryNode* n : artists)
        CollectSongs(*n, indexes);
}

void CollectByAlbum(const LibraryNode& node, std::vector<int>& indexes, bool startIsArtist)
{
    std::vector<const LibraryNode*> albums;
    // Starting from an artist, the albums of it and of every following artist become the units.
    // Otherwise the start node and its following siblings are the units, even when they are songs.
    if (startIsArtist) {
        for (const LibraryNode* artist : nodeAndFollowing(node))
            for (const auto& album : artist->children)
                albums.push_back(album.get());
    } else {
        albums = nodeAndFollowing(node);
    }
    ShuffleList(albums);
    for (const LibraryNode* n : albums)
        CollectSongs(*n, indexes);
}

void CollectFullRandom(const LibraryNode& node, std::vector<int>& indexes)
{
    CollectStraight(node, indexes);
    // Shuffles the individual song indexes, not groups of them.
    ShuffleList(indexes);
}

void CollectPlaylistItems(const LibraryNode& node, std::vector<int>& indexes, int order)
{
    switch (order) {
    case kOrderStraight:
        CollectStraight(node, indexes);
        break;
    case kOrderByArtist:
        CollectByArtist(node, indexes);
        break;
    case kOrderByAlbum:
        CollectByAlbum(node, indexes, node.level == kArtistLevel);
        break;
    case kOrderFullRandom:
        CollectFullRandom(node, indexes);
        break;
    default:
        // An unknown order leaves indexes unchanged.
        break;
    }
}

std::mt19937_64& PlaylistRandom()
{
    // Seeded once per run: seeding from the clock at every shuffle gives two shuffles within
    // one clock tick the same order.
    static std::mt19937_64 random = [] {
        std::random_device device;
        // Two random_device draws and the clock are mixed by seed_seq, so the seed does not rest
        // on any single source.
        std::seed_seq seed{
            device(), device(),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(seed);
    }();
    return random;
}

std::string MakePathRelative(const std::string& path, const std::string& base)
{
    const auto slash = path.rfind('/');
    // The folder keeps its trailing slash; a path without a slash has an empty folder and is
    // returned unchanged below.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Entries can only be made relative between two absolute paths (one file-system root).
    if (folder.empty() || folder[0] != '/' || base.empty() || base[0] != '/') return path;

    const auto from = splitFolders(base);
    const auto to = splitFolders(folder);
    std::size_t common = 0;
    // Example: base "/music/a" and path "/music/b/c/x.mp3" share one part, giving "../b/c/x.mp3".
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    std::string result;
    // The base counts as a folder: each of its parts beyond the common ones becomes one "../".
    for (std::size_t i = common; i < from.size(); ++i)
        result += "../";
    for (std::size_t i = common; i < to.size(); ++i)
        result += to[i] + "/";
    return result + name;
}

void MakePathsRelative(std::vector<std::string>& paths, const std::string& base)
{
    for (auto& path : paths)
        path = MakePathRelative(path, base);
}

void SavePlaylist(const std::vector<std::string>& entries, const std::string& fileName, TKLog* log)
{
    // Wraps the TKLog as a LogSink and hands off to the overload below.
    TKLogSink sink(log);
    SavePlaylist(entries, fileName, sink);
}

void SavePlaylist(const std::vector<std::string>& entries, const std::string& fileName, LogSink& log)
{
    std::string content;
    for (const auto& entry : entries) {
        // An entry whose path would break a line is left out and logged rather than written, since
        // it would split into bad entries.
        if (PathBreaksLine(entry)) {
            log.Add(LineBreakingPathMessage("Left out of " + EscapeControlChars(fileName), entry), llError);
            continue;
        }
        content += entry;
        // Each entry ends in CR LF.
        content += "\r\n";
    }
    // The file is written even when every entry was left out.
    ReplaceFileContent(fileName, content);
}

} // namespace sv
