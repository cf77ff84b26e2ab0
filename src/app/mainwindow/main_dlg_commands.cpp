// The main window's menus, tools list, tree and the commands it runs.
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
#include "audio/tags/meta_tag.h"
#include "common/format_size.h"
#include "common/klog.h"
#include "common/lang_list.h"
#include "common/text_storage.h"
#include "components/core/app_instances.h"
#include "components/core/path_text.h"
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

// Builds the tree's popup menu. Each item made through add runs its handler inside a CommandScope
// on commandDepth_, so a close or hand-over that arrives while the handler sits in a modal loop
// waits for it. An exception from the handler is logged as an error and shown through CheckErrors
// instead of leaving the slot.
void TMainDlg::buildMenus()
{
    popup_mnu = new QMenu(this);
    popup_mnu->setObjectName("popup_mnu");
    // name becomes the action's objectName, the handle by which the form's code finds the item;
    // handler is a pointer to a TMainDlg member that takes no arguments.
    auto add = [this](QMenu* menu, const char* name, const char* text, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromUtf8(name));
        connect(action, &QAction::triggered, this, [this, handler] {
            main_dlg_parts::CommandScope command(commandDepth_);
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
    // The two burn items are connected without add's wrapper; BurnSelection opens a CommandScope
    // of its own.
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
    // The enabled states are worked out each time the menu opens, for whatever node is selected at
    // that moment.
    connect(popup_mnu, &QMenu::aboutToShow, this, [this] { UpdatePopup(); });
}

// Adds one list row per TTool value in enum order, so a row number is the TTool value that RunTool
// switches on.
void TMainDlg::buildTools()
{
    for (int i = 0; i < kToolCount; ++i) {
        auto* item =
            new QListWidgetItem(ToolIcon(i), QString::fromUtf8(ToolCaptions()[static_cast<std::size_t>(i)]));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setToolTip(item->text()); // a long caption is shortened under its icon
        tools_lst->addItem(item);
    }
    // The filter hands Return and Enter pressed on the list to eventFilter.
    tools_lst->installEventFilter(this);
    // With bOneClickToolList set to "1" a single click runs the tool and the double-click handler
    // below does nothing; with any other value only a double click runs it.
    connect(tools_lst, &QListWidget::itemClicked, this, [this] {
        if (ReadSetting("bOneClickToolList") == "1") ToolDispatch();
    });
    connect(tools_lst, &QListWidget::itemDoubleClicked, this, [this] {
        if (ReadSetting("bOneClickToolList") != "1") ToolDispatch();
    });
}

// --- tools list --------------------------------------------------------------------------------

void TMainDlg::ToolDispatch()
{
    // The dispatch counts as a running command for the whole of RunTool, which opens a scope of
    // its own as well.
    main_dlg_parts::CommandScope command(commandDepth_);
    QListWidgetItem* item = tools_lst->currentItem();
    // A current item that is not selected runs no tool, but afterTool still runs.
    if (item == nullptr || !item->isSelected()) {
        afterTool();
        return;
    }
    RunTool(tools_lst->row(item));
}

// Runs one tool by its TTool value. Most tools get the whole library's paths through allPaths,
// taken between event-loop turns; Jukebox, UsbToPc, Lister and Settings get an empty call. An
// exception is logged as an error and afterTool still runs; a return inside the switch leaves
// before afterTool.
void TMainDlg::RunTool(int item)
{
    // Without a library controller no tool runs, and afterTool is not reached.
    if (!library_) return;
    main_dlg_parts::CommandScope command(commandDepth_);
    try {
        TMainHookCall call;
        const LibraryNode* node = SelectedNode();
        switch (item) {
        case toolPlay:
            if (Tree().Artists().empty()) return; // nothing at all: no reload, no prompt
            PlayNodes(Tree().Artists().front().get(), false);
            break;
        case toolTagEditor: {
            // node->data is taken as a song index; a value outside 0..Count-1 starts the editor at
            // the first song, e.g. data 7 in a library of 5 songs gives index 0, as does no
            // selection.
            const int data = node != nullptr ? node->data : 0;
            call.index = (data >= 0 && data < FDB().Count()) ? data : 0;
            call.paths = allPaths();
            runHook(TMainHook::TagEditor, call);
            break;
        }
        case toolIdentification:
            // A selected album goes to the album's own wizard with only its songs; any other
            // selected node first asks whether every file should be passed, and with no selection
            // that question is skipped.
            if (node != nullptr) {
                if (node->level == kAlbumLevel) {
                    IdentificationClick();
                    return;
                }
                if (ShowMsgBox(this,
                               Text("You have not selected an album. All files will be added. Continue ?"),
                               main_dlg_parts::kMessageYesNo, main_dlg_parts::kKindWarning) != kIdYes)
                    return;
            }
            // Above kIdentificationConfirmLimit songs a second question warns that the wizard
            // takes a single album; No ends the command.
            if (FDB().Count() > main_dlg_parts::kIdentificationConfirmLimit &&
                ShowMsgBox(this, Text("All files must belong to the same album. Continue ?"),
                           main_dlg_parts::kMessageYesNo, main_dlg_parts::kKindWarning) != kIdYes)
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
            // The tray setting is applied once the settings dialog returns, so the tray follows
            // what the dialog left.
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
    // Writes the node's playlist to temp.m3u in the data folder and opens it with the desktop's
    // program. GetPlaylistItems picks the song indexes and may ask the user unless dontAsk is set;
    // when it answers false nothing happens.
    main_dlg_parts::CommandScope command(commandDepth_);
    if (node == nullptr || !library_) return;
    std::vector<int> indexes;
    if (!GetPlaylistItems(*node, indexes, dontAsk)) return;
    // The paths are copied between turns, so the write below works on its own copy while the event
    // loop turns.
    const std::vector<std::string> paths = library_->CopyPathsBetweenTurns(indexes);
    const std::string playlist = dataFile("temp.m3u");
    try {
        // The playlist of a whole large library is fresh memory to make and a file to sync.
        runBesideEventLoop([&] { SavePlaylist(paths, playlist, log_.get()); });
    } catch (const std::exception& e) {
        // On failure the error is logged and shown, and no playlist is opened.
        TKLog::Add(log_.get(), "Unable to create playlist : " + playlist + " [" + e.what() + "]", llError);
        ShowMsgBox(this, Text("Unable to create playlist"), main_dlg_parts::kMessageOk,
                   main_dlg_parts::kKindError);
        return;
    }
    // The playlist is opened only after it has been written in full.
    OpenWith(playlist);
}

void TMainDlg::playSong(const LibraryNode& node)
{
    // node.data is the song's index in the library; both callers pass only song-level nodes.
    OpenWith(FDB().GetPath(node.data));
}

void TMainDlg::Play1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    // A node with children plays from its first child through PlayNodes, which may ask first; a
    // leaf plays only when it is a song, directly and without a playlist.
    if (node->HasChildren())
        PlayNodes(node->children.front().get(), false);
    else if (node->level == kSongLevel)
        playSong(*node);
}

// --- tree commands -----------------------------------------------------------------------------

void TMainDlg::UpdatePopup()
{
    // Only these five items change; Play, Rename, Remove, Refresh, the burn items and Open
    // Containing Folder stay as they are at every level.
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    // Identification and Album Infos need an album, Edit Tags a song, Merge and Organize an artist
    // or an album.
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
    // A press on empty space clears the selection and shows no popup.
    SelectNode(index.isValid() ? library_->Model().NodeAt(index) : nullptr);
    if (SelectedNode() == nullptr) return;
    UpdatePopup();
    // pos is in viewport coordinates and is mapped to the screen for the popup.
    popup_mnu->popup(tv->viewport()->mapToGlobal(pos));
}

void TMainDlg::tvDblClick()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr || node->level != kSongLevel) return;
    // OnDblClick set to "1" makes a song's double click open the tag editor; any other value plays
    // the song.
    if (ReadSetting("OnDblClick") == "1")
        Edittags1Click();
    else
        playSong(*node);
}

void TMainDlg::DeleteSelected()
{
    // On a large library the renumbering of every song behind the removed ones, the tree's walk
    // of every node and the save of the whole library file take seconds: they go in slices and
    // beside the event loop, which turns without user input meanwhile. The command is marked
    // running, so that a close or a hand-over waits for its end.
    main_dlg_parts::CommandScope command(commandDepth_);
    const LibraryNode* node = SelectedNode();
    if (node == nullptr || !library_) return;
    std::vector<int> indexes;
    LibraryTree::CollectSongs(*node, indexes);
    {
        // The tree's update scope spans only the removal; it closes before the status line and the
        // save read the library.
        const LibraryTree::UpdateScope update(Tree());
        // TurnWithoutUserInput is handed to DeleteMany so that the event loop turns between the
        // slices.
        FDB().DeleteMany(std::move(indexes), TurnWithoutUserInput);
    }
    UpdateStatus();
    // The save goes through SaveDBBetweenTurns so that the window keeps answering while the
    // library file is written.
    SaveDBBetweenTurns();
}

void TMainDlg::Remove1Click()
{
    // The popup's Remove and the Delete key share DeleteSelected.
    DeleteSelected();
}

void TMainDlg::Refresh1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    std::vector<std::string> paths;
    // The node's songs are read again from disk.
    CollectPaths(*node, FDB(), paths);
    readAgain(paths);
}

void TMainDlg::readAgain(const std::vector<std::string>& paths)
{
    // Each song keeps its place in the library, and the library file its line, until its file
    // has been read again: a load that is cancelled or stopped by a close, or a kill, never
    // loses it.
    for (const std::string& path : paths)
        FDB().ReadAgain(path);
    // LoadPendingAndSave loads the songs marked by ReadAgain and saves the library; the status
    // line and the error display follow so that new counts and read failures show.
    LoadPendingAndSave();
    UpdateStatus();
    CheckErrors();
}

void TMainDlg::Rename1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    // The dialog starts from the node's current text; a cancel changes nothing.
    editDlg->text_txt->setText(QString::fromStdString(node->text));
    if (editDlg->Execute()) tvEdited(node, editDlg->text_txt->text().toStdString());
}

void TMainDlg::Merge1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    // The merge dialog is given the selected node; the nodes it returns checked all take the one
    // text typed in it.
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
    main_dlg_parts::CommandScope command(commandDepth_);
    // An empty text would clear the field in every file below the nodes.
    if (nodes.empty() || TrimText(text).empty()) return;
    std::vector<int> indexes;
    std::vector<std::string> paths;
    for (const LibraryNode* node : nodes)
        LibraryTree::CollectSongs(*node, indexes, &FDB(), &paths);
    // The first node's level tells the editor which field to write for all of them, so the nodes
    // are expected on one level, as the merge dialog's siblings are.
    const int level = nodes.front()->level;
    onFlyEditDlg->SetInput(indexes, paths, level, text);
    // Execute runs the worker that writes the tags into the files; the errors it logs are shown by
    // CheckErrors next.
    onFlyEditDlg->Execute(log_.get());
    CheckErrors();
    // The worker only wrote the files (each noted before it was written); the library follows
    // here, on the GUI thread: the songs are read again under their new tags.
    readAgain(paths);
}

void TMainDlg::IdentificationClick()
{
    const LibraryNode* node = SelectedNode();
    // Only an album node opens the wizard, with that album's paths alone; LoadPendingAndSave
    // afterwards picks up what the wizard rewrote, whatever the hook answers.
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
    // An album with no songs opens nothing.
    if (call.paths.empty()) return;
    // e.g. a first path "/music/x/01.mp3" gives the album folder "/music/x/".
    call.albumFolder = main_dlg_parts::folderWithSlash(call.paths.front());
    // e.g. a node "Blue" with 12 paths gives the caption "Blue (12 tracks)".
    call.caption = node->text + FormatText(" (%d tracks)", static_cast<int>(call.paths.size()));
    // Each field is read through the same view of the tags the album writer edits them
    // through (a Vorbis comment holds the year as DATE): a field shown empty is one that no
    // song carries. The tree's own texts ("Unknown" for a song without an artist) are not tag
    // values.
    TKLogSink sink(log_.get());
    // Each entry pairs a tag field's name with a reference into call, so filling the table fills
    // the hook call directly.
    const struct
    {
        std::u16string_view name;
        std::string& value;
    } fields[] = {
        {u"artist", call.artist}, {u"album", call.album}, {u"year", call.year}, {u"genre", call.genre}};
    const auto allFound = [&fields] {
        return std::all_of(std::begin(fields), std::end(fields),
                           [](const auto& f) { return !f.value.empty(); });
    };
    // Files are opened only until all four fields are found, and each field keeps the first
    // non-empty value in path order: with artist and album in the first song, the year only in the
    // second and the genre only in the third, three files are opened and a fourth is not.
    for (const std::string& path : call.paths) {
        if (allFound()) break;
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file, sink);
        // A file that fails to open, reported to the log through sink, adds nothing; it is closed
        // either way.
        if (file.IsOpened()) {
            TMetaTag tag;
            // The tag view is told which tag kinds the decoder found before it is given the
            // decoder's tag lines.
            tag.SetOptions(static_cast<std::uint8_t>(file.Decoder()->TagsPresent()));
            tag.SetLines(&file.Decoder()->Tags());
            for (const auto& field : fields)
                if (field.value.empty()) field.value = WideToUtf8Text(tag.GetValue(field.name));
        }
        file.Close();
    }
    // The rewritten songs come back in library order, and the library file holds them at once.
    if (runHook(TMainHook::AlbumInfo, call)) LoadPendingAndSave();
    // Errors are shown whether or not the album dialog answered OK.
    CheckErrors();
}

void TMainDlg::Edittags1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr || node->level != kSongLevel) return;
    TMainHookCall call;
    // node->data is the song's index in the list allPaths returns, which is in library order.
    call.index = node->data;
    call.paths = allPaths();
    runHook(TMainHook::TagEditor, call);
    LoadPendingAndSave();
}

void TMainDlg::Organize1Click()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    TMainHookCall call;
    // Unlike the Organizer tool, which gets the whole library, this popup command passes only the
    // selected node's songs.
    CollectPaths(*node, FDB(), call.paths);
    runHook(TMainHook::Organizer, call);
}

void TMainDlg::BurnSelection(bool audio)
{
    main_dlg_parts::CommandScope command(commandDepth_);
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    // The project file is written only for a burning program that is there to read it.
    const auto& burnerFound = hooks_[static_cast<std::size_t>(TMainHook::BurnerFound)];
    TMainHookCall probe;
    // A missing Burn hook, a missing BurnerFound hook or a BurnerFound answer of false each offer
    // the download page instead; no project file is written then.
    if (!hooks_[static_cast<std::size_t>(TMainHook::Burn)] || !burnerFound || !burnerFound(probe)) {
        if (ShowMsgBox(
                this, Text("DiscwrightDVD is required to burn CDs or DVDs. Do you want to download it now ?"),
                main_dlg_parts::kMessageYesNo, main_dlg_parts::kKindWarning) == kIdYes)
            OpenWith(GetBurnerPageURL());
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
    // The folder shared by the node's songs is opened; when CommonFolder returns empty, nothing
    // opens.
    const std::string folder = CommonFolder(paths);
    if (!folder.empty()) OpenWith(folder);
}

// --- buttons -----------------------------------------------------------------------------------

void TMainDlg::scan_btnClick()
{
    std::string folder;
    // Cancelling the folder browser loads nothing; otherwise the chosen folder is the single path
    // handed to LoadFiles.
    if (BrowseWorkingDir(this, folder)) LoadFiles({folder});
}

void TMainDlg::files_btnClick()
{
    TMainHookCall call;
    // The library-files dialog gets the whole library; once it closes, what it added or marked is
    // loaded and saved, and then saved once more between turns.
    call.paths = allPaths();
    runHook(TMainHook::LibraryFiles, call);
    LoadPendingAndSave();
    SaveDBBetweenTurns();
}

void TMainDlg::stats_btnClick()
{
    // With no controller or an empty library, no statistics are shown.
    if (!library_ || FDB().Count() == 0) return;
    TMainHookCall call;
    call.paths = allPaths();
    if (runHook(TMainHook::ComputeStats, call)) {
        // The lines are joined with "\n\r"; e.g. 120 songs give "120 files", then the size line
        // and the approximate duration line, each label passed through Text.
        const std::string text = FormatText("%d ", FDB().Count()) + Text("files") + "\n\r" + Text("Size :") +
                                 " " + FormatSize(call.totalSize) + "\n\r" + Text("Duration (approx) :") +
                                 " " + FormatDuration(call.totalDuration);
        ShowMsgBox(this, text, main_dlg_parts::kMessageOk, main_dlg_parts::kKindInformation);
    }
    CheckErrors();
}

void TMainDlg::pm_btnClick()
{
    // SiteURL has no final "/", so one is added here.
    OpenWith(SiteURL + "/?software");
}

// --- keys and in-place editing -----------------------------------------------------------------

bool TMainDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses are handled; every other event goes to the base filter unchanged.
    if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Return or Enter on the tools list is always consumed, but it runs the tool only in the
    // double-click mode, as itemDoubleClicked does.
    if (watched == tools_lst && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        if (ReadSetting("bOneClickToolList") != "1") ToolDispatch();
        return true;
    }
    // F2 and Delete act only with a node selected and no in-place editor open; other keys pass
    // through to the tree.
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
            // An exception from the rename or the removal is logged and shown, and the key is
            // still consumed.
            TKLog::Add(log_.get(), std::string("Error : ") + e.what(), llError);
            CheckErrors();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Opens a line editor over the selected row; its text renames the node through tvEdited when the
// edit is committed.
void TMainDlg::startInPlaceEdit()
{
    const LibraryNode* node = SelectedNode();
    if (node == nullptr) return;
    inPlaceEditing_ = true;
    auto* editor = new main_dlg_parts::InPlaceEditor(tv->viewport());
    editor->setObjectName("tv_editor");
    // The editor covers the current row's rectangle, with its left edge moved 20 pixels in.
    editor->setGeometry(tv->visualRect(tv->currentIndex()).adjusted(20, 0, 0, 0));
    editor->setText(QString::fromStdString(node->text));
    editor->selectAll();
    editor->show();
    editor->setFocus();
    const std::string before = node->text;
    // The shared flag makes finish run only once, even when several signals end one edit: Return
    // emits returnPressed and then editingFinished.
    auto finished = std::make_shared<bool>(false);
    // The node and its text before the edit are captured at the start; a commit renames only when
    // the text differs from that earlier text.
    auto finish = [this, editor, node, before, finished](bool commit) {
        if (*finished) return;
        *finished = true;
        const std::string text = editor->text().toStdString();
        editor->hide();
        // deleteLater rather than delete, because finish runs from the editor's own signals.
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
    // Losing focus while the editor is still visible commits the edit; a late editingFinished
    // after finish has hidden the editor finds the flag already set.
    connect(editor, &QLineEdit::editingFinished, this, [finish, editor] { finish(!editor->isHidden()); });
    // Escape ends the edit without renaming.
    editor->onEscape = [finish] { finish(false); };
}

} // namespace sv
