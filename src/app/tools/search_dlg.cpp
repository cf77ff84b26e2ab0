// The library search.
#include "app/tools/search_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/library_service_point.h"
#include "common/klog.h"
#include "components/core/ansi_strings.h"
#include "components/core/safe_file.h"
#include "components/visual/prompt_service.h"

#include "ui_search_dlg.h"

#include <QItemSelectionModel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace sv {

namespace {

using Clock = std::chrono::steady_clock;

// Hits one slice adds to the list: turning 2,048 paths into rows takes the window's thread a
// few milliseconds.
constexpr std::size_t kSliceHits = 2048;
// How long one slice walks songs that do not match.
constexpr auto kSliceTime = std::chrono::milliseconds(8);
// Nodes walked between two looks at the clock.
constexpr unsigned kNodesPerClockCheck = 256;
// While a load or a sort changes the tree (its update stays open across turns of the event
// loop), the search waits this long before it looks again.
constexpr int kTreeBusyWaitMs = 20;
// Rows the list lays out at a time: measuring every row of 200,000 at once holds the window
// for seconds, a batch at each turn never does.
constexpr int kLayoutBatch = 500;
// Rows of an earlier text freed in one slice: 200,000 rows freed at once held the window for
// over 100 ms on a busy machine.
constexpr int kRowsFreedPerSlice = 8192;
// Rows taken out with one call: the list moves the rows behind each row it takes out, so the
// rows are taken from its end and a few at a time.
constexpr int kRowsPerRemoval = 512;

} // namespace

// A search of the tree that can stop anywhere and go on later from there: artists, albums and
// songs whose text holds the search text (case-blind) give all their songs, and a song is also
// found by its file name holding the lowered text exactly. The hits come in tree order, each
// song once. Its place is a path of nodes, good while the tree keeps its generation.
class LibrarySearch
{
public:
    LibrarySearch(const LibraryTree& tree, std::string lowered)
        : tree_(&tree), text_(std::move(lowered)), generation_(tree.Generation())
    {
        stack_.push_back({&tree.Root(), 0, false});
    }

    // Whether the walk may go on in this tree from where it stopped.
    bool Fits(const LibraryTree& tree) const { return &tree == tree_ && tree.Generation() == generation_; }
    const std::string& Text() const { return text_; }

    // Walks on, appending the library index of each song found to hits, until the walk ends
    // (true), or hits holds maxHits songs or the deadline passed (false).
    bool Run(const std::vector<std::string>& paths, std::vector<int>& hits, std::size_t maxHits,
             Clock::time_point deadline)
    {
        unsigned walked = 0;
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next >= top.node->children.size()) {
                stack_.pop_back();
                continue;
            }
            const LibraryNode& child = *top.node->children[top.next++];
            const bool all = top.all || ContainsText(text_, child.text);
            if (child.level == kSongLevel) {
                if (all || fileNameHolds(paths, child.data)) hits.push_back(child.data);
                if (hits.size() >= maxHits) return false;
            } else if (child.HasChildren()) {
                stack_.push_back({&child, 0, all});
            }
            if (++walked % kNodesPerClockCheck == 0 && Clock::now() >= deadline) return stack_.empty();
        }
        return true;
    }

private:
    struct Frame
    {
        const LibraryNode* node;
        std::size_t next; // the child to look at next
        bool all;         // the node's text (or an ancestor's) holds the search text
    };

    // Node texts match case-blind, a file name only where it holds the lowered text.
    bool fileNameHolds(const std::vector<std::string>& paths, int data) const
    {
        return data >= 0 && static_cast<std::size_t>(data) < paths.size() &&
               ExtractFileName(paths[static_cast<std::size_t>(data)]).find(text_) != std::string::npos;
    }

    const LibraryTree* tree_;
    std::string text_;
    std::uint64_t generation_;
    std::vector<Frame> stack_;
};

std::vector<std::string> SearchLibraryTree(const LibraryTree& tree, const std::vector<std::string>& paths,
                                           const std::string& text)
{
    const std::string wanted = LowerText(text);
    if (wanted.empty()) return {};
    LibrarySearch search(tree, wanted);
    std::vector<int> hits;
    search.Run(paths, hits, std::numeric_limits<std::size_t>::max(), Clock::time_point::max());
    std::vector<std::string> out;
    out.reserve(hits.size());
    for (int data : hits)
        if (data >= 0 && static_cast<std::size_t>(data) < paths.size())
            out.push_back(paths[static_cast<std::size_t>(data)]);
    return out;
}

TSearchDlg::TSearchDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TSearchDlg>()), slice_(new QTimer(this))
{
    ui_->setupUi(this);
    search_txt = ui_->search_txt;
    lst = ui_->lst;
    set_btn = ui_->set_btn;
    play_btn = ui_->play_btn;
    lst->setLayoutMode(QListView::Batched);
    lst->setBatchSize(kLayoutBatch);
    slice_->setSingleShot(true);
    connect(slice_, &QTimer::timeout, this, [this] { searchSlice(); });
    connect(search_txt, &QLineEdit::textChanged, this, [this] { search_txtChange(); });
    connect(lst, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        OpenBesideEventLoop(OpenWith, pathFromQt(item->text()));
    });
    connect(set_btn, &QPushButton::clicked, this, [this] { set_btnClick(); });
    connect(play_btn, &QPushButton::clicked, this, [this] { play_btnClick(); });
}

TSearchDlg::~TSearchDlg() = default;

bool TSearchDlg::Execute()
{
    if (Paths.empty()) return false;
    startSearch({});
    search_txt->clear();
    const bool ok = exec() == QDialog::Accepted;
    // The caller takes the paths back, and the tree may change once the dialog is closed.
    startSearch({});
    return ok;
}

void TSearchDlg::search_txtChange()
{
    startSearch(LowerText(search_txt->text().toStdString()));
}

void TSearchDlg::startSearch(const std::string& lowered)
{
    search_.reset();
    dropRows();
    TLibraryServicePoint* sp = ServicePoint();
    if (sp != nullptr && !lowered.empty()) search_ = std::make_unique<LibrarySearch>(sp->Tree(), lowered);
    // The first slice at once: a search that fits in it leaves the list whole right away.
    searchSlice();
}

void TSearchDlg::searchSlice()
{
    int nextMs = 0;
    // The rows of an earlier text go first; the new hits follow once they are gone.
    if (emptying_)
        emptySlice();
    else if (search_)
        nextMs = walkSlice();
    if (emptying_ || search_) slice_->start(nextMs);
}

int TSearchDlg::walkSlice()
{
    TLibraryServicePoint* sp = ServicePoint();
    if (sp == nullptr) {
        search_.reset();
        return 0;
    }
    const LibraryTree& tree = sp->Tree();
    // A load or a sort is changing the tree (and may be reading it on a thread of its own).
    if (tree.Updating()) return kTreeBusyWaitMs;
    // The tree changed since the search began: it starts again on the tree as it is now.
    if (!search_->Fits(tree)) {
        search_ = std::make_unique<LibrarySearch>(tree, search_->Text());
        dropRows();
        if (emptying_) return 0;
    }
    std::vector<int> hits;
    const bool done = search_->Run(Paths, hits, kSliceHits, Clock::now() + kSliceTime);
    QStringList rows;
    rows.reserve(static_cast<qsizetype>(hits.size()));
    for (int data : hits)
        if (data >= 0 && static_cast<std::size_t>(data) < Paths.size()) {
            rows << pathToQt(Paths[static_cast<std::size_t>(data)]);
            listed_.push_back(data);
        }
    lst->addItems(rows);
    if (done) search_.reset();
    return 0;
}

void TSearchDlg::dropRows()
{
    listed_.clear();
    if (lst->count() <= kRowsFreedPerSlice) {
        lst->clear();
        emptying_ = false;
    } else {
        emptying_ = true;
    }
}

void TSearchDlg::emptySlice()
{
    for (int freed = 0; freed < kRowsFreedPerSlice && lst->count() > 0; freed += kRowsPerRemoval) {
        const int take = std::min(lst->count(), kRowsPerRemoval);
        lst->model()->removeRows(lst->count() - take, take);
    }
    emptying_ = lst->count() > 0;
}

bool TSearchDlg::allHits(std::vector<int>& hits) const
{
    hits = listed_;
    if (!search_) return true;
    TLibraryServicePoint* sp = ServicePoint();
    if (sp == nullptr) return true;
    const LibraryTree& tree = sp->Tree();
    if (tree.Updating()) return false;
    const auto all = std::numeric_limits<std::size_t>::max();
    if (search_->Fits(tree)) {
        LibrarySearch rest(*search_);
        rest.Run(Paths, hits, all, Clock::time_point::max());
    } else {
        // The tree changed since the search began: its hits are those of the tree as it is now.
        hits.clear();
        LibrarySearch(tree, search_->Text()).Run(Paths, hits, all, Clock::time_point::max());
    }
    hits.erase(std::remove_if(hits.begin(), hits.end(),
                              [&](int data) { return data < 0 || static_cast<std::size_t>(data) >= Paths.size(); }),
               hits.end());
    return true;
}

std::vector<int> TSearchDlg::chosenHits(std::vector<int> all) const
{
    // Rows of an earlier text still being emptied are no hits: a selection among them chooses
    // nothing.
    if (emptying_) return all;
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : lst->selectionModel()->selection())
        if (range.isValid()) ranges.emplace_back(range.top(), range.bottom());
    if (ranges.empty()) return all;
    std::sort(ranges.begin(), ranges.end());
    std::vector<int> chosen;
    int next = 0; // rows before it are taken already
    for (const auto& [top, bottom] : ranges) {
        const int last = std::min(bottom, static_cast<int>(all.size()) - 1);
        for (int row = std::max(top, next); row <= last; ++row)
            chosen.push_back(all[static_cast<std::size_t>(row)]);
        next = std::max(next, last + 1);
    }
    return chosen;
}

void TSearchDlg::set_btnClick()
{
    // Both buttons act on every hit of the text shown.
    std::vector<int> hits;
    if (!allHits(hits) || hits.empty()) return;
    if (TLibraryServicePoint* sp = ServicePoint()) {
        // The hits are songs of the library: they keep their lines until the load has read them
        // again, so a load that is stopped (a Cancel, a close) leaves each one it did not read
        // as it was. The paths are gathered, and the library's own work done, beside the event
        // loop: for 200,000 songs each is fresh memory and hash work that held the window for
        // seconds. The turns take nothing the user does and change neither the paths nor the
        // library.
        const auto turn = TurnWithoutUserInput;
        std::vector<std::string> chosen;
        RunBesideEventLoop(
            [&] {
                chosen.reserve(hits.size());
                for (int data : hits)
                    chosen.push_back(Paths[static_cast<std::size_t>(data)]);
            },
            turn);
        sp->FDB().KeepOnly(chosen, turn);
        FreeOnAThreadOfItsOwn(std::move(chosen));
    }
    accept();
}

void TSearchDlg::play_btnClick()
{
    std::vector<int> hits;
    if (!allHits(hits) || hits.empty()) return;
    const std::vector<int> chosen = chosenHits(std::move(hits));
    const std::string playlist = DataFolder + "temp.m3u";
    // Making, writing and syncing the playlist of a whole large library (fresh memory for
    // every path), and waiting to see whether its opener failed at once, each run beside the
    // event loop: the window keeps answering. The turns take nothing the user does and change
    // neither the paths nor the playlist (a search under way only reads the paths).
    const auto turn = TurnWithoutUserInput;
    try {
        RunBesideEventLoop(
            [&] {
                std::string list;
                for (int data : chosen) {
                    list += Paths[static_cast<std::size_t>(data)];
                    list += '\n';
                }
                ReplaceFileContent(playlist, list);
            },
            turn);
    } catch (const std::exception& e) {
        if (TLibraryServicePoint* sp = ServicePoint()) {
            TKLog::Add(sp->Log(), "Unable to write file : " + playlist + " [" + e.what() + "]", llError);
            sp->CheckErrors();
        }
        return;
    }
    try {
        OpenBesideEventLoop(OpenWith, playlist);
    } catch (const std::exception&) {
        // An opener that could not start leaves the playlist written; the dialog closes as before.
    }
    reject();
}

} // namespace sv
