// The library search over the main window's tree: artists, albums, songs and file names,
// "Play" writing the chosen hits, and "Set as selection" replacing the library. On a large
// library the list fills a slice at a time, the next keystroke drops a search under way, and a
// change of the tree meanwhile starts it again.
#include "app/tools/search_dlg.h"

#include "app/library/library_controller.h"
#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "components/core/ansi_strings.h"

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

// Songs far more than one slice of the search lists: "Song <i>" by "Artist <i % 40>", album
// "Album <i % 3>", at /music/<artist>/<i> Song.mp3 (no files: the search reads the tree).
constexpr int kManySongs = 9000;

void addSongs(TMainDlg& main, int first, int count)
{
    std::vector<LoadedSong> songs;
    for (int i = first; i < first + count; ++i) {
        LoadedSong song;
        const std::string artist = "Artist " + std::to_string(i % 40);
        song.path = "/music/" + artist + "/" + std::to_string(i) + " Song.mp3";
        song.texts = {artist, "Album " + std::to_string(i % 3), "Song " + std::to_string(i)};
        song.opened = true;
        main.FDB().Add(song.path);
        songs.push_back(std::move(song));
    }
    ApplyLoadedSongs(main.FDB(), main.Tree(), songs, nullptr);
}

// The paths the search must list for text, in tree order, worked out on their own: a song is
// listed when its artist's, album's or own text holds the text in any case, or its file name
// holds the lowered text.
QStringList expectedHits(TMainDlg& main, const std::string& text)
{
    const std::string lowered = LowerText(text);
    QStringList out;
    for (const auto& artist : main.Tree().Artists())
        for (const auto& album : artist->children)
            for (const auto& song : album->children) {
                const std::string path = main.FDB().GetPath(song->data);
                const std::string name = path.substr(path.rfind('/') + 1);
                if (ContainsText(lowered, artist->text) || ContainsText(lowered, album->text) ||
                    ContainsText(lowered, song->text) || name.find(lowered) != std::string::npos)
                    out << QString::fromStdString(path);
            }
    return out;
}

QStringList rows(const QListWidget* lst)
{
    QStringList out;
    for (int i = 0; i < lst->count(); ++i)
        out << lst->item(i)->text();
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
        QTest::newRow("artist part") << "uee"
                                     << QStringList({"Fat Bottomed Girls", "Mustapha", "Dancing Queen"});
        QTest::newRow("upper case finds node texts")
            << "QUEEN" << QStringList({"Fat Bottomed Girls", "Mustapha", "Dancing Queen"});
        QTest::newRow("album") << "arriv" << QStringList({"Dancing Queen", "money"});
        QTest::newRow("song") << "water" << QStringList({"Waterloo"});
        QTest::newRow("file name") << ".mp3"
                                   << QStringList({"Fat Bottomed Girls", "Mustapha", "Dancing Queen", "money",
                                                   "Waterloo"});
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

    // A text that finds every song of a large library: the window's thread is back before the
    // list holds them all, and the rest follow in tree order, each once.
    void aBroadSearchFillsTheListASliceAtATime()
    {
        addSongs(*f->dlg, 0, kManySongs);
        dlg->Paths = f->dlg->FDB().Files();
        const QStringList expected = expectedHits(*f->dlg, "song");
        QCOMPARE(expected.size(), kManySongs);
        dlg->search_txt->setText("song");
        QVERIFY2(dlg->lst->count() < expected.size(), qPrintable(QString::number(dlg->lst->count())));
        QTRY_COMPARE_WITH_TIMEOUT(rows(dlg->lst), expected, 60000);
    }

    // Typing on before a search has ended, or after it listed many songs: the list ends up
    // with the hits of the last text alone; so it does when the text is emptied.
    void typingOnDropsTheSearchUnderWay()
    {
        addSongs(*f->dlg, 0, kManySongs);
        dlg->Paths = f->dlg->FDB().Files();
        dlg->search_txt->setText("s");
        QVERIFY(dlg->lst->count() < expectedHits(*f->dlg, "s").size());
        dlg->search_txt->setText("so");
        QVERIFY(dlg->lst->count() < expectedHits(*f->dlg, "so").size());
        dlg->search_txt->setText("artist 1");
        const QStringList expected = expectedHits(*f->dlg, "artist 1");
        QTRY_COMPARE_WITH_TIMEOUT(rows(dlg->lst), expected, 60000);
        // Nothing of an earlier text comes in later.
        QTest::qWait(50);
        QCOMPARE(rows(dlg->lst), expected);

        // A long list of an earlier text goes before the hits of the next one come.
        dlg->search_txt->setText("song");
        QTRY_COMPARE_WITH_TIMEOUT(dlg->lst->count(), kManySongs, 60000);
        dlg->search_txt->setText("artist 2");
        QTRY_COMPARE_WITH_TIMEOUT(rows(dlg->lst), expectedHits(*f->dlg, "artist 2"), 60000);
        dlg->search_txt->setText("song");
        QVERIFY(dlg->lst->count() > 0);
        dlg->search_txt->setText("");
        QTRY_COMPARE_WITH_TIMEOUT(dlg->lst->count(), 0, 60000);
        dlg->search_txt->setText("song");
        QTRY_COMPARE_WITH_TIMEOUT(dlg->lst->count(), kManySongs, 60000);
        dlg->search_txt->setText("");
        QTRY_COMPARE_WITH_TIMEOUT(dlg->lst->count(), 0, 60000);
        QTest::qWait(50);
        QCOMPARE(dlg->lst->count(), 0);
    }

    // Songs join the tree while a search is under way (a folder handed over by a second start):
    // the search starts again on the tree as it is then, and lists the new songs in their place.
    void aChangeOfTheTreeStartsTheSearchAgain()
    {
        addSongs(*f->dlg, 0, kManySongs);
        dlg->Paths = f->dlg->FDB().Files();
        dlg->search_txt->setText("song");
        QVERIFY(dlg->lst->count() < kManySongs);
        addSongs(*f->dlg, kManySongs, 40);
        dlg->Paths = f->dlg->FDB().Files();
        const QStringList expected = expectedHits(*f->dlg, "song");
        QCOMPARE(expected.size(), kManySongs + 40);
        QTRY_COMPARE_WITH_TIMEOUT(rows(dlg->lst), expected, 60000);
    }

    // "Play" while the list still fills takes every hit of the text.
    void playTakesEveryHitOfASearchUnderWay()
    {
        addSongs(*f->dlg, 0, kManySongs);
        dlg->Paths = f->dlg->FDB().Files();
        dlg->search_txt->setText("artist 2");
        const QStringList hits = expectedHits(*f->dlg, "artist 2");
        QVERIFY(dlg->lst->count() < hits.size());
        dlg->play_btnClick();
        std::string expected;
        for (const QString& path : hits)
            expected += path.toStdString() + "\n";
        QCOMPARE(test::readFile(f->dlg->DataFolder() + "temp.m3u"), expected);
    }

    // "Play" while the list still fills, with rows chosen among those listed: those rows alone.
    void playTakesTheRowsChosenWhileTheSearchIsUnderWay()
    {
        addSongs(*f->dlg, 0, kManySongs);
        dlg->Paths = f->dlg->FDB().Files();
        dlg->search_txt->setText("song");
        QVERIFY(dlg->lst->count() >= 5);
        QVERIFY(dlg->lst->count() < kManySongs);
        std::string expected;
        for (int row : {1, 2, 4}) {
            dlg->lst->item(row)->setSelected(true);
            expected += dlg->lst->item(row)->text().toStdString() + "\n";
        }
        dlg->play_btnClick();
        QCOMPARE(test::readFile(f->dlg->DataFolder() + "temp.m3u"), expected);
    }

    // "Set as selection" while the list still fills: the library becomes every hit of the text,
    // in list order, and the songs are read into the tree again.
    void setAsSelectionTakesEveryHitOfASearchUnderWay()
    {
        addSongs(*f->dlg, 0, kManySongs);
        InstallToolDialogs(*f->dlg);
        const QStringList expected = expectedHits(*f->dlg, "artist 2");
        int listedAtSet = -1;
        whenModal<TSearchDlg>([&](TSearchDlg* d) {
            d->search_txt->setText("artist 2");
            listedAtSet = d->lst->count();
            d->set_btnClick();
        });
        f->dlg->RunTool(toolSearch);
        QVERIFY(listedAtSet >= 0);
        QVERIFY2(listedAtSet < expected.size(), qPrintable(QString::number(listedAtSet)));
        QStringList library;
        for (const std::string& path : f->dlg->FDB().Files())
            library << QString::fromStdString(path);
        QCOMPARE(library, expected);
        QCOMPARE(f->dlg->Tree().CountAtLevel(kSongLevel), static_cast<int>(expected.size()));
        QCOMPARE(f->dlg->FDB().PendingCount(), 0);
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
