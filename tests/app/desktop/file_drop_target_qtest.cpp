// Files dropped on a window: every name enters the list, the handler runs once per drop.
#include "app/desktop/file_drop_target.h"

#include "common/klog.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QtTest>

namespace sv {

namespace {

// A drop reaches the window only after a drag that entered it was accepted.
void dropOn(QWidget& window, QMimeData& data)
{
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
}

// Drop data as another program hands it over: the bytes of its "text/uri-list" as it sent them
// (QMimeData::setData would read them as URLs first, as a drag inside the program does).
class ForeignDropData : public QMimeData
{
public:
    explicit ForeignDropData(QByteArray uriList) : uriList_(std::move(uriList)) {}
    QStringList formats() const override { return {kUriList}; }
    bool hasFormat(const QString& format) const override { return format == kUriList; }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override
    {
        return format == kUriList ? QVariant(uriList_) : QVariant();
    }

private:
    static inline const QString kUriList = QStringLiteral("text/uri-list");
    QByteArray uriList_;
};

} // namespace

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

    // A name that is not UTF-8 keeps its bytes, whether another program sends it
    // percent-encoded (as file managers do) or as the raw byte, or a drag inside the program
    // carries it.
    void namesThatAreNotUtf8KeepTheirBytes()
    {
        QWidget window;
        std::vector<std::string> list;
        int drops = 0;
        QVERIFY(RegisterFileDropTarget(&window, &list, [&] { ++drops; }) != nullptr);
        const struct
        {
            const char* what;
            QByteArray uriList;
            std::vector<std::string> paths;
        } cases[] = {
            {"percent-encoded",
             "file:///music/bad%E9name.flac\r\nfile:///music/caf%C3%A9%20x.mp3\r\n",
             {"/music/bad\xE9name.flac", "/music/caf\xC3\xA9 x.mp3"}},
            {"raw bytes",
             "file:///music/raw\xE9name.flac\r\nfile:///music/caf\xC3\xA9.mp3\r\n",
             {"/music/raw\xE9name.flac", "/music/caf\xC3\xA9.mp3"}},
            {"comment, local host, other scheme, NUL",
             "# from a file manager\r\nfile://localhost/music/a%E9.mp3\r\nhttps://example.com/x.mp3\r\n"
             "file:///music/cut%00short.mp3\r\n",
             {"/music/a\xE9.mp3"}},
        };
        for (const auto& c : cases) {
            list.clear();
            ForeignDropData data(c.uriList);
            dropOn(window, data);
            QVERIFY2(list == c.paths, c.what);
        }
        list.clear();
        QMimeData inside;
        inside.setUrls({QUrl::fromEncoded("file:///music/bad%E9name.flac")});
        dropOn(window, inside);
        QCOMPARE(list, std::vector<std::string>{"/music/bad\xE9name.flac"});
        QCOMPARE(drops, 4);
    }

    // A file URI that names another machine ("file://host/path") is no file of this one: it is
    // refused with a line in the log, never read as the local "//host/path" (that is
    // "/host/path"), so one file never enters the library under two names.
    void anotherMachinesFileIsRefusedAndLogged()
    {
        test::TempDir dir;
        TKLog log((dir / "t.log").string(), false, 100, true);
        QWidget window;
        std::vector<std::string> list;
        int drops = 0;
        QVERIFY(RegisterFileDropTarget(
                    &window, &list, [&] { ++drops; }, &log) != nullptr);
        ForeignDropData data("file://server/music/a.mp3\r\nfile://localhost/music/b.mp3\r\n"
                             "file:///music/c.mp3\r\nfile://LOCALHOST/music/d.mp3\r\n");
        dropOn(window, data);
        QCOMPARE(list, (std::vector<std::string>{"/music/b.mp3", "/music/c.mp3", "/music/d.mp3"}));
        QCOMPARE(drops, 1);
        QCOMPARE(log.ErrorCount(), 1);
        const auto lines = log.Lines();
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY2(lines.front().ends_with(
                     "\tNot added, the file is on another machine : file://server/music/a.mp3"),
                 lines.front().c_str());

        // Only refused files: nothing to add, the log still says why.
        list.clear();
        ForeignDropData remote("file://nas.local/share/x.flac\n");
        dropOn(window, remote);
        QVERIFY(list.empty());
        QCOMPARE(drops, 1);
        QCOMPARE(log.ErrorCount(), 2);
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::FileDropTargetTest)
#include "file_drop_target_qtest.moc"
