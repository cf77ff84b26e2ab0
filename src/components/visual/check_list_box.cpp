// The check-list box.
#include "components/visual/check_list_box.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace sv {

// Hands each row to OnItemDrawing before the usual drawing.
class CheckListItemDelegate : public QStyledItemDelegate
{
public:
    explicit CheckListItemDelegate(TVcCheckListBox* box) : QStyledItemDelegate(box), box_(box) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (box_->count() == 0 || index.row() >= box_->count()) return;
        if (box_->OnItemDrawing) box_->OnItemDrawing(box_, index.row(), option.rect, option.state);
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    TVcCheckListBox* box_;
};

TVcCheckListBox::TVcCheckListBox(QWidget* parent) : TVcExCheckListBox(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    SetHorScrollbar(true);
    setItemDelegate(new CheckListItemDelegate(this));
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (OnClickCheck) OnClickCheck(this, row(item));
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnVerticalScroll) OnVerticalScroll(this);
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnHorizontalScroll) OnHorizontalScroll(this);
    });
}

int TVcCheckListBox::AddItem(const QString& text)
{
    auto* item = new QListWidgetItem(text, this);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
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

void TVcCheckListBox::SetChecked(int index, bool checked)
{
    if (QListWidgetItem* it = item(index)) {
        const QSignalBlocker blocker(this);
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    viewport()->update();
}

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

void TVcCheckListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    TVcExCheckListBox::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (OnDblClick) OnDblClick(this, index.isValid() ? index.row() : -1);
}

} // namespace sv
