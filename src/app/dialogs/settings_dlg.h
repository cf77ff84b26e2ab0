// TSettingsDlg: the program settings (CDDB server, HTTP proxy, options, log mode ...), each
// control loaded from and saved to its own setting.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Ui {
class SettingsDlg;
}

namespace sv {

class TKLog;

class TSettingsDlg : public QDialog
{
    Q_OBJECT

public:
    // What the main window does for the buttons that reach beyond this dialog.
    struct Hooks
    {
        std::function<void()> registerShellVerbs;
        std::function<void()> unregisterShellVerbs;
        // Fills the language list and switches the language when an entry is chosen.
        std::function<void(QListWidget& list)> bindLanguageList;
    };

    // The public CDDB service's host, the server list's one entry.
    static constexpr const char* kDefaultCddbServer = "gnudb.gnudb.org";
    static constexpr const char* kDefaultCgiPath = "/~cddb/cddb.cgi";
    static constexpr int kDefaultProxyPort = 80;

    TSettingsDlg(QWidget* parent, TKLog* log, Hooks hooks = {});
    ~TSettingsDlg() override;

    // Loads the controls, shows the dialog; on Save writes every setting. True when saved.
    bool Execute();

    void LoadSettings();
    void SaveSettings();

    QComboBox* server_cmb;
    QLineEdit* cgipath_txt;
    QComboBox* autosort_cmb;
    QCheckBox* useproxy_chk;
    QLineEdit* proxyhost_txt;
    QLineEdit* proxyport_txt;
    QLineEdit* username_txt;
    QLineEdit* password_txt;
    QLabel* passwordstore_lbl;
    QCheckBox* oneclick_chk;
    QComboBox* dbl_cmb;
    QCheckBox* relativepath_chk;
    QComboBox* logmode_cmb;
    QCheckBox* coveronly_chk;
    QCheckBox* mintotray_chk;
    QCheckBox* autoupdate_chk;
    QPushButton* register_btn;
    QPushButton* unregister_btn;
    QListWidget* lng;
    QPushButton* viewlog_btn;
    QPushButton* save_btn;
    QPushButton* cancel_btn;

private:
    void showPasswordPlace(bool saved, bool inKeyring);

    std::unique_ptr<Ui::SettingsDlg> ui_;
    TKLog* log_;
    Hooks hooks_;
};

} // namespace sv
