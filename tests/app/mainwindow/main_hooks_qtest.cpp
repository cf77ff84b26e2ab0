// The program's real assembly leaves no command of the main window without its dialog, and a
// command whose hook is missing says so in the log instead of doing nothing.
#include "app/mainwindow/main_hooks.h"

#include "app/main_window_fixture.h"

#include "support/qtest_main.h"

#include <QtTest>

#include <algorithm>

using namespace sv;

class MainHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void theRealWiringSetsEveryHook()
    {
        Fixture f;
        InstallMainHooks(*f.dlg);
        const std::vector<TMainHook> missing = f.dlg->MissingHooks();
        QString names;
        for (const TMainHook hook : missing)
            names += QString::number(static_cast<int>(hook)) + " ";
        QVERIFY2(missing.empty(), qPrintable("hooks not set: " + names));
    }

    void aMissingHookIsLoggedAsAnError()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        QVERIFY(!f.dlg->MissingHooks().empty());
        f.dlg->RunTool(toolJukebox);
        const std::vector<std::string> lines = messages(*f.dlg->Log());
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("Error No dialog is joined to command", 0) == 0;
        }));
    }
};

SV_QTEST_MAIN(MainHooksTest)
#include "main_hooks_qtest.moc"
