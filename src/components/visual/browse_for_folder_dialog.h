// Folder picker component: the user picks one folder at or below a root folder, with a status
// line, filtering of the listed items and a check of typed names. Runs through the prompt
// service; the special root folders map to the XDG folders of this desktop.
#pragma once

#include "components/visual/common_dialog.h"
#include "components/visual/prompt_service.h"

#include <QFlags>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace sv {

// Options, bit n = member n. Several only make sense for the network or printer browsing of
// other systems; they are kept so the option rules hold, and change nothing here.
enum TOptionsDirectory : std::uint32_t
{
    odBrowseForComputer = 1u << 0,
    odOnlyDirectory = 1u << 1,
    odOnlyPrinters = 1u << 2,
    odNoBelowDomain = 1u << 3,
    odSystemAncestorsOnly = 1u << 4,
    odFileSystemDirectoryOnly = 1u << 5,
    odStatusAvailable = 1u << 6,
    odIncludeFiles = 1u << 7,
    odIncludeUrls = 1u << 8,
    odEditBox = 1u << 9,
    odNewDialogStyle = 1u << 10,
    odShareable = 1u << 11,
    odUsageHint = 1u << 12,
    odNoNewButtonFolder = 1u << 13,
    odValidate = 1u << 14,
};
using TOptionsDirectorySet = QFlags<TOptionsDirectory>;

enum TVcBrowsableObjectClass : std::uint32_t
{
    ocFolders = 0x20,
    ocNonFolders = 0x40,
    ocIncludeHidden = 0x80,
    ocInitOnFirstNext = 0x100,
    ocNetPrinterSrch = 0x200,
    ocSharable = 0x400,
    ocStorage = 0x800,
};
using TVcBrowsableObjectClasses = QFlags<TVcBrowsableObjectClass>;

enum TVcFolderPos
{
    fpDefault,
    fpScreenCenter,
    fpFormCenter,
    fpTopLeft,
    fpTopRight,
    fpBottomLeft,
    fpBottomRight
};

enum TFromDirectory
{
    fdNoSpecialFolder,
    fdRootFolder,
    fdRecycleBin,
    fdControlPanel,
    fdDesktop,
    fdDesktopDirectory,
    fdMyComputer,
    fdFonts,
    fdNetHood,
    fdNetwork,
    fdPersonal,
    fdPrinters,
    fdPrograms,
    fdRecent,
    fdSendTo,
    fdStartMenu,
    fdStartup,
    fdTemplates,
    fdStartUpNonLocalized,
    fdCommonStartUpNonLocalized,
    fdCommonDocuments,
    fdCommonFavorites,
    fdCommonPrograms,
    fdCommonStartUp,
    fdCommonTemplates,
    fdCookies,
    fdFavorites,
    fdHistory,
    fdInternet,
    fdMyMusic,
    fdPrinthood,
    fdConnections,
    fdAppData,
    fdInternetCache,
    fdAdminTools,
    fdCommonAdminTools,
    fdCommonAppData,
    fdLocalAppData,
    fdMyPictures,
    fdProfile,
    fdProgramFiles,
    fdProgramFilesCommon,
    fdSystem,
    fdWindows,
    fdCDBurnArea,
    fdCommonMusic,
    fdCommonPictures,
    fdCommonVideo,
    fdMyDocuments,
    fdMyVideo,
    fdProfiles,
    fdResources,
    fdResourcesLocalized,
    fdCommonOEMLinks,
    fdComputersNearMe,
};

// The folder a special root stands for on this desktop, following the fallback when the folder
// is missing; empty when there is none (the picker then starts at the file system's root).
// fdNoSpecialFolder gives empty too: its path is RootDirectoryPath.
QString SpecialFolderPath(TFromDirectory folder);

// The member a special root falls back to when its folder is missing; fdNoSpecialFolder for none.
TFromDirectory SpecialFolderFallback(TFromDirectory folder);

class TVcBrowseForFolderDialog : public TVcCommonDialog
{
public:
    explicit TVcBrowseForFolderDialog(QObject* owner = nullptr);

    std::string Directory; // initial selection, then the chosen folder
    QString DisplayName;   // name of the chosen folder
    int HelpContext = 0;   // not 0: the picker shows a Help button that fires OnHelp with it
    TVcFolderPos Position = fpScreenCenter;
    QString Title;
    QString StatusText;

    TOptionsDirectorySet Options() const { return options_; }
    void SetOptions(TOptionsDirectorySet options);

    TFromDirectory RootDirectory() const { return rootDirectory_; }
    void SetRootDirectory(TFromDirectory root);
    const std::string& RootDirectoryPath() const { return rootDirectoryPath_; }
    void SetRootDirectoryPath(const std::string& path);
    // The special folder's path, or RootDirectoryPath.
    std::string GetRootDirectoryPath() const;

    std::function<void(QObject* sender, const std::string& newFolder, bool& accept)> OnAcceptChange;
    std::function<void(QObject* sender, const std::string& directory)> OnChange;
    std::function<void(QObject* sender, const std::string& folder, TVcBrowsableObjectClasses& flags)>
        OnGetEnumFlags;
    std::function<void(QObject* sender)> OnInitialized;
    std::function<void(QObject* sender, const std::string& item, bool& show)> OnShouldShow;
    std::function<void(QObject* sender, const QString& typed, bool& mayClose)> OnValidateFailed;
    // The Help button was pressed; the program shows the help of that context.
    std::function<void(QObject* sender, int helpContext)> OnHelp;

    // What the prompt service is asked for; public so that the option rules can be checked.
    FolderRequest BuildRequest(QWidget* ownerWindow);

protected:
    bool Run(QWidget* ownerWindow) override;

private:
    TOptionsDirectorySet options_ = TOptionsDirectorySet(odStatusAvailable) | odNewDialogStyle;
    TFromDirectory rootDirectory_ = fdNoSpecialFolder;
    std::string rootDirectoryPath_;
};

} // namespace sv

Q_DECLARE_OPERATORS_FOR_FLAGS(sv::TOptionsDirectorySet)
Q_DECLARE_OPERATORS_FOR_FLAGS(sv::TVcBrowsableObjectClasses)
