// The tree view: check marks through GetTreeNodeChecked / SetTreeNodeChecked with their event,
// the selected node's absolute index and the row height.
#include "components/visual/tree_view.h"

#include <QTest>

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
};

QTEST_MAIN(TreeViewTest)
#include "tree_view_qtest.moc"
