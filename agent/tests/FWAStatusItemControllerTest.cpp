#include "FWAStatusItemController.h"
#include "FWARightIconMenuItemView.h"

#include "FakeDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"

#include "appkit/Menu.h"
#include "appkit/Image.h"
#include "appkit/MenuItem.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "distributedobjects/Connection.h"
#include "foundation/Clock.h"
#include "foundation/Null.h"
#include "foundation/RunLoop.h"

#include <QAction>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QWidgetAction>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr double Start = 700000000.0;

class StatusSession : public FakeDaemonSession {
    NS_OBJECT(StatusSession, FakeDaemonSession)
public:
    std::vector<NS::Ref<FWProfile>> profiles;
    NS::Ref<FWProfile> active;
    std::vector<NS::Ref<FWProfile>> activated;
    bool activatedNone = false;

    QVariantList modelObjectsOfClassNamed(QString name, quint32) override
    {
        QVariantList list;
        if (name == u"FWProfile")
            for (const auto& p : profiles)
                list.append(NS::wrap(p));
        return list;
    }
    NS::Ref<FWProfile> activeProfile() override { return active; }
    void activateProfile(NS::Ref<FWProfile> profile) override
    {
        if (profile)
            activated.push_back(profile);
        else
            activatedNone = true;
    }
};

NS::Ref<FWProfile> makeProfile(const QString& name, quint64 id)
{
    auto profile = NS::make<FWProfile>();
    profile->setName(name);
    profile->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(id, 1));
    return profile;
}

QVariantMap capture(const QString& id, const QString& process, qint64 rx, qint64 tx, const QString& path = {})
{
    QVariantMap map{{FWStatusItemTrafficDumpIdentifierKey, id},
                    {FWStatusItemTrafficDumpProcessName, process},
                    {FWStatusItemTrafficDumpTotalAmountsKey, QVariantList{rx, tx}}};
    if (!path.isEmpty())
        map.insert(FWStatusItemTrafficDumpFilePathKey, path);
    return map;
}

QVariant date(double secondsAgo) { return QVariant::fromValue(NS::Date::dateWithTimeIntervalSinceNow(-secondsAgo)); }

class StatusItemController : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        NS::Clock::useVirtualTime(Start);
        session = NS::make<StatusSession>();
        session->defaults = {
            {FWPrimitiveKeyPrefix + FWShowStatusItem, true}, {FWShowInactivityWarning, true},
            {FWShowSilentModeInStatusItem, true},          {FWUseColorTrafficMeters, true},
            {FWShowNetworkActivityInMenubar, true},        {FWMonitorEnabled, true},
            {FWAllowPreferencesEditing, true},             {FWAllowRuleAndProfileEditing, true},
            {FWSilentModeAction, 1},
        };
        FWSetDaemonProxyForTesting(session);
        FWUserDefaults::sharedInstance()->resetForTesting();
    }
    void TearDown() override
    {
        controller.reset();
        FWUserDefaults::sharedInstance()->resetForTesting();
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    void make(std::optional<quint32> seed = std::nullopt)
    {
        FWAStatusItemController::Environment e;
        e.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
        e.connectionError = [this] { return connectionError; };
        e.postNotification = [this](const QString& name, const QVariantMap& userInfo) { posted.emplace_back(name, userInfo); };
        e.perform = [this](FWAStatusItemController::Command c) { commands.push_back(c); };
        e.modifierFlags = [this] { return modifiers; };
        e.statusBar = bar;
        e.userID = userID;
        e.connectionNameSeed = seed;
        controller = NS::make<FWAStatusItemController>(e);
        controller->init();
    }
    void set(const QString& key, const QVariant& value) { FWUserDefaults::sharedInstance()->setValueForKey(value, key); }
    void advance(double seconds) { NS::Clock::advance(seconds); }
    // Opens the menu as a click does; `whileOpen` runs while it is up.
    void openMenu(std::function<void()> whileOpen = {})
    {
        NS::ScriptedResponder responder;
        NS::ScriptedResponder::Answer answer = NS::ScriptedResponder::Answer::noMenuItem();
        answer.before = [&](const NS::ScriptedResponder::Request&) {
            if (whileOpen)
                whileOpen();
        };
        responder.enqueue(answer);
        controller->statusItemViewClicked(controller->statusItemView().get());
    }
    QStringList visibleTitles(const NS::Ref<NS::Menu>& menu)
    {
        QStringList titles;
        for (const auto& item : menu->itemArray())
            if (!item->isHidden())
                titles.append(item->isSeparatorItem() ? QStringLiteral("--") : item->title());
        return titles;
    }

    NS::Ref<StatusSession> session;
    NS::Ref<NS::StatusBar> bar = NS::make<NS::StatusBar>();
    NS::Ref<FWAStatusItemController> controller;
    NS::Ref<FWError> connectionError;
    std::vector<std::pair<QString, QVariantMap>> posted;
    std::vector<FWAStatusItemController::Command> commands;
    std::uint64_t modifiers = 0;
    quint32 userID = 502;
};

TEST_F(StatusItemController, MenuFollowsThePreferences)
{
    make();
    openMenu();
    EXPECT_EQ(visibleTitles(controller->statusItemMenu()),
              (QStringList{QStringLiteral("_showMonitorMenuItem"), QStringLiteral("_openMonitorSnapshotMenuItem"),
                           QStringLiteral("--"), QStringLiteral("_silentModeMenuTitle"), QStringLiteral("_stopFilterMenuItem"),
                           QStringLiteral("--"), QStringLiteral("_openFWConfiguration"), QStringLiteral("_openFWPreferences")}))
        << "no status line, no profiles, no captures";

    set(FWSilentModeEnabled, true);
    set(FWSilentModeAction, 2);
    openMenu();
    EXPECT_FALSE(controller->currentStatusMenuItem()->isHidden());
    EXPECT_EQ(controller->currentStatusMenuItem()->title(), u"_silentModeStatusDenyMenuItemTitle");
    EXPECT_EQ(controller->currentStatusMenuItem()->state(), NS::ControlStateValueOn);
    EXPECT_FALSE(controller->trafficDumpsSeparator()->isHidden());
    EXPECT_EQ(controller->silentModeActiveDenyItem()->state(), NS::ControlStateValueOn);
    EXPECT_EQ(controller->silentModeInactiveItem()->state(), NS::ControlStateValueOff);

    session->filterActive = false;
    FWUserDefaults::sharedInstance()->resetForTesting();
    openMenu();
    EXPECT_TRUE(controller->currentStatusMenuItem()->isHidden()) << "filter off: no status line";
    EXPECT_FALSE(controller->networkFilterOffIndicatorItem()->isHidden());
    EXPECT_EQ(controller->networkFilterOffIndicatorItem()->title(), QString()) << "the view shows the line";
    // The line's view: 22 points high, resizing with the menu, the state's title and the warning sign.
    auto lineView = std::dynamic_pointer_cast<detail::FWARightIconMenuItemView>(controller->networkFilterOffIndicatorView());
    ASSERT_TRUE(lineView);
    EXPECT_EQ(controller->networkFilterOffIndicatorItem()->view(), lineView);
    EXPECT_EQ(lineView->frame(), NS::makeRect(0, 0, 0, 22));
    EXPECT_EQ(lineView->autoresizingMask(), unsigned(NS::ViewWidthSizable | NS::ViewHeightSizable));
    EXPECT_EQ(lineView->title(), u"_networkFilterOffMenuItemTitle");
    ASSERT_TRUE(lineView->image());
    EXPECT_EQ(lineView->image(), NS::Image::imageNamed(QStringLiteral("Caution")));
    EXPECT_EQ(controller->enableOrDisableFilterMenuItem()->title(), u"_startFilterMenuItem");

    set(FWAllowPreferencesEditing, false);
    set(FWMonitorEnabled, false);
    openMenu();
    EXPECT_TRUE(controller->silentModeMenuItem()->isHidden());
    EXPECT_TRUE(controller->enableOrDisableFilterMenuItem()->isHidden());
    EXPECT_TRUE(controller->profileMenuItem()->isHidden());
    EXPECT_TRUE(controller->variableMenuItemsSeparator()->isHidden());
    EXPECT_TRUE(controller->showNetworkMonitorMenuItem()->isHidden());

    session->filterActive = true;
    FWUserDefaults::sharedInstance()->resetForTesting();
    openMenu();
    EXPECT_TRUE(controller->networkFilterOffIndicatorItem()->isHidden());
    EXPECT_FALSE(controller->networkFilterOffIndicatorView()) << "the line loses its view with the filter on";
    EXPECT_FALSE(controller->networkFilterOffIndicatorItem()->view());
}

TEST_F(StatusItemController, TheShownMenuDrawsTheFilterOffLineWithItsView)
{
    make();
    session->filterActive = false;
    FWUserDefaults::sharedInstance()->resetForTesting();
    openMenu();
    std::unique_ptr<QMenu> shown(controller->statusItemMenu()->makeQMenu(nullptr));
    QWidget* line = nullptr;
    for (QAction* action : shown->actions())
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action))
            line = widgetAction->defaultWidget();
    ASSERT_TRUE(line) << "the filter-off line is a view in the shown menu";
    shown->resize(shown->sizeHint());
    EXPECT_EQ(line->height(), 22);
    const QImage pixels = line->grab().toImage();
    const double scale = pixels.width() / double(line->width());
    // The warning sign sits 8 points in from the right edge; the title starts 21 points in.
    const auto hasPixel = [&](double fromX, double toX, const std::function<bool(const QColor&)>& wanted) {
        for (int x = int(fromX * scale); x < int(toX * scale); ++x)
            for (int y = 0; y < pixels.height(); ++y)
                if (wanted(pixels.pixelColor(x, y)))
                    return true;
        return false;
    };
    const double width = line->width();
    EXPECT_TRUE(hasPixel(width - 8 - 15, width - 8, [](const QColor& c) {
        return c.alpha() == 255 && c.red() > 200 && c.green() > 140 && c.blue() < 60;
    })) << "the yellow of the warning sign";
    EXPECT_FALSE(hasPixel(0, 20, [](const QColor& c) { return c.alpha() > 0 && c.lightness() < 200; }))
        << "nothing left of the title";
    EXPECT_TRUE(hasPixel(21, width / 2, [](const QColor& c) { return c.alpha() > 0 && c.lightness() < 200; }))
        << "the title's letters";
}

TEST_F(StatusItemController, MonitorHotKeyBecomesTheKeyEquivalent)
{
    set(FWMonitorHotKeyEnabled, true);
    set(FWMonitorHotKey, QStringLiteral("256@0")); // Command-A
    make();
    openMenu();
    EXPECT_FALSE(controller->showNetworkMonitorMenuItem()->keyEquivalent().isEmpty());
    EXPECT_EQ(controller->showNetworkMonitorMenuItem()->keyEquivalentModifierMask(), 1u << 20);
    set(FWMonitorHotKeyEnabled, false);
    openMenu();
    EXPECT_TRUE(controller->showNetworkMonitorMenuItem()->keyEquivalent().isEmpty());
    EXPECT_EQ(controller->showNetworkMonitorMenuItem()->keyEquivalentModifierMask(), 0u);
}

TEST_F(StatusItemController, ProfilesSubmenu)
{
    auto work = makeProfile(QStringLiteral("work"), 11);
    auto home = makeProfile(QStringLiteral("Home"), 12);
    session->profiles = {work, home};
    session->active = work;
    set(FWAllowRuleAndProfileEditing, false);
    set(FWPrimitiveKeyPrefix + FWAllowProfileSwitching, false);
    make();
    openMenu();
    const auto sub = controller->profilesSubMenu();
    ASSERT_EQ(sub->numberOfItems(), 4);
    EXPECT_FALSE(controller->profileMenuItem()->isHidden());
    EXPECT_EQ(sub->itemAtIndex(2)->title(), u"Home") << "sorted without regard to case";
    EXPECT_EQ(sub->itemAtIndex(3)->title(), u"work");
    for (long i : {0, 2, 3})
        EXPECT_FALSE(sub->itemAtIndex(i)->isEnabled()) << i;
    EXPECT_EQ(sub->itemAtIndex(3)->state(), NS::ControlStateValueOn);
    EXPECT_EQ(sub->itemAtIndex(0)->state(), NS::ControlStateValueOff);

    // Another program activated "Home"; then "work" is renamed and the list changes.
    QVariantMap info{{FWActiveProfileKey, NS::wrap(home)}};
    controller->_activeProfileDidChange(NS::Notification(FWActiveProfileDidChangeNotification, NS::ObjectRef(), info));
    EXPECT_EQ(sub->itemAtIndex(2)->state(), NS::ControlStateValueOn);
    EXPECT_EQ(sub->itemAtIndex(3)->state(), NS::ControlStateValueOff);
    work->setName(QStringLiteral("Office"));
    session->profiles = {work};
    controller->_modelObjectsDidChange(NS::Notification(FWModelObjectsDidChangeNotification, NS::ObjectRef(), {}));
    ASSERT_EQ(sub->numberOfItems(), 3);
    EXPECT_EQ(sub->itemAtIndex(2)->title(), u"Office");

    controller->_switchProfile(sub->itemAtIndex(2));
    ASSERT_EQ(session->activated.size(), 1u);
    EXPECT_EQ(session->activated[0], work);
    controller->_switchProfile(controller->noProfileMenuItem());
    EXPECT_TRUE(session->activatedNone);
    controller->_switchProfile(nullptr); // not a menu item: ignored
    EXPECT_EQ(session->activated.size(), 1u);
}

TEST_F(StatusItemController, SilentModeAndFilterCommands)
{
    make();
    controller->_switchSilentMode(controller->silentModeActiveDenyItem());
    auto d = FWUserDefaults::sharedInstance();
    EXPECT_TRUE(d->boolForKey(FWSilentModeEnabled));
    EXPECT_EQ(d->integerForKey(FWSilentModeAction), 2);
    EXPECT_DOUBLE_EQ(FWAStatusItemController::blockedFlashDuration(), 0.8) << "until the menu is refreshed";
    controller->_updateSilentModeMenu();
    EXPECT_DOUBLE_EQ(FWAStatusItemController::blockedFlashDuration(), 1.0);
    controller->_switchSilentMode(controller->silentModeInactiveItem());
    EXPECT_FALSE(d->boolForKey(FWSilentModeEnabled));
    EXPECT_EQ(d->integerForKey(FWSilentModeAction), 2) << "switching off keeps the action";
    controller->_updateSilentModeMenu();

    controller->_enableOrDisableFilter(nullptr);
    EXPECT_EQ(session->filterCommands, std::vector<bool>{false});

    set(FWAllowPreferencesEditing, false);
    controller->_switchSilentMode(controller->silentModeActiveAllowItem());
    controller->_enableOrDisableFilter(nullptr);
    EXPECT_FALSE(d->boolForKey(FWSilentModeEnabled));
    EXPECT_EQ(session->filterCommands.size(), 1u);
    EXPECT_EQ(commands, (std::vector<FWAStatusItemController::Command>{FWAStatusItemController::Command::OpenGeneralPreferences,
                                                                       FWAStatusItemController::Command::OpenGeneralPreferences}));
}

TEST_F(StatusItemController, IconStateTable)
{
    make();
    auto view = controller->statusItemView();
    EXPECT_TRUE(view->showNetworkActivityInMenubar());
    EXPECT_EQ(view->backgroundType(), 0);
    EXPECT_FALSE(view->isMonochrome());
    EXPECT_FALSE(view->showFilterIsOffIndication());
    EXPECT_TRUE(view->showsTrafficRates());
    EXPECT_TRUE(controller->statusItem());

    set(FWSilentModeEnabled, true);
    EXPECT_EQ(view->backgroundType(), 1);
    set(FWSilentModeAction, 2);
    EXPECT_EQ(view->backgroundType(), 2);
    set(FWShowSilentModeInStatusItem, false);
    EXPECT_EQ(view->backgroundType(), 0);
    set(FWUseColorTrafficMeters, false);
    EXPECT_TRUE(view->isMonochrome());
    set(FWShowNumericalDataRatesInStatusItem, true);
    EXPECT_TRUE(view->showsNumericalTrafficRates());
    set(FWShowNetworkActivityInMenubar, false);
    EXPECT_FALSE(view->showNetworkActivityInMenubar());
}

TEST_F(StatusItemController, ItemStaysOnlyForTheWarningWhenHidden)
{
    session->defaults.insert(FWPrimitiveKeyPrefix + FWShowStatusItem, false);
    FWUserDefaults::sharedInstance()->resetForTesting();
    make();
    EXPECT_FALSE(controller->statusItem()) << "filter on, item not wanted";

    session->filterActive = false;
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWNetworkFilterStatusDidChangeNotification, {});
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    ASSERT_TRUE(controller->statusItem());
    EXPECT_TRUE(controller->statusItemView()->showFilterIsOffIndication());
    EXPECT_FALSE(controller->statusItemView()->showsTrafficRates()) << "the warning sign alone";
    EXPECT_EQ(controller->statusItemView()->viewWidth(), 28);

    session->filterActive = true;
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWNetworkFilterStatusDidChangeNotification, {});
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_FALSE(controller->statusItem());
}

TEST_F(StatusItemController, LostDaemonShowsTheErrorState)
{
    session->defaults.insert(FWPrimitiveKeyPrefix + FWShowStatusItem, false);
    FWUserDefaults::sharedInstance()->resetForTesting();
    make();
    connectionError = FWError::errorWithCode(7);
    controller->showStatusItemDueToDaemonConnectionError();
    ASSERT_TRUE(controller->statusItem());
    EXPECT_TRUE(controller->statusItemView()->haveNoDaemonConnection());
    EXPECT_TRUE(controller->statusItemView()->showFilterIsOffIndication());
    openMenu();
    EXPECT_EQ(controller->currentStatusMenuItem()->title(), u"_kextConnectionErrorMenuItemTitle");
    EXPECT_FALSE(controller->softwareUpdateMenuItem()->isHidden());
    EXPECT_EQ(controller->validateUserInterfaceItem(controller->enableOrDisableFilterMenuItem().get()), false);
    connectionError = FWError::errorWithCode(9);
    openMenu();
    EXPECT_EQ(controller->currentStatusMenuItem()->title(), u"_daemonConnectionErrorMenuItemTitle");

    controller->_workspaceWillPowerOff();
    EXPECT_FALSE(controller->statusItemView()->showFilterIsOffIndication()) << "no warning while powering off";
}

TEST_F(StatusItemController, CaptureEntries)
{
    make();
    const auto menu = controller->statusItemMenu();
    const long separatorAt = menu->indexOfItem(controller->trafficDumpsSeparator().get());
    controller->setTrafficDumpInfo(QVariantList{capture(QStringLiteral("a"), QStringLiteral("curl"), 1500, 500, QStringLiteral("/tmp/x/a.pcap")),
                                                capture(QStringLiteral("b"), QStringLiteral("ssh"), 0, 0)});
    EXPECT_TRUE(controller->statusItemView()->showTrafficCaptureIndication());
    modifiers = FWAStatusItemController::OptionKeyMask;
    openMenu();
    ASSERT_EQ(controller->trafficDumpMenuItems().size(), 8u);
    EXPECT_EQ(menu->itemAtIndex(separatorAt + 1), controller->trafficDumpMenuItems()[0]);
    EXPECT_EQ(controller->trafficDumpMenuItems()[0]->title(), u"_stopCaptureMenuItem curl - 2 kB");
    EXPECT_EQ(controller->trafficDumpMenuItems()[1]->title(), u"_receivedFormatDumpItemDetail 1.5 kB");
    EXPECT_EQ(controller->trafficDumpMenuItems()[2]->title(), u"_transmittedFormatDumpItemDetail 500 Bytes");
    EXPECT_EQ(controller->trafficDumpMenuItems()[3]->title(), u"_fileFormatDumpItemDetail a.pcap");
    EXPECT_EQ(controller->trafficDumpMenuItems()[7]->title(), u"_fileNotSetDumpItemDetail");
    EXPECT_EQ(controller->trafficDumpMenuItems()[5]->indentationLevel(), 1);
    EXPECT_FALSE(menu->itemAtIndex(separatorAt + 9)->isHidden()) << "the separator below the captures";

    controller->_stopTrafficDump(controller->trafficDumpMenuItems()[4]);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, FWStatusItemStopTrafficDumpNetworkMonitorNotification);
    EXPECT_EQ(posted[0].second.value(FWStatusItemTrafficDumpIdentifierKey).toString(), u"b");

    modifiers = 0;
    openMenu();
    EXPECT_TRUE(controller->trafficDumpMenuItems()[1]->isHidden()) << "details only with Option";
    EXPECT_FALSE(controller->trafficDumpMenuItems()[0]->isHidden());

    // Two other captures do not touch the icon; while the menu is open the last capture ending empties it.
    const quint64 redraws = controller->statusItemView()->redrawCount();
    controller->setTrafficDumpInfo(QVariantList{capture(QStringLiteral("c"), QStringLiteral("x"), 1, 1), capture(QStringLiteral("d"), QStringLiteral("y"), 1, 1)});
    EXPECT_EQ(controller->statusItemView()->redrawCount(), redraws);
    size_t itemsWhileOpen = 99;
    openMenu([&] {
        controller->setTrafficDumpInfo(QVariantList{});
        itemsWhileOpen = controller->trafficDumpMenuItems().size();
    });
    EXPECT_EQ(itemsWhileOpen, 0u);
    EXPECT_TRUE(menu->itemAtIndex(separatorAt + 1)->isHidden()) << "separator below the captures hidden";
    EXPECT_FALSE(controller->statusItemView()->showTrafficCaptureIndication());
}

TEST_F(StatusItemController, MalformedCaptureListsAreIgnoredAndUnreadableFieldsShownAsFarAsPossible)
{
    make();
    controller->setTrafficDumpInfo(QVariantList{capture(QStringLiteral("a"), QStringLiteral("curl"), 1, 1)});
    controller->setTrafficDumpInfo(QVariantList{capture(QStringLiteral("b"), QStringLiteral("b"), 1, 1), QStringLiteral("junk")});
    controller->setTrafficDumpInfo(QStringLiteral("not an array"));
    ASSERT_EQ(controller->trafficDumpInfo().size(), 1);
    EXPECT_EQ(controller->trafficDumpInfo()[0].toMap().value(FWStatusItemTrafficDumpIdentifierKey).toString(), u"a");

    QVariantMap odd{{FWStatusItemTrafficDumpProcessName, QStringLiteral("tool")},
                    {FWStatusItemTrafficDumpTotalAmountsKey, QVariantList{QStringLiteral("many"), -5}}};
    controller->setTrafficDumpInfo(QVariantList{odd});
    openMenu();
    EXPECT_EQ(controller->trafficDumpMenuItems()[0]->title(), u"_stopCaptureMenuItem tool - 0 Bytes");
}

TEST_F(StatusItemController, PacketDatesDriveTheFade)
{
    make();
    auto view = controller->statusItemView();
    const QVariant fresh = date(0);
    controller->setTrafficRates(QVariantList{0.5f, 0.0f}, QVariantList{fresh, NS::null()});
    EXPECT_TRUE(controller->isAnimating());
    EXPECT_DOUBLE_EQ(view->proposedValues().trafficIndicatorOpacity[0], 1.0);
    EXPECT_EQ(view->proposedValues().trafficLevels[0], 0.5);

    // The same date, or an equal one, with new levels changes nothing.
    controller->setTrafficRates(QVariantList{1.0f, 1.0f}, QVariantList{fresh, NS::null()});
    controller->setTrafficRates(QVariantList{1.0f, 1.0f},
                                QVariantList{QVariant::fromValue(fresh.value<NS::Date>()), QVariant()});
    EXPECT_EQ(view->proposedValues().trafficLevels[0], 0.5);

    advance(1.5);
    const double expected = FWAStatusItemController::trafficOpacityForAge(1.5);
    EXPECT_NEAR(view->proposedValues().trafficIndicatorOpacity[0], std::round(expected * 20) / 20, 1e-9);
    advance(1.6);
    EXPECT_FALSE(controller->isAnimating()) << "the timer stops once everything faded";
    EXPECT_FALSE(controller->lastPacketDates()[0]);
    EXPECT_EQ(view->proposedValues().trafficIndicatorOpacity[0], 0);

    // A date that arrives 3 s late clears the direction at once.
    controller->setTrafficRates(QVariantList{0.2f, 0.2f}, QVariantList{date(1), date(3)});
    EXPECT_TRUE(controller->lastPacketDates()[0]);
    EXPECT_FALSE(controller->lastPacketDates()[1]);
    EXPECT_EQ(view->proposedValues().trafficIndicatorOpacity[1], 0);

    EXPECT_NEAR(FWAStatusItemController::trafficOpacityForAge(0), 1.0, 1e-12);
    EXPECT_NEAR(FWAStatusItemController::trafficOpacityForAge(2.999999), 0.03, 1e-5);
    EXPECT_EQ(FWAStatusItemController::trafficOpacityForAge(3), 0);
}

TEST_F(StatusItemController, BlockedFlashLastsLongerInSilentMode)
{
    make();
    auto view = controller->statusItemView();
    controller->setLastBlockedDate(date(0.9));
    EXPECT_FALSE(controller->lastBlockedDate()) << "0.8 s flash: too old";
    set(FWSilentModeEnabled, true);
    controller->_updateSilentModeMenu();
    controller->setLastBlockedDate(date(0.9));
    ASSERT_TRUE(controller->lastBlockedDate());
    EXPECT_GT(FWAStatusItemController::blockedOpacityForAge(0.9, 1.0), 0);
    EXPECT_TRUE(controller->isAnimating());
    controller->setLastBlockedDate(date(0.1));
    EXPECT_GE(view->proposedValues().blockedIndicationOpacity, 0.7);
    advance(0.95);
    EXPECT_FALSE(controller->lastBlockedDate());
    EXPECT_EQ(view->proposedValues().blockedIndicationOpacity, 0);
    EXPECT_NEAR(FWAStatusItemController::blockedOpacityForAge(0, 0.8), 1.0, 1e-12);
    set(FWSilentModeEnabled, false);
    controller->_updateSilentModeMenu();
}

TEST_F(StatusItemController, NumericalRatesNeedExactlyTwoNumbers)
{
    make();
    auto view = controller->statusItemView();
    controller->setTrafficRatesForNumericalDisplay(QVariantList{50.0, 1234567.0});
    EXPECT_EQ(view->proposedValues().formattedNumericalTrafficRates[0], u"0.05 kB/s");
    EXPECT_EQ(view->proposedValues().formattedNumericalTrafficRates[1], u"1.23 MB/s");
    const QVariant bad[] = {QVariantList{1.0}, QVariantList{1.0, 2.0, 3.0}, QVariantList{QStringLiteral("1"), 2.0},
                            QVariantList{std::nan(""), 2.0}, QVariantList{-1.0, 2.0}, QStringLiteral("x")};
    for (const QVariant& value : bad)
        controller->setTrafficRatesForNumericalDisplay(value);
    EXPECT_EQ(view->proposedValues().formattedNumericalTrafficRates[0], u"0.05 kB/s");
    // Malformed rates and dates are refused without touching the meters.
    controller->setTrafficRates(QVariantList{QStringLiteral("high")}, QVariantList{date(0)});
    controller->setTrafficRates(QVariantList{0.5}, QVariantList{QStringLiteral("yesterday")});
    controller->setLastBlockedDate(42);
    EXPECT_FALSE(controller->lastPacketDates()[0]);
    EXPECT_FALSE(controller->lastBlockedDate());
}

TEST_F(StatusItemController, HoverAndShowMonitorAreRelayedToThisUser)
{
    make();
    controller->statusItemViewMouseRestsInside(nullptr, 3);
    controller->statusItemViewMouseRestsInside(nullptr, 0);
    controller->statusItemViewMouseExited(nullptr);
    controller->_showNetworkMonitor(nullptr);
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].first, FWStatusItemBeginNetworkMonitorHoverNotification);
    EXPECT_EQ(posted[0].second.value(FWStatusItemBeginNetworkMonitorHoverDisplayID).toUInt(), 3u);
    EXPECT_TRUE(posted[1].second.isEmpty());
    EXPECT_EQ(posted[2].first, FWStatusItemEndNetworkMonitorHoverNotification);
    EXPECT_EQ(posted[3].first, FWStatusItemOrderFrontNetworkMonitorNotification);
}

TEST_F(StatusItemController, ServesTheMonitorUnderItsRegisteredName)
{
    NS::Clock::useRealTime();
    userID = quint32(::getuid()); // only peers of the agent's own user are served
    make(0x12345678);
    const QString name = FWStatusItemControlServiceName(0x12345678, userID);
    EXPECT_EQ(name, QStringLiteral("io.quorv.ferrowall.statusitemcontrol.%1.%2")
                        .arg(0x12345678u ^ FWStatusItemServiceNameMask, 8, 16, QLatin1Char('0'))
                        .arg(userID));
    ASSERT_EQ(controller->registeredServiceName(), name);

    auto link = NS::Connection::connectionWithRegisteredName(name);
    ASSERT_TRUE(link);
    auto proxy = FWStatusItemControlling::proxyWithTarget(link->rootProxy());
    ASSERT_TRUE(proxy);
    proxy->setTrafficRatesForNumericalDisplay(QVariantList{2000.0, 0.0});
    proxy->setTrafficDumpInfo(QVariantList{capture(QStringLiteral("a"), QStringLiteral("curl"), 1, 2)});
    proxy->setTrafficRatesForNumericalDisplay(QVariantList{1.0}); // ignored
    const NS::Date deadline = NS::Date::dateWithTimeIntervalSinceNow(10);
    while (controller->trafficDumpInfo().isEmpty() && NS::Date::now() < deadline)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.05));
    EXPECT_EQ(controller->trafficDumpInfo().size(), 1);
    EXPECT_EQ(controller->statusItemView()->proposedValues().formattedNumericalTrafficRates[0], u"2 kB/s");
    link->invalidate();
    NS::Clock::useVirtualTime(Start);
}

} // namespace

NS_DEFINE_CLASS(StatusSession, 0)
