// The Qt forms as language-pack components (see qt_lang_tree.h).
#include "app/language/qt_lang_tree.h"

#include "common/text_storage.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QGroupBox>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTextEdit>

#include <algorithm>

namespace sv {

namespace {

// A handle is the address of a QObject as `Owned` hands it out. Const is cast away so that the
// setters can change the object behind it.
QObject* Obj(LangComponentTree::Handle h) { return const_cast<QObject*>(static_cast<const QObject*>(h)); }

std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }

// Only named objects, other than those whose name starts with `qt_`, can be addressed by a pack.
// Other objects are left out of the component lists.
bool Reachable(const QObject* object)
{
    const QString name = object->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

// Walks depth first and in child order, so a parent comes before its children. An object left out
// for having no name is still searched, so named controls inside unnamed containers are found.
void CollectOwned(QObject* parent, std::vector<LangComponentTree::Handle>& out)
{
    for (QObject* child : parent->children()) {
        if (QtLangComponentTree::IsForm(child)) continue; // a dialog is a form of its own
        if (Reachable(child)) out.push_back(child);
        CollectOwned(child, out);
    }
}

// The tab widget that shows page as a tab, and its index; null when page is no tab page.
QTabWidget* TabOf(QWidget* page, int& index)
{
    // A tab page's parent is the tab widget's stacked widget, and the tab widget is the stack's
    // parent. Both casts must succeed.
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (!tabs) return nullptr;
    index = tabs->indexOf(page);
    // `indexOf` gives -1 when the page is not one of this tab widget's tabs, and null is returned
    // then.
    return index >= 0 ? tabs : nullptr;
}

// Splits on newlines and drops one trailing empty piece. So "a\nb\n" gives two lines, "a\n\n"
// gives "a" and "", and an empty text gives no lines at all.
QStringList LinesOf(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

} // namespace

// Parenting to the form destroys the anchor with it, and it places the anchor among the form's
// children. The name set here is what `Reachable` checks and what `Name` reports.
TextStorageAnchor::TextStorageAnchor(QObject* form, TTextStorage* storage, const QString& name)
    : QObject(form), storage_(storage)
{
    setObjectName(name);
}

QString PackTextToQString(const std::string& text)
{
    // After the call, `hasError` tells whether the bytes were valid UTF-8. Latin-1 maps each byte
    // to one character, so the fallback never fails.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!decoder.hasError()) return decoded;
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Menus are windows too but are never forms. A parented window counts as a form only when it is a
// dialog or main window, so other parented windows stay components of their parent's form.
bool QtLangComponentTree::IsForm(const QObject* object)
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    if (!widget || !widget->isWindow() || qobject_cast<const QMenu*>(widget)) return false;
    return !widget->parentWidget() || qobject_cast<const QDialog*>(widget) || qobject_cast<const QMainWindow*>(widget);
}

// A null owner lists the forms. A form lists its named objects. Any other handle owns nothing, so
// the tree is at most two levels deep.
std::vector<LangComponentTree::Handle> QtLangComponentTree::Owned(Handle owner) const
{
    std::vector<Handle> out;
    if (!owner) {
        QList<QWidget*> forms;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (IsForm(widget) && Reachable(widget)) forms.push_back(widget);
        // The application's window list has no stable order: packs are written by name.
        std::stable_sort(forms.begin(), forms.end(),
                         [](const QWidget* a, const QWidget* b) { return a->objectName() < b->objectName(); });
        for (QWidget* form : forms) out.push_back(form);
        return out;
    }
    // A non-form owner gets an empty list.
    QObject* object = Obj(owner);
    if (IsForm(object)) CollectOwned(object, out);
    return out;
}

std::string QtLangComponentTree::Name(Handle component) const { return ToUtf8(Obj(component)->objectName()); }

// The checks run in a fixed order, so an object that is two of these types takes the first match.
// A floating dock, for example, is handled as a dock before the form test. An empty text still
// counts as found.
bool QtLangComponentTree::GetText(Handle component, LangTextProperty property, std::string& value) const
{
    QObject* object = Obj(component);
    auto* widget = qobject_cast<QWidget*>(object);
    auto* action = qobject_cast<QAction*>(object);
    QString text;
    switch (property) {
    case LangTextProperty::Caption: {
        // `TabOf` fills `tab` only when the widget is a tab page.
        int tab = -1;
        if (auto* button = qobject_cast<QAbstractButton*>(object)) text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(object)) text = label->text();
        else if (auto* group = qobject_cast<QGroupBox*>(object)) text = group->title();
        else if (auto* menu = qobject_cast<QMenu*>(object)) text = menu->title();
        else if (action) text = action->text();
        else if (auto* dock = qobject_cast<QDockWidget*>(object)) text = dock->windowTitle();
        else if (widget && IsForm(widget)) text = widget->windowTitle();
        else if (QTabWidget* tabs = widget ? TabOf(widget, tab) : nullptr) text = tabs->tabText(tab);
        else return false;
        break;
    }
    case LangTextProperty::Text:
        // A combo box that is not editable has no Text; its entries are reached through Items.
        if (auto* edit = qobject_cast<QLineEdit*>(object)) text = edit->text();
        else if (auto* combo = qobject_cast<QComboBox*>(object); combo && combo->isEditable()) text = combo->currentText();
        else return false;
        break;
    // An action's hint is its status tip. Any other widget's hint is its tool tip.
    case LangTextProperty::Hint:
        if (action) text = action->statusTip();
        else if (widget) text = widget->toolTip();
        else return false;
        break;
    }
    // On a false answer `value` is left as the caller gave it.
    value = ToUtf8(text);
    return true;
}

// Mirrors `GetText` case for case, so a property that can be read can be written. Pack bytes are
// decoded first, so Latin-1 packs give the right characters.
bool QtLangComponentTree::SetText(Handle component, LangTextProperty property, const std::string& value)
{
    QObject* object = Obj(component);
    auto* widget = qobject_cast<QWidget*>(object);
    auto* action = qobject_cast<QAction*>(object);
    const QString text = PackTextToQString(value);
    switch (property) {
    case LangTextProperty::Caption: {
        int tab = -1;
        if (auto* button = qobject_cast<QAbstractButton*>(object)) button->setText(text);
        else if (auto* label = qobject_cast<QLabel*>(object)) label->setText(text);
        else if (auto* group = qobject_cast<QGroupBox*>(object)) group->setTitle(text);
        else if (auto* menu = qobject_cast<QMenu*>(object)) menu->setTitle(text);
        else if (action) action->setText(text);
        else if (auto* dock = qobject_cast<QDockWidget*>(object)) dock->setWindowTitle(text);
        else if (widget && IsForm(widget)) widget->setWindowTitle(text);
        else if (QTabWidget* tabs = widget ? TabOf(widget, tab) : nullptr) tabs->setTabText(tab, text);
        else return false;
        return true;
    }
    case LangTextProperty::Text:
        if (auto* edit = qobject_cast<QLineEdit*>(object)) edit->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(object); combo && combo->isEditable()) combo->setEditText(text);
        else return false;
        return true;
    case LangTextProperty::Hint:
        if (action) action->setStatusTip(text);
        else if (widget) widget->setToolTip(text);
        else return false;
        return true;
    }
    // Reached only for a property value outside the three cases above.
    return false;
}

// `lines` is emptied first, even when the answer is false.
bool QtLangComponentTree::GetLines(Handle component, LangListProperty property, std::vector<std::string>& lines) const
{
    QObject* object = Obj(component);
    lines.clear();
    if (property == LangListProperty::Items) {
        if (auto* combo = qobject_cast<QComboBox*>(object)) {
            for (int i = 0; i < combo->count(); ++i) lines.push_back(ToUtf8(combo->itemText(i)));
        } else if (auto* list = qobject_cast<QListWidget*>(object)) {
            for (int i = 0; i < list->count(); ++i) lines.push_back(ToUtf8(list->item(i)->text()));
        } else if (auto* anchor = qobject_cast<TextStorageAnchor*>(object)) {
            // Storage items are copied as the storage holds them, with no UTF-8 round trip through
            // `QString`.
            lines = anchor->Storage()->Items();
        } else {
            return false;
        }
        return true;
    }
    // Both edit kinds are read as plain text, one entry per line.
    QString text;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) text = plain->toPlainText();
    else if (auto* rich = qobject_cast<QTextEdit*>(object)) text = rich->toPlainText();
    else return false;
    for (const QString& line : LinesOf(text)) lines.push_back(ToUtf8(line));
    return true;
}

// Only replaces an existing line. An index at or past the count gives false, and nothing is
// appended.
bool QtLangComponentTree::SetLine(Handle component, LangListProperty property, int index, const std::string& line)
{
    QObject* object = Obj(component);
    const QString text = PackTextToQString(line);
    if (property == LangListProperty::Items) {
        if (auto* combo = qobject_cast<QComboBox*>(object)) {
            if (index >= combo->count()) return false;
            combo->setItemText(index, text);
        } else if (auto* list = qobject_cast<QListWidget*>(object)) {
            if (index >= list->count()) return false;
            list->item(index)->setText(text);
        } else if (auto* anchor = qobject_cast<TextStorageAnchor*>(object)) {
            if (index >= static_cast<int>(anchor->Storage()->Items().size())) return false;
            // The storage receives the raw pack bytes, `line`, not the decoded `text`.
            anchor->Storage()->SetItem(index, line);
        } else {
            return false;
        }
        return true;
    }
    auto* plain = qobject_cast<QPlainTextEdit*>(object);
    auto* rich = qobject_cast<QTextEdit*>(object);
    if (!plain && !rich) return false;
    QStringList lines = LinesOf(plain ? plain->toPlainText() : rich->toPlainText());
    if (index >= lines.size()) return false;
    lines[index] = text;
    if (plain) plain->setPlainText(lines.join(QLatin1Char('\n')));
    else rich->setPlainText(lines.join(QLatin1Char('\n')));
    return true;
}

// The answer is -1 when the combo box or list has no current entry.
bool QtLangComponentTree::GetItemIndex(Handle component, int& index) const
{
    QObject* object = Obj(component);
    if (auto* combo = qobject_cast<QComboBox*>(object)) index = combo->currentIndex();
    else if (auto* list = qobject_cast<QListWidget*>(object)) index = list->currentRow();
    else return false;
    return true;
}

bool QtLangComponentTree::SetItemIndex(Handle component, int index)
{
    QObject* object = Obj(component);
    if (auto* combo = qobject_cast<QComboBox*>(object)) combo->setCurrentIndex(index);
    else if (auto* list = qobject_cast<QListWidget*>(object)) list->setCurrentRow(index);
    else return false;
    return true;
}

// `pointSize` is -1 for a font sized in pixels.
bool QtLangComponentTree::GetFont(Handle component, std::string& name, int& pointSize) const
{
    auto* widget = qobject_cast<QWidget*>(Obj(component));
    if (!widget) return false;
    name = ToUtf8(widget->font().family());
    pointSize = widget->font().pointSize();
    return true;
}

// Starts from the widget's current font, so size and style are kept and only the family changes.
bool QtLangComponentTree::SetFontName(Handle component, const std::string& name)
{
    auto* widget = qobject_cast<QWidget*>(Obj(component));
    if (!widget) return false;
    QFont font = widget->font();
    font.setFamily(PackTextToQString(name));
    widget->setFont(font);
    return true;
}

bool QtLangComponentTree::SetFontSize(Handle component, int pointSize)
{
    auto* widget = qobject_cast<QWidget*>(Obj(component));
    // A size of zero or less is refused, and the font is left unchanged.
    if (!widget || pointSize <= 0) return false;
    QFont font = widget->font();
    font.setPointSize(pointSize);
    widget->setFont(font);
    return true;
}

// 1 means right, and any other value means left. Vertical bits are kept, so left plus vertical
// centre with 1 becomes right plus vertical centre.
bool QtLangComponentTree::SetAlignment(Handle component, int alignment)
{
    auto* label = qobject_cast<QLabel*>(Obj(component));
    if (!label) return false;
    const Qt::Alignment vertical = label->alignment() & Qt::AlignVertical_Mask;
    label->setAlignment((alignment == 1 ? Qt::AlignRight : Qt::AlignLeft) | vertical);
    return true;
}

// 1 means vertical centre, and any other value means top. The horizontal bits are kept.
bool QtLangComponentTree::SetLayout(Handle component, int layout)
{
    auto* label = qobject_cast<QLabel*>(Obj(component));
    if (!label) return false;
    const Qt::Alignment horizontal = label->alignment() & Qt::AlignHorizontal_Mask;
    label->setAlignment((layout == 1 ? Qt::AlignVCenter : Qt::AlignTop) | horizontal);
    return true;
}

std::string QtLangComponentTree::MainFormFontName() const
{
    // `mainForm_` is a `QPointer`, so a destroyed or unset main form falls back to the application
    // font.
    return ToUtf8(mainForm_ ? mainForm_->font().family() : QApplication::font().family());
}

} // namespace sv

namespace sv {

std::string QtLangComponentTree::DefaultInputMethodName() const
{
    // The answer is the input method's locale name, or empty text when there is no input method
    // object.
    const QInputMethod* method = QGuiApplication::inputMethod();
    return method ? ToUtf8(method->locale().name()) : std::string();
}

void QtLangComponentTree::Beep() { QApplication::beep(); }

} // namespace sv
