// The check-list box.
#include "components/visual/check_list_box.h"

#include "components/core/collation.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace sv {

// Hands each row to OnItemDrawing before the usual drawing.
class CheckListItemDelegate : public QStyledItemDelegate
{
public:
    // The box is also passed as the delegate's Qt parent, so the box owns and deletes the
    // delegate; box_ is kept only to read the row count and the OnItemDrawing callback.
    explicit CheckListItemDelegate(TVcCheckListBox* box) : QStyledItemDelegate(box), box_(box) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Draws nothing at all when the box is empty or the index is at or beyond the row count,
        // so the callback only ever sees rows that exist.
        if (box_->count() == 0 || index.row() >= box_->count()) return;
        // The callback gets the row's rectangle and style state but not the painter, and the
        // standard item painting always follows it.
        if (box_->OnItemDrawing) box_->OnItemDrawing(box_, index.row(), option.rect, option.state);
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    TVcCheckListBox* box_;
};

namespace {

QString toQt(const WideString& text)
{
    return QString::fromStdU16String(text);
}

// Holds back a data source's notifications to its controls for the lifetime of the guard.
class ControlsDisabled
{
public:
    // Disables the source's controls on construction and enables them again on destruction; a null
    // source makes the guard do nothing, which load uses to skip the data source when both sources
    // share one data set.
    explicit ControlsDisabled(IVcDataSource* source) : source_(source)
    {
        if (source_) source_->DisableControls();
    }
    ~ControlsDisabled()
    {
        if (source_) source_->EnableControls();
    }
    // Copying is deleted so that each DisableControls is matched by exactly one EnableControls.
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
    IVcDataSource* source_;
};

} // namespace

TVcCheckListBoxDataConnector::TVcCheckListBoxDataConnector(TVcCheckListBox* listBox) : listBox_(listBox) {}

// After the base copies the sources and fields, the two check values are copied only when the
// source is also a check-list connector, and then the rows are rebuilt so the marks are read again
// against the new values.
void TVcCheckListBoxDataConnector::Assign(const TVcDataConnector& source)
{
    TVcLookupDataConnector::Assign(source);
    if (const auto* other = dynamic_cast<const TVcCheckListBoxDataConnector*>(&source)) {
        valueChecked_ = other->valueChecked_;
        valueUnchecked_ = other->valueUnchecked_;
        ReloadData();
    }
}

// Setting the same value again does nothing; a new value reloads the rows through ReloadData.
void TVcCheckListBoxDataConnector::SetValueChecked(const WideString& value)
{
    if (value == valueChecked_) return;
    valueChecked_ = value;
    ReloadData();
}

// This is the value isChecked compares against, so a new one can flip the mark of every row on
// reload.
void TVcCheckListBoxDataConnector::SetValueUnchecked(const WideString& value)
{
    if (value == valueUnchecked_) return;
    valueUnchecked_ = value;
    ReloadData();
}

// Maps a row to the list-source record number stored by load; a negative or past-the-end row gives
// -1, e.g. row 5 of a 5-row list.
int TVcCheckListBoxDataConnector::RecordOfItem(int item) const
{
    if (item < 0 || static_cast<std::size_t>(item) >= recordOfItem_.size()) return -1;
    return recordOfItem_[static_cast<std::size_t>(item)];
}

// Reverse lookup in the hash map filled by load; a record number that was never loaded gives -1.
int TVcCheckListBoxDataConnector::ItemOfRecord(int record) const
{
    const auto found = itemOfRecord_.find(record);
    return found != itemOfRecord_.end() ? found->second : -1;
}

// True only when both sources exist and walk one data set; the mark is then read from the list's
// own current record, with no key lookup.
bool TVcCheckListBoxDataConnector::sharesDataSet() const
{
    return ListSource() && DataSource() && ListSource()->DataSet() == DataSource()->DataSet();
}

// Falls back to the list key name when KeyField is empty, and listKeyFieldName does the reverse,
// so one key named on either side is used on both: with KeyField "Id" and an empty ListKeyField,
// both sides match on Id.
WideString TVcCheckListBoxDataConnector::keyFieldName() const
{
    return KeyField().empty() ? ListKeyField() : KeyField();
}

WideString TVcCheckListBoxDataConnector::listKeyFieldName() const
{
    return ListKeyField().empty() ? KeyField() : ListKeyField();
}

// Both connectors need a source with a data set and a resolved field; HasField resolves lazily, so
// a field that appeared after connecting is still found here.
bool TVcCheckListBoxDataConnector::usable()
{
    if (!ListConnector().HasDataSource() || !HasDataSource()) return false;
    if (!ListConnector().Field().HasField() || !Field().HasField()) return false;
    // Without keys the check mark can only be read from the list's own record.
    if (KeyField().empty() && ListKeyField().empty()) return sharesDataSet();
    return true;
}

// Only text equal to valueUnchecked_ under the user-default collation reads as unchecked; with the
// defaults, a field holding 0 is unchecked while 1, 2 or any other text is checked.
bool TVcCheckListBoxDataConnector::isChecked(const WideString& text) const
{
    return WideCompareCollated(CollationOf(kLocaleUserDefault), text, valueUnchecked_) != 0;
}

// With a shared data set this reads the data field of the current record. Otherwise it moves the
// data source to the record whose key field holds the list record's key value; a missing list key
// field or a failed Locate reads as unchecked.
bool TVcCheckListBoxDataConnector::currentRecordChecked()
{
    if (sharesDataSet()) return isChecked(Field().GetAsString());
    IVcDataSource* list = ListSource();
    const TVcFieldHandle listKey = list->FieldByName(listKeyFieldName());
    if (!listKey || !DataSource()->Locate(keyFieldName(), list->FieldValue(listKey))) return false;
    return isChecked(Field().GetAsString());
}

// Rebuilds the whole list: one row per list-source record in order, both maps, then the check
// marks. When the connector is not usable, the list is left empty and no row is current.
void TVcCheckListBoxDataConnector::load()
{
    recordOfItem_.clear();
    itemOfRecord_.clear();
    int current = -1;
    {
        // Rows added here are no clicks: nothing is written back while the list is filled.
        const QSignalBlocker blocker(listBox_);
        listBox_->setUpdatesEnabled(false);
        listBox_->ClearItems();
        if (usable()) {
            IVcDataSource* list = ListSource();
            const ControlsDisabled listHeld(list);
            // The data source is held only when it differs from the list source, because
            // currentRecordChecked moves it with Locate for every row.
            const ControlsDisabled dataHeld(sharesDataSet() ? nullptr : DataSource());
            std::vector<bool> checks;
            // The list starts empty and AddItem appends, so the i-th record visited becomes row i,
            // and row indices match positions in recordOfItem_.
            for (list->First(); !list->Eof(); list->Next()) {
                const int item = listBox_->AddItem(toQt(ListConnector().Field().GetAsString()));
                const int record = list->RecNo();
                recordOfItem_.push_back(record);
                itemOfRecord_[record] = item;
                // Marks are collected here and applied only after every row exists.
                checks.push_back(currentRecordChecked());
            }
            for (std::size_t i = 0; i < checks.size(); ++i)
                listBox_->SetChecked(static_cast<int>(i), checks[i]);
            // Selects the row mapped to the list source's record number after the walk; an
            // unmapped number gives -1.
            current = ItemOfRecord(list->RecNo());
        }
        listBox_->setUpdatesEnabled(true);
    }
    // Called after the blocker ends, so currentRowChanged fires and ListSourceToCurrentItem moves
    // the list source to that row's record; -1 clears the current row.
    listBox_->setCurrentRow(current);
}

// Re-resolves the fields against sources that may have changed before rebuilding the rows.
void TVcCheckListBoxDataConnector::ActiveChanged()
{
    ResolveFields();
    load();
}

// A change in the number of list records forces a full rebuild, e.g. 5 records against 4 rows.
// With equal counts, only the row of the current list record gets its text and mark refreshed.
void TVcCheckListBoxDataConnector::RecordChanged()
{
    if (!usable()) return;
    IVcDataSource* list = ListSource();
    if (list->RecordCount() != listBox_->Count()) {
        load();
        return;
    }
    const int item = ItemOfRecord(list->RecNo());
    if (item < 0) return;
    listBox_->SetItemText(item, toQt(ListConnector().Field().GetAsString()));
    listBox_->SetChecked(item, currentRecordChecked());
    // Follows the list source's position, and only when the row differs, since setCurrentRow
    // triggers ListSourceToCurrentItem.
    if (listBox_->currentRow() != item) listBox_->setCurrentRow(item);
}

// Writes back the clicked row's mark. Nothing happens unless the field can be modified and both
// check values are non-empty. The list source is moved to the row's record, then the data source
// is put in edit mode and given valueChecked_ or valueUnchecked_.
void TVcCheckListBoxDataConnector::UpdateData()
{
    if (!Field().CanModify() || !usable() || valueChecked_.empty() || valueUnchecked_.empty()) return;
    const int item = listBox_->currentRow();
    const int record = RecordOfItem(item);
    if (record < 0) return;
    const WideString text = listBox_->Checked(item) ? valueChecked_ : valueUnchecked_;
    IVcDataSource* list = ListSource();
    // The move's own notifications must not reload the rows being written from.
    {
        const Inactive quiet(*this);
        list->SetRecNo(record);
    }
    DataSource()->Edit();
    // With one shared data set, moving the list source has already positioned the record, so the
    // field is set directly.
    if (sharesDataSet()) {
        Field().SetAsString(text);
        return;
    }
    // Otherwise the data source's controls are held while Locate moves it to the keyed record; if
    // no record matches, nothing is written.
    const ControlsDisabled held(DataSource());
    const TVcFieldHandle listKey = list->FieldByName(listKeyFieldName());
    if (listKey && DataSource()->Locate(keyFieldName(), list->FieldValue(listKey))) Field().SetAsString(text);
}

// Keeps the list source on the current row's record; ignored for an unmapped row or when the list
// connector has no data source.
void TVcCheckListBoxDataConnector::ListSourceToCurrentItem()
{
    const int record = RecordOfItem(listBox_->currentRow());
    if (record >= 0 && ListConnector().HasDataSource()) ListSource()->SetRecNo(record);
}

TVcCheckListBox::TVcCheckListBox(QWidget* parent) : TVcExCheckListBox(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    SetHorScrollbar(true);
    setItemDelegate(new CheckListItemDelegate(this));
    // Only a click changes an item with signals on (rows are added and set with them blocked).
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // A check click first notifies OnClickCheck; Modify then sets the connector's modified
        // flag, which UpdateRecord needs before it writes the mark through UpdateData.
        if (OnClickCheck) OnClickCheck(this, row(item));
        DataConnector().Modify();
        DataConnector().UpdateRecord();
    });
    connect(this, &QListWidget::currentRowChanged, this,
            [this] { DataConnector().ListSourceToCurrentItem(); });
    // Both scroll bars only forward their value changes to the optional callbacks.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnVerticalScroll) OnVerticalScroll(this);
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnHorizontalScroll) OnHorizontalScroll(this);
    });
}

TVcCheckListBox::~TVcCheckListBox()
{
    // What the base class does to its rows on the way out is no click and no move.
    blockSignals(true);
}

TVcCheckListBoxDataConnector& TVcCheckListBox::DataConnector() const
{
    // Made on first use rather than in the constructor, where the call would not reach a
    // subclass's MakeConnector.
    if (!dataConnector_) dataConnector_ = const_cast<TVcCheckListBox*>(this)->MakeConnector();
    // The const_cast lets the connector be made on demand from a const accessor; the member is
    // mutable for the same reason.
    return *dataConnector_;
}

std::unique_ptr<TVcCheckListBoxDataConnector> TVcCheckListBox::MakeConnector()
{
    return std::make_unique<TVcCheckListBoxDataConnector>(this);
}

// Signals are blocked so adding and initialising the row does not look like a click. The returned
// index is count()-1 because the row is appended last.
int TVcCheckListBox::AddItem(const QString& text)
{
    const QSignalBlocker blocker(this);
    auto* item = new QListWidgetItem(text, this);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    // A positive height fixes the row height while keeping the item's own width hint.
    if (itemHeight_ > 0) item->setSizeHint(QSize(item->sizeHint().width(), itemHeight_));
    return count() - 1;
}

QString TVcCheckListBox::ItemText(int index) const
{
    const QListWidgetItem* it = item(index);
    return it != nullptr ? it->text() : QString();
}

bool TVcCheckListBox::Checked(int index) const
{
    const QListWidgetItem* it = item(index);
    return it != nullptr && it->checkState() == Qt::Checked;
}

// The blocker keeps a programmatic mark from reaching itemChanged, so it is never written back. An
// out-of-range index changes nothing, but the viewport still repaints.
void TVcCheckListBox::SetChecked(int index, bool checked)
{
    if (QListWidgetItem* it = item(index)) {
        const QSignalBlocker blocker(this);
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    viewport()->update();
}

void TVcCheckListBox::SetItemText(int index, const QString& text)
{
    if (QListWidgetItem* it = item(index)) {
        const QSignalBlocker blocker(this);
        it->setText(text);
    }
    viewport()->update();
}

// Applies to existing rows and is remembered for rows added later; zero or a negative height
// returns rows to their natural height through -1 in the size hint.
void TVcCheckListBox::SetItemHeight(int height)
{
    itemHeight_ = height;
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(QSize(-1, height > 0 ? height : -1));
}

void TVcCheckListBox::SetMultiSelect(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

// Turns on mouse tracking and starts with the flat frame; MouseEntered and MouseLeft then switch
// between the sunken and flat frames. Turning hot tracking off leaves the frame as it is.
void TVcCheckListBox::SetHotTrack(bool on)
{
    hotTrack_ = on;
    setMouseTracking(on);
    if (on) SetCtl3D(false); // hot tracking shows the 3-D border only while the mouse is over
}

void TVcCheckListBox::SetCtl3D(bool on)
{
    setFrameShape(on ? QFrame::StyledPanel : QFrame::Box);
    setFrameShadow(on ? QFrame::Sunken : QFrame::Plain);
}

void TVcCheckListBox::MouseEntered()
{
    if (hotTrack_) SetCtl3D(true);
}

void TVcCheckListBox::MouseLeft()
{
    if (hotTrack_) SetCtl3D(false);
}

// Any move of this widget notifies OnSelectCancel before the base handles the event.
bool TVcCheckListBox::event(QEvent* e)
{
    if (e->type() == QEvent::Move && OnSelectCancel) OnSelectCancel(this);
    return TVcExCheckListBox::event(e);
}

void TVcCheckListBox::SetHorScrollbar(bool on)
{
    horScrollbar_ = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TVcCheckListBox::SelectEveryItem()
{
    if (MultiSelect()) selectAll();
}

// With multi-select, every selected row is removed, walking from the end so that removals don't
// shift rows not yet checked. With single select, the current row is removed and the row above
// becomes current: removing row 3 selects row 2, and removing row 0 selects the new row 0.
void TVcCheckListBox::RemoveSelectedItems()
{
    if (MultiSelect()) {
        for (int i = count() - 1; i >= 0; --i)
            if (item(i)->isSelected()) delete takeItem(i);
        return;
    }
    const int current = currentRow();
    if (current < 0) return;
    delete takeItem(current);
    if (count() > 0) setCurrentRow(current > 0 ? current - 1 : 0);
}

// The base handles the double-click first; then the row under the pointer, or -1 off the rows,
// goes to OnDblClick.
void TVcCheckListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    TVcExCheckListBox::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (OnDblClick) OnDblClick(this, index.isValid() ? index.row() : -1);
}

} // namespace sv
