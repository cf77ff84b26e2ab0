// The GUI thread's socket notifier on the netloop descriptor.
#include "app/netloop_bridge.h"

#include "internet/netloop/netloop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace sv {

void InstallNetloopBridge()
{
    // Owned by the application object, so that it outlives every window that asked for it.
    static bool installed = false;
    if (installed || QCoreApplication::instance() == nullptr) return;
    installed = true;
    auto* notifier =
        new QSocketNotifier(netloop::loopDescriptor(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { netloop::pumpAll(); });
}

} // namespace sv
