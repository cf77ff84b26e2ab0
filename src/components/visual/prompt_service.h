// The one place through which the program asks the user something: message boxes, a line of
// text, a file to open or save, a folder to pick.
//
// Everything that would open a modal window calls prompts(). The default service shows Qt
// dialogs; tests install a ScriptedPromptService (scripted_prompt_service.h) that answers from
// a queue, so nothing blocks under QT_QPA_PLATFORM=offscreen.
//
// Texts and paths are QString here because this is the boundary to Qt's dialogs; callers that
// keep paths as bytes convert with pathFromQt / pathToQt.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace sv {

enum class MessageKind
{
    Message,
    Warning,
    Error,
    Question,
    Information
};
enum class MessageButtons
{
    Ok,
    YesNo,
    YesNoCancel,
    OkCancel
};
// Closing a box without a button gives Cancel where there is one, else No (Yes/No) or Ok.
enum class MessageAnswer
{
    Ok,
    Cancel,
    Yes,
    No
};

struct MessageRequest
{
    QWidget* parent = nullptr;
    QString caption;
    QString text;
    MessageKind kind = MessageKind::Message;
    MessageButtons buttons = MessageButtons::Ok;
};

struct TextRequest
{
    QWidget* parent = nullptr;
    QString caption;
    QString label;
    QString text; // initial value
    bool password = false;
};

// Where a dialog is put when it is shown; Default leaves it to the window system.
enum class DialogPlacement
{
    Default,
    ScreenCentre,
    OwnerCentre,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    ScreenUpperThird, // centred across, a third of the free height above it
};

// Top-left corner of a frame of frameSize placed in workArea (the screen without panels) or
// over owner; nothing for Default, or OwnerCentre without an owner.
std::optional<QPoint> dialogPosition(DialogPlacement placement, QSize frameSize, const QRect& workArea,
                                     const QRect& owner);
// Moves a dialog that has its size to where placement puts it on owner's screen.
void placeDialog(QWidget& dialog, DialogPlacement placement, const QWidget* owner);

struct FileRequest
{
    enum class Mode
    {
        Open,
        Save
    };
    Mode mode = Mode::Open;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;   // where the dialog starts
    QString fileName;    // preselected name
    QStringList filters; // Qt form: "Text File (*.txt)"
    int filterIndex = 0; // 0-based, into filters
    QString defaultSuffix;
    bool multiSelect = false;
    bool mustExist = false; // Open: only existing files
    bool confirmOverwrite = true;
    bool showHidden = false;
    bool resolveSymlinks = true;
    QString acceptCaption;   // OK button text; empty keeps the dialog's own
    QString fileTypeCaption; // file-type label text; empty keeps the dialog's own
    bool detailView = false; // file list in details view instead of a plain list
    bool focusFileList = false;
    QSize size; // invalid: the dialog's own size
    DialogPlacement placement = DialogPlacement::Default;
};

struct FileAnswer
{
    bool accepted = false;
    QStringList files;
    int filterIndex = 0; // 0-based filter in effect when the dialog closed
    QSize shownSize;     // size the dialog opened with; invalid when unknown
};

// Hooks a folder picker calls while it is open. Unset hooks are skipped.
struct FolderHooks
{
    std::function<void()> initialized;
    // A folder became current; false refuses it (the dialog cannot be closed on it).
    std::function<bool(const QString& folder)> accept;
    std::function<void(const QString& folder)> changed;
    // Whether an item (a full path) is listed.
    std::function<bool(const QString& path)> shouldShow;
    // A typed name that is no folder; true lets the dialog close without a result.
    std::function<bool(const QString& typed)> validateFailed;
    // Set: the dialog shows a Help button, which calls it.
    std::function<void()> help;
};

struct FolderRequest
{
    QWidget* parent = nullptr;
    QString caption;
    QString root;      // the picker stays at or below this folder; empty: whole file system
    QString directory; // initial selection
    QString statusText;
    bool statusFollowsSelection = false; // status line shows the current folder when statusText is empty
    bool showFiles = false;
    bool showHidden = false;
    bool allowNewFolder = true;
    bool validate = false; // typed names that are no folder go to hooks.validateFailed
    DialogPlacement placement = DialogPlacement::Default;
    FolderHooks hooks;
};

struct FolderAnswer
{
    bool accepted = false;
    QString folder;
    QString displayName;
};

class PromptService
{
public:
    virtual ~PromptService() = default;
    virtual MessageAnswer message(const MessageRequest& request) = 0;
    virtual std::optional<QString> askText(const TextRequest& request) = 0;
    virtual FileAnswer chooseFile(const FileRequest& request) = 0;
    virtual FolderAnswer chooseFolder(const FolderRequest& request) = 0;
};

// Shows Qt's own message boxes, input dialog and file dialog, and the program's folder picker.
class QtPromptService : public PromptService
{
public:
    MessageAnswer message(const MessageRequest& request) override;
    std::optional<QString> askText(const TextRequest& request) override;
    FileAnswer chooseFile(const FileRequest& request) override;
    FolderAnswer chooseFolder(const FolderRequest& request) override;
};

// The service in use: the installed one, else a QtPromptService.
PromptService& prompts();
// Installs a service (not owned); nullptr restores the Qt one. GUI thread only.
void setPromptService(PromptService* service);

// Installs a service for the lifetime of the guard, then puts the previous one back.
class ScopedPromptService
{
public:
    explicit ScopedPromptService(PromptService& service);
    ~ScopedPromptService();
    ScopedPromptService(const ScopedPromptService&) = delete;
    ScopedPromptService& operator=(const ScopedPromptService&) = delete;

private:
    PromptService* previous_;
};

// Paths are bytes below the user interface: these convert at the dialog boundary, without loss
// (a byte that is not part of UTF-8 travels as a lone surrogate, see path_text.h).
std::string pathFromQt(const QString& path);
QString pathToQt(const std::string& path);

} // namespace sv
