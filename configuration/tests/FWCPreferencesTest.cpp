// The preferences window: the connection-limit stops and their text, which panes show the lock, the height a
// pane's content needs, the warnings' decisions; and the window itself, offscreen: the slider and its label
// for stored limits, one write of the limit per drag, window heights per pane with the top edge kept, the
// toolbar and title following the pane, the monitor reachability sheet and its delayed fixes, the status
// item switch under silent mode, the lock through the authorization right, the wider window in German, and
// the assistive-access switch.

#include "FWCPreferencesController.h"
#include "FWCPreferencesLogic.h"
#include "FWCUserDefaults.h"

#include "FakeDaemonSession.h"

#include "FWAccessibilityGuard.h"
#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"

#include "QVAutoresizing.h"
#include "QVLocalizationPrivate.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/Slider.h"
#include "appkit/SliderCell.h"
#include "appkit/TabViewItem.h"
#include "appkit/TextField.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

void runOnce() { NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

// --- the decisions, without a window ------------------------------------------------------------------------------

TEST(PreferencesLogic, StoredLimitsMapToTheNearestStopByRelativeDistance)
{
    const struct {
        qint64 limit;
        int position;
    } cases[] = {
        {1000, 0},   {2000, 1},  {5000, 2},       {10000, 3},  {20000, 4}, {50000, 5}, {100000, 6}, {0, 7},
        {3000, 1},   // 2000 is closer than 5000 by relative distance (1/5 against 1/4)
        {7000, 2},   // 5000
        {1, 0},      {1414, 0},  {1415, 1},       // the border between 1000 and 2000 lies at 1000·√2
        {250000, 6}, {std::numeric_limits<qint64>::max(), 6},
        {-5, 0},     // a damaged stored value takes the tightest stop
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCSliderPositionForMaxConnections(c.limit), c.position) << c.limit;
}

TEST(PreferencesLogic, SliderValuesRoundAndClampToAStop)
{
    const struct {
        double value;
        qint64 limit;
    } cases[] = {{4, 20000}, {3.6, 20000}, {3.4, 10000}, {6.49, 100000}, {7, 0}, {9, 0}, {-1, 1000}, {std::nan(""), 1000}};
    for (const auto& c : cases)
        EXPECT_EQ(FWCMaxConnectionsForSliderValue(c.value), c.limit) << c.value;
}

TEST(PreferencesLogic, LimitTextGroupsDigitsAsTheLocaleDoes)
{
    QVLocalizationResetForTesting();
    EXPECT_EQ(FWCMaxConnectionsText(20000, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("20,000 connections"));
    EXPECT_EQ(FWCMaxConnectionsText(100000, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("100.000 connections"));
    EXPECT_EQ(FWCMaxConnectionsText(1000, QLocale(QLocale::French, QLocale::France)),
              QStringLiteral("1\u202f000 connections"));
    EXPECT_EQ(FWCMaxConnectionsText(0, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("No limit"));
}

TEST(PreferencesLogic, LockShowsOnThePanesItGuards)
{
    const struct {
        QString pane;
        bool allowEditing, shown;
    } cases[] = {
        {FWCPreferencesMonitorPane, false, false},        {FWCPreferencesMonitorPane, true, false},
        {FWCPreferencesUpdatePane, false, false},         {FWCPreferencesSecurityPane, true, true},
        {FWCPreferencesSecurityPane, false, true},        {FWCPreferencesGeneralPane, false, true},
        {FWCPreferencesGeneralPane, true, false},         {FWCPreferencesProfileSwitchingPane, false, true},
        {FWCPreferencesProfileSwitchingPane, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCPreferencesShowsLockButton(c.pane, c.allowEditing), c.shown) << c.pane.toStdString() << c.allowEditing;
}

TEST(PreferencesLogic, PaneContentEndsAtItsLowestVisibleSubview)
{
    auto pane = NS::make<NS::View>(NS::Rect{{0, 0}, {400, 300}});
    EXPECT_EQ(FWCPreferencesPaneContentHeight(*pane), 300) << "without visible subviews the whole pane counts";

    auto top = NS::make<NS::View>(NS::Rect{{20, 250}, {100, 30}});
    auto low = NS::make<NS::View>(NS::Rect{{20, 180}, {100, 30}});
    auto hidden = NS::make<NS::View>(NS::Rect{{20, 10}, {100, 30}});
    hidden->setHidden(true);
    pane->addSubview(top);
    pane->addSubview(low);
    pane->addSubview(hidden);
    EXPECT_EQ(FWCPreferencesPaneContentHeight(*pane), 120) << "hidden views take no room";

    // A box reaching down to 40 whose own content ends 70 points above its foot counts from 110.
    auto box = NS::make<QVAutoresizingBox>(NS::Rect{{20, 40}, {300, 130}});
    auto inBox = NS::make<NS::View>(NS::Rect{{0, 70}, {100, 60}});
    auto hiddenInBox = NS::make<NS::View>(NS::Rect{{0, 0}, {100, 20}});
    hiddenInBox->setHidden(true);
    box->addSubview(inBox);
    box->addSubview(hiddenInBox);
    pane->addSubview(box);
    EXPECT_EQ(FWCPreferencesPaneContentHeight(*pane), 300 - 110);

    // A plain view is content down to its own foot, whatever it holds.
    auto plain = NS::make<NS::View>(NS::Rect{{20, 30}, {300, 20}});
    plain->addSubview(NS::make<NS::View>(NS::Rect{{0, 15}, {10, 5}}));
    pane->addSubview(plain);
    EXPECT_EQ(FWCPreferencesPaneContentHeight(*pane), 270);

    EXPECT_EQ(FWCPreferencesContentHeight(120, 10, false), 156);
    EXPECT_EQ(FWCPreferencesContentHeight(120, 10, true), 190);
}

TEST(PreferencesLogic, WarningsAndSwitchesFollowTheSettings)
{
    const struct {
        bool monitor, statusItem, hotKey, warn;
    } reach[] = {{true, false, false, true}, {true, true, false, false}, {true, false, true, false}, {false, false, false, false}};
    for (const auto& c : reach)
        EXPECT_EQ(FWCMonitorCannotBeOpened(c.monitor, c.statusItem, c.hotKey), c.warn);
    EXPECT_FALSE(FWCCanChangeStatusItemEnabledState(true, 2));
    EXPECT_TRUE(FWCCanChangeStatusItemEnabledState(true, 1));
    EXPECT_TRUE(FWCCanChangeStatusItemEnabledState(false, 2));
}

// --- the window, offscreen -----------------------------------------------------------------------------------------

class Counter : public NS::Object {
public:
    int changes = 0;
    void observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap&, void*) override { ++changes; }
};

class PreferencesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_oldRoot = qgetenv("FERROWALL_ROOT");
        ASSERT_TRUE(m_root.isValid());
        qputenv("FERROWALL_ROOT", m_root.path().toUtf8());
        NS::Clock::useVirtualTime(100);
        app = NS::Application::sharedApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVLocalizationResetForTesting();
        NS::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("UseNSUserDefaults"));
        session = NS::make<FakeDaemonSession>();
        FWSetDaemonProxyForTesting(session);
        defaults = FWCUserDefaults::sharedInstance();
        defaults->resetForTesting();
        defaults->setBool(false, FWMonitorEnabled);
        defaults->setBool(true, FWShowStatusItem);
        defaults->setBool(true, FWMonitorHotKeyEnabled);
        defaults->setBool(false, FWAllowPreferencesEditing);
        defaults->setBool(false, FWSilentModeEnabled);
        defaults->setInteger(0, FWSilentModeAction);
        authorization = std::make_shared<FWScriptedAuthorizationBackend>();
        FWSetAuthorizationBackend(authorization);
    }
    void TearDown() override
    {
        if (controller && controller->isWindowLoaded())
            controller->window()->orderOut(nullptr);
        controller.reset();
        FWSetAuthorizationBackend(nullptr);
        FWResetDaemonProxyForTesting();
        QLocale::setDefault(QLocale::c());
        NS::Clock::useRealTime();
        qputenv("FERROWALL_ROOT", m_oldRoot);
    }
    NS::Ref<FWCPreferencesController> makeController(bool english = true)
    {
        controller = NS::make<FWCPreferencesController>();
        controller->setPreferredLocalizationIsEnglish(english);
        return controller;
    }
    double contentHeight() const
    {
        auto w = controller->window();
        return w->contentRectForFrameRect(w->frame()).size.height;
    }
    // The slider's point for a position, in the window's base space.
    NS::Point sliderPoint(double position) const
    {
        auto slider = controller->maxConnectionsSlider();
        const NS::Rect knob = slider->sliderCell()->knobRectInFrame(slider->bounds());
        const double half = knob.size.width / 2;
        const double x = half + (slider->bounds().size.width - 2 * half) * position / 7;
        return slider->convertPointToView(NS::Point{x, slider->bounds().size.height / 2}, nullptr);
    }
    NS::Ref<NS::Event> mouse(NS::EventType type, const NS::Point& p) const
    {
        return NS::Event::mouseEventWithType(type, p, 0, NS::Clock::uptime(), controller->window(), 1);
    }

    QTemporaryDir m_root;
    QByteArray m_oldRoot;
    NS::Ref<NS::Application> app;
    NS::Ref<FakeDaemonSession> session;
    NS::Ref<FWCUserDefaults> defaults;
    std::shared_ptr<FWScriptedAuthorizationBackend> authorization;
    NS::Ref<FWCPreferencesController> controller;
};

TEST_F(PreferencesWindowTest, StoredLimitsPlaceTheSliderLabelAndCaution)
{
    const struct {
        qint64 stored;
        double position;
        const char* label;
        bool caution;
    } cases[] = {{20000, 4, "20,000 connections", false}, {0, 7, "No limit", true}, {3000, 1, "3,000 connections", false},
                 {7000, 2, "7,000 connections", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        defaults->setInteger(c.stored, FWMonitorMaxConnectionsInModel);
        makeController()->showPaneWithIdentifier(FWCPreferencesMonitorPane);
        runOnce();
        auto slider = controller->maxConnectionsSlider();
        EXPECT_EQ(slider->doubleValue(), c.position);
        EXPECT_EQ(controller->maxConnectionsTextField()->stringValue(), QString::fromUtf8(c.label));
        EXPECT_EQ(controller->maxConnectionsCautionImageView()->isHidden(), !c.caution);
        const double labelX = controller->maxConnectionsTextField()->frame().origin.x;
        if (c.caution)
            EXPECT_EQ(labelX, NS::NSMaxX(controller->maxConnectionsCautionImageView()->frame()) - 3);
        else
            EXPECT_EQ(labelX, NS::NSMaxX(slider->frame()) + 3);
        // Showing a limit that is no stop does not change what is stored.
        EXPECT_EQ(defaults->integerForKey(FWMonitorMaxConnectionsInModel), c.stored);
        controller->window()->orderOut(nullptr);
    }
}

TEST_F(PreferencesWindowTest, DraggingAcrossStopsWritesTheLimitOnceOnRelease)
{
    defaults->setInteger(1000, FWMonitorMaxConnectionsInModel);
    makeController()->showPaneWithIdentifier(FWCPreferencesMonitorPane);
    runOnce();
    Counter writes;
    defaults->addObserver(&writes, FWMonitorMaxConnectionsInModel);

    // Down at position 0, through 2 and 4, up at 5: the slider tracks these in its own run-loop mode.
    for (double position : {2.0, 4.0})
        app->postEvent(mouse(NS::EventType::LeftMouseDragged, sliderPoint(position)), false);
    app->postEvent(mouse(NS::EventType::LeftMouseUp, sliderPoint(5)), false);
    app->sendEvent(mouse(NS::EventType::LeftMouseDown, sliderPoint(0)));
    EXPECT_EQ(controller->maxConnectionsSlider()->doubleValue(), 5);
    EXPECT_EQ(controller->proposedMaxConnections(), 50000);
    EXPECT_EQ(controller->maxConnectionsTextField()->stringValue(), QStringLiteral("50,000 connections"));
    EXPECT_EQ(writes.changes, 0) << "nothing is written while the mouse is down";

    runOnce();
    EXPECT_EQ(writes.changes, 1);
    EXPECT_EQ(defaults->integerForKey(FWMonitorMaxConnectionsInModel), 50000);
    runOnce();
    EXPECT_EQ(writes.changes, 1);
    defaults->removeObserver(&writes, FWMonitorMaxConnectionsInModel);

    // A change made elsewhere moves the slider.
    defaults->setInteger(0, FWMonitorMaxConnectionsInModel);
    EXPECT_EQ(controller->maxConnectionsSlider()->doubleValue(), 7);
    EXPECT_FALSE(controller->maxConnectionsCautionImageView()->isHidden());
}

TEST_F(PreferencesWindowTest, WindowTakesEachPanesHeightKeepingItsTopEdge)
{
    makeController()->showPaneWithIdentifier(FWCPreferencesMonitorPane);
    const double top = NS::NSMaxY(controller->window()->frame());
    // The monitor pane's rows end 127 points below its top; 26 points of margin; no lock there.
    EXPECT_EQ(contentHeight(), 127 + 26);
    EXPECT_FALSE(controller->showLockButton());
    EXPECT_TRUE(controller->lockButton()->isHidden());

    // The security pane: three rows of 18 (8 apart) under a 20-point margin, and the lock's 34 points.
    controller->showPaneWithIdentifier(FWCPreferencesSecurityPane);
    EXPECT_EQ(contentHeight(), 38 + 26 + 26 + 26 + 34);
    EXPECT_TRUE(controller->showLockButton());
    EXPECT_FALSE(controller->lockButton()->isHidden());
    EXPECT_EQ(NS::NSMaxY(controller->window()->frame()), top);

    // The general pane shows the lock only while editing needs it.
    controller->showPaneWithIdentifier(FWCPreferencesGeneralPane);
    EXPECT_TRUE(controller->showLockButton());
    const double withLock = contentHeight();
    defaults->setBool(true, FWAllowPreferencesEditing);
    controller->showPaneWithIdentifier(FWCPreferencesUpdatePane);
    controller->showPaneWithIdentifier(FWCPreferencesGeneralPane);
    EXPECT_FALSE(controller->showLockButton());
    EXPECT_EQ(contentHeight(), withLock - 34);
    EXPECT_EQ(NS::NSMaxY(controller->window()->frame()), top);
}

TEST_F(PreferencesWindowTest, ToolbarTitleAndSelectionFollowThePane)
{
    makeController()->showPaneWithIdentifier(FWCPreferencesUpdatePane);
    auto w = controller->window();
    EXPECT_EQ(w->toolbar()->selectedItemIdentifier(), FWCPreferencesUpdatePane);
    EXPECT_EQ(w->title(), QStringLiteral("Update"));

    // A toolbar click selects its pane.
    controller->toolbarSelect(w->toolbar()->itemWithIdentifier(FWCPreferencesSecurityPane));
    EXPECT_EQ(controller->selectedPane(), FWCPreferencesSecurityPane);
    EXPECT_EQ(w->toolbar()->selectedItemIdentifier(), FWCPreferencesSecurityPane);
    EXPECT_EQ(w->title(), QStringLiteral("Security"));

    // A pane the window does not have, and no pane while the window shows: the selection stays.
    controller->showPaneWithIdentifier(QStringLiteral("network"));
    EXPECT_EQ(controller->selectedPane(), FWCPreferencesSecurityPane);
    controller->showPaneWithIdentifier(FWCPreferencesUpdatePane);
    controller->showPaneWithIdentifier(QString());
    EXPECT_EQ(controller->selectedPane(), FWCPreferencesUpdatePane);
    EXPECT_TRUE(w->isVisible());

    // Shown again after closing, it starts on the first pane.
    w->orderOut(nullptr);
    controller->showWindow(nullptr);
    EXPECT_EQ(controller->selectedPane(), FWCPreferencesGeneralPane);
}

TEST_F(PreferencesWindowTest, MonitorThatCannotBeOpenedAsksAndTurnsTheShortcutOnLater)
{
    defaults->setBool(false, FWMonitorHotKeyEnabled);
    defaults->setBool(false, FWShowStatusItem);
    makeController()->showPaneWithIdentifier(FWCPreferencesGeneralPane);
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::button(2));
    defaults->setBool(true, FWMonitorEnabled);

    ASSERT_EQ(script.requests().size(), 1u);
    const auto sheet = script.requests().at(0);
    EXPECT_EQ(sheet.kind, NS::ScriptedResponder::Kind::AlertSheet);
    EXPECT_EQ(sheet.messageText, QStringLiteral("Network Monitor can not be opened with the current settings"));
    EXPECT_EQ(sheet.buttons, (QStringList{QStringLiteral("Turn on menu bar item"), QStringLiteral("Ignore"),
                                          QStringLiteral("Turn on shortcut")}));
    auto alert = std::dynamic_pointer_cast<NS::Alert>(sheet.object);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttons().at(2)->keyEquivalent(), QStringLiteral("\x1b"));
    EXPECT_EQ(alert->alertStyle(), NS::AlertStyle::Warning);

    EXPECT_EQ(controller->selectedPane(), FWCPreferencesMonitorPane);
    NS::Clock::advance(0.7);
    runOnce();
    EXPECT_FALSE(defaults->boolForKey(FWMonitorHotKeyEnabled)) << "not before 0.75 s";
    NS::Clock::advance(0.06);
    runOnce();
    EXPECT_TRUE(defaults->boolForKey(FWMonitorHotKeyEnabled));
    EXPECT_FALSE(defaults->boolForKey(FWShowStatusItem));
    EXPECT_EQ(script.requests().size(), 1u) << "the fixed settings ask nothing more";
}

TEST_F(PreferencesWindowTest, MenuBarItemChoiceAndIgnore)
{
    defaults->setBool(false, FWMonitorHotKeyEnabled);
    defaults->setBool(false, FWShowStatusItem);
    makeController()->showPaneWithIdentifier(FWCPreferencesMonitorPane);
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::button(1)); // Ignore
    script.enqueue(NS::ScriptedResponder::Answer::button(0)); // Turn on menu bar item
    defaults->setBool(true, FWMonitorEnabled);
    NS::Clock::advance(1);
    runOnce();
    EXPECT_FALSE(defaults->boolForKey(FWShowStatusItem));
    EXPECT_EQ(controller->selectedPane(), FWCPreferencesMonitorPane);

    // Another change of the three keys asks again.
    defaults->setBool(false, FWMonitorEnabled);
    EXPECT_EQ(script.requests().size(), 1u);
    defaults->setBool(true, FWMonitorEnabled);
    ASSERT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(controller->selectedPane(), FWCPreferencesGeneralPane);
    NS::Clock::advance(0.75);
    runOnce();
    EXPECT_TRUE(defaults->boolForKey(FWShowStatusItem));
}

TEST_F(PreferencesWindowTest, SilentModeThatDeniesLocksTheStatusItemSwitch)
{
    makeController()->showPaneWithIdentifier(FWCPreferencesGeneralPane);
    EXPECT_TRUE(controller->statusItemCheckbox()->isEnabled());
    defaults->setInteger(2, FWSilentModeAction);
    defaults->setBool(true, FWSilentModeEnabled);
    EXPECT_FALSE(controller->canChangeStatusItemEnabledState());
    EXPECT_FALSE(controller->statusItemCheckbox()->isEnabled());
    defaults->setInteger(1, FWSilentModeAction);
    EXPECT_TRUE(controller->statusItemCheckbox()->isEnabled());
}

TEST_F(PreferencesWindowTest, LockOpensWithTheRightAndStaysShutWithout)
{
    makeController()->showPaneWithIdentifier(FWCPreferencesSecurityPane);
    EXPECT_TRUE(authorization->definitions.contains(QString::fromLatin1(FWCOpenPreferencesLockRight)))
        << "the right is defined for administrators when the window loads";
    EXPECT_FALSE(controller->allowEditing());

    authorization->copyAnswer = FWAuthorizationCanceled;
    controller->lockButton()->performClick(nullptr);
    EXPECT_FALSE(controller->isAuthorized());
    EXPECT_FALSE(controller->allowEditing());

    authorization->copyAnswer = FWAuthorizationSuccess;
    controller->lockButton()->performClick(nullptr);
    EXPECT_TRUE(controller->isAuthorized());
    EXPECT_TRUE(controller->allowEditing());
    ASSERT_FALSE(authorization->requests.isEmpty());
    EXPECT_EQ(authorization->requests.last().rights.value(0).name, QString::fromLatin1(FWCOpenPreferencesLockRight));

    // Closing it takes editing away again unless the preferences allow it without the lock.
    controller->lockButton()->performClick(nullptr);
    EXPECT_FALSE(controller->allowEditing());
    defaults->setBool(true, FWAllowPreferencesEditing);
    EXPECT_TRUE(controller->allowEditing());
}

TEST_F(PreferencesWindowTest, AnotherLanguageMakesTheWindowWider)
{
    const double english = makeController(true)->window()->frame().size.width;
    const double german = makeController(false)->window()->frame().size.width;
    EXPECT_EQ(german, english + 33);
}

TEST_F(PreferencesWindowTest, DefaultProfilePopUpShowsTheStoredProfileAndStoresTheChoice)
{
    defaults->setObject(qint64(22), FWAutomaticProfileSwitchingDefaultProfile);
    makeController()->showPaneWithIdentifier(FWCPreferencesProfileSwitchingPane);
    controller->setProfileChoices({{QStringLiteral("Home"), qint64(11)}, {QStringLiteral("Office"), qint64(22)}});
    auto popUp = controller->defaultProfilePopUpButton();
    EXPECT_EQ(popUp->titleOfSelectedItem(), QStringLiteral("Office"));

    // A stored profile that is gone shows the first item (none) and stays stored until the user picks.
    defaults->setObject(qint64(99), FWAutomaticProfileSwitchingDefaultProfile);
    controller->setProfileChoices({{QStringLiteral("Home"), qint64(11)}, {QStringLiteral("Office"), qint64(22)}});
    EXPECT_EQ(popUp->indexOfSelectedItem(), 0);
    EXPECT_EQ(popUp->titleOfSelectedItem(), QStringLiteral("None (keep the active profile)"));
    EXPECT_EQ(defaults->integerForKey(FWAutomaticProfileSwitchingDefaultProfile), 99);

    popUp->selectItemAtIndex(2);
    controller->automaticProfileSwitchingActionChanged(popUp);
    EXPECT_EQ(defaults->integerForKey(FWAutomaticProfileSwitchingDefaultProfile), 22);
}

TEST_F(PreferencesWindowTest, SavingLocationsWarnsOfTheLocationServicesConnections)
{
    defaults->setBool(true, FWAllowPreferencesEditing);
    defaults->setBool(true, FWAutomaticProfileSwitchingEnabled); // locations are saved only while switching
    defaults->setBool(false, FWAutomaticProfileSwitchingSaveGeoLocation);
    makeController()->showPaneWithIdentifier(FWCPreferencesProfileSwitchingPane);
    NS::ScriptedResponder script;
    auto pane = controller->tabView()->selectedTabViewItem()->view();
    NS::Ref<NS::Button> locations;
    for (const auto& sub : pane->subviews()) {
        auto button = std::dynamic_pointer_cast<NS::Button>(sub);
        if (button && button->title() == QStringLiteral("Save the locations of networks"))
            locations = button;
    }
    ASSERT_TRUE(locations);

    EXPECT_TRUE(controller->allowEditing());
    EXPECT_TRUE(locations->isEnabled());
    locations->performClick(nullptr); // on
    EXPECT_TRUE(defaults->boolForKey(FWAutomaticProfileSwitchingSaveGeoLocation));
    ASSERT_EQ(script.requests().size(), 1u);
    const auto sheet = script.requests().at(0);
    EXPECT_EQ(sheet.kind, NS::ScriptedResponder::Kind::AlertSheet);
    EXPECT_EQ(sheet.messageText, QStringLiteral("Additional rules may be necessary"));
    EXPECT_EQ(std::dynamic_pointer_cast<NS::Alert>(sheet.object)->alertStyle(), NS::AlertStyle::Informational);

    locations->performClick(nullptr); // off: nothing to warn of
    EXPECT_FALSE(defaults->boolForKey(FWAutomaticProfileSwitchingSaveGeoLocation));
    EXPECT_EQ(script.requests().size(), 1u);
}

TEST_F(PreferencesWindowTest, StartStopButtonSwitchesTheFilterWhenEditingIsAllowed)
{
    session->filterActive = true;
    makeController()->showPaneWithIdentifier(FWCPreferencesGeneralPane);
    EXPECT_EQ(controller->statusTitle(), QStringLiteral("Network Filter On"));
    EXPECT_EQ(controller->statusButtonTitle(), QStringLiteral("Stop"));
    EXPECT_EQ(controller->statusInfoColor(), NS::Color::disabledControlTextColor());
    auto pane = controller->tabView()->selectedTabViewItem()->view();
    NS::Ref<NS::Button> startStop;
    for (const auto& sub : pane->subviews()) {
        auto button = std::dynamic_pointer_cast<NS::Button>(sub);
        if (button && button->title() == QStringLiteral("Stop"))
            startStop = button;
    }
    ASSERT_TRUE(startStop) << "the button is titled after the filter's state";
    EXPECT_FALSE(startStop->isEnabled()) << "locked";

    authorization->copyAnswer = FWAuthorizationSuccess;
    controller->lockButton()->performClick(nullptr);
    EXPECT_TRUE(startStop->isEnabled());
    EXPECT_EQ(controller->statusInfoColor(), NS::Color::controlTextColor());
    startStop->performClick(nullptr);
    EXPECT_EQ(session->filterCommands, std::vector<bool>{false});
}

// A person switches panes with the toolbar: every pane has its item, and a click on it shows the pane,
// selects the item and names the window after it.
TEST_F(PreferencesWindowTest, EachPaneIsReachedByClickingItsToolbarItem)
{
    makeController()->showWindow(nullptr);
    auto w = controller->window();
    fwtest::WindowUser person(w);
    EXPECT_EQ(person.toolbarItemTitles(), (QStringList{"General", "Monitor", "Update", "Security", "Profile Switching"}));
    const struct {
        const char* title;
        QString pane;
    } panes[] = {{"Security", FWCPreferencesSecurityPane}, {"Update", FWCPreferencesUpdatePane},
                 {"Profile Switching", FWCPreferencesProfileSwitchingPane}, {"Monitor", FWCPreferencesMonitorPane},
                 {"General", FWCPreferencesGeneralPane}};
    for (const auto& p : panes) {
        SCOPED_TRACE(p.title);
        const auto item = person.toolbarItem(QString::fromUtf8(p.title));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isEnabled());
        NS::Clock::advance(5); // a click of its own
        person.click(item);
        NS::Clock::advance(1); // the window's resize to the pane ends
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        EXPECT_EQ(controller->selectedPane(), p.pane);
        EXPECT_EQ(w->toolbar()->selectedItemIdentifier(), p.pane);
        EXPECT_EQ(w->title(), QString::fromUtf8(p.title));
    }
}

// Assistive access is switched in the security pane by the user while the preferences may be edited, and
// the programs' accessibility gate follows the click at once, without a restart.
TEST_F(PreferencesWindowTest, AssistiveAccessIsSwitchedInTheSecurityPaneWhileEditingIsAllowed)
{
    FWInstallAccessibilityGuard();
    defaults->setBool(false, FWAllowGUIScripting);
    makeController()->showPaneWithIdentifier(FWCPreferencesSecurityPane);
    fwtest::WindowUser person(controller->window());
    const QString title = QStringLiteral("Allow assistive software to read and control Ferrowall");
    auto checkbox = std::dynamic_pointer_cast<NS::Button>(person.find(fwtest::Role::CheckBox, title));
    ASSERT_TRUE(checkbox);
    EXPECT_FALSE(checkbox->toolTip().isEmpty()) << "the tool tip says what it lets other programs do";

    // Locked: the box cannot be changed.
    EXPECT_FALSE(checkbox->isEnabled());
    person.click(checkbox);
    EXPECT_FALSE(defaults->boolForKey(FWAllowGUIScripting));
    EXPECT_FALSE(NS::accessibilityAllowed());

    defaults->setBool(true, FWAllowPreferencesEditing);
    EXPECT_TRUE(checkbox->isEnabled());
    NS::Clock::advance(5);
    person.click(checkbox);
    EXPECT_TRUE(defaults->boolForKey(FWAllowGUIScripting));
    EXPECT_EQ(checkbox->state(), NS::ControlStateValueOn);
    EXPECT_TRUE(FWGUIScriptingAllowed());
    EXPECT_TRUE(NS::accessibilityAllowed());

    NS::Clock::advance(5);
    person.click(checkbox);
    EXPECT_FALSE(defaults->boolForKey(FWAllowGUIScripting));
    EXPECT_FALSE(NS::accessibilityAllowed());

    // A change made elsewhere (another window, another program) shows in the box.
    defaults->setBool(true, FWAllowGUIScripting);
    EXPECT_EQ(checkbox->state(), NS::ControlStateValueOn);
    EXPECT_TRUE(NS::accessibilityAllowed());
    defaults->setBool(false, FWAllowGUIScripting);
    NS::setAccessibilityGate({});
}

} // namespace
