// Library files dialog: removing selected paths and resetting the library.
#include "app/dialogs/files_dlg.h"

#include "app/library/fdb.h"

#include "support/qtest_main.h"

#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace sv;

class FilesDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void removeSelectedKeepsTheOthersInOrder()
    {
        TFDB fdb;
        std::vector<std::string> paths = {"/m/1.mp3", "/m/2.mp3", "/m/3.mp3", "/m/4.mp3",
                                          "/m/\xC3\xA9t\xC3\xA9.mp3"};
        for (const auto& p : paths)
            fdb.Add(p);
        TFilesDlg dlg(nullptr, fdb);
        std::vector<std::string> all;
        fdb.GetAll(all);
        dlg.SetPaths(all);
        QCOMPARE(dlg.lst->count(), 5);
        QCOMPARE(dlg.lst->item(4)->text(), QString::fromUtf8("/m/été.mp3"));
        for (int row : {0, 1, 4})
            dlg.lst->item(row)->setSelected(true);
        dlg.remove_btn->click();
        QCOMPARE(dlg.lst->count(), 2);
        QCOMPARE(dlg.lst->item(0)->text(), QString("/m/3.mp3"));
        QCOMPARE(dlg.lst->item(1)->text(), QString("/m/4.mp3"));
        QCOMPARE(fdb.Count(), 2);
        QCOMPARE(fdb.GetPath(0), std::string("/m/3.mp3"));
        QCOMPARE(fdb.IndexOf(paths[4]), -1);
        dlg.remove_btn->click(); // nothing selected: nothing happens
        QCOMPARE(fdb.Count(), 2);
    }

    // Each change of the library is told while the dialog stays open (the main window saves the
    // library there); a click that changes nothing tells nothing. A line whose path the library
    // no longer holds goes with the rest.
    void eachRemovalIsToldWhileTheDialogStaysOpen()
    {
        TFDB fdb;
        for (const char* path : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"})
            fdb.Add(path);
        TFilesDlg dlg(nullptr, fdb);
        std::vector<std::string> all;
        fdb.GetAll(all);
        dlg.SetPaths(all);
        std::vector<int> countsTold;
        dlg.SongsLeft = [&] { countsTold.push_back(fdb.Count()); };
        fdb.Remove("/m/b.mp3");
        dlg.lst->item(1)->setSelected(true);
        dlg.remove_btn->click();
        QCOMPARE(dlg.lst->count(), 3);
        QCOMPARE(countsTold, std::vector<int>{});
        dlg.lst->item(0)->setSelected(true);
        dlg.lst->item(2)->setSelected(true);
        dlg.remove_btn->click();
        QCOMPARE(countsTold, std::vector<int>{1});
        QCOMPARE(fdb.GetPath(0), std::string("/m/c.mp3"));
        dlg.remove_btn->click();
        QCOMPARE(countsTold, std::vector<int>{1});
        dlg.reset_btn->click();
        dlg.reset_btn->click();
        QCOMPARE(countsTold, (std::vector<int>{1, 0}));
    }

    void resetEmptiesListAndLibrary()
    {
        TFDB fdb;
        fdb.Add("/a.mp3");
        fdb.Add("/b.mp3");
        TFilesDlg dlg(nullptr, fdb);
        dlg.SetPaths({"/a.mp3", "/b.mp3"});
        dlg.reset_btn->click();
        QCOMPARE(dlg.lst->count(), 0);
        QCOMPARE(fdb.Count(), 0);
        QCOMPARE(dlg.windowTitle(), QString("Files Selection"));
    }
};

SV_QTEST_MAIN(FilesDlgTest)
#include "files_dlg_qtest.moc"
