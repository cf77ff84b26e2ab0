// Files dropped on a window: every name enters the list, the handler runs once per drop.
#include "app/desktop/file_drop_target.h"

#include "support/qtest_main.h"

#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QtTest>

namespace sv {

class FileDropTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void dropOfThreeFiles()
    {
        QWidget window;
        std::vector<std::string> list;
        int drops = 0;
        QVERIFY(RegisterFileDropTarget(&window, &list, [&] { ++drops; }) != nullptr);
        QVERIFY(window.acceptDrops());
        QVERIFY(RegisterFileDropTarget(nullptr, &list, {}) == nullptr);

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/music/a.mp3"), QUrl::fromLocalFile("/music/b c.ogg"),
                      QUrl::fromLocalFile("/music/dir"), QUrl("https://example.com/x.mp3")});
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QDragMoveEvent moveOnly(QPoint(2, 2), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &moveOnly);
        QVERIFY(!moveOnly.isAccepted());
        QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        QCOMPARE(list, (std::vector<std::string>{"/music/a.mp3", "/music/b c.ogg", "/music/dir"}));
        QCOMPARE(drops, 1);

        QMimeData empty;
        QDropEvent none(QPointF(2, 2), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &none);
        QCOMPARE(drops, 1);

        QVERIFY(RevokeFileDropTarget(&window));
        QVERIFY(!RevokeFileDropTarget(&window));
        QVERIFY(!window.acceptDrops());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::FileDropTargetTest)
#include "file_drop_target_qtest.moc"
