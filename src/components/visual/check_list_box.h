// TVcCheckListBox: a list with a check box in front of each row, checked state read and set by
// row index, a double-click event with the row, bulk selection and removal, hot tracking and a
// horizontal scroll bar that follows the widest row, and an optional binding of the rows and their
// check marks to records through TVcCheckListBoxDataConnector.
#pragma once

#include "components/visual/data_connector.h"
#include "components/visual/vc_ex_control.h"

#include <QListWidget>
#include <QStyle>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace sv {

using TVcExCheckListBox = TVcExControl<QListWidget>;
class TVcCheckListBox;

// Binds the rows of a check-list box to the records of the list source (ListSource, ListField: one
// row per record, its text the list field) and their check marks to the data field (DataField) of
// the data source: of the same record when both sources walk one data set, else of the record
// whose KeyField holds the list record's ListKeyField value. A record is checked when its data
// field differs from ValueUnchecked (case-blind, in the user's locale); clicking a check mark
// writes ValueChecked or ValueUnchecked back.
class TVcCheckListBoxDataConnector : public TVcLookupDataConnector
{
public:
    explicit TVcCheckListBoxDataConnector(TVcCheckListBox* listBox);
    void Assign(const TVcDataConnector& source) override;

    TVcCheckListBox* ListBox() const { return listBox_; }
    const WideString& ValueChecked() const { return valueChecked_; }
    void SetValueChecked(const WideString& value);
    const WideString& ValueUnchecked() const { return valueUnchecked_; }
    void SetValueUnchecked(const WideString& value);

    // Moves the list source to the record of the list box's current row.
    void ListSourceToCurrentItem();
    // The list-source record number of a row, and the row of a record number; -1 when unmapped.
    int RecordOfItem(int item) const;
    int ItemOfRecord(int record) const;

protected:
    void ActiveChanged() override;
    void RecordChanged() override;
    void UpdateData() override;

private:
    bool usable();
    bool sharesDataSet() const;
    WideString keyFieldName() const;
    WideString listKeyFieldName() const;
    bool isChecked(const WideString& text) const;
    // The check mark of the list source's current record.
    bool currentRecordChecked();
    void load();

    TVcCheckListBox* listBox_;
    WideString valueChecked_ = u"1";
    WideString valueUnchecked_ = u"0";
    std::vector<int> recordOfItem_;
    std::unordered_map<int, int> itemOfRecord_;
};

class TVcCheckListBox : public TVcExCheckListBox
{
public:
    explicit TVcCheckListBox(QWidget* parent = nullptr);
    ~TVcCheckListBox() override;

    // Rows and their check marks (unchecked when added).
    int Count() const { return count(); }
    int AddItem(const QString& text);
    QString ItemText(int index) const;
    void ClearItems() { clear(); }
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);
    void SetItemText(int index, const QString& text);

    // The connector bound to this list box, made by MakeConnector when first asked for.
    TVcCheckListBoxDataConnector& DataConnector() const;
    // Copies the settings of the given connector into this list box's own.
    void SetDataConnector(const TVcCheckListBoxDataConnector& connector)
    {
        DataConnector().Assign(connector);
    }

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
    // Makes the data connector bound to this list box (once, on the first use of DataConnector).
    virtual std::unique_ptr<TVcCheckListBoxDataConnector> MakeConnector();
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* e) override;
    void MouseEntered() override;
    void MouseLeft() override;

private:
    void SetCtl3D(bool on);
    friend class CheckListItemDelegate;

    mutable std::unique_ptr<TVcCheckListBoxDataConnector> dataConnector_;
    int itemHeight_ = 0;
    bool hotTrack_ = false;
    bool horScrollbar_ = true;
};

} // namespace sv
