// The GUI thread's socket notifier on the netloop descriptor.
#include "app/desktop/netloop_bridge.h"

#include "internet/netloop/netloop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

namespace sv {

void InstallNetloopBridge()
{
    // Owned by the application object, so that it outlives every window that asked for it and
    // goes with it; a later application object (tests make several) gets a notifier of its own.
    static QPointer<QSocketNotifier> notifier;
    if (notifier || QCoreApplication::instance() == nullptr) return;
    notifier =
        new QSocketNotifier(netloop::loopDescriptor(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { netloop::pumpAll(); });
}

} // namespace sv
