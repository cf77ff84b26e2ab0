// The prompt service switch and its Qt implementation.
#include "components/visual/prompt_service.h"

#include "components/core/path_text.h"
#include "components/visual/folder_picker.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

namespace sv {

namespace {

// Not owned. When null, prompts() falls back to the built-in Qt service.
PromptService* installedService = nullptr;

QMessageBox::Icon iconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Message:
        return QMessageBox::NoIcon;
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Question:
        return QMessageBox::Question;
    case MessageKind::Information:
        return QMessageBox::Information;
    }
    // Reached only for a value outside the enumeration.
    return QMessageBox::NoIcon;
}

// Buttons in the order they are offered; the first one is the default, as users of the
// program's message boxes expect from pressing Enter.
QList<QMessageBox::StandardButton> buttonsOf(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return {QMessageBox::Ok};
    case MessageButtons::YesNo:
        return {QMessageBox::Yes, QMessageBox::No};
    case MessageButtons::YesNoCancel:
        return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case MessageButtons::OkCancel:
        return {QMessageBox::Ok, QMessageBox::Cancel};
    }
    return {QMessageBox::Ok};
}

// The answer for a box closed without a button: Cancel when Cancel is offered, otherwise No for
// Yes/No and Ok for a lone Ok.
MessageAnswer closedAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    case MessageButtons::YesNoCancel:
    case MessageButtons::OkCancel:
        return MessageAnswer::Cancel;
    }
    return MessageAnswer::Cancel;
}

QRect workAreaFor(const QWidget* owner)
{
    // Without an owner the primary screen's free area is used; with no screen at all the result is
    // an empty rectangle.
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Qt's file dialog, placed as asked.
class ProgramFileDialog : public QFileDialog
{
public:
    ProgramFileDialog(QWidget* parent, const QString& caption, DialogPlacement placement)
        : QFileDialog(parent, caption), placement_(placement), owner_(parent)
    {
    }

    void setWantedSize(QSize size) { wantedSize_ = size; }
    QSize shownSize() const { return shownSize_; }

protected:
    // Placement runs once, on the first show, after Qt has given the dialog its own size.
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (placed_) return;
        placed_ = true;
        // Recorded before resizing, so the answer reports the dialog's natural size; TVcOpenDialog
        // uses it to grow its stored size.
        shownSize_ = size();
        // expandedTo keeps each dimension at least as large as the natural one. Asking for 400x300
        // when the dialog is 600x250 gives 600x300.
        if (wantedSize_.isValid()) resize(wantedSize_.expandedTo(size()));
        // Placed after the resize so that the position is worked out from the final frame size.
        placeDialog(*this, placement_, owner_);
    }

private:
    DialogPlacement placement_;
    QWidget* owner_;
    QSize wantedSize_;
    QSize shownSize_;
    bool placed_ = false;
};

} // namespace

std::optional<QPoint> dialogPosition(DialogPlacement placement, QSize frameSize, const QRect& workArea,
                                     const QRect& owner)
{
    const int w = frameSize.width();
    const int h = frameSize.height();
    // Centring uses integer division of the spare room. An 800x600 frame in a 1920x1080 area at
    // the origin goes to (560, 240) for ScreenCentre and (560, 160) for ScreenUpperThird.
    switch (placement) {
    case DialogPlacement::Default:
        return std::nullopt;
    case DialogPlacement::ScreenCentre:
        return QPoint(workArea.left() + (workArea.width() - w) / 2,
                      workArea.top() + (workArea.height() - h) / 2);
    case DialogPlacement::OwnerCentre:
        if (!owner.isValid()) return std::nullopt;
        return QPoint(owner.left() + (owner.width() - w) / 2, owner.top() + (owner.height() - h) / 2);
    case DialogPlacement::TopLeft:
        return workArea.topLeft();
    case DialogPlacement::TopRight:
        return QPoint(workArea.left() + workArea.width() - w, workArea.top());
    case DialogPlacement::BottomLeft:
        return QPoint(workArea.left(), workArea.top() + workArea.height() - h);
    case DialogPlacement::BottomRight:
        return QPoint(workArea.left() + workArea.width() - w, workArea.top() + workArea.height() - h);
    case DialogPlacement::ScreenUpperThird:
        return QPoint(workArea.left() + (workArea.width() - w) / 2,
                      workArea.top() + (workArea.height() - h) / 3);
    }
    return std::nullopt;
}

void placeDialog(QWidget& dialog, DialogPlacement placement, const QWidget* owner)
{
    const QRect ownerRect = owner != nullptr ? owner->frameGeometry() : QRect();
    // Without a position (Default, or OwnerCentre with no valid owner) the dialog stays where the
    // window system put it.
    if (auto pos = dialogPosition(placement, dialog.frameGeometry().size(), workAreaFor(owner), ownerRect))
        dialog.move(*pos);
}

MessageAnswer QtPromptService::message(const MessageRequest& request)
{
    QMessageBox box(iconOf(request.kind), request.caption, request.text, QMessageBox::NoButton,
                    request.parent);
    const auto buttons = buttonsOf(request.buttons);
    for (auto button : buttons)
        box.addButton(button);
    // The first offered button is the default, so Enter gives Yes or Ok.
    box.setDefaultButton(buttons.front());
    box.exec();
    // Any result other than the four standard buttons, such as a box closed without a button,
    // becomes closedAnswer for the offered set.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Cancel:
        return MessageAnswer::Cancel;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    default:
        return closedAnswer(request.buttons);
    }
}

std::optional<QString> QtPromptService::askText(const TextRequest& request)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(request.parent, request.caption, request.label,
                              request.password ? QLineEdit::Password : QLineEdit::Normal, request.text, &ok);
    // A cancel gives no value, so an accepted empty string stays distinct from a cancel.
    if (!ok) return std::nullopt;
    return text;
}

FileAnswer QtPromptService::chooseFile(const FileRequest& request)
{
    ProgramFileDialog dialog(request.parent, request.caption, request.placement);
    const bool save = request.mode == FileRequest::Mode::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save always allows new names, and open with multiSelect takes only existing files. Otherwise
    // mustExist decides.
    if (save)
        dialog.setFileMode(QFileDialog::AnyFile);
    else if (request.multiSelect)
        dialog.setFileMode(QFileDialog::ExistingFiles);
    else
        dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The platform's own dialog cannot take our captions, view or size; use Qt's then.
    const bool custom = !request.acceptCaption.isEmpty() || !request.fileTypeCaption.isEmpty() ||
                        request.detailView || request.focusFileList || request.size.isValid() ||
                        request.placement != DialogPlacement::Default;
    dialog.setOption(QFileDialog::DontUseNativeDialog, custom);
    // Both options are the negation of the request's flags.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setOption(QFileDialog::DontResolveSymlinks, !request.resolveSymlinks);
    if (request.showHidden) dialog.setFilter(dialog.filter() | QDir::Hidden);
    if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
    if (!request.filters.isEmpty()) {
        dialog.setNameFilters(request.filters);
        // An out-of-range filterIndex falls back to the first filter.
        dialog.selectNameFilter(request.filters.value(request.filterIndex, request.filters.front()));
    }
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.acceptCaption.isEmpty()) dialog.setLabelText(QFileDialog::Accept, request.acceptCaption);
    if (!request.fileTypeCaption.isEmpty())
        dialog.setLabelText(QFileDialog::FileType, request.fileTypeCaption);
    dialog.setViewMode(request.detailView ? QFileDialog::Detail : QFileDialog::List);
    dialog.setWantedSize(request.size);
    if (request.focusFileList) {
        // A zero-delay timer fires once exec's event loop starts, after the dialog has built its
        // views. With the dialog as its context, it cannot fire after the dialog is gone. It
        // focuses the first visible view named listView or treeView.
        QTimer::singleShot(0, &dialog, [&dialog] {
            for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
                if (view->isVisible() &&
                    (view->objectName() == "listView" || view->objectName() == "treeView")) {
                    view->setFocus();
                    break;
                }
            }
        });
    }

    FileAnswer answer;
    answer.accepted = dialog.exec() == QDialog::Accepted;
    answer.shownSize = dialog.shownSize();
    // A filter not found in the list gives -1, which is clamped to 0.
    answer.filterIndex = std::max<qsizetype>(0, request.filters.indexOf(dialog.selectedNameFilter()));
    // Files are filled only on acceptance, so a cancel returns an empty list.
    if (answer.accepted) answer.files = dialog.selectedFiles();
    return answer;
}

FolderAnswer QtPromptService::chooseFolder(const FolderRequest& request)
{
    FolderPicker picker(request, request.parent);
    // The picker builds its answer while it runs; the return value of exec is not used.
    picker.exec();
    return picker.answer();
}

PromptService& prompts()
{
    // Created on first use and kept until program exit.
    static QtPromptService qtService;
    return installedService != nullptr ? *installedService : qtService;
}

void setPromptService(PromptService* service)
{
    installedService = service;
}

// Guards must end in reverse order of creation. Each one restores what was installed when it
// began, so if an outer guard ended first, an inner guard ending later would reinstall a stale
// pointer.
ScopedPromptService::ScopedPromptService(PromptService& service) : previous_(installedService)
{
    installedService = &service;
}

ScopedPromptService::~ScopedPromptService()
{
    installedService = previous_;
}

std::string pathFromQt(const QString& path)
{
    // utf16() gives the string's 16-bit units and size() counts them, so no terminator is relied
    // on.
    return WidePathToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.utf16()),
                                              static_cast<std::size_t>(path.size())));
}

QString pathToQt(const std::string& path)
{
    // The byte path is converted to 16-bit units first, and the QString is built from them with
    // the same length.
    const WideString wide = Utf8PathToWide(path);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

} // namespace sv
