// Reading bit rates and sample rates for the quality analyser.
#include "app/tools/analyse_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/widget_utils.h"
#include "app/library/worker_runner.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/path_text.h"

#include "components/visual/prompt_service.h"
#include "ui_analyse_dlg.h"

#include <QTimer>

namespace sv {

namespace {
constexpr int kAnalyseStartMs = 100;
constexpr int kAnalysePollMs = 50;
} // namespace

// Each path keeps its own slot in results_. A file that does not open, or whose decoder throws,
// stays (0, 0), while bad_alloc is passed on. Terminated is checked before each file, so a stop
// takes effect between files.
void TAnalyseThd::Execute()
{
    for (std::size_t i = 0; i < paths_.size() && !Terminated(); ++i) {
        // The index is set before the file is read, so the bar shows how many files are finished.
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(paths_[i]);
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(paths_[i]));
        SafeOpenAudioFile(file, Log());
        if (file.IsOpened()) {
            try {
                results_[i] = {file.Decoder()->GetBitrate(), file.Decoder()->GetSampleRate()};
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                results_[i] = {};
            }
        }
        file.Close();
    }
    // After the loop the index equals the path count, the maximum the dialog set, so a full run
    // fills the bar.
    SetCurrentIndex(static_cast<int>(paths_.size()));
    // A terminated run reports failure even when some results were filled.
    SetOk(!Terminated());
}

TAnalyseDlg::TAnalyseDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TAnalyseDlg>()),
      runner_(new TWorkerRunner(this, kAnalysePollMs, TWorkerRunner::OnClose::Drop))
{
    ui_->setupUi(this);
    runner_->SetStartDelayMs(kAnalyseStartMs);
    runner_->StartTimer()->setObjectName("Tm");
    runner_->SetOnProgress([this](WorkerJob& job) {
        ui_->pb->setValue(job.CurrentIndex());
        ui_->filename_lbl->setText(pathToQt(EscapeAmpersands(job.CurrentPath())));
    });
    connect(ui_->cancel_btn, &QPushButton::clicked, this, [this] { cancel_btnClick(); });
}

TAnalyseDlg::~TAnalyseDlg() = default;

bool TAnalyseDlg::Execute(const std::vector<std::string>& paths, std::vector<AudioQuality>& results)
{
    // An empty list returns false without showing the dialog.
    if (paths.empty()) return false;
    results_.assign(paths.size(), {});
    ui_->pb->setValue(0);
    ui_->filename_lbl->clear();
    CentreOverShownOwner(this);
    auto job = std::make_shared<TAnalyseThd>(paths);
    ui_->pb->setMaximum(job->PathCount());
    TLibraryServicePoint* sp = ServicePoint();
    // Without a service point the job gets a null log. The callback holds its own shared_ptr to
    // the job, so the job lives until it is called.
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, nullptr,
                   [this, job](bool) { AnalyseDone(*job); });
    const bool ok = exec() == QDialog::Accepted;
    runner_->Abandon();
    // The caller's vector is written only on Accepted, which only AnalyseDone gives, so a
    // cancelled run leaves it unchanged.
    if (ok) results = results_;
    return ok;
}

void TAnalyseDlg::cancel_btnClick()
{
    reject();
}

void TAnalyseDlg::reject()
{
    // The worker stops between files on its own; what it still reads goes nowhere.
    runner_->LetsWindowClose();
    QDialog::reject();
}

void TAnalyseDlg::AnalyseDone(const TAnalyseThd& job)
{
    // The job's results are copied before accept() ends exec(), so Execute hands over this run's
    // values.
    results_ = job.Results();
    if (TLibraryServicePoint* sp = ServicePoint()) sp->CheckErrors();
    accept();
}

} // namespace sv
