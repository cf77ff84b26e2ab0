// TBurnerDlg ("CD Burner"): how much of a CD the library fills, and the hand-off of the whole
// library to the external disc-burning program through the project file "temp_0.dwc".
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TBurnerDlg;
}

namespace sv {

class LibraryTree;
class TComputeStatsDlg;
class TDWCDDlg;

struct BurnerMedium
{
    std::int32_t seconds;
    std::uint32_t bytes;
};

// The project file's text: per song in tree order, path TAB artist "\" album, CR LF.
std::string BurnerProjectText(const LibraryTree& tree, const std::vector<std::string>& paths);

class TBurnerDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TBurnerDlg(QWidget* parent = nullptr);
    ~TBurnerDlg() override;

    bool Over = false;
    std::int64_t TotalDuration = 0;
    std::int64_t TotalSize = 0;
    // Set by the caller: the library's paths (a song node's data indexes it).
    std::vector<std::string> Paths;
    static constexpr std::array<BurnerMedium, 2> Media{{{4440, 650u * 1048576u}, {4800, 700u * 1048576u}}};

    std::string DataFolder; // with a final "/"
    // Opens the burning program's page while the window answers (the main window's OpenWith;
    // the desktop's program started beside the event loop when unset).
    std::function<void(const std::string& url)> OpenUrl;

    // False for an empty list or when the statistics were cancelled; else shows the usage.
    bool Execute();
    void UpdateUsage();
    void burn_btnClick();
    // The bar's percentage as shown (100 when over).
    int ShownPercent() const;

    TComputeStatsDlg* statsDlg;
    TDWCDDlg* dwcdDlg;

private:
    std::unique_ptr<Ui::TBurnerDlg> ui_;
};

} // namespace sv
