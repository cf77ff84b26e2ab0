// The check-box tree view and its options.
#include "components/visual/check_tree_view.h"

namespace sv {

// Positions outside 0 to 3 read as 0.
int TVcTreeViewCheckBoxOptions::ImageIndex(int position) const
{
    return position >= 0 && position < 4 ? images_[position] : 0;
}

// Before the new number is stored, every node showing the old number is switched to the new one,
// so nodes keep what they show. For example, moving box-checked from 2 to 7 turns each node at 2
// into 7. Repaints are held during the walk, and an out-of-range position or an unchanged image is
// ignored.
void TVcTreeViewCheckBoxOptions::SetImageIndex(int position, int image)
{
    if (position < 0 || position >= 4 || images_[position] == image) return;
    const int old = images_[position];
    if (tree_ != nullptr) {
        tree_->setUpdatesEnabled(false);
        for (TVcTreeNode* node : tree_->AllNodes())
            if (node->StateIndex() == old) node->SetStateIndex(image);
        tree_->setUpdatesEnabled(true);
    }
    images_[position] = image;
}

// Any style but cbsNone turns the tree's check boxes on; cbsNone turns them off.
void TVcTreeViewCheckBoxOptions::SetStyle(TVcTVCheckBoxStyle style)
{
    if (style == style_) return;
    style_ = style;
    if (tree_ != nullptr) tree_->SetCheckboxes(style != TVcTVCheckBoxStyle::cbsNone);
}

// Goes through the setters, so the tree's check boxes follow the style and its nodes are remapped
// as each image changes.
void TVcTreeViewCheckBoxOptions::Assign(const TVcTreeViewCheckBoxOptions& other)
{
    SetStyle(other.style_);
    CascadeLevels = other.CascadeLevels;
    CascadeOptions = other.CascadeOptions;
    for (int i = 0; i < 4; ++i)
        SetImageIndex(i, other.images_[i]);
}

TVcCheckTreeView::TVcCheckTreeView(QWidget* parent) : TVcTreeView(parent), options_(this) {}

// Turning check boxes on gives nodes without a state image (-1) the unchecked box image. Turning
// them off sets the style field directly instead of calling SetStyle, which would call
// SetCheckboxes again.
void TVcCheckTreeView::SetCheckboxes(bool on)
{
    TVcTreeView::SetCheckboxes(on);
    if (on) {
        for (TVcTreeNode* node : AllNodes())
            if (node->StateIndex() == -1) node->SetStateIndex(options_.CheckBoxUncheckedIndex());
    } else {
        options_.style_ = TVcTVCheckBoxStyle::cbsNone;
    }
}

// With cbsVc check boxes on, a new node starts with the unchecked box image and skips the base
// handling.
void TVcCheckTreeView::NodeCreated(TVcTreeNode* node)
{
    if (Checkboxes() && options_.Style() == TVcTVCheckBoxStyle::cbsVc)
        node->SetStateIndex(options_.CheckBoxUncheckedIndex());
    else
        TVcTreeView::NodeCreated(node);
}

// Hiding sets state index 0, which matches none of the default numbers 1 to 4; showing picks the
// box image from the node's current checked reading.
void TVcCheckTreeView::SetNodeCheckBox(TVcTreeNode* node, bool show)
{
    if (node == nullptr || options_.Style() != TVcTVCheckBoxStyle::cbsVc) return;
    if (!show)
        node->SetStateIndex(0);
    else
        node->SetStateIndex(NodeShowsChecked(node) ? options_.CheckBoxCheckedIndex()
                                                   : options_.CheckBoxUncheckedIndex());
}

// Under cbsVc a node is checked when its image is the checked box or the checked radio; other
// styles use the base's GetChecked.
bool TVcCheckTreeView::NodeShowsChecked(const TVcTreeNode* node) const
{
    if (node == nullptr) return false;
    if (options_.Style() == TVcTVCheckBoxStyle::cbsVc)
        return node->StateIndex() == options_.CheckBoxCheckedIndex() ||
               node->StateIndex() == options_.RadioCheckedIndex();
    return GetChecked(node);
}

namespace {
bool InImageRange(int index)
{
    return index >= 0 && index <= 255;
}
} // namespace

bool TVcCheckTreeView::NodeHasCheckBox(const TVcTreeNode* node) const
{
    return node != nullptr && InImageRange(node->StateIndex()) &&
           (node->StateIndex() == options_.CheckBoxUncheckedIndex() ||
            node->StateIndex() == options_.CheckBoxCheckedIndex());
}

bool TVcCheckTreeView::NodeHasRadio(const TVcTreeNode* node) const
{
    return node != nullptr && InImageRange(node->StateIndex()) &&
           (node->StateIndex() == options_.RadioUncheckedIndex() ||
            node->StateIndex() == options_.RadioCheckedIndex());
}

// Radio is tested first, so a number configured for both a radio position and a box position is
// drawn as a radio.
TVcStateImageKind TVcCheckTreeView::StateImageKind(const TVcTreeNode* node) const
{
    if (options_.Style() != TVcTVCheckBoxStyle::cbsVc) return TVcTreeView::StateImageKind(node);
    if (NodeHasRadio(node)) return TVcStateImageKind::Radio;
    if (NodeHasCheckBox(node)) return TVcStateImageKind::CheckBox;
    return TVcStateImageKind::None;
}

bool TVcCheckTreeView::StateImageChecked(const TVcTreeNode* node) const
{
    if (options_.Style() != TVcTVCheckBoxStyle::cbsVc) return TVcTreeView::StateImageChecked(node);
    return NodeShowsChecked(node);
}

bool TVcCheckTreeView::ReadNodeCheckState(const TVcTreeNode* node) const
{
    if (node == nullptr) return false;
    // A node that shows no state image reads as checked here.
    const unsigned bits = node->ItemState() & 0xF000;
    return bits == 0x2000 || bits == 0x4000 || bits == 0;
}

void TVcCheckTreeView::WriteNodeCheckState(TVcTreeNode* node, bool value)
{
    if (node != nullptr) node->SetStateIndex(value ? 2 : 1);
}

// OnToggling can veto by clearing allowChange; a vetoed or null node returns false, and OnToggled
// is then not called.
bool TVcCheckTreeView::FlipNode(TVcTreeNode* node)
{
    if (node == nullptr) return false;
    bool allow = true;
    if (OnToggling) OnToggling(this, node, allow);
    if (!allow) return false;
    AdvanceNodeStateIndex(node);
    if (OnToggled) OnToggled(this, node);
    return true;
}

// A node without a state image is first treated as an unchecked box. Boxes toggle both ways. An
// unchecked radio clears every radio among its siblings (the top-level nodes when it has no
// parent) and then becomes checked; a checked radio stays checked.
void TVcCheckTreeView::AdvanceNodeStateIndex(TVcTreeNode* node)
{
    const int boxOff = options_.CheckBoxUncheckedIndex();
    const int boxOn = options_.CheckBoxCheckedIndex();
    const int radioOff = options_.RadioUncheckedIndex();
    const int radioOn = options_.RadioCheckedIndex();
    if (node->StateIndex() == -1) node->SetStateIndex(boxOff);
    const int state = node->StateIndex();
    if (state == boxOff) {
        node->SetStateIndex(boxOn);
        SetTreeNodeChecked(node, true);
    } else if (state == boxOn) {
        node->SetStateIndex(boxOff);
        SetTreeNodeChecked(node, false);
    } else if (state == radioOff) {
        TVcTreeNode* parent = node->Parent();
        const int count = parent != nullptr ? parent->Count() : topLevelItemCount();
        for (int i = 0; i < count; ++i) {
            TVcTreeNode* sibling = parent != nullptr ? parent->Child(i) : TopNode(i);
            if (sibling->StateIndex() == radioOff || sibling->StateIndex() == radioOn)
                sibling->SetStateIndex(radioOff);
        }
        node->SetStateIndex(radioOn);
        SetTreeNodeChecked(node, true);
    }
}

// Cascades only when the node really changed (its reading differed and no veto), levels is
// non-zero, the node is a box and CascadeOptions holds the flag for that direction. Children get
// levels minus one, so 1 reaches children only; a negative value stays negative and reaches every
// depth. Radio nodes neither pass a cascade on nor receive one.
void TVcCheckTreeView::ApplyCheckCascade(TVcTreeNode* node, bool value, int levels)
{
    if (node == nullptr) return;
    const bool changed = NodeShowsChecked(node) != value && FlipNode(node);
    if (!changed || levels == 0 || !NodeHasCheckBox(node)) return;
    const bool cascade =
        value ? (options_.CascadeOptions & poOnCheck) != 0 : (options_.CascadeOptions & poOnUnCheck) != 0;
    if (!cascade) return;
    for (int i = 0; i < node->Count(); ++i) {
        TVcTreeNode* child = node->Child(i);
        if (NodeHasCheckBox(child)) ApplyCheckCascade(child, value, levels > 0 ? levels - 1 : levels);
    }
}

// After the base handles the change, the node's checked value is cascaded to the configured depth.
void TVcCheckTreeView::NodeCheckedChanged(TVcTreeNode* node)
{
    TVcTreeView::NodeCheckedChanged(node);
    ApplyCheckCascade(node, GetTreeNodeChecked(node), options_.CascadeLevels);
}

// Under cbsVc a user toggle inverts the shown reading and cascades it; other styles use the base
// toggle.
void TVcCheckTreeView::UserToggle(TVcTreeNode* node)
{
    if (options_.Style() == TVcTVCheckBoxStyle::cbsVc)
        ApplyCheckCascade(node, !NodeShowsChecked(node), options_.CascadeLevels);
    else
        TVcTreeView::UserToggle(node);
}

} // namespace sv
