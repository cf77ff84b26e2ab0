// TMainDlg: the main window. It owns the log, the library (through TLibraryController), the
// tray icon and the hand-over from later starts; it runs the start-up once at its first
// activation and the shut-down when it closes; it shows the artist / album / song tree and the
// tools list and carries out the tree's commands itself (play, rename, merge, remove, refresh,
// open the containing folder, statistics, web pages).
//
// It is the service point of every dialog and worker. Tools built elsewhere join through
// SetHook, all of them in InstallMainHooks (main_hooks.h); a command whose hook is not set is
// a fault of the program's assembly, logged as an error.
#pragma once

#include "app/library/library_tree.h"
#include "app/shared/library_service_point.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QStatusBar;
class QTimer;
class QToolButton;
class QTreeView;

namespace Ui {
class TMainDlg;
}

namespace sv {

class SongTagReader;
class TKLog;
class TLangList;
class TVigilLite;
class TLibraryController;
class QtLangComponentTree;
class TMergeDlg;
class TMyDropTarget;
class TOnFlyEditDlg;
class TTextStorage;
class TVcAppInstances;
class TVcAppInstancesBridge;
class TVcTrayIcon;
class TeditDlg;
class TListerDlg;
class TPlaylistMakerDlg;
class TTagRemoverDlg;

inline constexpr const char* kTitle = "Sonovault";

// The tools list, in order.
enum TTool : int
{
    toolPlay,
    toolTagEditor,
    toolIdentification,
    toolJukebox,
    toolSearch,
    toolQualityAnalysis,
    toolIncompleteTags,
    toolUsbToPc,
    toolPlaylistMaker,
    toolDuplicateFinder,
    toolCdBurner,
    toolCleaner,
    toolTagRemover,
    toolOrganizer,
    toolLister,
    toolSettings,
    kToolCount
};

// Dialogs of other parts of the program that the main window opens.
enum class TMainHook
{
    TagEditor,            // paths, index
    IdentificationWizard, // paths
    Jukebox,
    Search,          // paths
    QualityAnalysis, // paths
    IncompleteTags,  // paths
    UsbToPc,
    PlaylistMaker,   // paths
    DuplicateFinder, // paths
    CdBurner,        // paths
    Cleaner,         // paths
    TagRemover,      // paths
    Organizer,       // paths
    Lister,
    Settings,
    AlbumInfo, // paths (the album's songs), node, album texts; answer: OK
    Burn,      // paths (the selection), audio
    BurnerFound, // answer: true when the external burning program is installed
    About,
    LibraryFiles, // paths
    ComputeStats, // paths; answer: OK with totalSize and totalDuration
    UpdateCheck,  // answer: true when a check started
    kHookCount
};

struct TMainHookCall
{
    std::vector<std::string> paths;
    int index = 0;
    const LibraryNode* node = nullptr;
    bool audio = false;
    // AlbumInfo: the first song's folder (with a final "/"), the dialog's caption, and the
    // artist, album, year and genre from the first songs that carry them, read as the album
    // writer edits them; empty when no song carries one.
    std::string albumFolder;
    std::string caption;
    std::string artist;
    std::string album;
    std::string year;
    std::string genre;
    std::int64_t totalSize = 0;     // bytes (ComputeStats)
    std::int64_t totalDuration = 0; // seconds (ComputeStats)
};

using TMainHookFn = std::function<bool(TMainHookCall& call)>;

class TMainDlg : public QMainWindow, public TLibraryServicePoint
{
    Q_OBJECT

public:
    struct Options
    {
        // The command line's parameters (without the executable).
        std::vector<std::string> arguments;
        // The executable's full path; the running one when empty.
        std::string exePath;
        // The data folder; DataDir(exePath, title) when empty.
        std::string dataDir;
        // Take part in the single-running-copy hand-over.
        bool singleInstance = true;
        // Reader of a file's tags for the library load; the audio-file layer when unset.
        std::function<std::unique_ptr<SongTagReader>()> readerFactory;
    };

    explicit TMainDlg(Options options, QWidget* parent = nullptr);
    ~TMainDlg() override;

    // --- service point -------------------------------------------------------------------------
    TKLog* Log() override { return log_.get(); }
    TFDB& FDB() override;
    LibraryTree& Tree() override;
    QWidget* Window() override { return this; }
    std::string Text(std::string_view english) override;
    void CheckErrors() override;
    void LoadPendingAndSave() override;
    std::vector<std::string> CopyPathsBetweenTurns() override { return allPaths(); }
    std::shared_ptr<LibraryChanges> Changes() override;
    bool Closing() const override { return closePending_ || closed_; }

    TLibraryController* Library() const { return library_.get(); }
    TTextStorage& main_ts() { return *mainTs_; }
    // The data folder, with a final "/".
    const std::string& DataFolder() const { return dataDir_; }
    // The language-pack component of the program's forms.
    TLangList& langue() { return *langue_; }
    // Gives a form made after the last language switch the current pack's texts.
    void ApplyLanguage();

    // --- start-up and shut-down ----------------------------------------------------------------
    // The start-up sequence; runs at the first activation only.
    void AppEvtActivate();
    bool Started() const { return started_; }
    // A close arrived while a command or a library job ran: it waits for them to return.
    bool ClosePending() const { return closePending_; }
    // The process ends without returning to the message loop (its display went away): the
    // close's work that needs no window runs here, once. No prompt shows, the open dialogs end
    // as cancelled, the running job is asked to stop and is let go, the library is saved unless
    // the close box's close would have waited (then the library file and its change notes are
    // left as they are), "Closing" is logged and the socket of the running copy goes.
    void CloseWithoutLoop();
    bool CmdOnly() const { return cmdOnly_; }
    void EnsureUid();
    bool HandleCommandLine();
    void LoadStartArgument();
    void RegisterShellVerbs();
    void UnregisterShellVerbs();
    bool FolderVerbExists() const;
    // "Open with Sonovault" as translated, when it has 2 to 4 words.
    std::string VerbCaption();
    void ApplyTraySetting();
    void langueAfterLanguageSwitch(const std::string& languageName);
    // The caption: title + " v" + the executable's four-part version.
    QString CaptionText() const;

    // --- commands ------------------------------------------------------------------------------
    void ToolDispatch();
    void RunTool(int item);
    void PlayNodes(const LibraryNode* node, bool dontAsk);
    void LoadFiles(const std::vector<std::string>& paths);
    void SaveDB();
    // The save of a change made while a dialog is open, the window answering meanwhile
    // (TLibraryController::SaveDBBetweenTurns).
    void SaveDBBetweenTurns();
    void UpdateStatus();
    void scan_btnClick();
    void files_btnClick();
    void stats_btnClick();
    void pm_btnClick();
    void Play1Click();
    void Rename1Click();
    void Merge1Click();
    void Remove1Click();
    void Refresh1Click();
    void IdentificationClick();
    void AlbumInfos1Click();
    void Edittags1Click();
    void Organize1Click();
    void BurnSelection(bool audio);
    void OpenContainingFolder1Click();
    void Checkforupdate1Click();
    // automatic: the check at start-up, which only logs that the program is up to date.
    void StartUpdateCheck(bool automatic);
    // The result of an update check: newer / up to date / failed.
    enum class UpdateResult
    {
        Newer,
        UpToDate,
        Failed
    };
    void UpdateCheckDone(UpdateResult result);
    // The update hook's own check through the maker's service; false when one is running.
    bool startVigilCheck();

    // Removes the selected node's songs from the library (the files stay on disk).
    void DeleteSelected();
    // Writes text into the tags of the node's songs and reloads them.
    void tvEdited(const LibraryNode* node, const std::string& text);
    // The same for several sibling nodes at once (merge).
    void RenameNodes(const std::vector<const LibraryNode*>& nodes, const std::string& text);

    void tvDblClick();
    // Selects the node under pos (tree viewport coordinates) and shows the popup there.
    void tvMouseDown(const QPoint& pos);
    // Sets the popup items' enabled states for the selected node.
    void UpdatePopup();

    const LibraryNode* SelectedNode() const;
    void SelectNode(const LibraryNode* node);
    static void CollectPaths(const LibraryNode& node, const TFDB& fdb, std::vector<std::string>& list);
    void GetLevelTexts(int level, std::vector<std::string>& strings) const;

    // --- parts of other dialogs ----------------------------------------------------------------
    void SetHook(TMainHook hook, TMainHookFn fn);
    // The hooks nobody has set, in TMainHook order.
    std::vector<TMainHook> MissingHooks() const;
    // Opens a file, folder or web page with the desktop's program (tests capture it). OpenWith
    // calls it on a thread of its own, so it must not touch widgets.
    std::function<void(const std::string& target)> ShellOpen;
    // Opens target with ShellOpen, or ShellExecEx when unset, on a thread of its own: the opener
    // is given a moment to fail at once (up to 800 ms), and the window answers meanwhile. Every
    // opening of this window and of its tools comes here (GUI thread only); see
    // runBesideEventLoop for what the turns take.
    void OpenWith(const std::string& target);
    // The maker's web site (without a final "/").
    std::string SiteURL = "https://www.pellmoor.com";
    // The data folder, with a final "/".

    // Components (names as the forms give them).
    QTreeView* tv = nullptr;
    QListWidget* tools_lst = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* status_lbl = nullptr;
    QToolButton* scan_btn = nullptr;
    QToolButton* files_btn = nullptr;
    QToolButton* stats_btn = nullptr;
    QToolButton* pm_btn = nullptr;
    QLabel* dragndrop_lbl = nullptr;
    QMenu* popup_mnu = nullptr;
    QMenu* tray_mnu = nullptr;
    TVcTrayIcon* tray = nullptr;
    TeditDlg* editDlg = nullptr;
    TMergeDlg* mergeDlg = nullptr;
    TOnFlyEditDlg* onFlyEditDlg = nullptr;
    TPlaylistMakerDlg* playlistMakerDlg = nullptr;
    TListerDlg* listerDlg = nullptr;
    TTagRemoverDlg* tagRemoverDlg = nullptr;
    // Popup and menu items.
    QAction* Play1 = nullptr;
    QAction* Rename1 = nullptr;
    QAction* Merge1 = nullptr;
    QAction* Remove1 = nullptr;
    QAction* Refresh1 = nullptr;
    QAction* Identification1 = nullptr;
    QAction* AlbumInfos1 = nullptr;
    QAction* Edittags1 = nullptr;
    QAction* Organize1 = nullptr;
    QAction* AudioCD1 = nullptr;
    QAction* DataCD1 = nullptr;
    QAction* OpenContainingFolder1 = nullptr;
    QAction* Checkforupdate1 = nullptr;

    static const std::array<const char*, kToolCount>& ToolCaptions();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void buildLanguage();
    void buildMenus();
    void buildTools();
    void buildTray();
    void startInstances();
    void FormClose();
    // saveLibrary: false when the library must not be saved (see CloseWithoutLoop).
    void FormDestroy(bool saveLibrary = true);
    // Whether a close must wait: something of ours is still on the call stack below a nested
    // event loop (a command, a library job, a modal dialog).
    bool closeMustWait() const;
    // A command of the window, or a modal dialog, is under way: a tool's dialog may hold the
    // library's paths as they were when it opened, so a hand-over's load waits for its end.
    bool windowBusy() const;
    void deferClose();
    void retryClose();
    bool runHook(TMainHook hook, TMainHookCall& call);
    void afterTool();
    // Runs step on a thread of its own while the event loop turns without user input (paints,
    // timers, the window's answers to the desktop), a command of this window marked running
    // meanwhile so that a close or a hand-over waits. step must touch no widget, nor the library.
    void runBesideEventLoop(const std::function<void()>& step);
    void playSong(const LibraryNode& node);
    // Reads the songs of paths again where they are (TFDB::ReadAgain) and saves the library.
    void readAgain(const std::vector<std::string>& paths);
    void startInPlaceEdit();
    // A copy of the library's paths for a tool or dialog, taken between turns of the event loop
    // (TLibraryController::CopyPathsBetweenTurns): every command that hands the whole library
    // on takes it here.
    std::vector<std::string> allPaths();
    std::string dataFile(const char* name) const;

    Options options_;
    std::unique_ptr<Ui::TMainDlg> ui_;
    std::unique_ptr<TTextStorage> mainTs_;
    std::unique_ptr<QtLangComponentTree> langTree_;
    std::unique_ptr<TLangList> langue_;
    std::unique_ptr<TKLog> log_;
    std::unique_ptr<TVigilLite> vigil_;
    std::unique_ptr<TLibraryController> library_;
    std::unique_ptr<TVcAppInstances> instances_;
    TVcAppInstancesBridge* instancesBridge_ = nullptr;
    TMyDropTarget* dropTarget_ = nullptr;
    std::vector<std::string> dropList_;
    std::vector<TMainHookFn> hooks_;
    std::string dataDir_;
    bool started_ = false;
    bool cmdOnly_ = false;
    // A start with the language-template switch while another copy runs: it writes the
    // template and ends, a command-only run.
    bool templateOnly_ = false;
    bool closed_ = false;
    bool closePending_ = false;
    int commandDepth_ = 0; // commands of this window now running (they may sit in a modal loop)
    QTimer* closeRetry_ = nullptr;
    bool autoCheck_ = false;
    bool updateBusy_ = false;
    bool inPlaceEditing_ = false;
};

// The running main window (nullptr before it exists).
TMainDlg* MainDlg();

// The folder the songs share, by whole path components ("/a/b/x.mp3" and "/a/bc/y.mp3" share
// "/a"); empty when there are none.
std::string CommonFolder(const std::vector<std::string>& paths);

// "uid" for a moment: the seconds-ish count of the day's fraction and the day number, as
// Format("%d%d").
std::string MakeUid(double dayFraction, int dayNumber);

} // namespace sv
