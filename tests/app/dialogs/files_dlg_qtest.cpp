// Library files dialog: removing selected paths and resetting the library. The list is a view
// over the library's paths: a Remove takes the selection's rows as ranges, the library loses
// exactly those paths at once, and the main window saves it while the dialog stays open.
#include "app/dialogs/files_dlg.h"

#include "app/library/fdb.h"
#include "app/library/library_file.h"
#include "app/library/library_tree.h"
#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/editor_hooks.h"
#include "app/mainwindow/hooks/tool_hooks.h"

#include "support/qtest_main.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <set>
#include <string>
#include <vector>

using namespace sv;

namespace {

QStringList listRows(const QListView* lst)
{
    QStringList out;
    const QAbstractItemModel* model = lst->model();
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    return out;
}

// Songs enough that the library's tree is walked in several slices.
constexpr int kLargeLibrary = 4 * static_cast<int>(kRemovalSliceNodes) / 3;

int rowCount(const QListView* lst)
{
    return lst->model()->rowCount();
}

// Adds rows to the selection, as ctrl+clicks do.
void select(QListView* lst, const std::vector<int>& rowsToSelect)
{
    for (int row : rowsToSelect)
        lst->selectionModel()->select(lst->model()->index(row, 0), QItemSelectionModel::Select);
}

std::vector<std::string> numberedPaths(int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back("/m/" + std::to_string(i) + ".mp3");
    return paths;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<int>)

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
        QCOMPARE(rowCount(dlg.lst), 5);
        QCOMPARE(listRows(dlg.lst)[4], QString::fromUtf8("/m/été.mp3"));
        select(dlg.lst, {0, 1, 4});
        dlg.remove_btn->click();
        QCOMPARE(rowCount(dlg.lst), 2);
        QCOMPARE(listRows(dlg.lst)[0], QString("/m/3.mp3"));
        QCOMPARE(listRows(dlg.lst)[1], QString("/m/4.mp3"));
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
        select(dlg.lst, {1});
        dlg.remove_btn->click();
        QCOMPARE(rowCount(dlg.lst), 3);
        QCOMPARE(countsTold, std::vector<int>{});
        select(dlg.lst, {0, 2});
        dlg.remove_btn->click();
        QCOMPARE(countsTold, std::vector<int>{1});
        QCOMPARE(fdb.GetPath(0), std::string("/m/c.mp3"));
        dlg.remove_btn->click();
        QCOMPARE(countsTold, std::vector<int>{1});
        dlg.reset_btn->click();
        dlg.reset_btn->click();
        QCOMPARE(countsTold, (std::vector<int>{1, 0}));
    }

    // Whatever the selection's shape (single rows, runs of rows, many pieces, every row), a
    // Remove takes exactly the selected rows from the list and their paths from the library,
    // the others staying in their order, and tells it once.
    void aRemovalOfASelectionTakesExactlyItsRows_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::vector<int>>("selected");
        QTest::newRow("one row") << 10 << std::vector<int>{3};
        QTest::newRow("rows and runs") << 20 << std::vector<int>{0, 1, 2, 5, 9, 10, 11, 12, 19};
        std::vector<int> everyOther;
        for (int row = 1; row < 400; row += 2)
            everyOther.push_back(row);
        QTest::newRow("two hundred pieces") << 400 << everyOther;
        std::vector<int> every(50);
        for (int row = 0; row < 50; ++row)
            every[static_cast<std::size_t>(row)] = row;
        QTest::newRow("every row") << 50 << every;
    }
    void aRemovalOfASelectionTakesExactlyItsRows()
    {
        QFETCH(int, count);
        QFETCH(std::vector<int>, selected);
        TFDB fdb;
        const std::vector<std::string> paths = numberedPaths(count);
        for (const auto& path : paths)
            fdb.Add(path);
        TFilesDlg dlg(nullptr, fdb);
        dlg.SetPaths(paths);
        int told = 0;
        dlg.SongsLeft = [&] { ++told; };
        // In an order of their own: the selection's ranges come in the order they were made.
        std::vector<int> shuffled(selected.rbegin(), selected.rend());
        select(dlg.lst, shuffled);
        dlg.remove_btn->click();
        const std::set<int> gone(selected.begin(), selected.end());
        QStringList expectedRows;
        std::vector<std::string> expectedFiles;
        for (int i = 0; i < count; ++i)
            if (gone.count(i) == 0) {
                expectedRows << QString::fromStdString(paths[static_cast<std::size_t>(i)]);
                expectedFiles.push_back(paths[static_cast<std::size_t>(i)]);
            }
        QCOMPARE(listRows(dlg.lst), expectedRows);
        QCOMPARE(fdb.Files(), expectedFiles);
        for (int i = 0; i < fdb.Count(); ++i)
            QCOMPARE(fdb.IndexOf(fdb.GetPath(i)), i);
        QCOMPARE(told, 1);
        QVERIFY(!dlg.lst->selectionModel()->hasSelection());
    }

    // In the program: the rows removed leave the library and its tree in one step, and the
    // library file holds the rest while the dialog is still open.
    void theLibraryFileLosesTheRemovedSongsWhileTheDialogStaysOpen()
    {
        Fixture f;
        for (int i = 0; i < 6; ++i)
            f.song("Artist " + std::to_string(i % 2), "Album", "Song " + std::to_string(i));
        InstallEditorDialogs(*f.dlg);
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 6);
        std::vector<std::string> before;
        f.dlg->FDB().GetAll(before);
        std::set<std::string> savedWhileOpen;
        std::set<std::string> removed;
        whenModal<TFilesDlg>([&](TFilesDlg* dlg) {
            select(dlg->lst, {1, 2, 4});
            for (int row : {1, 2, 4})
                removed.insert(before[static_cast<std::size_t>(row)]);
            dlg->remove_btn->click();
            for (const std::string& text : SplitLibraryLines(test::readFile(f.libraryFile()))) {
                LibraryLine line;
                if (ParseLibraryLine(text, line)) savedWhileOpen.insert(line.path);
            }
            dlg->close_btn->click();
        });
        f.dlg->files_btnClick();
        std::set<std::string> kept(before.begin(), before.end());
        for (const std::string& path : removed)
            kept.erase(path);
        QCOMPARE(savedWhileOpen, kept);
        QCOMPARE(f.dlg->FDB().Count(), 3);
        QCOMPARE(f.dlg->Tree().CountAtLevel(kSongLevel), 3);
        std::set<std::string> inTree;
        f.dlg->Tree().ForEach([&](const LibraryNode& node) {
            if (node.level == kSongLevel) inTree.insert(f.dlg->FDB().GetPath(node.data));
        });
        QCOMPARE(inTree, kept);
    }

    // A Remove from a large library lets the event loop turn while the library and the tree drop
    // the songs (a timer set just before the click fires before the click ends), and still ends
    // as before: the rows and the songs gone, every song of the tree on its path, told once.
    void aRemovalFromALargeLibraryTurnsTheEventLoop_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("one row") << 1 << 1;
        QTest::newRow("ten rows") << 1 << 10;
        QTest::newRow("all rows but one") << 1 << kLargeLibrary - 1;
    }
    void aRemovalFromALargeLibraryTurnsTheEventLoop()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        // Artists of one album of one song, each path's song; the library's tree as the main
        // window's follows it.
        TFDB fdb;
        LibraryTree tree;
        const std::vector<std::string> paths = numberedPaths(kLargeLibrary);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            fdb.Add(paths[i]);
            LibraryNode* artist = tree.AppendNode(nullptr, "Artist " + std::to_string(i));
            tree.AppendNode(tree.AppendNode(artist, "Album"), paths[i])->data = static_cast<int>(i);
        }
        fdb.ClearPending();
        fdb.OnDelete = [&](int index, const TFDB::BetweenSlices& turn) { tree.FDBDelete(index, turn); };
        fdb.OnDeleteMany = [&](const std::vector<int>& indexes, const TFDB::BetweenSlices& turn) {
            tree.FDBDeleteMany(indexes, turn);
        };
        TFilesDlg dlg(nullptr, fdb);
        dlg.SetPaths(paths);
        int told = 0;
        dlg.SongsLeft = [&] { ++told; };
        dlg.lst->selectionModel()->select(
            QItemSelection(dlg.lst->model()->index(first, 0), dlg.lst->model()->index(last, 0)),
            QItemSelectionModel::Select);
        bool turned = false;
        QTimer::singleShot(0, &dlg, [&] { turned = true; });
        dlg.remove_btn->click();
        QVERIFY(turned);
        QCOMPARE(told, 1);
        const int left = kLargeLibrary - (last - first + 1);
        QCOMPARE(rowCount(dlg.lst), left);
        QCOMPARE(fdb.Count(), left);
        QCOMPARE(tree.CountAtLevel(kArtistLevel), left);
        QCOMPARE(tree.CountAtLevel(kSongLevel), left);
        int row = 0;
        tree.ForEach([&](const LibraryNode& node) {
            if (node.level != kSongLevel) return;
            QCOMPARE(fdb.GetPath(node.data), node.text);
            QCOMPARE(node.data, row++);
        });
        QCOMPARE(fdb.GetPath(0), paths[0]);
        if (last + 1 < kLargeLibrary) QCOMPARE(fdb.IndexOf(paths[static_cast<std::size_t>(last) + 1]), 1);
        QCOMPARE(listRows(dlg.lst).first(), QString::fromStdString(paths[0]));
    }

    void resetEmptiesListAndLibrary()
    {
        TFDB fdb;
        fdb.Add("/a.mp3");
        fdb.Add("/b.mp3");
        TFilesDlg dlg(nullptr, fdb);
        dlg.SetPaths({"/a.mp3", "/b.mp3"});
        dlg.reset_btn->click();
        QCOMPARE(rowCount(dlg.lst), 0);
        QCOMPARE(fdb.Count(), 0);
        QCOMPARE(dlg.windowTitle(), QString("Files Selection"));
    }

    // A Reset frees the old library's paths and hash index, and the list's copy of the paths,
    // beside the event loop: on a large library the window answers meanwhile, before the empty
    // library is saved. A Reset quick enough to need no turn is not held to one.
    void resetOfALargeLibraryLetsTheWindowAnswer()
    {
        constexpr int kSongs = 300000;
        TFDB fdb;
        fdb.Reserve(kSongs);
        std::vector<std::string> paths;
        paths.reserve(kSongs);
        for (int i = 0; i < kSongs; ++i) {
            paths.push_back("/music/an artist of some name " + std::to_string(i) + "/an album title/01 a song " +
                            std::to_string(i) + ".mp3");
            fdb.Add(paths.back());
        }
        TFilesDlg dlg(nullptr, fdb);
        dlg.SetPaths(std::move(paths));
        bool saved = false;
        int turnsBeforeSave = 0;
        dlg.SongsLeft = [&] { saved = true; };
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, [&] {
            if (!saved) ++turnsBeforeSave;
        });
        ticker.start();
        const auto started = std::chrono::steady_clock::now();
        dlg.reset_btn->click();
        const auto took = std::chrono::steady_clock::now() - started;
        ticker.stop();
        QVERIFY(saved);
        QCOMPARE(fdb.Count(), 0);
        QCOMPARE(fdb.IndexOf("/music/an artist of some name 0/an album title/01 a song 0.mp3"), -1);
        QCOMPARE(rowCount(dlg.lst), 0);
        if (took >= std::chrono::milliseconds(100))
            QVERIFY2(turnsBeforeSave > 0,
                     qPrintable(QString("no turn in %1 ms")
                                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
        else
            qInfo("Reset took %d ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
};

SV_QTEST_MAIN(FilesDlgTest)
#include "files_dlg_qtest.moc"
