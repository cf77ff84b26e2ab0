// The extension layer: hint colour deferring to the parent, key and dialog-code conversion,
// the flat border's colours, and mouse enter/leave events.
#include "components/visual/vc_ex_control.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <QToolTip>

using namespace sv;

class VcExControlTest : public QObject
{
    Q_OBJECT

private slots:
    void hintColourFollowsTheParent()
    {
        QWidget parent;
        parent.setProperty(kHintColorProperty, 0x0000FFu); // red
        auto* box = new TVcExControl<QListWidget>(&parent);
        QCOMPARE(box->EffectiveHintColor(), QColor(255, 0, 0));
        box->SetHintColor(clNone);
        QCOMPARE(box->EffectiveHintColor(),
                 QToolTip::palette().color(QPalette::Inactive, QPalette::ToolTipBase));
        box->SetHintColor(0xFF0000); // blue
        QCOMPARE(box->EffectiveHintColor(), QColor(0, 0, 255));
    }

    void keyAndDialogCodes()
    {
        QCOMPARE(ShiftToKeyFlags(vcShift | vcCtrl), 0x18000000u);
        QCOMPARE(ShiftToKeyFlags(vcAlt), 0x20000000u);
        const std::uint32_t code = 0x0004 | 0x0080 | 0x2000;
        QCOMPARE(DialogCodeToFlags(code), unsigned(dcWantAllKeys | dcWantChars | dcButton));
        QCOMPARE(FlagsToDialogCode(DialogCodeToFlags(code) | dcNative), code);
    }

    void flatBorderColours()
    {
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        DrawFlatBorder(painter, image.rect(), QColor(Qt::green), false);
        painter.end();
        QCOMPARE(QColor(image.pixel(0, 5)), QColor(128, 128, 128));
        QCOMPARE(QColor(image.pixel(1, 5)), QColor(Qt::green));
        QPainter again(&image);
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
        QCOMPARE(events, (QStringList{"enter over", "leave"}));
    }
};

QTEST_MAIN(VcExControlTest)
#include "vc_ex_control_qtest.moc"
