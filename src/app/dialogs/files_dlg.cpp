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
            // A path the library no longer holds: its line is gone already.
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
    int i = 0;
    while (i < lst->count()) {
        QListWidgetItem* item = lst->item(i);
        if (!item->isSelected()) {
            ++i;
            continue;
        }
        fdb_.Remove(item->data(kPathRole).toByteArray().toStdString());
        delete lst->takeItem(i);
    }
}

void TFilesDlg::Reset()
{
    lst->clear();
    fdb_.Clear();
}

} // namespace sv
