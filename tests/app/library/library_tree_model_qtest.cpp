// The Qt model over the library tree stays consistent through inserts, removals, updates and
// sorts (checked by Qt's own model tester).
#include "app/library/library_tree_model.h"

#include "support/qtest_main.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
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
};

} // namespace sv

SV_QTEST_MAIN(sv::LibraryTreeModelTest)
#include "library_tree_model_qtest.moc"
