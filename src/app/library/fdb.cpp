// The library model and its hash index.
#include "app/library/fdb.h"

#include "app/shared/beside_event_loop.h"

#include <algorithm>

namespace sv {

namespace {
const std::string kEmpty;
}

void TFDB::Add(const std::string& path)
{
    if (index_.count(path) != 0) return;
    index_.emplace(path, static_cast<int>(files_.size()));
    files_.push_back(path);
    if (pendingSet_.insert(path).second) pending_.push_back(path);
}

TFDB::Room TFDB::MakeRoom(std::size_t paths)
{
    Room room;
    room.index.reserve(paths);
    room.pending.reserve(paths);
    return room;
}

void TFDB::Reserve(std::size_t more, Room* prepared)
{
    files_.reserve(files_.size() + more);
    pending_.reserve(pending_.size() + more);
    if (prepared != nullptr && index_.empty() && pendingSet_.empty()) {
        index_.swap(prepared->index);
        pendingSet_.swap(prepared->pending);
    }
    index_.reserve(files_.size() + more);
    pendingSet_.reserve(pending_.size() + more);
}

void TFDB::removeFromPending(const std::string& path)
{
    readingAgain_.erase(path);
    asItIs_.erase(path);
    if (pendingSet_.erase(path) == 0) return;
    const auto it = std::find(pending_.begin(), pending_.end(), path);
    if (it != pending_.end()) pending_.erase(it);
}

namespace {

// Runs step beside the event loop when there are turns to take, else at once.
void runBeside(const std::function<void()>& step, const TFDB::BetweenSlices& betweenSlices)
{
    if (betweenSlices)
        RunBesideEventLoop(step, betweenSlices);
    else
        step();
}

} // namespace

void TFDB::Delete(int index)
{
    deleteOne(index, {});
}

void TFDB::deleteOne(int index, const BetweenSlices& betweenSlices)
{
    if (index < 0 || index >= Count()) return;
    if (OnDelete) OnDelete(index, betweenSlices);
    runBeside([&] { takeOut(index); }, betweenSlices);
}

void TFDB::takeOut(int index)
{
    const std::string path = files_[static_cast<std::size_t>(index)];
    removeFromPending(path);
    index_.erase(path);
    files_.erase(files_.begin() + index);
    for (std::size_t i = static_cast<std::size_t>(index); i < files_.size(); ++i)
        index_[files_[i]] = static_cast<int>(i);
}

void TFDB::Remove(const std::string& path)
{
    Delete(IndexOf(path));
}

void TFDB::RemoveList(const std::vector<std::string>& paths, const BetweenSlices& betweenSlices)
{
    std::vector<int> indexes;
    runBeside(
        [&] {
            indexes.reserve(paths.size());
            for (const std::string& path : paths) {
                const int index = IndexOf(path);
                if (index >= 0) indexes.push_back(index);
            }
        },
        betweenSlices);
    DeleteMany(std::move(indexes), betweenSlices);
}

void TFDB::DeleteMany(std::vector<int> indexes, const BetweenSlices& betweenSlices)
{
    runBeside(
        [&] {
            std::sort(indexes.begin(), indexes.end());
            indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
            indexes.erase(
                std::remove_if(indexes.begin(), indexes.end(), [&](int i) { return i < 0 || i >= Count(); }),
                indexes.end());
        },
        betweenSlices);
    if (indexes.empty()) return;
    if (indexes.size() == 1 || !OnDeleteMany) {
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
            deleteOne(*it, betweenSlices);
        return;
    }
    OnDeleteMany(indexes, betweenSlices);
    runBeside([&] { takeOutMany(indexes); }, betweenSlices);
}

void TFDB::takeOutMany(const std::vector<int>& sortedIndexes)
{
    // Pending: one pass over the list.
    bool pendingTouched = false;
    for (int index : sortedIndexes) {
        const std::string& path = files_[static_cast<std::size_t>(index)];
        if (pendingSet_.erase(path) != 0) {
            pendingTouched = true;
            readingAgain_.erase(path);
            asItIs_.erase(path);
        }
    }
    if (pendingTouched)
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                      [&](const std::string& p) { return pendingSet_.count(p) == 0; }),
                       pending_.end());

    // Files: compact in one pass; only the entries that moved get a new index.
    std::size_t next = 0;
    std::size_t write = static_cast<std::size_t>(sortedIndexes.front());
    for (std::size_t read = write; read < files_.size(); ++read) {
        if (next < sortedIndexes.size() && static_cast<std::size_t>(sortedIndexes[next]) == read) {
            index_.erase(files_[read]);
            ++next;
            continue;
        }
        files_[write] = std::move(files_[read]);
        index_[files_[write]] = static_cast<int>(write);
        ++write;
    }
    files_.resize(write);
}

void TFDB::Rename(const std::string& oldPath, const std::string& newPath)
{
    const int index = IndexOf(oldPath);
    if (index < 0) return;
    if (newPath == oldPath) {
        ReadAgain(oldPath);
        return;
    }
    if (IndexOf(newPath) >= 0) {
        // The file took the place of another song's: that song is read again there, and this
        // one, whose path is gone, leaves.
        Delete(index);
        ReadAgain(newPath);
        return;
    }
    // The song keeps its index, and with it its node, under its new path: a load that does not
    // read it (stopped, or the file does not open) leaves it at its new path under its old
    // texts. A path that had no node yet (waiting for its first read) waits under its new one.
    const bool pending = pendingSet_.erase(oldPath) != 0;
    asItIs_.erase(oldPath); // a move is a change
    const bool hadNode = !pending || readingAgain_.erase(oldPath) != 0;
    index_.erase(oldPath);
    index_.emplace(newPath, index);
    files_[static_cast<std::size_t>(index)] = newPath;
    pendingSet_.insert(newPath);
    const auto it = pending ? std::find(pending_.begin(), pending_.end(), oldPath) : pending_.end();
    if (it != pending_.end())
        *it = newPath;
    else
        pending_.push_back(newPath);
    if (hadNode) readingAgain_.insert(newPath);
}

void TFDB::Refresh(const std::string& path)
{
    // A song the library holds is never out of it while its file is only read again: a load
    // that is stopped, or a read that fails, leaves it as it was.
    if (IndexOf(path) >= 0)
        ReadAgain(path);
    else
        Add(path);
}

void TFDB::ReadAgain(const std::string& path)
{
    if (IndexOf(path) < 0) return;
    // A song queued as it is that a tool then changes owes its read like any other.
    if (IsPending(path)) {
        asItIs_.erase(path);
        return;
    }
    pendingSet_.insert(path);
    pending_.push_back(path);
    readingAgain_.insert(path);
}

void TFDB::KeepOnly(const std::vector<std::string>& paths, const BetweenSlices& betweenSlices)
{
    // The library's own work (the look-ups, the new lists and index, freeing the old ones) runs
    // beside the event loop when there are turns to take; the tree's walk takes its turns too.
    std::vector<int> newIndexOf;
    std::vector<std::string> kept;
    runBeside(
        [&] {
            newIndexOf.assign(files_.size(), -1);
            kept.reserve(paths.size());
            for (const std::string& path : paths) {
                const int index = IndexOf(path);
                if (index < 0 || newIndexOf[static_cast<std::size_t>(index)] >= 0) continue;
                newIndexOf[static_cast<std::size_t>(index)] = static_cast<int>(kept.size());
                kept.push_back(path);
            }
        },
        betweenSlices);
    if (OnRenumber) OnRenumber(newIndexOf, betweenSlices);
    runBeside(
        [&] {
            std::vector<std::string> old;
            old.swap(files_);
            files_ = std::move(kept);
            std::unordered_map<std::string, int>().swap(index_);
            index_.reserve(files_.size());
            for (std::size_t i = 0; i < files_.size(); ++i)
                index_.emplace(files_[i], static_cast<int>(i));
            // Pending paths that left go; those kept stay as they were queued.
            std::erase_if(pending_, [&](const std::string& path) {
                if (index_.count(path) != 0) return false;
                pendingSet_.erase(path);
                readingAgain_.erase(path);
                asItIs_.erase(path);
                return true;
            });
            pending_.reserve(pending_.size() + files_.size());
            pendingSet_.reserve(pending_.size() + files_.size());
            readingAgain_.reserve(files_.size());
            asItIs_.reserve(files_.size());
            for (const std::string& path : files_) {
                if (!pendingSet_.insert(path).second) continue;
                pending_.push_back(path);
                readingAgain_.insert(path);
                asItIs_.insert(path);
            }
        },
        betweenSlices);
}

void TFDB::Clear()
{
    files_.clear();
    index_.clear();
    pending_.clear();
    pendingSet_.clear();
    readingAgain_.clear();
    asItIs_.clear();
    if (OnClear) OnClear();
}

const std::string& TFDB::GetPath(int index) const
{
    if (index < 0 || index >= Count()) return kEmpty;
    return files_[static_cast<std::size_t>(index)];
}

int TFDB::IndexOf(const std::string& path) const
{
    const auto it = index_.find(path);
    return it == index_.end() ? -1 : it->second;
}

void TFDB::GetAll(std::vector<std::string>& strings) const
{
    strings.insert(strings.end(), files_.begin(), files_.end());
}

void TFDB::ClearPending(const std::vector<std::string>& paths)
{
    // A load reads the pending paths in their order and hands them back a slice at a time: the
    // first ones leave without a look-up of each of the many that stay.
    if (!readingAgain_.empty())
        for (const std::string& path : paths) {
            readingAgain_.erase(path);
            asItIs_.erase(path);
        }
    if (paths.size() <= pending_.size() && std::equal(paths.begin(), paths.end(), pending_.begin())) {
        for (const std::string& path : paths)
            pendingSet_.erase(path);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(paths.size()));
        return;
    }
    bool touched = false;
    for (const std::string& path : paths)
        touched |= pendingSet_.erase(path) != 0;
    if (touched)
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                      [&](const std::string& p) { return pendingSet_.count(p) == 0; }),
                       pending_.end());
}

void TFDB::ClearPending()
{
    pending_.clear();
    pendingSet_.clear();
    readingAgain_.clear();
    asItIs_.clear();
}

int TFDB::AddLoaded(std::vector<std::string> paths)
{
    if (PendingCount() > 0) LoadPending();
    int added = 0;
    files_.reserve(files_.size() + paths.size());
    index_.reserve(files_.size() + paths.size());
    for (std::string& path : paths) {
        if (!index_.emplace(path, static_cast<int>(files_.size())).second) continue;
        files_.push_back(std::move(path));
        ++added;
    }
    return added;
}

void TFDB::ReplaceWith(TFDB& source)
{
    if (&source == this) return;
    files_.swap(source.files_);
    index_.swap(source.index_);
    pending_.swap(source.pending_);
    pendingSet_.swap(source.pendingSet_);
    readingAgain_.swap(source.readingAgain_);
    asItIs_.swap(source.asItIs_);
    if (OnClear) OnClear();
}

bool TFDB::TakeFilesOf(TFDB& source)
{
    if (&source == this || !files_.empty() || !pending_.empty() || !source.pending_.empty()) return false;
    files_.swap(source.files_);
    index_.swap(source.index_);
    return true;
}

bool TFDB::LoadPending()
{
    const bool ok = PendingLoader ? PendingLoader(*this) : false;
    if (ok) ClearPending();
    if (OnChange) OnChange();
    return ok;
}

} // namespace sv
