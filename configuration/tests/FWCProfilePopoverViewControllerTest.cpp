// The profile popover: which page it shows and how large it is, additions and removals of networks with their
// delayed list updates, the assign decision, forgetting and dragging networks, and the map page's items.
#include "FWCProfilePopoverViewController.h"

#include "FWCMapImageCache.h"
#include "FWCMapService.h"
#include "FWCProfileSwitchingBehavior.h"
#include "FWCTestTexts.h"
#include "FWCUserDefaults.h"
#include "FWModelObjectIdentifier.h"
#include "FWNetworkTrigger.h"
#include "FWSharedNotificationNames.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/Pasteboard.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/ScrollView.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>

namespace {

using Script = NS::ScriptedResponder;
using C = FWCProfilePopoverViewController;

void advance(double seconds)
{
    NS::Clock::advance(seconds);
    runLoopPasses();
}

class RecordingDelegate : public FWCProfilePopoverViewControllerDelegate {
public:
    QStringList calls;
    void deleteNetworkTrigger(C*, const NS::Ref<FWCNetworkTrigger>& t) override { calls << "forget " + t->displayName(); }
    void setCustomName(C*, const QString& name, const NS::Ref<FWCNetworkTrigger>& t) override
    {
        calls << "rename " + t->displayName() + " to " + name;
    }
    void showNetworksWindowFocusingOnNetworkTrigger(C*, const NS::Ref<FWCNetworkTrigger>& t) override
    {
        calls << "details " + (t ? t->displayName() : QStringLiteral("-"));
    }
    void profilePopoverViewControllerShowNetworksWindow(C*) override { calls << "networks window"; }
    void profilePopoverViewControllerAddNetworkTriggerCurrentNetwork(C*) override { calls << "add current"; }
};

NS::Ref<FWCProfile> makeProfile(const QString& name)
{
    auto profile = NS::make<FWCCoreProfileProxy>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(name);
    return profile;
}

NS::Ref<FWCNetworkTrigger> makeTrigger(const QString& name, double joinedAgo, const NS::Ref<FWCProfile>& profile = nullptr,
                                       bool updates = true)
{
    // Stored by the daemon under a base identifier of its own.
    static quint64 nextBase = 500;
    auto core = NS::make<FWNetworkTrigger>();
    core->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(nextBase++, 1));
    auto trigger = NS::make<FWCCoreNetworkTriggerProxy>();
    trigger->initWithCoreModelObject(core);
    trigger->setCustomName(name);
    trigger->setLastTriggered(QVariant::fromValue(NS::Date(NS::Clock::now() - joinedAgo)));
    trigger->setProfileSwitchingBehavior(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(profile, updates));
    return trigger;
}

QStringList names(const C::Triggers& triggers)
{
    QStringList out;
    for (const auto& t : triggers)
        out << t->displayName();
    return out;
}

class ProfilePopoverTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        NS::Application::sharedApplication();
        NS::Clock::useVirtualTime(800000000.0);
        FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
        window = NS::make<NS::Window>(NS::Rect{{0, 0}, {600, 400}}, 0);
        work = makeProfile(QStringLiteral("Work"));
    }
    void TearDown() override
    {
        if (popover && popover->isShown())
            popover->close();
        runLoopPasses();
        controller.reset();
        popover.reset();
        window.reset();
        FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
        NS::Clock::useRealTime();
        fwctest::TextsFixture::TearDown();
    }
    // Makes the controller for the profile and shows it in a popover, as the rules window does.
    void show(const NS::Ref<FWCProfile>& profile, const C::Triggers& triggers)
    {
        controller = C::popoverViewControllerWithProfile(profile, triggers);
        controller->setDelegate(delegate);
        popover = NS::make<NS::Popover>();
        popover->setBehavior(NS::PopoverBehavior::Semitransient);
        popover->setDelegate(controller);
        popover->setContentViewController(controller);
        popover->showRelativeToRect({{10, 10}, {100, 20}}, window->contentView().get(), NS::RectEdge::MaxX);
        runLoopPasses();
    }
    double listHeight(int rows) const { return controller->sizeForNetworkTriggerCount(rows).height; }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    NS::Ref<NS::Window> window;
    NS::Ref<FWCProfile> work;
    NS::Ref<C> controller;
    NS::Ref<NS::Popover> popover;
};

TEST_F(ProfilePopoverTest, PagesAndSizesFollowTheListAndTheSwitchingPreference)
{
    C::Triggers six;
    for (int i = 0; i < 6; ++i)
        six << makeTrigger(QStringLiteral("net%1").arg(i), 100 * (6 - i));
    show(work, six);
    EXPECT_EQ(controller->stackView()->topView(), controller->networksPage());
    EXPECT_EQ(names(controller->arrangedNetworkTriggers()),
              (QStringList{"net5", "net4", "net3", "net2", "net1", "net0"})) << "most recently joined first";
    const double chrome = controller->pageSize(controller->networksPage()).height - controller->scrollView()->frame().size.height;
    EXPECT_EQ(popover->contentSize().height, 4 * 46 + chrome) << "four rows visible, the rest scroll";
    EXPECT_EQ(controller->scrollView()->verticalScrollElasticity(), NS::ScrollElasticity::None);
    EXPECT_EQ(listHeight(2), 2 * 46 + chrome);
    EXPECT_EQ(listHeight(9), listHeight(4));

    FWCUserDefaults::sharedInstance()->setBool(false, FWAutomaticProfileSwitchingEnabled);
    runLoopPasses();
    EXPECT_EQ(controller->stackView()->topView(), controller->disabledPage());
    EXPECT_EQ(popover->contentSize(), controller->pageSize(controller->disabledPage()));
    FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
    runLoopPasses();
    EXPECT_EQ(controller->stackView()->topView(), controller->networksPage());
}

TEST_F(ProfilePopoverTest, AnEmptyProfileShowsTheNoNetworksPageWithItsText)
{
    const struct {
        const char* name;
        bool withProfile;
        const char* text;
    } cases[] = {
        {"profile", true, "There are no networks assigned to this profile yet."},
        {"no profile", false, "There are no networks assigned yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.withProfile ? work : nullptr, {});
        EXPECT_EQ(controller->stackView()->topView(), controller->noNetworksPage());
        EXPECT_EQ(controller->informationField()->stringValue(), QString::fromUtf8(c.text));
        EXPECT_EQ(popover->contentSize(), controller->pageSize(controller->noNetworksPage()));
        popover->close();
    }
}

TEST_F(ProfilePopoverTest, QuickAdditionsSetTheListOnceWithAllOfThem)
{
    show(work, {});
    const auto a = makeTrigger(QStringLiteral("A"), 10);
    const auto b = makeTrigger(QStringLiteral("B"), 5);
    controller->addNetworkTriggers({a});
    EXPECT_EQ(controller->stackView()->topView(), controller->networksPage()) << "the list page is pushed first";
    EXPECT_TRUE(controller->arrangedNetworkTriggers().isEmpty());
    advance(0.1);
    controller->addNetworkTriggers({b});
    EXPECT_EQ(popover->contentSize().height, listHeight(2)) << "sized for the rows to come";
    advance(0.1);
    EXPECT_TRUE(controller->arrangedNetworkTriggers().isEmpty());
    advance(0.1); // t = 0.3: the first addition is still pushing the page
    EXPECT_TRUE(controller->arrangedNetworkTriggers().isEmpty());
    advance(0.06); // t = 0.36: the second addition's delay has run: it sets the list with both
    EXPECT_EQ(names(controller->arrangedNetworkTriggers()), (QStringList{"B", "A"}));
    EXPECT_EQ(controller->tableView()->numberOfRows(), 2);
    advance(1.0); // the first addition, done pushing, finds nothing new to set
    EXPECT_EQ(names(controller->arrangedNetworkTriggers()), (QStringList{"B", "A"}));
    EXPECT_EQ(controller->tableView()->numberOfRows(), 2);
}

TEST_F(ProfilePopoverTest, ForgettingTheLastNetworkFallsBackToTheNoNetworksPage)
{
    const auto a = makeTrigger(QStringLiteral("A"), 10);
    show(work, {a});
    controller->removeNetworkTriggers({a});
    EXPECT_TRUE(controller->arrangedNetworkTriggers().isEmpty()) << "removals take effect at once";
    EXPECT_EQ(controller->tableView()->numberOfRows(), 0);
    advance(0.26);
    EXPECT_EQ(popover->contentSize(), controller->pageSize(controller->noNetworksPage()));
    EXPECT_EQ(controller->stackView()->topView(), controller->networksPage()) << "the page waits";
    advance(0.5);
    advance(0.5);
    EXPECT_EQ(controller->stackView()->topView(), controller->noNetworksPage());
}

TEST_F(ProfilePopoverTest, TheMapPageStaysWhenItsNetworkIsForgottenUntilTheUserGoesBack)
{
    const auto a = makeTrigger(QStringLiteral("A"), 10);
    auto current = makeTrigger(QStringLiteral("Here"), 1);
    show(work, {a});
    controller->tableView()->selectRowIndexes(NS::IndexSet(0), false);
    controller->infoAction();
    advance(0.5);
    EXPECT_EQ(controller->stackView()->topView(), controller->mapPage());
    EXPECT_EQ(controller->inspectedNetworkTrigger(), a);
    EXPECT_EQ(controller->mapNameField()->stringValue(), QStringLiteral("A"));
    EXPECT_EQ(popover->contentSize(), controller->pageSize(controller->mapPage()));
    // Another network: its recorded location can be deleted, and only when there is one.
    auto item = controller->locationItem();
    item->setAction(QStringLiteral("deleteRefreshNetworkLocationAction:"));
    EXPECT_EQ(item->title(), QStringLiteral("Delete Location Information"));
    EXPECT_EQ(item->tag(), 1);
    EXPECT_EQ(controller->validateMenuItem(item.get()), std::optional<bool>(false));

    controller->removeNetworkTriggers({a});
    advance(2);
    EXPECT_EQ(controller->stackView()->topView(), controller->mapPage());
    controller->backAction();
    advance(0.5);
    advance(0.5);
    advance(0.5);
    EXPECT_EQ(controller->stackView()->topView(), controller->noNetworksPage());
    EXPECT_FALSE(controller->inspectedNetworkTrigger());
}

TEST_F(ProfilePopoverTest, AssigningTheCurrentNetworkAsksWhenItSwitchesElsewhere)
{
    const auto home = makeProfile(QStringLiteral("Home"));
    const struct {
        const char* name;
        bool popoverProfile;
        NS::Ref<FWCProfile> current; // the current network's profile
        bool updates;
        bool noTrigger;
        int button; // -1: no question
        const char* message;
        bool enabled;
        QString after; // behaviour name after, "" unchanged
    } cases[] = {
        {"no trigger", true, nullptr, false, true, -1, nullptr, true, ""},
        {"trigger does nothing", true, nullptr, false, false, -1, nullptr, true, ""},
        {"another profile, assign", true, home, true, false, 0, "The current network is already assigned to another profile", true,
         "Activate “Work”"},
        {"another profile, cancel", true, home, true, false, 1, "The current network is already assigned to another profile", true,
         "Activate “Home”"},
        {"deactivates, assign", true, nullptr, true, false, 0, "The current network is already assigned otherwise", true,
         "Activate “Work”"},
        {"no popover profile", false, home, true, false, 0, "The current network is already assigned to another profile", true,
         "Deactivate Active Profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->calls.clear();
        Script script;
        const auto trigger = c.noTrigger ? nullptr : makeTrigger(QStringLiteral("Café"), 1, c.current, c.updates);
        show(c.popoverProfile ? work : nullptr, {});
        controller->setCanAddNetworkTriggerForCurrentNetworkSignature(true);
        controller->setNetworkTriggerForCurrentNetworkSignature(trigger);
        EXPECT_EQ(controller->assignButton()->isEnabled(), c.enabled);
        if (c.button >= 0)
            script.enqueue(Script::Answer::button(c.button));
        controller->assignCurrentNetworkAction();
        if (c.button < 0) {
            EXPECT_TRUE(script.requests().empty());
            EXPECT_EQ(delegate->calls, QStringList{"add current"});
        } else {
            ASSERT_EQ(script.requests().size(), 1u);
            EXPECT_EQ(script.requests()[0].messageText, QString::fromUtf8(c.message));
            EXPECT_EQ(script.requests()[0].buttons, (QStringList{"Assign", "Cancel"}));
            EXPECT_TRUE(script.requests()[0].informativeText.contains(QStringLiteral("“Café”")));
            EXPECT_TRUE(delegate->calls.isEmpty());
            EXPECT_EQ(trigger->profileSwitchingBehavior()->name(), c.after);
        }
        popover->close();
    }
}

TEST_F(ProfilePopoverTest, TheAssignButtonIsOffWithoutANetworkOrWhenItAlreadyActivatesThisProfile)
{
    show(work, {});
    EXPECT_FALSE(controller->assignButton()->isEnabled()) << "no current network signature";
    controller->setCanAddNetworkTriggerForCurrentNetworkSignature(true);
    EXPECT_TRUE(controller->assignButton()->isEnabled());
    controller->setNetworkTriggerForCurrentNetworkSignature(makeTrigger(QStringLiteral("Office"), 1, work, true));
    EXPECT_FALSE(controller->assignButton()->isEnabled());
    auto item = NS::make<NS::MenuItem>();
    item->setAction(QStringLiteral("assignCurrentNetworkAction:"));
    EXPECT_EQ(controller->validateMenuItem(item.get()), std::optional<bool>(false));
    EXPECT_EQ(item->title(), QStringLiteral("Assign Current Network"));
}

TEST_F(ProfilePopoverTest, TheDeleteKeyForgetsTheSelectedNetworkAndDragsCarryIdentifiers)
{
    const auto a = makeTrigger(QStringLiteral("A"), 10);
    const auto b = makeTrigger(QStringLiteral("B"), 20);
    show(work, {a, b});
    controller->tableView()->deleteAction();
    EXPECT_TRUE(delegate->calls.isEmpty()) << "no row selected";
    controller->tableView()->selectRowIndexes(NS::IndexSet(1), false);
    controller->tableView()->deleteAction();
    EXPECT_EQ(delegate->calls, QStringList{"forget B"});

    auto board = NS::Pasteboard::pasteboardWithUniqueName();
    NS::IndexSet rows;
    rows.addIndex(0);
    rows.addIndex(1);
    EXPECT_EQ(controller->writeRowsWithIndexes(controller->tableView().get(), rows, board.get()), std::optional<bool>(true));
    const QVariantList ids = board->propertyListForType(QStringLiteral("FWCNetworkTriggerPasteboardType")).toList();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_TRUE(NS::isEqualValue(ids[0], a->modelObjectIdentifier()));
    EXPECT_TRUE(NS::isEqualValue(ids[1], b->modelObjectIdentifier()));

    controller->setObjectValue(controller->tableView().get(), QStringLiteral("Office"), nullptr, 0);
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("rename A to Office"));
}

TEST_F(ProfilePopoverTest, AHighlightRequestedBeforeShowingWaitsForThePopover)
{
    const auto a = makeTrigger(QStringLiteral("A"), 10);
    const auto b = makeTrigger(QStringLiteral("B"), 20);
    controller = C::popoverViewControllerWithProfile(work, {a, b});
    controller->highlightNetworkTrigger(b);
    EXPECT_EQ(controller->tableView()->highlightedRow(), FWCNetworkTriggerTableView::NotFound);
    popover = NS::make<NS::Popover>();
    popover->setDelegate(controller);
    popover->setContentViewController(controller);
    popover->showRelativeToRect({{10, 10}, {100, 20}}, window->contentView().get(), NS::RectEdge::MaxX);
    runLoopPasses();
    EXPECT_EQ(controller->tableView()->highlightedRow(), 1);
    controller->highlightNetworkTrigger(makeTrigger(QStringLiteral("elsewhere"), 1));
    EXPECT_EQ(controller->tableView()->highlightedRow(), 1) << "an unlisted network changes nothing";
}

} // namespace

namespace {

TEST_F(ProfilePopoverTest, AFirstCloseRequestDuringARenameOnlyEndsTheRename)
{
    show(work, {makeTrigger(QStringLiteral("A"), 10)});
    auto table = controller->tableView();
    table->selectRowIndexes(NS::IndexSet(0), false);
    table->editColumn(0, 0, nullptr, true);
    ASSERT_EQ(table->editedRow(), 0) << "renaming";
    EXPECT_FALSE(popover->performClose(nullptr));
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_TRUE(delegate->calls.isEmpty()) << "an aborted rename changes no name";
    EXPECT_TRUE(popover->performClose(nullptr));
    EXPECT_FALSE(popover->isShown());
}

} // namespace

namespace {

TEST_F(ProfilePopoverTest, ANetworkJoinedAgainMovesToTheTopAndTheCurrentNetworkIsMarked)
{
    const auto a = makeTrigger(QStringLiteral("A"), 10);
    const auto b = makeTrigger(QStringLiteral("B"), 20);
    const auto c = makeTrigger(QStringLiteral("C"), 30);
    show(work, {a, b, c});
    c->setLastTriggered(QVariant::fromValue(NS::Date::now()));
    controller->reflectModelUpdatesInNetworkTriggers();
    EXPECT_EQ(names(controller->arrangedNetworkTriggers()), (QStringList{"C", "A", "B"}));
    EXPECT_EQ(controller->tableView()->numberOfRows(), 3);

    controller->setNetworkTriggerForCurrentNetworkSignature(b);
    auto cell = NS::make<FWCNetworkTriggerCell>();
    for (long row = 0; row < 3; ++row) {
        controller->willDisplayCell(controller->tableView().get(), cell.get(), nullptr, row);
        EXPECT_EQ(cell->isCurrentNetwork(), row == 2) << row;
    }
}

// --- the map page --------------------------------------------------------------------------------------------------

// Map images are asked for and never answered: the page shows its default picture meanwhile.
class SilentLoader : public FWCMapImageLoader {
public:
    void load(const QUrl&, const QByteArray&, Completion completion) override { pending.push_back(std::move(completion)); }
    std::vector<Completion> pending;
};

// Closes the map's status popover on a key-up, as a key that reaches the popover's window would.
class KeyUpCloser : public NS::View {
public:
    using NS::View::View;
    bool acceptsFirstResponder() override { return true; }
    void keyUp(const NS::Ref<NS::Event>&) override
    {
        if (auto status = map ? map->popover() : nullptr)
            status->close();
    }
    NS::Ref<FWCNetworkTriggerMapViewController> map;
};

class ProfilePopoverMapPage : public ProfilePopoverTest {
protected:
    void SetUp() override
    {
        ProfilePopoverTest::SetUp();
        settings = FWCMapServiceDefaultSettings();
        FWCSetMapServiceSettingsForTesting(&settings);
        loader = std::make_shared<SilentLoader>();
        FWCMapImageLoader::setShared(loader);
        FWCMapImageCache::clearMapImagesForNetworkTriggers({});
        FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingSaveGeoLocation);
        located = makeTrigger(QStringLiteral("Office"), 10, work);
        located->setGeographicLocation(FWGeographicLocation::initWithLatitude(48.2, 16.37, 0, 5, 5, std::nullopt, std::nullopt));
        here = makeTrigger(QStringLiteral("Here"), 1, work);
        unlocated = makeTrigger(QStringLiteral("Cafe"), 20, work);
    }
    void TearDown() override
    {
        if (controller)
            if (auto status = controller->mapViewController()->popover())
                status->close();
        ProfilePopoverTest::TearDown();
        FWCMapImageCache::clearMapImagesForNetworkTriggers({});
        FWCMapImageLoader::setShared(nullptr);
        FWCSetMapServiceSettingsForTesting(nullptr);
    }
    // Opens the map page of a listed network through its row's info button.
    void inspect(const NS::Ref<FWCNetworkTrigger>& trigger)
    {
        controller->tableView()->selectRowIndexes(NS::IndexSet(quint64(controller->arrangedNetworkTriggers().indexOf(trigger))), false);
        controller->tableView()->sendAction(QStringLiteral("infoAction:"), controller);
        advance(0.5);
        ASSERT_EQ(controller->stackView()->topView(), controller->mapPage());
    }
    NS::Ref<NS::MenuItem> gearItem(const QString& action) const
    {
        for (const auto& item : controller->gearMenu()->itemArray())
            if (item->action() == action)
                return item;
        return nullptr;
    }
    // Validates the gear menu as opening it does, then chooses the item.
    bool choose(const QString& action)
    {
        controller->gearMenu()->update();
        auto item = gearItem(action);
        if (!item || !item->isEnabled())
            return false;
        return NS::Application::sharedApplication()->sendAction(item->action(), item->target(), item);
    }

    FWCMapServiceSettings settings;
    std::shared_ptr<SilentLoader> loader;
    NS::Ref<FWCNetworkTrigger> located, here, unlocated;
};

TEST_F(ProfilePopoverMapPage, TheInfoButtonShowsTheNetworkOnThePagesMap)
{
    show(work, {located, here, unlocated});
    controller->setNetworkTriggerForCurrentNetworkSignature(here);
    auto map = controller->mapViewController();
    EXPECT_TRUE(map->view()->isDescendantOf(controller->mapPage().get()));
    EXPECT_TRUE(map->hideHoverButtons());
    EXPECT_EQ(map->mapView()->bottomRoundedCornerRadius(), 5);
    EXPECT_FALSE(map->mapView()->showsBorder());

    inspect(located);
    EXPECT_EQ(map->networkTrigger(), located);
    EXPECT_EQ(controller->mapNameField()->stringValue(), QStringLiteral("Office"));
    EXPECT_FALSE(loader->pending.empty()) << "the page's map asked for the network's image";

    controller->backButton()->performClick(nullptr);
    advance(0.5);
    EXPECT_EQ(controller->stackView()->topView(), controller->networksPage());
    EXPECT_FALSE(controller->inspectedNetworkTrigger());

    inspect(here);
    EXPECT_EQ(map->networkTrigger(), here);
}

TEST_F(ProfilePopoverMapPage, TheGearMenuLeadsToTheNetworksWindowAndActsOnTheLocation)
{
    show(work, {located, here, unlocated});
    controller->setNetworkTriggerForCurrentNetworkSignature(here);

    inspect(located);
    EXPECT_TRUE(choose(QStringLiteral("showNetworkDetailsAction:")));
    EXPECT_TRUE(choose(QStringLiteral("showKnownNetworksAction:")));
    EXPECT_EQ(delegate->calls, (QStringList{"details Office", "networks window"}));
    // Another network's recorded location can be deleted...
    auto item = controller->locationItem();
    EXPECT_EQ(item->title(), QStringLiteral("Delete Location Information"));
    EXPECT_TRUE(choose(QStringLiteral("deleteRefreshNetworkLocationAction:")));
    EXPECT_FALSE(located->geographicLocation());
    // ...and once it is gone, the item is off.
    EXPECT_FALSE(choose(QStringLiteral("deleteRefreshNetworkLocationAction:")));

    controller->backAction();
    advance(0.5);
    inspect(unlocated);
    EXPECT_FALSE(choose(QStringLiteral("deleteRefreshNetworkLocationAction:"))) << "nothing recorded";

    // The current network's location is looked up again.
    controller->backAction();
    advance(0.5);
    inspect(here);
    EXPECT_EQ(item->title(), QStringLiteral("Update Location"));
    EXPECT_EQ(item->tag(), 0);
    EXPECT_TRUE(choose(QStringLiteral("deleteRefreshNetworkLocationAction:")));
    ASSERT_TRUE(here->geographicLocationStatus());
    EXPECT_EQ(here->geographicLocationStatus()->statusCode(), FWGeographicLocationStatus::updateRequestedStatus()->statusCode());
}

TEST_F(ProfilePopoverMapPage, ClosingTheMapsStatusPopoverWithAKeyClosesThePopoverUnlessTheKeyIsEscape)
{
    show(work, {unlocated});
    inspect(unlocated);
    auto map = controller->mapViewController();
    ASSERT_TRUE(map->textOverlay()->showButton());
    ASSERT_TRUE(controller->view()->window());
    auto popoverWindow = std::dynamic_pointer_cast<NS::Window>(controller->view()->window()->shared_from_this());
    ASSERT_TRUE(popoverWindow);
    auto app = NS::Application::sharedApplication();

    // Escape (its key-up) closes the status popover only; another key closes both.
    auto closer = NS::make<KeyUpCloser>(NS::Rect{{0, 0}, {1, 1}});
    closer->map = map;
    controller->mapPage()->addSubview(closer);
    app->setKeyWindow(popoverWindow.get());
    popoverWindow->makeFirstResponder(closer);
    auto keyUp = [&](const QString& characters) {
        return NS::Event::keyEventWithType(NS::EventType::KeyUp, NS::Point{}, 0, NS::Clock::uptime(), popoverWindow,
                                           characters, characters, false, 0);
    };
    map->textOverlay()->button()->performClick(nullptr);
    ASSERT_TRUE(map->popover());
    app->sendEvent(keyUp(QString(QChar(27))));
    EXPECT_FALSE(map->popover());
    EXPECT_TRUE(popover->isShown());

    map->textOverlay()->button()->performClick(nullptr);
    ASSERT_TRUE(map->popover());
    app->sendEvent(keyUp(QStringLiteral("a")));
    EXPECT_FALSE(map->popover());
    EXPECT_FALSE(popover->isShown());
    app->setKeyWindow(nullptr);
}

} // namespace
