// TFilesDlg: every path of the library, from which the user removes some or all.
#pragma once

#include <QAbstractListModel>
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QListView;
class QPushButton;

namespace Ui {
class FilesDlg;
}

namespace sv {

class TFDB;

// The dialog's rows: the paths as bytes, each shown decoded for reading only when the view asks
// for it. A row's Qt::UserRole is its path's bytes.
class LibraryPathsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void SetPaths(std::vector<std::string> paths);
    // Empties the list; answers the paths it held, to be freed where the caller chooses.
    std::vector<std::string> Clear();
    // Takes the rows of ranges (first and last row of each, ascending, neither overlapping nor
    // touching) out of the list; answers their paths in row order.
    std::vector<std::string> TakeRows(const std::vector<std::pair<int, int>>& ranges);

private:
    std::vector<std::string> paths_;
};

class TFilesDlg : public QDialog
{
    Q_OBJECT

public:
    // Removals go to fdb (not owned).
    TFilesDlg(QWidget* parent, TFDB& fdb);
    ~TFilesDlg() override;

    // Fills lst from paths (the caller passes TFDB.GetAll).
    void SetPaths(std::vector<std::string> paths);
    // Shows the dialog; true on Close. The caller then reloads and saves the library.
    bool Execute();

    // Every selected row leaves the list, and its path the library.
    void Remove();
    void Reset();

    // Runs once a Remove or a Reset took songs out of the library, while the dialog stays open
    // (the main window saves the library there, so that an end before the close does not
    // bring them back).
    std::function<void()> SongsLeft;

    QListView* lst;
    QPushButton* close_btn;
    QPushButton* reset_btn;
    QPushButton* remove_btn;

private:
    std::unique_ptr<Ui::FilesDlg> ui_;
    TFDB& fdb_;
    LibraryPathsModel* rows_;
};

} // namespace sv
