// Expert tag editor: Delete, Close, Esc and the close box.
#include "app/dialogs/expert_tag_dlg.h"

#include "support/qtest_main.h"

#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace sv;

class ExpertTagDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void deleteRemovesTheSelectedLineOnly()
    {
        // The clicks below run inside Execute's modal loop, started by the zero-delay timer.
        TExpertTagDlg dlg(nullptr);
        dlg.lst->addItems({"TITLE=a", "ARTIST=b", "X=c"});
        QTimer::singleShot(0, &dlg, [&] {
            // With no current row, Delete changes neither the list nor Modified.
            dlg.delete_btn->click(); // nothing selected
            QCOMPARE(dlg.lst->count(), 3);
            QVERIFY(!dlg.Modified);
            dlg.lst->setCurrentRow(1);
            // Row 1, "ARTIST=b", goes; the rows after it move up, so "X=c" is now row 1.
            dlg.delete_btn->click();
            dlg.close_btn->click();
        });
        QVERIFY(dlg.Execute());
        // Close ends the editor with true and keeps the Modified that the Delete set.
        QVERIFY(dlg.Modified);
        QCOMPARE(dlg.lst->count(), 2);
        QCOMPARE(dlg.lst->item(1)->text(), QString("X=c"));
        QCOMPARE(dlg.windowTitle(), QString("Expert Tag Editor"));
    }

    void escClosesAsCloseAndTheCloseBoxCancels()
    {
        TExpertTagDlg dlg(nullptr);
        // Esc acts as the Close button, so Execute returns true.
        QTimer::singleShot(0, &dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
        QVERIFY(dlg.Execute());
        QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
        // Closing the window through its close box cancels, so Execute returns false, and neither
        // ending sets Modified.
        QVERIFY(!dlg.Execute());
        QVERIFY(!dlg.Modified);
    }
};

SV_QTEST_MAIN(ExpertTagDlgTest)
#include "expert_tag_dlg_qtest.moc"
