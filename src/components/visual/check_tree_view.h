// TVcCheckTreeView: the tree view with check boxes and radio items drawn from four configurable
// state images, toggling by mouse and space key, a veto (OnToggling) and a notification
// (OnToggled) for each toggle, and cascading of a check to child nodes.
#pragma once

#include "components/visual/tree_view.h"

namespace sv {

class TVcCheckTreeView;

enum class TVcTVCheckBoxStyle
{
    cbsNone,
    cbsNative,
    cbsVc
};
enum TVcTVCascadeOption : unsigned
{
    poOnCheck = 1,
    poOnUnCheck = 2
};

class TVcTreeViewCheckBoxOptions
{
public:
    explicit TVcTreeViewCheckBoxOptions(TVcCheckTreeView* tree) : tree_(tree) {}

    // Image numbers by position: 0 box unchecked, 1 box checked, 2 radio unchecked, 3 radio checked.
    int ImageIndex(int position) const;
    void SetImageIndex(int position, int image);
    int CheckBoxUncheckedIndex() const { return images_[0]; }
    int CheckBoxCheckedIndex() const { return images_[1]; }
    int RadioUncheckedIndex() const { return images_[2]; }
    int RadioCheckedIndex() const { return images_[3]; }

    TVcTVCheckBoxStyle Style() const { return style_; }
    void SetStyle(TVcTVCheckBoxStyle style);
    int CascadeLevels = 0; // negative: no depth limit
    unsigned CascadeOptions = poOnCheck | poOnUnCheck;

    void Assign(const TVcTreeViewCheckBoxOptions& other);

private:
    friend class TVcCheckTreeView;
    TVcCheckTreeView* tree_;
    int images_[4] = {1, 2, 3, 4};
    TVcTVCheckBoxStyle style_ = TVcTVCheckBoxStyle::cbsNone;
};

class TVcCheckTreeView : public TVcTreeView
{
public:
    explicit TVcCheckTreeView(QWidget* parent = nullptr);

    TVcTreeViewCheckBoxOptions& CheckBoxOptions() { return options_; }
    void SetCheckboxes(bool on) override;

    // Shows (with the node's check mark) or hides a node's check box; cbsVc only.
    void SetNodeCheckBox(TVcTreeNode* node, bool show);
    bool NodeShowsChecked(const TVcTreeNode* node) const;
    bool NodeHasCheckBox(const TVcTreeNode* node) const;
    bool NodeHasRadio(const TVcTreeNode* node) const;
    bool FlipNode(TVcTreeNode* node);
    void ApplyCheckCascade(TVcTreeNode* node, bool value, int levels);

    // Radio items are drawn as radio items, whatever image numbers are configured.
    TVcStateImageKind StateImageKind(const TVcTreeNode* node) const override;
    bool StateImageChecked(const TVcTreeNode* node) const override;
    bool ReadNodeCheckState(const TVcTreeNode* node) const override;
    void WriteNodeCheckState(TVcTreeNode* node, bool value) override;
    void NodeCheckedChanged(TVcTreeNode* node) override;

    std::function<void(TVcCheckTreeView* sender, TVcTreeNode* node, bool& allowChange)> OnToggling;
    std::function<void(TVcCheckTreeView* sender, TVcTreeNode* node)> OnToggled;

protected:
    void NodeCreated(TVcTreeNode* node) override;
    void UserToggle(TVcTreeNode* node) override;

private:
    void AdvanceNodeStateIndex(TVcTreeNode* node);
    TVcTreeViewCheckBoxOptions options_;
};

} // namespace sv
