// The alert panels: key guard, ordering front, activation modes, dragging, the watchdog and the modifier
// reports of the connection alert's panel, and its buttons' key equivalents.
#include "FWAConnectionAlertButton.h"
#include "FWAConnectionAlertPanel.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Screen.h"
#include "appkit/View.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "testsupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

class StubbornRecordingDelegate : public FWAConnectionAlertPanelDelegate {
public:
    bool deliver = true;
    std::vector<QString> keys;
    std::vector<quint64> flags;
    int ticks = 0;
    bool shouldSendKeyDownEvent(FWAConnectionAlertPanel*, const NS::Ref<NS::Event>& event) override
    {
        keys.push_back(event->charactersIgnoringModifiers());
        return deliver;
    }
    void flagsChanged(FWAConnectionAlertPanel*, quint64 f) override { flags.push_back(f); }
    void connectionAlertPanelWatchdog(FWAConnectionAlertPanel*) override { ++ticks; }
};

class StubbornPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Event::setCurrentInputState(0, 0, {0, 0});
        app = NS::Application::sharedApplication();
        app->resetBeepCount();
        panel = NS::make<FWAConnectionAlertPanel>(NS::makeRect(100, 100, 300, 200), NS::WindowStyleMaskBorderless);
        panel->setReleasedWhenClosed(false);
        panel->setContentView(NS::make<NS::View>(NS::makeRect(0, 0, 300, 200)));
        delegate = std::make_shared<StubbornRecordingDelegate>();
        panel->setAlertDelegate(delegate);
        button = NS::make<FWAConnectionAlertButton>(NS::makeRect(10, 10, 80, 24));
        button->setKeyEquivalent("\r");
        button->setAction("performClick:");
        button->addUserChangeHandler([this](NS::Control&) {});
        panel->contentView()->addSubview(button);
    }
    void TearDown() override
    {
        panel->orderOut(nullptr);
        FWAStubbornPanel::setSetupAssistantActiveSource(nullptr);
        NS::Clock::useRealTime();
    }
    void key(const QString& chars, quint64 flags = 0)
    {
        app->sendEvent(NS::Event::keyEventWithType(NS::EventType::KeyDown, {0, 0}, flags, NS::Clock::uptime(), panel,
                                                   chars, chars, false, 0));
    }
    NS::Ref<NS::Application> app;
    NS::Ref<FWAConnectionAlertPanel> panel;
    std::shared_ptr<StubbornRecordingDelegate> delegate;
    NS::Ref<FWAConnectionAlertButton> button;
};

TEST_F(StubbornPanelTest, PanelProperties)
{
    EXPECT_FALSE(panel->canHide());
    EXPECT_FALSE(panel->isMovableByWindowBackground());
    EXPECT_TRUE(panel->canBecomeKeyWindow());
    EXPECT_TRUE(panel->canBecomeMainWindow());
    EXPECT_EQ(panel->collectionBehavior(), 17u);
    EXPECT_FALSE(panel->isOpaque());
    EXPECT_LT(panel->lastOrderFrontTimestamp(), 0);
}

// Shown, the panel stays on screen while the agent hides or another program becomes active.
TEST_F(StubbornPanelTest, TheShownPanelStaysWhenTheAgentIsHiddenOrDeactivated)
{
    panel->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(panel->isVisible());
    app->activateIgnoringOtherApps(true);
    app->deactivate();
    EXPECT_TRUE(panel->isVisible()) << "deactivation took the alert off the screen";
    app->hide(nullptr);
    EXPECT_TRUE(panel->isVisible()) << "hiding the agent took the alert off the screen";
    app->unhideWithoutActivation();
}

TEST_F(StubbornPanelTest, KeysWithinAQuarterSecondAreRefused)
{
    int frameMoves = 0;
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::WindowDidMoveNotification, panel.get(),
                                                        [&](const NS::Notification&) { ++frameMoves; });
    // Command keys take the key-equivalent path and are refused the same way, once. The shake holds the
    // thread for its legs (the clock moves with it), so each case shows the panel anew.
    const struct {
        const char* what;
        QString chars;
        quint64 flags;
    } cases[] = {{"a plain key", QStringLiteral("x"), 0},
                 {"a command key", QStringLiteral("\r"), NS::EventModifierFlagCommand}};
    int beeps = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frameMoves = 0;
        panel->orderOut(nullptr);
        panel->makeKeyAndOrderFront(nullptr);
        const NS::Rect shown = panel->frame();
        NS::Clock::advance(0.2);
        key(c.chars, c.flags);
        EXPECT_TRUE(delegate->keys.empty()) << "a refused key never reaches the delegate";
        EXPECT_EQ(app->beepCount(), ++beeps);
        EXPECT_GE(frameMoves, 8) << "the panel shook";
        EXPECT_EQ(panel->frame(), shown);
    }
    NS::Clock::advance(0.1);
    key("x");
    EXPECT_EQ(delegate->keys, std::vector<QString>{"x"});
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(StubbornPanelTest, OrderingFrontAgainRestartsTheGuardWithoutRecentring)
{
    panel->makeKeyAndOrderFront(nullptr);
    NS::Clock::advance(1);
    EXPECT_DOUBLE_EQ(panel->alphaValue(), 1);
    panel->setFrameOrigin({20, 30});
    panel->orderFront(nullptr);
    EXPECT_EQ(panel->frame().origin, (NS::Point{20, 30}));
    EXPECT_DOUBLE_EQ(panel->alphaValue(), 1);
    NS::Clock::advance(0.1);
    key("x");
    EXPECT_EQ(app->beepCount(), 1);
}

TEST_F(StubbornPanelTest, ActivationFollowsTheModeAndSetupAssistant)
{
    bool setupAssistant = false;
    FWAStubbornPanel::setSetupAssistantActiveSource([&] { return setupAssistant; });
    struct Case {
        quint64 mode;
        bool assistant;
        bool nonactivating;
    } cases[] = {{0, false, false}, {0, true, true}, {1, true, false}, {2, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setupAssistant = c.assistant;
        panel->setMode(c.mode);
        EXPECT_EQ(panel->isNonactivating(), c.nonactivating);
        app->deactivate();
        panel->orderOut(nullptr);
        panel->makeKeyAndOrderFront(nullptr);
        EXPECT_EQ(app->isActive(), !c.nonactivating);
    }
}

TEST_F(StubbornPanelTest, DraggingStopsAtTheVisibleFrame)
{
    const NS::Rect visible = NS::makeRect(0, 25, 1000, 700);
    const NS::Size size{300, 200};
    struct Case {
        NS::Point mouse;
        NS::Point origin;
    } cases[] = {
        {{500, 400}, {490, 390}},   // inside: follows the mouse
        {{-50, 400}, {0, 390}},     // left edge
        {{500, 0}, {490, 25}},      // bottom edge (the menu bar's strip stays free)
        {{1200, 900}, {700, 525}},  // right and top edges
    };
    for (const Case& c : cases)
        EXPECT_EQ(FWAStubbornPanel::draggedOrigin(c.mouse, {10, 10}, size, visible), c.origin);
    // Larger than the visible frame: the right and top edges win.
    EXPECT_EQ(FWAStubbornPanel::draggedOrigin({0, 0}, {0, 0}, {1200, 800}, visible), (NS::Point{-200, -75}));

    panel->makeKeyAndOrderFront(nullptr);
    panel->setFrameOrigin({100, 100});
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDragged, {60, 50}, 0, 0, panel), false);
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, {60, 50}, 0, 0, panel), false);
    panel->mouseDown(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, {50, 50}, 0, 0, panel));
    EXPECT_EQ(panel->frame().origin, (NS::Point{110, 100}));
}

TEST_F(StubbornPanelTest, WatchdogRunsWhileShown)
{
    panel->makeKeyAndOrderFront(nullptr);
    panel->makeKeyAndOrderFront(nullptr); // no second timer
    NS::Clock::advance(1.0);
    EXPECT_EQ(delegate->ticks, 4);
    panel->orderOut(nullptr);
    EXPECT_FALSE(panel->hasWatchdogTimer());
    NS::Clock::advance(1.0);
    EXPECT_EQ(delegate->ticks, 4);
}

TEST_F(StubbornPanelTest, ModifiersAreReported)
{
    NS::Event::setCurrentInputState(NS::EventModifierFlagShift | NS::EventModifierFlagCapsLock, 0, {0, 0});
    panel->makeKeyAndOrderFront(nullptr);
    ASSERT_EQ(delegate->flags.size(), 1u);
    EXPECT_EQ(delegate->flags[0], quint64(NS::EventModifierFlagShift)) << "masked to the four modifier keys";
    app->sendEvent(NS::Event::keyEventWithType(NS::EventType::FlagsChanged, {0, 0}, NS::EventModifierFlagOption, 0,
                                               panel, QString(), QString(), false, 0));
    ASSERT_EQ(delegate->flags.size(), 2u);
    EXPECT_EQ(delegate->flags[1], quint64(NS::EventModifierFlagOption));
}

TEST_F(StubbornPanelTest, ButtonsFireOnTheirKeyWhateverModifiersAreHeld)
{
    int clicks = 0;
    button->setAction(QString());
    button->addUserChangeHandler([&](NS::Control&) { ++clicks; });
    panel->makeKeyAndOrderFront(nullptr);
    NS::Clock::advance(0.3);
    struct Case {
        const char* what;
        QString chars;
        quint64 flags;
        bool deliver;
        int clicks;
    } cases[] = {
        {"plain Return", "\r", 0, true, 1},
        {"Option-Return", "\r", NS::EventModifierFlagOption, true, 1},
        {"Command-Return", "\r", NS::EventModifierFlagCommand, true, 1},
        {"Enter", QStringLiteral("\x03"), 0, true, 1},
        {"another key", "x", 0, true, 0},
        {"Return the delegate drops", "\r", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clicks = 0;
        delegate->deliver = c.deliver;
        key(c.chars, c.flags);
        EXPECT_EQ(clicks, c.clicks);
    }
    button->setEnabled(false);
    clicks = 0;
    delegate->deliver = true;
    key("\r");
    EXPECT_EQ(clicks, 0);
}

} // namespace
