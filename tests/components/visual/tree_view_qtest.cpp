// The tree view: check marks through GetTreeNodeChecked / SetTreeNodeChecked with their event,
// the selected node's absolute index and the row height.
#include "components/visual/tree_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

#include <QTest>
#include <algorithm>

using namespace sv;

class TreeViewTest : public QObject
{
    Q_OBJECT

private slots:
    void setTreeNodeCheckedOnAPlainTreeFiresTheEvent()
    {
        TVcTreeView plain;
        plain.SetCheckboxes(true);
        TVcTreeNode* node = plain.AddNode(nullptr, "x");
        int fired = 0;
        plain.OnNodeCheckedChange = [&](TVcTreeView*, TVcTreeNode*) { ++fired; };
        SetTreeNodeChecked(node, true);
        QVERIFY(GetTreeNodeChecked(node));
        QCOMPARE(node->StateIndex(), 2);
        SetTreeNodeChecked(node, true);
        QCOMPARE(fired, 1);
        plain.CheckEventsDisabled = true;
        SetTreeNodeChecked(node, false);
        QCOMPARE(fired, 1);
        QVERIFY(!node->Checked());
    }

    void itemIndexAndHeight()
    {
        TVcTreeView tree;
        QCOMPARE(tree.ItemIndex(), -1);
        TVcTreeNode* a = tree.AddNode(nullptr, "a");
        tree.AddNode(a, "a1");
        TVcTreeNode* b = tree.AddNode(nullptr, "b");
        tree.SetItemIndex(2);
        QCOMPARE(tree.Selected(), b);
        QCOMPARE(tree.ItemIndex(), 2);
        tree.SetItemIndex(-1);
        QCOMPARE(tree.ItemIndex(), -1);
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
        tree.show();
        tree.setCurrentItem(node);
        QTest::keyClick(&tree, Qt::Key_Space);
        QVERIFY(GetTreeNodeChecked(node));
        QCOMPARE(fired, 1);
        tree.SetCheckboxes(false);
        QVERIFY(!node->data(0, Qt::CheckStateRole).isValid()); // no box drawn without check boxes
    }

    void selectionChangingMayRefuse()
    {
        TVcTreeView tree;
        TVcTreeNode* a = tree.AddNode(nullptr, "a");
        TVcTreeNode* b = tree.AddNode(nullptr, "b");
        tree.resize(200, 120);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        tree.setCurrentItem(a);
        QList<TVcNodeSelectCause> causes;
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
        QVERIFY(!causes.isEmpty());
        QVERIFY(std::all_of(causes.begin(), causes.end(),
                            [](auto c) { return c == TVcNodeSelectCause::nscMouse; }));
        causes.clear();
        QTest::keyClick(&tree, Qt::Key_Down);
        QCOMPARE(tree.Selected(), a);
        QCOMPARE(causes, QList<TVcNodeSelectCause>{TVcNodeSelectCause::nscKeyboard});
        allow = true;
        QTest::keyClick(&tree, Qt::Key_Down);
        QCOMPARE(tree.Selected(), b);
    }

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
        drawn.clear();
        tree.viewport()->grab();
        QVERIFY(drawn.contains(a) && drawn.contains(b));

        TVcTreeNode* cancelled = nullptr;
        tree.OnEditCancelled = [&](TVcTreeView*, TVcTreeNode* node) { cancelled = node; };
        tree.setCurrentItem(a);
        QTest::keyClick(&tree, Qt::Key_F2); // read-only: no editor
        QVERIFY(tree.viewport()->findChild<QLineEdit*>() == nullptr);
        tree.SetReadOnly(false);
        QTest::keyClick(&tree, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        QTRY_VERIFY((editor = tree.viewport()->findChild<QLineEdit*>()) != nullptr);
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(cancelled, a);
        QCOMPARE(a->Text(), QString("a"));
    }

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
        c->MoveTo(a, TVcTreeNode::AttachMode::Insert);
        QCOMPARE(tree.TopNode(0), c);
        a->MoveTo(b, TVcTreeNode::AttachMode::AddChild); // not below itself
        QCOMPARE(a->Parent(), nullptr);

        // A right click over the node shows its own menu.
        tree.resize(200, 160);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        const QPoint at = tree.visualItemRect(a).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree.viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree.viewport(), &event);
        QTRY_VERIFY(menu.isVisible());
        menu.hide();
    }
};

QTEST_MAIN(TreeViewTest)
#include "tree_view_qtest.moc"
