// TFilesDlg: every path of the library, from which the user removes some or all.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace Ui {
class FilesDlg;
}

namespace sv {

class TFDB;

class TFilesDlg : public QDialog
{
    Q_OBJECT

public:
    // Removals go to fdb (not owned).
    TFilesDlg(QWidget* parent, TFDB& fdb);
    ~TFilesDlg() override;

    // Fills lst from paths (the caller passes TFDB.GetAll).
    void SetPaths(const std::vector<std::string>& paths);
    // Shows the dialog; true on Close. The caller then reloads and saves the library.
    bool Execute();

    void Remove();
    void Reset();

    // Runs once a Remove or a Reset took songs out of the library, while the dialog stays open
    // (the main window saves the library there, so that an end before the close does not
    // bring them back).
    std::function<void()> SongsLeft;

    QListWidget* lst;
    QPushButton* close_btn;
    QPushButton* reset_btn;
    QPushButton* remove_btn;

private:
    std::unique_ptr<Ui::FilesDlg> ui_;
    TFDB& fdb_;
};

} // namespace sv
