// The extension layer: hint colour deferring to the parent, key and dialog-code conversion,
// the flat border's colours, and mouse enter/leave events.
#include "components/visual/vc_ex_control.h"

#include "support/qtest_main.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <QToolTip>

using namespace sv;

// Tests for TVcExControl wrapped around QListWidget.
class VcExControlTest : public QObject
{
    Q_OBJECT

private slots:
    void hintColourFollowsTheParent()
    {
        QWidget parent;
        // Colour values are read with the low byte as red: 0x0000FF gives 255,0,0 and 0xFF0000
        // gives 0,0,255.
        parent.setProperty(kHintColorProperty, 0x0000FFu); // red
        auto* box = new TVcExControl<QListWidget>(&parent);
        // With no colour of its own, the control takes the parent's hint-colour property.
        QCOMPARE(box->EffectiveHintColor(), QColor(255, 0, 0));
        // clNone does not go back to the parent. It takes the inactive ToolTipBase colour of the
        // tool-tip palette.
        box->SetHintColor(clNone);
        QCOMPARE(box->EffectiveHintColor(),
                 QToolTip::palette().color(QPalette::Inactive, QPalette::ToolTipBase));
        box->SetHintColor(0xFF0000); // blue
        QCOMPARE(box->EffectiveHintColor(), QColor(0, 0, 255));
    }

    void keyAndDialogCodes()
    {
        // Each shift state maps to fixed high bits, and Shift with Ctrl combines into one value.
        QCOMPARE(ShiftToKeyFlags(vcShift | vcCtrl), 0x18000000u);
        QCOMPARE(ShiftToKeyFlags(vcAlt), 0x20000000u);
        const std::uint32_t code = 0x0004 | 0x0080 | 0x2000;
        // Each of the three code bits maps to one dc flag.
        QCOMPARE(DialogCodeToFlags(code), unsigned(dcWantAllKeys | dcWantChars | dcButton));
        // dcNative adds no bit to the code, so the round trip gives back exactly the three
        // original bits.
        QCOMPARE(FlagsToDialogCode(DialogCodeToFlags(code) | dcNative), code);
    }

    void flatBorderColours()
    {
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // With the last argument false, the outer ring is 128 grey and the ring inside it takes
        // the given colour.
        DrawFlatBorder(painter, image.rect(), QColor(Qt::green), false);
        painter.end();
        QCOMPARE(QColor(image.pixel(0, 5)), QColor(128, 128, 128));
        QCOMPARE(QColor(image.pixel(1, 5)), QColor(Qt::green));
        QPainter again(&image);
        // With true, both sampled rings take 0,56,115 and the given colour does not show at these
        // points.
        DrawFlatBorder(again, image.rect(), QColor(Qt::green), true);
        again.end();
        QCOMPARE(QColor(image.pixel(0, 5)), QColor(0, 56, 115));
        QCOMPARE(QColor(image.pixel(1, 5)), QColor(0, 56, 115));
    }
    void mouseEnterAndLeave()
    {
        TVcExControl<QListWidget> control;
        QStringList events;
        control.OnMouseEnter = [&](QObject*) { events << (control.MouseOver() ? "enter over" : "enter"); };
        control.OnMouseLeave = [&](QObject*) { events << (control.MouseOver() ? "leave over" : "leave"); };
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&control, &enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&control, &leave);
        // MouseOver is already set when OnMouseEnter runs and already cleared when OnMouseLeave
        // runs.
        QCOMPARE(events, (QStringList{"enter over", "leave"}));
    }

    void parentColourChangeFiresTheEvent()
    {
        QWidget parent;
        auto* control = new TVcExControl<QListWidget>(&parent);
        QList<QColor> seen;
        control->OnParentColorChange = [&](QObject*) { seen << parent.palette().color(QPalette::Window); };
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, QColor(10, 20, 30));
        parent.setPalette(palette);
        // One palette change on the parent gives one event, which sees the new Window colour.
        QCOMPARE(seen, (QList<QColor>{QColor(10, 20, 30)}));
        // The control's own palette is not its parent's colour.
        QPalette own = control->palette();
        own.setColor(QPalette::Base, Qt::yellow);
        control->setPalette(own);
        QCOMPARE(seen.size(), 1);
        // A new parent is a new parent colour, and the old parent no longer counts.
        QWidget other;
        control->setParent(&other);
        // Reparenting alone counts as a parent colour change.
        QCOMPARE(seen.size(), 2);
        parent.setPalette(QPalette(Qt::red));
        // Changes on the old parent are no longer reported after the move.
        QCOMPARE(seen.size(), 2);
        other.setPalette(QPalette(Qt::green));
        QCOMPARE(seen.size(), 3);
    }

    void hooksSeeRealEvents()
    {
        struct Probe : TVcExControl<QListWidget>
        {
            QStringList calls;
            // These let the test rewrite the dialog codes each time the control asks for them.
            unsigned removeFromCodes = 0;
            unsigned addToCodes = 0;
            // Large enough that every point passes until the test lowers it.
            int hitLimitX = 1 << 20;
            QWidget* previous = nullptr;
            QWidget* next = nullptr;
            using TVcExControl::TVcExControl;
            void HandleTextChange() override { calls << "text"; }
            void AdjustDialogCodes(unsigned& codes) override
            {
                // Clears bits, then sets bits, so one field can drop dcNative while the other adds
                // dcWantTab.
                codes = (codes & ~removeFromCodes) | addToCodes;
            }
            void AfterFocusGained(QWidget* from) override
            {
                previous = from;
                calls << "gained";
            }
            void AfterFocusLost(QWidget* to) override
            {
                next = to;
                calls << "lost";
            }
            bool AnswerHitTest(int x, int y) override
            {
                // Refuses any x at or past hitLimitX and otherwise defers to the base test.
                return x < hitLimitX && TVcExControl::AnswerHitTest(x, y);
            }
            bool AcceptsDialogChar(int key, unsigned shift) override
            {
                calls << QString("char %1 %2").arg(key).arg(shift);
                // Only K is taken as a dialog character.
                return key == Qt::Key_K;
            }
            bool PaintBackground(QPainter& painter, const QRect& rect) override
            {
                painter.fillRect(rect, Qt::magenta);
                return true;
            }
            void keyPressEvent(QKeyEvent* e) override
            {
                calls << QString("key %1").arg(e->key());
                // Calls on to the base class so the control still handles the key after logging
                // it.
                TVcExControl::keyPressEvent(e);
            }
        };
        QWidget window;
        auto* before = new QListWidget(&window);
        auto* probe = new Probe(&window);
        // The two widgets sit side by side, so Tab moves the focus from the plain list to the
        // probe.
        before->setGeometry(0, 0, 100, 100);
        probe->setGeometry(100, 0, 100, 100);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window is activated before focus is set, and QTRY waits until the focus has actually
        // arrived.
        window.activateWindow();
        before->setFocus();
        QTRY_VERIFY(before->hasFocus());

        // Tab moves the focus on while the codes are the base control's ...
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(probe->hasFocus());
        QCOMPARE(probe->previous, before);
        QTest::keyClick(probe, Qt::Key_Tab);
        QTRY_VERIFY(!probe->hasFocus());
        // next records whichever widget took the focus from the probe.
        QCOMPARE(probe->next, QApplication::focusWidget());
        QVERIFY(probe->calls.contains("lost"));
        // ... and stays in the control once it asks for Tab with the native flag removed.
        probe->setFocus();
        QTRY_VERIFY(probe->hasFocus());
        probe->removeFromCodes = dcNative;
        probe->addToCodes = dcWantTab;
        probe->calls.clear();
        // With dcWantTab and no dcNative, Tab reaches keyPressEvent and the focus stays in the
        // probe.
        QTest::keyClick(probe, Qt::Key_Tab);
        QVERIFY(probe->hasFocus());
        QCOMPARE(probe->calls, QStringList{QString("key %1").arg(Qt::Key_Tab)});
        // Arrows go to the control only while it wants them.
        probe->calls.clear();
        probe->removeFromCodes = dcNative | dcWantArrows;
        probe->addToCodes = 0;
        // With dcWantArrows removed, Down never reaches keyPressEvent.
        QTest::keyClick(probe, Qt::Key_Down);
        QVERIFY(probe->calls.isEmpty());
        probe->removeFromCodes = 0;
        QTest::keyClick(probe, Qt::Key_Down);
        QCOMPARE(probe->calls, QStringList{QString("key %1").arg(Qt::Key_Down)});

        // The dialog-character question comes with the shift state.
        probe->calls.clear();
        QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_K, Qt::AltModifier | Qt::ShiftModifier, "K");
        QApplication::sendEvent(probe, &shortcut);
        // Accepted because AcceptsDialogChar said yes for K. The Alt and Shift modifiers arrive as
        // vcAlt | vcShift.
        QVERIFY(shortcut.isAccepted());
        QCOMPARE(probe->calls, QStringList{QString("char %1 %2").arg(Qt::Key_K).arg(vcAlt | vcShift)});

        // The text hook follows the control's text.
        probe->calls.clear();
        // Changing the window title counts as a text change and calls HandleTextChange once.
        probe->setWindowTitle("renamed");
        QCOMPARE(probe->calls, QStringList{"text"});

        // A press the hit test declines does not reach the control.
        probe->addItem("row");
        probe->hitLimitX = 50;
        const QRect row = probe->visualItemRect(probe->item(0));
        // x 60 is past the limit of 50, so the press is declined and nothing is selected; the
        // press at x 10 passes and selects the row.
        QTest::mouseClick(probe->viewport(), Qt::LeftButton, {}, QPoint(60, row.center().y()));
        QVERIFY(probe->selectedItems().isEmpty());
        QTest::mouseClick(probe->viewport(), Qt::LeftButton, {}, QPoint(10, row.center().y()));
        QCOMPARE(probe->selectedItems().size(), 1);

        // The background hook paints under the rows.
        const QImage shot = probe->grab().toImage();
        // The pixel is sampled near the bottom, below the only row, where just the background hook
        // has painted.
        QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() - 10), QColor(Qt::magenta));
    }

    void hintWindowClassShowsTheHint()
    {
        QWidget parent;
        parent.setProperty(kHintColorProperty, 0x00FF00u); // green
        auto* control = new TVcExControl<QListWidget>(&parent);
        control->setToolTip("tip");
        QString shown;
        QColor colour;
        control->SetHintWindowClass([&](QWidget*, const QPoint&, const QString& text, const QColor& c) {
            shown = text;
            colour = c;
        });
        // A tool-tip help event passes the tool-tip text and the parent's hint colour to the
        // callback set by SetHintWindowClass.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), QPoint(105, 105));
        QApplication::sendEvent(control, &help);
        QCOMPARE(shown, QString("tip"));
        QCOMPARE(colour, QColor(0, 255, 0));
    }
};

SV_QTEST_MAIN(VcExControlTest)
#include "vc_ex_control_qtest.moc"
