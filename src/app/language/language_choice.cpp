// The language choice list (see language_choice.h).
#include "app/language/language_choice.h"

#include "app/language/qt_lang_tree.h"
#include "common/lang_list.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

namespace sv {

namespace {
// Each row is 32 pixels high, which leaves room for the 28-pixel flag plus its one-pixel frame
// above and below.
constexpr int kRowHeight = 32;
constexpr int kFlagHeight = 28;
} // namespace

LanguageChoiceController::LanguageChoiceController(QListWidget* list, QLabel* title)
    : QObject(list), list_(list), title_(title)
{
    // The icon is 48 wide and 30 high: the flag height plus the frame's pixel on each side.
    list_->setIconSize(QSize(48, kFlagHeight + 2));
    connect(list_, &QListWidget::itemClicked, this, &LanguageChoiceController::ListClick);
}

// Builds a list row's icon: the language's BMP flag inside a one-pixel light border; when no flag
// loads, the result is a 2x2 pixmap holding only the border.
QPixmap LanguageChoiceController::FramedFlag(const TLangList& languageList, int row)
{
    std::string bytes;
    QImage flag;
    // Only the low 16 bits pick the flag, so 0x00010407 asks for flag 0x0407.
    const auto id = static_cast<std::uint16_t>(languageList.LanguageObject(row) & 0xFFFF);
    if (languageList.LoadFlag(id, bytes))
        flag.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP");
    const QSize inner = flag.isNull() ? QSize(0, 0) : flag.size();
    // A 40x28 flag gives a 42x30 pixmap, with the flag drawn at (1,1).
    QPixmap framed(inner + QSize(2, 2));
    framed.fill(Qt::transparent);
    QPainter painter(&framed);
    painter.setPen(QColor(255, 251, 240));
    painter.drawRect(0, 0, framed.width() - 1, framed.height() - 1);
    if (!flag.isNull()) painter.drawImage(1, 1, flag);
    return framed;
}

// The list is cleared first, so a null language list leaves it empty.
void LanguageChoiceController::SetLanguageList(TLangList* languageList)
{
    languageList_ = languageList;
    list_->clear();
    if (!languageList_) return;
    languageList_->ListLanguages();
    for (int i = 0; i < languageList_->LanguageCount(); ++i) {
        auto* item = new QListWidgetItem(PackTextToQString(languageList_->LanguageDisplayName(i)), list_);
        item->setIcon(QIcon(FramedFlag(*languageList_, i)));
        item->setSizeHint(QSize(item->sizeHint().width(), kRowHeight));
    }
    // A row is selected only when the index lies within the rows; otherwise nothing is selected.
    if (languageList_->LanguageIndex() < list_->count()) list_->setCurrentRow(languageList_->LanguageIndex());
    // Chain into the list's switch event. The handler outlives this controller when the form
    // that shows it closes first; it then only passes the switch on.
    auto kept = std::move(languageList_->AfterLanguageSwitch);
    QPointer<LanguageChoiceController> self(this);
    languageList_->AfterLanguageSwitch = [self, kept] {
        // Without a language list, row -1 clears the selection.
        if (self) self->list_->setCurrentRow(self->languageList_ ? self->languageList_->LanguageIndex() : -1);
        if (kept) kept();
        if (self && self->title_ && self->languageList_)
            self->title_->setText(QStringLiteral("  ") + PackTextToQString(self->languageList_->GetHeaderText2()));
    };
}

void LanguageChoiceController::ListClick(QListWidgetItem* item)
{
    if (!languageList_ || !item) return;
    // The wait cursor is painted, and user input is held back while the language switches.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    try {
        // This may throw, so the cursor is restored before failed is emitted and does not stay
        // busy.
        languageList_->SetLanguageIndex(list_->row(item));
    } catch (const std::exception& e) {
        // A damaged or too new pack: nothing was switched; the owner tells the user.
        QApplication::restoreOverrideCursor();
        emit failed(QString::fromUtf8(e.what()));
        return;
    }
    if (title_) title_->setText(PackTextToQString(languageList_->GetHeaderText2()));
    QApplication::restoreOverrideCursor();
    emit clicked();
}

TLanguageChoice::TLanguageChoice(QWidget* parent) : QWidget(parent)
{
    resize(121, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    title_ = new QLabel(this);
    title_->setFixedHeight(16);
    bevel_ = new QFrame(this);
    bevel_->setFrameShape(QFrame::HLine);
    bevel_->setFrameShadow(QFrame::Raised);
    bevel_->setFixedHeight(2);
    list_ = new QListWidget(this);
    list_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(title_);
    layout->addSpacing(2);
    layout->addWidget(bevel_);
    layout->addWidget(list_, 1);
    setFocusProxy(list_);
    // The controller's QObject parent is the list, so it is deleted together with the list.
    controller_ = new LanguageChoiceController(list_, title_);
    connect(controller_, &LanguageChoiceController::clicked, this, &TLanguageChoice::clicked);
}

} // namespace sv
