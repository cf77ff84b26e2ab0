// Check-box tree view: toggling by mouse and space, veto, radio groups, cascading, hidden boxes
// and the check-mark functions on both tree kinds.
#include "components/visual/check_tree_view.h"

#include "support/qtest_main.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QTest>

using namespace sv;

namespace {

// Builds a three-level chain root, child, grandchild in a cbsVc check tree. Each toggling, toggled
// and checked-change event is recorded in events as text, in the order the events fire.
struct Tree
{
    TVcCheckTreeView view;
    TVcTreeNode* root = nullptr;
    TVcTreeNode* child = nullptr;
    TVcTreeNode* grandchild = nullptr;
    QStringList events;

    // levels goes to CascadeLevels and options to CascadeOptions. The default options cascade on
    // both check and uncheck.
    explicit Tree(int levels, unsigned options = poOnCheck | poOnUnCheck)
    {
        view.CheckBoxOptions().SetStyle(TVcTVCheckBoxStyle::cbsVc);
        view.CheckBoxOptions().CascadeLevels = levels;
        view.CheckBoxOptions().CascadeOptions = options;
        root = view.AddNode(nullptr, "root");
        child = view.AddNode(root, "child");
        grandchild = view.AddNode(child, "grandchild");
        // Every node is expanded so each one has a visible row that clicks and key presses can
        // reach.
        view.expandAll();
        // allow is left as it comes, so toggles go ahead unless a test replaces this handler.
        view.OnToggling = [this](TVcCheckTreeView*, TVcTreeNode* n, bool&) {
            events << "toggling " + n->Text();
        };
        view.OnToggled = [this](TVcCheckTreeView*, TVcTreeNode* n) { events << "toggled " + n->Text(); };
        view.OnNodeCheckedChange = [this](TVcTreeView*, TVcTreeNode* n) { events << "changed " + n->Text(); };
    }
};

} // namespace

class CheckTreeViewTest : public QObject
{
    Q_OBJECT

private slots:
    // A depth of 1 reaches the child only, and -1 reaches every level. A depth of 0 reaches no
    // node, and with no cascade options even -1 reaches none.
    void cascadeDepths_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<unsigned>("options");
        QTest::addColumn<bool>("child");
        QTest::addColumn<bool>("grandchild");
        QTest::newRow("one level") << 1 << unsigned(poOnCheck | poOnUnCheck) << true << false;
        QTest::newRow("all levels") << -1 << unsigned(poOnCheck | poOnUnCheck) << true << true;
        QTest::newRow("no levels") << 0 << unsigned(poOnCheck | poOnUnCheck) << false << false;
        QTest::newRow("no options") << -1 << 0u << false << false;
    }
    void cascadeDepths()
    {
        QFETCH(int, levels);
        QFETCH(unsigned, options);
        Tree t(levels, options);
        // The depth is passed to ApplyCheckCascade as well as being set in the options. The root
        // is checked whatever the depth.
        t.view.ApplyCheckCascade(t.root, true, levels);
        QVERIFY(t.view.NodeShowsChecked(t.root));
        QFETCH(bool, child);
        QFETCH(bool, grandchild);
        QCOMPARE(t.view.NodeShowsChecked(t.child), child);
        QCOMPARE(t.view.NodeShowsChecked(t.grandchild), grandchild);
    }

    // Depth 0 means the space key toggles only the current node. The events show toggling then
    // toggled, but no checked-change entry.
    void spaceKeyTogglesWithoutCheckedChangeEvent()
    {
        Tree t(0);
        t.view.show();
        t.view.setCurrentItem(t.child);
        QTest::keyClick(&t.view, Qt::Key_Space);
        QVERIFY(GetTreeNodeChecked(t.child));
        QCOMPARE(t.events, (QStringList{"toggling child", "toggled child"}));
        QTest::keyClick(&t.view, Qt::Key_Space);
        QVERIFY(!GetTreeNodeChecked(t.child));
    }

    void mouseClickOnTheBoxToggles()
    {
        Tree t(0);
        t.view.resize(300, 200);
        t.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.view));
        // The centre of the state icon is where a click toggles the box.
        const QPoint box = t.view.StateIconRect(t.root).center();
        QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, box);
        QVERIFY(GetTreeNodeChecked(t.root));
        // A click on the text selects without toggling.
        const QRect row = t.view.visualItemRect(t.child);
        // Two pixels in from the right end of the child's row, on its text rather than its box.
        QTest::mouseClick(t.view.viewport(), Qt::LeftButton, {}, QPoint(row.right() - 2, row.center().y()));
        QVERIFY(!GetTreeNodeChecked(t.child));
        QCOMPARE(t.view.Selected(), t.child);
    }

    // Vetoing in OnToggling makes FlipNode return false. The root keeps state index 1.
    void togglingRefusedChangesNothing()
    {
        Tree t(-1);
        t.view.OnToggling = [](TVcCheckTreeView*, TVcTreeNode*, bool& allow) { allow = false; };
        QVERIFY(!t.view.FlipNode(t.root));
        QCOMPARE(t.root->StateIndex(), 1);
        // The replacing handler records nothing, and no toggled or changed event follows the veto.
        QVERIFY(t.events.isEmpty());
    }

    void radioGroup()
    {
        Tree t(0);
        TVcTreeNode* a = t.view.AddNode(t.root, "a");
        TVcTreeNode* b = t.view.AddNode(t.root, "b");
        // Both nodes are radio items under the root, so they act as one group.
        a->SetStateIndex(4);
        b->SetStateIndex(3);
        QVERIFY(t.view.NodeHasRadio(a) && !t.view.NodeHasCheckBox(a));
        // Flipping b swaps the two indices: b takes 4 and a drops to 3.
        QVERIFY(t.view.FlipNode(b));
        QCOMPARE(b->StateIndex(), 4);
        QCOMPARE(a->StateIndex(), 3);
        QVERIFY(t.view.FlipNode(b)); // a checked radio stays checked
        QCOMPARE(b->StateIndex(), 4);
    }

    // Hiding the box sets state index 0. A check tree reads that as checked, while a plain tree
    // with check boxes reads the same 0 as unchecked.
    void hiddenBoxReadsCheckedHereAndUncheckedOnAPlainTree()
    {
        Tree t(0);
        t.view.SetNodeCheckBox(t.child, false);
        QCOMPARE(t.child->StateIndex(), 0);
        QVERIFY(GetTreeNodeChecked(t.child));
        t.view.SetNodeCheckBox(t.child, true);
        QCOMPARE(t.child->StateIndex(), 1); // shown again from its image, which was none
        TVcTreeView plain;
        plain.SetCheckboxes(true);
        TVcTreeNode* node = plain.AddNode(nullptr, "x");
        node->SetStateIndex(0);
        QVERIFY(!GetTreeNodeChecked(node));
    }

    void imageNumbersAreRenumbered()
    {
        Tree t(0);
        // Mapping slot 0 to image 7 renumbers the root's state index from that slot to 7. A slot
        // past the end, such as 9, reads as 0.
        t.view.CheckBoxOptions().SetImageIndex(0, 7);
        QCOMPARE(t.root->StateIndex(), 7);
        QCOMPARE(t.view.CheckBoxOptions().ImageIndex(9), 0);
    }

    // The USB dialog's kind of tree: check boxes and radio items, nodes in their own fonts.
    void drawsRadioItemsAsRadioAndPerNodeFonts()
    {
        TVcCheckTreeView view;
        view.CheckBoxOptions().SetStyle(TVcTVCheckBoxStyle::cbsVc);
        view.SetLineColor(0x0000FF); // red
        view.SetItemHeight(22);
        view.resize(260, 180);
        TVcTreeNode* drives = view.AddNode(nullptr, "Drives");
        TVcTreeNode* box = view.AddNode(drives, "Checked box");
        TVcTreeNode* empty = view.AddNode(drives, "Unchecked box");
        TVcTreeNode* radioOn = view.AddNode(drives, "Radio on");
        TVcTreeNode* radioOff = view.AddNode(drives, "Radio off");
        // The indices come from the options' getters, so the test does not depend on their
        // numbers.
        box->SetStateIndex(view.CheckBoxOptions().CheckBoxCheckedIndex());
        radioOn->SetStateIndex(view.CheckBoxOptions().RadioCheckedIndex());
        radioOff->SetStateIndex(view.CheckBoxOptions().RadioUncheckedIndex());
        QFont big = view.font();
        big.setPointSize(big.pointSize() + 4);
        big.setItalic(true);
        drives->SetFont(big);
        drives->SetBold(true);
        radioOn->SetBrush(QColor(255, 255, 200));
        // SetBold after SetFont keeps the italic font and adds bold to it.
        QCOMPARE(drives->Font().italic(), true);
        QCOMPARE(drives->Font().bold(), true);
        view.expandAll();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QImage shot = view.viewport()->grab().toImage();
        // The shot is written next to the test binary for a person to look at. The test never
        // reads it back.
        shot.save(QCoreApplication::applicationDirPath() + "/check_tree_view_screenshot.png");
        const auto drawn = [&](TVcTreeNode* node) { return shot.copy(view.StateIconRect(node)); };
        // Builds the reference icon. It fills with the node's brush colour, or the palette's Base
        // colour when the node has no brush, then draws the style primitive in the on or off
        // state.
        const auto expected = [&](QStyle::PrimitiveElement element, bool on, TVcTreeNode* node) {
            const QRect rect = view.StateIconRect(node);
            QImage image(rect.size(), shot.format());
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.drawImage(0, 0, shot.copy(rect)); // the row's own background
            QStyleOptionButton option;
            option.rect = QRect(QPoint(0, 0), rect.size());
            option.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
            QImage clean(rect.size(), shot.format());
            clean.fill(node->Brush().style() != Qt::NoBrush ? node->Brush().color()
                                                            : view.palette().color(QPalette::Base));
            QPainter cleanPainter(&clean);
            view.style()->drawPrimitive(element, &option, &cleanPainter, &view);
            return clean;
        };
        QCOMPARE(drawn(radioOff), expected(QStyle::PE_IndicatorRadioButton, false, radioOff));
        QCOMPARE(drawn(empty), expected(QStyle::PE_IndicatorCheckBox, false, empty));
        QCOMPARE(drawn(box), expected(QStyle::PE_IndicatorCheckBox, true, box));
        // A radio item must not match a check-box drawing, which shows the comparison can tell the
        // two kinds apart.
        QVERIFY(drawn(radioOff) != expected(QStyle::PE_IndicatorCheckBox, false, radioOff));
        // The lines joining the nodes are drawn in the line colour.
        const QRect row = view.visualItemRect(empty);
        // Scans the strip left of the row's text for any pure red pixel from the tree lines.
        bool red = false;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = 0; x < row.left(); ++x)
                red = red || shot.pixelColor(x, y) == QColor(255, 0, 0);
        QVERIFY(red);

        // With a list of state images, each node shows its image.
        QPixmap green(16, 16), blue(16, 16);
        green.fill(Qt::green);
        blue.fill(Qt::blue);
        // Slot 0 has no picture. The other slots alternate blue and green, so box and radioOn show
        // green and radioOff shows blue.
        view.SetStateImages({QPixmap(), blue, green, blue, green});
        // Grabbed again so the shot shows the state images just set.
        const QImage pictures = view.viewport()->grab().toImage();
        QCOMPARE(pictures.pixelColor(view.StateIconRect(box).center()), QColor(Qt::green));
        QCOMPARE(pictures.pixelColor(view.StateIconRect(radioOff).center()), QColor(Qt::blue));
        QCOMPARE(pictures.pixelColor(view.StateIconRect(radioOn).center()), QColor(Qt::green));
    }
};

SV_QTEST_MAIN(CheckTreeViewTest)
#include "check_tree_view_qtest.moc"
