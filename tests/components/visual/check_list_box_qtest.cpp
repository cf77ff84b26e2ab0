// Check-list box: check marks by row, double-click with its row, bulk selection and removal.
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
};

QTEST_MAIN(CheckListBoxTest)
#include "check_list_box_qtest.moc"
