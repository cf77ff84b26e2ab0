// The library files dialog. Paths are bytes: each line keeps its path in the item's data and
// shows it decoded for reading only.
#include "app/dialogs/files_dlg.h"

#include "app/library/fdb.h"
#include "components/visual/prompt_service.h"
#include "ui_files_dlg.h"

#include <QListWidget>
#include <QPushButton>

namespace sv {

namespace {
constexpr int kPathRole = Qt::UserRole;
}

TFilesDlg::TFilesDlg(QWidget* parent, TFDB& fdb)
    : QDialog(parent), ui_(std::make_unique<Ui::FilesDlg>()), fdb_(fdb)
{
    ui_->setupUi(this);
    lst = ui_->lst;
    close_btn = ui_->close_btn;
    reset_btn = ui_->reset_btn;
    remove_btn = ui_->remove_btn;
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(remove_btn, &QPushButton::clicked, this, [this] {
        try {
            Remove();
        } catch (const std::exception&) {
            // No exception leaves a slot: the list and the library stay as far as they got.
        }
    });
    connect(reset_btn, &QPushButton::clicked, this, [this] {
        try {
            Reset();
        } catch (const std::exception&) {
        }
    });
}

TFilesDlg::~TFilesDlg() = default;

void TFilesDlg::SetPaths(const std::vector<std::string>& paths)
{
    lst->clear();
    for (const std::string& path : paths) {
        auto* item = new QListWidgetItem(pathToQt(path), lst);
        item->setData(kPathRole, QByteArray::fromStdString(path));
    }
}

bool TFilesDlg::Execute()
{
    return exec() == QDialog::Accepted;
}

void TFilesDlg::Remove()
{
    bool removed = false;
    int i = 0;
    while (i < lst->count()) {
        QListWidgetItem* item = lst->item(i);
        if (!item->isSelected()) {
            ++i;
            continue;
        }
        // A path the library no longer holds loses its line all the same.
        const std::string path = item->data(kPathRole).toByteArray().toStdString();
        if (fdb_.IndexOf(path) >= 0) {
            fdb_.Remove(path);
            removed = true;
        }
        delete lst->takeItem(i);
    }
    if (removed && SongsLeft) SongsLeft();
}

void TFilesDlg::Reset()
{
    lst->clear();
    const bool held = fdb_.Count() > 0;
    fdb_.Clear();
    if (held && SongsLeft) SongsLeft();
}

} // namespace sv
