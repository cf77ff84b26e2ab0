// TVcCheckListBox: a list with a check box in front of each row, checked state read and set by
// row index, a double-click event with the row, bulk selection and removal, hot tracking and a
// horizontal scroll bar that follows the widest row.
#pragma once

#include "components/visual/vc_ex_control.h"

#include <QListWidget>
#include <QStyle>

#include <functional>

namespace sv {

using TVcExCheckListBox = TVcExControl<QListWidget>;

class TVcCheckListBox : public TVcExCheckListBox
{
public:
    explicit TVcCheckListBox(QWidget* parent = nullptr);

    // Rows and their check marks (unchecked when added).
    int Count() const { return count(); }
    int AddItem(const QString& text);
    QString ItemText(int index) const;
    void ClearItems() { clear(); }
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);

    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    bool MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }
    void SetMultiSelect(bool on);
    bool HotTrack() const { return hotTrack_; }
    void SetHotTrack(bool on);
    bool HorScrollbar() const { return horScrollbar_; }
    void SetHorScrollbar(bool on);

    void SelectEveryItem();
    void RemoveSelectedItems();

    // The row double-clicked (-1 off the rows).
    std::function<void(TVcCheckListBox* sender, int index)> OnDblClick;
    std::function<void(TVcCheckListBox* sender, int index)> OnClickCheck;
    // Called with the row's rectangle before the row is drawn.
    std::function<void(TVcCheckListBox* control, int index, QRect rect, QStyle::State state)> OnItemDrawing;
    // The window was moved: a drop-down holding the list closes its selection.
    std::function<void(QObject* sender)> OnSelectCancel;
    std::function<void(QObject* sender)> OnVerticalScroll;
    std::function<void(QObject* sender)> OnHorizontalScroll;

    // Whether the sunken 3-D border is shown (off is a flat one-pixel frame).
    bool Ctl3D() const { return frameShadow() == QFrame::Sunken; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* e) override;
    void MouseEntered() override;
    void MouseLeft() override;

private:
    void SetCtl3D(bool on);
    friend class CheckListItemDelegate;

    int itemHeight_ = 0;
    bool hotTrack_ = false;
    bool horScrollbar_ = true;
};

} // namespace sv
