// Tray icon component.
#include "components/visual/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QWidget>

namespace sv {

namespace {

// Events of the owner's handlers must not unwind into Qt's event loop.
template <typename Call> void guarded(Call&& call)
{
    // Any exception from the call is swallowed, so a throwing handler or tick leaves the component
    // running.
    try {
        call();
    } catch (...) {
    }
}

} // namespace

TVcTrayIcon::TVcTrayIcon(QObject* owner, std::unique_ptr<TrayIconBackend> backend)
    : QObject(owner), backend_(backend ? std::move(backend) : MakeQtTrayIconBackend())
{
    // Every backend callback and timer tick goes through guarded.
    backend_->setEventSink([this](const TrayEvent& event) { guarded([&] { HandleTrayEvent(event); }); });
    animationTimer_.setInterval(delay_);
    connect(&animationTimer_, &QTimer::timeout, this, [this] { guarded([&] { AnimationTick(); }); });
    balloonTimer_.setSingleShot(true);
    connect(&balloonTimer_, &QTimer::timeout, this, [this] { guarded([&] { BalloonTick(); }); });
    clickTimer_.setSingleShot(true);
    connect(&clickTimer_, &QTimer::timeout, this, [this] { guarded([&] { ClickTick(); }); });
    retryTimer_.setInterval(kRetryIntervalMs);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { guarded([&] { RetryTick(); }); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Qt emits commitDataRequest when the session manager asks to end the session, so
        // OnQueryEndSession runs then.
        connect(app, &QGuiApplication::commitDataRequest, this, [this] {
            if (OnQueryEndSession) guarded([&] { OnQueryEndSession(this); });
        });
    }
}

TVcTrayIcon::~TVcTrayIcon()
{
    // destroying_ is set first so SetActive(false) does not show the window during teardown; the
    // sink is cleared last so the backend cannot call back into this object.
    destroying_ = true;
    clickTimer_.stop();
    balloonTimer_.stop();
    SetActive(false);
    backend_->setEventSink({});
}

QWidget* TVcTrayIcon::MainForm() const
{
    // An explicit form wins, else the owner widget's top-level window; with neither, hiding,
    // showing and hooking do nothing.
    if (mainForm_ != nullptr) return mainForm_;
    if (auto* widget = qobject_cast<QWidget*>(parent())) return widget->window();
    return nullptr;
}

void TVcTrayIcon::SetMainForm(QWidget* form)
{
    // Rehooks only when a form was hooked before, so setting a form on an inactive icon does not
    // start watching it.
    const bool hooked = hookedForm_ != nullptr;
    Unhook();
    mainForm_ = form;
    if (hooked) Hook();
}

void TVcTrayIcon::SetActive(bool active)
{
    // During loading only the last value is remembered; Loaded applies it.
    if (loading_) {
        loadedActive_ = active;
        return;
    }
    if (active == active_) return;
    active_ = active;
    if (active) {
        RefreshIcon();
        // The form is hooked before ShowIcon, so minimizing is watched even when adding fails and
        // retries start.
        Hook();
        ShowIcon();
    } else {
        // Leaving the tray must not leave the window hidden with no way back to it.
        if (hiddenByUs_ && !destroying_) ShowApplication();
        StopAnimation();
        Unhook();
        RemoveIcon();
    }
}

void TVcTrayIcon::Loaded()
{
    // loading_ is cleared first so the SetActive below takes effect instead of being stored again.
    loading_ = false;
    RefreshIcon();
    if (loadedActive_) {
        SetActive(true);
        // A form loaded without tvVisibleTaskBar starts in the tray; HideToTray gives the window
        // back if the icon could not be added.
        if (!visibility_.testFlag(tvVisibleTaskBar)) HideToTray();
    }
}

void TVcTrayIcon::SetAnimated(bool animated)
{
    animated_ = animated;
    // StartAnimation does nothing until the icon is added; ShowIcon starts it after a successful
    // add.
    if (animated)
        StartAnimation();
    else
        StopAnimation();
}

void TVcTrayIcon::SetIcon(const QIcon& icon)
{
    icon_ = icon;
    RefreshIcon();
}

void TVcTrayIcon::SetIconIndex(int index)
{
    iconIndex_ = index;
    RefreshIcon();
}

void TVcTrayIcon::SetIcons(const QList<QIcon>& icons)
{
    icons_ = icons;
    RefreshIcon();
}

void TVcTrayIcon::SetHint(const QString& hint)
{
    if (hint == hint_) return;
    hint_ = hint;
    // Qt reports no pointer moves over the icon, so the tip cannot wait for the next one.
    if (iconAdded_) backend_->setToolTip(ShortHint());
}

QString TVcTrayIcon::ShortHint() const
{
    // For example "Player|Track 3" shows the tip "Player"; a hint without a bar is used whole.
    const qsizetype bar = hint_.indexOf('|');
    return bar < 0 ? hint_ : hint_.left(bar);
}

void TVcTrayIcon::SetDropDownMenu(QMenu* menu)
{
    if (menu == dropDownMenu_) return;
    dropDownMenu_ = menu;
}

void TVcTrayIcon::SetPopupMenu(QMenu* menu)
{
    if (menu == popupMenu_) return;
    popupMenu_ = menu;
    HandOverContextMenu();
}

void TVcTrayIcon::HandOverContextMenu()
{
    // Only a backend that takes the menu gets it; otherwise ContextPopup opens it.
    if (backend_->takesContextMenu()) backend_->setContextMenu(popupMenu_);
}

void TVcTrayIcon::SetDelay(int milliseconds)
{
    const bool running = animationTimer_.isActive();
    StopAnimation();
    delay_ = milliseconds;
    // The interval is at least 1 ms while delay_ keeps the value given, and a running animation is
    // restarted.
    animationTimer_.setInterval(std::max(1, delay_));
    if (running) StartAnimation();
}

void TVcTrayIcon::SetVisibility(TTrayVisibilitySet visibility)
{
    const TTrayVisibilitySet old = visibility_;
    visibility_ = visibility;
    // The new set is always stored, but the window and icon only react to flags that change while
    // active.
    if (!active_) return;
    auto added = [&](TTrayVisibility v) { return visibility.testFlag(v) && !old.testFlag(v); };
    auto removed = [&](TTrayVisibility v) { return old.testFlag(v) && !visibility.testFlag(v); };
    // For example, adding tvAutoHide while the window is already minimized hides it now rather
    // than at the next minimize.
    if (added(tvAutoHide) && !ApplicationShown()) HideApplication();
    if (added(tvVisibleTaskBar))
        ShowApplication();
    else if (removed(tvVisibleTaskBar))
        HideApplication();
    QWidget* form = MainForm();
    const bool minimized = form != nullptr && form->isMinimized();
    if (added(tvAutoHideIcon) && !minimized && ApplicationShown())
        RemoveIcon();
    else if (removed(tvAutoHideIcon) && !minimized)
        ShowIcon();
}

bool TVcTrayIcon::MayShowIcon() const
{
    if (!active_) return false;
    // With tvAutoHideIcon the icon is wanted only while the window is hidden or minimized.
    return !(visibility_.testFlag(tvAutoHideIcon) && ApplicationShown());
}

void TVcTrayIcon::ShowIcon()
{
    if (iconAdded_ || !MayShowIcon()) return;
    if (backend_->add(ShownIcon(), ShortHint())) {
        retryTimer_.stop();
        iconAdded_ = true;
        HandOverContextMenu();
        if (animated_) StartAnimation();
        return;
    }
    // A failed add starts at most one retry run, 31 ticks a second apart, unless
    // tvNoRetryOnFailure is set; a run already going is not restarted.
    if (!visibility_.testFlag(tvNoRetryOnFailure) && !retryTimer_.isActive()) {
        retriesLeft_ = kRetryCount;
        retryTimer_.start();
    }
}

void TVcTrayIcon::RetryTick()
{
    // The run also ends once the icon was added elsewhere or is no longer wanted, e.g. after
    // deactivation.
    if (iconAdded_ || !MayShowIcon() || retriesLeft_ <= 0) {
        retryTimer_.stop();
        return;
    }
    --retriesLeft_;
    if (backend_->add(ShownIcon(), ShortHint())) {
        retryTimer_.stop();
        iconAdded_ = true;
        HandOverContextMenu();
        if (animated_) StartAnimation();
    } else if (retriesLeft_ == 0) {
        retryTimer_.stop();
    }
}

void TVcTrayIcon::RemoveIcon()
{
    // Retries stop even when no icon was added, so a pending tick cannot add it back.
    retryTimer_.stop();
    if (!iconAdded_) return;
    StopAnimation();
    backend_->remove();
    iconAdded_ = false;
}

QIcon TVcTrayIcon::ShownIcon() const
{
    // For example with 3 images and iconIndex_ 5, icon_ is used, and if that is null the
    // application's window icon.
    if (iconIndex_ >= 0 && iconIndex_ < icons_.size()) return icons_[iconIndex_];
    if (!icon_.isNull()) return icon_;
    return QGuiApplication::windowIcon();
}

void TVcTrayIcon::RefreshIcon()
{
    // Changes made while loading are kept and sent by Loaded.
    if (loading_) return;
    if (iconAdded_) backend_->setIcon(ShownIcon());
}

void TVcTrayIcon::StartAnimation()
{
    if (animated_ && iconAdded_ && !animationTimer_.isActive()) animationTimer_.start();
}

void TVcTrayIcon::StopAnimation()
{
    animationTimer_.stop();
}

void TVcTrayIcon::AnimationTick()
{
    const int count = static_cast<int>(icons_.size());
    // With fewer than two images nothing animates and the index goes back to 0.
    if (!iconAdded_ || count < 2) {
        SetIconIndex(0);
        return;
    }
    int index = iconIndex_ < 0 ? 0 : iconIndex_;
    int next;
    // With 3 images swinging gives 0,1,2,1,0,1…: direction turns at either end, and the modulo
    // keeps the index in range.
    if (swingForthAndBack_) {
        if (index >= count - 1)
            direction_ = -1;
        else if (index <= 0)
            direction_ = 1;
        next = ((index + direction_) % count + count) % count;
    } else {
        // Without swinging the images cycle 0,1,2,0.
        next = (index + 1) % count;
    }
    SetIconIndex(next);
    if (OnAnimate) OnAnimate(this, next);
}

bool TVcTrayIcon::ShowBalloon(const QString& title, const QString& text, BalloonIcon icon, int timeoutMs,
                              bool hideFirst)
{
    if (!iconAdded_ || !backend_->supportsBalloons()) return false;
    if (hideFirst) HideBalloon();
    const bool empty = title.isEmpty() && text.isEmpty();
    // An empty balloon only takes the shown one back; desktops would show it as a blank note.
    if (empty) {
        backend_->hideBalloon();
        // An empty balloon takes one back; the count never goes below 0.
        balloonCount_ = std::max(0, balloonCount_ - 1);
    } else {
        if (!backend_->showBalloon(title, text, icon, timeoutMs)) return false;
        ++balloonCount_;
        // Only short balloons get a timer; a negative timeout starts it at 0, so the balloon is
        // hidden on the next turn of the event loop.
        if (timeoutMs < kLongBalloonMs) balloonTimer_.start(std::max(0, timeoutMs));
    }
    // OnBalloonShow also runs when an empty balloon takes one back.
    if (OnBalloonShow) OnBalloonShow(this);
    return true;
}

void TVcTrayIcon::HideBalloon()
{
    // The timer is stopped first so a pending timeout cannot hide a later balloon.
    balloonTimer_.stop();
    if (balloonCount_ < 0) return;
    backend_->hideBalloon();
    balloonCount_ = 0;
}

void TVcTrayIcon::BalloonTick()
{
    HideBalloon();
}

bool TVcTrayIcon::ApplicationShown() const
{
    // A window hidden to the tray or minimized counts as not shown; with no form the application
    // counts as shown.
    if (hiddenByUs_) return false;
    QWidget* form = MainForm();
    return form == nullptr || !form->isMinimized();
}

void TVcTrayIcon::HideToTray()
{
    // Hiding the window is only safe when the icon to bring it back is in the tray.
    if (!active_ || !backend_->isAvailable()) return;
    QWidget* form = MainForm();
    if (form != nullptr) form->hide();
    hiddenByUs_ = true;
    // With tvAutoHideIcon the icon was out of the tray while the window was shown, so it is added
    // now.
    if (visibility_.testFlag(tvAutoHideIcon)) ShowIcon();
    if (!iconAdded_) {
        // The tray went away under us: give the window back.
        if (form != nullptr) form->show();
        hiddenByUs_ = false;
        return;
    }
    // tvVisibleTaskBar is cleared only after the icon is in place, so Visibility tells where the
    // window really is.
    visibility_ &= ~TTrayVisibilitySet(tvVisibleTaskBar);
}

void TVcTrayIcon::HideApplication()
{
    // SetVisibility, clicks and automatic hiding all go through this virtual, so a subclass can
    // change what hiding means.
    HideToTray();
}

void TVcTrayIcon::ShowApplication()
{
    visibility_ |= tvVisibleTaskBar;
    if (QWidget* form = MainForm()) {
        // Only the minimized bit is cleared, so a maximized window comes back maximized.
        if (form->isMinimized()) form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
        form->show();
        form->raise();
        form->activateWindow();
    }
    hiddenByUs_ = false;
    // With tvAutoHideIcon the icon leaves the tray once the window is back.
    if (visibility_.testFlag(tvAutoHideIcon)) RemoveIcon();
}

void TVcTrayIcon::Hook()
{
    QWidget* form = MainForm();
    if (form == nullptr || hookedForm_ == form) return;
    Unhook();
    form->installEventFilter(this);
    hookedForm_ = form;
}

void TVcTrayIcon::Unhook()
{
    if (hookedForm_ != nullptr) hookedForm_->removeEventFilter(this);
    hookedForm_ = nullptr;
}

bool TVcTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == hookedForm_ && event->type() == QEvent::WindowStateChange && hookedForm_->isMinimized() &&
        active_ && visibility_.testFlag(tvAutoHide)) {
        // Hide once the window system has finished minimizing, not in the middle of it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                QWidget* form = MainForm();
                // The conditions are checked again because they may have changed before the queued
                // call runs.
                if (form != nullptr && form->isMinimized() && active_ && visibility_.testFlag(tvAutoHide))
                    guarded([&] { HideApplication(); });
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

bool TVcTrayIcon::ClickWanted(TrayButton button) const
{
    // A click handler wants every button; otherwise only a left click that opens a menu or
    // restores or minimizes.
    if (OnClick) return true;
    return button == TrayButton::Left && (dropDownMenu_ != nullptr || visibility_.testFlag(tvRestoreClick) ||
                                          visibility_.testFlag(tvMinimizeClick));
}

bool TVcTrayIcon::DoubleClickWanted() const
{
    return OnDblClick || visibility_.testFlag(tvRestoreDbClick) || visibility_.testFlag(tvMinimizeDbClick);
}

void TVcTrayIcon::HandleTrayEvent(const TrayEvent& event)
{
    // Modifiers are read when the event is handled, as TrayEvent does not carry them.
    const Qt::KeyboardModifiers shift = QGuiApplication::queryKeyboardModifiers();
    const QPoint at = event.position;
    switch (event.kind) {
    case TrayEvent::Kind::Move:
        if (OnMouseMove) OnMouseMove(this, shift, at.x(), at.y());
        break;
    case TrayEvent::Kind::ButtonDown:
        pressed_ = true;
        if (OnMouseDown) OnMouseDown(this, event.button, shift, at.x(), at.y());
        break;
    case TrayEvent::Kind::ButtonUp:
        // A button-up counts as a click only after a button-down on this icon.
        if (pressed_) {
            pressed_ = false;
            if (ClickWanted(event.button)) {
                // When double clicks are also handled, the click waits out the system double-click
                // interval; a later release in that time replaces button and position without
                // restarting the timer.
                if (DoubleClickWanted()) {
                    pendingButton_ = event.button;
                    pendingPosition_ = at;
                    if (!clickPending_) {
                        clickPending_ = true;
                        clickTimer_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
                    }
                } else {
                    Click(event.button, at);
                }
            }
        }
        if (OnMouseUp) OnMouseUp(this, event.button, shift, at.x(), at.y());
        break;
    case TrayEvent::Kind::DoubleClick:
        clickTimer_.stop();
        clickPending_ = false;
        // An OnDblClick handler replaces the default double-click behaviour entirely.
        if (OnDblClick) {
            OnDblClick(this);
            break;
        }
        if (event.button != TrayButton::Left) break;
        // A left double click triggers the popup menu's enabled default action, then restores or
        // minimizes as the flags say.
        if (popupMenu_ != nullptr) {
            if (QAction* item = popupMenu_->defaultAction(); item != nullptr && item->isEnabled())
                item->trigger();
        }
        if (ApplicationShown()) {
            if (visibility_.testFlag(tvMinimizeDbClick)) HideApplication();
        } else if (visibility_.testFlag(tvRestoreDbClick)) {
            ShowApplication();
        }
        break;
    case TrayEvent::Kind::ContextMenu:
        ContextPopup(at);
        break;
    case TrayEvent::Kind::BalloonHidden:
        if (OnBalloonHide) guarded([&] { OnBalloonHide(this); });
        break;
    case TrayEvent::Kind::BalloonClicked:
        if (OnBalloonClick) guarded([&] { OnBalloonClick(this); });
        // Clicking a balloon closes it after the handler has run.
        HideBalloon();
        break;
    }
}

void TVcTrayIcon::ClickTick()
{
    // The timer is stopped here too, since a subclass may call this tick directly.
    clickTimer_.stop();
    if (!clickPending_) return;
    clickPending_ = false;
    Click(pendingButton_, pendingPosition_);
}

void TVcTrayIcon::Click(TrayButton button, QPoint position)
{
    // OnClick runs for every button; the drop-down menu and restore or minimize only for the left
    // one.
    if (OnClick) OnClick(this);
    if (button != TrayButton::Left) return;
    if (dropDownMenu_ != nullptr) dropDownMenu_->popup(position);
    if (ApplicationShown()) {
        if (visibility_.testFlag(tvMinimizeClick)) HideApplication();
    } else if (visibility_.testFlag(tvRestoreClick)) {
        ShowApplication();
    }
}

void TVcTrayIcon::ContextPopup(QPoint position)
{
    bool handled = false;
    // The handler can set handled to keep the popup menu from opening.
    if (OnContextPopup) OnContextPopup(this, position, handled);
    // A desktop that took the menu has opened it already.
    if (handled || popupMenu_ == nullptr || backend_->takesContextMenu()) return;
    popupMenu_->popup(position);
}

} // namespace sv
