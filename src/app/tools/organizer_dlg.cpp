// The organizer dialog and the pattern helpers it shares with the USB transfer.
#include "app/tools/organizer_dlg.h"

#include "app/desktop/folder_walk.h"
#include "app/desktop/widget_utils.h"
#include "app/library/fdb.h"
#include "app/library/worker_runner.h"
#include "app/shared/library_service_point.h"
#include "app/shared/organizer_naming.h"
#include "app/shared/program_functions.h"
#include "app/tools/organizer_ask_dlg.h"
#include "app/tools/organizer_thd.h"
#include "common/klog.h"
#include "components/visual/prompt_service.h"

#include "ui_organizer_dlg.h"

#include <QTimer>

#include <algorithm>

namespace sv {

namespace {

// Compares through QString so that letters outside ASCII fold case as well, not only A–Z.
bool SameTextCaseBlind(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

void FillPatternLists(QComboBox* rename, QComboBox* subfolder)
{
    rename->clear();
    rename->addItems({"%2", "%3 - %2", "%1 - %3 - %2", "%6 - %2", "[%6] %1 - %3 - %2"});
    subfolder->clear();
    subfolder->addItems({"%1", "%3", "%1\\%3", "%1-%3"});
}

// Each pattern is checked only when its box is enabled, so a disabled box's leftover text never
// blocks a run; e.g. a rename text "abc" that samples back as "ABC" counts as unchanged and is
// rejected.
bool PatternsValid(bool renameOn, const std::string& rename, bool restructOn, const std::string& subfolder)
{
    if (renameOn && SameTextCaseBlind(PatternSample(rename, ""), rename)) return false;
    if (restructOn && SameTextCaseBlind(PatternSample(subfolder, ""), subfolder)) return false;
    return true;
}

TOrganizerDlg::TOrganizerDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TOrganizerDlg>())
{
    ui_->setupUi(this);
    enablerename_chk = ui_->enablerename_chk;
    rename_cmb = ui_->rename_cmb;
    samplerename_lbl = ui_->samplerename_lbl;
    enablerestruct_chk = ui_->enablerestruct_chk;
    basedir_txt = ui_->basedir_txt;
    browse_btn = ui_->browse_btn;
    subfolder_cmb = ui_->subfolder_cmb;
    samplesubdir_lbl = ui_->samplesubdir_lbl;
    overwrite_chk = ui_->overwrite_chk;
    pattern_lbl = ui_->pattern_lbl;
    organize_btn = ui_->organize_btn;
    pb = ui_->pb;
    // The runner is a Qt child of the dialog; its progress callback moves the bar to the job's
    // current index, and the bar's maximum is set to the list size before each start.
    runner_ = new TWorkerRunner(this, 100, TWorkerRunner::OnClose::Wait);
    runner_->PollTimer()->setObjectName("tmDisplay");
    runner_->SetOnProgress([this](WorkerJob& job) { pb->setValue(job.CurrentIndex()); });
    FillPatternLists(rename_cmb, subfolder_cmb);
    connect(organize_btn, &QPushButton::clicked, this, [this] { organize_btnClick(); });
    connect(rename_cmb, &QComboBox::editTextChanged, this, [this] { refreshSamples(); });
    connect(subfolder_cmb, &QComboBox::editTextChanged, this, [this] { refreshSamples(); });
    connect(browse_btn, &QPushButton::clicked, this, [this] {
        std::string folder = pathFromQt(basedir_txt->text());
        if (BrowseWorkingDir(this, folder)) {
            // Keeps the field ending in '/', e.g. "/music" becomes "/music/"; an empty result
            // becomes "/".
            if (folder.empty() || folder.back() != '/') folder += '/';
            basedir_txt->setText(pathToQt(folder));
        }
    });
}

TOrganizerDlg::~TOrganizerDlg() = default;

bool TOrganizerDlg::Running() const
{
    return runner_->Running();
}

std::string TOrganizerDlg::text(const char* english) const
{
    TLibraryServicePoint* sp = ServicePoint();
    // Without a service point the English text is shown as it is.
    return sp != nullptr ? sp->Text(english) : english;
}

void TOrganizerDlg::refreshSamples()
{
    samplerename_lbl->setText(
        QString::fromStdString(PatternSample(rename_cmb->currentText().toStdString(), "")));
    samplesubdir_lbl->setText(
        QString::fromStdString(PatternSample(subfolder_cmb->currentText().toStdString(), "%2%6")));
}

// Returns false without showing anything for an empty list. Settings are loaded before exec() and
// written back afterwards whatever the outcome, so edits made before a Cancel are kept too.
bool TOrganizerDlg::Execute()
{
    if (SourceList.empty()) return false;
    pattern_lbl->setText(
        QString::fromStdString(PatternLegend([this](const char* word) { return text(word); })));
    basedir_txt->setText(pathToQt(ReadSetting("Orga_BaseDir")));
    subfolder_cmb->setEditText(QString::fromStdString(ReadSetting("Orga_SubFolder")));
    rename_cmb->setEditText(QString::fromStdString(ReadSetting("Orga_RenamePattern")));
    // Flags are stored as "1"; any other value, a missing one included, leaves the box unchecked.
    enablerename_chk->setChecked(ReadSetting("Orga_EnRename") == "1");
    enablerestruct_chk->setChecked(ReadSetting("Orga_EnRestruct") == "1");
    overwrite_chk->setChecked(ReadSetting("Orga_Overwrite") == "1");
    refreshSamples();
    pb->setValue(0);
    const bool ok = exec() == QDialog::Accepted;
    WriteSetting("Orga_BaseDir", pathFromQt(basedir_txt->text()));
    WriteSetting("Orga_SubFolder", subfolder_cmb->currentText().toStdString());
    WriteSetting("Orga_RenamePattern", rename_cmb->currentText().toStdString());
    WriteSettingBool("Orga_EnRename", enablerename_chk->isChecked());
    WriteSettingBool("Orga_EnRestruct", enablerestruct_chk->isChecked());
    WriteSettingBool("Orga_Overwrite", overwrite_chk->isChecked());
    return ok;
}

void TOrganizerDlg::organize_btnClick()
{
    // A click while the worker still runs is ignored.
    if (Running()) return;
    const bool restruct = enablerestruct_chk->isChecked();
    const bool rename = enablerename_chk->isChecked();
    if (!restruct && !rename) {
        ShowMsgBox(this, text("Nothing to do !"), 0, 1);
        return;
    }
    // The base folder matters only for restructuring; renaming alone keeps each file in its own
    // folder.
    if (restruct && !IsFolder(pathFromQt(basedir_txt->text()))) {
        ShowMsgBox(this, text("Invalid base folder"), 0, 1);
        return;
    }
    if (!PatternsValid(rename, rename_cmb->currentText().toStdString(), restruct,
                       subfolder_cmb->currentText().toStdString())) {
        ShowMsgBox(this, text("Invalid patterns"), 0, 1);
        return;
    }
    if (WarnYesNo(this,
                  text("Files name may be changed according to the selected pattern. This cannot be undone. "
                       "Do you want to continue ?")) != kIdYes)
        return;
    // Must come before the job copies SourceList, since the user may drop files here and the list
    // can shrink.
    if (!CheckMissingTags()) return;
    TLibraryServicePoint* sp = ServicePoint();
    // Re-enabled only in OrganizeDone, so the settings cannot change while the job reads its
    // copies of them.
    SetInputControlsEnabled(this, false);
    auto job = std::make_shared<TOrganizerThd>();
    job->CopyFiles = false;
    job->Overwrite = overwrite_chk->isChecked();
    job->FileList = SourceList;
    // With the library's paths, the job refuses to overwrite a library song even when Overwrite is
    // on.
    if (sp != nullptr) job->LibraryPaths = sp->CopyPathsBetweenTurns();
    job->EnRestruct = restruct;
    job->EnRename = rename;
    job->BaseDir = pathFromQt(basedir_txt->text());
    job->SubFolderPattern = subfolder_cmb->currentText().toStdString();
    job->RenamePattern = rename_cmb->currentText().toStdString();
    if (sp != nullptr) job->Changes = sp->Changes();
    pb->setMaximum(static_cast<int>(SourceList.size()));
    // The callback holds the shared job, so it stays alive until OrganizeDone has read its renames
    // and its updated list.
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, job->Changes,
                   [this, job](bool) { OrganizeDone(*job); });
}

bool TOrganizerDlg::CheckMissingTags()
{
    TLibraryServicePoint* sp = ServicePoint();
    pb->setValue(0);
    pb->setMaximum(static_cast<int>(SourceList.size()));
    std::string patterns;
    // Both enabled patterns are joined into one string with a space, so a single HasNeededTags
    // call covers both; a disabled pattern adds nothing.
    if (enablerename_chk->isChecked()) patterns += rename_cmb->currentText().toStdString();
    patterns += " ";
    if (enablerestruct_chk->isChecked()) patterns += subfolder_cmb->currentText().toStdString();
    // Read errors are buffered here and forwarded to the service log in one go after the loop.
    BufferedLogSink log;
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < SourceList.size(); ++i) {
        SongFields fields;
        if (!ReadSongFields(SourceList[i], log, fields) || !HasNeededTags(patterns, fields))
            missing.push_back(SourceList[i]);
        pb->setValue(static_cast<int>(i));
    }
    pb->setValue(0);
    if (sp != nullptr) log.ForwardTo(sp->Log());
    bool result = true;
    // Returns true when no file lacks tags or when choice 1 drops those files; choice 0 opens the
    // tag editor and stops the run, as does cancelling the question.
    if (!missing.empty()) {
        TOrganizerAskDlg ask(this);
        result = false;
        if (ask.Execute()) {
            if (ask.Choice == 0) {
                if (OpenTagEditor) OpenTagEditor(missing);
            } else if (ask.Choice == 1) {
                for (const std::string& path : missing) {
                    // Removes one occurrence per entry; a path listed twice that fails twice is
                    // listed twice in missing, so both copies go.
                    auto it = std::find(SourceList.begin(), SourceList.end(), path);
                    if (it != SourceList.end()) SourceList.erase(it);
                }
                result = true;
            }
        }
    }
    if (sp != nullptr) sp->CheckErrors();
    return result;
}

void TOrganizerDlg::OrganizeDone(const TOrganizerThd& job)
{
    SetInputControlsEnabled(this, true);
    pb->setValue(0);
    TLibraryServicePoint* sp = ServicePoint();
    if (sp != nullptr) {
        // Applied in the job's order, so a file moved twice in one run reaches the database at its
        // final path.
        for (const auto& [source, target] : job.Renamed())
            sp->FDB().Rename(source, target);
        sp->LoadPendingAndSave();
    }
    // The list takes the job's updated paths, so a second Organize starts from where the files are
    // now, not from paths that no longer exist.
    SourceList = job.FileList;
    // Shown whatever happened to each file; failures reach the user through CheckErrors on the
    // next line.
    ShowMsgBox(this, text("Done !"), 0, 4);
    if (sp != nullptr) sp->CheckErrors();
}

void TOrganizerDlg::reject()
{
    // No way to stop the worker part-way: files would be left half organized unnoticed.
    if (!runner_->LetsWindowClose()) return;
    QDialog::reject();
}

} // namespace sv
