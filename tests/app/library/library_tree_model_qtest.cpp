// The Qt model over the library tree stays consistent through inserts, removals, updates and
// sorts (checked by Qt's own model tester), and a view over it never reads a freed node.
#include "app/library/library_tree_model.h"

#include "support/qtest_main.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

namespace sv {

class LibraryTreeModelTest : public QObject
{
    Q_OBJECT

private slots:
    void followsTheTree()
    {
        LibraryTree tree;
        LibraryTreeModel model(tree);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        LibraryNode* artist = tree.AddTreeNode(nullptr, "Artist");
        LibraryNode* album = tree.AddTreeNode(artist, "Album");
        LibraryNode* song = tree.AddTreeNode(album, "Song");
        song->data = 7;
        QCOMPARE(inserted.count(), 3);
        const QModelIndex a = model.index(0, 0);
        const QModelIndex s = model.index(0, 0, model.index(0, 0, a));
        QCOMPARE(s.data().toString(), QString("Song"));
        QCOMPARE(s.data(LibraryTreeModel::DataRole).toInt(), 7);
        QCOMPARE(s.data(LibraryTreeModel::LevelRole).toInt(), 2);
        QCOMPARE(model.NodeAt(s), song);
        QCOMPARE(model.IndexOf(song), s);

        tree.BeginUpdate();
        for (int i = 0; i < 5; ++i)
            tree.AddTreeNode(tree.AddTreeNode(tree.AddTreeNode(nullptr, "A" + std::to_string(i)), "L"), "S")
                ->data = i;
        tree.EndUpdate();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 6);

        tree.FDBDelete(7); // the song, then its album and artist
        QCOMPARE(removed.count(), 3);
        QCOMPARE(model.rowCount(), 5);
        tree.Sort([](const LibraryNode& x, const LibraryNode& y) { return x.text.compare(y.text); });
        QCOMPARE(model.index(0, 0).data().toString(), QString("A0"));
        tree.FDBDeleteMany({0, 1});
        QCOMPARE(model.rowCount(), 3);
        tree.Clear();
        QCOMPARE(model.rowCount(), 0);
    }

    // A large top level reaches the view in steps, one per turn of the event loop; changes among
    // the artists not shown yet stay unseen until their step, and IndexOf shows them at once.
    void aLargeTopLevelIsShownInSteps()
    {
        constexpr int step = LibraryTreeModel::kArtistsPerStep;
        constexpr int artists = 2 * step + 5;
        LibraryTree tree;
        LibraryTreeModel model(tree);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto fill = [&tree] {
            tree.BeginUpdate();
            for (int i = 0; i < artists; ++i)
                tree.AppendNode(tree.AppendNode(tree.AppendNode(nullptr, "A" + std::to_string(i)), "L"), "S")
                    ->data = i;
            tree.EndUpdate();
        };
        fill();
        QCOMPARE(model.rowCount(), step);
        QVERIFY(!model.index(step, 0).isValid());

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        LibraryNode* last = tree.AppendNode(nullptr, "last"); // among the artists not shown
        tree.AppendNode(tree.Root().children[step + 1].get(), "another album");
        tree.DeleteNode(tree.Root().children[step + 2].get());
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(model.rowCount(), step);
        tree.AddTreeNode(nullptr, "first"); // among those shown: the view sees it at once
        tree.DeleteNode(tree.Root().children[1].get());
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model.rowCount(), step);

        QTRY_COMPARE(model.rowCount(), static_cast<int>(tree.Artists().size()));
        QVERIFY(inserted.count() >= 3); // the two steps left came apart
        QCOMPARE(model.IndexOf(last).row(), model.rowCount() - 1);
        QCOMPARE(model.index(model.rowCount() - 1, 0).data().toString(), QString("last"));

        // A reset never shows fewer artists than the view has held.
        tree.Sort([](const LibraryNode& x, const LibraryNode& y) { return y.text.compare(x.text); });
        QCOMPARE(model.rowCount(), static_cast<int>(tree.Artists().size()));

        // IndexOf of an artist not shown yet shows them all first.
        tree.Clear();
        fill();
        QCOMPARE(model.rowCount(), step);
        const LibraryNode* song = tree.Artists().back()->children.front()->children.front().get();
        const QModelIndex index = model.IndexOf(song);
        QCOMPARE(model.rowCount(), artists);
        QCOMPARE(model.NodeAt(index), song);
        QCOMPARE(index.data(LibraryTreeModel::DataRole).toInt(), artists - 1);
    }

    // An update may stay open across turns of the event loop: the view, told of the reset when
    // it began, still holds the nodes it showed, its current and selected ones among them. Songs
    // whose nodes leave then (read again, removed, or the whole tree cleared), and the albums
    // and artists left empty, stay readable until the view has learnt the new tree.
    void aViewReadsNoFreedNodeWhileAnUpdateIsOpen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("song nodes dropped") << "drop";
        QTest::newRow("songs removed") << "remove";
        QTest::newRow("song deleted") << "delete";
        QTest::newRow("tree cleared") << "clear";
    }
    void aViewReadsNoFreedNodeWhileAnUpdateIsOpen()
    {
        QFETCH(QString, change);
        LibraryTree tree;
        LibraryTreeModel model(tree);
        tree.BeginUpdate();
        int index = 0; // A0 0, A1 1, B0 2, B1 3
        for (const char* artist : {"A", "B"}) {
            LibraryNode* album = tree.AppendNode(tree.AppendNode(nullptr, artist), std::string("L") + artist);
            for (int i = 0; i < 2; ++i)
                tree.AppendNode(album, artist + std::to_string(i))->data = index++;
        }
        tree.EndUpdate();
        QTreeView view;
        view.setModel(&model);
        view.expandAll();
        view.resize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const LibraryNode* song = tree.Artists().front()->children.front()->children.back().get();
        view.setCurrentIndex(model.IndexOf(song));
        QVERIFY(view.selectionModel()->isSelected(view.currentIndex()));

        tree.BeginUpdate();
        if (change == "drop")
            tree.DropSongNodes({0, 1});
        else if (change == "remove")
            tree.FDBDeleteMany({0, 1});
        else if (change == "delete")
            tree.FDBDelete(1);
        else
            tree.Clear();
        // A turn of the event loop: the view paints and answers questions about what it shows.
        view.viewport()->repaint();
        QCOMPARE(view.currentIndex().data().toString(), QString("A1"));
        QCOMPARE(view.currentIndex().parent().data().toString(), QString("LA"));
        QVERIFY(view.selectionModel()->isSelected(view.currentIndex()));
        QCOMPARE(tree.CountAtLevel(kSongLevel), change == "clear" ? 0 : change == "delete" ? 3 : 2);
        tree.EndUpdate();

        QVERIFY(!view.currentIndex().isValid());
        QCOMPARE(model.rowCount(), change == "clear" ? 0 : change == "delete" ? 2 : 1);
        view.viewport()->repaint();
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::LibraryTreeModelTest)
#include "library_tree_model_qtest.moc"
