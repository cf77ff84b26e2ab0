// The check-list box.
#include "components/visual/check_list_box.h"

#include <QMouseEvent>
#include <QScrollBar>

namespace sv {

TVcCheckListBox::TVcCheckListBox(QWidget* parent) : TVcExCheckListBox(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    SetHorScrollbar(true);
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
    if (on) setFrameShape(QFrame::Box); // the 3-D border goes with hot tracking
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
