// The main window: start-up, shut-down, tree, tools list, menus and the commands it runs.
#include "app/mainwindow/main_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/file_drop_target.h"
#include "app/desktop/folder_walk.h"
#include "app/desktop/http_setup.h"
#include "app/desktop/netloop_bridge.h"
#include "app/desktop/playlists.h"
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
#include "app/library/worker_dlg.h"
#include "app/mainwindow/app_icons.h"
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

#include <filesystem>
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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace sv {

namespace {

TMainDlg* g_mainDlg = nullptr;

// The main window's translatable messages, in their stored order.
const std::vector<std::string>& MainTexts()
{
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

constexpr int kMessageOk = 0;
constexpr int kMessageYesNo = 1;
constexpr int kKindWarning = 1;
constexpr int kKindError = 2;
constexpr int kKindQuestion = 3;
constexpr int kKindInformation = 4;
constexpr int kIdentificationConfirmLimit = 30; // more paths than this are unlikely to be one album
// The date serial the log prints counts days from 30 December 1899; this is 1 January 1970 in it.
constexpr int kDaySerialOf1970 = 25569;

// The line edit over a tree node while its text is edited in place; Escape gives the text up.
class InPlaceEditor : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && onEscape) {
            onEscape();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Marks a command of the main window as running for its whole scope, so that a close arriving
// from inside one of its modal loops waits until it has returned.
class CommandScope
{
public:
    explicit CommandScope(int& depth) : depth_(depth) { ++depth_; }
    ~CommandScope() { --depth_; }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    int& depth_;
};

constexpr int kCloseRetryMs = 100; // how often a deferred close looks whether it may go on

std::string folderWithSlash(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

TMainDlg* MainDlg()
{
    return g_mainDlg;
}

std::string CommonFolder(const std::vector<std::string>& paths)
{
    if (paths.empty()) return {};
    auto componentsOf = [](const std::string& path) {
        std::vector<std::string> parts;
        const std::string folder = folderWithSlash(path);
        std::size_t start = 0;
        while (start < folder.size()) {
            const auto slash = folder.find('/', start);
            if (slash == std::string::npos) break;
            if (slash > start) parts.push_back(folder.substr(start, slash - start));
            start = slash + 1;
        }
        return parts;
    };
    std::vector<std::string> common = componentsOf(paths.front());
    for (std::size_t i = 1; i < paths.size() && !common.empty(); ++i) {
        const auto parts = componentsOf(paths[i]);
        std::size_t n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common.resize(n);
    }
    const bool absolute = !paths.front().empty() && paths.front()[0] == '/';
    std::string folder = absolute ? "/" : "";
    for (std::size_t i = 0; i < common.size(); ++i)
        folder += (i > 0 ? "/" : "") + common[i];
    return folder;
}

std::string MakeUid(double dayFraction, int dayNumber)
{
    return FormatText("%d%d", static_cast<int>(dayFraction * 3600.0), dayNumber);
}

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

TMainDlg::TMainDlg(Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), ui_(std::make_unique<Ui::TMainDlg>()),
      mainTs_(std::make_unique<TTextStorage>(this)),
      hooks_(static_cast<std::size_t>(TMainHook::kHookCount))
{
    g_mainDlg = this;
    if (options_.exePath.empty()) options_.exePath = ModuleFileName();
    mainTs_->SetItems(MainTexts());
    mainTs_->Loaded();
    closeRetry_ = new QTimer(this);
    closeRetry_->setInterval(kCloseRetryMs);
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

void TMainDlg::buildLanguage()
{
    // Packs name the main form as the program always has.
    setObjectName(QStringLiteral("MainDlg"));
    new TextStorageAnchor(this, mainTs_.get(), QStringLiteral("TS_main"));
    langTree_ = std::make_unique<QtLangComponentTree>(this);
    langue_ = std::make_unique<TLangList>("langue", langTree_.get());
    langue_->SetFilePrefix("SV_");
    langue_->SetRegKey("Software\\Pellmoor\\Sonovault");
    langue_->SetBaseFolder(std::filesystem::path(options_.exePath).parent_path().string());
    langue_->AfterLanguageSwitch = [this] { langueAfterLanguageSwitch(langue_->GetLanguageName()); };
    langue_->onMessage = [this](const std::string& message) { TKLog::Add(log_.get(), message, llError); };
}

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
    FormDestroy();
    // The bridge is a child, so QWidget's destructor would delete it only after the members
    // are gone, and its destructor clears the instance list's handlers: it goes first.
    delete instancesBridge_;
    instancesBridge_ = nullptr;
    instances_.reset();
    if (ServicePoint() == this) SetServicePoint(nullptr);
    if (g_mainDlg == this) g_mainDlg = nullptr;
}

// --- form --------------------------------------------------------------------------------------

void TMainDlg::buildForm()
{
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
    setFixedSize(674, 576 + menuBar()->sizeHint().height());

    status_lbl = new QLabel(StatusBar);
    status_lbl->setObjectName("status_lbl");
    StatusBar->addWidget(status_lbl, 1);
    StatusBar->setSizeGripEnabled(false);

    scan_btn->setIcon(ToolButtonIcon(0));
    files_btn->setIcon(ToolButtonIcon(1));
    stats_btn->setIcon(ToolButtonIcon(2));
    pm_btn->setIcon(ProgramIcon());

    auto guarded = [this](auto fn) {
        return [this, fn] {
            CommandScope command(commandDepth_);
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
    connect(ui_->Help1, &QAction::triggered, this, guarded([this] { openWith(SiteURL + "/doc/tunara"); }));
    connect(ui_->OpenLogfile1, &QAction::triggered, this, [this] {
        if (log_) log_->Show();
    });
    connect(ui_->Checkforupdate1, &QAction::triggered, this, guarded([this] { Checkforupdate1Click(); }));
    connect(ui_->Bugreport1, &QAction::triggered, this,
            guarded([this] { openWith(SiteURL + "/bugs/view_all_bug_page.php?project_id=1"); }));
    connect(ui_->ChangeLog1, &QAction::triggered, this,
            guarded([this] { openWith(SiteURL + "/bugs/changelog_page.php?project_id=1"); }));
    connect(ui_->About1, &QAction::triggered, this, guarded([this] {
                TMainHookCall call;
                runHook(TMainHook::About, call);
            }));

    buildMenus();
    buildTools();
    buildTray();

    tv->installEventFilter(this);
    connect(tv, &QTreeView::doubleClicked, this, guarded([this] { tvDblClick(); }));
    connect(tv, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& pos) { tvMouseDown(pos); });

    editDlg = new TeditDlg(this);
    SetEditDlg(editDlg);
    mergeDlg = new TMergeDlg(this);
    onFlyEditDlg = new TOnFlyEditDlg(this);
    SetPlaylistOrderDlg(new TPlaylistOrderDlg(this));

    // The tools of this window's own making; the others join through SetHook.
    playlistMakerDlg = new TPlaylistMakerDlg(this);
    listerDlg = new TListerDlg(this);
    tagRemoverDlg = new TTagRemoverDlg(this);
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

void TMainDlg::buildMenus()
{
    popup_mnu = new QMenu(this);
    popup_mnu->setObjectName("popup_mnu");
    auto add = [this](QMenu* menu, const char* name, const char* text, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromUtf8(name));
        connect(action, &QAction::triggered, this, [this, handler] {
            CommandScope command(commandDepth_);
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
                CheckErrors();
            }
        });
        return action;
    };
    Play1 = add(popup_mnu, "Play1", "Play", &TMainDlg::Play1Click);
    Rename1 = add(popup_mnu, "Rename1", "Rename", &TMainDlg::Rename1Click);
    Merge1 = add(popup_mnu, "Merge1", "Merge", &TMainDlg::Merge1Click);
    Remove1 = add(popup_mnu, "Remove1", "Remove", &TMainDlg::Remove1Click);
    Refresh1 = add(popup_mnu, "Refresh1", "Refresh", &TMainDlg::Refresh1Click);
    popup_mnu->addSeparator();
    Identification1 = add(popup_mnu, "Identification1", "Identification (Artist, Album, Song)",
                          &TMainDlg::IdentificationClick);
    AlbumInfos1 = add(popup_mnu, "AlbumInfos1", "Album Infos", &TMainDlg::AlbumInfos1Click);
    popup_mnu->addSeparator();
    Edittags1 = add(popup_mnu, "Edittags1", "Edit Tags", &TMainDlg::Edittags1Click);
    Organize1 = add(popup_mnu, "Organize1", "Organize", &TMainDlg::Organize1Click);
    popup_mnu->addSeparator();
    QMenu* burn = popup_mnu->addMenu(QStringLiteral("Burn"));
    burn->setObjectName("Burn1");
    AudioCD1 = burn->addAction(QStringLiteral("Audio CD"));
    AudioCD1->setObjectName("AudioCD1");
    connect(AudioCD1, &QAction::triggered, this, [this] { BurnSelection(true); });
    DataCD1 = burn->addAction(QStringLiteral("Data CD"));
    DataCD1->setObjectName("DataCD1");
    connect(DataCD1, &QAction::triggered, this, [this] { BurnSelection(false); });
    popup_mnu->addSeparator();
    OpenContainingFolder1 = add(popup_mnu, "OpenContainingFolder1", "Open Containing Folder",
                                &TMainDlg::OpenContainingFolder1Click);
    connect(popup_mnu, &QMenu::aboutToShow, this, [this] { UpdatePopup(); });
}

void TMainDlg::buildTools()
{
    for (int i = 0; i < kToolCount; ++i) {
        auto* item =
            new QListWidgetItem(ToolIcon(i), QString::fromUtf8(ToolCaptions()[static_cast<std::size_t>(i)]));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setToolTip(item->text()); // a long caption is shortened under its icon
        tools_lst->addItem(item);
    }
    tools_lst->installEventFilter(this);
    connect(tools_lst, &QListWidget::itemClicked, this, [this] {
        if (ReadSetting("bOneClickToolList") == "1") ToolDispatch();
    });
    connect(tools_lst, &QListWidget::itemDoubleClicked, this, [this] {
        if (ReadSetting("bOneClickToolList") != "1") ToolDispatch();
    });
}

void TMainDlg::buildTray()
{
    tray_mnu = new QMenu(this);
    tray_mnu->setObjectName("tray_mnu");
    QAction* show = tray_mnu->addAction(QStringLiteral("Show"));
    show->setObjectName("Show1");
    tray_mnu->setDefaultAction(show);
    QAction* play = tray_mnu->addAction(QStringLiteral("Play"));
    play->setObjectName("Play2");
    QAction* closeAction = tray_mnu->addAction(QStringLiteral("Close"));
    closeAction->setObjectName("Close1");
    tray = new TVcTrayIcon(this);
    tray->setObjectName("tray");
    tray->SetIcon(ProgramIcon());
    tray->SetHint(QString::fromUtf8(kTitle));
    tray->SetPopupMenu(tray_mnu);
    tray->OnDblClick = [this](QObject*) { tray->ShowApplication(); };
    connect(show, &QAction::triggered, this, [this] { tray->ShowApplication(); });
    connect(play, &QAction::triggered, this, [this] {
        if (library_ && !Tree().Artists().empty()) PlayNodes(Tree().Artists().front().get(), false);
    });
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
}

void TMainDlg::startInstances()
{
    // The running copy has a working folder of its own: relative paths are resolved here.
    std::error_code noFolder;
    const std::vector<std::string> handOver =
        HandOverArguments(options_.arguments, std::filesystem::current_path(noFolder).string());
    if (HasLanguageTemplateSwitch(options_.arguments)) {
        // The template is written by this start itself, which then ends without touching the
        // library that the running copy keeps; its paths still go to that copy.
        TCoreAppInstances& shared = CoreAppInstances();
        shared.PruneDeadInstances();
        if (shared.InstanceCount() > 0) {
            templateOnly_ = true;
            if (!handOver.empty() && !shared.SendCommandLine(handOver))
                std::fprintf(stderr, "Sonovault: the running copy did not take the command line\n");
            return;
        }
    }
    instances_ = std::make_unique<TVcAppInstances>();
    instances_->MaxInstances = 1;
    instances_->SendCmdLine = true;
    instances_->HandOverParameters = handOver;
    instances_->Loaded();
    instancesBridge_ = new TVcAppInstancesBridge(*instances_, this);
    connect(instancesBridge_, &TVcAppInstancesBridge::cmdLineReceived, this,
            [this](const QList<QByteArray>& list) {
                std::vector<std::string> parameters;
                for (const QByteArray& parameter : list)
                    parameters.emplace_back(parameter.constData(),
                                            static_cast<std::size_t>(parameter.size()));
                if (library_) library_->CmdLineReceived(parameters);
            });
    connect(instancesBridge_, &TVcAppInstancesBridge::activateRequested, this,
            [this] { TVcAppInstancesBridge::BringToFront(this); });
}

// --- service point -----------------------------------------------------------------------------

TFDB& TMainDlg::FDB()
{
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

void TMainDlg::LoadPendingAndSave()
{
    if (library_) library_->LoadPendingAndSave();
}

// --- start-up ----------------------------------------------------------------------------------

QString TMainDlg::CaptionText() const
{
    std::string version = kBuildVersionText;
    try {
        TCoreFileVersionInfo info(options_.exePath);
        version = info.FileVersionText();
    } catch (const std::exception&) {
        // A build without the record (a test program) shows the version it was made as.
    }
    return QString::fromUtf8(kTitle) + QStringLiteral(" v") + QString::fromStdString(version);
}

void TMainDlg::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (started_) return;
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QTimer::singleShot(0, this, [this] { AppEvtActivate(); });
}

void TMainDlg::AppEvtActivate()
{
    if (started_ || closed_) return;
    CommandScope command(commandDepth_);
    started_ = true;
    const std::string title = kTitle;
    SaveAppPath(title, options_.exePath);
    setWindowTitle(CaptionText());
    EnsureUid();

    dropTarget_ = RegisterFileDropTarget(this, &dropList_, [this] {
        if (!library_) return;
        library_->DropList() = std::move(dropList_);
        dropList_.clear();
        try {
            library_->FilesDropped();
        } catch (const std::exception& e) {
            TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
            CheckErrors();
        }
    });

    dataDir_ = options_.dataDir.empty() ? DataDir(options_.exePath, title) : options_.dataDir;
    if (!dataDir_.empty() && dataDir_.back() != '/') dataDir_ += '/';
    log_ = std::make_unique<TKLog>(dataDir_ + title + ".log", false, 10000, ReadSetting("LogMode") == "1");

    TLibraryController::Options libraryOptions;
    libraryOptions.dataDir = dataDir_;
    libraryOptions.log = log_.get();
    libraryOptions.window = this;
    libraryOptions.translate = [this](std::string_view english) { return Text(english); };
    libraryOptions.readerFactory = options_.readerFactory;
    library_ = std::make_unique<TLibraryController>(std::move(libraryOptions));
    library_->Model().SetLevelIcons({LevelIcon(kArtistLevel), LevelIcon(kAlbumLevel), LevelIcon(kSongLevel)});
    tv->setModel(&library_->Model());
    connect(library_.get(), &TLibraryController::statusChanged, status_lbl, &QLabel::setText);
    SetServicePoint(this);

    const auto& args = options_.arguments;
    TKLog* log = log_.get();
    log->Add("Starting", llInfo);
    log->Add(options_.exePath, llInfo);
    log->Add(windowTitle().toStdString(), llInfo);
    log->Add("Linux : " + OsDescription(), llInfo);
    log->Add("64Bits : " + BoolToYesNo(IsNative64BitSystem()), llInfo);
    log->Add("Administrator : " + BoolToYesNo(IsAdministrator()), llInfo);
    if (!args.empty()) log->Add(args.front(), llInfo);
    // The program's own words until a language pack replaces them: sizes read "12.5 Mb.".
    SetSizeUnitWords(Text("b."), Text("Kb."), Text("Mb."), Text("Gb."), Text("Tb."));
    try {
        langue_->FirstActivate(args);
    } catch (const std::exception& e) {
        // A damaged or too new pack: the program goes on in its own English.
        log->Add(std::string("Error : ") + e.what(), llError);
    }
    log->Add("Language : " + langue_->GetLanguageName(), llInfo);

    cmdOnly_ = !args.empty() && HandleCommandLine();
    log->Add("UID : " + ReadSetting("uid"), llVerbose);
    log->Add("OpenSSL : " + GetSSLVersionText(), llVerbose);

    if (!cmdOnly_) {
        library_->LoadDB();
        UpdateStatus();
        if (!closePending_) LoadStartArgument();
    }
    // A close that arrived meanwhile goes on as soon as this returns: nothing more to start.
    if (closePending_) return;
    ApplyTraySetting();
    CheckErrors();
    if (!cmdOnly_ && ReadSetting("AutoUpdate") != "0") StartUpdateCheck(true);
}

void TMainDlg::EnsureUid()
{
    if (!ReadSetting("uid").empty()) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const double fraction = (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
    // Local midnight as a day count, the way the date part of a local date-time counts it.
    const long localSeconds = static_cast<long>(t) + local.tm_gmtoff;
    const int dayNumber = static_cast<int>(std::floor(localSeconds / 86400.0)) + kDaySerialOf1970;
    WriteSetting("uid", MakeUid(fraction, dayNumber));
}

bool TMainDlg::HandleCommandLine()
{
    if (templateOnly_) {
        QTimer::singleShot(0, this, [this] { close(); });
        return true;
    }
    const std::string& first = options_.arguments.front();
    if (first == "register") {
        RegisterShellVerbs();
        QTimer::singleShot(0, this, [this] { close(); });
        return true;
    }
    if (first == "unregister") {
        UnregisterShellVerbs();
        QTimer::singleShot(0, this, [this] { close(); });
        return true;
    }
    return false;
}

void TMainDlg::LoadStartArgument()
{
    if (options_.arguments.empty()) return;
    const std::string& first = options_.arguments.front();
    if (first.empty() || !(FileExists(first) || IsFolder(first))) return;
    LoadFiles({first});
}

std::string TMainDlg::VerbCaption()
{
    const std::string caption = Text("Open with Sonovault");
    const int words = CountWords(caption, " ");
    return (words >= 2 && words <= 4) ? caption : std::string("Open with Sonovault");
}

void TMainDlg::RegisterShellVerbs()
{
    if (!IsAdministrator()) return;
    try {
        ShellVerbs verbs(options_.exePath, VerbCaption());
        for (const auto& ext : LibraryExtensions())
            verbs.RegisterExtVerb(ext);
        verbs.RegisterFolderVerb();
    } catch (const std::exception& e) {
        TKLog::Add(log_.get(), std::string("Unable to register : ") + e.what(), llVerbose);
    }
}

void TMainDlg::UnregisterShellVerbs()
{
    if (!IsAdministrator()) return;
    try {
        ShellVerbs verbs(options_.exePath, VerbCaption());
        for (const auto& ext : LibraryExtensions())
            verbs.UnregisterExtVerb(ext);
        verbs.UnregisterFolderVerb();
    } catch (const std::exception& e) {
        TKLog::Add(log_.get(), std::string("Unable to unregister : ") + e.what(), llVerbose);
    }
}

bool TMainDlg::FolderVerbExists() const
{
    return ShellVerbs(options_.exePath, "Open with Sonovault").FolderVerbExists();
}

void TMainDlg::ApplyTraySetting()
{
    tray->SetActive(ReadSetting("MinimizeToTray") == "1");
}

void TMainDlg::langueAfterLanguageSwitch(const std::string& languageName)
{
    TKLog::Add(log_.get(), "Language : " + languageName, llInfo);
    setWindowTitle(CaptionText());
    SetMessageCaptions(
        {Text("Message"), Text("Warning"), Text("Error"), Text("Question"), Text("Information")});
    SetSizeUnitWords(Text("b."), Text("Kb."), Text("Mb."), Text("Gb."), Text("Tb."));
    if (isVisible()) {
        for (int i = 0; i < kToolCount && i < tools_lst->count(); ++i) {
            const QString caption =
                QString::fromStdString(Text(kTranslatedToolCaptions[static_cast<std::size_t>(i)]));
            tools_lst->item(i)->setText(caption);
            tools_lst->item(i)->setToolTip(caption);
        }
        if (library_) UpdateStatus();
    }
    if (FolderVerbExists()) RegisterShellVerbs();
}

// --- shut-down ---------------------------------------------------------------------------------

void TMainDlg::closeEvent(QCloseEvent* event)
{
    // Destroying the library from inside a nested loop would pull it from under the job or
    // prompt that runs there, and save a tree the restore has not filled yet.
    if (!closed_ && closeMustWait()) {
        event->ignore();
        deferClose();
        return;
    }
    closeRetry_->stop();
    FormClose();
    event->accept();
    FormDestroy();
    if (tray) tray->SetActive(false);
}

bool TMainDlg::closeMustWait() const
{
    return commandDepth_ > 0 || (library_ && (library_->Busy() || library_->Loading())) ||
           QApplication::activeModalWidget() != nullptr;
}

void TMainDlg::deferClose()
{
    if (!closePending_) TKLog::Add(log_.get(), "Closing when the running job has ended", llInfo);
    closePending_ = true;
    if (library_) library_->StopForClose();
    // Workers of the tools too: each stops between files and its dialog then ends as cancelled.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* workerDlg = qobject_cast<TWorkerDlg*>(widget)) workerDlg->StopForClose();
    retryClose();
}

void TMainDlg::retryClose()
{
    if (!closeMustWait()) {
        closeRetry_->stop();
        close();
        return;
    }
    // A question left open would hold the close for good: it gets the answer of a box closed
    // without a button (No or Cancel), which never goes on with what it asked about.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) box->close();
    if (!closeRetry_->isActive()) closeRetry_->start();
}

void TMainDlg::FormClose()
{
    // Nothing is virtualised here: a program's folder is never written behind its back.
}

void TMainDlg::FormDestroy()
{
    if (closed_) return;
    closed_ = true;
    if (dropTarget_ != nullptr) {
        RevokeFileDropTarget(this);
        dropTarget_ = nullptr;
    }
    if (library_ && started_ && !cmdOnly_) library_->SaveDB();
    TKLog::Add(log_.get(), "Closing", llInfo);
    if (ServicePoint() == this) SetServicePoint(nullptr);
    if (library_) tv->setModel(nullptr);
    library_.reset();
    log_.reset();
}

// --- helpers -----------------------------------------------------------------------------------

void TMainDlg::SetHook(TMainHook hook, TMainHookFn fn)
{
    hooks_[static_cast<std::size_t>(hook)] = std::move(fn);
}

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
    return false;
}

void TMainDlg::openWith(const std::string& target)
{
    if (ShellOpen)
        ShellOpen(target);
    else
        ShellExecEx(target);
}

std::vector<std::string> TMainDlg::allPaths() const
{
    std::vector<std::string> paths;
    if (library_) library_->FDB().GetAll(paths);
    return paths;
}

std::string TMainDlg::dataFile(const char* name) const
{
    return dataDir_ + name;
}

void TMainDlg::afterTool()
{
    LoadPendingAndSave();
    CheckErrors();
}

void TMainDlg::LoadFiles(const std::vector<std::string>& paths)
{
    CommandScope command(commandDepth_);
    if (library_) library_->LoadFiles(paths);
}

void TMainDlg::SaveDB()
{
    if (library_) library_->SaveDB();
}

void TMainDlg::UpdateStatus()
{
    if (library_) library_->UpdateStatus();
}

const LibraryNode* TMainDlg::SelectedNode() const
{
    if (!library_) return nullptr;
    const QModelIndex index = tv->currentIndex();
    if (!index.isValid() || !tv->selectionModel()->isSelected(index)) return nullptr;
    return library_->Model().NodeAt(index);
}

void TMainDlg::SelectNode(const LibraryNode* node)
{
    if (!library_) return;
    if (node == nullptr) {
        tv->selectionModel()->clearSelection();
        tv->setCurrentIndex(QModelIndex());
        return;
    }
    const QModelIndex index = library_->Model().IndexOf(node);
    tv->setCurrentIndex(index);
    tv->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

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
    strings.clear();
    if (!library_) return;
    library_->Tree().ForEach([&](const LibraryNode& node) {
        if (node.level == level) strings.push_back(node.text);
    });
}

// --- tools list --------------------------------------------------------------------------------

void TMainDlg::ToolDispatch()
{
    CommandScope command(commandDepth_);
    QListWidgetItem* item = tools_lst->currentItem();
    if (item == nullptr || !item->isSelected()) {
        afterTool();
        return;
    }
    RunTool(tools_lst->row(item));
}

void TMainDlg::RunTool(int item)
{
    if (!library_) return;
    CommandScope command(commandDepth_);
    try {
        TMainHookCall call;
        const LibraryNode* node = SelectedNode();
        switch (item) {
        case toolPlay:
            if (Tree().Artists().empty()) return; // nothing at all: no reload, no prompt
            PlayNodes(Tree().Artists().front().get(), false);
            break;
        case toolTagEditor: {
            call.paths = allPaths();
            const int data = node != nullptr ? node->data : 0;
            call.index = (data >= 0 && data < FDB().Count()) ? data : 0;
            runHook(TMainHook::TagEditor, call);
            break;
        }
        case toolIdentification:
            if (node != nullptr) {
                if (node->level == kAlbumLevel) {
                    IdentificationClick();
                    return;
                }
                if (ShowMsgBox(this,
                               Text("You have not selected an album. All files will be added. Continue ?"),
                               kMessageYesNo, kKindWarning) != kIdYes)
                    return;
            }
            if (FDB().Count() > kIdentificationConfirmLimit &&
                ShowMsgBox(this, Text("All files must belong to the same album. Continue ?"), kMessageYesNo,
                           kKindWarning) != kIdYes)
                return;
            call.paths = allPaths();
            runHook(TMainHook::IdentificationWizard, call);
            break;
        case toolJukebox:
            runHook(TMainHook::Jukebox, call);
            break;
        case toolSearch:
            call.paths = allPaths();
            runHook(TMainHook::Search, call);
            break;
        case toolQualityAnalysis:
            call.paths = allPaths();
            runHook(TMainHook::QualityAnalysis, call);
            break;
        case toolIncompleteTags:
            call.paths = allPaths();
            runHook(TMainHook::IncompleteTags, call);
            break;
        case toolUsbToPc:
            runHook(TMainHook::UsbToPc, call);
            break;
        case toolPlaylistMaker:
            call.paths = allPaths();
            runHook(TMainHook::PlaylistMaker, call);
            break;
        case toolDuplicateFinder:
            call.paths = allPaths();
            runHook(TMainHook::DuplicateFinder, call);
            break;
        case toolCdBurner:
            call.paths = allPaths();
            runHook(TMainHook::CdBurner, call);
            break;
        case toolCleaner:
            call.paths = allPaths();
            runHook(TMainHook::Cleaner, call);
            break;
        case toolTagRemover:
            call.paths = allPaths();
            runHook(TMainHook::TagRemover, call);
            break;
        case toolOrganizer:
            call.paths = allPaths();
            runHook(TMainHook::Organizer, call);
            break;
        case toolLister:
            runHook(TMainHook::Lister, call);
            break;
        case toolSettings:
            runHook(TMainHook::Settings, call);
            ApplyTraySetting();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
    }
    afterTool();
}

// --- play --------------------------------------------------------------------------------------

void TMainDlg::PlayNodes(const LibraryNode* node, bool dontAsk)
{
    CommandScope command(commandDepth_);
    if (node == nullptr || !library_) return;
    std::vector<int> indexes;
    if (!GetPlaylistItems(*node, indexes, dontAsk)) return;
    std::vector<std::string> paths;
    paths.reserve(indexes.size());
    for (int index : indexes)
        paths.push_back(FDB().GetPath(index));
    const std::string playlist = dataFile("temp.m3u");
    try {
        SavePlaylist(paths, playlist, log_.get());
    } catch (const std::exception& e) {
        TKLog::Add(log_.get(), "Unable to create playlist : " + playlist + " [" + e.what() + "]", llError);
        ShowMsgBox(this, Text("Unable to create playlist"), kMessageOk, kKindError);
        return;
    }
    openWith(playlist);
}

void TMainDlg::playSong(const LibraryNode& node)
{
    openWith(FDB().GetPath(node.data));
}

void TMainDlg::Play1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    if (node->HasChildren())
        PlayNodes(node->children.front().get(), false);
    else if (node->level == kSongLevel)
        playSong(*node);
}

// --- tree commands -----------------------------------------------------------------------------

void TMainDlg::UpdatePopup()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    const bool album = node->level == kAlbumLevel;
    Identification1->setEnabled(album);
    AlbumInfos1->setEnabled(album);
    Edittags1->setEnabled(node->level == kSongLevel);
    Merge1->setEnabled(node->level == kArtistLevel || album);
    Organize1->setEnabled(node->level == kArtistLevel || album);
}

void TMainDlg::tvMouseDown(const QPoint& pos)
{
    if (!library_) return;
    const QModelIndex index = tv->indexAt(pos);
    SelectNode(index.isValid() ? library_->Model().NodeAt(index) : nullptr);
    if (SelectedNode() == nullptr) return;
    UpdatePopup();
    popup_mnu->popup(tv->viewport()->mapToGlobal(pos));
}

void TMainDlg::tvDblClick()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr || node->level != kSongLevel) return;
    if (ReadSetting("OnDblClick") == "1")
        Edittags1Click();
    else
        playSong(*node);
}

void TMainDlg::DeleteSelected()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    std::vector<int> indexes;
    LibraryTree::CollectSongs(*node, indexes);
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    Tree().BeginUpdate();
    FDB().DeleteMany(indexes);
    Tree().EndUpdate();
    SaveDB();
    UpdateStatus();
}

void TMainDlg::Remove1Click()
{
    DeleteSelected();
}

void TMainDlg::Refresh1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    std::vector<std::string> paths;
    CollectPaths(*node, FDB(), paths);
    DeleteSelected();
    LoadFiles(paths);
}

void TMainDlg::Rename1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    editDlg->text_txt->setText(QString::fromStdString(node->text));
    if (editDlg->Execute()) tvEdited(node, editDlg->text_txt->text().toStdString());
}

void TMainDlg::Merge1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    mergeDlg->Node = node;
    if (!mergeDlg->Execute()) return;
    RenameNodes(mergeDlg->CheckedNodes(), mergeDlg->text->text().toStdString());
}

void TMainDlg::tvEdited(const LibraryNode* node, const std::string& text)
{
    if (node == nullptr) return;
    RenameNodes({node}, text);
}

void TMainDlg::RenameNodes(const std::vector<const LibraryNode*>& nodes, const std::string& text)
{
    CommandScope command(commandDepth_);
    // An empty text would clear the field in every file below the nodes.
    if (nodes.empty() || TrimText(text).empty()) return;
    std::vector<int> indexes;
    std::vector<std::string> paths;
    for (const LibraryNode* node : nodes)
        LibraryTree::CollectSongs(*node, indexes, &FDB(), &paths);
    const int level = nodes.front()->level;
    onFlyEditDlg->SetInput(indexes, paths, level, text);
    onFlyEditDlg->Execute(log_.get());
    CheckErrors();
    // The worker only wrote the files; the library follows here, on the GUI thread: the songs
    // leave it and are read again under their new tags.
    Tree().BeginUpdate();
    FDB().DeleteMany(indexes);
    Tree().EndUpdate();
    SaveDB();
    UpdateStatus();
    LoadFiles(paths);
}

void TMainDlg::IdentificationClick()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr || node->level != kAlbumLevel) return;
    TMainHookCall call;
    CollectPaths(*node, FDB(), call.paths);
    runHook(TMainHook::IdentificationWizard, call);
    LoadPendingAndSave();
}

void TMainDlg::AlbumInfos1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr || node->level != kAlbumLevel) return;
    TMainHookCall call;
    call.node = node;
    CollectPaths(*node, FDB(), call.paths);
    if (call.paths.empty()) return;
    call.albumFolder = folderWithSlash(call.paths.front());
    call.caption = node->text + FormatText(" (%d tracks)", static_cast<int>(call.paths.size()));
    call.artist = node->parent != nullptr ? node->parent->text : std::string();
    call.album = node->text;
    TKLogSink sink(log_.get());
    for (const std::string& path : call.paths) {
        if (!call.genre.empty() && !call.year.empty()) break;
        TAudioFile file;
        file.SetFileName(Utf8ToWideText(path));
        SafeOpenAudioFile(file, sink);
        if (file.IsOpened()) {
            if (call.genre.empty()) call.genre = WideToUtf8Text(file.Decoder()->Tags().GetValue(u"Genre"));
            if (call.year.empty()) call.year = WideToUtf8Text(file.Decoder()->Tags().GetValue(u"Year"));
        }
        file.Close();
    }
    if (runHook(TMainHook::AlbumInfo, call)) FDB().LoadPending();
    CheckErrors();
}

void TMainDlg::Edittags1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr || node->level != kSongLevel) return;
    TMainHookCall call;
    call.paths = allPaths();
    call.index = node->data;
    runHook(TMainHook::TagEditor, call);
    LoadPendingAndSave();
}

void TMainDlg::Organize1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    TMainHookCall call;
    CollectPaths(*node, FDB(), call.paths);
    runHook(TMainHook::Organizer, call);
}

void TMainDlg::BurnSelection(bool audio)
{
    CommandScope command(commandDepth_);
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    if (!hooks_[static_cast<std::size_t>(TMainHook::Burn)]) {
        if (ShowMsgBox(
                this, Text("DiscwrightDVD is required to burn CDs or DVDs. Do you want to download it now ?"),
                kMessageYesNo, kKindWarning) == kIdYes)
            openWith(GetBurnerPageURL());
        return;
    }
    TMainHookCall call;
    CollectPaths(*node, FDB(), call.paths);
    call.audio = audio;
    std::string list;
    for (const auto& path : call.paths)
        list += path + "\r\n";
    ReplaceFileContent(dataFile("temp_0.dwc"), list);
    runHook(TMainHook::Burn, call);
}

void TMainDlg::OpenContainingFolder1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    std::vector<std::string> paths;
    CollectPaths(*node, FDB(), paths);
    const std::string folder = CommonFolder(paths);
    if (!folder.empty()) openWith(folder);
}

// --- buttons -----------------------------------------------------------------------------------

void TMainDlg::scan_btnClick()
{
    std::string folder;
    if (BrowseWorkingDir(this, folder)) LoadFiles({folder});
}

void TMainDlg::files_btnClick()
{
    TMainHookCall call;
    call.paths = allPaths();
    runHook(TMainHook::LibraryFiles, call);
    LoadPendingAndSave();
    SaveDB();
}

void TMainDlg::stats_btnClick()
{
    if (!library_ || FDB().Count() == 0) return;
    TMainHookCall call;
    call.paths = allPaths();
    if (runHook(TMainHook::ComputeStats, call)) {
        const std::string text = FormatText("%d ", FDB().Count()) + Text("files") + "\n\r" + Text("Size :") +
                                 " " + FormatSize(call.totalSize) + "\n\r" + Text("Duration (approx) :") +
                                 " " + FormatDuration(call.totalDuration);
        ShowMsgBox(this, text, kMessageOk, kKindInformation);
    }
    CheckErrors();
}

void TMainDlg::pm_btnClick()
{
    openWith(SiteURL + "/?software");
}

// --- update check ------------------------------------------------------------------------------

void TMainDlg::Checkforupdate1Click()
{
    StartUpdateCheck(false);
}

void TMainDlg::StartUpdateCheck(bool automatic)
{
    if (updateBusy_ || !hooks_[static_cast<std::size_t>(TMainHook::UpdateCheck)]) return;
    updateBusy_ = true;
    autoCheck_ = automatic;
    Checkforupdate1->setEnabled(false);
    TKLog::Add(log_.get(), "Self update check...", llInfo);
    TMainHookCall call;
    if (!runHook(TMainHook::UpdateCheck, call)) UpdateCheckDone(UpdateResult::Failed);
}

bool TMainDlg::startVigilCheck()
{
    InstallNetloopBridge();
    if (!vigil_) {
        vigil_ = std::make_unique<TVigilLite>(log_.get(), kTitle);
        vigil_->SetClientSetup({[](THttpCli& c) { CustomizeHttpCli(c); },
                                [](const std::string& url) { return DowngradeHttpsUrl(url); },
                                [](std::string_view text) { return URLEncode(text); }});
    }
    if (vigil_->Busy()) return false;
    const std::string host = ReadSetting("UpdateServiceHost");
    vigil_->SetServiceHost(host.empty() ? kVigilDefaultHost : host);
    int port = 80;
    try {
        port = std::stoi(ReadSetting("HTTPProxyPort"));
    } catch (const std::exception&) {
        port = 80;
    }
    vigil_->SetProxy(ReadSetting("UseHTTPProxy") == "1", ReadSetting("HTTPProxyHost"), port,
                     ReadSetting("HTTPProxyUserName"), ReadProxyPassword());
    // An automatic check runs unasked: offline, it must not lead to the error prompt later.
    vigil_->SetQuietFailures(autoCheck_);
    vigil_->Check(options_.exePath, [this](TVigilLite* v) {
        if (v->NewVersionAvailable()) UpdateCheckDone(UpdateResult::Newer);
        else if (v->ReplyValid()) UpdateCheckDone(UpdateResult::UpToDate);
        else UpdateCheckDone(UpdateResult::Failed);
    });
    return true;
}

void TMainDlg::UpdateCheckDone(UpdateResult result)
{
    CommandScope command(commandDepth_);
    if (result == UpdateResult::Newer) {
        TKLog::Add(log_.get(), "New version of Sonovault is detected", llInfo);
        if (ShowMsgBox(this,
                       Text("A new version of Sonovault is available. Do you want to download update now ?"),
                       kMessageYesNo, kKindQuestion) == kIdYes)
            openWith(SiteURL + "/?download");
    } else if (result == UpdateResult::UpToDate) {
        TKLog::Add(log_.get(), "Sonovault is already up to date.", llInfo);
        if (!autoCheck_) ShowMsgBox(this, "Sonovault is already up to date.", kMessageOk, 0);
    } else if (!autoCheck_) {
        ShowMsgBox(this, "Sonovault could not check for updates. See the log file for details.", kMessageOk,
                   kKindWarning);
    }
    Checkforupdate1->setEnabled(true);
    autoCheck_ = false;
    updateBusy_ = false;
}

// --- keys and in-place editing -----------------------------------------------------------------

bool TMainDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == tools_lst && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        if (ReadSetting("bOneClickToolList") != "1") ToolDispatch();
        return true;
    }
    if (watched == tv && !inPlaceEditing_ && SelectedNode() != nullptr) {
        try {
            if (key->key() == Qt::Key_F2) {
                startInPlaceEdit();
                return true;
            }
            if (key->key() == Qt::Key_Delete) {
                DeleteSelected();
                return true;
            }
        } catch (const std::exception& e) {
            TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
            CheckErrors();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainDlg::startInPlaceEdit()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    inPlaceEditing_ = true;
    auto* editor = new InPlaceEditor(tv->viewport());
    editor->setObjectName("tv_editor");
    editor->setGeometry(tv->visualRect(tv->currentIndex()).adjusted(20, 0, 0, 0));
    editor->setText(QString::fromStdString(node->text));
    editor->selectAll();
    editor->show();
    editor->setFocus();
    const std::string before = node->text;
    auto finished = std::make_shared<bool>(false);
    auto finish = [this, editor, node, before, finished](bool commit) {
        if (*finished) return;
        *finished = true;
        const std::string text = editor->text().toStdString();
        editor->hide();
        editor->deleteLater();
        inPlaceEditing_ = false;
        tv->setFocus();
        if (commit && text != before) {
            try {
                tvEdited(node, text);
            } catch (const std::exception& e) {
                TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
                CheckErrors();
            }
        }
    };
    connect(editor, &QLineEdit::returnPressed, this, [finish] { finish(true); });
    connect(editor, &QLineEdit::editingFinished, this, [finish, editor] { finish(!editor->isHidden()); });
    editor->onEscape = [finish] { finish(false); };
}

} // namespace sv
