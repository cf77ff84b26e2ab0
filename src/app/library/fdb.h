// TFDB: the library model. The ordered list of library paths (a song's identity is its index
// there), the paths not yet read into the tree, and the notifications the tree follows.
//
// A hash index beside the list makes adding, finding and removing a path O(1) on average.
// Paths compare exactly: this file system tells "a.mp3" and "A.mp3" apart.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sv {

class TKLog;
class LibraryTree;

class TFDB
{
public:
    TFDB() = default;
    TFDB(const TFDB&) = delete;
    TFDB& operator=(const TFDB&) = delete;

    // A removal's turns: when set, the listener runs it between the slices of its own work
    // (see DeleteMany); when empty, the listener does its work at once.
    using BetweenSlices = std::function<void()>;
    // Fired just before index leaves Files (its path still in place).
    std::function<void(int index, const BetweenSlices& betweenSlices)> OnDelete;
    // Fired once before several indexes (ascending, distinct) leave Files. When unset, OnDelete
    // is fired for each instead, from the highest down, so every index stays valid.
    std::function<void(const std::vector<int>& indexes, const BetweenSlices& betweenSlices)> OnDeleteMany;
    // Fired before KeepOnly gives the songs new indexes: each index i becomes newIndexOf[i],
    // and one that becomes -1 leaves (its path still in place).
    std::function<void(const std::vector<int>& newIndexOf, const BetweenSlices& betweenSlices)> OnRenumber;
    std::function<void()> OnClear;
    std::function<void()> OnChange;
    // Reads the pending paths into the tree (the library-loading dialog); true on success.
    std::function<bool(TFDB& fdb)> PendingLoader;

    TKLog* Log = nullptr;
    LibraryTree* Tree = nullptr;

    // Hash indexes with room for a number of paths, made on any thread: allocating and
    // clearing their bucket arrays for 100,000 paths is a few hundred fresh pages of memory.
    struct Room
    {
        std::unordered_map<std::string, int> index;
        std::unordered_set<std::string> pending;
    };
    static Room MakeRoom(std::size_t paths);

    void Add(const std::string& path);
    // Makes room for `more` paths to be added, so that adding them one by one never grows the
    // hash indexes by rehashing all they hold at once. A library that holds no path takes the
    // indexes of prepared, when given, instead of making its own.
    void Reserve(std::size_t more, Room* prepared = nullptr);
    void Delete(int index);
    void Remove(const std::string& path);
    // Removes every listed path present, with one renumbering.
    void RemoveList(const std::vector<std::string>& paths, const BetweenSlices& betweenSlices = {});
    // Removes the indexes (any order, duplicates and out-of-range ones ignored) at once.
    // betweenSlices, when set, keeps the GUI thread's event loop turning through a removal from
    // a large library: the library's own work (finding the paths, renumbering what stays) runs
    // on a thread of its own beside it, and the notifications hand it on to the tree, which
    // walks its nodes in slices. It must touch neither the library nor the tree.
    void DeleteMany(std::vector<int> indexes, const BetweenSlices& betweenSlices = {});
    // Gives a library song the path its file was moved to and queues it to be read again there
    // (as ReadAgain): it keeps its index, and its node until the load has read the file.
    // Nothing for a path the library does not hold. A song moved onto a path the library holds
    // already leaves, and the song of that path is read again.
    void Rename(const std::string& oldPath, const std::string& newPath);
    // Queues a file whose contents changed to be read: ReadAgain for a path the library holds,
    // Add for another.
    void Refresh(const std::string& path);
    // Queues a library path to be read again where it is: it keeps its index, and its node
    // stays in the tree until the load has read the file, which then replaces the node. A load
    // that does not read it (stopped, or the file does not open) leaves the song as it was.
    // Nothing for a path the library does not hold, or one that waits to be read already.
    void ReadAgain(const std::string& path);
    // Makes the library the listed paths it holds, in list order, and nothing else: every other
    // song leaves, and each listed one is queued to be read again where it is (ReadAgain),
    // although nothing changed its file: a load that stops before it reads one leaves it as it
    // was and owes it nothing (ReadingAsItIs). One notice (OnRenumber) tells the tree.
    // betweenSlices as in DeleteMany.
    void KeepOnly(const std::vector<std::string>& paths, const BetweenSlices& betweenSlices = {});
    void Clear();

    int Count() const { return static_cast<int>(files_.size()); }
    int PendingCount() const { return static_cast<int>(pending_.size()); }
    // Empty text for an index out of range.
    const std::string& GetPath(int index) const;
    int IndexOf(const std::string& path) const;
    void GetAll(std::vector<std::string>& strings) const;
    const std::vector<std::string>& Files() const { return files_; }
    const std::vector<std::string>& Pending() const { return pending_; }
    bool IsPending(const std::string& path) const { return pendingSet_.count(path) != 0; }
    // Whether a pending path is a song read again where it is (ReadAgain), its node still in
    // the tree.
    bool ReadingAgain(const std::string& path) const { return readingAgain_.count(path) != 0; }
    int ReadingAgainCount() const { return static_cast<int>(readingAgain_.size()); }
    // Whether a song read again is read only to take the texts its file has (KeepOnly): nothing
    // changed it, so a load that does not read it may leave it as it is.
    bool ReadingAsItIs(const std::string& path) const { return asItIs_.count(path) != 0; }
    // Takes paths out of Pending (read into the tree); they stay in Files.
    void ClearPending(const std::vector<std::string>& paths);
    void ClearPending();

    // Appends paths to Files (not to Pending), after loading what is pending. A path already
    // in Files is skipped (answer: the number appended).
    int AddLoaded(std::vector<std::string> paths);
    // Takes every path of source, with their indexes and its hash index as they are, when
    // neither library has a pending path and this one holds no path (source is then empty);
    // false, changing nothing, otherwise. No notification is fired. A library built on a
    // worker thread is handed to the GUI thread's library this way, at the cost of a swap.
    bool TakeFilesOf(TFDB& source);
    // Swaps everything this library holds (paths, pending paths, indexes) with source, then
    // fires OnClear as Clear does: the library is then what source was, its songs waiting to be
    // read as source's were. A whole new library built on a worker thread replaces the GUI
    // thread's one this way, and the old one's texts go with source, to be freed where the
    // caller chooses. source's notifications are not fired.
    void ReplaceWith(TFDB& source);
    bool LoadPending();

private:
    void removeFromPending(const std::string& path);
    // Delete, its notice handing betweenSlices on and the library's own work beside the loop.
    void deleteOne(int index, const BetweenSlices& betweenSlices);
    // The library's own part of a removal, after its notice: the path or paths leave Files and
    // Pending, and every path behind them is renumbered.
    void takeOut(int index);
    void takeOutMany(const std::vector<int>& sortedIndexes);

    std::vector<std::string> files_;
    std::unordered_map<std::string, int> index_;
    std::vector<std::string> pending_;
    std::unordered_set<std::string> pendingSet_;
    std::unordered_set<std::string> readingAgain_; // pending paths whose node stays in the tree
    std::unordered_set<std::string> asItIs_;       // those of them that nothing changed (KeepOnly)
};

} // namespace sv
