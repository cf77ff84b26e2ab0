// Folder picker component and the special root folders of this desktop.
#include "components/visual/browse_for_folder_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace sv {

namespace {

QString location(QStandardPaths::StandardLocation where)
{
    return QStandardPaths::writableLocation(where);
}

// Where each special root lives on a freedesktop system. Roots that stand for parts of another
// system's shell (control panel, printers, network places ...) have no folder here.
QString ownPath(TFromDirectory folder)
{
    switch (folder) {
    case fdRootFolder:
    case fdDesktop:
    case fdMyComputer:
        return QDir::rootPath();
    case fdRecycleBin:
        // The user's trash under the XDG data folder, for example ~/.local/share/Trash/files.
        return location(QStandardPaths::GenericDataLocation) + "/Trash/files";
    case fdDesktopDirectory:
        return location(QStandardPaths::DesktopLocation);
    case fdFonts:
        return location(QStandardPaths::FontsLocation);
    case fdPersonal:
    case fdMyDocuments:
        return location(QStandardPaths::DocumentsLocation);
    case fdPrograms:
    case fdStartMenu:
        return location(QStandardPaths::ApplicationsLocation);
    case fdStartup:
    case fdStartUpNonLocalized:
        // Per-user autostart entries live in the autostart subfolder of the config folder.
        return location(QStandardPaths::GenericConfigLocation) + "/autostart";
    case fdCommonStartUpNonLocalized:
    case fdCommonStartUp:
        return QStringLiteral("/etc/xdg/autostart");
    case fdTemplates:
        return location(QStandardPaths::TemplatesLocation);
    case fdCommonDocuments:
        return location(QStandardPaths::PublicShareLocation);
    case fdCommonPrograms:
        return QStringLiteral("/usr/share/applications");
    case fdMyMusic:
        return location(QStandardPaths::MusicLocation);
    case fdAppData:
    case fdLocalAppData:
        return location(QStandardPaths::GenericDataLocation);
    case fdInternetCache:
        return location(QStandardPaths::GenericCacheLocation);
    // value(1) gives an empty string when only one location is listed. isFolder rejects that, and
    // this member has no fallback, so the lookup ends empty.
    case fdCommonAppData:
        // The first system-wide data folder after the user's own.
        return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation).value(1);
    case fdMyPictures:
        return location(QStandardPaths::PicturesLocation);
    case fdMyVideo:
        return location(QStandardPaths::MoviesLocation);
    case fdProfile:
        return QDir::homePath();
    case fdProfiles:
        // The folder that holds the home folder, for example /home for /home/user.
        return QFileInfo(QDir::homePath()).absolutePath();
    case fdProgramFiles:
        return QStringLiteral("/opt");
    case fdProgramFilesCommon:
        return QStringLiteral("/usr/lib");
    case fdSystem:
        return QStringLiteral("/usr/bin");
    case fdWindows:
        return QStringLiteral("/usr");
    case fdResources:
    case fdResourcesLocalized:
        return QStringLiteral("/usr/share/themes");
    // Every member without a case here maps to empty, for example fdControlPanel, fdPrinters and
    // the shared media folders. SpecialFolderPath then tries the fallback, if there is one.
    default:
        return {};
    }
}

// An empty path is rejected before QFileInfo is asked. Files and missing entries fail isDir.
bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Runs an owner's event from inside the picker: nothing may escape into Qt's dialog code.
template <typename Call> void guardedOwnerCall(Call&& call)
{
    // Every exception is swallowed. The caller then goes on with whatever value its out-parameter
    // holds.
    try {
        call();
    } catch (...) {
    }
}

// Maps the component's position to the prompt service's placement; a value outside the enum gives
// Default.
DialogPlacement placementOf(TVcFolderPos position)
{
    switch (position) {
    case fpDefault:
        return DialogPlacement::Default;
    case fpScreenCenter:
        return DialogPlacement::ScreenCentre;
    case fpFormCenter:
        return DialogPlacement::OwnerCentre;
    case fpTopLeft:
        return DialogPlacement::TopLeft;
    case fpTopRight:
        return DialogPlacement::TopRight;
    case fpBottomLeft:
        return DialogPlacement::BottomLeft;
    case fpBottomRight:
        return DialogPlacement::BottomRight;
    }
    return DialogPlacement::Default;
}

} // namespace

// Only the personal media folders fall back to fdPersonal, and only the shared ones to
// fdCommonDocuments. Neither target has a fallback of its own, so any chain ends at
// fdNoSpecialFolder within two steps.
TFromDirectory SpecialFolderFallback(TFromDirectory folder)
{
    switch (folder) {
    case fdMyPictures:
    case fdMyDocuments:
    case fdMyVideo:
        return fdPersonal;
    case fdCommonMusic:
    case fdCommonPictures:
    case fdCommonVideo:
        return fdCommonDocuments;
    default:
        return fdNoSpecialFolder;
    }
}

// Walks the fallback chain until a path names an existing folder. Example: fdMyVideo with no
// Videos folder tries ownPath(fdMyVideo), then fdPersonal's documents folder. If that is missing
// too, the next fallback is fdNoSpecialFolder, the loop stops and the result is empty.
QString SpecialFolderPath(TFromDirectory folder)
{
    while (folder != fdNoSpecialFolder) {
        const QString path = ownPath(folder);
        if (isFolder(path)) return QDir::cleanPath(path);
        folder = SpecialFolderFallback(folder);
    }
    return {};
}

TVcBrowseForFolderDialog::TVcBrowseForFolderDialog(QObject* owner) : TVcCommonDialog(owner) {}

// The rules compare the old and new sets, so the same requested set can end differently depending
// on the previous one.
void TVcBrowseForFolderDialog::SetOptions(TOptionsDirectorySet options)
{
    const TOptionsDirectorySet old = options_;
    TOptionsDirectorySet value = options;
    auto added = [&](TOptionsDirectory o) { return options.testFlag(o) && !old.testFlag(o); };
    auto removed = [&](TOptionsDirectory o) { return old.testFlag(o) && !options.testFlag(o); };

    // Options that need another option bring it along; options that exclude each other give way
    // to the one just added.
    if (added(odIncludeUrls)) value |= TOptionsDirectorySet(odIncludeFiles) | odEditBox | odNewDialogStyle;
    if (added(odShareable)) value |= odNewDialogStyle;
    if (added(odUsageHint)) {
        value &= ~TOptionsDirectorySet(odEditBox);
        value |= odNewDialogStyle;
    }
    if (added(odValidate)) value |= odEditBox;
    if (added(odEditBox)) value &= ~TOptionsDirectorySet(odUsageHint);

    // Removing an option also drops the options that depend on it.
    if (removed(odEditBox)) value &= ~(TOptionsDirectorySet(odIncludeUrls) | odValidate);
    if (removed(odNewDialogStyle))
        value &= ~(TOptionsDirectorySet(odIncludeUrls) | odShareable | odUsageHint);
    if (removed(odIncludeFiles)) value &= ~TOptionsDirectorySet(odIncludeUrls);

    // These checks apply whatever changed: odIncludeUrls and odValidate survive only with
    // odEditBox, and odUsageHint never stays together with odEditBox or odValidate.
    if (value.testFlag(odEditBox))
        value &= ~TOptionsDirectorySet(odUsageHint);
    else
        value &= ~(TOptionsDirectorySet(odIncludeUrls) | odValidate);
    if (value.testFlag(odUsageHint)) value &= ~(TOptionsDirectorySet(odEditBox) | odValidate);
    options_ = value;
}

// Setting the same root again changes nothing. When switching to fdNoSpecialFolder, the current
// special folder's path is read before rootDirectory_ changes and is stored, so the picker keeps
// opening at the same folder.
void TVcBrowseForFolderDialog::SetRootDirectory(TFromDirectory root)
{
    if (root == rootDirectory_) return;
    if (root == fdNoSpecialFolder) rootDirectoryPath_ = GetRootDirectoryPath();
    rootDirectory_ = root;
}

// An explicit path always replaces any special root.
void TVcBrowseForFolderDialog::SetRootDirectoryPath(const std::string& path)
{
    rootDirectoryPath_ = path;
    rootDirectory_ = fdNoSpecialFolder;
}

std::string TVcBrowseForFolderDialog::GetRootDirectoryPath() const
{
    if (rootDirectory_ == fdNoSpecialFolder) return rootDirectoryPath_;
    return pathFromQt(SpecialFolderPath(rootDirectory_));
}

FolderRequest TVcBrowseForFolderDialog::BuildRequest(QWidget* ownerWindow)
{
    FolderRequest request;
    request.parent = ownerWindow;
    request.caption = Title;
    request.root = pathToQt(GetRootDirectoryPath());
    if (!request.root.isEmpty() && !isFolder(request.root))
        request.root.clear(); // a root that cannot be found gives the whole file system
    request.directory = pathToQt(Directory);
    const bool newStyle = options_.testFlag(odNewDialogStyle);
    // The new style shows the status text under the title; the old one has a status line that
    // shows the current folder when no text is set.
    if (newStyle || options_.testFlag(odStatusAvailable)) request.statusText = StatusText;
    request.statusFollowsSelection = !newStyle && options_.testFlag(odStatusAvailable);
    request.showFiles = options_.testFlag(odIncludeFiles);
    // The New Folder button needs the new style and is off whenever odNoNewButtonFolder is set.
    request.allowNewFolder = newStyle && !options_.testFlag(odNoNewButtonFolder);
    request.validate = options_.testFlag(odValidate);
    request.placement = placementOf(Position);

    // The owner gets flags preset to folders, plus non-folders when files are shown, and may
    // change them. Its answer overrides showFiles, and this is the only place in this method that
    // sets showHidden.
    if (OnGetEnumFlags) {
        TVcBrowsableObjectClasses flags(ocFolders);
        if (request.showFiles) flags |= ocNonFolders;
        guardedOwnerCall([&] { OnGetEnumFlags(this, pathFromQt(request.root), flags); });
        request.showFiles = flags.testFlag(ocNonFolders);
        request.showHidden = flags.testFlag(ocIncludeHidden);
    }

    FolderHooks& hooks = request.hooks;
    // With a HelpContext of 0, hooks.help stays unset.
    if (HelpContext != 0) {
        hooks.help = [this] {
            if (OnHelp) guardedOwnerCall([&] { OnHelp(this, HelpContext); });
        };
    }
    // initialized and changed are always set and just do nothing without an owner handler. accept
    // and shouldShow below are set only when a handler exists.
    hooks.initialized = [this] {
        if (OnInitialized) guardedOwnerCall([&] { OnInitialized(this); });
    };
    hooks.changed = [this](const QString& folder) {
        if (OnChange) guardedOwnerCall([&] { OnChange(this, pathFromQt(folder)); });
    };
    if (OnAcceptChange) {
        hooks.accept = [this](const QString& folder) {
            bool accept = true;
            guardedOwnerCall([&] { OnAcceptChange(this, pathFromQt(folder), accept); });
            return accept;
        };
    }
    if (OnShouldShow) {
        hooks.shouldShow = [this](const QString& path) {
            bool show = true;
            guardedOwnerCall([&] { OnShouldShow(this, pathFromQt(path), show); });
            return show;
        };
    }
    // Without OnValidateFailed, a failed check lets the picker close.
    hooks.validateFailed = [this](const QString& typed) {
        bool mayClose = true;
        if (OnValidateFailed) guardedOwnerCall([&] { OnValidateFailed(this, typed, mayClose); });
        return mayClose;
    };
    return request;
}

// Directory and DisplayName change only on acceptance. A cancelled picker leaves them as they were
// and returns false.
bool TVcBrowseForFolderDialog::Run(QWidget* ownerWindow)
{
    const FolderAnswer answer = prompts().chooseFolder(BuildRequest(ownerWindow));
    if (!answer.accepted) return false;
    DisplayName = answer.displayName;
    Directory = pathFromQt(answer.folder);
    return true;
}

} // namespace sv
