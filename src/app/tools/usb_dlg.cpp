// The USB transfer: drives, the drive's own library and tree, and the transfer itself.
#include "app/tools/usb_dlg.h"

#include "app/desktop/folder_walk.h"
#include "app/library/library_controller.h"
#include "app/library/library_jobs.h"
#include "app/library/library_order.h"
#include "app/library/worker_dlg.h"
#include "app/library/worker_runner.h"
#include "app/shared/library_service_point.h"
#include "app/shared/organizer_naming.h"
#include "app/shared/program_functions.h"
#include "app/tools/organizer_dlg.h"
#include "app/tools/organizer_thd.h"
#include "common/klog.h"
#include "components/visual/check_tree_view.h"
#include "components/visual/prompt_service.h"

#include "ui_usb_dlg.h"

#include <QMouseEvent>
#include <QTimer>

#include <unordered_map>
#include <unordered_set>

namespace sv {

TUSBDlg::TUSBDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TUSBDlg>())
{
    ui_->setupUi(this);
    dev_lst = ui_->dev_lst;
    load_btn = ui_->load_btn;
    devpb = ui_->devpb;
    du_lbl = ui_->du_lbl;
    disk_lbl = ui_->disk_lbl;
    tv = ui_->tv;
    checkall_btn = ui_->checkall_btn;
    unchechall_btn = ui_->unchechall_btn;
    enable_restruct_chk = ui_->enable_restruct_chk;
    enable_rename_chk = ui_->enable_rename_chk;
    basedir_txt = ui_->basedir_txt;
    browse_btn = ui_->browse_btn;
    subfolder_cmb = ui_->subfolder_cmb;
    rename_cmb = ui_->rename_cmb;
    samplesubdir_lbl = ui_->samplesubdir_lbl;
    samplerename_lbl = ui_->samplerename_lbl;
    pattern_lbl = ui_->pattern_lbl;
    delete_chk = ui_->delete_chk;
    overwrite_chk = ui_->overwrite_chk;
    xfert_btn = ui_->xfert_btn;
    pb = ui_->pb;
    // The runner polls every 50 ms. Closing while a transfer runs waits on it (see reject).
    runner_ = new TWorkerRunner(this, 50, TWorkerRunner::OnClose::Wait);
    runner_->PollTimer()->setObjectName("tmDisplay");
    runner_->SetOnProgress([this](WorkerJob& job) { pb->setValue(job.CurrentIndex()); });

    tv->SetReadOnly(true);
    tv->SetLineColor(13160660);
    tv->CheckBoxOptions().SetStyle(TVcTVCheckBoxStyle::cbsVc);
    tv->CheckBoxOptions().CascadeOptions = 0;
    // Every change to a check mark goes through tvToggled, which spreads it to the node's children
    // and its parents.
    tv->OnToggled = [this](TVcCheckTreeView*, TVcTreeNode* node) { tvToggled(node); };
    // The drive's songs fill a library and tree of the dialog's own, apart from the main library.
    fdb_.Tree = &tree_;
    FillPatternLists(rename_cmb, subfolder_cmb);

    // Mouse releases on disk_lbl reach eventFilter, which lists the fixed drives as well.
    disk_lbl->installEventFilter(this);
    connect(dev_lst, &QListWidget::itemClicked, this, [this] { dev_lstClick(); });
    connect(dev_lst, &QListWidget::itemDoubleClicked, this, [this] { LoadDrive(); });
    connect(load_btn, &QPushButton::clicked, this, [this] { LoadDrive(); });
    connect(checkall_btn, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(unchechall_btn, &QPushButton::clicked, this, [this] { CheckAll(false); });
    connect(xfert_btn, &QPushButton::clicked, this, [this] { xfert_btnClick(); });
    connect(rename_cmb, &QComboBox::editTextChanged, this, [this] { refreshSamples(); });
    connect(subfolder_cmb, &QComboBox::editTextChanged, this, [this] { refreshSamples(); });
    connect(browse_btn, &QPushButton::clicked, this, [this] {
        std::string folder = pathFromQt(basedir_txt->text());
        if (BrowseWorkingDir(this, folder)) {
            // A trailing "/" is added when it is missing, also when the folder is empty, so the
            // base folder always ends with a separator.
            if (folder.empty() || folder.back() != '/') folder += '/';
            basedir_txt->setText(pathToQt(folder));
        }
    });
}

TUSBDlg::~TUSBDlg()
{
    tv->clear();
}

bool TUSBDlg::Running() const
{
    return runner_->Running();
}

// Without a service point the English text is shown as it stands.
std::string TUSBDlg::text(const char* english) const
{
    TLibraryServicePoint* sp = ServicePoint();
    return sp != nullptr ? sp->Text(english) : english;
}

void TUSBDlg::refreshSamples()
{
    // Runs on each edit of either pattern box, so the samples follow the text as it is typed.
    samplerename_lbl->setText(
        QString::fromStdString(PatternSample(rename_cmb->currentText().toStdString(), "")));
    samplesubdir_lbl->setText(
        QString::fromStdString(PatternSample(subfolder_cmb->currentText().toStdString(), "%2%6")));
}

bool TUSBDlg::Execute()
{
    // Drops the drive of an earlier run and lists removable drives only; ListDrives(false) also
    // shows disk_lbl again.
    ClearDrive();
    ListDrives(false);
    enable_restruct_chk->setChecked(true);
    enable_rename_chk->setChecked(true);
    pattern_lbl->setText(
        QString::fromStdString(PatternLegend([this](const char* word) { return text(word); })));
    basedir_txt->setText(pathToQt(ReadSetting("USB_BaseDir")));
    const std::string subfolder = ReadSetting("USB_SubFolder");
    // A pattern that was never saved falls back to the box's first entry.
    subfolder_cmb->setEditText(subfolder.empty() ? subfolder_cmb->itemText(0)
                                                 : QString::fromStdString(subfolder));
    const std::string rename = ReadSetting("USB_RenamePattern");
    rename_cmb->setEditText(rename.empty() ? rename_cmb->itemText(0) : QString::fromStdString(rename));
    delete_chk->setChecked(ReadSetting("USB_Delete") == "1");
    overwrite_chk->setChecked(ReadSetting("USB_Overwrite") == "1");
    refreshSamples();
    devpb->setValue(0);
    // With exactly one drive, it is chosen and loaded without a click; with several, the user
    // picks one.
    if (dev_lst->count() == 1) {
        dev_lst->setCurrentRow(0);
        dev_lstClick();
        // Loaded once the dialog shows, so the scan's own progress window has an owner on screen.
        QTimer::singleShot(0, this, [this] { LoadDrive(); });
    }
    const bool ok = exec() == QDialog::Accepted;
    WriteSetting("USB_BaseDir", pathFromQt(basedir_txt->text()));
    WriteSetting("USB_SubFolder", subfolder_cmb->currentText().toStdString());
    WriteSetting("USB_RenamePattern", rename_cmb->currentText().toStdString());
    WriteSettingBool("USB_Delete", delete_chk->isChecked());
    WriteSettingBool("USB_Overwrite", overwrite_chk->isChecked());
    // The drive roots are dropped once the dialog closes; the next Execute lists them afresh.
    roots_.clear();
    return ok;
}

void TUSBDlg::ListDrives(bool includeFixed)
{
    // disk_lbl is the way to reach fixed drives, so it hides once they are listed.
    disk_lbl->setVisible(!includeFixed);
    dev_lst->clear();
    roots_.clear();
    // roots_ keeps each drive's root at the same index as its row in dev_lst. Every row check
    // below relies on that.
    for (const DriveInfo& drive : sv::ListDrives(includeFixed, Drives)) {
        dev_lst->addItem(QString::fromStdString(drive.Caption()));
        roots_.push_back(drive.root);
    }
}

void TUSBDlg::dev_lstClick()
{
    const int row = dev_lst->currentRow();
    // currentRow is -1 when no row is chosen; the bound also covers rows left in the list after
    // Execute emptied roots_.
    if (row < 0 || row >= static_cast<int>(roots_.size())) return;
    devpb->setValue(DiskUsagePercent(roots_[static_cast<std::size_t>(row)]));
}

void TUSBDlg::LoadDrive()
{
    const int row = dev_lst->currentRow();
    // Nothing loads while a transfer runs, because ClearDrive would empty fdb_, and TransferDone
    // still renames entries in it.
    if (row < 0 || row >= static_cast<int>(roots_.size()) || Running()) return;
    TLibraryServicePoint* sp = ServicePoint();
    TKLog* log = sp != nullptr ? sp->Log() : nullptr;
    ClearDrive();
    // The drive stays chosen while its songs are read: its usage stays in view too.
    dev_lst->setCurrentRow(row);
    dev_lstClick();
    std::string root = roots_[static_cast<std::size_t>(row)];
    // Trailing slashes are trimmed, but a lone "/" is kept. "/media/usb/" becomes "/media/usb",
    // and "E:/" becomes "E:".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // Both progress dialogs are made once, with this dialog as their parent, and then reused for
    // later loads.
    if (loadFilesDlg_ == nullptr) loadFilesDlg_ = new TLoadFilesDlg(this);
    if (loadLibDlg_ == nullptr) loadLibDlg_ = new TLoadLibDlg(this);
    auto job = std::make_shared<TLoadFilesThd>(std::vector<std::string>{root});
    // The callback adds the found files to fdb_ only when the scan ran to its end.
    const bool ok = loadFilesDlg_->Execute(job, log, [this, job](bool done) {
        if (done)
            for (const std::string& path : job->Found())
                fdb_.Add(path);
    });
    if (ok) {
        auto reader = ReaderFactory ? ReaderFactory() : MakeAudioSongTagReader();
        // After a complete scan, the songs' tags are read into tree_, the tree is sorted in
        // library order, and then it is shown.
        RunLibraryLoad(fdb_, tree_, *loadLibDlg_, log, std::move(reader));
        tree_.Sort(
            [this](const LibraryNode& a, const LibraryNode& b) { return CompareLibraryNodes(a, b, fdb_); });
        fillTree();
    } else {
        // A scan that was stopped or failed leaves nothing loaded.
        tv->clear();
        tree_.Clear();
        fdb_.Clear();
    }
    // Every node gets a check box and starts ticked; after a failed load there are no nodes.
    for (TVcTreeNode* node : tv->AllNodes()) {
        tv->SetNodeCheckBox(node, true);
        SetTreeNodeChecked(node, true);
        node->SetStateIndex(tv->CheckBoxOptions().CheckBoxCheckedIndex());
    }
}

void TUSBDlg::fillTree()
{
    tv->clear();
    // Builds the view recursively, with artists at the top and each node's children below it. Each
    // item keeps node.data, which xfert_btnClick maps back to fdb_.
    std::function<void(const LibraryNode&, TVcTreeNode*)> add = [&](const LibraryNode& node,
                                                                    TVcTreeNode* parent) {
        TVcTreeNode* item = tv->AddNode(parent, QString::fromStdString(node.text), node.data);
        for (const auto& child : node.children)
            add(*child, item);
    };
    for (const auto& artist : tree_.Artists())
        add(*artist, nullptr);
    // Only the first level is expanded.
    tv->expandToDepth(0);
}

void TUSBDlg::ClearDrive()
{
    tv->clear();
    tree_.Clear();
    fdb_.Clear();
    devpb->setValue(0);
    // The drive is also unselected, so the next load needs a row chosen again.
    dev_lst->setCurrentRow(-1);
    dev_lst->clearSelection();
}

void TUSBDlg::CheckAll(bool checked)
{
    for (TVcTreeNode* node : tv->AllNodes()) {
        SetTreeNodeChecked(node, checked);
        // Both the node's check and the index of its drawn box are set, as everywhere else in this
        // dialog.
        node->SetStateIndex(checked ? tv->CheckBoxOptions().CheckBoxCheckedIndex()
                                    : tv->CheckBoxOptions().CheckBoxUncheckedIndex());
    }
}

void TUSBDlg::tvToggled(TVcTreeNode* node)
{
    if (node == nullptr) return;
    // The state is read after the toggle. It is pushed down to every descendant, then each
    // ancestor is ticked when any of its children shows ticked.
    const bool checked = tv->NodeShowsChecked(node);
    std::function<void(TVcTreeNode*)> down = [&](TVcTreeNode* n) {
        for (int i = 0; i < n->Count(); ++i) {
            TVcTreeNode* child = n->Child(i);
            child->SetStateIndex(checked ? tv->CheckBoxOptions().CheckBoxCheckedIndex()
                                         : tv->CheckBoxOptions().CheckBoxUncheckedIndex());
            SetTreeNodeChecked(child, checked);
            down(child);
        }
    };
    down(node);
    // Example: unticking the only ticked child of an artist unticks the artist; ticking one child
    // of an unticked artist ticks the artist.
    for (TVcTreeNode* parent = node->Parent(); parent != nullptr; parent = parent->Parent()) {
        bool any = false;
        for (int i = 0; i < parent->Count() && !any; ++i)
            any = tv->NodeShowsChecked(parent->Child(i));
        parent->SetStateIndex(any ? tv->CheckBoxOptions().CheckBoxCheckedIndex()
                                  : tv->CheckBoxOptions().CheckBoxUncheckedIndex());
        SetTreeNodeChecked(parent, any);
    }
}

void TUSBDlg::xfert_btnClick()
{
    if (Running()) return;
    // An empty tree means no drive is loaded.
    if (tv->topLevelItemCount() == 0) {
        ShowMsgBox(this, text("No files loaded"), 0, 2);
        return;
    }
    const std::string base = pathFromQt(basedir_txt->text());
    if (!IsFolder(base)) {
        ShowMsgBox(this, text("Invalid base folder"), 0, 2);
        return;
    }
    std::vector<std::string> files;
    // Only ticked nodes two levels below the top are taken; their data is the index into fdb_. The
    // level is counted by walking up through the parents.
    for (TVcTreeNode* node : tv->AllNodes()) {
        int level = 0;
        for (TVcTreeNode* p = node->Parent(); p != nullptr; p = p->Parent())
            ++level;
        if (level == 2 && tv->NodeShowsChecked(node)) {
            const std::string& path = fdb_.GetPath(static_cast<int>(node->Data));
            // Nodes whose index gives an empty path are skipped.
            if (!path.empty()) files.push_back(path);
        }
    }
    const bool restruct = enable_restruct_chk->isChecked();
    const bool rename = enable_rename_chk->isChecked();
    // Each pattern is checked only when its step is enabled.
    if (!PatternsValid(rename, rename_cmb->currentText().toStdString(), restruct,
                       subfolder_cmb->currentText().toStdString())) {
        ShowMsgBox(this, text("Invalid patterns"), 0, 2);
        return;
    }
    TLibraryServicePoint* sp = ServicePoint();
    auto job = std::make_shared<TOrganizerThd>();
    // Without delete_chk the files are copied; with it they are moved.
    job->CopyFiles = !delete_chk->isChecked();
    job->Overwrite = overwrite_chk->isChecked();
    job->FileList = std::move(files);
    // Overwrite is for a file that was at the destination before, never for a library song.
    if (sp != nullptr) job->LibraryPaths = sp->CopyPathsBetweenTurns();
    job->EnRestruct = restruct;
    job->EnRename = rename;
    job->BaseDir = base;
    job->SubFolderPattern = subfolder_cmb->currentText().toStdString();
    job->RenamePattern = rename_cmb->currentText().toStdString();
    // The main library takes the files only once the transfer ended: until it is saved with
    // them, a kill leaves the noted ones to join it at the next start.
    job->NewSongs = true;
    if (sp != nullptr) job->Changes = sp->Changes();
    // For five ticked files the bar's maximum is 4. For one or two files it is 1, and the floor
    // keeps the maximum from reaching 0.
    pb->setMaximum(std::max<int>(1, static_cast<int>(job->FileList.size()) - 1));
    pb->setValue(0);
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, job->Changes,
                   [this, job](bool) { TransferDone(*job); });
}

void TUSBDlg::TransferDone(const TOrganizerThd& job)
{
    TLibraryServicePoint* sp = ServicePoint();
    std::vector<std::string> arrived;
    for (const auto& [source, target] : job.Renamed()) {
        // Renamed() pairs each source with its target. fdb_ follows the move, and each target
        // counts as having arrived.
        fdb_.Rename(source, target);
        arrived.push_back(target);
    }
    // The library takes only what arrived: a song left on the drive (its copy failed, or a file
    // was at its place already) would be dropped again, with an error prompt, by the next
    // start without the drive. Each is named in the log, with the file that stands at its
    // place when that kept it on the drive.
    const std::unordered_set<std::string> placed(arrived.begin(), arrived.end());
    // Blocked() maps a source to the file that already stands at its place.
    const std::unordered_map<std::string, std::string> blocked(job.Blocked().begin(), job.Blocked().end());
    for (const std::string& path : job.FileList) {
        if (placed.count(path) != 0) continue;
        const auto standing = blocked.find(path);
        TKLog::Add(sp != nullptr ? sp->Log() : nullptr,
                   "File not transferred, not added to the library : " + path +
                       (standing != blocked.end() ? " [" + standing->second + " already exists]" : ""),
                   llInfo);
    }
    if (sp != nullptr) sp->CheckErrors();
    pb->setValue(0);
    // Only the arrived paths go to the main library.
    if (LoadFiles) LoadFiles(arrived);
    ShowMsgBox(this, text("Done !"), 0, 4);
    // The drive is cleared after every transfer, since with delete_chk its ticked files have left
    // it.
    ClearDrive();
}

bool TUSBDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A release on disk_lbl acts as its click. Returning true stops the event there.
    if (watched == disk_lbl && event->type() == QEvent::MouseButtonRelease) {
        ClearDrive();
        ListDrives(true);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Escape and the window's close button both end up here.
void TUSBDlg::reject()
{
    // No way to stop the worker part-way: files would be left half transferred unnoticed.
    if (!runner_->LetsWindowClose()) return;
    QDialog::reject();
}

} // namespace sv
