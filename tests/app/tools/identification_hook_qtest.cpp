// The main window's "Auto-Identification" tool and the tree popup's "Identification" open the
// album wizard with the album's songs; the wizard starts with its CDDB look-up.
#include "app/dialogs/freedb_dlg.h"
#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "app/shared/program_functions.h"

#include "support/qtest_main.h"

#include <QLineEdit>
#include <QtTest>

namespace sv {

class IdentificationHookTest : public QObject
{
    Q_OBJECT

private slots:
    void bothCommandsOpenTheWizardOnTheAlbum()
    {
        Fixture f;
        // Nothing listens there: a look-up that started anyway fails at once, on this machine.
        WriteSetting("UseHTTPProxy", "1");
        WriteSetting("HTTPProxyHost", "127.0.0.1");
        WriteSetting("HTTPProxyPort", "9");
        InstallToolDialogs(*f.dlg);
        f.song("Abba", "Gold", "Waterloo");
        f.song("Abba", "Gold", "Fernando");
        f.dlg->AppEvtActivate();
        f.loadMusic();

        struct Seen
        {
            QString search;
            int tracksNeeded = 0;
        };
        const auto cancelLookUp = [](Seen& seen) {
            whenModal<TFreeDBDlg>([&seen](TFreeDBDlg* dlg) {
                seen.search = dlg->artistsearch_txt->text();
                seen.tracksNeeded = dlg->TracksNeeded;
                dlg->reject();
            });
        };

        Seen fromTool;
        cancelLookUp(fromTool);
        f.dlg->SelectNode(f.find("Gold", kAlbumLevel));
        f.dlg->RunTool(toolIdentification);
        QTRY_COMPARE(fromTool.tracksNeeded, 2);
        // The empty files carry no tags: the album's folder name is searched for.
        QCOMPARE(fromTool.search, QString("Gold"));

        Seen fromPopup;
        cancelLookUp(fromPopup);
        f.dlg->IdentificationClick();
        QTRY_COMPARE(fromPopup.tracksNeeded, 2);
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::IdentificationHookTest)
#include "identification_hook_qtest.moc"
