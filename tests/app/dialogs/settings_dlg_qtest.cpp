// Settings dialog: every control read from and written to its own setting; the proxy password
// kept out of the settings file.
#include "app/dialogs/settings_dlg.h"

#include "app/desktop/proxy_password.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "components/core/settings_store.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

using namespace sv;
namespace fs = std::filesystem;

namespace {

// A keyring that keeps its secrets in a map.
class MapKeyring : public SecretKeyring
{
public:
    // Holds a reference to a map the test owns, so the test can read back what the dialog stored.
    // The map must outlive the keyring.
    explicit MapKeyring(std::map<std::string, std::string>& secrets) : secrets_(secrets) {}
    // Reporting itself available makes the secret store use this keyring rather than the
    // in-session fallback.
    bool Available() override { return true; }
    // The middle argument is ignored, and a later Store under the same key overwrites the earlier
    // secret.
    bool Store(const std::string& key, const std::string&, const std::string& secret) override
    {
        secrets_[key] = secret;
        return true;
    }
    std::optional<std::string> Lookup(const std::string& key) override
    {
        const auto it = secrets_.find(key);
        // A key never stored yields nullopt, not an empty string.
        return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Returns true only when a secret was actually removed.
    bool Clear(const std::string& key) override { return secrets_.erase(key) > 0; }

private:
    std::map<std::string, std::string>& secrets_;
};

// A keyring that is never available: every store fails and every lookup finds nothing, so a
// password can only be kept in memory for the session.
class NoKeyring : public SecretKeyring
{
public:
    bool Available() override { return false; }
    bool Store(const std::string&, const std::string&, const std::string&) override { return false; }
    std::optional<std::string> Lookup(const std::string&) override { return std::nullopt; }
    bool Clear(const std::string&) override { return false; }
};

// Each test gets its own temporary directory as XDG_CONFIG_HOME, so settings are read from and
// written there and not to the user's configuration. The fixture also supplies a log and a
// scripted prompt service for its lifetime, and installs a keyring-less secret store that a test
// may replace.
struct SettingsFixture
{
    SettingsFixture()
    {
        // The folder must exist before XDG_CONFIG_HOME points at it.
        fs::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // By default no keyring is available; tests that need one install their own store after
        // constructing the fixture.
        SetSecretStore(std::make_unique<SecretStore>(std::make_unique<NoKeyring>()));
    }
    // Removes the global store, so the next test cannot see this one's secrets.
    ~SettingsFixture() { SetSecretStore(nullptr); }

    // Snapshot of every name and value under the settings key. Because it is a map, whole
    // snapshots compare with ==, and at() throws for a missing name.
    std::map<std::string, std::string> stored() const
    {
        std::map<std::string, std::string> out;
        for (const auto& [name, value] : SettingsStore::CurrentUser().ReadAll(kSettingsKey))
            out[name] = value;
        return out;
    }
    // Shows the dialog, runs body, then presses the button.
    bool run(TSettingsDlg& dlg, QPushButton* TSettingsDlg::*button, const std::function<void()>& body)
    {
        // A zero-delay shot runs only once Execute's event loop has started, so body sees the
        // dialog already loaded, and the click then ends the dialog.
        QTimer::singleShot(0, &dlg, [&] {
            body();
            (dlg.*button)->click();
        });
        // Returns Execute's result, which the tests expect to be true after save and false after
        // cancel.
        return dlg.Execute();
    }

    // Members are built in declaration order: dir must come before log, whose file path is under
    // it.
    test::TempDir dir;
    TKLog log{(dir / "Sonovault.log").string(), false, 10000, false};
    ScriptedPromptService script;
    // Makes script the prompt service while the fixture lives. It is declared after script so that
    // it is destroyed first.
    ScopedPromptService scoped{script};
};

// Every setting with a value that differs from its default, as stored and as shown.
const std::map<std::string, std::string> kStored = {
    {"GnuDBServer", "cddb.example.net"},
    {"FreeDBCgiPath", "/cgi/cddb"},
    {"FreeDBAutoSort", "1"},
    {"UseHTTPProxy", "1"},
    {"HTTPProxyHost", "proxy.local"},
    {"HTTPProxyPort", "3128"},
    {"HTTPProxyUserName", "me"},
    {"bOneClickToolList", "1"},
    {"OnDblClick", "1"},
    {"UseRelativePaths", "1"},
    {"LogMode", "1"},
    {"JukeboxCoversOnly", "1"},
    {"MinimizeToTray", "1"},
    {"AutoUpdate", "1"},
};

} // namespace

// Each test starts from an empty configuration folder, set up by its own SettingsFixture.
class SettingsDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // Nothing is stored yet, so every control shows its default, and saving writes all of those
    // defaults to the file.
    void firstRunDefaultsThenSave()
    {
        SettingsFixture f;
        TSettingsDlg dlg(nullptr, &f.log);
        QVERIFY(f.run(dlg, &TSettingsDlg::save_btn, [&] {
            QCOMPARE(dlg.server_cmb->currentText(), QString(TSettingsDlg::kDefaultCddbServer));
            QCOMPARE(dlg.server_cmb->count(), 1);
            QCOMPARE(dlg.cgipath_txt->text(), QString("/~cddb/cddb.cgi"));
            QCOMPARE(dlg.proxyport_txt->text(), QString("80"));
            for (QCheckBox* box : {dlg.useproxy_chk, dlg.oneclick_chk, dlg.relativepath_chk,
                                   dlg.coveronly_chk, dlg.mintotray_chk, dlg.autoupdate_chk})
                QVERIFY(!box->isChecked());
            for (QComboBox* combo : {dlg.autosort_cmb, dlg.dbl_cmb, dlg.logmode_cmb})
                QCOMPARE(combo->currentIndex(), 0);
            QCOMPARE(dlg.autosort_cmb->itemText(0), QString("Word Detection (recommended)"));
            QCOMPARE(dlg.dbl_cmb->itemText(1), QString("Edit Tags"));
            QCOMPARE(dlg.oneclick_chk->text(), QString("\"Single click\"  mode"));
        }));
        const auto stored = f.stored();
        QCOMPARE(stored.at("AutoUpdate"), std::string("0")); // the start-up check is now off
        QCOMPARE(stored.at("GnuDBServer"), std::string(TSettingsDlg::kDefaultCddbServer));
        QCOMPARE(stored.at("HTTPProxyPort"), std::string("80"));
        QCOMPARE(stored.at("FreeDBAutoSort"), std::string("0"));
        // The password is never written to the settings file, even when empty.
        QVERIFY(!stored.count("HTTPProxyPassword"));
    }

    // Every setting in kStored is written first and must show in its own control. Saving without
    // changes must then store each value back unchanged.
    void everySettingUnderItsOwnName()
    {
        SettingsFixture f;
        for (const auto& [name, value] : kStored)
            QVERIFY(WriteSetting(name, value));
        TSettingsDlg dlg(nullptr, &f.log);
        QVERIFY(f.run(dlg, &TSettingsDlg::save_btn, [&] {
            QCOMPARE(dlg.server_cmb->currentText(), QString("cddb.example.net"));
            QCOMPARE(dlg.cgipath_txt->text(), QString("/cgi/cddb"));
            QCOMPARE(dlg.autosort_cmb->currentIndex(), 1);
            QVERIFY(dlg.useproxy_chk->isChecked());
            QCOMPARE(dlg.proxyhost_txt->text(), QString("proxy.local"));
            QCOMPARE(dlg.proxyport_txt->text(), QString("3128"));
            QCOMPARE(dlg.username_txt->text(), QString("me"));
            for (QCheckBox* box : {dlg.oneclick_chk, dlg.relativepath_chk, dlg.coveronly_chk,
                                   dlg.mintotray_chk, dlg.autoupdate_chk})
                QVERIFY(box->isChecked());
            QCOMPARE(dlg.dbl_cmb->currentIndex(), 1);
            QCOMPARE(dlg.logmode_cmb->currentIndex(), 1);
        }));
        auto stored = f.stored();
        for (const auto& [name, value] : kStored)
            QCOMPARE(stored.at(name), value);

        // Each control writes only its own key.
        TSettingsDlg again(nullptr, &f.log);
        QVERIFY(f.run(again, &TSettingsDlg::save_btn, [&] {
            again.useproxy_chk->setChecked(false);
            again.dbl_cmb->setCurrentIndex(0);
            // The port field is not checked on save; its text is stored exactly as typed.
            again.proxyport_txt->setText("not a number");
        }));
        stored = f.stored();
        QCOMPARE(stored.at("UseHTTPProxy"), std::string("0"));
        QCOMPARE(stored.at("OnDblClick"), std::string("0"));
        QCOMPARE(stored.at("HTTPProxyPort"), std::string("not a number")); // stored as typed
        // A setting whose control was not touched keeps its earlier value.
        QCOMPARE(stored.at("MinimizeToTray"), std::string("1"));
        TSettingsDlg third(nullptr, &f.log);
        // The stored port text is not a number, so the field shows the default 80. Cancel makes
        // Execute return false.
        QVERIFY(!f.run(third, &TSettingsDlg::cancel_btn,
                       [&] { QCOMPARE(third.proxyport_txt->text(), QString("80")); }));
    }

    // A check box is set only by the exact text "1": "true" and "2" leave it clear. An
    // out-of-range combo index falls back to item 0. LoadSettings is called directly, without
    // Execute.
    void onlyExactlyOneIsChecked()
    {
        SettingsFixture f;
        WriteSetting("UseHTTPProxy", "true");
        WriteSetting("AutoUpdate", "2");
        WriteSetting("LogMode", "7"); // out of range: the first item
        TSettingsDlg dlg(nullptr, &f.log);
        dlg.LoadSettings();
        QVERIFY(!dlg.useproxy_chk->isChecked());
        QVERIFY(!dlg.autoupdate_chk->isChecked());
        QCOMPARE(dlg.logmode_cmb->currentIndex(), 0);
    }

    // Edits made before cancel, the typed password included, must leave both the settings file and
    // the password store as they were.
    void cancelWritesNothing()
    {
        SettingsFixture f;
        WriteSetting("HTTPProxyHost", "keep");
        const auto before = f.stored();
        TSettingsDlg dlg(nullptr, &f.log);
        QVERIFY(!f.run(dlg, &TSettingsDlg::cancel_btn, [&] {
            dlg.proxyhost_txt->setText("changed");
            dlg.password_txt->setText("secret");
            dlg.autoupdate_chk->setChecked(true);
        }));
        QCOMPARE(f.stored(), before);
        QCOMPARE(ReadProxyPassword(), std::string());
    }

    // Switching the log mode to debug enables the log and clears its lines once. A later save with
    // the mode unchanged must keep the lines written since.
    void debugModeSwitchesTheLogOnce()
    {
        SettingsFixture f;
        f.log.Add("normal line", llInfo);
        TSettingsDlg dlg(nullptr, &f.log);
        QVERIFY(f.run(dlg, &TSettingsDlg::save_btn, [&] { dlg.logmode_cmb->setCurrentIndex(1); }));
        QVERIFY(f.log.Enabled());
        QVERIFY(f.log.Lines().empty()); // cleared by the switch
        f.log.Add("debug line", llInfo);
        TSettingsDlg again(nullptr, &f.log);
        QVERIFY(f.run(again, &TSettingsDlg::save_btn, [] {}));
        QCOMPARE(f.log.Lines().size(), std::size_t{1}); // unchanged mode: not cleared
    }

    void passwordGoesToTheKeyringNeverTheFile()
    {
        SettingsFixture f;
        std::map<std::string, std::string> keyring;
        // Replaces the fixture's keyring-less store; keyring then shows exactly what the dialog
        // stored.
        SetSecretStore(std::make_unique<SecretStore>(std::make_unique<MapKeyring>(keyring)));
        // A password an older version stored in the file moves to the keyring.
        WriteSetting("HTTPProxyPassword", "old-secret");
        TSettingsDlg dlg(nullptr, &f.log);
        QVERIFY(f.run(dlg, &TSettingsDlg::save_btn, [&] {
            // A password found in the file is shown in the field, and the label names the keyring
            // as where it will be kept.
            QCOMPARE(dlg.password_txt->text(), QString("old-secret"));
            QVERIFY(dlg.passwordstore_lbl->text().contains("keyring"));
            QVERIFY(!dlg.passwordstore_lbl->text().contains("No "));
            dlg.password_txt->setText("new-secret");
        }));
        QCOMPARE(keyring.at("HTTPProxyPassword"), std::string("new-secret"));
        QVERIFY(!f.stored().count("HTTPProxyPassword"));
        f.log.Save();
        // The log is checked only if saving it produced a file.
        if (fs::exists(f.log.FileName()))
            QVERIFY(test::readFile(f.log.FileName()).find("secret") == std::string::npos);
        const fs::path configFolder = f.dir / "config";
        // Every file under the config folder is scanned for "secret", which catches both the old
        // and the new password.
        for (const auto& entry : fs::recursive_directory_iterator(configFolder))
            if (entry.is_regular_file())
                QVERIFY(test::readFile(entry.path()).find("secret") == std::string::npos);
    }

    // With no keyring, the label first warns that there is none and after saving says the password
    // lasts until the program ends. ReadProxyPassword returns it from memory only.
    void withoutKeyringThePasswordLastsTheSession()
    {
        SettingsFixture f;
        TSettingsDlg dlg(nullptr, &f.log);
        QVERIFY(f.run(dlg, &TSettingsDlg::save_btn, [&] {
            QVERIFY(dlg.passwordstore_lbl->text().startsWith("No desktop keyring"));
            dlg.password_txt->setText("session-secret");
        }));
        QVERIFY(dlg.passwordstore_lbl->text().contains("until the program ends"));
        QCOMPARE(ReadProxyPassword(), std::string("session-secret"));
        QVERIFY(!f.stored().count("HTTPProxyPassword"));
        // A new run starts without it.
        SetSecretStore(std::make_unique<SecretStore>(std::make_unique<NoKeyring>()));
        QCOMPARE(ReadProxyPassword(), std::string());
    }

    // Hooks are supplied through the constructor. The unregister hook's exception must not escape
    // the click. The language list is filled during construction, since its count is checked
    // without Execute.
    void buttonsReachTheMainWindow()
    {
        SettingsFixture f;
        int registered = 0;
        int unregistered = 0;
        TSettingsDlg::Hooks hooks;
        hooks.registerShellVerbs = [&] { ++registered; };
        hooks.unregisterShellVerbs = [&] {
            ++unregistered;
            throw std::runtime_error("no desktop folder"); // stays inside the slot
        };
        hooks.bindLanguageList = [](QListWidget& list) { list.addItem("English"); };
        TSettingsDlg dlg(nullptr, &f.log, hooks);
        dlg.register_btn->click();
        dlg.unregister_btn->click();
        QCOMPARE(registered, 1);
        QCOMPARE(unregistered, 1);
        QCOMPARE(dlg.lng->count(), 1);
    }
};

SV_QTEST_MAIN(SettingsDlgTest)
#include "settings_dlg_qtest.moc"
