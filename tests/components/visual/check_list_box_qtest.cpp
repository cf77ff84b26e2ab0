// Check-list box: check marks by row, double-click with its row, bulk selection and removal,
// and the extension layer's hint colour and dialog-code helpers.
#include "components/visual/check_list_box.h"

#include <QTest>

using namespace sv;

class CheckListBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void checkMarksByIndex()
    {
        TVcCheckListBox box;
        box.SetItemHeight(13);
        for (const char* text : {"a", "b", "c"})
            box.AddItem(text);
        QCOMPARE(box.Count(), 3);
        QVERIFY(!box.Checked(1));
        box.SetChecked(1, true);
        QVERIFY(box.Checked(1));
        QVERIFY(!box.Checked(0));
        QVERIFY(!box.Checked(7)); // off the rows
        box.SetChecked(7, true);
        QCOMPARE(box.ItemText(2), QString("c"));
    }

    void doubleClickGivesTheRow()
    {
        TVcCheckListBox box;
        for (const char* text : {"a", "b", "c"})
            box.AddItem(text);
        box.resize(200, 200);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        int row = -2;
        box.OnDblClick = [&](TVcCheckListBox*, int index) { row = index; };
        const QRect rect = box.visualItemRect(box.item(1));
        QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 5, rect.center().y()));
        QCOMPARE(row, 1);
    }

    void removeSelected()
    {
        TVcCheckListBox box;
        for (const char* text : {"a", "b", "c", "d"})
            box.AddItem(text);
        box.SelectEveryItem(); // single selection: nothing
        QCOMPARE(box.selectedItems().size(), 0);
        box.setCurrentRow(0);
        box.RemoveSelectedItems();
        QCOMPARE(box.Count(), 3);
        QCOMPARE(box.currentRow(), 0);
        box.setCurrentRow(2);
        box.RemoveSelectedItems();
        QCOMPARE(box.currentRow(), 1);
        box.SetMultiSelect(true);
        box.SelectEveryItem();
        box.RemoveSelectedItems();
        QCOMPARE(box.Count(), 0);
    }

    void hintColourFollowsTheParent()
    {
        QWidget parent;
        parent.setProperty(kHintColorProperty, 0x0000FFu); // red
        auto* box = new TVcCheckListBox(&parent);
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
};

QTEST_MAIN(CheckListBoxTest)
#include "check_list_box_qtest.moc"
