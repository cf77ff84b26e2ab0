// TAnalyseDlg ("Analysing Files") and its worker TAnalyseThd: reads the bit rate and sample
// rate of every file of a list. The worker fills its own results; the dialog hands them over
// once it ended, so a cancelled run never writes into a later analysis.
#pragma once

#include "app/library/worker_job.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TAnalyseDlg;
}

namespace sv {

class TWorkerRunner;

struct AudioQuality
{
    std::int32_t bitrate = 0;    // bits per second
    std::int32_t sampleRate = 0; // Hz
};

class TAnalyseThd : public WorkerJob
{
public:
    explicit TAnalyseThd(std::vector<std::string> paths) : paths_(std::move(paths)), results_(paths_.size())
    {
    }
    void Execute() override;

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // One entry per path; (0, 0) for a file that does not open. Read once Finished().
    const std::vector<AudioQuality>& Results() const { return results_; }

private:
    std::vector<std::string> paths_;
    std::vector<AudioQuality> results_;
};

class TAnalyseDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TAnalyseDlg(QWidget* parent = nullptr);
    ~TAnalyseDlg() override;

    // False without a list or on Cancel; else results holds one entry per path.
    bool Execute(const std::vector<std::string>& paths, std::vector<AudioQuality>& results);
    void cancel_btnClick();
    // Cancel, Escape and the close box stop the analysis.
    void reject() override;

private:
    void AnalyseDone(const TAnalyseThd& job);

    std::unique_ptr<Ui::TAnalyseDlg> ui_;
    TWorkerRunner* runner_;
    std::vector<AudioQuality> results_;
};

} // namespace sv
