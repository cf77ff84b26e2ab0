// The quality analyser's list and its three actions.
#include "app/tools/quality_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/log_sink.h"
#include "app/library/fdb.h"
#include "app/library/library_changes.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "components/core/exceptions.h"
#include "components/core/safe_file.h"
#include "components/visual/prompt_service.h"

#include "ui_quality_dlg.h"

#include <QHeaderView>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace sv {

namespace {

constexpr int kQualityMessageOk = 0;
constexpr int kQualityMessageYesNo = 1;
constexpr int kQualityKindWarning = 1;

// Names tried for one file when each is taken between the look and the move.
constexpr int kMoveAttempts = 16;

// A row's first column is its path.
std::string rowPath(const QTreeWidgetItem* item)
{
    return pathFromQt(item->text(0));
}

// Moves source to wanted, or to the first free "name_n.ext" beside it, each move noted through
// changes before it is made (library_changes.h): a kill before the library is saved leaves the
// song to follow its file at the next start. Empty when the move could not be noted (logged);
// raises when it could not be made.
std::string moveNoted(const std::string& source, const std::string& wanted, LibraryChanges* changes,
                      LogSink& log)
{
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        const std::string target = UniqueFileName(wanted);
        if (!NoteMoveOrLog(changes, source, target, log)) return {};
        if (MoveFile(source, target, false)) return target;
    }
    throw EOSError(EEXIST, "No free name for " + wanted);
}

} // namespace

TQualityDlg::TQualityDlg(QWidget* parent)
    : QDialog(parent), analyseDlg(new TAnalyseDlg(this)), ui_(std::make_unique<Ui::TQualityDlg>())
{
    ui_->setupUi(this);
    lst = ui_->lst;
    enminbit_chk = ui_->enminbit_chk;
    minbit_cmb = ui_->minbit_cmb;
    enminrate_chk = ui_->enminrate_chk;
    minrate_cmb = ui_->minrate_cmb;
    remcursel_btn = ui_->remcursel_btn;
    move_btn = ui_->move_btn;
    delete_btn = ui_->delete_btn;
    minbit_cmb->setCurrentIndex(2);  // 128000
    minrate_cmb->setCurrentIndex(1); // 44100
    lst->setSortingEnabled(false);
    lst->header()->setSectionsClickable(true);
    connect(lst->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { lstColumnClick(column); });
    connect(enminbit_chk, &QCheckBox::clicked, this, [this] { ApplyFilter(); });
    connect(enminrate_chk, &QCheckBox::clicked, this, [this] { ApplyFilter(); });
    connect(minbit_cmb, &QComboBox::currentTextChanged, this, [this] {
        if (enminbit_chk->isChecked()) ApplyFilter();
    });
    connect(minrate_cmb, &QComboBox::currentTextChanged, this, [this] {
        if (enminrate_chk->isChecked()) ApplyFilter();
    });
    connect(remcursel_btn, &QPushButton::clicked, this, [this] { remcursel_btnClick(); });
    connect(move_btn, &QPushButton::clicked, this, [this] { move_btnClick(); });
    connect(delete_btn, &QPushButton::clicked, this, [this] { delete_btnClick(); });
    connect(ui_->close_btn, &QPushButton::clicked, this, [this] { reject(); });
}

TQualityDlg::~TQualityDlg() = default;

std::string TQualityDlg::text(const char* english) const
{
    TLibraryServicePoint* sp = ServicePoint();
    return sp != nullptr ? sp->Text(english) : english;
}

bool TQualityDlg::Execute()
{
    if (Paths.empty()) return false;
    Results.assign(Paths.size(), {});
    if (!analyseDlg->Execute(Paths, Results)) return false;
    ApplyFilter();
    return exec() == QDialog::Accepted;
}

void TQualityDlg::ApplyFilter()
{
    lst->clear();
    for (QPushButton* b : {remcursel_btn, move_btn, delete_btn})
        b->setEnabled(false);
    const bool byBit = enminbit_chk->isChecked();
    const bool byRate = enminrate_chk->isChecked();
    if (!byBit && !byRate) return;
    const std::int32_t b = StrToIntDef(minbit_cmb->currentText().toStdString(), 0);
    const std::int32_t s = StrToIntDef(minrate_cmb->currentText().toStdString(), 0);
    const std::size_t count = std::min(Paths.size(), Results.size());
    for (std::size_t i = 0; i < count; ++i) {
        const AudioQuality& q = Results[i];
        if ((byBit && q.bitrate < b) || (byRate && q.sampleRate < s)) {
            auto* item = new QTreeWidgetItem(lst);
            item->setText(0, pathToQt(Paths[i]));
            item->setText(1, QString::number(q.bitrate));
            item->setText(2, QString::number(q.sampleRate));
        }
    }
    // The path is what tells the rows apart: its column is as wide as its longest text (the
    // list scrolls sideways when that is wider than the window), the rates' beside it.
    lst->resizeColumnToContents(0);
    lst->resizeColumnToContents(1);
    const bool any = lst->topLevelItemCount() > 0;
    for (QPushButton* button : {remcursel_btn, move_btn, delete_btn})
        button->setEnabled(any);
}

void TQualityDlg::lstColumnClick(int column)
{
    if (column < 0 || column >= static_cast<int>(sortFlags_.size())) return;
    int& flag = sortFlags_[static_cast<std::size_t>(column)];
    flag = flag == 0 ? 1 : 0;
    const bool reversed = flag == 1;
    std::vector<QTreeWidgetItem*> rows;
    while (lst->topLevelItemCount() > 0)
        rows.push_back(lst->takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(), [column, reversed](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int c = a->text(column).compare(b->text(column), Qt::CaseInsensitive);
        return reversed ? c > 0 : c < 0;
    });
    for (QTreeWidgetItem* row : rows)
        lst->addTopLevelItem(row);
}

bool TQualityDlg::nothingToDo()
{
    if (lst->topLevelItemCount() == 0) {
        ShowMsgBox(this, text("Nothing to do !"), kQualityMessageOk, kQualityKindWarning);
        return true;
    }
    return !enminbit_chk->isChecked() && !enminrate_chk->isChecked();
}

void TQualityDlg::move_btnClick()
{
    if (nothingToDo()) return;
    std::string folder;
    if (!BrowseWorkingDir(this, folder)) return;
    if (folder.empty() || folder.back() != '/') folder += '/';
    TLibraryServicePoint* sp = ServicePoint();
    const std::shared_ptr<LibraryChanges> changes = sp != nullptr ? sp->Changes() : nullptr;
    TKLogSink log(sp != nullptr ? sp->Log() : nullptr);
    for (int row = 0; row < lst->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = lst->topLevelItem(row);
        const std::string source = rowPath(item);
        std::string target;
        try {
            target = moveNoted(source, folder + ExtractFileName(source), changes.get(), log);
        } catch (const std::exception& e) {
            log.Add("Unable to move file : " + source + " [" + e.what() + "]", llError);
            continue;
        }
        if (target.empty()) continue;
        item->setText(0, pathToQt(target));
        std::replace(Paths.begin(), Paths.end(), source, target);
        if (sp != nullptr) sp->FDB().Rename(source, target);
    }
    if (sp != nullptr) sp->CheckErrors();
}

void TQualityDlg::delete_btnClick()
{
    if (nothingToDo()) return;
    if (ShowMsgBox(
            this,
            text("This will permanently delete all files listed below. This can NOT be undone. Continue ?"),
            kQualityMessageYesNo, kQualityKindWarning) != kIdYes)
        return;
    TLibraryServicePoint* sp = ServicePoint();
    int deleted = 0;
    std::vector<std::string> gone;
    int row = 0;
    while (row < lst->topLevelItemCount()) {
        const std::string path = rowPath(lst->topLevelItem(row));
        if (!DeleteFile(path)) {
            ++row;
            continue;
        }
        if (sp != nullptr) {
            TKLog::Add(sp->Log(), "File deleted : " + path, llInfo);
            gone.push_back(path);
        }
        ++deleted;
        // Paths and Results stay side by side.
        const auto it = std::find(Paths.begin(), Paths.end(), path);
        if (it != Paths.end()) {
            const auto index = it - Paths.begin();
            Paths.erase(it);
            if (index < static_cast<std::ptrdiff_t>(Results.size())) Results.erase(Results.begin() + index);
        }
        delete lst->takeTopLevelItem(row);
    }
    // One removal for them all, beside the event loop (see remcursel_btnClick).
    if (!gone.empty()) sp->FDB().RemoveList(gone, TurnWithoutUserInput);
    // The songs are gone from the disk: the library file and the status bar follow at once,
    // not when the analyser closes.
    if (deleted > 0 && SongsLeft) SongsLeft();
}

void TQualityDlg::remcursel_btnClick()
{
    if (nothingToDo()) return;
    // Each song removed alone would walk the whole tree and renumber the whole library once: on
    // a large library they leave in one removal whose walk and renumbering go beside the event
    // loop, which turns without user input meanwhile (the dialog is modal).
    if (TLibraryServicePoint* sp = ServicePoint()) {
        std::vector<std::string> paths;
        paths.reserve(static_cast<std::size_t>(lst->topLevelItemCount()));
        for (int row = 0; row < lst->topLevelItemCount(); ++row)
            paths.push_back(rowPath(lst->topLevelItem(row)));
        sp->FDB().RemoveList(paths, TurnWithoutUserInput);
    }
    lst->clear();
    if (SongsLeft) SongsLeft();
}

} // namespace sv
