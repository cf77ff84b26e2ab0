// Lets a Qt window receive what other running copies send to its TVcAppInstances: the
// component's socket is watched by Qt's event loop, and its events come out as signals on the
// thread that owns the bridge.
#pragma once

#include "components/core/app_instances.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace sv {

class TVcAppInstancesBridge : public QObject
{
    Q_OBJECT

public:
    // Takes over the component's events (its On* handlers are replaced by the signals below).
    explicit TVcAppInstancesBridge(TVcAppInstances& instances, QObject* parent = nullptr);
    ~TVcAppInstancesBridge() override;

    TVcAppInstances& Instances() const { return instances_; }

    // Restores, raises and activates a window, as a copy that hands over its command line asks.
    static void BringToFront(QWidget* window);

signals:
    // Parameters as raw bytes (paths are bytes here), one per line received.
    void cmdLineReceived(const QList<QByteArray>& parameters);
    void activateRequested();
    void instanceCreated(quint32 pid);
    void instanceDestroyed(quint32 pid);
    void userNotify(int param);
    void dataAvailable(int kind, const QByteArray& data);
    void handlerError(const QString& message);

private:
    void OnReadable();

    TVcAppInstances& instances_;
    QSocketNotifier* notifier_;
};

} // namespace sv
