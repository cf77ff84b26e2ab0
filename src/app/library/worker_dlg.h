// The modal progress dialog that runs one library worker through a TWorkerRunner: the worker
// starts from a 100 ms one-shot timer (or the dialog watches one its owner started earlier,
// showing only while it still runs), its index and path show every 100 ms in a progress bar
// and a label, Cancel asks it to stop between files, and the dialog closes only when the worker
// has ended. With a stall limit it also sets aside a worker that makes no progress for that
// long, without waiting for it. TRestoreDlg, TLoadFilesDlg and TLoadLibDlg are this dialog with
// their captions.
#pragma once

#include "app/library/library_jobs.h"
#include "app/library/worker_runner.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Ui {
class WorkerDlg;
}

namespace sv {

class TKLog;

class TWorkerDlg : public QDialog
{
    Q_OBJECT

public:
    TWorkerDlg(QWidget* parent, const QString& caption, const QString& displayTimerName);
    ~TWorkerDlg() override;

    // Runs the job modally; true when it ended with OK. onDone runs on the GUI thread when the
    // worker has ended (ok: its outcome), before the error prompt.
    bool RunJob(std::shared_ptr<WorkerJob> job, TKLog* log, int progressMaximum,
                std::function<void(bool ok)> onDone);
    // The same for a job whose worker was started already: the dialog shows only while that
    // worker still runs (a worker ended already is taken at once, without the dialog).
    bool WatchJob(std::shared_ptr<WorkerJob> job, TKLog* log, int progressMaximum,
                  std::function<void(bool ok)> onDone);

    // The label shows the current path's file name only (else the whole path).
    void SetFileNameOnly(bool fileNameOnly) { fileNameOnly_ = fileNameOnly; }
    void SetProgressVisible(bool visible);
    // 0: no watchdog. The library load uses 20000.
    void SetStallLimitMs(int limit) { stallLimitMs_ = limit; }
    int StallLimitMs() const { return stallLimitMs_; }
    // The error prompt run when the worker ends (CheckErrors by default).
    void SetErrorPrompt(std::function<void(QWidget* owner, TKLog* log)> prompt)
    {
        errorPrompt_ = std::move(prompt);
    }
    // Called with the current path after a stalled worker was set aside.
    void SetStallHandler(std::function<void(const std::string& path)> handler)
    {
        onStall_ = std::move(handler);
    }

    bool Running() const;

    // The program is closing: the running worker is asked to stop, its end skips the error
    // prompt, and (with refuseLaterJobs) every later RunJob ends at once as cancelled. The
    // caller's own steps after the job still run, so whatever it applies stays consistent.
    void StopForClose(bool refuseLaterJobs = true);
    bool StoppedForClose() const;

    QLabel* filename_lbl;
    QProgressBar* pb;
    QPushButton* cancel_btn;
    QTimer* Tm;
    QTimer* tmDisplay;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool run(std::shared_ptr<WorkerJob> job, TKLog* log, int progressMaximum,
             std::function<void(bool ok)> onDone, bool started);
    void showProgress(WorkerJob& job);
    void showPath(const WorkerJob& job);
    void cancel_btnClick();
    void ThreadDone(bool ok);

    std::unique_ptr<Ui::WorkerDlg> ui_;
    TWorkerRunner* runner_;
    TKLog* log_ = nullptr;
    std::function<void(bool)> onDone_;
    std::function<void(QWidget*, TKLog*)> errorPrompt_;
    std::function<void(const std::string&)> onStall_;
    bool fileNameOnly_ = false;
    int stallLimitMs_ = 0;
    int stallCounter_ = 0;
    bool finished_ = true;
};

// "Restore Database": the library file's lines into the tree at start-up.
class TRestoreDlg : public TWorkerDlg
{
public:
    explicit TRestoreDlg(QWidget* parent = nullptr);
    // False at once when the job has no lines.
    bool Execute(const std::shared_ptr<TRestoreThd>& job, TKLog* log, std::function<void(bool)> onDone = {});
    // For a job whose worker runs already (it may have read no line yet): see WatchJob.
    bool Watch(const std::shared_ptr<TRestoreThd>& job, TKLog* log, std::function<void(bool)> onDone = {});
};

// "Loading Files": the folder scan.
class TLoadFilesDlg : public TWorkerDlg
{
public:
    explicit TLoadFilesDlg(QWidget* parent = nullptr);
    // False at once when the job has no paths; the progress bar shows for more than one.
    bool Execute(const std::shared_ptr<TLoadFilesThd>& job, TKLog* log,
                 std::function<void(bool)> onDone = {});
};

// "Loading Library...": reading the pending files, with the 20-second stall watchdog.
class TLoadLibDlg : public TWorkerDlg
{
public:
    static constexpr int kStallLimitMs = kLoadStallLimitMs;

    explicit TLoadLibDlg(QWidget* parent = nullptr);
    bool Execute(const std::shared_ptr<TLoadLibThd>& job, TKLog* log, std::function<void(bool)> onDone = {});
};

} // namespace sv
