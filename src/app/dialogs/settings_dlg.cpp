// The settings dialog. Booleans are "1" / "0" and checked only for exactly "1"; combo boxes
// store their item index; texts are stored as typed.
#include "app/dialogs/settings_dlg.h"

#include "app/desktop/proxy_password.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "ui_settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace sv {

namespace {

// Qt reads the std::string as UTF-8.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Gives the UTF-8 bytes of text.
std::string str(const QString& text)
{
    return text.toStdString();
}

// Only the exact text "1" checks the box. A missing setting, "true" or " 1" all leave it
// unchecked.
void loadBool(QCheckBox* box, const char* name)
{
    box->setChecked(ReadSetting(name) == "1");
}

// An index outside the combo's items falls back to the first item. For example, a stored "7" with
// three items selects item 0, and so does a text that is no number.
void loadIndex(QComboBox* combo, const char* name)
{
    const int index = StrToIntDef(ReadSetting(name), 0);
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : 0);
}

// A slot body: nothing thrown gets past it.
template <typename F> void guarded(TKLog* log, F&& body)
{
    // The error is logged at llError and the slot returns normally, so the dialog stays usable.
    try {
        body();
    } catch (const std::exception& e) {
        TKLog::Add(log, e.what(), llError);
    }
}

} // namespace

// Widgets come from the form. Shell-verb buttons with no hook are disabled, and the language list
// is disabled when the main window gave no binder for it.
TSettingsDlg::TSettingsDlg(QWidget* parent, TKLog* log, Hooks hooks)
    : QDialog(parent), ui_(std::make_unique<Ui::SettingsDlg>()), log_(log), hooks_(std::move(hooks))
{
    ui_->setupUi(this);
    server_cmb = ui_->server_cmb;
    cgipath_txt = ui_->cgipath_txt;
    autosort_cmb = ui_->autosort_cmb;
    useproxy_chk = ui_->useproxy_chk;
    proxyhost_txt = ui_->proxyhost_txt;
    proxyport_txt = ui_->proxyport_txt;
    username_txt = ui_->username_txt;
    password_txt = ui_->password_txt;
    passwordstore_lbl = ui_->passwordstore_lbl;
    oneclick_chk = ui_->oneclick_chk;
    dbl_cmb = ui_->dbl_cmb;
    relativepath_chk = ui_->relativepath_chk;
    logmode_cmb = ui_->logmode_cmb;
    coveronly_chk = ui_->coveronly_chk;
    mintotray_chk = ui_->mintotray_chk;
    autoupdate_chk = ui_->autoupdate_chk;
    register_btn = ui_->register_btn;
    unregister_btn = ui_->unregister_btn;
    lng = ui_->lng;
    viewlog_btn = ui_->viewlog_btn;
    save_btn = ui_->save_btn;
    cancel_btn = ui_->cancel_btn;

    connect(save_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    // Each button body runs through guarded: a throwing hook only adds a log line.
    connect(register_btn, &QPushButton::clicked, this, [this] {
        guarded(log_, [&] {
            if (hooks_.registerShellVerbs) hooks_.registerShellVerbs();
        });
    });
    connect(unregister_btn, &QPushButton::clicked, this, [this] {
        guarded(log_, [&] {
            if (hooks_.unregisterShellVerbs) hooks_.unregisterShellVerbs();
        });
    });
    connect(viewlog_btn, &QPushButton::clicked, this, [this] {
        guarded(log_, [&] {
            // Without a log there is nothing to show, and the click does nothing.
            if (log_ != nullptr) log_->Show();
        });
    });
    // An empty std::function converts to false, so a button is enabled only when its hook exists.
    register_btn->setEnabled(static_cast<bool>(hooks_.registerShellVerbs));
    unregister_btn->setEnabled(static_cast<bool>(hooks_.unregisterShellVerbs));
    // The binder both fills the list and wires its selection, so the language switches as soon as
    // an entry is chosen, before Save.
    if (hooks_.bindLanguageList)
        hooks_.bindLanguageList(*lng);
    else
        lng->setEnabled(false);
}

TSettingsDlg::~TSettingsDlg() = default;

// A load failure is logged and the dialog still shows, with whatever controls were filled before
// the throw. True means the dialog closed with Save, even when writing the settings then failed;
// that failure is logged and shown in a message box.
bool TSettingsDlg::Execute()
{
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        TKLog::Add(log_, e.what(), llError);
    }
    if (exec() != QDialog::Accepted) return false;
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        // The settings file could not be written: the stored settings stay as they were.
        TKLog::Add(log_, e.what(), llError);
        ShowMsgBox(this, e.what(), 0, 2);
    }
    return true;
}

void TSettingsDlg::LoadSettings()
{
    server_cmb->clear();
    // The server list always holds the one default entry. An empty setting selects that entry; a
    // stored server is set as the current text.
    server_cmb->addItem(kDefaultCddbServer);
    const std::string server = ReadSetting("GnuDBServer");
    server_cmb->setCurrentText(server.empty() ? server_cmb->itemText(0) : qs(server));
    const std::string cgiPath = ReadSetting("FreeDBCgiPath");
    // An empty stored path shows the default CGI path, and Save then writes that default back.
    cgipath_txt->setText(cgiPath.empty() ? kDefaultCgiPath : qs(cgiPath));
    loadIndex(autosort_cmb, "FreeDBAutoSort");

    loadBool(useproxy_chk, "UseHTTPProxy");
    proxyhost_txt->setText(qs(ReadSetting("HTTPProxyHost")));
    // A port that is no number shows 80. Any number is shown as stored, without a range check.
    proxyport_txt->setText(QString::number(StrToIntDef(ReadSetting("HTTPProxyPort"), kDefaultProxyPort)));
    username_txt->setText(qs(ReadSetting("HTTPProxyUserName")));
    password_txt->setText(qs(ReadProxyPassword()));
    // Before any save here, the label can only tell whether the keyring holds the password.
    showPasswordPlace(false, ProxyPasswordPlace() == SecretPlace::Keyring);

    loadBool(oneclick_chk, "bOneClickToolList");
    loadIndex(dbl_cmb, "OnDblClick");
    loadBool(relativepath_chk, "UseRelativePaths");
    loadIndex(logmode_cmb, "LogMode");
    loadBool(coveronly_chk, "JukeboxCoversOnly");
    loadBool(mintotray_chk, "MinimizeToTray");
    loadBool(autoupdate_chk, "AutoUpdate");
}

// Texts are written as typed: a port such as "abc" is stored as it is and read back as 80 by
// LoadSettings. Combo boxes store their index and check boxes "1"/"0".
void TSettingsDlg::SaveSettings()
{
    WriteSetting("GnuDBServer", str(server_cmb->currentText()));
    WriteSetting("FreeDBCgiPath", str(cgipath_txt->text()));
    WriteSettingInt("FreeDBAutoSort", autosort_cmb->currentIndex());

    WriteSettingBool("UseHTTPProxy", useproxy_chk->isChecked());
    WriteSetting("HTTPProxyHost", str(proxyhost_txt->text()));
    WriteSetting("HTTPProxyPort", str(proxyport_txt->text()));
    WriteSetting("HTTPProxyUserName", str(username_txt->text()));
    // WriteProxyPassword reports where the password went. The label is redrawn from that answer
    // and from whether a password was typed.
    const SecretPlace place = WriteProxyPassword(str(password_txt->text()));
    showPasswordPlace(!password_txt->text().isEmpty(), place == SecretPlace::Keyring);

    WriteSettingBool("bOneClickToolList", oneclick_chk->isChecked());
    WriteSettingInt("OnDblClick", dbl_cmb->currentIndex());
    WriteSettingBool("UseRelativePaths", relativepath_chk->isChecked());
    WriteSettingInt("LogMode", logmode_cmb->currentIndex());
    WriteSettingBool("JukeboxCoversOnly", coveronly_chk->isChecked());
    WriteSettingBool("MinimizeToTray", mintotray_chk->isChecked());
    WriteSettingBool("AutoUpdate", autoupdate_chk->isChecked());

    // Any log mode but the first turns the log on. The log is switched only when its state
    // differs: index 0 with a running log turns it off.
    const bool debug = logmode_cmb->currentIndex() > 0;
    if (log_ != nullptr && debug != log_->Enabled()) log_->SetEnabled(debug);
}

void TSettingsDlg::showPasswordPlace(bool saved, bool inKeyring)
{
    // The keyring case wins over the others. Without a keyring, the text tells whether a password
    // was given this time.
    if (inKeyring)
        passwordstore_lbl->setText(tr("The password is kept in the desktop keyring."));
    else if (saved)
        passwordstore_lbl->setText(tr("No desktop keyring: the password is kept until the program ends."));
    else
        passwordstore_lbl->setText(tr("No desktop keyring: a password is kept only until the program ends."));
}

} // namespace sv
