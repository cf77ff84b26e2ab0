// About box texts.
#include "app/dialogs/about_dlg.h"

#include "support/qtest_main.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace sv;

// Runs outside any window: the dialog has no parent.
class AboutDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void captionAndLabels()
    {
        TAboutDlg dlg(nullptr);
        dlg.Fill("Sonovault", "1.2.3.4");
        QCOMPARE(dlg.windowTitle(), QString("About Sonovault"));
        QCOMPARE(dlg.appname_lbl->text(), QString("Application Name : Sonovault"));
        QCOMPARE(dlg.version_lbl->text(), QString("Version : 1.2.3.4"));
        // A language pack's texts are used in their place.
        dlg.TS_about.SetItem(1, "Nom :");
        // The label shows the language item only after another Fill, which reads the texts again.
        dlg.Fill("Sonovault", "1.2.3.4");
        QCOMPARE(dlg.appname_lbl->text(), QString("Nom : Sonovault"));
    }

    void okEndsTheBox()
    {
        TAboutDlg dlg(nullptr);
        // The timer fires once Execute's modal loop runs, so the OK click ends the box from inside
        // that loop, and Execute returns true.
        QTimer::singleShot(0, &dlg, [&] { dlg.ok_btn->click(); });
        QVERIFY(dlg.Execute());
        QVERIFY(dlg.version_lbl->text().startsWith("Version :"));
        // The forum constant is the site constant with "/forum" added.
        QCOMPARE(QString(TAboutDlg::kMakerForum), QString(TAboutDlg::kMakerSite) + "/forum");
    }
};

SV_QTEST_MAIN(AboutDlgTest)
#include "about_dlg_qtest.moc"
