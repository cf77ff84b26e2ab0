// Turning the library tree into ordered song lists: the four play orders, the shuffle they
// share, and the playlist file itself. The question for the order is playlist_order_dlg.h.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace sv {

struct LibraryNode;
class TFDB;
class TKLog;
class LogSink;

// Play orders; kOrderCancelled when the question was cancelled.
inline constexpr int kOrderStraight = 0;
inline constexpr int kOrderByArtist = 1;
inline constexpr int kOrderByAlbum = 2;
inline constexpr int kOrderFullRandom = 3;
inline constexpr int kOrderCancelled = -1;

// The song indexes below node: an artist's albums and their songs, an album's songs, a song.
void CollectSongs(const LibraryNode& node, std::vector<int>& indexes);
// CollectSongs for the node and each following sibling, in tree order.
void CollectStraight(const LibraryNode& node, std::vector<int>& indexes);
// Artist nodes only: the node and its following siblings in random order.
void CollectByArtist(const LibraryNode& node, std::vector<int>& indexes);
// Whole albums in random order: every album of the node and its following artists when it is
// an artist, else the node and its following siblings.
void CollectByAlbum(const LibraryNode& node, std::vector<int>& indexes, bool startIsArtist);
void CollectFullRandom(const LibraryNode& node, std::vector<int>& indexes);
void CollectPlaylistItems(const LibraryNode& node, std::vector<int>& indexes, int order);

// A uniform random permutation (Fisher-Yates) from the program's one generator, seeded once.
template <typename T> void ShuffleList(std::vector<T>& list);
std::mt19937_64& PlaylistRandom();

// Rewrites each path relative to base (a folder, with or without a final "/"). Folder names
// compare exactly: this file system tells "Music" and "music" apart.
void MakePathsRelative(std::vector<std::string>& paths, const std::string& base);
std::string MakePathRelative(const std::string& path, const std::string& base);

// Writes the playlist: one entry a line, each ended by CR LF, no header, replacing the file
// only once the new one is complete. An entry holding a TAB, CR or LF would become broken
// lines: it is left out with an Error line in log. Raises EOSError when it cannot be written.
void SavePlaylist(const std::vector<std::string>& entries, const std::string& fileName, TKLog* log = nullptr);
// The same, its Error lines going to log (a worker's own log).
void SavePlaylist(const std::vector<std::string>& entries, const std::string& fileName, LogSink& log);

template <typename T> void ShuffleList(std::vector<T>& list)
{
    auto& random = PlaylistRandom();
    for (std::size_t i = list.size(); i > 1; --i) {
        std::uniform_int_distribution<std::size_t> pick(0, i - 1);
        std::swap(list[i - 1], list[pick(random)]);
    }
}

} // namespace sv
