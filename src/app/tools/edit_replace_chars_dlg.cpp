// The character-pair editor of the cleaner.
#include "app/tools/edit_replace_chars_dlg.h"

#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"

#include "ui_edit_replace_chars_dlg.h"

namespace sv {

TEditReplaceCharsDlg::TEditReplaceCharsDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TEditReplaceCharsDlg>())
{
    ui_->setupUi(this);
    in_txt = ui_->in_txt;
    out_txt = ui_->out_txt;
    connect(ui_->save_btn, &QPushButton::clicked, this, [this] { save_btnClick(); });
    connect(ui_->close_btn, &QPushButton::clicked, this, [this] { reject(); });
}

TEditReplaceCharsDlg::~TEditReplaceCharsDlg() = default;

bool TEditReplaceCharsDlg::Execute()
{
    // True only on Save, since the close button calls reject.
    return exec() == QDialog::Accepted;
}

void TEditReplaceCharsDlg::save_btnClick()
{
    // One character is one code point (a surrogate pair counts as one).
    const auto in = in_txt->text().toUcs4();
    const auto out = out_txt->text().toUcs4();
    // toUcs4 counts code points, so "é" gives 1, "ab" gives 2 and an empty field gives 0; anything
    // but two single, different characters is refused.
    if (in.size() != 1 || out.size() != 1 || in == out) {
        TLibraryServicePoint* sp = ServicePoint();
        ShowMsgBox(this, sp != nullptr ? sp->Text("Invalid data") : "Invalid data", 0, 0);
        return;
    }
    // Accepting ends the modal loop, so Execute answers true.
    accept();
}

} // namespace sv
