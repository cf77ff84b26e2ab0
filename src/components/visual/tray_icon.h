// Tray icon component: puts the program's icon into the desktop's notification area, animates
// it, shows balloons, turns clicks on it into events and menus, and can hide the main window
// to the tray when it is minimized.
//
// Nothing is ever hidden into a tray that is not there: without a notification area the main
// window minimizes as usual. Adding the icon while the desktop has no tray yet (a panel that
// starts after the program) is retried once a second from a timer, 31 times.
#pragma once

#include "components/visual/tray_icon_backend.h"

#include <QFlags>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace sv {

// Bit n of the set is member n.
enum TTrayVisibility : std::uint32_t
{
    tvVisibleTaskBar = 1u << 0,  // the main window is in the task bar (not hidden to the tray)
    tvVisibleTaskList = 1u << 1, // kept for forms; processes cannot hide from the task list here
    tvAutoHide = 1u << 2,        // minimizing the main window hides it to the tray
    tvAutoHideIcon = 1u << 3,    // the icon is in the tray only while the window is hidden
    tvVisibleDesign = 1u << 4,   // kept for forms; there is no design time here
    tvRestoreClick = 1u << 5,
    tvRestoreDbClick = 1u << 6,
    tvMinimizeClick = 1u << 7,
    tvMinimizeDbClick = 1u << 8,
    tvAnimateToTray = 1u << 9, // kept for forms; window managers draw their own transitions
    tvNoRetryOnFailure = 1u << 10,
};
using TTrayVisibilitySet = QFlags<TTrayVisibility>;

class TVcTrayIcon : public QObject
{
public:
    static constexpr int kRetryCount = 31;        // tries after the first failed add
    static constexpr int kRetryIntervalMs = 1000; // between tries
    static constexpr int kLongBalloonMs = 10000;  // balloons this long close on the desktop's own time-out

    // owner: a widget whose window is the main form, or any object (then set MainForm).
    // backend: the notification area; the Qt one when empty.
    explicit TVcTrayIcon(QObject* owner = nullptr, std::unique_ptr<TrayIconBackend> backend = {});
    ~TVcTrayIcon() override;

    bool Active() const { return active_; }
    void SetActive(bool active);
    bool Animated() const { return animated_; }
    void SetAnimated(bool animated);
    const QIcon& Icon() const { return icon_; }
    void SetIcon(const QIcon& icon);
    int IconIndex() const { return iconIndex_; }
    void SetIconIndex(int index);
    const QList<QIcon>& Icons() const { return icons_; }
    void SetIcons(const QList<QIcon>& icons);
    const QString& Hint() const { return hint_; }
    void SetHint(const QString& hint);
    QMenu* DropDownMenu() const { return dropDownMenu_; }
    void SetDropDownMenu(QMenu* menu);
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* menu);
    int Delay() const { return delay_; }
    void SetDelay(int milliseconds);
    bool Snap() const { return snap_; }
    void SetSnap(bool snap) { snap_ = snap; }
    bool SwingForthAndBack() const { return swingForthAndBack_; }
    void SetSwingForthAndBack(bool swing) { swingForthAndBack_ = swing; }
    TTrayVisibilitySet Visibility() const { return visibility_; }
    void SetVisibility(TTrayVisibilitySet visibility);
    // The window hidden to the tray; by default the owner's window.
    QWidget* MainForm() const;
    void SetMainForm(QWidget* form);

    // Property values set between BeginLoad and Loaded take effect together, as a form that is
    // read from its description expects: Active is applied last.
    void BeginLoad() { loading_ = true; }
    void Loaded();

    // Shows a balloon from the icon (only while the icon is in the tray and the desktop shows
    // balloons). Balloons below kLongBalloonMs are taken back after timeoutMs.
    bool ShowBalloon(const QString& title, const QString& text, BalloonIcon icon, int timeoutMs,
                     bool hideFirst = false);
    void HideBalloon();

    virtual void HideApplication();
    virtual void ShowApplication();

    // State as the desktop sees it.
    bool IconAdded() const { return iconAdded_; }
    bool RetryPending() const { return retryTimer_.isActive(); }
    bool ApplicationShown() const;
    // The icon in the tray (or that would be): an image of Icons, else Icon, else the program's.
    QIcon ShownIcon() const;

    std::function<void(QObject* sender, int index)> OnAnimate;
    std::function<void(QObject* sender)> OnClick;
    std::function<void(QObject* sender)> OnDblClick;
    std::function<void(QObject* sender, TrayButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseDown;
    std::function<void(QObject* sender, TrayButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseUp;
    std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
    std::function<void(QObject* sender)> OnBalloonShow;
    std::function<void(QObject* sender)> OnBalloonHide;
    std::function<void(QObject* sender)> OnBalloonClick;
    std::function<void(QObject* sender, QPoint mousePos, bool& handled)> OnContextPopup;
    std::function<void(QObject* sender)> OnQueryEndSession;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Timer ticks, reachable for subclasses that drive the component step by step.
    void AnimationTick();
    void RetryTick();
    void ClickTick();
    void BalloonTick();
    void HandleTrayEvent(const TrayEvent& event);

private:
    void ShowIcon();
    void RemoveIcon();
    bool MayShowIcon() const;
    void RefreshIcon();
    void StartAnimation();
    void StopAnimation();
    void Hook();
    void Unhook();
    void HideToTray();
    void Click(TrayButton button, QPoint position);
    void ContextPopup(QPoint position);
    bool ClickWanted(TrayButton button) const;
    bool DoubleClickWanted() const;
    void HandOverContextMenu();
    QString ShortHint() const;

    std::unique_ptr<TrayIconBackend> backend_;
    bool active_ = false;
    bool animated_ = false;
    QIcon icon_;
    int iconIndex_ = 0;
    QList<QIcon> icons_;
    QString hint_;
    QPointer<QMenu> dropDownMenu_;
    QPointer<QMenu> popupMenu_;
    int delay_ = 100;
    bool snap_ = false;
    bool swingForthAndBack_ = false;
    TTrayVisibilitySet visibility_ = TTrayVisibilitySet(tvVisibleTaskBar) | tvVisibleTaskList | tvAutoHide;
    QPointer<QWidget> mainForm_;
    QPointer<QWidget> hookedForm_;

    bool loading_ = false;
    bool destroying_ = false;
    bool loadedActive_ = false;
    bool iconAdded_ = false;
    bool hiddenByUs_ = false;
    bool pressed_ = false;
    bool clickPending_ = false;
    TrayButton pendingButton_ = TrayButton::Left;
    QPoint pendingPosition_;
    int direction_ = 1;
    int retriesLeft_ = 0;
    int balloonCount_ = 0;
    QTimer animationTimer_;
    QTimer balloonTimer_;
    QTimer clickTimer_;
    QTimer retryTimer_;
};

} // namespace sv

Q_DECLARE_OPERATORS_FOR_FLAGS(sv::TTrayVisibilitySet)
