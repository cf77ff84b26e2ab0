// TComputeStatsDlg ("Computing Statistics") and its worker TComputeStatsThd: the total size
// and playing time of a list of audio files. The worker fills only its own totals and
// position; the dialog shows them and copies the totals once the worker ended.
#pragma once

#include "app/library/worker_job.h"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace Ui {
class TComputeStatsDlg;
}

namespace sv {

class TWorkerRunner;

class TComputeStatsThd : public WorkerJob
{
public:
    explicit TComputeStatsThd(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    void Execute() override;

    int PathCount() const { return static_cast<int>(paths_.size()); }
    std::int64_t TotalDuration() const { return totalDuration_; }
    std::int64_t TotalSize() const { return totalSize_; }

private:
    std::atomic<std::int64_t> totalDuration_{0};
    std::atomic<std::int64_t> totalSize_{0};
    std::vector<std::string> paths_;
};

class TComputeStatsDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TComputeStatsDlg(QWidget* parent = nullptr);
    ~TComputeStatsDlg() override;

    std::int64_t TotalDuration = 0; // seconds
    std::int64_t TotalSize = 0;     // bytes
    std::vector<std::string> Paths;

    // False for an empty list; true when the worker went through the whole list.
    bool Execute();
    void cancel_btnClick();
    bool Running() const;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void StatsDone(const TComputeStatsThd& job);

    std::unique_ptr<Ui::TComputeStatsDlg> ui_;
    TWorkerRunner* runner_;
    QTimer* Tm;
    bool closing_ = false;
};

} // namespace sv
