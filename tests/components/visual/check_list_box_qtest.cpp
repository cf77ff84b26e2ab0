// Check-list box: check marks by row, double-click with its row, bulk selection and removal.
#include "components/visual/check_list_box.h"

#include "support/qtest_main.h"

#include <QTest>

using namespace sv;

// Each slot builds its own box, so no check marks, items or handlers carry over from one test to
// the next.
class CheckListBoxTest : public QObject
{
    Q_OBJECT

private slots:
    // Rows are addressed by index. An index past the last row reads as unchecked, and setting it
    // must leave the three rows as they were.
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
        // Row 7 of three rows is off the list and reads unchecked.
        QVERIFY(!box.Checked(7)); // off the rows
        // The only check afterwards is that the third row still reads "c", so a mark on a missing
        // row must not add a row or move one.
        box.SetChecked(7, true);
        QCOMPARE(box.ItemText(2), QString("c"));
    }

    // OnClickCheck fires only for a check-state change made on the item itself, as a click would
    // make it. SetChecked and SetItemText do not count as clicks.
    void onlyAClickOnACheckBoxIsAClick()
    {
        TVcCheckListBox box;
        QList<int> clicked;
        box.OnClickCheck = [&](TVcCheckListBox*, int index) { clicked << index; };
        box.AddItem("a");
        box.AddItem("b");
        box.SetChecked(0, true);
        box.SetItemText(1, "c");
        // Neither checking row 0 in code nor renaming row 1 reached the handler.
        QVERIFY(clicked.isEmpty());
        box.item(1)->setCheckState(Qt::Checked); // what a click on the box does
        QCOMPARE(clicked, QList<int>{1});
    }

    // The box is shown and exposed first so that visualItemRect gives the real place of row 1 to
    // aim the double click at.
    void doubleClickGivesTheRow()
    {
        TVcCheckListBox box;
        for (const char* text : {"a", "b", "c"})
            box.AddItem(text);
        box.resize(200, 200);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Starts at -2 so that a handler that was never called, or one that reported -1, both fail
        // the check.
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
        // With single selection, SelectEveryItem selects no rows.
        box.SelectEveryItem(); // single selection: nothing
        QCOMPARE(box.selectedItems().size(), 0);
        box.setCurrentRow(0);
        // Only the current row 0 is removed, which leaves three rows with row 0 still current.
        box.RemoveSelectedItems();
        QCOMPARE(box.Count(), 3);
        QCOMPARE(box.currentRow(), 0);
        box.setCurrentRow(2);
        // Row 2 is now the last of three rows, so removing it leaves two rows with the current row
        // moved back to index 1.
        box.RemoveSelectedItems();
        QCOMPARE(box.currentRow(), 1);
        box.SetMultiSelect(true);
        box.SelectEveryItem();
        box.RemoveSelectedItems();
        QCOMPARE(box.Count(), 0);
    }

    // Ctl3D starts on. Turning hot tracking on clears it, and after that it is on only while the
    // pointer is over the box.
    void hotTrackingFollowsTheMouse()
    {
        QWidget window;
        auto* box = new TVcCheckListBox(&window);
        auto* beside = new QWidget(&window);
        box->setGeometry(0, 0, 100, 100);
        beside->setGeometry(120, 0, 100, 100);
        window.resize(220, 100);
        QVERIFY(box->Ctl3D());
        box->SetHotTrack(true);
        QVERIFY(!box->Ctl3D());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Through the window, as the platform reports the pointer, so enter and leave follow.
        QWindow* handle = window.windowHandle();
        const QPoint overBox(40, 40);
        const QPoint overBeside(170, 50);
        // Starting beside the box puts it in a known "not over" state. QTRY_VERIFY waits because
        // enter and leave arrive through the event loop.
        QTest::mouseMove(handle, overBeside);
        QTRY_VERIFY(!box->MouseOver());
        QVERIFY(!box->Ctl3D());
        QTest::mouseMove(handle, overBox);
        QTRY_VERIFY(box->MouseOver());
        QVERIFY(box->Ctl3D());
        QTest::mouseMove(handle, overBeside);
        QTRY_VERIFY(!box->MouseOver());
        QVERIFY(!box->Ctl3D());
        // Without hot tracking the border stays as it is.
        box->SetHotTrack(false);
        // MouseOver still follows the pointer, but Ctl3D now stays off.
        QTest::mouseMove(handle, overBox);
        QTRY_VERIFY(box->MouseOver());
        QVERIFY(!box->Ctl3D());
    }

    // OnItemDrawing is called once per row, in row order, with the box, the row and the rectangle
    // that row is painted in.
    void itemDrawingComesBeforeEachRow()
    {
        TVcCheckListBox box;
        for (const char* text : {"a", "b"})
            box.AddItem(text);
        box.resize(150, 100);
        QList<int> rows;
        QList<QRect> rects;
        box.OnItemDrawing = [&](TVcCheckListBox* control, int index, QRect rect, QStyle::State) {
            QCOMPARE(control, &box);
            rows << index;
            rects << rect;
        };
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Clearing the lists here counts only the paint that grab triggers, not the paint from
        // showing the box.
        rows.clear();
        rects.clear();
        box.grab();
        QCOMPARE(rows, (QList<int>{0, 1}));
        QCOMPARE(rects.at(1), box.visualItemRect(box.item(1)));
    }

    void movingTheWindowCancelsTheSelection()
    {
        QWidget window;
        auto* box = new TVcCheckListBox(&window);
        int cancels = 0;
        box->OnSelectCancel = [&](QObject*) { ++cancels; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        cancels = 0;
        // Moving the box inside its window must call OnSelectCancel exactly once.
        box->move(30, 40);
        QCOMPARE(cancels, 1);
    }
};

SV_QTEST_MAIN(CheckListBoxTest)
#include "check_list_box_qtest.moc"
