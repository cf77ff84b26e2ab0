// The prompt service switch and its Qt implementation.
#include "components/visual/prompt_service.h"

#include "components/core/path_text.h"
#include "components/visual/window_utils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QUrl>

namespace sv {

namespace {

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
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

bool isAtOrBelow(const QString& path, const QString& root)
{
    if (root.isEmpty()) return true;
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    return cleanPath == cleanRoot || cleanPath.startsWith(cleanRoot == "/" ? cleanRoot : cleanRoot + '/');
}

// Lets the folder picker's owner decide which items are listed.
class ShouldShowProxy : public QSortFilterProxyModel
{
public:
    explicit ShouldShowProxy(std::function<bool(const QString&)> shouldShow, QObject* parent)
        : QSortFilterProxyModel(parent), shouldShow_(std::move(shouldShow))
    {
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        auto* model = qobject_cast<QFileSystemModel*>(sourceModel());
        if (model == nullptr) return true;
        return shouldShow_(model->filePath(model->index(row, 0, parent)));
    }

private:
    std::function<bool(const QString&)> shouldShow_;
};

// The caption of the folder picker's Help button, as the component library words it.
constexpr const char* kFolderHelpCaption = "&Aide";

// Qt's file dialog with placement, and for folders the hooks, the root and the status line.
class ProgramFileDialog : public QFileDialog
{
public:
    ProgramFileDialog(QWidget* parent, const QString& caption, DialogPlacement placement)
        : QFileDialog(parent, caption), placement_(placement), owner_(parent)
    {
    }

    void setFolderRequest(const FolderRequest* request) { folder_ = request; }
    void setWantedSize(QSize size) { wantedSize_ = size; }
    QSize shownSize() const { return shownSize_; }

    void addStatusLine()
    {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (grid == nullptr) return;
        status_ = new QLabel(this);
        status_->setObjectName("statusLabel");
        grid->addWidget(status_, grid->rowCount(), 0, 1, grid->columnCount());
    }

    void showStatus(const QString& folder)
    {
        if (status_ == nullptr || folder_ == nullptr) return;
        if (!folder_->statusText.isEmpty()) {
            status_->setText(folder_->statusText);
            return;
        }
        // Before the first layout the label has no width of its own yet.
        const int room = status_->width() > 1 ? status_->width() : std::max(width() - 24, 100);
        status_->setText(MinimizeText(folder, status_->fontMetrics(), room));
    }

    // Greys the choose button while the owner refuses the current folder.
    void updateAcceptButton(const QString& folder)
    {
        if (folder_ == nullptr || !folder_->hooks.accept) return;
        const bool accepted = folder_->hooks.accept(folder);
        if (auto* box = findChild<QDialogButtonBox*>("buttonBox")) {
            if (QPushButton* ok = box->button(QDialogButtonBox::Open)) ok->setEnabled(accepted);
        }
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (placed_) return;
        placed_ = true;
        shownSize_ = size();
        if (wantedSize_.isValid()) resize(wantedSize_.expandedTo(size()));
        const QRect ownerRect = owner_ != nullptr ? owner_->frameGeometry() : QRect();
        if (auto pos = dialogPosition(placement_, frameGeometry().size(), workAreaFor(owner_), ownerRect))
            move(*pos);
        if (folder_ != nullptr && folder_->hooks.initialized) folder_->hooks.initialized();
    }

    void accept() override
    {
        if (folder_ != nullptr) {
            const QString target = selectedFiles().value(0);
            if (!QFileInfo(target).isDir() && folder_->validate && folder_->hooks.validateFailed) {
                auto* edit = findChild<QLineEdit*>("fileNameEdit");
                const QString typed = edit != nullptr ? edit->text() : target;
                if (folder_->hooks.validateFailed(typed)) reject();
                return;
            }
            if (!isAtOrBelow(target, folder_->root)) return;
            if (folder_->hooks.accept && !folder_->hooks.accept(target)) return;
        }
        QFileDialog::accept();
    }

private:
    DialogPlacement placement_;
    QWidget* owner_;
    const FolderRequest* folder_ = nullptr;
    QLabel* status_ = nullptr;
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

MessageAnswer QtPromptService::message(const MessageRequest& request)
{
    QMessageBox box(iconOf(request.kind), request.caption, request.text, QMessageBox::NoButton,
                    request.parent);
    const auto buttons = buttonsOf(request.buttons);
    for (auto button : buttons)
        box.addButton(button);
    box.setDefaultButton(buttons.front());
    box.exec();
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
    if (!ok) return std::nullopt;
    return text;
}

FileAnswer QtPromptService::chooseFile(const FileRequest& request)
{
    ProgramFileDialog dialog(request.parent, request.caption, request.placement);
    const bool save = request.mode == FileRequest::Mode::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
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
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setOption(QFileDialog::DontResolveSymlinks, !request.resolveSymlinks);
    if (request.showHidden) dialog.setFilter(dialog.filter() | QDir::Hidden);
    if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
    if (!request.filters.isEmpty()) {
        dialog.setNameFilters(request.filters);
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
    answer.filterIndex = std::max<qsizetype>(0, request.filters.indexOf(dialog.selectedNameFilter()));
    if (answer.accepted) answer.files = dialog.selectedFiles();
    return answer;
}

FolderAnswer QtPromptService::chooseFolder(const FolderRequest& request)
{
    ProgramFileDialog dialog(request.parent, request.caption, request.placement);
    dialog.setFolderRequest(&request);
    dialog.setFileMode(QFileDialog::Directory);
    // The hooks, the root and the status line need Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, !request.showFiles);
    dialog.setOption(QFileDialog::ReadOnly, !request.allowNewFolder);
    if (request.showHidden) dialog.setFilter(dialog.filter() | QDir::Hidden);
    if (request.hooks.shouldShow)
        dialog.setProxyModel(new ShouldShowProxy(request.hooks.shouldShow, &dialog));
    const QString root = request.root.isEmpty() ? QDir::rootPath() : request.root;
    dialog.setSidebarUrls({QUrl::fromLocalFile(root)});
    const QString start =
        isAtOrBelow(request.directory, root) && !request.directory.isEmpty() ? request.directory : root;
    dialog.setDirectory(start);
    if (!request.statusText.isEmpty() || request.statusFollowsSelection) dialog.addStatusLine();
    if (request.hooks.help) {
        if (auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox")) {
            QPushButton* help = box->addButton(QDialogButtonBox::Help);
            help->setObjectName("helpButton");
            help->setText(kFolderHelpCaption);
            QObject::connect(box, &QDialogButtonBox::helpRequested, &dialog,
                             [&request] { request.hooks.help(); });
        }
    }

    auto onFolder = [&dialog, &request, root](const QString& folder) {
        if (!isAtOrBelow(folder, root)) {
            // Not from inside the model's own signal: go back once it has settled.
            QTimer::singleShot(0, &dialog, [&dialog, root] { dialog.setDirectory(root); });
            return;
        }
        dialog.updateAcceptButton(folder);
        dialog.showStatus(folder);
        if (request.hooks.changed) request.hooks.changed(folder);
    };
    // The model's root follows every change of folder, typed, clicked or set; the dialog's own
    // directoryEntered misses the set ones.
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        QObject::connect(model, &QFileSystemModel::rootPathChanged, &dialog, onFolder);
    else
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, onFolder);
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [onFolder](const QString& path) {
        if (QFileInfo(path).isDir()) onFolder(path);
    });
    dialog.showStatus(start);

    FolderAnswer answer;
    if (dialog.exec() != QDialog::Accepted) return answer;
    answer.folder = dialog.selectedFiles().value(0);
    if (answer.folder.isEmpty()) return answer;
    answer.accepted = true;
    answer.displayName = QFileInfo(answer.folder).fileName();
    if (answer.displayName.isEmpty()) answer.displayName = answer.folder;
    return answer;
}

PromptService& prompts()
{
    static QtPromptService qtService;
    return installedService != nullptr ? *installedService : qtService;
}

void setPromptService(PromptService* service)
{
    installedService = service;
}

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
    return WidePathToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.utf16()),
                                              static_cast<std::size_t>(path.size())));
}

QString pathToQt(const std::string& path)
{
    const WideString wide = Utf8PathToWide(path);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

} // namespace sv
