// The theme nexus tells its listeners once per style or palette change of the application.
#include "components/visual/theme_nexus.h"

#include "support/qtest_main.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <QtTest>

namespace sv {

class ThemeNexusTest : public QObject
{
    Q_OBJECT

private slots:
    void toldOncePerChange()
    {
        // Two shown top-level windows both receive the application change, yet the spy must still
        // see a single signal.
        QWidget a, b;
        a.show();
        b.show();
        TThemeNexus nexus;
        QVERIFY(nexus.ThemesAvailable());
        QSignalSpy spy(&nexus, &TThemeNexus::ThemeChanged);

        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, QColor(12, 34, 56));
        QApplication::setPalette(palette);
        // QTRY_COMPARE processes events until the signal arrives; the short wait afterwards checks
        // that no second signal follows for the same change.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(nexus.Palette().color(QPalette::Window), QColor(12, 34, 56));
        QTest::qWait(20);
        QCOMPARE(spy.count(), 1);

        // A widget's own palette is no desktop change.
        QPalette own = a.palette();
        own.setColor(QPalette::Window, Qt::red);
        a.setPalette(own);
        QTest::qWait(20);
        QCOMPARE(spy.count(), 1);

        // Picks the last installed style whose name differs from the current one, compared without
        // case, because style keys and name() may differ in case.
        const QStringList styles = QStyleFactory::keys();
        const QString current = QApplication::style()->name();
        QString other;
        for (const QString& key : styles)
            if (key.compare(current, Qt::CaseInsensitive) != 0) other = key;
        if (other.isEmpty()) QSKIP("only one style installed");
        QApplication::setStyle(other);
        QTRY_VERIFY(spy.count() >= 2);
        QCOMPARE(nexus.StyleName().toLower(), other.toLower());
        // ChangeCount must equal the number of signals emitted across the palette and style
        // changes.
        QCOMPARE(nexus.ChangeCount(), spy.count());
    }

    void processWideNexusExists()
    {
        // ThemeNexus() gives one instance for the whole process: the same non-null pointer on
        // every call.
        QVERIFY(ThemeNexus() != nullptr);
        QCOMPARE(ThemeNexus(), ThemeNexus());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::ThemeNexusTest)
#include "theme_nexus_qtest.moc"
