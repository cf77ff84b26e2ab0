// The folder picker behind every "choose a folder" prompt. It lists the file system's own names,
// so a folder whose name is not UTF-8 (a Latin-1 byte, say) is shown and chosen like any other:
// Qt's file dialog leaves such entries out of its listing altogether.
#pragma once

#include "components/visual/prompt_service.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sv {

class FolderPicker : public QDialog
{
    Q_OBJECT

public:
    // request must outlive the picker.
    FolderPicker(const FolderRequest& request, QWidget* parent);

    // The selected item's path (a byte that is not UTF-8 as a lone surrogate, see path_text.h);
    // empty when nothing is selected.
    QString currentPath() const;
    // Opens the tree down to path and selects it; false when path is no item at or below the
    // root (the selection then stays).
    bool selectPath(const QString& path);
    FolderAnswer answer() const { return answer_; }
    // Chooses the selected item, or the folder typed into the line, unless the owner refuses it.
    void accept() override;

    // How a name is shown: a byte that is not UTF-8 shows as U+FFFD.
    static QString displayedName(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& path, const QString& text, bool folder);
    void fill(QTreeWidgetItem* item);
    QTreeWidgetItem* childItem(QTreeWidgetItem* parent, const QString& path);
    void selectionChanged();
    void makeFolder();
    bool acceptTyped();

    const FolderRequest& request_;
    QWidget* owner_;
    QString root_;
    QLabel* status_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool typed_ = false; // the user changed the folder line since the last selection
    bool placed_ = false;
    FolderAnswer answer_;
};

} // namespace sv
