// TVcTreeView and TVcTreeNode: a tree whose nodes carry a state image (0 none, 1 unchecked box,
// 2 checked box, higher numbers for other images), a remembered check mark, a bold flag and an
// integer Data (the library index), with check-change, selection and scroll events.
// GetTreeNodeChecked / SetTreeNodeChecked read and write a node's check mark.
#pragma once

#include "components/visual/vc_ex_control.h"

#include <QTreeWidget>

#include <functional>

namespace sv {

class TVcTreeView;

class TVcTreeNode : public QTreeWidgetItem
{
public:
    explicit TVcTreeNode(const QString& text = {});

    TVcTreeView* Tree() const;
    TVcTreeNode* Parent() const { return static_cast<TVcTreeNode*>(parent()); }
    TVcTreeNode* Child(int i) const { return static_cast<TVcTreeNode*>(child(i)); }
    int Count() const { return childCount(); }
    QString Text() const { return text(0); }

    // The image the tree shows in front of the node; -1 not set yet, 0 none.
    int StateIndex() const { return stateIndex_; }
    void SetStateIndex(int index);
    // The state-image part of the window's item state (0x1000 per image number).
    unsigned ItemState() const
    {
        return stateIndex_ > 0 ? (static_cast<unsigned>(stateIndex_) & 0xF) << 12 : 0;
    }

    bool Checked() const;
    void SetChecked(bool value);
    bool RememberedChecked() const { return checked_; }
    bool Bold() const { return bold_; }
    void SetBold(bool on);

    long long Data = 0;

private:
    friend bool GetTreeNodeChecked(const TVcTreeNode* node);
    friend void SetTreeNodeChecked(TVcTreeNode* node, bool value);
    friend class TVcTreeView;
    void showState();

    int stateIndex_ = -1;
    bool checked_ = false;
    bool bold_ = false;
};

bool GetTreeNodeChecked(const TVcTreeNode* node);
void SetTreeNodeChecked(TVcTreeNode* node, bool value);

using TVcExTreeView = TVcExControl<QTreeWidget>;

class TVcTreeView : public TVcExTreeView
{
public:
    explicit TVcTreeView(QWidget* parent = nullptr);

    // A new node below parent (a top-level node for nullptr).
    TVcTreeNode* AddNode(TVcTreeNode* parent, const QString& text, long long data = 0);
    TVcTreeNode* TopNode(int i) const { return static_cast<TVcTreeNode*>(topLevelItem(i)); }
    TVcTreeNode* Selected() const { return static_cast<TVcTreeNode*>(currentItem()); }
    // Every node in absolute (display list) order.
    std::vector<TVcTreeNode*> AllNodes() const;

    bool Checkboxes() const { return checkboxes_; }
    virtual void SetCheckboxes(bool on);
    bool CheckEventsDisabled = false;
    bool ForceClickSelect = true;
    bool ReadOnly = true;

    int ItemIndex() const;
    void SetItemIndex(int index);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    std::uint32_t LineColor() const { return lineColor_; }
    void SetLineColor(std::uint32_t color) { lineColor_ = color; }

    bool GetChecked(const TVcTreeNode* node) const { return GetTreeNodeChecked(node); }
    virtual bool ReadNodeCheckState(const TVcTreeNode* node) const;
    virtual void WriteNodeCheckState(TVcTreeNode* node, bool value);
    // The node's check-change notification.
    virtual void NodeCheckedChanged(TVcTreeNode* node);

    // The check box's area of a node (viewport coordinates).
    QRect StateIconRect(const TVcTreeNode* node) const;

    std::function<void(TVcTreeView* sender, TVcTreeNode* node)> OnNodeCheckedChange;
    std::function<void(TVcTreeView* sender)> OnSelectionChange;
    std::function<void(QObject* sender)> OnVerticalScroll;
    std::function<void(QObject* sender)> OnHorizontalScroll;

protected:
    // A node is about to be added; descendants give it its first state.
    virtual void NodeCreated(TVcTreeNode* node);
    // The user asked to toggle the node's check box (click on the box or space key).
    virtual void UserToggle(TVcTreeNode* node);
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool checkboxes_ = false;
    int itemHeight_ = 16;
    std::uint32_t lineColor_ = clDefault;
};

} // namespace sv
