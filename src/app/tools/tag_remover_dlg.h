// TTagRemoverDlg ("Tag Remover") and its worker TTagRemoveThd: removes the chosen tag kinds
// from a list of files. The worker only changes the files and notes which ones it changed; the
// dialog queues those for re-reading in the library on the GUI thread once the worker ended,
// and saves it. Each removal is noted in the library's changes first (library_changes.h), so a
// kill before that save leaves the song to be read again at the next start.
#pragma once

#include "app/library/library_changes.h"
#include "app/library/worker_job.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QProgressBar;
class QPushButton;

namespace Ui {
class TTagRemoverDlg;
}

namespace sv {

class TWorkerRunner;

class TTagRemoveThd : public WorkerJob
{
public:
    TTagRemoveThd(std::vector<std::string> paths, std::uint8_t mask);
    void Execute() override;

    // Where each removal is noted before it is made; none: nothing is noted.
    std::shared_ptr<LibraryChanges> Changes;

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // Files whose tags were removed. Read once Finished().
    const std::vector<std::string>& Changed() const { return changed_; }

private:
    std::vector<std::string> paths_;
    std::uint8_t mask_;
    std::vector<std::string> changed_;
};

class TTagRemoverDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TTagRemoverDlg(QWidget* parent = nullptr);
    ~TTagRemoverDlg() override;

    std::vector<std::string> Paths;
    // False for an empty list; else loads the settings, shows modally and saves them.
    bool Execute();
    void rem_btnClick();
    bool Running() const;

    QCheckBox* id3v1_chk;
    QCheckBox* id3v2_chk;
    QCheckBox* apev2_chk;
    QCheckBox* vorbis_chk;
    QPushButton* rem_btn;
    QProgressBar* pb;

protected:
    void reject() override;

private:
    void RemoveDone(const TTagRemoveThd& job);
    void setInputsEnabled(bool enabled);

    std::unique_ptr<Ui::TTagRemoverDlg> ui_;
    TWorkerRunner* runner_;
};

} // namespace sv
