// Drop target for files on the main window.
#include "app/desktop/file_drop_target.h"

#include "app/desktop/log_sink.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace sv {

namespace {

const QString kUriListFormat = QStringLiteral("text/uri-list");
const QString kLocalHost = QStringLiteral("localhost");
// Bytes from here on are no URL characters: a name's byte that is not ASCII is read as the
// percent-encoded byte it stands for.
constexpr unsigned char kFirstNonAscii = 0x80;

// The path one line names, or empty (see LocalPathsOfUriList).
std::string localPathOfUriLine(QByteArray line, LogSink* log)
{
    // Some senders end the list with a NUL.
    if (const qsizetype nul = line.indexOf('\0'); nul >= 0) line.truncate(nul);
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) return {};
    QByteArray escaped;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < kFirstNonAscii)
            escaped += c;
        else
            escaped += '%' + QByteArray::number(byte, 16);
    }
    const QUrl url = QUrl::fromEncoded(escaped);
    if (!url.isLocalFile()) return {};
    // Another machine's file: read as the local "//host/path" it would be "/host/path", another
    // file, or the same one under a second name.
    if (!url.host().isEmpty() && url.host() != kLocalHost) {
        if (log != nullptr)
            log->Add("Not added, the file is on another machine : " + line.toStdString(), llError);
        return {};
    }
    const std::string path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    // A relative path ("file:name") names no file of the sender's we could find, and "%00"
    // would cut the name short at the file system.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
    return path;
}

} // namespace

std::vector<std::string> LocalPathsOfUriList(const QByteArray& uriList, LogSink* log)
{
    std::vector<std::string> paths;
    for (const QByteArray& line : uriList.split('\n')) {
        std::string path = localPathOfUriLine(line, log);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

TMyDropTarget::TMyDropTarget(QWidget* window, std::vector<std::string>* list, std::function<void()> onDrop,
                             TKLog* log)
    : QObject(window), OnDrop(std::move(onDrop)), list_(list), log_(log)
{
    setObjectName("TMyDropTarget");
}

bool TMyDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (e->mimeData() != nullptr && e->mimeData()->hasUrls()) e->acceptProposedAction();
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (e->possibleActions() & Qt::CopyAction) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        int count = 0;
        TKLogSink refusals(log_);
        if (e->mimeData() != nullptr)
            for (std::string& path : LocalPathsOfUriList(e->mimeData()->data(kUriListFormat), &refusals)) {
                list_->push_back(std::move(path));
                ++count;
            }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        if (count > 0 && OnDrop) {
            try {
                OnDrop();
            } catch (const std::exception&) {
                // The handler reports its own failures; none may leave an event handler.
            }
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

TMyDropTarget* RegisterFileDropTarget(QWidget* window, std::vector<std::string>* list,
                                      std::function<void()> onDrop, TKLog* log)
{
    if (window == nullptr || list == nullptr) return nullptr;
    auto* target = new TMyDropTarget(window, list, std::move(onDrop), log);
    window->setAcceptDrops(true);
    window->installEventFilter(target);
    return target;
}

bool RevokeFileDropTarget(QWidget* window)
{
    if (window == nullptr) return false;
    auto* target = window->findChild<TMyDropTarget*>(QString(), Qt::FindDirectChildrenOnly);
    if (target == nullptr) return false;
    window->removeEventFilter(target);
    window->setAcceptDrops(false);
    delete target;
    return true;
}

} // namespace sv
