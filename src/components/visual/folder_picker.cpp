// The folder picker: a tree filled from the file system's own names, one folder at a time as it
// is opened, with the request's root, hooks, status line and new-folder button.
#include "components/visual/folder_picker.h"

#include "components/visual/window_utils.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace sv {

namespace {

// The item data roles: kPathRole holds the item's full path as QString, kFilledRole whether its
// children have been listed, and kFolderRole whether it is a folder (files sit in the tree too
// when the request shows them).
constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;
constexpr int kFolderRole = Qt::UserRole + 2;

// The caption of the Help button, as the component library words it.
constexpr const char* kHelpCaption = "&Aide";

// One directory entry: its name exactly as the file system's bytes give it, and whether it counts
// as a folder.
struct Entry
{
    std::string name;
    bool folder = false;
};

std::string joinPath(const std::string& folder, const std::string& name)
{
    // Adds a slash only when one is missing: joinPath("/", "a") is "/a", joinPath("/x", "a") is
    // "/x/a", and an empty folder gives the bare name.
    return folder.empty() || folder.back() == '/' ? folder + name : folder + '/' + name;
}

bool isFolderPath(const std::string& path)
{
    struct stat st
    {
    };
    // stat follows links, so a link to a folder counts as a folder; any failure (gone, no
    // permission) counts as not a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of folder by their bytes; a folder that cannot be read lists nothing.
std::vector<Entry> listFolder(const std::string& folder, bool withFiles, bool withHidden)
{
    std::vector<Entry> entries;
    // The deleter closes the directory on every return, including the early one below.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!withHidden && name.front() == '.') continue;
        bool isFolder = entry->d_type == DT_DIR;
        // A link to a folder is a folder; a file system that does not say needs a look.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            isFolder = isFolderPath(joinPath(folder, name));
        // Folders are always kept; files only when the request asks for them.
        if (isFolder || withFiles) entries.push_back({name, isFolder});
    }
    return entries;
}

QString clean(const QString& path)
{
    // Drops doubled slashes and "." and ".." parts, e.g. "/a//b/../c/" becomes "/a/c", so paths
    // compare as text.
    return QDir::cleanPath(path);
}

bool isAtOrBelow(const QString& path, const QString& root)
{
    const QString cleanRoot = clean(root);
    const QString cleanPath = clean(path);
    // The slash keeps a sibling with a longer name out: for root "/home/u", "/home/u/x" is below
    // it but "/home/ux" is not; root "/" needs no extra slash.
    return cleanPath == cleanRoot || cleanPath.startsWith(cleanRoot == "/" ? cleanRoot : cleanRoot + '/');
}

} // namespace

QString FolderPicker::displayedName(const QString& path)
{
    // Turns the path back into its bytes and decodes them as UTF-8. The result is for showing
    // only, since a replaced byte cannot be recovered from it.
    return QString::fromUtf8(pathFromQt(path));
}

FolderPicker::FolderPicker(const FolderRequest& request, QWidget* parent)
    : QDialog(parent), request_(request), owner_(parent)
{
    setWindowTitle(request.caption);
    // An empty root means the whole file system.
    root_ = request.root.isEmpty() ? QStringLiteral("/") : clean(request.root);

    auto* layout = new QVBoxLayout(this);
    // The label is made only when it has fixed text to show or follows the selection; status_
    // stays null otherwise and selectionChanged checks for that.
    if (!request.statusText.isEmpty() || request.statusFollowsSelection) {
        status_ = new QLabel(this);
        status_->setObjectName("statusLabel");
        status_->setText(request.statusText);
        layout->addWidget(status_);
    }
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("folderTree");
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    layout->addWidget(tree_, 1);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("folderEdit");
    layout->addWidget(edit_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName("buttonBox");
    ok_ = buttons_->button(QDialogButtonBox::Ok);
    if (request.allowNewFolder) {
        QPushButton* make = buttons_->addButton(tr("&New Folder"), QDialogButtonBox::ActionRole);
        make->setObjectName("newFolderButton");
        connect(make, &QPushButton::clicked, this, &FolderPicker::makeFolder);
    }
    if (request.hooks.help) {
        QPushButton* help = buttons_->addButton(QDialogButtonBox::Help);
        help->setObjectName("helpButton");
        help->setText(kHelpCaption);
        // Only reached when the help hook is set, so the call always has a target.
        connect(buttons_, &QDialogButtonBox::helpRequested, this, [this] { request_.hooks.help(); });
    }
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &FolderPicker::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &FolderPicker::reject);

    // Only the root is listed here; every other folder is listed when it is first expanded or
    // walked through by selectPath.
    QTreeWidgetItem* top = addItem(nullptr, root_, displayedName(root_), true);
    fill(top);
    top->setExpanded(true);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fill(item); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { selectionChanged(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [](QTreeWidgetItem* item) { item->setExpanded(!item->isExpanded()); });
    // textEdited fires for the user's typing but not for setText, so typed_ means "typed since the
    // last selection"; selectionChanged clears it.
    connect(edit_, &QLineEdit::textEdited, this, [this] { typed_ = true; });

    const QString start =
        !request.directory.isEmpty() && isAtOrBelow(request.directory, root_) ? request.directory : root_;
    // A start that is gone opens at its nearest folder that is still there.
    QString at = clean(start);
    // Walks up from the start until a folder is selected. With root "/home" and start
    // "/home/u/gone/x", it tries "/home/u/gone/x", then "/home/u/gone", then "/home/u". The root
    // itself is tried before the loop stops.
    while (!selectPath(at) && at != root_ && isAtOrBelow(at, root_))
        at = clean(at.section('/', 0, -2, QString::SectionSkipEmpty).prepend('/'));
    // Falls back to the root item when no step of the walk selected anything.
    if (tree_->currentItem() == nullptr) tree_->setCurrentItem(top);
    tree_->currentItem()->setExpanded(true); // the start shows what it holds
    resize(420, 480);
}

QTreeWidgetItem* FolderPicker::addItem(QTreeWidgetItem* parent, const QString& path, const QString& text,
                                       bool folder)
{
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, text);
    item->setToolTip(0, displayedName(path));
    item->setData(0, kPathRole, path);
    item->setData(0, kFolderRole, folder);
    // Files count as listed from the start, so fill never tries to read them; folders start
    // unlisted.
    item->setData(0, kFilledRole, !folder);
    item->setIcon(0, style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    // A folder shows an expand arrow before its children are known, so the user can open it and
    // make fill run.
    if (folder) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void FolderPicker::fill(QTreeWidgetItem* item)
{
    // The mark is set before listing, so each folder is read at most once until makeFolder clears
    // the mark.
    if (item->data(0, kFilledRole).toBool()) return;
    item->setData(0, kFilledRole, true);
    const QString folder = item->data(0, kPathRole).toString();
    // The listing works on bytes, so names that are not UTF-8 are found and kept exactly.
    const std::string bytes = pathFromQt(folder);
    struct Shown
    {
        QString path;
        QString text;
        bool folder;
    };
    std::vector<Shown> shown;
    for (const Entry& entry : listFolder(bytes, request_.showFiles, request_.showHidden)) {
        QString path = pathToQt(joinPath(bytes, entry.name));
        // The owner's shouldShow hook can hide any entry; it sees the full path.
        if (request_.hooks.shouldShow && !request_.hooks.shouldShow(path)) continue;
        shown.push_back({std::move(path), QString::fromUtf8(entry.name), entry.folder});
    }
    // Folders first, each kind in the order of its names as a reader sorts them.
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
        if (a.folder != b.folder) return a.folder;
        const int order = a.text.compare(b.text, Qt::CaseInsensitive);
        // Names that differ only in case, like "Docs" and "docs", are ordered by path, so the
        // order does not depend on the listing's order.
        return order != 0 ? order < 0 : a.path < b.path;
    });
    for (const Shown& entry : shown)
        addItem(item, entry.path, entry.text, entry.folder);
    // An empty folder loses its expand arrow once it is found to hold nothing.
    if (shown.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

QTreeWidgetItem* FolderPicker::childItem(QTreeWidgetItem* parent, const QString& path)
{
    // Filling first means a lookup reads a folder that was never opened.
    fill(parent);
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        if (child->data(0, kPathRole).toString() == path) return child;
    }
    return nullptr;
}

QString FolderPicker::currentPath() const
{
    const QTreeWidgetItem* item = tree_->currentItem();
    return item != nullptr ? item->data(0, kPathRole).toString() : QString();
}

bool FolderPicker::selectPath(const QString& path)
{
    const QString target = clean(path);
    if (!isAtOrBelow(target, root_)) return false;
    QTreeWidgetItem* item = tree_->topLevelItem(0);
    std::string at = pathFromQt(root_);
    // Walks one name at a time below the root: with root "/home" and target "/home/u/docs" the
    // rest is "/u/docs", giving "u" then "docs". Each step extends the byte path and finds the
    // child with that full path, listing folders on the way.
    for (const QString& name : target.mid(root_.size()).split('/', Qt::SkipEmptyParts)) {
        at = joinPath(at, pathFromQt(name));
        item = childItem(item, pathToQt(at));
        if (item == nullptr) return false;
    }
    // Opens every ancestor so the selected item is visible; the item itself stays as it was.
    for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent())
        up->setExpanded(true);
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    return true;
}

void FolderPicker::selectionChanged()
{
    // The owner hears of the first folder once the picker is up, after its initialized hook.
    if (!placed_) return;
    const QString path = currentPath();
    if (path.isEmpty()) return;
    edit_->setText(displayedName(path));
    typed_ = false;
    // The OK button follows the owner's accept hook for each newly selected path.
    if (request_.hooks.accept) ok_->setEnabled(request_.hooks.accept(path));
    if (status_ != nullptr && request_.statusText.isEmpty()) {
        // Before the first layout the label has no width of its own yet.
        const int room = status_->width() > 1 ? status_->width() : std::max(width() - 24, 100);
        status_->setText(MinimizeText(displayedName(path), status_->fontMetrics(), room));
    }
    if (request_.hooks.changed) request_.hooks.changed(path);
}

void FolderPicker::makeFolder()
{
    QTreeWidgetItem* item = tree_->currentItem();
    // The new folder goes into the selected folder, or into the folder holding a selected file.
    while (item != nullptr && !item->data(0, kFolderRole).toBool())
        item = item->parent();
    if (item == nullptr) return;
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, tr("New Folder"), tr("Name:"), QLineEdit::Normal, QString(), &ok)
            .trimmed();
    if (!ok || name.isEmpty()) return;
    // Such names would reach outside the folder or name the folder itself.
    if (name.contains('/') || name == "." || name == "..") {
        QMessageBox::warning(this, tr("New Folder"), tr("A folder name cannot be \"%1\".").arg(name));
        return;
    }
    const std::string path = joinPath(pathFromQt(item->data(0, kPathRole).toString()), pathFromQt(name));
    // The mode is further limited by the process umask.
    if (::mkdir(path.c_str(), 0777) != 0) {
        QMessageBox::warning(this, tr("New Folder"),
                             tr("Unable to create the folder %1 : %2")
                                 .arg(QString::fromUtf8(path), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // List the folder again so that the new one takes its place among the others.
    qDeleteAll(item->takeChildren());
    item->setData(0, kFilledRole, false);
    item->setExpanded(true);
    selectPath(pathToQt(path));
}

// A folder typed into the line: relative to the selected folder. False keeps the picker open.
bool FolderPicker::acceptTyped()
{
    const QString typed = edit_->text();
    QString path = typed;
    // The line shows a bad byte as U+FFFD: a path kept from the selection gets its bytes back.
    const QString selected = currentPath();
    const QString shown = displayedName(selected);
    if (selected != shown && (typed == shown || typed.startsWith(shown + '/')))
        path = selected + typed.mid(shown.size());
    if (!QDir::isAbsolutePath(path)) {
        QTreeWidgetItem* item = tree_->currentItem();
        while (item != nullptr && !item->data(0, kFolderRole).toBool())
            item = item->parent();
        // A relative path is taken from the selected folder, from the folder of a selected file,
        // or from the root.
        path = (item != nullptr ? item->data(0, kPathRole).toString() : root_) + '/' + path;
    }
    path = clean(path);
    // The folder must exist and lie under the root. Selecting it makes accept go on with it as the
    // current path.
    if (isFolderPath(pathFromQt(path)) && selectPath(path)) return true;
    if (request_.validate && request_.hooks.validateFailed) {
        // With validation on, the owner's validateFailed hook decides; true closes the picker as
        // cancelled. Otherwise the typed path is refused with a beep.
        if (request_.hooks.validateFailed(typed)) reject();
    } else {
        QApplication::beep();
    }
    return false;
}

void FolderPicker::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Placement, the initialized hook and the first selectionChanged run only on the first show,
    // and in that order.
    if (placed_) return;
    placed_ = true;
    placeDialog(*this, request_.placement, owner_);
    if (request_.hooks.initialized) request_.hooks.initialized();
    selectionChanged();
}

void FolderPicker::accept()
{
    // Typed text wins over the tree's selection; when it does not lead to a folder, the picker
    // stays open.
    if (typed_ && !acceptTyped()) return;
    const QString target = currentPath();
    if (target.isEmpty() || !isAtOrBelow(target, root_)) return;
    if (request_.hooks.accept && !request_.hooks.accept(target)) return;
    answer_.accepted = true;
    answer_.folder = target;
    // The last part of the path names the answer; for the root "/" that part is empty, so the
    // whole path is used.
    const QString name = target.section('/', -1);
    answer_.displayName = displayedName(name.isEmpty() ? target : name);
    QDialog::accept();
}

} // namespace sv
