// TDuplicatesDlg ("Duplicates Finder") and its worker TDuplicatesThd: files with the same audio
// data, whatever their tags say, form a group; the dialog shows one group at a time and deletes
// the copies the user checks.
//
// The digest of the first 64 KiB after a leading ID3v2 tag only finds candidates: two songs
// may well begin with the same 64 KiB (the same silence). Every group offered has had the
// whole audio region of each file (after the leading ID3v2 tag, before a trailing APEv2 and
// ID3v1 tag) compared byte for byte with the group's first file, so deleting "a copy" never
// deletes another song.
#pragma once

#include "app/library/worker_job.h"

#include <QDialog>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui {
class TDuplicatesDlg;
}

namespace sv {

class TVcCheckListBox;
class TWorkerRunner;

inline constexpr std::size_t kDuplicateBlock = 65536;

struct TDuplicate
{
    std::string Digest;             // 40 upper-case hexadecimal digits
    std::vector<std::string> Paths; // in library order
};

class TDuplicatesThd : public WorkerJob
{
public:
    explicit TDuplicatesThd(std::vector<std::string> paths);
    void Execute() override;

    // The SHA-1 of the first 64 KiB after the audio start; empty when the file has none
    // (missing, 64 KiB or smaller, unreadable). buffer holds kDuplicateBlock bytes.
    static std::string HashFile(const std::string& path, std::vector<unsigned char>& buffer, LogSink& log);

    // The bytes [first, second) of a file that hold its audio: after a leading ID3v2 tag,
    // before a trailing APEv2 tag and ID3v1 tag. Raises when the file cannot be read.
    static std::pair<std::int64_t, std::int64_t> AudioRegion(const std::string& path);
    // True when both files' audio regions hold the same bytes. Raises when one cannot be read.
    bool SameAudio(const std::string& a, const std::string& b);

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // The groups found, in the order of their first path. Read once Finished().
    std::vector<TDuplicate>& Groups() { return groups_; }

private:
    // Splits a group of equal digests into groups of equal audio; singles are dropped.
    void confirm(TDuplicate candidate, std::vector<TDuplicate>& confirmed);

    std::vector<std::string> paths_;
    std::vector<TDuplicate> groups_;
};

class TDuplicatesDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TDuplicatesDlg(QWidget* parent = nullptr);
    ~TDuplicatesDlg() override;

    // The library's paths; deleted files are taken out of it.
    std::vector<std::string> Paths;
    // Where "duplicates.m3u" is written.
    std::string DataFolder;
    // Opens the playlist with the desktop's program while the window answers (the main window's
    // OpenWith; OpenBesideEventLoop's own opener when unset).
    std::function<void(const std::string& target)> ShellOpen;
    // Songs were deleted and left the library: its file is saved and its count shown again.
    std::function<void()> SongsDeleted;

    // Nothing for an empty list; else shows the dialog modally.
    bool Execute();
    void scan_btnClick();
    void delete_btnClick();
    void play_btnClick();
    void skip_btnClick();
    void lstDblClick(int row);
    void ShowNextGroup();
    bool Running() const;
    // Groups found and not shown yet.
    int PendingGroups() const { return static_cast<int>(groups_.size()); }

    QPushButton* scan_btn;
    QProgressBar* pb;
    TVcCheckListBox* lst;
    QLabel* hint_lbl;
    QPushButton* delete_btn;
    QPushButton* play_btn;
    QPushButton* skip_btn;
    QProgressBar* duppb;
    QPushButton* close_btn;

protected:
    void reject() override;

private:
    void ScanDone(TDuplicatesThd& job);
    void setActionsEnabled(bool enabled);
    std::string text(const char* english) const;

    std::unique_ptr<Ui::TDuplicatesDlg> ui_;
    TWorkerRunner* runner_;
    std::deque<TDuplicate> groups_;
};

} // namespace sv
