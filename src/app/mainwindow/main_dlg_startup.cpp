// The main window's start-up, command line, hand-over, tray, update check and shut-down.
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
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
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
    main_dlg_parts::CommandScope command(commandDepth_);
    started_ = true;
    const std::string title = kTitle;
    SaveAppPath(title, options_.exePath);
    setWindowTitle(CaptionText());
    EnsureUid();

    dataDir_ = options_.dataDir.empty() ? DataDir(options_.exePath, title) : options_.dataDir;
    if (!dataDir_.empty() && dataDir_.back() != '/') dataDir_ += '/';
    log_ = std::make_unique<TKLog>(dataDir_ + title + ".log", false, 10000, ReadSetting("LogMode") == "1");

    // After the log: a dropped file that cannot be added is named there.
    dropTarget_ = RegisterFileDropTarget(
        this, &dropList_,
        [this] {
            if (!library_) return;
            library_->DropList() = std::move(dropList_);
            dropList_.clear();
            try {
                library_->FilesDropped();
            } catch (const std::exception& e) {
                TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
                CheckErrors();
            }
        },
        log_.get());

    TLibraryController::Options libraryOptions;
    libraryOptions.dataDir = dataDir_;
    libraryOptions.log = log_.get();
    libraryOptions.window = this;
    libraryOptions.translate = [this](std::string_view english) { return Text(english); };
    libraryOptions.readerFactory = options_.readerFactory;
    library_ = std::make_unique<TLibraryController>(std::move(libraryOptions));
    library_->HoldHandOversWhile([this] { return windowBusy(); });
    // The library file is read and its songs' files looked at while the rest of the window is
    // set up; a start that only runs a command (see HandleCommandLine) never restores the library.
    if (!templateOnly_ && !IsShellVerbCommand(options_.arguments)) library_->PrepareDB();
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
    const int dayNumber =
        static_cast<int>(std::floor(localSeconds / 86400.0)) + main_dlg_parts::kDaySerialOf1970;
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
    return windowBusy() || (library_ && (library_->Busy() || library_->Loading()));
}

bool TMainDlg::windowBusy() const
{
    return commandDepth_ > 0 || QApplication::activeModalWidget() != nullptr;
}

void TMainDlg::deferClose()
{
    if (!closePending_) TKLog::Add(log_.get(), "Closing when the running job has ended", llInfo);
    closePending_ = true;
    if (library_) library_->StopForClose();
    // Workers of the tools too: each stops between files and its dialog then ends as cancelled.
    // The library's own load is the library's to stop (above).
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* workerDlg = qobject_cast<TWorkerDlg*>(widget);
            workerDlg != nullptr && dynamic_cast<TLoadLibDlg*>(workerDlg) == nullptr)
            workerDlg->StopForClose();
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
    // So would any other dialog: the topmost one ends as cancelled at each turn, and the one
    // below it at the next, once the code that opened the first has gone on. A dialog whose
    // worker still writes refuses until the worker has ended, so nothing is left half-written.
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* aware = dynamic_cast<TCancelOnClose*>(modal))
        aware->CancelForClose();
    else if (auto* dialog = qobject_cast<QDialog*>(modal);
             dialog != nullptr && qobject_cast<QMessageBox*>(modal) == nullptr)
        dialog->reject();
    if (!closeRetry_->isActive()) closeRetry_->start();
}

void TMainDlg::CloseWithoutLoop()
{
    // The close box's close would wait here for what runs below on the stack: a restore or a
    // load half applied, a tool whose writes the library has not taken yet. That tree is less
    // than the library file and its change notes hold, so both stay as they are, as after a
    // crash, and the next start reads them again.
    const bool leaveLibrary = !closed_ && closeMustWait();
    // The dialogs that log what they drop do so here too; they end as cancelled.
    std::vector<QPointer<QWidget>> aware;
    if (!closed_)
        for (QWidget* widget : QApplication::allWidgets())
            if (dynamic_cast<TCancelOnClose*>(widget) != nullptr) aware.emplace_back(widget);
    for (const QPointer<QWidget>& widget : aware)
        if (auto* dialog = dynamic_cast<TCancelOnClose*>(widget.data())) dialog->CancelForClose();
    if (library_) library_->StopForClose();
    FormClose();
    if (leaveLibrary)
        TKLog::Add(log_.get(), "DB not saved : a job or dialog was open, the library file is left as it was",
                   llInfo);
    FormDestroy(!leaveLibrary);
    delete instancesBridge_;
    instancesBridge_ = nullptr;
    instances_.reset();
}

void TMainDlg::FormClose()
{
    // Nothing is virtualised here: a program's folder is never written behind its back.
}

void TMainDlg::FormDestroy(bool saveLibrary)
{
    if (closed_) return;
    closed_ = true;
    if (dropTarget_ != nullptr) {
        RevokeFileDropTarget(this);
        dropTarget_ = nullptr;
    }
    if (library_) library_->DropHandOvers();
    if (saveLibrary && library_ && started_ && !cmdOnly_) library_->SaveDB();
    TKLog::Add(log_.get(), "Closing", llInfo);
    if (ServicePoint() == this) SetServicePoint(nullptr);
    if (library_) tv->setModel(nullptr);
    library_.reset();
    log_.reset();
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
        if (v->NewVersionAvailable())
            UpdateCheckDone(UpdateResult::Newer);
        else if (v->ReplyValid())
            UpdateCheckDone(UpdateResult::UpToDate);
        else
            UpdateCheckDone(UpdateResult::Failed);
    });
    return true;
}

void TMainDlg::UpdateCheckDone(UpdateResult result)
{
    main_dlg_parts::CommandScope command(commandDepth_);
    if (result == UpdateResult::Newer) {
        TKLog::Add(log_.get(), "New version of Sonovault is detected", llInfo);
        if (ShowMsgBox(this,
                       Text("A new version of Sonovault is available. Do you want to download update now ?"),
                       main_dlg_parts::kMessageYesNo, main_dlg_parts::kKindQuestion) == kIdYes)
            OpenWith(SiteURL + "/?download");
    } else if (result == UpdateResult::UpToDate) {
        TKLog::Add(log_.get(), "Sonovault is already up to date.", llInfo);
        if (!autoCheck_) ShowMsgBox(this, "Sonovault is already up to date.", main_dlg_parts::kMessageOk, 0);
    } else if (!autoCheck_) {
        ShowMsgBox(this, "Sonovault could not check for updates. See the log file for details.",
                   main_dlg_parts::kMessageOk, main_dlg_parts::kKindWarning);
    }
    Checkforupdate1->setEnabled(true);
    autoCheck_ = false;
    updateBusy_ = false;
}

} // namespace sv
