// The organizer's question about files with missing tags.
#include "app/tools/organizer_ask_dlg.h"

#include "ui_organizer_ask_dlg.h"

namespace sv {

TOrganizerAskDlg::TOrganizerAskDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TOrganizerAskDlg>())
{
    ui_->setupUi(this);
    tag_btn = ui_->tag_btn;
    rem_btn = ui_->rem_btn;
    cancel_btn = ui_->cancel_btn;
    // Both answer buttons set Choice before accepting, so a true from Execute always comes with
    // Choice 0 or 1.
    connect(tag_btn, &QPushButton::clicked, this, [this] {
        Choice = 0;
        accept();
    });
    connect(rem_btn, &QPushButton::clicked, this, [this] {
        Choice = 1;
        accept();
    });
    connect(cancel_btn, &QPushButton::clicked, this, [this] { reject(); });
}

TOrganizerAskDlg::~TOrganizerAskDlg() = default;

bool TOrganizerAskDlg::Execute()
{
    // Reset before each showing, so that a cancel or a close after an earlier run reads -1 rather
    // than the old choice.
    Choice = -1;
    return exec() == QDialog::Accepted;
}

} // namespace sv
