// The CD burner dialog: media usage and the hand-off of the library.
#include "app/tools/burner_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/widget_utils.h"
#include "app/library/library_tree.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "app/tools/compute_stats_dlg.h"
#include "app/tools/dwcd_dlg.h"
#include "common/format_size.h"
#include "components/core/safe_file.h"

#include "ui_burner_dlg.h"

#include <QPalette>

#include <algorithm>

namespace sv {

namespace {

// Button and icon codes passed to ShowMsgBox.
constexpr int kBurnMessageOk = 0;
constexpr int kBurnMessageYesNo = 1;
constexpr int kBurnKindMessage = 0;
constexpr int kBurnKindWarning = 1;
constexpr int kBurnKindError = 2;

// Translated through the service point when one exists; otherwise the English text is returned
// unchanged.
std::string text(const char* english)
{
    TLibraryServicePoint* sp = ServicePoint();
    return sp != nullptr ? sp->Text(english) : english;
}

} // namespace

// Writes one line per song: its path, a tab, artist\album, then CRLF. A song's data is its index
// into paths, so a song with data 3 under artist "A" and album "B" gives paths[3] + "\tA\B\r\n". A
// negative or out-of-range index is skipped.
std::string BurnerProjectText(const LibraryTree& tree, const std::vector<std::string>& paths)
{
    std::string out;
    for (const auto& artist : tree.Artists())
        for (const auto& album : artist->children)
            for (const auto& song : album->children) {
                if (song->data < 0 || static_cast<std::size_t>(song->data) >= paths.size()) continue;
                out += paths[static_cast<std::size_t>(song->data)] + "\t" + artist->text + "\\" +
                       album->text + "\r\n";
            }
    return out;
}

TBurnerDlg::TBurnerDlg(QWidget* parent)
    : QDialog(parent), statsDlg(new TComputeStatsDlg(this)), dwcdDlg(new TDWCDDlg(this)),
      ui_(std::make_unique<Ui::TBurnerDlg>())
{
    ui_->setupUi(this);
    connect(ui_->media_cmb, &QComboBox::currentIndexChanged, this, [this] { UpdateUsage(); });
    connect(ui_->audio_rdo, &QRadioButton::toggled, this, [this] { UpdateUsage(); });
    connect(ui_->burn_btn, &QPushButton::clicked, this, [this] { burn_btnClick(); });
}

TBurnerDlg::~TBurnerDlg() = default;

bool TBurnerDlg::Execute()
{
    // An empty selection returns false before the stats dialog runs.
    if (Paths.empty()) return false;
    statsDlg->Paths = Paths;
    const bool counted = statsDlg->Execute();
    // The stats dialog's copy of the list is cleared once counting is done; a cancelled count ends
    // the burner with false.
    statsDlg->Paths.clear();
    if (!counted) return false;
    TotalDuration = statsDlg->TotalDuration;
    TotalSize = statsDlg->TotalSize;
    CentreOverShownOwner(this);
    UpdateUsage();
    return exec() == QDialog::Accepted;
}

void TBurnerDlg::UpdateUsage()
{
    // Clamping turns an index of -1 (nothing selected) into the first medium.
    const int index = std::clamp(ui_->media_cmb->currentIndex(), 0, static_cast<int>(Media.size()) - 1);
    const BurnerMedium& medium = Media[static_cast<std::size_t>(index)];
    std::int64_t percent = 0;
    if (ui_->audio_rdo->isChecked()) {
        ui_->size_lbl->setText(QString::fromStdString(FormatDuration(TotalDuration)));
        // Integer percent: 4500 s of music on a 4800 s medium gives 93. Over becomes true only
        // above 100, so exactly 100 still fits.
        percent = 100 * TotalDuration / medium.seconds;
    } else {
        ui_->size_lbl->setText(QString::fromStdString(FormatSize(TotalSize)));
        percent = 100 * TotalSize / static_cast<std::int64_t>(medium.bytes);
    }
    Over = percent > 100;
    ui_->pb->setRange(0, 100);
    // The bar is capped at 100, so ShownPercent never exceeds 100; it turns red when over and navy
    // otherwise.
    ui_->pb->setValue(Over ? 100 : static_cast<int>(std::max<std::int64_t>(percent, 0)));
    QPalette palette = ui_->pb->palette();
    palette.setColor(QPalette::Highlight, Over ? QColor(255, 0, 0) : QColor(0, 0, 128));
    ui_->pb->setPalette(palette);
}

int TBurnerDlg::ShownPercent() const
{
    return ui_->pb->value();
}

void TBurnerDlg::burn_btnClick()
{
    // Usage is recomputed before the check, so Over reflects the current medium and mode.
    UpdateUsage();
    if (Over) {
        ShowMsgBox(this, text("Selection exceed media space."), kBurnMessageOk, kBurnKindWarning);
        return;
    }
    // Without the burning program the user may open its download page; either way nothing is
    // burnt.
    if (GetDiscwrightPath().empty()) {
        if (ShowMsgBox(
                this, text("DiscwrightDVD is required to burn CDs or DVDs. Do you want to download it now ?"),
                kBurnMessageYesNo, kBurnKindWarning) == kIdYes) {
            OpenBesideEventLoop(OpenUrl, GetBurnerPageURL());
        }
        return;
    }
    // With no service point no project file is written here.
    TLibraryServicePoint* sp = ServicePoint();
    if (sp != nullptr) {
        try {
            // The project of a whole large library, written and synced, beside the event loop
            // (turns without user input; the dialog is modal).
            RunBesideEventLoop(
                [&] { ReplaceFileContent(DataFolder + "temp_0.dwc", BurnerProjectText(sp->Tree(), Paths)); },
                TurnWithoutUserInput);
        } catch (const std::exception& e) {
            ShowMsgBox(this, "Unable to write file : " + DataFolder + "temp_0.dwc [" + e.what() + "]",
                       kBurnMessageOk, kBurnKindError);
            return;
        }
    }
    // The disc dialog is configured to take one file with the base name "temp" from DataFolder, in
    // audio or data mode as the radio button shows.
    dwcdDlg->FileCount = 1;
    dwcdDlg->AudioMode = ui_->audio_rdo->isChecked();
    dwcdDlg->IsoOnly = false;
    dwcdDlg->BaseName = "temp";
    dwcdDlg->DataFolder = DataFolder;
    dwcdDlg->Execute();
    // "Done !" is shown and the dialog accepted whatever the disc dialog's Execute did, since its
    // result is not read.
    ShowMsgBox(this, text("Done !"), kBurnMessageOk, kBurnKindMessage);
    accept();
}

} // namespace sv
