// The main window itself: its texts, construction, form, language, service point and the
// helpers its commands share.
#include "app/mainwindow/main_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/file_drop_target.h"
#include "app/desktop/folder_walk.h"
#include "app/desktop/http_setup.h"
#include "app/desktop/netloop_bridge.h"
#include "app/desktop/proxy_password.h"
#include "app/desktop/shell_verbs.h"
#include "app/desktop/ssl_version.h"
#include "app/desktop/start_arguments.h"
#include "app/dialogs/edit_dlg.h"
#include "app/dialogs/merge_dlg.h"
#include "app/dialogs/on_fly_edit_dlg.h"
#include "app/dialogs/playlist_order_dlg.h"
#include "app/language/qt_lang_tree.h"
#include "app/library/fdb.h"
#include "app/library/library_controller.h"
#include "app/library/library_tree_model.h"
#include "app/library/playlists.h"
#include "app/library/worker_dlg.h"
#include "app/mainwindow/app_icons.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/program_functions.h"
#include "app/tools/lister_dlg.h"
#include "app/tools/playlist_maker_dlg.h"
#include "app/tools/tag_remover_dlg.h"
#include "audio/audio_file_facade.h"
#include "common/format_size.h"
#include "common/klog.h"
#include "common/lang_list.h"
#include "common/text_storage.h"
#include "components/core/app_instances.h"
#include "components/core/safe_file.h"
#include "components/core/security.h"
#include "components/core/shell.h"
#include "components/core/string_conversions.h"
#include "components/core/system_info.h"
#include "components/core/text_format.h"
#include "components/core/version_info.h"
#include "components/visual/app_instances_bridge.h"
#include "components/visual/prompt_service.h"
#include "components/visual/tray_icon.h"
#include "internet/http/http_cli.h"
#include "update/vigil_lite.h"

#include "components/core/build_version.h"
#include "ui_main_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "app/mainwindow/main_dlg_parts.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace sv {

namespace {

// The single main window. The constructor sets it, and the destructor clears it only if it still
// points at that window. MainDlg() returns it, which is null before construction and after
// destruction.
TMainDlg* g_mainDlg = nullptr;

// The main window's translatable messages, in their stored order.
const std::vector<std::string>& MainTexts()
{
    // Built once and handed to the text storage in the constructor. Text() passes English wording
    // to that storage, and the wordings this file asks for, such as "An error has been detected.
    // Open log file ?", appear here verbatim.
    static const std::vector<std::string> texts{
        "An error has been detected. Open log file ?",
        "You have not selected an album. All files will be added. Continue ?",
        "All files must belong to the same album. Continue ?",
        "Files",
        "Size :",
        "Duration (approx) :",
        "Message",
        "Warning",
        "Error",
        "Question",
        "Information",
        "b.",
        "Kb.",
        "Mb.",
        "Gb.",
        "Tb.",
        "Play",
        "Tag Editor",
        "Files name may be changed according to the selected pattern. This cannot be undone. Do you want to "
        "continue ?",
        "Jukebox",
        "Search",
        "Quality Analysis",
        "Incomplete Tags",
        "USB To PC",
        "Playlist Maker",
        "Duplicate Finder",
        "CD Burner",
        "Cleaner",
        "Tag Remover",
        "Organizer",
        "Lister",
        "Settings",
        "Help",
        "About",
        "Artists",
        "Albums",
        "Songs",
        "Artist",
        "Song Name",
        "Album",
        "Year",
        "Genre",
        "Track Number",
        "No files loaded",
        "Invalid base folder",
        "Invalid patterns",
        "Done !",
        "Nothing to do !",
        "Save changes ?",
        "BitRate :",
        "Sample Rate :",
        "Duration :",
        "Found",
        "Not Found",
        "This will remove all tags for this file. Continue ?",
        "This will permanently delete all files listed below. This can NOT be undone. Continue ?",
        "Nothing to do",
        "Please choose an output path",
        "Invalid output directory",
        "Done ! Do you want to open the generated file ?",
        "No results found",
        "Drag-n-drop a file or type keywords first",
        "Search failed",
        "Use FreeDB to find the appropriate album.",
        "Sort files to match album tracks order.",
        "Choose the appropriate settings and apply !",
        "Invalid folder for playlist",
        "Invalid playlist pattern",
        "Invalid rename pattern",
        "Open with Sonovault",
        "Unable to create playlist",
        "All copies from this song will be deleted. Continue ?",
        "Selection exceed media space.",
        "DiscwrightDVD is required to burn CDs or DVDs. Do you want to download it now ?",
        "Identification",
        "A new version of Sonovault is available. Do you want to download update now ?",
        "File already exists. Overwrite ?",
        "Unable to delete file"};
    return texts;
}

// Tool captions after a language switch (the form's own captions are ToolCaptions()).
constexpr std::array<const char*, kToolCount> kTranslatedToolCaptions{
    "Play",           "Tag Editor",       "Identification",  "Jukebox",
    "Search",         "Quality Analysis", "Incomplete Tags", "USB To PC",
    "Playlist Maker", "Duplicate Finder", "CD Burner",       "Cleaner",
    "Tag Remover",    "Organizer",        "Lister",          "Settings"};

} // namespace

TMainDlg* MainDlg()
{
    return g_mainDlg;
}

// Splits each path's folder into its non-empty components and keeps the longest leading run shared
// by every path. Example: "/a/b/c.mp3" and "/a/d/e.mp3" share ["a"], giving "/a". The result never
// ends in a slash. With nothing shared it is "/" for an absolute first path and "" otherwise.
// Empty input gives "".
std::string CommonFolder(const std::vector<std::string>& paths)
{
    if (paths.empty()) return {};
    auto componentsOf = [](const std::string& path) {
        std::vector<std::string> parts;
        const std::string folder = main_dlg_parts::folderWithSlash(path);
        std::size_t start = 0;
        while (start < folder.size()) {
            const auto slash = folder.find('/', start);
            // Anything after the last slash is dropped, so a file name never counts as a
            // component. Empty pieces, such as those from "//", are skipped on the next line.
            if (slash == std::string::npos) break;
            if (slash > start) parts.push_back(folder.substr(start, slash - start));
            start = slash + 1;
        }
        return parts;
    };
    std::vector<std::string> common = componentsOf(paths.front());
    // The loop stops as soon as nothing is shared, since further paths cannot add components back.
    for (std::size_t i = 1; i < paths.size() && !common.empty(); ++i) {
        const auto parts = componentsOf(paths[i]);
        std::size_t n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common.resize(n);
    }
    // Only the first path decides whether the result starts with "/".
    const bool absolute = !paths.front().empty() && paths.front()[0] == '/';
    std::string folder = absolute ? "/" : "";
    for (std::size_t i = 0; i < common.size(); ++i)
        folder += (i > 0 ? "/" : "") + common[i];
    return folder;
}

// The day fraction times 3600 is truncated and the day number appended with no separator. Example:
// 0.5 and 45000 give "1800" + "45000" = "180045000".
std::string MakeUid(double dayFraction, int dayNumber)
{
    return FormatText("%d%d", static_cast<int>(dayFraction * 3600.0), dayNumber);
}

// The position of each caption is the tool item number, the same number ToolIcon uses to pick that
// tool's picture.
const std::array<const char*, kToolCount>& TMainDlg::ToolCaptions()
{
    static const std::array<const char*, kToolCount> captions{"Play",
                                                              "Tag Editor",
                                                              "Auto-Identification",
                                                              "Jukebox",
                                                              "Search",
                                                              "Quality Analysis",
                                                              "Incomplete Tags",
                                                              "USB 2 PC",
                                                              "Playlists Maker",
                                                              "Duplicate Finder",
                                                              "CD Burner",
                                                              "Cleaner",
                                                              "Tag Remover",
                                                              "Organizer",
                                                              "Lister",
                                                              "Settings"};
    return captions;
}

// hooks_ starts with one empty entry per TMainHook value. SetHook fills them, here in buildForm
// and through the Install functions.
TMainDlg::TMainDlg(Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), ui_(std::make_unique<Ui::TMainDlg>()),
      mainTs_(std::make_unique<TTextStorage>(this)), hooks_(static_cast<std::size_t>(TMainHook::kHookCount))
{
    // Set first, so MainDlg() returns this window to anything the rest of construction reaches.
    g_mainDlg = this;
    // This must come before buildLanguage, which takes the language base folder from the
    // executable's folder.
    if (options_.exePath.empty()) options_.exePath = ModuleFileName();
    // The texts are loaded before buildForm and buildLanguage, so Text() has its entries from the
    // start.
    mainTs_->SetItems(MainTexts());
    mainTs_->Loaded();
    // The retry timer is created and wired to retryClose here but not started.
    closeRetry_ = new QTimer(this);
    closeRetry_->setInterval(main_dlg_parts::kCloseRetryMs);
    connect(closeRetry_, &QTimer::timeout, this, [this] { retryClose(); });
    buildForm();
    buildLanguage();
    // A later start hands its command line over here and ends before any start-up runs;
    // commands ("register", "unregister") run in the process that was started with them.
    if (options_.singleInstance && !IsShellVerbCommand(options_.arguments)) {
        try {
            startInstances();
        } catch (const std::exception& e) {
            // Without a private runtime folder there is no hand-over; the program still runs.
            instancesBridge_ = nullptr;
            instances_.reset();
            std::fprintf(stderr, "Sonovault: single running copy unavailable: %s\n", e.what());
        }
    }
}

// The language list looks for packs with file prefix "SV_" in the executable's folder. After a
// switch it calls langueAfterLanguageSwitch with the new language's name, and its messages go to
// the log as errors.
void TMainDlg::buildLanguage()
{
    // Packs name the main form as the program always has.
    setObjectName(QStringLiteral("MainDlg"));
    // The anchor is parented to the window, which owns it. It exposes the main texts to the
    // language tree under the name "TS_main".
    new TextStorageAnchor(this, mainTs_.get(), QStringLiteral("TS_main"));
    langTree_ = std::make_unique<QtLangComponentTree>(this);
    langue_ = std::make_unique<TLangList>("langue", langTree_.get());
    langue_->SetFilePrefix("SV_");
    langue_->SetRegKey("Software\\Pellmoor\\Sonovault");
    langue_->SetBaseFolder(std::filesystem::path(options_.exePath).parent_path().string());
    langue_->AfterLanguageSwitch = [this] { langueAfterLanguageSwitch(langue_->GetLanguageName()); };
    langue_->onMessage = [this](const std::string& message) { TKLog::Add(log_.get(), message, llError); };
}

// Reapplies the current language to the whole component tree. Dialogs call it right after they are
// made so they get translated. Any exception is logged instead of propagated, so a bad pack cannot
// stop a dialog from opening.
void TMainDlg::ApplyLanguage()
{
    try {
        langue_->ApplyCurrent();
    } catch (const std::exception& e) {
        TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
    }
}

TMainDlg::~TMainDlg()
{
    // FormDestroy runs before any member is released, while the library and the dialogs still
    // exist.
    FormDestroy();
    // The bridge is a child, so QWidget's destructor would delete it only after the members
    // are gone, and its destructor clears the instance list's handlers: it goes first.
    delete instancesBridge_;
    instancesBridge_ = nullptr;
    instances_.reset();
    // The service point and g_mainDlg are cleared only if they still point at this window, so a
    // registration made by someone else is left in place.
    if (ServicePoint() == this) SetServicePoint(nullptr);
    if (g_mainDlg == this) g_mainDlg = nullptr;
}

// --- form --------------------------------------------------------------------------------------

void TMainDlg::buildForm()
{
    // setupUi builds the widgets, and their pointers are then copied into the window's public
    // members for the rest of the code to use.
    ui_->setupUi(this);
    tv = ui_->tv;
    tools_lst = ui_->tools_lst;
    StatusBar = ui_->StatusBar;
    scan_btn = ui_->scan_btn;
    files_btn = ui_->files_btn;
    stats_btn = ui_->stats_btn;
    pm_btn = ui_->pm_btn;
    dragndrop_lbl = ui_->dragndrop_lbl;
    Checkforupdate1 = ui_->Checkforupdate1;
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(ProgramIcon());
    // The menu bar's height is added so the area below it stays 576 pixels high whatever the style
    // makes the menu bar's height.
    setFixedSize(674, 576 + menuBar()->sizeHint().height());

    status_lbl = new QLabel(StatusBar);
    status_lbl->setObjectName("status_lbl");
    StatusBar->addWidget(status_lbl, 1);
    StatusBar->setSizeGripEnabled(false);

    scan_btn->setIcon(ToolButtonIcon(0));
    files_btn->setIcon(ToolButtonIcon(1));
    stats_btn->setIcon(ToolButtonIcon(2));
    pm_btn->setIcon(ProgramIcon());

    // Wraps a command so it runs inside a CommandScope on commandDepth_ and so exceptions are
    // logged and shown through CheckErrors instead of escaping into Qt's event loop. Quit and Open
    // log file are connected without this wrapper.
    auto guarded = [this](auto fn) {
        return [this, fn] {
            main_dlg_parts::CommandScope command(commandDepth_);
            try {
                fn();
            } catch (const std::exception& e) {
                TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
                CheckErrors();
            }
        };
    };
    connect(scan_btn, &QToolButton::clicked, this, guarded([this] { scan_btnClick(); }));
    connect(files_btn, &QToolButton::clicked, this, guarded([this] { files_btnClick(); }));
    connect(stats_btn, &QToolButton::clicked, this, guarded([this] { stats_btnClick(); }));
    connect(pm_btn, &QToolButton::clicked, this, guarded([this] { pm_btnClick(); }));
    connect(ui_->Load1, &QAction::triggered, this, guarded([this] { scan_btnClick(); }));
    connect(ui_->Quit1, &QAction::triggered, this, [this] { close(); });
    connect(ui_->Help1, &QAction::triggered, this, guarded([this] { OpenWith(SiteURL + "/doc/tunara"); }));
    connect(ui_->OpenLogfile1, &QAction::triggered, this, [this] {
        if (log_) log_->Show();
    });
    connect(ui_->Checkforupdate1, &QAction::triggered, this, guarded([this] { Checkforupdate1Click(); }));
    connect(ui_->Bugreport1, &QAction::triggered, this,
            guarded([this] { OpenWith(SiteURL + "/bugs/view_all_bug_page.php?project_id=1"); }));
    connect(ui_->ChangeLog1, &QAction::triggered, this,
            guarded([this] { OpenWith(SiteURL + "/bugs/changelog_page.php?project_id=1"); }));
    connect(ui_->About1, &QAction::triggered, this, guarded([this] {
                TMainHookCall call;
                runHook(TMainHook::About, call);
            }));

    buildMenus();
    buildTools();
    buildTray();

    // The window filters the tree view's events, so its eventFilter sees them before the view
    // does.
    tv->installEventFilter(this);
    connect(tv, &QTreeView::doubleClicked, this, guarded([this] { tvDblClick(); }));
    connect(tv, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& pos) { tvMouseDown(pos); });

    // These dialogs are parented to the window, which deletes them along with itself.
    editDlg = new TeditDlg(this);
    SetEditDlg(editDlg);
    mergeDlg = new TMergeDlg(this);
    onFlyEditDlg = new TOnFlyEditDlg(this);
    SetPlaylistOrderDlg(new TPlaylistOrderDlg(this));

    // The tools of this window's own making; the others join through SetHook.
    playlistMakerDlg = new TPlaylistMakerDlg(this);
    listerDlg = new TListerDlg(this);
    listerDlg->OpenWith = [this](const std::string& target) { OpenWith(target); };
    tagRemoverDlg = new TTagRemoverDlg(this);
    // Hooks for the tools made in this function are set here. The remaining hooks are set by the
    // Install functions.
    SetHook(TMainHook::PlaylistMaker, [this](TMainHookCall& call) {
        playlistMakerDlg->Paths = std::move(call.paths);
        const bool ok = playlistMakerDlg->Execute();
        playlistMakerDlg->Paths.clear();
        return ok;
    });
    SetHook(TMainHook::Lister, [this](TMainHookCall&) { return listerDlg->Execute(); });
    SetHook(TMainHook::UpdateCheck, [this](TMainHookCall&) { return startVigilCheck(); });
    SetHook(TMainHook::TagRemover, [this](TMainHookCall& call) {
        tagRemoverDlg->Paths = std::move(call.paths);
        const bool ok = tagRemoverDlg->Execute();
        tagRemoverDlg->Paths.clear();
        return ok;
    });
}

// --- service point -----------------------------------------------------------------------------

TFDB& TMainDlg::FDB()
{
    // Both FDB and Tree dereference library_ without a check, so they may only be called once the
    // library exists.
    return library_->FDB();
}

LibraryTree& TMainDlg::Tree()
{
    return library_->Tree();
}

std::string TMainDlg::Text(std::string_view english)
{
    return mainTs_->GetText(english);
}

void TMainDlg::CheckErrors()
{
    if (closePending_) return; // the log keeps the errors; a question would hold the close
    sv::CheckErrors(log_.get(), this, Text("An error has been detected. Open log file ?"));
}

std::shared_ptr<LibraryChanges> TMainDlg::Changes()
{
    // Returns null while there is no library.
    return library_ ? library_->Changes() : nullptr;
}

void TMainDlg::LoadPendingAndSave()
{
    if (library_) library_->LoadPendingAndSave();
}

// --- language ----------------------------------------------------------------------------------

void TMainDlg::langueAfterLanguageSwitch(const std::string& languageName)
{
    TKLog::Add(log_.get(), "Language : " + languageName, llInfo);
    setWindowTitle(CaptionText());
    SetMessageCaptions(
        {Text("Message"), Text("Warning"), Text("Error"), Text("Question"), Text("Information")});
    SetSizeUnitWords(Text("b."), Text("Kb."), Text("Mb."), Text("Gb."), Text("Tb."));
    if (isVisible()) {
        // Captions are replaced only once the window is visible. The loop is bounded by both
        // kToolCount and the list's actual count, so a shorter list is never indexed past its end.
        for (int i = 0; i < kToolCount && i < tools_lst->count(); ++i) {
            const QString caption =
                QString::fromStdString(Text(kTranslatedToolCaptions[static_cast<std::size_t>(i)]));
            tools_lst->item(i)->setText(caption);
            tools_lst->item(i)->setToolTip(caption);
        }
        if (library_) UpdateStatus();
    }
    // When the folder verb is already registered, the shell verbs are registered again after every
    // language switch.
    if (FolderVerbExists()) RegisterShellVerbs();
}

// --- helpers -----------------------------------------------------------------------------------

void TMainDlg::SetHook(TMainHook hook, TMainHookFn fn)
{
    // The enum value is used directly as the index, without a bounds check, so the hook must be
    // one of the values below kHookCount.
    hooks_[static_cast<std::size_t>(hook)] = std::move(fn);
}

// Lists, in enum order, every hook that has no function set.
std::vector<TMainHook> TMainDlg::MissingHooks() const
{
    std::vector<TMainHook> missing;
    for (std::size_t i = 0; i < hooks_.size(); ++i)
        if (!hooks_[i]) missing.push_back(static_cast<TMainHook>(i));
    return missing;
}

bool TMainDlg::runHook(TMainHook hook, TMainHookCall& call)
{
    const auto& fn = hooks_[static_cast<std::size_t>(hook)];
    if (fn) return fn(call);
    // Every hook is set when the program is assembled; reaching here is a fault, not a choice.
    TKLog::Add(log_.get(), "No dialog is joined to command " + std::to_string(static_cast<int>(hook)),
               llError);
    // Returns false, so the caller treats the command as not carried out.
    return false;
}

// The step runs with the command depth raised, through RunBesideEventLoop with
// TurnWithoutUserInput.
void TMainDlg::runBesideEventLoop(const std::function<void()>& step)
{
    main_dlg_parts::CommandScope command(commandDepth_);
    RunBesideEventLoop(step, TurnWithoutUserInput);
}

void TMainDlg::OpenWith(const std::string& target)
{
    // A ShellOpen handler, when one is set, takes priority over ShellExecEx.
    runBesideEventLoop([&] {
        if (ShellOpen)
            ShellOpen(target);
        else
            ShellExecEx(target);
    });
}

std::vector<std::string> TMainDlg::allPaths()
{
    // Without a library there are no paths, and an empty list is returned.
    if (!library_) return {};
    return library_->CopyPathsBetweenTurns();
}

std::string TMainDlg::dataFile(const char* name) const
{
    // No separator is inserted, so dataDir_ must end with one for the file to land inside that
    // folder.
    return dataDir_ + name;
}

// Loads whatever is pending and saves the library, then offers to show any errors logged along the
// way.
void TMainDlg::afterTool()
{
    LoadPendingAndSave();
    CheckErrors();
}

void TMainDlg::LoadFiles(const std::vector<std::string>& paths)
{
    main_dlg_parts::CommandScope command(commandDepth_);
    if (library_) library_->LoadFiles(paths);
}

void TMainDlg::SaveDB()
{
    if (library_) library_->SaveDB();
}

void TMainDlg::SaveDBBetweenTurns()
{
    if (library_) library_->SaveDBBetweenTurns();
}

void TMainDlg::UpdateStatus()
{
    if (library_) library_->UpdateStatus();
}

const LibraryNode* TMainDlg::SelectedNode() const
{
    if (!library_) return nullptr;
    // The current index must be valid and also selected. A current row that is not selected gives
    // null.
    const QModelIndex index = tv->currentIndex();
    if (!index.isValid() || !tv->selectionModel()->isSelected(index)) return nullptr;
    return library_->Model().NodeAt(index);
}

void TMainDlg::SelectNode(const LibraryNode* node)
{
    if (!library_) return;
    // A null node clears both the selection and the current index.
    if (node == nullptr) {
        tv->selectionModel()->clearSelection();
        tv->setCurrentIndex(QModelIndex());
        return;
    }
    const QModelIndex index = library_->Model().IndexOf(node);
    tv->setCurrentIndex(index);
    // ClearAndSelect leaves this node as the only selected one.
    tv->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

// Depth-first: a song node adds its path, and any other node descends into its children in order.
// The paths are therefore appended in tree order after whatever list already holds.
void TMainDlg::CollectPaths(const LibraryNode& node, const TFDB& fdb, std::vector<std::string>& list)
{
    if (node.level == kSongLevel) {
        list.push_back(fdb.GetPath(node.data));
        return;
    }
    for (const auto& child : node.children)
        CollectPaths(*child, fdb, list);
}

void TMainDlg::GetLevelTexts(int level, std::vector<std::string>& strings) const
{
    // The output is cleared even when there is no library. Otherwise it gets the text of every
    // node at the given level, in ForEach order, duplicates included.
    strings.clear();
    if (!library_) return;
    library_->Tree().ForEach([&](const LibraryNode& node) {
        if (node.level == level) strings.push_back(node.text);
    });
}

} // namespace sv
