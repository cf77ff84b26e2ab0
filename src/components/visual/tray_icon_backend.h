// The notification area as the tray icon component sees it: add, change and remove one icon,
// show a balloon, and report what the user does with the icon. The Qt backend sits on
// QSystemTrayIcon; tests put a backend of their own in its place.
#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

namespace sv {

enum class TrayButton
{
    Left,
    Right,
    Middle
};

// Balloon icon kinds in the component's order.
enum class BalloonIcon
{
    None = 0,
    Error = 1,
    Information = 2,
    Warning = 3
};

struct TrayEvent
{
    enum class Kind
    {
        ButtonDown,
        ButtonUp,
        DoubleClick,
        ContextMenu,
        Move,
        BalloonClicked,
        BalloonHidden
    };
    Kind kind = Kind::Move;
    TrayButton button = TrayButton::Left;
    QPoint position; // screen position of the pointer
};

class TrayIconBackend
{
public:
    virtual ~TrayIconBackend() = default;

    // Whether this desktop has a notification area at all right now.
    virtual bool isAvailable() const = 0;
    virtual bool supportsBalloons() const = 0;
    // False when the icon could not be put into the tray.
    virtual bool add(const QIcon& icon, const QString& tip) = 0;
    virtual void remove() = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& tip) = 0;
    // Desktops that open the icon's menu themselves take it here; false: the component opens it.
    virtual bool takesContextMenu() const = 0;
    virtual void setContextMenu(QMenu* menu) = 0;
    virtual bool showBalloon(const QString& title, const QString& text, BalloonIcon icon, int timeoutMs) = 0;
    virtual void hideBalloon() = 0;

    void setEventSink(std::function<void(const TrayEvent&)> sink) { sink_ = std::move(sink); }

protected:
    void report(const TrayEvent& event) const
    {
        if (sink_) sink_(event);
    }

private:
    std::function<void(const TrayEvent&)> sink_;
};

std::unique_ptr<TrayIconBackend> MakeQtTrayIconBackend();

} // namespace sv
