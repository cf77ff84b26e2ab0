// QSystemTrayIcon as the tray icon component's backend.
#include "components/visual/tray_icon_backend.h"

#include <QCursor>
#include <QSystemTrayIcon>

namespace sv {

namespace {

// Maps the component's balloon kinds onto Qt's message icons, with Error becoming Critical. The
// return after the switch covers a value outside the four enumerators, such as one cast from the
// integer 7, and gives no icon.
QSystemTrayIcon::MessageIcon messageIconOf(BalloonIcon icon)
{
    switch (icon) {
    case BalloonIcon::None:
        return QSystemTrayIcon::NoIcon;
    case BalloonIcon::Error:
        return QSystemTrayIcon::Critical;
    case BalloonIcon::Information:
        return QSystemTrayIcon::Information;
    case BalloonIcon::Warning:
        return QSystemTrayIcon::Warning;
    }
    return QSystemTrayIcon::NoIcon;
}

// Owns one QSystemTrayIcon and turns its activation and message-click signals into TrayEvents,
// handed through report to whatever sink was set.
class QtTrayIconBackend : public TrayIconBackend
{
public:
    // Both connections use tray_ as their context object, so they end when tray_ is destroyed with
    // this backend. Qt's signals carry no position, so the cursor position at signal time stands
    // in.
    QtTrayIconBackend()
    {
        // Qt only reports whole clicks; the component wants the press and release of them.
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                         [this](QSystemTrayIcon::ActivationReason why) {
                             const QPoint at = QCursor::pos();
                             switch (why) {
                             case QSystemTrayIcon::Trigger:
                                 click(TrayButton::Left, at);
                                 break;
                             case QSystemTrayIcon::MiddleClick:
                                 click(TrayButton::Middle, at);
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 // A double click is reported on its own, with the left button and
                                 // no down and up pair.
                                 report({TrayEvent::Kind::DoubleClick, TrayButton::Left, at});
                                 break;
                             case QSystemTrayIcon::Context:
                                 // A right click reaches the sink as three events in this order:
                                 // down, up, then ContextMenu.
                                 click(TrayButton::Right, at);
                                 report({TrayEvent::Kind::ContextMenu, TrayButton::Right, at});
                                 break;
                             case QSystemTrayIcon::Unknown:
                                 break;
                             }
                         });
        QObject::connect(&tray_, &QSystemTrayIcon::messageClicked, &tray_, [this] {
            report({TrayEvent::Kind::BalloonClicked, TrayButton::Left, QCursor::pos()});
        });
    }

    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    bool supportsBalloons() const override { return QSystemTrayIcon::supportsMessages(); }

    // Without a notification area this returns false and leaves the icon untouched. Otherwise the
    // result is whether Qt shows the icon after show().
    bool add(const QIcon& icon, const QString& tip) override
    {
        if (!isAvailable()) return false;
        tray_.setIcon(icon);
        tray_.setToolTip(tip);
        tray_.show();
        return tray_.isVisible();
    }

    void remove() override { tray_.hide(); }
    void setIcon(const QIcon& icon) override { tray_.setIcon(icon); }
    void setToolTip(const QString& tip) override { tray_.setToolTip(tip); }
    // Qt opens the menu given to setContextMenu by itself, so the component never has to.
    bool takesContextMenu() const override { return true; }
    void setContextMenu(QMenu* menu) override { tray_.setContextMenu(menu); }

    bool showBalloon(const QString& title, const QString& text, BalloonIcon icon, int timeoutMs) override
    {
        // When balloons are unsupported, nothing is shown and the caller gets false; timeoutMs
        // goes to Qt unchanged.
        if (!supportsBalloons()) return false;
        tray_.showMessage(title, text, messageIconOf(icon), timeoutMs);
        return true;
    }

    // Notifications here close on their own time-out; there is no call to take one back.
    void hideBalloon() override {}

private:
    // Sends the press and the release with the same button and point, the press first.
    void click(TrayButton button, QPoint at)
    {
        report({TrayEvent::Kind::ButtonDown, button, at});
        report({TrayEvent::Kind::ButtonUp, button, at});
    }

    QSystemTrayIcon tray_;
};

} // namespace

// The caller owns the backend; the tray icon lives exactly as long as it does.
std::unique_ptr<TrayIconBackend> MakeQtTrayIconBackend()
{
    return std::make_unique<QtTrayIconBackend>();
}

} // namespace sv
