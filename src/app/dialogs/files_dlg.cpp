// The library files dialog. Paths are bytes: the list's model keeps them as they are and shows
// each decoded for reading only. A library of 200,000 songs is one list of paths, not 200,000
// items: the view asks only for the rows it shows, all of one height, and a Remove takes the
// selection once as ranges of rows.
#include "app/dialogs/files_dlg.h"

#include "app/library/fdb.h"
#include "app/shared/beside_event_loop.h"
#include "components/visual/prompt_service.h"
#include "ui_files_dlg.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>

#include <algorithm>
#include <iterator>
#include <memory>

namespace sv {

namespace {
constexpr int kPathRole = Qt::UserRole;
// Ranges removed one by one at most: each removal moves the rows behind it, so a selection
// of more pieces than this is taken out in one pass that builds the list anew.
constexpr std::size_t kRangesRemovedOneByOne = 64;
} // namespace

int LibraryPathsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

QVariant LibraryPathsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= paths_.size())
        return {};
    const std::string& path = paths_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return pathToQt(path);
    if (role == kPathRole) return QByteArray::fromStdString(path);
    return {};
}

void LibraryPathsModel::SetPaths(std::vector<std::string> paths)
{
    beginResetModel();
    paths_ = std::move(paths);
    endResetModel();
}

std::vector<std::string> LibraryPathsModel::Clear()
{
    std::vector<std::string> held;
    beginResetModel();
    paths_.swap(held);
    endResetModel();
    return held;
}

std::vector<std::string> LibraryPathsModel::TakeRows(const std::vector<std::pair<int, int>>& ranges)
{
    std::vector<std::string> taken;
    if (ranges.empty()) return taken;
    if (ranges.size() <= kRangesRemovedOneByOne) {
        // From the last range up, so that the rows of the others keep their numbers.
        std::vector<std::vector<std::string>> pieces;
        for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
            const auto first = paths_.begin() + range->first;
            const auto end = paths_.begin() + range->second + 1;
            beginRemoveRows(QModelIndex(), range->first, range->second);
            pieces.emplace_back(std::make_move_iterator(first), std::make_move_iterator(end));
            paths_.erase(first, end);
            endRemoveRows();
        }
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
            taken.insert(taken.end(), std::make_move_iterator(piece->begin()),
                         std::make_move_iterator(piece->end()));
        return taken;
    }
    std::vector<std::string> kept;
    kept.reserve(paths_.size());
    std::size_t row = 0;
    for (const auto& [first, last] : ranges) {
        for (; row < static_cast<std::size_t>(first); ++row)
            kept.push_back(std::move(paths_[row]));
        for (; row <= static_cast<std::size_t>(last); ++row)
            taken.push_back(std::move(paths_[row]));
    }
    for (; row < paths_.size(); ++row)
        kept.push_back(std::move(paths_[row]));
    SetPaths(std::move(kept));
    return taken;
}

TFilesDlg::TFilesDlg(QWidget* parent, TFDB& fdb)
    : QDialog(parent), ui_(std::make_unique<Ui::FilesDlg>()), fdb_(fdb), rows_(new LibraryPathsModel(this))
{
    ui_->setupUi(this);
    lst = ui_->lst;
    close_btn = ui_->close_btn;
    reset_btn = ui_->reset_btn;
    remove_btn = ui_->remove_btn;
    lst->setModel(rows_);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(remove_btn, &QPushButton::clicked, this, [this] {
        try {
            Remove();
        } catch (const std::exception&) {
            // No exception leaves a slot: the list and the library stay as far as they got.
        }
    });
    connect(reset_btn, &QPushButton::clicked, this, [this] {
        try {
            Reset();
        } catch (const std::exception&) {
        }
    });
}

TFilesDlg::~TFilesDlg() = default;

void TFilesDlg::SetPaths(std::vector<std::string> paths)
{
    rows_->SetPaths(std::move(paths));
}

bool TFilesDlg::Execute()
{
    return exec() == QDialog::Accepted;
}

void TFilesDlg::Remove()
{
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : lst->selectionModel()->selection())
        if (range.isValid()) ranges.emplace_back(range.top(), range.bottom());
    if (ranges.empty()) return;
    std::sort(ranges.begin(), ranges.end());
    // Ranges that overlap or touch become one.
    std::vector<std::pair<int, int>> merged{ranges.front()};
    for (const auto& range : ranges) {
        if (range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    const std::vector<std::string> paths = rows_->TakeRows(merged);
    // A path the library no longer holds loses its line all the same.
    const int before = fdb_.Count();
    // The library's renumbering, and the tree's walk of every song, would hold the window for a
    // large library: the event loop turns meanwhile, taking nothing the user does. The dialog is
    // modal, so a hand-over or a close waits for its end.
    fdb_.RemoveList(paths, TurnWithoutUserInput);
    if (fdb_.Count() < before && SongsLeft) SongsLeft();
}

void TFilesDlg::Reset()
{
    std::vector<std::string> rows = rows_->Clear();
    const bool held = fdb_.Count() > 0;
    // The library is emptied as Clear empties it (its tree told at once), but its old paths
    // and hash index, and the list's copy of the paths, are freed beside the event loop: giving
    // back 200,000 texts and hash nodes held the window. The turns take nothing the user does;
    // the dialog is modal, so a hand-over or a close waits.
    auto old = std::make_unique<TFDB>();
    fdb_.ReplaceWith(*old);
    RunBesideEventLoop(
        [&] {
            old.reset();
            std::vector<std::string>().swap(rows);
        },
        TurnWithoutUserInput);
    if (held && SongsLeft) SongsLeft();
}

} // namespace sv
