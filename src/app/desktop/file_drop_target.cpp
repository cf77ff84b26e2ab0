// Drop target for files on the main window.
#include "app/desktop/file_drop_target.h"

#include "components/visual/prompt_service.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace sv {

TMyDropTarget::TMyDropTarget(QWidget* window, std::vector<std::string>* list, std::function<void()> onDrop)
    : QObject(window), OnDrop(std::move(onDrop)), list_(list)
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
        if (e->mimeData() != nullptr)
            for (const QUrl& url : e->mimeData()->urls()) {
                if (!url.isLocalFile()) continue;
                const std::string path = pathFromQt(url.toLocalFile());
                if (path.empty()) continue;
                list_->push_back(path);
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
                                      std::function<void()> onDrop)
{
    if (window == nullptr || list == nullptr) return nullptr;
    auto* target = new TMyDropTarget(window, list, std::move(onDrop));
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
