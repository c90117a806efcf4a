// The configuration app started as its program starts it (FWCConfigurationMain: its application object, its
// delegate, the main menu, the launch road and the run loop; the shipped bundle and texts), on a daemon
// session served in the test's own process, and used as a person uses it. What the start gives the
// application is what these rest on: closing the last window asks and then quits; the preferences' profile
// for other networks offers the document's profiles; the map of the networks window reaches the document
// (its status popover's "Show Rules" filters the rules window; "Update Location" keeps the map images of
// the other networks).

#include "FWCConfigurationMain.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCMapImageCache.h"
#include "FWCMapService.h"
#include "FWCNetworkTriggerMapViewController.h"
#include "FWCNetworkWindowController.h"
#include "FWCNetworksListViewController.h"
#include "FWCPreferencesController.h"
#include "FWCRulesWindowController.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RunLoopPasses.h"
#include "SystemFilesFixture.h"

#include "FWAuthorizationRights.h"
#include "FWDaemonProxy.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"
#include "FWSharedNotificationNames.h"
#include "QVLocalizationPrivate.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Popover.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/SearchField.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace {

using fwtest::Role;
using fwtest::WindowUser;

const quint64 kStartHome = 9301, kStartWork = 9302, kStartHere = 9401, kStartThere = 9402;
const char* kHereRouter = "0:1b:63:e";

// Two profiles, and two located networks: the one the computer is on ("Here") and another ("There").
QList<NS::Ref<FWModelObject>> startFixture()
{
    QList<NS::Ref<FWModelObject>> objects{storedProfileNamed(kStartHome, QStringLiteral("Home")),
                                          storedProfileNamed(kStartWork, QStringLiteral("Work"))};
    const struct {
        quint64 base;
        const char* name;
        const char* router;
        double latitude, longitude;
    } networks[] = {{kStartHere, "Here", kHereRouter, 48.2, 16.37}, {kStartThere, "There", "0:1b:63:f", 40.7, -74.0}};
    for (const auto& network : networks) {
        auto trigger = storedNetworkTrigger(network.base, QString::fromLatin1(network.name), QString::fromLatin1(network.router),
                                            kStartHome);
        trigger->setGeographicLocation(FWGeographicLocation::initWithLatitude(network.latitude, network.longitude, 0, 5, 5,
                                                                              std::nullopt, std::nullopt));
        objects << trigger;
    }
    return objects;
}

// The map service as a network that refuses every request.
class UnreachableMapService : public FWCMapImageLoader {
public:
    void load(const QUrl&, const QByteArray&, Completion completion) override
    {
        NS::RunLoop::main()->perform({NS::RunLoopCommonModes}, [completion] {
            completion(QByteArray(), NS::Error::errorWithDomain(QStringLiteral("NSURLErrorDomain"), -1004));
        });
    }
};

class ConfigurationStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start makes the application itself, as the program does.
        NS::Application::resetSharedApplicationForTesting();
        NS::Clock::useVirtualTime(800000000.0);
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FWC_SHIPPED_BUNDLE)));
        texts.emplace(QStringLiteral(FWC_SHIPPED_BUNDLE), QStringLiteral("Configuration"));
        (void)FWCRulesWindowController::classInfo();
        (void)FWCNetworkWindowController::classInfo(); // the program carries the networks window's class
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = startFixture();
        session->signature = wiredNetworkSignature(QString::fromLatin1(kHereRouter));
        FWSetDaemonProxyForTesting(session);
        authority = std::make_shared<FWScriptedAuthorizationBackend>();
        FWSetAuthorizationBackend(authority);
        mapSettings = FWCMapServiceDefaultSettings();
        FWCSetMapServiceSettingsForTesting(&mapSettings);
        FWCMapImageLoader::setShared(std::make_shared<UnreachableMapService>());
        const auto shared = FWCUserDefaults::sharedInstance();
        shared->setBool(true, FWAllowPreferencesEditing);
        shared->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        shared->setBool(true, QStringLiteral("AllowProfileSwitching"));
        shared->setBool(true, FWAutomaticProfileSwitchingEnabled);
        shared->setObject(QVariant(), FWAutomaticProfileSwitchingDefaultProfile);
    }
    void TearDown() override
    {
        if (const auto app = NS::Application::sharedApplicationIfExists()) {
            for (const auto& w : app->windows())
                if (w->isVisible())
                    w->orderOut(nullptr);
            app->setTerminationHandler({});
        }
        FWCPreferencesController::resetSharedInstanceForTesting();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWCMapImageCache::clearMapImagesForNetworkTriggers({});
        FWCMapImageLoader::setShared(nullptr);
        FWCSetMapServiceSettingsForTesting(nullptr);
        FWResetDaemonProxyForTesting();
        FWSetAuthorizationBackend(nullptr);
        texts.reset();
        NS::Bundle::setMainBundle(nullptr);
        NS::Application::resetSharedApplicationForTesting();
        NS::Clock::useRealTime();
    }

    // Starts the app as its program does and runs `person` once the launch has shown the rules window; the
    // run ends when the app terminates (the test's stand-in for the process's exit), else after `person`.
    void start(const std::function<void()>& person)
    {
        FWCConfigurationMainOptions options;
        options.completeHooks = [this, person](FWCAppDelegate::Hooks& hooks) {
            // The welcome page was seen (the app's own preferences, whose domain the start has named): the
            // rules window is what the launch shows.
            NS::UserDefaults::standardUserDefaults()->setInteger(1000000, QStringLiteral("LastShownWelcomeWindowVersion"));
            hooks.openURL = [this](const QString& url) { opened << url; };
            hooks.restartComputer = [] { ADD_FAILURE() << "the computer restarts"; };
            const auto app = NS::Application::sharedApplication();
            app->setTerminationHandler([this, app] {
                terminated = true;
                app->stop(nullptr);
            });
            // The person acts once the app runs, as an event the app handles: what the window system queues
            // meanwhile reaches the app as it does a person's input.
            constexpr short personActs = 4711;
            monitor = app->addLocalMonitorForEventsMatchingMask(
                NS::eventMaskFromType(NS::EventType::ApplicationDefined), [this, person, app](const NS::Ref<NS::Event>& event) {
                    if (event->subtype() != personActs)
                        return event;
                    app->removeMonitor(monitor);
                    actAsThePerson(person);
                    if (!terminated)
                        app->stop(nullptr);
                    return NS::Ref<NS::Event>();
                });
            app->postEvent(NS::Event::otherEventWithType(NS::EventType::ApplicationDefined, NS::ZeroPoint, 0, 0, nullptr,
                                                         personActs, 0, 0),
                           false);
        };
        EXPECT_EQ(FWCConfigurationMain(options), 0);
    }
    // The rules window the launch showed, as a person finds it on the screen.
    void actAsThePerson(const std::function<void()>& person)
    {
        for (const auto& w : NS::Application::sharedApplication()->orderedWindows())
            if (auto controller = w->isVisible() ? dynamic_cast<FWCRulesWindowController*>(w->windowController()) : nullptr)
                rules = std::static_pointer_cast<FWCRulesWindowController>(controller->self());
        if (rules)
            person();
        else
            ADD_FAILURE() << "the launch showed no rules window";
    }
    NS::Ref<FWCDocument> document() const { return std::dynamic_pointer_cast<FWCDocument>(rules->document()); }
    // Lets the app finish what a person's action started (its timers on the virtual clock included).
    static void settle()
    {
        runLoopPasses();
        NS::Clock::advance(1);
        runLoopPasses();
    }

    fwtest::PrivateRoot root; // the app's preferences, sockets and caches
    std::optional<QVShippedTextsForTesting> texts;
    NS::Ref<ModelDaemonSession> session;
    std::shared_ptr<FWScriptedAuthorizationBackend> authority;
    FWCMapServiceSettings mapSettings;
    NS::Ref<FWCRulesWindowController> rules;
    QStringList opened;
    NS::Application::ObserverId monitor = 0;
    bool terminated = false;
};

} // namespace

// The title bar's close button on the only window: the termination alert, then the app quits.
TEST_F(ConfigurationStartTest, ClosingTheLastWindowAsksAndThenQuits)
{
    start([this] {
        const auto window = rules->window();
        WindowUser person(window);
        NS::ScriptedResponder script; // answers the termination alert
        person.click(window->standardWindowButton(NS::WindowButton::Close));
        settle();
        EXPECT_FALSE(window->isVisible());
        ASSERT_FALSE(script.requests().empty()) << "closing the last window asked nothing";
        EXPECT_TRUE(script.requests().back().messageText.contains(QStringLiteral("Ferrowall")))
            << script.requests().back().messageText.toStdString();
        EXPECT_TRUE(terminated) << "the app runs on without a window";
    });
    EXPECT_TRUE(terminated);
}

// Preferences, opened from the menu bar: the Profile Switching pane's pop-up offers the document's profiles,
// and the one chosen is what the shared preferences store.
TEST_F(ConfigurationStartTest, TheProfileForOtherNetworksOffersTheDocumentsProfiles)
{
    start([this] {
        WindowUser person(rules->window());
        ASSERT_TRUE(person.chooseMenuItem(QStringLiteral("Ferrowall Configuration"), QStringLiteral("Preferences…")));
        settle();
        const auto preferences = FWCPreferencesController::sharedInstance();
        ASSERT_TRUE(preferences->window()->isVisible());
        WindowUser inPreferences(preferences->window());
        inPreferences.click(inPreferences.toolbarItem(QStringLiteral("Profile Switching")));
        settle();
        const auto popUp = preferences->defaultProfilePopUpButton();
        const QString none = QStringLiteral("None (keep the active profile)");
        EXPECT_EQ(popUp->itemTitles(), (QStringList{none, "Home", "Work"}));
        ASSERT_TRUE(inPreferences.chooseFromMenuOf(popUp, QStringLiteral("Work")));
        settle();
        EXPECT_EQ(FWCUserDefaults::sharedInstance()->integerForKey(FWAutomaticProfileSwitchingDefaultProfile), qint64(kStartWork));
    });
}

// The networks window from the Window menu: the map of a network whose map cannot be loaded says so, and
// its popover's "Show Rules" shows the rules window searching for the app's own rules; the current network's
// "Update Location" drops the maps no network shows, never the other networks' maps.
TEST_F(ConfigurationStartTest, TheNetworksMapReachesTheDocument)
{
    start([this] {
        // The other network's map is in the cache, as is one that no network shows any more.
        const auto located = [](double latitude, double longitude) {
            return FWGeographicLocation::initWithLatitude(latitude, longitude, 0, 5, 5, std::nullopt, std::nullopt);
        };
        for (const auto& place : {located(40.7, -74.0), located(-33.9, 151.2)})
            ASSERT_TRUE(FWCMapImageCache::storeCachedMapImage(FWCMapImageCache::imageFromData(solidPNG(16), false, true),
                                                              place.get(), false));
        WindowUser person(rules->window());
        ASSERT_TRUE(person.chooseMenuItem(QStringLiteral("Window"), QStringLiteral("Networks")));
        settle();
        NS::Ref<FWCNetworkWindowController> networks;
        for (const auto& c : document()->windowControllers())
            if (auto n = std::dynamic_pointer_cast<FWCNetworkWindowController>(c))
                networks = n;
        ASSERT_TRUE(networks && networks->window()->isVisible());
        const auto list = networks->networksListViewController();
        const auto table = list->tableView();
        const auto map = list->mapViewController();
        WindowUser inNetworks(networks->window());
        // Clicks the rows' names until the network is the one selected (the list's order is its own).
        const auto clickRow = [&](const QString& name) {
            const long nameColumn = table->columnWithIdentifier(QStringLiteral("name"));
            for (long row = 0; row < table->numberOfRows(); ++row) {
                const NS::Rect cell = table->convertRectToView(table->frameOfCellAtColumn(nameColumn, row), nullptr);
                NS::Clock::advance(5); // a click of its own
                inNetworks.clickAt(NS::makePoint(NS::NSMidX(cell), NS::NSMidY(cell)));
                settle();
                const auto selected = networks->selectedNetworkTriggers();
                if (selected.size() == 1 && selected.first()->displayName() == name)
                    return true;
            }
            return false;
        };

        // "Here" cannot load its map: the overlay's button opens the popover, whose action shows the rules.
        ASSERT_TRUE(clickRow(QStringLiteral("Here")));
        const auto info = map->textOverlay()->button();
        ASSERT_TRUE(info && !info->isHidden()) << "the map says it could not be loaded";
        NS::Clock::advance(5);
        inNetworks.click(std::dynamic_pointer_cast<NS::View>(info->self()));
        settle();
        const auto popover = map->popover();
        ASSERT_TRUE(popover && popover->isShown());
        const auto content = popover->contentViewController()->view();
        WindowUser inPopover(std::dynamic_pointer_cast<NS::Window>(content->window()->self()));
        inPopover.click(Role::Button, QStringLiteral("Show Rules"));
        settle();
        EXPECT_TRUE(rules->window()->isVisible());
        const auto search = std::dynamic_pointer_cast<NS::Control>(WindowUser(rules->window()).find(Role::SearchField));
        ASSERT_TRUE(search);
        EXPECT_EQ(search->stringValue(), QStringLiteral("Ferrowall Configuration")) << "the rules window searches for the app's rules";

        // "Update Location" of the current network: the other network's map stays, the unused one goes.
        NS::Clock::advance(5);
        networks->window()->makeKeyAndOrderFront(nullptr);
        settle();
        const auto update = map->updateButton();
        inNetworks.hover(NS::makePoint(2, 2)); // away from the map, then onto its button
        inNetworks.hover(update->convertPointToView(NS::makePoint(NS::NSMidX(update->bounds()), NS::NSMidY(update->bounds())), nullptr));
        settle();
        ASSERT_EQ(update->toolTip(), QStringLiteral("Update Location"));
        ASSERT_EQ(update->alphaValue(), 1) << "the button shows under the pointer";
        inNetworks.click(update);
        settle();
        EXPECT_TRUE(FWCMapImageCache::cachedMapImageForLocation(located(40.7, -74.0).get(), false))
            << "the other network's map was dropped";
        EXPECT_FALSE(FWCMapImageCache::cachedMapImageForLocation(located(-33.9, 151.2).get(), false));
    });
}
