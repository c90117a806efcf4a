// The static map of one network trigger, through its view controller: the views follow where the location
// and the map stand (a requested location ends with "Loading Map…", a late image of another trigger is
// dropped), the hover button shows while the pointer is over the map and only when it can do something,
// and the info button opens a transient status popover that a second click closes.
#include "FWCDesktopLocationSettings.h"
#include "ConfigurationTestSupport.h"
#include "FWCMapImageCache.h"
#include "FWCMapService.h"
#include "FWCNetworkTriggerMapViewController.h"
#include "FWCTestTexts.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>

namespace {

class MapControllerLoader : public FWCMapImageLoader {
public:
    void load(const QUrl&, const QByteArray&, Completion completion) override { completions.push_back(std::move(completion)); }
    std::vector<Completion> completions;
};

NS::Ref<FWCNetworkTrigger> mapControllerTrigger(double latitude, double longitude, const FWGeographicLocationStatusRef& status = nullptr)
{
    auto core = NS::make<FWNetworkTrigger>();
    if (!std::isnan(latitude))
        core->setGeographicLocation(FWGeographicLocation::initWithLatitude(latitude, longitude, 0, 5, 5, std::nullopt, std::nullopt));
    else if (status)
        core->setGeographicLocationStatus(status);
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(core);
    return proxy;
}

class TriggerMapController : public fwctest::TextsFixture {
protected:
    static void SetUpTestSuite() { NS::Application::sharedApplication(); }
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        NS::Clock::useVirtualTime(800000000.0);
        settings = FWCMapServiceDefaultSettings();
        FWCSetMapServiceSettingsForTesting(&settings);
        loader = std::make_shared<MapControllerLoader>();
        FWCMapImageLoader::setShared(loader);
        FWCMapImageCache::clearMapImagesForNetworkTriggers({});
        // Locations are saved only while automatic profile switching is on.
        FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingEnabled);
        // A desktop with location settings, whatever desktop runs the test.
        FWCSetDesktopLocationSettingsForTesting(&desktop);
        window = NS::make<NS::Window>(NS::Rect{{0, 0}, {320, 320}}, NS::WindowStyleMaskTitled);
        window->setBackingScaleFactorForTesting(1.0);
        controller = NS::make<FWCNetworkTriggerMapViewController>();
        window->setContentView(controller->view());
    }
    void TearDown() override
    {
        // A window that was ordered in leaves the application's list before Qt ends.
        if (auto popover = controller->popover())
            popover->close();
        window->close();
        controller.reset();
        window.reset();
        FWCMapImageCache::clearMapImagesForNetworkTriggers({});
        FWCMapImageLoader::setShared(nullptr);
        FWCSetMapServiceSettingsForTesting(nullptr);
        FWCSetDesktopLocationSettingsForTesting(nullptr);
        NS::Clock::useRealTime();
        fwctest::TextsFixture::TearDown();
    }
    // The animations of the hover button run to their end.
    void settle()
    {
        NS::Clock::advance(2.0);
        runLoopPasses();
    }
    void hover(bool inside)
    {
        auto event = NS::Event::enterExitEventWithType(inside ? NS::EventType::MouseEntered : NS::EventType::MouseExited,
                                                       NS::Point{10, 10}, 0, 0, window, nullptr);
        ASSERT_FALSE(controller->view()->trackingAreas().empty()) << "the map tracks the pointer";
        auto owner = controller->view()->trackingAreas().front()->owner();
        ASSERT_EQ(owner.get(), controller.get());
        if (inside)
            owner->mouseEntered(event);
        else
            owner->mouseExited(event);
        settle();
    }

    FWCDesktopLocationSettingsForTesting desktop{
        FWCLocationSettingsCommand{QStringLiteral("/usr/bin/gnome-control-center"), {QStringLiteral("location")}}, {}};
    FWCMapServiceSettings settings;
    std::shared_ptr<MapControllerLoader> loader;
    NS::Ref<NS::Window> window;
    NS::Ref<FWCNetworkTriggerMapViewController> controller;
};

TEST_F(TriggerMapController, ARequestedLocationEndsWithLoadingMapSpinnerAndDefaultMap)
{
    controller->setNetworkTrigger(mapControllerTrigger(std::nan(""), 0, FWGeographicLocationStatus::updateRequestedStatus()), false);
    EXPECT_EQ(controller->textOverlay()->text(), QStringLiteral("Loading Map…"));
    EXPECT_FALSE(controller->textOverlay()->showButton());
    EXPECT_TRUE(controller->isUpdatingIndicator()->isAnimating());
    EXPECT_FALSE(controller->defaultMapView()->isHidden());
    EXPECT_TRUE(controller->mapView()->isHidden());
    EXPECT_TRUE(controller->attributionButton()->isHidden());
}

TEST_F(TriggerMapController, TheImageOfAnEarlierTriggerIsDroppedAndTheBoundOneShows)
{
    const auto located = mapControllerTrigger(48.2, 16.37);
    controller->setNetworkTrigger(located, false);
    ASSERT_EQ(loader->completions.size(), 1u);
    EXPECT_EQ(controller->textOverlay()->text(), QStringLiteral("Loading Map…"));

    const auto other = mapControllerTrigger(std::nan(""), 0, FWGeographicLocationStatus::notYetUpdatedStatus());
    controller->setNetworkTrigger(other, false);
    loader->completions[0](solidPNG(320), nullptr);
    EXPECT_TRUE(controller->mapView()->isHidden()) << "the late image is not shown";
    EXPECT_FALSE(controller->defaultMapView()->isHidden());
    EXPECT_EQ(controller->textOverlay()->text(), QStringLiteral("No Geolocation"));
    EXPECT_TRUE(controller->textOverlay()->showButton());
    EXPECT_FALSE(controller->isUpdatingIndicator()->isAnimating());

    // Bound again, the cached image shows at once.
    controller->setNetworkTrigger(located, false);
    EXPECT_EQ(loader->completions.size(), 1u);
    EXPECT_FALSE(controller->mapView()->isHidden());
    EXPECT_TRUE(controller->mapView()->image());
    EXPECT_FALSE(controller->attributionButton()->isHidden());
    EXPECT_TRUE(controller->defaultMapView()->isHidden());
    EXPECT_EQ(controller->textOverlay()->text(), QString());
}

TEST_F(TriggerMapController, TheHoverButtonShowsOnlyOverTheMapAndOnlyWhenItCanAct)
{
    struct Case {
        const char* what;
        NS::Ref<FWCNetworkTrigger> trigger;
        bool current;
        bool shows;
        const char* toolTip;
    };
    const Case cases[] = {
        {"another network without location", mapControllerTrigger(std::nan(""), 0), false, false, ""},
        {"another network with location", mapControllerTrigger(40.7, -74.0), false, true, "Delete Location Information"},
        {"the current network", mapControllerTrigger(std::nan(""), 0), true, true, "Update Location"},
    };
    for (const Case& c : cases) {
        controller->setNetworkTrigger(c.trigger, c.current);
        auto button = controller->updateButton();
        EXPECT_EQ(button->alphaValue(), 0) << c.what << ": hidden while the pointer is away";
        hover(true);
        EXPECT_EQ(button->alphaValue(), c.shows ? 1 : 0) << c.what;
        EXPECT_EQ(button->isEnabled(), c.shows) << c.what;
        if (c.shows)
            EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.toolTip)) << c.what;
        hover(false);
        EXPECT_EQ(button->alphaValue(), 0) << c.what;
    }
    controller->setHideHoverButtons(true);
    hover(true);
    EXPECT_EQ(controller->updateButton()->alphaValue(), 0) << "hidden hover buttons never show";
}

TEST_F(TriggerMapController, DeletingALocationOfAnotherNetworkClearsIt)
{
    const auto trigger = mapControllerTrigger(40.7, -74.0);
    controller->setNetworkTrigger(trigger, false);
    controller->updateButton()->performClick(nullptr);
    EXPECT_TRUE(trigger->geographicLocation()) << "a hidden button does nothing";
    hover(true);
    controller->updateButton()->performClick(nullptr);
    EXPECT_FALSE(trigger->geographicLocation());
    ASSERT_TRUE(trigger->geographicLocationStatus());
    EXPECT_EQ(trigger->geographicLocationStatus()->statusCode(), 2);
    EXPECT_EQ(controller->textOverlay()->text(), QStringLiteral("No Geolocation"));
}

TEST_F(TriggerMapController, TheInfoButtonOpensATransientPopoverThatASecondClickCloses)
{
    window->makeKeyAndOrderFront(nullptr);
    FWCUserDefaults::sharedInstance()->setBool(true, FWAutomaticProfileSwitchingSaveGeoLocation);
    controller->setNetworkTrigger(mapControllerTrigger(std::nan(""), 0, FWGeographicLocationStatus::notYetUpdatedStatus()), false);
    ASSERT_TRUE(controller->textOverlay()->showButton());
    controller->textOverlay()->button()->performClick(nullptr);
    auto popover = controller->popover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->behavior(), NS::PopoverBehavior::Transient);
    auto status = controller->mapStatusViewController();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->content().titleKey, QStringLiteral("notYetUpdated_Title"));
    EXPECT_GE(status->view()->frame().size.height, 88);
    EXPECT_GE(popover->contentSize().height, 88);

    controller->textOverlay()->button()->performClick(nullptr);
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(controller->popover());
    EXPECT_FALSE(controller->mapStatusViewController());
}

TEST_F(TriggerMapController, StatusPopoverTextsAndHeightFollowTheStatus)
{
    struct Case {
        int code;
        bool saveLocations;
        int authorization;
        const char* title;
        bool button;
        bool desktopHasSettings = true;
        const char* additionalKey = nullptr; // checked when given
    };
    const Case cases[] = {
        {4, true, 1, "notYetUpdated_Title", false},
        {9, true, 1, "generalUpdateError_Title", false},
        {6, true, 2, "unavailable_LocationServicesDisabled_Title", true, true, "LocationServicesDisabled_AdditionalDescription"},
        {7, false, 3, "unavailable_LocationServicesDenied_Title", true},
        // A desktop without location settings: the popover says where they are set up, and offers no button
        // that would open nothing; the app's own preferences are still offered.
        {6, true, 2, "unavailable_LocationServicesDisabled_Title", false, false,
         "LocationServicesDisabled_NoDesktopSettings_AdditionalDescription"},
        {7, true, 3, "unavailable_LocationServicesDenied_Title", false, false,
         "LocationServicesDenied_NoDesktopSettings_AdditionalDescription"},
        {7, false, 3, "unavailable_LocationServicesDenied_Title", true, false, "SaveLocationDisabled_AdditionalDescription"},
    };
    const FWCDesktopLocationSettingsForTesting noSettings{std::nullopt, {}};
    for (const Case& c : cases) {
        FWCSetDesktopLocationSettingsForTesting(c.desktopHasSettings ? &desktop : &noSettings);
        FWCUserDefaults::sharedInstance()->setBool(c.saveLocations, FWAutomaticProfileSwitchingSaveGeoLocation);
        FWCUserDefaults::sharedInstance()->setValueForKey(QVariant(c.authorization), FWLocationServicesAuthorizationStatus);
        auto status = NS::make<FWCNetworkTriggerMapStatusViewController>();
        status->initWithGeographicsLocationStatus(FWGeographicLocationStatus::statusWithCode(c.code));
        EXPECT_EQ(status->content().titleKey, QString::fromUtf8(c.title)) << c.code;
        EXPECT_EQ(!status->actionButton()->isHidden(), c.button) << c.code;
        EXPECT_GE(status->view()->frame().size.height, 88) << c.code;
        EXPECT_TRUE(status->textField()->stringValue().startsWith(status->content().title())) << c.code;
        if (c.additionalKey)
            EXPECT_EQ(status->content().additionalDescriptionKey, QString::fromUtf8(c.additionalKey)) << c.code;
    }
    FWCSetDesktopLocationSettingsForTesting(&desktop);
}

TEST(DesktopLocationSettings, OnlyGnomeWithItsSettingsProgramHasAPageToOpen)
{
    struct Case {
        const char* desktop;
        bool installed;
        bool page;
    };
    const Case cases[] = {
        {"GNOME", true, true},   {"ubuntu:GNOME", true, true}, {"gnome", true, true},
        {"GNOME", false, false}, {"KDE", true, false},         {"XFCE", true, false},
        {"", true, false},       {"GNOME-Flashback:GNOME", true, true},
    };
    for (const Case& c : cases) {
        QStringList asked;
        const auto command = FWCLocationSettingsCommandForDesktop(QString::fromUtf8(c.desktop), [&](const QString& program) {
            asked << program;
            return c.installed ? QStringLiteral("/usr/bin/") + program : QString();
        });
        EXPECT_EQ(command.has_value(), c.page) << c.desktop;
        if (command)
            EXPECT_EQ(*command, (FWCLocationSettingsCommand{QStringLiteral("/usr/bin/gnome-control-center"), {QStringLiteral("location")}}))
                << c.desktop;
    }
}

TEST_F(TriggerMapController, ThePopoversPreferencesButtonLeadsToTheProfileSwitchingPane)
{
    QStringList actions;
    const FWCNetworkTriggerMapViewController::Actions recorder{
        [&] { actions << QStringLiteral("system location settings"); },
        [&](const QString& pane) { actions << QStringLiteral("pane ") + pane; },
        [&] { actions << QStringLiteral("rules"); }};
    FWCNetworkTriggerMapViewController::setActionsForTesting(&recorder);
    window->makeKeyAndOrderFront(nullptr);
    FWCUserDefaults::sharedInstance()->setBool(false, FWAutomaticProfileSwitchingSaveGeoLocation);
    FWCUserDefaults::sharedInstance()->setValueForKey(QVariant(3), FWLocationServicesAuthorizationStatus);
    controller->setNetworkTrigger(mapControllerTrigger(std::nan(""), 0, FWGeographicLocationStatus::statusWithCode(7)), false);
    controller->textOverlay()->button()->performClick(nullptr);
    ASSERT_TRUE(controller->mapStatusViewController());
    EXPECT_EQ(controller->mapStatusViewController()->content().buttonTitleKey, QStringLiteral("OpenFWPreferences"));
    controller->mapStatusViewController()->actionButton()->performClick(nullptr);
    EXPECT_FALSE(controller->popover()) << "the popover closes first";
    EXPECT_TRUE(actions.isEmpty()) << "the action runs on the next pass";
    runLoopPasses();
    EXPECT_EQ(actions, (QStringList{QStringLiteral("system location settings"), QStringLiteral("pane profileswitching")}));
    FWCNetworkTriggerMapViewController::setActionsForTesting(nullptr);
}

} // namespace
