// The tree view: check marks through GetTreeNodeChecked / SetTreeNodeChecked with their event,
// the selected node's absolute index and the row height.
#include "components/visual/tree_view.h"

#include "support/qtest_main.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTabWidget>

#include <QTest>
#include <algorithm>

using namespace sv;

// Qt Test fixture whose private slots each build their own TVcTreeView, so no tree state carries
// from one test to the next.
class TreeViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Checks that SetTreeNodeChecked changes the mark, fires OnNodeCheckedChange only on a real
    // change, and stays silent while CheckEventsDisabled is set.
    void setTreeNodeCheckedOnAPlainTreeFiresTheEvent()
    {
        TVcTreeView plain;
        plain.SetCheckboxes(true);
        TVcTreeNode* node = plain.AddNode(nullptr, "x");
        int fired = 0;
        plain.OnNodeCheckedChange = [&](TVcTreeView*, TVcTreeNode*) { ++fired; };
        SetTreeNodeChecked(node, true);
        QVERIFY(GetTreeNodeChecked(node));
        // A checked node reports state index 2.
        QCOMPARE(node->StateIndex(), 2);
        // Setting the state it already has must not fire a second event, so the count stays at 1.
        SetTreeNodeChecked(node, true);
        QCOMPARE(fired, 1);
        // With CheckEventsDisabled set, the mark still changes, as the last check shows, but the
        // handler is not called.
        plain.CheckEventsDisabled = true;
        SetTreeNodeChecked(node, false);
        QCOMPARE(fired, 1);
        QVERIFY(!node->Checked());
    }

    // Covers ItemIndex, which counts nodes in absolute order with children included, and
    // ItemHeight's fallback.
    void itemIndexAndHeight()
    {
        TVcTreeView tree;
        // An empty tree has no selection, reported as -1.
        QCOMPARE(tree.ItemIndex(), -1);
        TVcTreeNode* a = tree.AddNode(nullptr, "a");
        tree.AddNode(a, "a1");
        TVcTreeNode* b = tree.AddNode(nullptr, "b");
        // The absolute index counts a as 0, its child a1 as 1 and b as 2. So index 2 selects b,
        // although b is only the second top-level node.
        tree.SetItemIndex(2);
        QCOMPARE(tree.Selected(), b);
        QCOMPARE(tree.ItemIndex(), 2);
        // -1 clears the selection.
        tree.SetItemIndex(-1);
        QCOMPARE(tree.ItemIndex(), -1);
        // A height of 0 is not kept; the tree falls back to 16.
        tree.SetItemHeight(0);
        QCOMPARE(tree.ItemHeight(), 16);
    }

    void spaceTogglesAPlainCheckBox()
    {
        TVcTreeView tree;
        tree.SetCheckboxes(true);
        TVcTreeNode* node = tree.AddNode(nullptr, "x");
        int fired = 0;
        tree.OnNodeCheckedChange = [&](TVcTreeView*, TVcTreeNode*) { ++fired; };
        // The tree is shown and the node made current so the key event has a target row.
        tree.show();
        tree.setCurrentItem(node);
        // Space on the current node toggles its mark and fires the event once, just as the setter
        // does.
        QTest::keyClick(&tree, Qt::Key_Space);
        QVERIFY(GetTreeNodeChecked(node));
        QCOMPARE(fired, 1);
        tree.SetCheckboxes(false);
        QVERIFY(!node->data(0, Qt::CheckStateRole).isValid()); // no box drawn without check boxes
    }

    // OnSelectionChanging gets the old node, the new node, the cause and an allowed flag. Clearing
    // the flag must keep the old selection for both mouse and keyboard moves.
    void selectionChangingMayRefuse()
    {
        TVcTreeView tree;
        TVcTreeNode* a = tree.AddNode(nullptr, "a");
        TVcTreeNode* b = tree.AddNode(nullptr, "b");
        tree.resize(200, 120);
        tree.show();
        // Waiting for exposure makes visualItemRect valid for the click below.
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        tree.setCurrentItem(a);
        QList<TVcNodeSelectCause> causes;
        // Captured by reference, so the handler's answer can be switched to allow later in the
        // test.
        bool allow = false;
        tree.OnSelectionChanging = [&](TVcTreeView*, TVcTreeNode* from, TVcTreeNode* to,
                                       TVcNodeSelectCause cause, bool& allowed) {
            QCOMPARE(from, a);
            QCOMPARE(to, b);
            causes << cause;
            allowed = allow;
        };
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(b).center());
        QCOMPARE(tree.Selected(), a);
        QVERIFY(!b->isSelected());
        // A click may ask more than once, so the test only requires that at least one call came
        // and that every call has the mouse cause.
        QVERIFY(!causes.isEmpty());
        QVERIFY(std::all_of(causes.begin(), causes.end(),
                            [](auto c) { return c == TVcNodeSelectCause::nscMouse; }));
        causes.clear();
        // Down from a would move to b. It is refused, and it asks exactly once, with the keyboard
        // cause.
        QTest::keyClick(&tree, Qt::Key_Down);
        QCOMPARE(tree.Selected(), a);
        QCOMPARE(causes, QList<TVcNodeSelectCause>{TVcNodeSelectCause::nscKeyboard});
        allow = true;
        QTest::keyClick(&tree, Qt::Key_Down);
        QCOMPARE(tree.Selected(), b);
    }

    // OnCustomDrawItem is called for every painted node, and leaving defaultDraw true only for a
    // makes no difference to which nodes are offered. Escape in the editor reports the node
    // through OnEditCancelled and leaves its text alone.
    void editCancelledAndCustomDraw()
    {
        TVcTreeView tree;
        TVcTreeNode* a = tree.AddNode(nullptr, "a");
        TVcTreeNode* b = tree.AddNode(nullptr, "b");
        tree.resize(200, 120);
        QList<TVcTreeNode*> drawn;
        tree.OnCustomDrawItem = [&](TVcTreeView*, TVcTreeNode* node, QStyle::State, bool& defaultDraw) {
            drawn << node;
            defaultDraw = node != b;
        };
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        // show already painted, so the list is cleared and the check rests only on the grab that
        // follows.
        drawn.clear();
        // Grabbing forces the viewport to paint, which calls the hook for each visible node.
        tree.viewport()->grab();
        QVERIFY(drawn.contains(a) && drawn.contains(b));

        TVcTreeNode* cancelled = nullptr;
        tree.OnEditCancelled = [&](TVcTreeView*, TVcTreeNode* node) { cancelled = node; };
        tree.setCurrentItem(a);
        // The tree starts read-only, so F2 opens no editor until SetReadOnly(false).
        QTest::keyClick(&tree, Qt::Key_F2); // read-only: no editor
        QVERIFY(tree.viewport()->findChild<QLineEdit*>() == nullptr);
        tree.SetReadOnly(false);
        QTest::keyClick(&tree, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        // The editor may appear only after further event processing, so QTRY polls until the line
        // edit exists.
        QTRY_VERIFY((editor = tree.viewport()->findChild<QLineEdit*>()) != nullptr);
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(cancelled, a);
        QCOMPARE(a->Text(), QString("a"));
    }

    // AddNode's third argument is the node's Data. Assign copies text, Data, check mark, bold,
    // brush and popup menu. MoveTo carries a node's sub-tree with it, and a node's own context
    // menu event shows its PopupMenu.
    void nodeAssignMoveAndPopupMenu()
    {
        TVcTreeView tree;
        tree.SetCheckboxes(true);
        TVcTreeNode* a = tree.AddNode(nullptr, "a", 7);
        TVcTreeNode* b = tree.AddNode(nullptr, "b");
        TVcTreeNode* c = tree.AddNode(b, "c");
        a->SetChecked(true);
        a->SetBold(true);
        a->SetBrush(Qt::yellow);
        QMenu menu;
        menu.addAction("Open");
        a->PopupMenu = &menu;
        // The target is a fresh node with empty text, so every checked property must come from a.
        TVcTreeNode* copy = tree.AddNode(nullptr, "");
        copy->Assign(*a);
        QCOMPARE(copy->Text(), QString("a"));
        QCOMPARE(copy->Data, 7LL);
        QVERIFY(copy->Checked());
        QVERIFY(copy->Bold());
        QCOMPARE(copy->Brush().color(), QColor(Qt::yellow));
        QCOMPARE(copy->PopupMenu.data(), &menu);

        // A moved node keeps its check mark and its sub-tree.
        b->SetChecked(true);
        b->MoveTo(a, TVcTreeNode::AttachMode::AddChild);
        QCOMPARE(b->Parent(), a);
        QVERIFY(b->Checked());
        QCOMPARE(b->Child(0), c);
        // Insert puts c at a's level just before a, so c becomes the first top-level node.
        c->MoveTo(a, TVcTreeNode::AttachMode::Insert);
        QCOMPARE(tree.TopNode(0), c);
        // b is a's child after the first move, so this move would put a inside its own sub-tree.
        // It is refused and a stays at the top level.
        a->MoveTo(b, TVcTreeNode::AttachMode::AddChild); // not below itself
        QCOMPARE(a->Parent(), nullptr);

        // A right click over the node shows its own menu.
        tree.resize(200, 160);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        const QPoint at = tree.visualItemRect(a).center();
        // The event goes straight to the viewport with local and global positions, as a right
        // click would deliver it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree.viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree.viewport(), &event);
        // QTRY polls until the menu is visible.
        QTRY_VERIFY(menu.isVisible());
        // Hidden so the menu does not stay open past the test.
        menu.hide();
    }

    // SetMenu builds nodes from a QMenu's items and sub-menus, and NodeAction maps a node back to
    // its QAction. By default selecting a node triggers its action. With MenuDblClick only Return
    // or a double click do. Later menu changes reach the tree.
    void treeFromAMenuRunsItsItems()
    {
        QMenu menu;
        QMenu* file = menu.addMenu("&File");
        QAction* open = file->addAction("&Open");
        file->addSeparator();
        file->addAction("Save && close");
        // Of the four top-level entries only File becomes a node; the "-" entry and the entry with
        // empty text are both left out.
        menu.addAction("-")->setMenu(new QMenu(&menu)); // a "-" item goes with its sub-items
        menu.addAction("");
        int opened = 0;
        QObject::connect(open, &QAction::triggered, [&] { ++opened; });

        TVcTreeView tree;
        tree.SetMenu(&menu);
        // File is the only node, and its separator is dropped too, leaving two children.
        QCOMPARE(tree.topLevelItemCount(), 1);
        TVcTreeNode* fileNode = tree.TopNode(0);
        QCOMPARE(fileNode->Text(), QString("File"));
        QCOMPARE(fileNode->Count(), 2);
        QCOMPARE(fileNode->Child(0)->Text(), QString("Open"));
        // "&&" stands for a literal ampersand and is kept as one "&", while a single "&" before a
        // letter is removed.
        QCOMPARE(fileNode->Child(1)->Text(), QString("Save & close"));
        QCOMPARE(tree.NodeAction(fileNode->Child(0)), open);

        tree.resize(200, 160);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        // Expanded so the child has an on-screen rect for the double click.
        tree.expandAll();
        tree.setCurrentItem(fileNode->Child(0)); // selecting runs the item
        QCOMPARE(opened, 1);
        tree.MenuDblClick = true;
        // The parent is selected first so that moving back to the child is a real change. With
        // MenuDblClick set, that change no longer triggers the action.
        tree.setCurrentItem(fileNode);
        tree.setCurrentItem(fileNode->Child(0));
        QCOMPARE(opened, 1);
        // Return on the current node runs its action.
        QTest::keyClick(&tree, Qt::Key_Return);
        QCOMPARE(opened, 2);
        QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {},
                           tree.visualItemRect(fileNode->Child(0)).center());
        QCOMPARE(opened, 3);

        // The tree follows the menu.
        menu.addAction("&Help");
        // The tree may update only after further event processing, so QTRY waits for the second
        // top-level node.
        QTRY_COMPARE(tree.topLevelItemCount(), 2);
        QCOMPARE(tree.TopNode(1)->Text(), QString("Help"));
    }

    // Selecting a node switches the linked QTabWidget to the tab whose caption matches the node
    // text without regard to case. If several tabs match, the last one wins. OnComparePage
    // replaces that matching.
    void linkedPageControlShowsTheLastMatchingPage()
    {
        QTabWidget pages;
        for (const char* caption : {"General", "Tags", "tags"})
            pages.addTab(new QWidget, caption);
        TVcTreeView tree;
        TVcTreeNode* general = tree.AddNode(nullptr, "general");
        TVcTreeNode* tags = tree.AddNode(nullptr, "TAGS");
        TVcTreeNode* other = tree.AddNode(nullptr, "Other");
        tree.SetPageControl(&pages);
        QList<int> changed;
        tree.OnPageChanged = [&](TVcTreeView*, TVcTreeNode*, int page) { changed << page; };
        tree.setCurrentItem(tags);
        // "TAGS" matches both "Tags" (1) and "tags" (2), and the later index, 2, is chosen.
        QCOMPARE(pages.currentIndex(), 2);
        tree.setCurrentItem(general);
        QCOMPARE(pages.currentIndex(), 0);
        tree.setCurrentItem(other); // no match: nothing changes
        QCOMPARE(pages.currentIndex(), 0);
        // Only real page switches are reported; the unmatched "Other" adds nothing.
        QCOMPARE(changed, (QList<int>{2, 0}));
        // Once the hook is set, its answer decides the match instead of the captions: here only
        // Other matches tab 1.
        tree.OnComparePage = [&](TVcTreeView*, int page, const TVcTreeNode* node, bool& matches) {
            matches = node == other && page == 1;
        };
        tree.setCurrentItem(tags);
        tree.setCurrentItem(other);
        QCOMPARE(pages.currentIndex(), 1);
    }

    void dragNearTheEdgesScrolls()
    {
        TVcTreeView tree;
        // Sixty rows overflow a 200-pixel tree, so the view has room to scroll down.
        for (int i = 0; i < 60; ++i)
            tree.AddNode(nullptr, QString("row %1").arg(i));
        tree.AutoDragScroll = true;
        // The tree is set to take drops, because drag events reach only such a tree.
        tree.setDragDropMode(QAbstractItemView::DropOnly); // drags reach only a tree that takes drops
        tree.resize(200, 200);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        const int height = tree.viewport()->height();
        QMimeData data;
        // The model's first MIME type with an empty payload gives the tree data it will accept.
        data.setData(tree.model()->mimeTypes().value(0), QByteArray());
        // A drag enters before it moves; the tree takes what its model can take.
        QDragEnterEvent enter(QPoint(50, height / 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        const auto dragAt = [&](int y) {
            QDragMoveEvent move(QPoint(50, y), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(tree.viewport(), &move);
            return tree.DragScrollDirection();
        };
        // The edge band is 20 pixels deep. At the top, y 19 lies inside it (-1) and y 20 is the
        // first point outside (0). At the bottom, height - 20 is still outside and height - 19
        // inside (1).
        QCOMPARE(dragAt(19), -1);
        QCOMPARE(dragAt(20), 0);
        QCOMPARE(dragAt(height - 20), 0);
        QCOMPARE(dragAt(height - 19), 1);
        // QTRY polls until the scroll bar has moved off the top.
        QTRY_VERIFY(tree.verticalScrollBar()->value() > 0);
        QDragLeaveEvent leave;
        QApplication::sendEvent(tree.viewport(), &leave);
        // A drag leaving the viewport resets the direction to 0.
        QCOMPARE(tree.DragScrollDirection(), 0);
        tree.AutoDragScroll = false;
        // With AutoDragScroll off, even y 5, well inside the top band, gives no direction.
        QCOMPARE(dragAt(5), 0);
    }

    // Tests how MultiSelectStyle flags shape Ctrl and Shift clicks: msControlSelect,
    // msShiftSelect, msVisibleOnly for collapsed children, and msSiblingOnly for ranges.
    void multiSelectStyle()
    {
        TVcTreeView tree;
        TVcTreeNode* a = tree.AddNode(nullptr, "a");
        TVcTreeNode* b = tree.AddNode(nullptr, "b");
        TVcTreeNode* c = tree.AddNode(nullptr, "c");
        tree.SetMultiSelect(true);
        // Turning multi-select on starts with Ctrl, Shift and visible-only selection.
        QCOMPARE(tree.MultiSelectStyle(), unsigned(msControlSelect | msShiftSelect | msVisibleOnly));
        tree.resize(200, 120);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        const auto click = [&](TVcTreeNode* node, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(tree.viewport(), Qt::LeftButton, modifiers, tree.visualItemRect(node).center());
        };
        click(a, {});
        click(b, Qt::ControlModifier);
        QCOMPARE(tree.selectedItems().size(), 2);
        tree.SetMultiSelectStyle(msShiftSelect);
        // Without msControlSelect, Ctrl is ignored and the click selects c alone.
        click(c, Qt::ControlModifier);
        QCOMPARE(tree.selectedItems(), QList<QTreeWidgetItem*>{c});
        // Shift extends from c back to a, which covers a, b and c.
        click(a, Qt::ShiftModifier);
        QCOMPARE(tree.selectedItems().size(), 3);

        // Ranges over a collapsed node, and ranges kept among siblings.
        TVcTreeNode* folded = tree.AddNode(b, "folded");
        TVcTreeNode* d = tree.AddNode(nullptr, "d");
        tree.collapseAll();
        tree.SetMultiSelectStyle(msShiftSelect | msVisibleOnly);
        click(a, {});
        click(c, Qt::ShiftModifier);
        // b is collapsed and msVisibleOnly leaves out its hidden child, so the range is a, b and
        // c.
        QCOMPARE(tree.selectedItems().size(), 3);
        QVERIFY(!folded->isSelected());
        tree.SetMultiSelectStyle(msShiftSelect);
        click(a, {});
        click(c, Qt::ShiftModifier);
        // Without msVisibleOnly, the range from a to c includes the collapsed child of b.
        QVERIFY(folded->isSelected());
        tree.expandAll();
        tree.SetMultiSelectStyle(msShiftSelect | msVisibleOnly | msSiblingOnly);
        click(a, {});
        click(d, Qt::ShiftModifier);
        QVERIFY(!folded->isSelected());
        // msSiblingOnly keeps the range among top-level siblings. Even with b expanded, folded
        // stays out, and the range is a, b, c and d.
        QCOMPARE(tree.selectedItems().size(), 4);
    }
};

SV_QTEST_MAIN(TreeViewTest)
#include "tree_view_qtest.moc"
