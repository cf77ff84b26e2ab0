// The library search over the main window's tree: artists, albums, songs and file names,
// "Play" writing the chosen hits, and "Set as selection" replacing the library.
#include "app/tools/search_dlg.h"

#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/tool_hooks.h"

#include "support/qtest_main.h"

#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

namespace sv {

namespace {

QStringList names(const QListWidget* lst)
{
    QStringList out;
    for (int i = 0; i < lst->count(); ++i)
        out << QString::fromStdString(fs::path(lst->item(i)->text().toStdString()).stem());
    return out;
}

} // namespace

class SearchDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        f = std::make_unique<Fixture>();
        f->song("Queen", "Jazz", "Mustapha");
        f->song("Queen", "Jazz", "Fat Bottomed Girls");
        f->song("Abba", "Gold", "Waterloo");
        f->song("Abba", "Arrival", "Dancing Queen");
        f->song("Abba", "Arrival", "money");
        f->dlg->AppEvtActivate();
        f->loadMusic();
        QCOMPARE(f->dlg->FDB().Count(), 5);
        dlg = std::make_unique<TSearchDlg>();
        dlg->Paths = f->dlg->FDB().Files();
        dlg->DataFolder = f->dlg->DataFolder();
        dlg->OpenWith = [this](const std::string& target) { f->opened.push_back(target); };
    }
    void cleanup()
    {
        dlg.reset();
        f.reset();
    }

    void searchesTheTree_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("artist part") << "uee" << QStringList({"Fat Bottomed Girls", "Mustapha", "Dancing Queen"});
        QTest::newRow("upper case finds node texts") << "QUEEN"
                                                      << QStringList({"Fat Bottomed Girls", "Mustapha", "Dancing Queen"});
        QTest::newRow("album") << "arriv" << QStringList({"Dancing Queen", "money"});
        QTest::newRow("song") << "water" << QStringList({"Waterloo"});
        QTest::newRow("file name") << ".mp3" << QStringList({"Fat Bottomed Girls", "Mustapha", "Dancing Queen", "money", "Waterloo"});
        QTest::newRow("nothing") << "zzz" << QStringList();
        QTest::newRow("empty") << "" << QStringList();
    }
    void searchesTheTree()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // The tree's own order decides the list's order.
        QStringList treeOrder;
        f->dlg->Tree().ForEach([&](const LibraryNode& n) {
            if (n.level == kSongLevel && expected.contains(QString::fromStdString(n.text)))
                treeOrder << QString::fromStdString(n.text);
        });
        dlg->search_txt->setText(text);
        QCOMPARE(names(dlg->lst), treeOrder);
        QCOMPARE(names(dlg->lst).size(), expected.size());
    }

    void playWritesTheSelectedHits()
    {
        dlg->search_txt->setText("a");
        QVERIFY(dlg->lst->count() >= 3);
        for (int i = 0; i < 3; ++i)
            dlg->lst->item(i)->setSelected(true);
        dlg->play_btnClick();
        const std::string playlist = f->dlg->DataFolder() + "temp.m3u";
        QCOMPARE(f->opened.back(), playlist);
        std::string expected;
        for (int i = 0; i < 3; ++i)
            expected += dlg->lst->item(i)->text().toStdString() + "\n";
        QCOMPARE(test::readFile(playlist), expected);
    }

    void setAsSelectionReplacesTheLibrary()
    {
        InstallToolDialogs(*f->dlg);
        whenModal<TSearchDlg>([](TSearchDlg* d) {
            d->search_txt->setText("abba");
            d->set_btnClick();
        });
        f->dlg->RunTool(toolSearch);
        QCOMPARE(f->dlg->FDB().Count(), 3);
        QCOMPARE(f->dlg->Tree().CountAtLevel(kArtistLevel), 1);
        QCOMPARE(f->dlg->Tree().CountAtLevel(kSongLevel), 3);
    }

private:
    std::unique_ptr<Fixture> f;
    std::unique_ptr<TSearchDlg> dlg;
};

} // namespace sv

SV_QTEST_MAIN(sv::SearchDlgTest)
#include "search_dlg_qtest.moc"
