// TIncompleteFindDlg ("Incomplete Tags Finder") and its worker TIncompleteFindThd: lists the
// files in which a chosen field is empty and opens them in the tag editor. The worker reads
// the chosen criteria from a shared mask the dialog keeps up to date (never the list itself),
// and fills its own result list, which the dialog takes over once it ended.
#pragma once

#include "app/library/worker_job.h"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace Ui {
class TIncompleteFindDlg;
}

namespace sv {

class TWorkerRunner;

// The criteria in list order: artist, title, album, year, genre, track, comments.
inline constexpr int kIncompleteCriteria = 7;

class TIncompleteFindThd : public WorkerJob
{
public:
    TIncompleteFindThd(std::vector<std::string> paths,
                       std::shared_ptr<const std::atomic<std::uint32_t>> criteria)
        : paths_(std::move(paths)), criteria_(std::move(criteria))
    {
    }
    void Execute() override;

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // Read once Finished().
    const std::vector<std::string>& Found() const { return found_; }

private:
    std::vector<std::string> paths_;
    std::shared_ptr<const std::atomic<std::uint32_t>> criteria_;
    std::vector<std::string> found_;
};

class TIncompleteFindDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TIncompleteFindDlg(QWidget* parent = nullptr);
    ~TIncompleteFindDlg() override;

    bool Changed = false;
    std::vector<std::string> Found;
    std::vector<std::string> Paths;
    // Opens the tag editor on the files from the index; set by the caller.
    std::function<void(std::vector<std::string>& files, int index)> OpenTagEditor;
    // Songs were removed and left the library: its file is saved and its count shown again.
    std::function<void()> SongsLeft;

    // False for an empty list; else true when the tag editor was opened.
    bool Execute();
    void search_btnClick();
    void edit_btnClick();
    void rem_btnClick();
    bool Running() const;

    QListWidget* crit_lst;
    QPushButton* search_btn;
    QProgressBar* pb;
    QTreeWidget* res_lst;
    QPushButton* edit_btn;
    QPushButton* rem_btn;

    // Closes, unless a search is going on.
    void reject() override;

private:
    void SearchDone(const TIncompleteFindThd& job);
    void updateCriteria();

    std::unique_ptr<Ui::TIncompleteFindDlg> ui_;
    std::shared_ptr<std::atomic<std::uint32_t>> criteria_;
    TWorkerRunner* runner_;
};

} // namespace sv
