// TCleanerDlg ("Cleaner") and its worker TCleanerThd: normalise the file names and the main
// tag texts of a list of audio files (blank runs, letter case, single characters, a genre
// given as a number, repeated and unwanted field lines).
//
// The worker renames and rewrites the files and notes what it did (renames, files to read
// again); the dialog applies those notes to the library on the GUI thread once the worker ended,
// so the main window's tree never changes under it, and saves it. Each change is noted in the
// library's changes first, so a kill before that save still finds the songs at the next start.
#pragma once

#include "app/library/library_changes.h"
#include "app/library/worker_job.h"
#include "components/core/types.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QTimer;
class QTreeWidgetItem;

namespace Ui {
class TCleanerDlg;
}

namespace sv {

class TWorkerRunner;

struct CleanOptions
{
    bool MergeSpaces = false;
    bool ChangeCase = false;
    // 0 lower case, 1 upper case, 2 every word capitalised, 3 first word capitalised.
    std::int32_t CaseMode = 0;
    bool ReplaceChars = false;
    // Pair i is (FromChars[i], ToChars[i]); applied only when both have the same length.
    std::u32string FromChars;
    std::u32string ToChars;
};

// The text cleaned by the options: blanks merged, case changed, characters replaced.
WideString CleanString(const WideString& text, const CleanOptions& options);
// "(17)", "17" and "(17)Rock" become "Rock"; anything else that is no genre number stays
// (NamedGenre).
WideString FixGenre(const WideString& text);

class TCleanerThd : public WorkerJob
{
public:
    void Execute() override;

    // Filled by the dialog before the run.
    std::vector<std::string> FileList;
    bool RemoveDuplicateFields = false;
    bool FixGenreField = false;
    CleanOptions TagOptions;
    std::vector<WideString> FieldsToRemove;
    CleanOptions FileOptions;
    // Where each rename and tag write is noted before it is made (library_changes.h); none:
    // nothing is noted.
    std::shared_ptr<LibraryChanges> Changes;

    // Notes for the GUI thread, read once Finished(): (old, new) per renamed file, and the
    // files whose tags were rewritten without a new name.
    const std::vector<std::pair<std::string, std::string>>& Renamed() const { return renamed_; }
    const std::vector<std::string>& Rewritten() const { return rewritten_; }

private:
    void CleanFileName(std::size_t i);
    void CleanTags(std::size_t i);

    std::int32_t Current = 0;
    bool NameChanged = false;
    std::vector<std::pair<std::string, std::string>> renamed_;
    std::vector<std::string> rewritten_;
};

class TCleanerDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TCleanerDlg(QWidget* parent = nullptr);
    ~TCleanerDlg() override;

    // The character table "char.tmp" lives in this folder (with a final "/").
    std::string DataFolder;
    // Set by the caller: the paths (renamed entries are updated) and whether to start at once.
    std::vector<std::string>* FileList = nullptr;
    bool AutoLaunch = false;

    bool Execute();
    void clean_btnClick();
    bool Running() const;

    // The character table.
    void SetCharPair(const QString& in, const QString& out);
    int CharPairCount() const;
    void LoadCharTable();
    void SaveCharTable() const;

    bool Cleaned = false;

    // Closes, unless a run is going on.
    void reject() override;

private:
    void add_btnClick();
    void edit_btnClick();
    void remtag_add_btnClick();
    void CleanDone(const TCleanerThd& job);
    void LoadSettings();
    void SaveSettings();
    std::string charTablePath() const { return DataFolder + "char.tmp"; }

    std::unique_ptr<Ui::TCleanerDlg> ui_;
    TWorkerRunner* runner_;
    QTimer* autolaunch_tmr;
};

} // namespace sv
