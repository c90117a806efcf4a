// The static map of one network trigger without views: what it shows while a location is determined and a
// map loads, images that arrive too late, the hover button, the update button's two meanings; and the
// location status popover's texts, layout and button actions.
#include "ConfigurationTestSupport.h"
#include "FWCMapImageCache.h"
#include "FWCMapService.h"
#include "FWCNetworkTriggerMapModel.h"
#include "FWCTestTexts.h"

#include "foundation/Clock.h"

#include <gtest/gtest.h>

namespace {

// A loader that keeps each request until the test answers it.
class ScriptedLoader : public FWCMapImageLoader {
public:
    struct Request {
        QUrl url;
        Completion completion;
    };
    void load(const QUrl& url, const QByteArray&, Completion completion) override
    {
        requests.push_back({url, std::move(completion)});
    }
    std::vector<Request> requests;
};

NS::Ref<FWCNetworkTrigger> makeTrigger(double latitude, double longitude,
                                       const FWGeographicLocationStatusRef& status = nullptr)
{
    auto core = NS::make<FWNetworkTrigger>();
    if (!std::isnan(latitude))
        core->setGeographicLocation(
            FWGeographicLocation::initWithLatitude(latitude, longitude, 0, 5, 5, std::nullopt, std::nullopt));
    else if (status)
        core->setGeographicLocationStatus(status);
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(core);
    return proxy;
}

class FWCNetworkTriggerMapModelTest : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        fwctest::TextsFixture::SetUp();
        NS::Clock::useVirtualTime(800000000.0);
        settings = FWCMapServiceDefaultSettings();
        FWCSetMapServiceSettingsForTesting(&settings);
        loader = std::make_shared<ScriptedLoader>();
        FWCMapImageLoader::setShared(loader);
        model = NS::make<FWCNetworkTriggerMapModel>();
        model->changed = [this] { overlays << model->overlayTextKey(); };
    }
    void TearDown() override
    {
        model.reset();
        FWCMapImageLoader::setShared(nullptr);
        FWCSetMapServiceSettingsForTesting(nullptr);
        NS::Clock::useRealTime();
        fwctest::TextsFixture::TearDown();
    }

    FWCMapServiceSettings settings;
    std::shared_ptr<ScriptedLoader> loader;
    NS::Ref<FWCNetworkTriggerMapModel> model;
    QStringList overlays;
};

TEST_F(FWCNetworkTriggerMapModelTest, ARequestedLocationShowsDeterminingThenLoadingWithSpinnerAndDefaultMap)
{
    model->setNetworkTrigger(makeTrigger(std::nan(""), 0, FWGeographicLocationStatus::updateRequestedStatus()), false);
    EXPECT_EQ(overlays.value(0), QStringLiteral("Determining Location…"));
    EXPECT_EQ(model->overlayTextKey(), QStringLiteral("Loading Map…"));
    EXPECT_FALSE(model->overlayShowsButton());
    EXPECT_TRUE(model->spinnerRunning());
    EXPECT_FALSE(model->mapImage());
    EXPECT_TRUE(loader->requests.empty());
}

TEST_F(FWCNetworkTriggerMapModelTest, StatusCodesDecideTheOverlayOfATriggerWithoutLocation)
{
    struct Case {
        int code;
        const char* overlay;
        bool button, spinner;
    };
    const Case cases[] = {
        {0, "No Geolocation", true, false}, {2, "No Geolocation", true, false}, {3, "Loading Map…", false, true},
        {4, "Loading Map…", false, true},   {5, "No Geolocation", true, false}, {7, "No Geolocation", true, false},
        {9, "No Geolocation", true, false},
    };
    for (const Case& c : cases) {
        model->setNetworkTrigger(makeTrigger(std::nan(""), 0, FWGeographicLocationStatus::statusWithCode(c.code)), false);
        EXPECT_EQ(model->overlayTextKey(), QString::fromUtf8(c.overlay)) << c.code;
        EXPECT_EQ(model->overlayShowsButton(), c.button) << c.code;
        EXPECT_EQ(model->spinnerRunning(), c.spinner) << c.code;
    }
    // The status changes later: the same handlers run again.
    const auto trigger = makeTrigger(std::nan(""), 0, FWGeographicLocationStatus::notYetUpdatedStatus());
    model->setNetworkTrigger(trigger, false);
    trigger->setGeographicLocationStatus(FWGeographicLocationStatus::isUpdatingStatus());
    EXPECT_EQ(model->overlayTextKey(), QStringLiteral("Loading Map…"));
    EXPECT_TRUE(model->spinnerRunning());
    trigger->setGeographicLocationStatus(FWGeographicLocationStatus::updateFailedStatus());
    EXPECT_EQ(model->overlayTextKey(), QStringLiteral("No Geolocation"));
    EXPECT_FALSE(model->spinnerRunning());
}

TEST_F(FWCNetworkTriggerMapModelTest, ImagesAreShownForTheBoundTriggerOnlyAndCachedForTheNextTime)
{
    const auto first = makeTrigger(48.2, 16.37);
    model->setNetworkTrigger(first, false);
    EXPECT_EQ(model->overlayTextKey(), QStringLiteral("Loading Map…"));
    ASSERT_EQ(loader->requests.size(), 1u);

    // Another trigger is bound before the image arrives: the late image changes nothing.
    model->setNetworkTrigger(makeTrigger(std::nan(""), 0, FWGeographicLocationStatus::isUpdatingStatus()), false);
    const QString overlayBefore = model->overlayTextKey();
    loader->requests[0].completion(solidPNG(320), nullptr);
    EXPECT_FALSE(model->mapImage());
    EXPECT_EQ(model->overlayTextKey(), overlayBefore);
    EXPECT_TRUE(model->spinnerRunning());

    // The image is cached all the same: binding the first trigger again shows it at once.
    model->setNetworkTrigger(first, false);
    EXPECT_EQ(loader->requests.size(), 1u);
    ASSERT_TRUE(model->mapImage());
    EXPECT_TRUE(model->overlayTextKey().isEmpty());
    EXPECT_FALSE(model->spinnerRunning());
    EXPECT_FALSE(model->mapLoadingErrorOccurred());

    // A failed download for the bound trigger.
    model->setNetworkTrigger(makeTrigger(1.5, 2.5), false);
    ASSERT_EQ(loader->requests.size(), 2u);
    loader->requests[1].completion(QByteArray("not an image"), nullptr);
    EXPECT_FALSE(model->mapImage());
    EXPECT_TRUE(model->mapLoadingErrorOccurred());
    EXPECT_EQ(model->overlayTextKey(), QStringLiteral("Error Loading Map"));
    EXPECT_TRUE(model->overlayShowsButton());
}

TEST_F(FWCNetworkTriggerMapModelTest, HoverButtonAndUpdateButton)
{
    struct Case {
        const char* what;
        NS::Ref<FWCNetworkTrigger> trigger;
        bool current, hide;
        FWCNetworkTriggerMapModel::HoverButton button;
    };
    using HB = FWCNetworkTriggerMapModel::HoverButton;
    const Case cases[] = {
        {"no trigger", nullptr, false, false, HB::Hidden},
        {"current network", makeTrigger(std::nan(""), 0), true, false, HB::UpdateLocation},
        {"located other network", makeTrigger(3, 4), false, false, HB::DeleteLocation},
        {"other network without location", makeTrigger(std::nan(""), 0), false, false, HB::Hidden},
        {"hidden by the owner", makeTrigger(3, 4), true, true, HB::Hidden},
    };
    for (const Case& c : cases) {
        model->setHideHoverButtons(c.hide);
        model->setNetworkTrigger(c.trigger, c.current);
        EXPECT_EQ(model->hoverButton(), c.button) << c.what;
    }
    model->setHideHoverButtons(false);
    model->setNetworkTrigger(makeTrigger(3, 4), false);
    EXPECT_EQ(model->hoverButtonImageName(), QStringLiteral("RemoveLocationTemplate"));
    EXPECT_EQ(model->hoverButtonToolTip(), QStringLiteral("Delete Location Information"));

    // Another network: its location is deleted.
    const auto other = makeTrigger(3, 4);
    model->setNetworkTrigger(other, false);
    model->updateButtonClicked(nullptr, {});
    EXPECT_FALSE(other->geographicLocation());
    EXPECT_EQ(other->geographicLocationStatus()->statusCode(), 2);
    EXPECT_EQ(model->overlayTextKey(), QStringLiteral("No Geolocation"));

    // The current network: the owner is told, the cache pruned to all triggers, the location requested.
    const auto current = makeTrigger(48.2, 16.37);
    const auto kept = makeTrigger(40.7, -74.0);
    for (const auto& t : {current, kept})
        ASSERT_TRUE(FWCMapImageCache::storeCachedMapImage(FWCMapImageCache::imageFromData(solidPNG(8), false, true),
                                                          t->geographicLocation().get(), false));
    model->setNetworkTrigger(current, true);
    QList<NS::Ref<FWCNetworkTrigger>> told;
    model->updateButtonClicked([&](const NS::Ref<FWCNetworkTrigger>& t) {
        told << t;
        t->setGeographicLocation(nullptr); // as the networks list does for the selected triggers
    }, QList<NS::Ref<FWCNetworkTrigger>>{current, kept});
    EXPECT_EQ(told, (QList<NS::Ref<FWCNetworkTrigger>>{current}));
    EXPECT_EQ(current->geographicLocationStatus()->statusCode(), 3);
    EXPECT_FALSE(FWCMapImageCache::cachedMapImageForLocation(
        FWGeographicLocation::initWithLatitude(48.2, 16.37, 0, 0, 0, std::nullopt, std::nullopt).get(), false));
    EXPECT_TRUE(FWCMapImageCache::cachedMapImageForLocation(kept->geographicLocation().get(), false));
    EXPECT_EQ(model->overlayTextKey(), QStringLiteral("Loading Map…"));
    EXPECT_TRUE(model->spinnerRunning());
}

TEST_F(FWCNetworkTriggerMapModelTest, StatusPopoverTexts)
{
    struct Case {
        int code;
        bool save;
        int authorization;
        const char* base;
        const char* additional;
        const char* button;
    };
    const Case cases[] = {
        {0, true, 1, "generalUpdateError", "UpdatesNextTime_AdditionalDescription", ""},
        {1, true, 1, "available", "UpdatesNextTime_AdditionalDescription", ""},
        {2, true, 1, "notYetUpdated", "UpdatesNextTime_AdditionalDescription", ""},
        {3, true, 1, "updateRequested", "UpdatesNextTime_AdditionalDescription", ""},
        {4, true, 1, "notYetUpdated", "UpdatesNextTime_AdditionalDescription", ""},
        {5, true, 1, "unavailable_FeatureDisabled", "UpdatesNextTime_AdditionalDescription", ""},
        {6, true, 2, "unavailable_LocationServicesDisabled", "LocationServicesDisabled_AdditionalDescription",
         "OpenSystemPreferences"},
        {7, true, 3, "unavailable_LocationServicesDenied", "LocationServicesDenied_AdditionalDescription",
         "OpenSystemPreferences"},
        {8, false, 3, "generalUpdateError", "SaveLocationDisabled_AdditionalDescription", "OpenFWPreferences"},
        {9, false, 1, "generalUpdateError", "SaveLocationDisabled_AdditionalDescription", "OpenFWPreferences"},
        {12, true, 1, "available", "UpdatesNextTime_AdditionalDescription", ""},
    };
    for (const Case& c : cases) {
        const FWCMapStatusContent content = FWCMapStatusContentForLocationStatus(c.code, c.save, c.authorization);
        EXPECT_EQ(content.titleKey, QString::fromLatin1(c.base) + QStringLiteral("_Title")) << c.code;
        EXPECT_EQ(content.description(), QString::fromLatin1(c.base) + QStringLiteral("_Description\n\r") +
                                             QString::fromLatin1(c.additional))
            << c.code;
        EXPECT_EQ(content.buttonTitleKey, QString::fromLatin1(c.button)) << c.code;
        EXPECT_EQ(content.buttonTag, 0);
    }
    const FWCMapStatusContent failure = FWCMapStatusContentForMapLoadingError();
    EXPECT_EQ(failure.titleKey, QStringLiteral("MapLoadingProblem_Title"));
    EXPECT_EQ(failure.buttonTitleKey, QStringLiteral("SearchForRules"));
    EXPECT_EQ(failure.buttonTag, 1);

    struct Action {
        int authorization;
        bool save, system, preferences;
    };
    for (const Action& a : {Action{1, false, false, true}, Action{2, false, true, true}, Action{3, false, true, true},
                            Action{3, true, true, false}, Action{0, true, false, false}}) {
        const FWCMapStatusPreferencesActions actions = FWCMapStatusOpenPreferencesActions(a.authorization, a.save);
        EXPECT_EQ(actions.openSystemLocationSettings, a.system) << a.authorization;
        EXPECT_EQ(actions.showProfileSwitchingPreferences, a.preferences) << a.authorization;
    }
}

TEST_F(FWCNetworkTriggerMapModelTest, StatusPopoverLayoutIsNeverLowerThan88Points)
{
    const NS::Rect field{{49, 30}, {200, 50}};
    const NS::Rect button{{0, 12}, {80, 21}};
    const FWCMapStatusLayout small = FWCMapStatusPopoverLayout(NS::Size{120, 14}, field, false, button, 60);
    EXPECT_EQ(small.viewSize, (NS::Size{218, 88}));
    EXPECT_EQ(small.textFrame.origin.y, 20);
    EXPECT_EQ(small.textFrame.size.height, 14);
    const FWCMapStatusLayout withButton = FWCMapStatusPopoverLayout(NS::Size{200, 60}, field, true, button, 60);
    EXPECT_EQ(withButton.viewSize, (NS::Size{298, 131}));
    EXPECT_EQ(withButton.buttonFrame, (NS::Rect{{298 - 76 - 12, 12}, {76, 21}}));
    EXPECT_EQ(withButton.textFrame, field);
}

} // namespace
