// Reading bit rates and sample rates for the quality analyser.
#include "app/tools/analyse_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/widget_utils.h"
#include "app/library/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/path_text.h"

#include "ui_analyse_dlg.h"

#include <QTimer>

#include <thread>

namespace sv {

namespace {
constexpr int kStartMs = 100;
constexpr int kPollMs = 50;
} // namespace

void TAnalyseThd::Execute()
{
    for (std::size_t i = 0; i < paths_.size() && !Terminated(); ++i) {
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
    SetCurrentIndex(static_cast<int>(paths_.size()));
    SetOk(!Terminated());
}

TAnalyseDlg::TAnalyseDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TAnalyseDlg>()), Tm(new QTimer(this)),
      pollTimer_(new QTimer(this))
{
    ui_->setupUi(this);
    Tm->setObjectName("Tm");
    Tm->setInterval(kStartMs);
    Tm->setSingleShot(true);
    connect(Tm, &QTimer::timeout, this, [this] { startWorker(); });
    pollTimer_->setInterval(kPollMs);
    connect(pollTimer_, &QTimer::timeout, this, [this] { poll(); });
    connect(ui_->cancel_btn, &QPushButton::clicked, this, [this] { cancel_btnClick(); });
}

TAnalyseDlg::~TAnalyseDlg()
{
    if (job_) job_->Terminate();
}

bool TAnalyseDlg::Execute(const std::vector<std::string>& paths, std::vector<AudioQuality>& results)
{
    if (paths.empty()) return false;
    paths_ = &paths;
    results_.assign(paths.size(), {});
    ui_->pb->setValue(0);
    ui_->filename_lbl->clear();
    CentreOverShownOwner(this);
    Tm->start();
    const bool ok = exec() == QDialog::Accepted;
    Tm->stop();
    paths_ = nullptr;
    if (ok) results = results_;
    return ok;
}

void TAnalyseDlg::startWorker()
{
    Tm->stop();
    if (paths_ == nullptr) return;
    job_ = std::make_shared<TAnalyseThd>(*paths_);
    TLibraryServicePoint* sp = ServicePoint();
    job_->Log().SetKeepVerbose(sp != nullptr && sp->Log() != nullptr && sp->Log()->Enabled());
    ui_->pb->setMaximum(job_->PathCount());
    std::thread([job = job_] { job->RunToEnd(); }).detach();
    pollTimer_->start();
}

void TAnalyseDlg::cancel_btnClick()
{
    reject();
}

void TAnalyseDlg::reject()
{
    // The worker stops between files on its own; what it still reads goes nowhere.
    Tm->stop();
    pollTimer_->stop();
    if (job_) job_->Terminate();
    job_.reset();
    QDialog::reject();
}

void TAnalyseDlg::poll()
{
    if (!job_) return;
    ui_->pb->setValue(job_->CurrentIndex());
    ui_->filename_lbl->setText(QString::fromStdString(EscapeAmpersands(job_->CurrentPath())));
    if (job_->Finished()) {
        pollTimer_->stop();
        AnalyseDone();
    }
}

void TAnalyseDlg::AnalyseDone()
{
    auto job = std::move(job_);
    job_.reset();
    results_ = job->Results();
    if (TLibraryServicePoint* sp = ServicePoint()) {
        job->Log().ForwardTo(sp->Log());
        sp->CheckErrors();
    }
    accept();
}

} // namespace sv
