// Window helpers: fitting a path into a width and finding a dialog's owner window.
#include "components/visual/window_utils.h"

#include "support/qtest_main.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <QWidget>

using namespace sv;

// Test class whose private slots each run as one case; the macro below builds the test executable
// around it and the moc include supplies its meta-object code.
class WindowUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void textThatFitsIsUnchanged()
    {
        const QFontMetrics metrics(QApplication::font());
        const QString path = "/home/ann/Music";
        // The width is exactly the path's own advance, so this is the boundary case where the text
        // just fits, and it must come back untouched.
        QCOMPARE(MinimizeText(path, metrics, metrics.horizontalAdvance(path)), path);
    }

    void pathKeepsStartAndLastPart()
    {
        const QFontMetrics metrics(QApplication::font());
        const QString path = "/home/ann/Music/Some Artist/Some Album/Covers";
        // The width is that of the expected short form, so the middle folders must be replaced by
        // an ellipsis while the leading part and the last folder are kept.
        const int width = metrics.horizontalAdvance("/home/ann/\u2026/Covers");
        const QString fitted = MinimizeText(path, metrics, width);
        QVERIFY(fitted.startsWith("/home"));
        QVERIFY(fitted.endsWith("\u2026/Covers"));
        // Whatever form is chosen, its pixel advance must not exceed the width given.
        QVERIFY(metrics.horizontalAdvance(fitted) <= width);
    }

    void veryNarrowStillFits()
    {
        const QFontMetrics metrics(QApplication::font());
        const QString path = "/home/ann/Music/A very long last folder name";
        // Too narrow even for the start plus the long last folder, so only the width limit is
        // checked, not the shape.
        const int width = metrics.horizontalAdvance("/home/ann");
        QVERIFY(metrics.horizontalAdvance(MinimizeText(path, metrics, width)) <= width);
    }

    void ownerWindow()
    {
        QWidget window;
        auto* child = new QWidget(&window);
        // A child widget's owner is the window it belongs to.
        QCOMPARE(DialogOwnerWindow(child), &window);
        QObject plain;
        // An object that is not a widget, and a null pointer, both fall back to the application's
        // active window.
        QCOMPARE(DialogOwnerWindow(&plain), QApplication::activeWindow());
        QCOMPARE(DialogOwnerWindow(nullptr), QApplication::activeWindow());
    }
};

SV_QTEST_MAIN(WindowUtilsTest)
#include "window_utils_qtest.moc"
