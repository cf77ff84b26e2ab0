// Tray icon: defaults, when the icon is in the tray, when the main window hides to it, menus,
// clicks, animation and balloons, against a stand-in notification area.
#include "components/visual/tray_icon.h"

#include "support/qtest_main.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

using namespace sv;

namespace {

// Backend that records each call and lets a test set what the desktop reports; send injects tray
// events through report, as the desktop would.
class FakeTray : public TrayIconBackend
{
public:
    // available decides both isAvailable and whether add succeeds, while addCalls counts every
    // attempt, failed ones included.
    bool available = true;
    bool balloons = true;
    // false means the desktop does not take a context menu, so the tray icon must open its popup
    // menu itself.
    bool menus = false;
    bool added = false;
    int addCalls = 0;
    QIcon icon;
    QString tip;
    QMenu* menu = nullptr;
    QStringList balloonLog;
    int hideBalloonCalls = 0;

    bool isAvailable() const override { return available; }
    bool supportsBalloons() const override { return balloons; }
    bool add(const QIcon& i, const QString& t) override
    {
        ++addCalls;
        if (!available) return false;
        added = true;
        icon = i;
        tip = t;
        return true;
    }
    void remove() override { added = false; }
    void setIcon(const QIcon& i) override { icon = i; }
    void setToolTip(const QString& t) override { tip = t; }
    bool takesContextMenu() const override { return menus; }
    void setContextMenu(QMenu* m) override { menu = m; }
    bool showBalloon(const QString& title, const QString& text, BalloonIcon kind, int ms) override
    {
        // Each balloon is logged as title|text|kind|ms, with kind as its int value, so a test can
        // compare a whole request as one string.
        balloonLog << QString("%1|%2|%3|%4").arg(title, text).arg(int(kind)).arg(ms);
        return true;
    }
    void hideBalloon() override { ++hideBalloonCalls; }

    void send(TrayEvent::Kind kind, TrayButton button = TrayButton::Left)
    {
        // Every injected event carries the point (5, 5), which the context-popup test expects to
        // see passed on.
        report({kind, button, QPoint(5, 5)});
    }
};

// Reaches the timer ticks so that no test waits for a clock.
class SteppedTray : public TVcTrayIcon
{
public:
    // makeFake stores the backend's raw pointer in fake before ownership moves into TVcTrayIcon,
    // so fake stays valid only while the tray lives.
    SteppedTray(QObject* owner, FakeTray*& fake) : TVcTrayIcon(owner, makeFake(fake)) {}
    using TVcTrayIcon::AnimationTick;
    using TVcTrayIcon::BalloonTick;
    using TVcTrayIcon::ClickTick;
    using TVcTrayIcon::RetryTick;

private:
    static std::unique_ptr<TrayIconBackend> makeFake(FakeTray*& fake)
    {
        auto backend = std::make_unique<FakeTray>();
        fake = backend.get();
        return backend;
    }
};

// Each call builds a new pixmap, so every icon has its own cacheKey; the tests compare cacheKeys
// to tell which icon the backend last received.
QIcon colourIcon(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

class TrayIconTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        QCOMPARE(tray.Active(), false);
        QCOMPARE(tray.Animated(), false);
        QVERIFY(tray.Icon().isNull());
        QCOMPARE(tray.IconIndex(), 0);
        QVERIFY(tray.Icons().isEmpty());
        QVERIFY(tray.Hint().isEmpty());
        QVERIFY(tray.DropDownMenu() == nullptr);
        QVERIFY(tray.PopupMenu() == nullptr);
        QCOMPARE(tray.Delay(), 100);
        QCOMPARE(tray.Snap(), false);
        QCOMPARE(tray.SwingForthAndBack(), false);
        QCOMPARE(tray.Visibility(), TTrayVisibilitySet(tvVisibleTaskBar) | tvVisibleTaskList | tvAutoHide);
        // Constructing the tray never adds the icon; only SetActive(true) does.
        QVERIFY(!fake->added);
    }

    void visibilityBitsFollowMemberOrder()
    {
        // Each member must equal the bit at its position in this list, so an int from a data table
        // maps back to the same flags through fromInt.
        const TTrayVisibility members[] = {tvVisibleTaskBar, tvVisibleTaskList, tvAutoHide,
                                           tvAutoHideIcon,   tvVisibleDesign,   tvRestoreClick,
                                           tvRestoreDbClick, tvMinimizeClick,   tvMinimizeDbClick,
                                           tvAnimateToTray,  tvNoRetryOnFailure};
        for (std::uint32_t n = 0; n < std::size(members); ++n)
            QCOMPARE(std::uint32_t(members[n]), 1u << n);
    }

    void activeAddsAndRemovesTheIconWithShortHint()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        // Only the part before the bar becomes the tool tip; a hint without a bar, such as "Busy",
        // goes through whole.
        tray.SetHint("Sonovault|long help text");
        tray.SetActive(true);
        QVERIFY(fake->added);
        QVERIFY(tray.IconAdded());
        QCOMPARE(fake->tip, QString("Sonovault"));
        // While active, a new hint reaches the backend at once, without re-adding the icon.
        tray.SetHint("Busy");
        QCOMPARE(fake->tip, QString("Busy"));
        tray.SetActive(false);
        QVERIFY(!fake->added);
        QVERIFY(!tray.IconAdded());
    }

    // The entry of Icons at IconIndex wins over Icon. With one entry, index 3 is outside the list,
    // so the shown icon falls back to Icon.
    void shownIconPrefersIconsThenIcon()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        const QIcon red = colourIcon(Qt::red);
        const QIcon green = colourIcon(Qt::green);
        tray.SetIcon(red);
        tray.SetActive(true);
        QCOMPARE(fake->icon.cacheKey(), red.cacheKey());
        tray.SetIcons({green});
        QCOMPARE(fake->icon.cacheKey(), green.cacheKey());
        tray.SetIconIndex(3); // outside the list: back to Icon
        QCOMPARE(fake->icon.cacheKey(), red.cacheKey());
    }

    void failedAddIsRetriedFromATimer()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        fake->available = false;
        // A failed add schedules retries on a timer; each RetryTick makes one more add, so after
        // the first tick addCalls is 2.
        tray.SetActive(true); // returns at once instead of blocking for half a minute
        QVERIFY(!tray.IconAdded());
        QVERIFY(tray.RetryPending());
        tray.RetryTick();
        QCOMPARE(fake->addCalls, 2);
        fake->available = true; // the panel came up
        // A successful retry adds the icon and ends the pending retries.
        tray.RetryTick();
        QVERIFY(tray.IconAdded());
        QVERIFY(!tray.RetryPending());
    }

    void retriesGiveUpAfterThirtyOneTries()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        fake->available = false;
        tray.SetActive(true);
        // One failed try from SetActive plus kRetryCount ticks gives 1 + kRetryCount adds, after
        // which no retry is pending and the icon is still missing.
        for (int i = 0; i < TVcTrayIcon::kRetryCount; ++i) {
            QVERIFY(tray.RetryPending());
            tray.RetryTick();
        }
        QVERIFY(!tray.RetryPending());
        QCOMPARE(fake->addCalls, 1 + TVcTrayIcon::kRetryCount);
        QVERIFY(!tray.IconAdded());
    }

    void noRetryOnFailure()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        fake->available = false;
        // tvNoRetryOnFailure leaves only the single attempt made by SetActive.
        tray.SetVisibility(tray.Visibility() | tvNoRetryOnFailure);
        tray.SetActive(true);
        QVERIFY(!tray.RetryPending());
        QCOMPARE(fake->addCalls, 1);
    }

    void deactivatingStopsTheRetries()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        fake->available = false;
        tray.SetActive(true);
        // Deactivating cancels a retry that is still pending.
        tray.SetActive(false);
        QVERIFY(!tray.RetryPending());
    }

    // The rows say, for one visibility set and tray state, whether minimizing the main window
    // hides it to the tray and whether the icon is in the tray before and after.
    void minimizingHidesToTheTray_data()
    {
        QTest::addColumn<bool>("trayExists");
        QTest::addColumn<int>("visibility");
        QTest::addColumn<bool>("iconBefore");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("iconAfter");
        // standard is the default visibility. Adding tvAutoHideIcon adds the icon only while the
        // window is hidden, so iconBefore is false and iconAfter true.
        const int standard = tvVisibleTaskBar | tvVisibleTaskList | tvAutoHide;
        QTest::newRow("default set") << true << standard << true << true << true;
        QTest::newRow("no auto-hide")
            << true << int(tvVisibleTaskBar | tvVisibleTaskList) << true << false << true;
        QTest::newRow("icon only while hidden")
            << true << int(standard | tvAutoHideIcon) << false << true << true;
        // Without a tray nothing is hidden: the window only minimizes and the icon is never added.
        QTest::newRow("no tray on this desktop") << false << standard << false << false << false;
        QTest::newRow("no tray, icon only while hidden")
            << false << int(standard | tvAutoHideIcon) << false << false << false;
    }
    void minimizingHidesToTheTray()
    {
        QFETCH(bool, trayExists);
        QFETCH(int, visibility);
        QFETCH(bool, iconBefore);
        QFETCH(bool, hidden);
        QFETCH(bool, iconAfter);
        QWidget window;
        window.show();
        FakeTray* fake = nullptr;
        SteppedTray tray(&window, fake);
        fake->available = trayExists;
        tray.SetVisibility(TTrayVisibilitySet::fromInt(visibility));
        tray.SetActive(true);
        QCOMPARE(tray.IconAdded(), iconBefore);

        window.showMinimized();
        // The minimize is handled only once its events are processed, so the checks below would
        // see the state from before it without this call.
        QCoreApplication::processEvents();
        QCOMPARE(!window.isVisible(), hidden);
        QCOMPARE(tray.ApplicationShown(), false);
        QCOMPARE(tray.IconAdded(), iconAfter);
        // Hiding to the tray clears tvVisibleTaskBar, and ShowApplication sets it again.
        QCOMPARE(tray.Visibility().testFlag(tvVisibleTaskBar), !hidden);
        if (!hidden) return;

        tray.ShowApplication();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        QVERIFY(tray.ApplicationShown());
        QVERIFY(tray.Visibility().testFlag(tvVisibleTaskBar));
        // Restoring shows the window un-minimized; with tvAutoHideIcon the icon leaves the tray
        // again, otherwise it stays.
        QCOMPARE(tray.IconAdded(), !(visibility & tvAutoHideIcon));
    }

    void hideApplicationNeedsATray()
    {
        QWidget window;
        window.show();
        FakeTray* fake = nullptr;
        SteppedTray tray(&window, fake);
        fake->available = false;
        tray.SetActive(true);
        // With no icon in the tray, HideApplication does nothing, so the window stays visible and
        // counts as shown.
        tray.HideApplication();
        QVERIFY(window.isVisible());
        QVERIFY(tray.ApplicationShown());
    }

    void deactivatingGivesTheWindowBack()
    {
        QWidget window;
        window.show();
        FakeTray* fake = nullptr;
        SteppedTray tray(&window, fake);
        tray.SetActive(true);
        tray.HideApplication();
        QVERIFY(!window.isVisible());
        // Deactivating shows a window that was hidden to the tray.
        tray.SetActive(false);
        QVERIFY(window.isVisible());
    }

    void loadedWithoutTaskBarStartsHidden()
    {
        QWidget window;
        window.show();
        FakeTray* fake = nullptr;
        SteppedTray tray(&window, fake);
        // Between BeginLoad and Loaded the setters only store their values: Active reads false
        // until Loaded applies them. Once applied, a visibility without tvVisibleTaskBar hides the
        // window as the icon is added.
        tray.BeginLoad();
        tray.SetActive(true);
        tray.SetVisibility(TTrayVisibilitySet(tvAutoHide));
        QVERIFY(!tray.Active());
        tray.Loaded();
        QVERIFY(tray.Active());
        QVERIFY(tray.IconAdded());
        QVERIFY(!window.isVisible());
    }

    void visibilitySetterShowsAndHides()
    {
        QWidget window;
        window.show();
        FakeTray* fake = nullptr;
        SteppedTray tray(&window, fake);
        tray.SetActive(true);
        // Clearing tvVisibleTaskBar hides the window and setting it shows it again; with the
        // window shown, tvAutoHideIcon takes the icon out of the tray, and clearing it puts the
        // icon back.
        tray.SetVisibility(tray.Visibility() & ~TTrayVisibilitySet(tvVisibleTaskBar));
        QVERIFY(!window.isVisible());
        tray.SetVisibility(tray.Visibility() | tvVisibleTaskBar);
        QVERIFY(window.isVisible());
        tray.SetVisibility(tray.Visibility() | tvAutoHideIcon);
        QVERIFY(!fake->added);
        tray.SetVisibility(tray.Visibility() & ~TTrayVisibilitySet(tvAutoHideIcon));
        QVERIFY(fake->added);
    }

    void doubleClickRunsTheMenuDefaultItem()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        QMenu menu;
        QAction* first = menu.addAction("Open");
        QAction* restore = menu.addAction("Restore");
        menu.setDefaultAction(restore);
        QSignalSpy firstSpy(first, &QAction::triggered);
        QSignalSpy restoreSpy(restore, &QAction::triggered);
        tray.SetPopupMenu(&menu);
        tray.SetActive(true);
        // With no OnDblClick, a left double click triggers only the popup menu's default action
        // and no other item.
        fake->send(TrayEvent::Kind::DoubleClick);
        QCOMPARE(restoreSpy.count(), 1);
        QCOMPARE(firstSpy.count(), 0);

        // A right double click runs nothing.
        fake->send(TrayEvent::Kind::DoubleClick, TrayButton::Right);
        QCOMPARE(restoreSpy.count(), 1);

        // An assigned OnDblClick takes the double click instead.
        int fired = 0;
        // Once OnDblClick is assigned it takes the left double click, and the default action no
        // longer runs.
        tray.OnDblClick = [&](QObject*) { ++fired; };
        fake->send(TrayEvent::Kind::DoubleClick);
        QCOMPARE(fired, 1);
        QCOMPARE(restoreSpy.count(), 1);
    }

    void disabledDefaultItemIsNotRun()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        QMenu menu;
        QAction* item = menu.addAction("Restore");
        menu.setDefaultAction(item);
        item->setEnabled(false);
        QSignalSpy spy(item, &QAction::triggered);
        tray.SetPopupMenu(&menu);
        tray.SetActive(true);
        // A default action that is disabled is never triggered by a double click.
        fake->send(TrayEvent::Kind::DoubleClick);
        QCOMPARE(spy.count(), 0);
    }

    void rightClickOpensThePopupMenu()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        QMenu menu;
        menu.addAction("Close");
        tray.SetPopupMenu(&menu);
        tray.SetActive(true);
        QPoint seen;
        // OnContextPopup receives the event point before anything opens; leaving handled false
        // lets the tray show the popup menu itself.
        tray.OnContextPopup = [&](QObject*, QPoint at, bool&) { seen = at; };
        fake->send(TrayEvent::Kind::ContextMenu, TrayButton::Right);
        QCOMPARE(seen, QPoint(5, 5));
        QVERIFY(menu.isVisible());
        menu.hide();

        // Setting handled to true stops the tray from opening the popup menu.
        tray.OnContextPopup = [](QObject*, QPoint, bool& handled) { handled = true; };
        fake->send(TrayEvent::Kind::ContextMenu, TrayButton::Right);
        QVERIFY(!menu.isVisible());
    }

    void desktopThatOpensMenusGetsThePopupMenu()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        fake->menus = true;
        QMenu menu;
        tray.SetPopupMenu(&menu);
        // When the backend takes context menus, SetPopupMenu hands the menu over even while the
        // tray is inactive.
        QCOMPARE(fake->menu, &menu);
        fake->send(TrayEvent::Kind::ContextMenu, TrayButton::Right);
        QVERIFY(!menu.isVisible()); // the desktop opens it, not us
    }

    void freedMenuIsForgotten()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        auto* menu = new QMenu;
        tray.SetPopupMenu(menu);
        tray.SetDropDownMenu(menu);
        delete menu;
        // Both getters read null once the menu is deleted, so the tray follows the destruction of
        // the menus it was given.
        QVERIFY(tray.PopupMenu() == nullptr);
        QVERIFY(tray.DropDownMenu() == nullptr);
        fake->send(TrayEvent::Kind::DoubleClick); // must not touch the freed menu
    }

    void clickWaitsForAPossibleDoubleClick()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        tray.SetActive(true);
        int clicks = 0;
        int doubles = 0;
        QStringList order;
        tray.OnMouseDown = [&](QObject*, TrayButton, Qt::KeyboardModifiers, int, int) { order << "down"; };
        tray.OnMouseUp = [&](QObject*, TrayButton, Qt::KeyboardModifiers, int, int) { order << "up"; };
        tray.OnClick = [&](QObject*) {
            ++clicks;
            order << "click";
        };

        fake->send(TrayEvent::Kind::ButtonDown);
        fake->send(TrayEvent::Kind::ButtonUp);
        // With no OnDblClick there is nothing to wait for, so OnClick runs on button up, between
        // the down and up handlers.
        QCOMPARE(clicks, 1); // nobody wants double clicks: at once
        QCOMPARE(order, QStringList({"down", "click", "up"}));

        tray.OnDblClick = [&](QObject*) { ++doubles; };
        fake->send(TrayEvent::Kind::ButtonDown);
        fake->send(TrayEvent::Kind::ButtonUp);
        // With OnDblClick set, the click is deferred until ClickTick ends the double-click time. A
        // double click that arrives first drops the pending click, so the tick after it fires
        // nothing.
        QCOMPARE(clicks, 1); // waiting for the double-click time
        fake->send(TrayEvent::Kind::DoubleClick);
        tray.ClickTick();
        QCOMPARE(clicks, 1); // the double click dropped it
        QCOMPARE(doubles, 1);

        fake->send(TrayEvent::Kind::ButtonDown);
        fake->send(TrayEvent::Kind::ButtonUp);
        // With no double click in between, the tick delivers the deferred click.
        tray.ClickTick();
        QCOMPARE(clicks, 2);
    }

    void clickRestoresAndMinimizes()
    {
        QWidget window;
        window.show();
        FakeTray* fake = nullptr;
        SteppedTray tray(&window, fake);
        // With tvRestoreClick and tvMinimizeClick, each left click toggles the window: the first
        // hides the shown window, and the second shows it again. No OnDblClick is set, so each
        // click acts at once.
        tray.SetVisibility(tray.Visibility() | tvRestoreClick | tvMinimizeClick);
        tray.SetActive(true);
        fake->send(TrayEvent::Kind::ButtonDown);
        fake->send(TrayEvent::Kind::ButtonUp);
        QVERIFY(!window.isVisible());
        fake->send(TrayEvent::Kind::ButtonDown);
        fake->send(TrayEvent::Kind::ButtonUp);
        QVERIFY(window.isVisible());
    }

    void leftClickOpensTheDropDownMenu()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        QMenu menu;
        menu.addAction("Scan");
        tray.SetDropDownMenu(&menu);
        tray.SetActive(true);
        // Only a left click opens the drop-down menu; the right click before it leaves the menu
        // closed.
        fake->send(TrayEvent::Kind::ButtonDown, TrayButton::Right);
        fake->send(TrayEvent::Kind::ButtonUp, TrayButton::Right);
        QVERIFY(!menu.isVisible());
        fake->send(TrayEvent::Kind::ButtonDown);
        fake->send(TrayEvent::Kind::ButtonUp);
        QVERIFY(menu.isVisible());
        menu.hide();
    }

    void animationWrapsOrSwings_data()
    {
        QTest::addColumn<bool>("swing");
        QTest::addColumn<QList<int>>("indices");
        // With three icons starting at index 0, wrapping goes 1, 2, 0 and repeats, while swinging
        // turns at each end: 1, 2, 1, 0, 1, 2.
        QTest::newRow("wrap") << false << QList<int>{1, 2, 0, 1, 2, 0};
        QTest::newRow("swing") << true << QList<int>{1, 2, 1, 0, 1, 2};
    }
    void animationWrapsOrSwings()
    {
        QFETCH(bool, swing);
        QFETCH(QList<int>, indices);
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        tray.SetIcons({colourIcon(Qt::red), colourIcon(Qt::green), colourIcon(Qt::blue)});
        tray.SetSwingForthAndBack(swing);
        tray.SetActive(true);
        QList<int> seen;
        tray.OnAnimate = [&](QObject*, int index) { seen << index; };
        for (qsizetype i = 0; i < indices.size(); ++i)
            tray.AnimationTick();
        QCOMPARE(seen, indices);
        // Each tick also sends the new frame to the backend, so the last icon sent is the one at
        // the last index seen.
        QCOMPARE(fake->icon.cacheKey(), tray.Icons()[indices.back()].cacheKey());
    }

    void animationWithOneImageStaysStill()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        tray.SetIcons({colourIcon(Qt::red)});
        tray.SetActive(true);
        int fired = 0;
        tray.OnAnimate = [&](QObject*, int) { ++fired; };
        // One image gives no frames to step through: the index stays 0 and OnAnimate never fires.
        tray.AnimationTick();
        tray.AnimationTick();
        QCOMPARE(tray.IconIndex(), 0);
        QCOMPARE(fired, 0);
    }

    void balloons()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        // ShowBalloon reports false while the icon is not in the tray, and also when the backend
        // has no balloon support.
        QVERIFY(!tray.ShowBalloon("Title", "Text", BalloonIcon::Information, 3000)); // not in the tray yet
        tray.SetActive(true);
        int shown = 0;
        int clicked = 0;
        tray.OnBalloonShow = [&](QObject*) { ++shown; };
        tray.OnBalloonClick = [&](QObject*) { ++clicked; };
        QVERIFY(tray.ShowBalloon("Title", "Text", BalloonIcon::Error, 3000));
        QCOMPARE(fake->balloonLog, QStringList({"Title|Text|1|3000"}));
        QCOMPARE(shown, 1);
        // BalloonTick ends the balloon's time-out and hides it through the backend.
        tray.BalloonTick(); // the 3 s time-out takes it back
        QCOMPARE(fake->hideBalloonCalls, 1);

        // A balloon click runs OnBalloonClick and also hides the balloon, which makes the second
        // hide call.
        fake->send(TrayEvent::Kind::BalloonClicked);
        QCOMPARE(clicked, 1);
        QCOMPARE(fake->hideBalloonCalls, 2);

        fake->balloons = false;
        QVERIFY(!tray.ShowBalloon("Title", "Text", BalloonIcon::Warning, 3000));
    }

    // The offscreen desktop has no notification area, like a bare window manager.
    void qtTrayMissingOnThisDesktop()
    {
        QWidget window;
        window.show();
        // This tray uses the constructor's own backend, so it depends on what the current desktop
        // offers.
        TVcTrayIcon tray(&window);
        if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this desktop has a tray");
        tray.SetActive(true); // returns at once, retrying in the background
        QVERIFY(!tray.IconAdded());
        QVERIFY(tray.RetryPending());
        window.showMinimized();
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible()); // minimized, not hidden into nothing
        QVERIFY(window.isMinimized());
        tray.HideApplication();
        QVERIFY(window.isVisible());
    }

    void eventExceptionsStayInside()
    {
        FakeTray* fake = nullptr;
        SteppedTray tray(nullptr, fake);
        tray.SetActive(true);
        // Both handlers throw, yet the test passes only if nothing escapes send, and the icon must
        // still be in the tray afterwards.
        tray.OnBalloonClick = [](QObject*) { throw std::runtime_error("handler failed"); };
        tray.OnClick = [](QObject*) { throw std::runtime_error("handler failed"); };
        fake->send(TrayEvent::Kind::BalloonClicked);
        fake->send(TrayEvent::Kind::ButtonDown);
        fake->send(TrayEvent::Kind::ButtonUp);
        QVERIFY(tray.IconAdded());
    }
};

SV_QTEST_MAIN(TrayIconTest)
#include "tray_icon_qtest.moc"
