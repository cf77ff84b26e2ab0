// TDWCDDlg ("Burn"): hands project files to the external disc-burning program, one run per
// file, each started only after the previous run ended. The program is looked up in the
// settings store and started with an argument vector (never through a shell); a program that
// is not there is never run.
#pragma once

#include <QDialog>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace Ui {
class TDWCDDlg;
}

namespace sv {

inline constexpr const char* kBurnerExeName = "DiscwrightCd.exe";

// The value of the settings store's key "Software\ZEB" as a path: the file it names, else that
// folder + exeName; empty when neither is an executable file.
std::string ReadBurnerValue(const std::string& valueName, const std::string& exeName);
// "DiscwrightCD", then "Discwright".
std::string GetDiscwrightPath();
// The arguments after the program for project file k (from 0).
std::vector<std::string> BurnerArguments(const std::string& dataFolder, const std::string& baseName, int k,
                                         bool audioMode, bool isoOnly);

class TDWCDDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TDWCDDlg(QWidget* parent = nullptr);
    ~TDWCDDlg() override;

    // Set by the caller before Execute.
    int FileCount = 0;
    bool AudioMode = false;
    bool IsoOnly = false;
    std::string BaseName;
    std::string DataFolder; // with a final "/"

    // False when the program is missing, FileCount < 1 or BaseName is empty; else runs the
    // sequence modally and answers true when every run ended.
    bool Execute();
    // True while the program started last is still running.
    bool IsBurnerRunning() const;
    void LaunchBurner(int n);

    QTimer* tmr;

private:
    void tmrTimer();

    std::unique_ptr<Ui::TDWCDDlg> ui_;
    int Current = 0;
    bool Launching = false;
    std::string program_;
    pid_t runningPid_ = 0;
};

} // namespace sv
