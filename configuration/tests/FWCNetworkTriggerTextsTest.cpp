// What the app shows and stores for a network trigger: the description lines (with the German tab stops),
// the postal address, the profile-switching behaviour through the store's write and read hooks, and copies.
#include "FWCNetworkTriggerDescription.h"
#include "FWCTestTexts.h"

#include "QVLocalizationPrivate.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "foundation/Bundle.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

NS::Ref<FWCCoreNetworkTriggerProxy> makeTrigger(const QString& interfaceName, const QString& ssid,
                                                const QString& domain = QString())
{
    auto core = NS::make<FWNetworkTrigger>();
    core->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(QStringLiteral("0:1b:63:a"), nullptr, nullptr,
                                                                    domain, QStringLiteral("en0"), ssid, QString(),
                                                                    interfaceName));
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(core);
    return proxy;
}

NS::Ref<FWCCoreProfileProxy> triggerTextsProfile(const QString& name)
{
    auto profile = NS::make<FWCCoreProfileProxy>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(name);
    return profile;
}

class FWCNetworkTriggerTextsTest : public fwctest::TextsFixture {
protected:
    // The description's fonts need the application.
    static void SetUpTestSuite() { NS::Application::sharedApplication(); }
};

TEST_F(FWCNetworkTriggerTextsTest, DescriptionLinesFollowTheNetworkKindAndTheBehaviour)
{
    struct Case {
        const char* what;
        NS::Ref<FWCCoreNetworkTriggerProxy> trigger;
        NS::Ref<FWCProfileSwitchingBehavior> behavior;
        QString text;
    };
    const auto work = triggerTextsProfile(QStringLiteral("Work"));
    const Case cases[] = {
        {"Wi-Fi, doing nothing", makeTrigger(QStringLiteral("Wi-Fi"), QStringLiteral("Cafe")),
         FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(nullptr, false),
         "\n\tType:\t Wi-Fi (en0)\n\tWi-Fi Name:\t Cafe\n\tRouter MAC:\t 00:1b:63:0a\n\tLast Joined:\t –\n"},
        {"Ethernet, deactivating", makeTrigger(QStringLiteral("Ethernet"), QString()),
         FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(nullptr, true),
         "\n\tType:\t Ethernet (en0)\n\tRouter MAC:\t 00:1b:63:0a\n\tLast Joined:\t –\n"
         "\tAction When Joined:\t Deactivate Active Profile\n"},
        {"VPN, activating", makeTrigger(QStringLiteral("VPN"), QString(), QStringLiteral("corp.example")),
         FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(work, true),
         "\n\tType:\t VPN (en0)\n\tVPN Service:\t corp.example\n\tLast Joined:\t –\n"
         "\tAction When Joined:\t Activate “Work”\n"},
    };
    for (const Case& c : cases) {
        c.trigger->setProfileSwitchingBehavior(c.behavior);
        EXPECT_EQ(FWCNetworkTriggerDetailedDescription(*c.trigger).string(), c.text) << c.what;
    }
}

TEST_F(FWCNetworkTriggerTextsTest, GermanTabStopsStandFivePointsFurtherRight)
{
    QTemporaryDir bundle;
    for (const char* language : {"en", "de"})
        QDir(bundle.path()).mkpath(QStringLiteral("Contents/Resources/%1.lproj").arg(QLatin1String(language)));
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundle.path()));
    const auto trigger = makeTrigger(QStringLiteral("Ethernet"), QString());
    for (const auto& [language, left, right] : {std::tuple{"en", 133.0, 140.0}, std::tuple{"de", 138.0, 145.0}}) {
        NS::Bundle::setUserLanguagesOverride(QStringList{QString::fromLatin1(language)});
        QVLocalizationResetForTesting();
        const NS::AttributedString text = FWCNetworkTriggerDetailedDescription(*trigger);
        const auto style = NS::unwrap<NS::ParagraphStyle>(text.attributesAtIndex(3, nullptr).value(NS::ParagraphStyleAttributeName));
        ASSERT_TRUE(style) << language;
        ASSERT_EQ(style->tabStops().size(), 2u);
        EXPECT_EQ(style->tabStops()[0].location, left) << language;
        EXPECT_EQ(style->tabStops()[0].alignment, NS::TextAlignment::Right);
        EXPECT_EQ(style->tabStops()[1].location, right) << language;
        EXPECT_EQ(style->headIndent(), right);
        EXPECT_EQ(style->paragraphSpacing(), 4);
    }
}

TEST_F(FWCNetworkTriggerTextsTest, AddressLeavesOutTheCountryAndThePostalCode)
{
    struct Case {
        const char* what;
        QStringList lines;
        QString street, zip, country;
        QString address;
    };
    const Case cases[] = {
        {"street, code and town, country", {"Hauptstraße 1", "1010 Wien", "Österreich"}, "Hauptstraße 1", "1010",
         "Österreich", "Hauptstraße 1, Wien"},
        {"town before the code", {"Main Street 5", "Springfield 12345", "USA"}, "Main Street 5", "12345", "USA",
         "Main Street 5"},
        {"one line", {"Somewhere 1010"}, "", "1010", "Austria", "Somewhere 1010"},
        {"one line naming the country", {"Austria"}, "", "", "Austria", ""},
        {"the street line holds the code too", {"1010 Road", "1010 Town"}, "1010 Road", "1010", "", "1010 Road, Town"},
    };
    for (const Case& c : cases) {
        auto trigger = makeTrigger(QStringLiteral("Ethernet"), QString());
        trigger->setGeographicLocation(FWGeographicLocation::initWithLatitude(
            1, 2, 0, 5, 5, std::nullopt,
            QVariantMap{{"FormattedAddressLines", c.lines}, {"Street", c.street}, {"ZIP", c.zip}, {"Country", c.country}}));
        EXPECT_EQ(FWCNetworkTriggerLocalizedAddressString(*trigger), c.address) << c.what;
    }
    EXPECT_TRUE(FWCNetworkTriggerLocalizedAddressString(*makeTrigger(QStringLiteral("Ethernet"), QString())).isNull());
}

TEST_F(FWCNetworkTriggerTextsTest, BehaviourReachesTheStoreOnceTheProfileIsStoredAndIsReadBack)
{
    auto context = NS::make<QVModelObjectContext>();
    const auto profile = triggerTextsProfile(QStringLiteral("Work"));
    const auto trigger = makeTrigger(QStringLiteral("Wi-Fi"), QStringLiteral("net"));
    trigger->setProfileSwitchingBehavior(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(profile, true));
    const auto core = std::dynamic_pointer_cast<FWNetworkTrigger>(trigger->coreModelObject());
    EXPECT_TRUE(core->updatesProfile());

    // The profile has no stored identifier yet: the trigger waits.
    EXPECT_FALSE(trigger->modelObjectContextWillWriteObjectsToStore(context.get()));
    profile->coreProfile()->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(42, 3));
    EXPECT_TRUE(trigger->modelObjectContextWillWriteObjectsToStore(context.get()));
    ASSERT_TRUE(core->profileID());
    EXPECT_EQ(core->profileID()->baseIdentifier(), 42u);

    // Read back: the registered profile by base identifier; an unknown one reads as none and is cleared.
    context->addRegisteredObjects({profile});
    trigger->modelObjectContextDidReadObjectsFromStore(context.get());
    ASSERT_TRUE(trigger->profileSwitchingBehavior());
    EXPECT_EQ(trigger->profileSwitchingBehavior()->profile(), profile);
    core->setProfileID(FWModelObjectIdentifier::initWithBaseIdentifier(99, 1));
    trigger->modelObjectContextDidReadObjectsFromStore(context.get());
    EXPECT_FALSE(trigger->profileSwitchingBehavior()->profile());
    EXPECT_TRUE(trigger->profileSwitchingBehavior()->updatesProfile());
    EXPECT_FALSE(core->profileID());

    // A copy carries the same behaviour object's profile, and not the current-network mark.
    trigger->setProfileSwitchingBehavior(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(profile, true));
    trigger->setIsNetworkTriggerForCurrentNetworkSignature(true);
    const auto copy = std::dynamic_pointer_cast<FWCNetworkTrigger>(trigger->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->profileSwitchingBehavior()->profile(), profile);
    EXPECT_TRUE(trigger->isNetworkTriggerForCurrentNetworkSignature());
    EXPECT_FALSE(copy->isNetworkTriggerForCurrentNetworkSignature());

    // A display name equal to the default name clears the custom name: the name follows the signature.
    trigger->setDisplayName(QStringLiteral("Kitchen"));
    EXPECT_EQ(trigger->customName(), QStringLiteral("Kitchen"));
    trigger->setDisplayName(core->defaultName());
    EXPECT_TRUE(trigger->customName().isEmpty());
    trigger->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(QStringLiteral("1:2:3:4"), nullptr, nullptr,
                                                                       QString(), QStringLiteral("en1"),
                                                                       QStringLiteral("other"), QString(),
                                                                       QStringLiteral("Wi-Fi")));
    EXPECT_EQ(trigger->displayName(), core->defaultName());
    EXPECT_TRUE(trigger->displayName().contains(QStringLiteral("other")));

    // Behaviour equality.
    using B = FWCProfileSwitchingBehavior;
    EXPECT_TRUE(B::profileSwitchBehaviorWithProfile(nullptr, true)->isEqual(B::profileSwitchBehaviorWithProfile(nullptr, true).get()));
    EXPECT_FALSE(B::profileSwitchBehaviorWithProfile(profile, true)->isEqual(B::profileSwitchBehaviorWithProfile(profile, false).get()));
}

} // namespace
