/*
 * Connects a TVcAppInstances to Qt signals. The constructor replaces each of the component's On*
 * handlers with a lambda that re-emits the event as a signal of the bridge. It also watches the
 * component's handle with a QSocketNotifier, which calls OnReadable whenever the handle is
 * readable. OnReadable calls the component's Dispatch and turns any exception into handlerError.
 * The bridge keeps only a reference to the component, and its destructor writes to it, so the
 * component must outlive the bridge.
 */
#include "components/visual/app_instances_bridge.h"

#include <QSocketNotifier>
#include <QWidget>

namespace sv {

TVcAppInstancesBridge::TVcAppInstancesBridge(TVcAppInstances& instances, QObject* parent)
    : QObject(parent), instances_(instances),
      notifier_(new QSocketNotifier(instances.Handle(), QSocketNotifier::Read, this))
{
    // Each line is copied byte for byte into a QByteArray with no text decoding, so parameters
    // that are not valid UTF-8 arrive unchanged.
    instances_.OnCmdLineReceived = [this](TVcAppInstances&, const std::vector<std::string>& lines) {
        QList<QByteArray> parameters;
        for (const auto& line : lines)
            parameters.append(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
        emit cmdLineReceived(parameters);
    };
    instances_.OnActivateRequest = [this](TVcAppInstances&) { emit activateRequested(); };
    instances_.OnInstanceCreated = [this](TVcAppInstances&, std::uint32_t pid) { emit instanceCreated(pid); };
    instances_.OnInstanceDestroyed = [this](TVcAppInstances&, std::uint32_t pid) {
        emit instanceDestroyed(pid);
    };
    instances_.OnUserNotify = [this](TVcAppInstances&, std::int32_t param) { emit userNotify(param); };
    instances_.OnDataAvailable = [this](TVcAppInstances&, std::int32_t kind, const void* data,
                                        std::size_t size) {
        emit dataAvailable(kind, QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size)));
    };
    // Errors the component reports here use the same signal as exceptions that escape Dispatch in
    // OnReadable, so one slot sees both.
    instances_.OnException = [this](TVcAppInstances&, const std::exception& error) {
        emit handlerError(QString::fromUtf8(error.what()));
    };
    connect(notifier_, &QSocketNotifier::activated, this, &TVcAppInstancesBridge::OnReadable);
}

// Clearing every handler leaves the component with no lambda that still captures this bridge once
// the bridge is gone.
TVcAppInstancesBridge::~TVcAppInstancesBridge()
{
    instances_.OnCmdLineReceived = nullptr;
    instances_.OnActivateRequest = nullptr;
    instances_.OnInstanceCreated = nullptr;
    instances_.OnInstanceDestroyed = nullptr;
    instances_.OnUserNotify = nullptr;
    instances_.OnDataAvailable = nullptr;
    instances_.OnException = nullptr;
}

void TVcAppInstancesBridge::OnReadable()
{
    // Nothing may leave a Qt slot by exception.
    try {
        instances_.Dispatch();
    } catch (const std::exception& error) {
        emit handlerError(QString::fromUtf8(error.what()));
    } catch (...) {
        emit handlerError(QStringLiteral("Unknown error while receiving from another running copy"));
    }
}

// A null window is ignored. A minimized window is restored with showNormal before it is shown,
// raised and activated.
void TVcAppInstancesBridge::BringToFront(QWidget* window)
{
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace sv
