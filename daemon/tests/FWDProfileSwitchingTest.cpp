// Profile activation and automatic switching over a scripted network: triggers fire by their scores, the
// default profile, the new-network alert with its proposal, the stall-all profile in the uploaded tables
// while the alert waits, and the relays to the clients.

#include "FWDProfileSwitching.h"
#include "FWDSystemPrograms.h"
#include "FWDKernelRuleTables.h"
#include "FWDLocalAddresses.h"
#include "FWDNetworkSignatureMonitor.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWRuleDaemonExtensions.h"
#include "NetworkScript.h"

#include "FWRule.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

using namespace NetworkScript;

namespace {

struct Relay {
    QString name;
    QVariantMap userInfo;
    const FWDClientContact* skip;
};

const FWDClientContact* const kConfigurationApp = reinterpret_cast<const FWDClientContact*>(0x5678);

FWNetworkSignatureRef signature(const char* mac, const char* interface, const char* ssid, const char* domain = nullptr)
{
    return FWNetworkSignature::initWithRouterMAC(QString::fromLatin1(mac), nullptr, nullptr,
                                                 domain ? QString::fromLatin1(domain) : QString(),
                                                 QString::fromLatin1(interface), QString::fromLatin1(ssid), QString(),
                                                 QString());
}

class FWDProfileSwitchingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::RunLoop::current();
        started = false;
        relays.clear();
        uploads = 0;
        FWDSettings::hooks() = {};
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray& global, const QByteArray& perExecutable) {
            uploadedGlobal = global;
            uploadedPerExecutable = perExecutable;
            ++uploads;
        };
        FWDSettings::hooks().scheduleSave = [this] { ++saves; };
        FWDSetRelayDelivery([this](const QString& name, const QVariantMap& info, std::optional<quint32>,
                                   const FWDClientContact* skip) { relays.append({name, info, skip}); });
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        store->globalDefaults().insert(FWAutomaticProfileSwitchingEnabled, true);

        source = std::make_shared<FWDScriptedNetworkSource>();
        FWDNetworkSource::setShared(source);
        FWDLocalAddresses::reset();
        FWDNetworkSignatureMonitor::resetSharedMonitor();
        FWDRuleSetSilentModeActionSuspended(false);

        switching = std::make_unique<FWDProfileSwitching>();
        switching->hooks().hasActiveAgent = [this] { return agentActive; };
        switching->hooks().isSetupAssistantRunning = [this] { return setupAssistantRunning; };

        home = addProfile("Home");
        office = addProfile("Office");
    }
    void TearDown() override
    {
        switching.reset();
        FWDNetworkSignatureMonitor::resetSharedMonitor();
        FWDLocalAddresses::reset();
        FWDNetworkSource::setShared(nullptr);
        FWDSetRelayDelivery(nullptr);
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        FWDRuleSetSilentModeActionSuspended(false);
        drain();
        NS::Clock::useRealTime();
    }

    void drain()
    {
        for (int i = 0; i < 3; ++i)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    }

    FWProfileRef addProfile(const char* name)
    {
        auto profile = NS::make<FWProfile>();
        profile->setName(QString::fromLatin1(name));
        store->insertModelObjects({profile}, nullptr);
        return profile;
    }

    FWNetworkTriggerRef addTrigger(const FWNetworkSignatureRef& sig, const FWProfileRef& profile, quint64 base = 0,
                                   bool updatesProfile = true)
    {
        auto trigger = NS::make<FWNetworkTrigger>();
        trigger->setNetworkSignature(sig);
        trigger->setUpdatesProfile(updatesProfile);
        if (profile)
            trigger->setProfileID(profile->modelObjectID());
        if (base)
            trigger->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
        store->insertModelObjects({trigger}, nullptr);
        return trigger;
    }

    // The network on en0 behind a router with the given hardware address; domain "corp.example".
    void join(const char* routerMACHex)
    {
        FWDNetworkState& s = source->script();
        s.links = {link(2, "en0")};
        s.addresses = {address(2, "en0", "192.168.1.5", 24)};
        s.routes = {route(2, "192.168.1.1")};
        s.neighbours = {neighbour(2, "192.168.1.1", routerMACHex)};
        s.dnsDomain = QStringLiteral("corp.example");
        s.dnsServers = {QStringLiteral("192.168.1.1")};
    }
    void leave()
    {
        source->script().routes.clear();
        source->post(FWDNetworkChangeRoutes);
        drain();
    }
    // Starts watching the network (the first signature after 0.1 s), or reports the change.
    void report()
    {
        if (!started) {
            started = true;
            switching->startObserving();
            NS::Clock::advance(FWDNetworkSignatureMonitor::FirstSignatureDelay + 0.01);
        } else {
            source->post(FWDNetworkChangeRoutes | FWDNetworkChangeNeighbours);
        }
        drain();
    }

    // Delivers what is queued, then forgets it.
    void clearRelays()
    {
        drain();
        relays.clear();
    }
    QList<Relay> relaysNamed(const QString& name) const
    {
        QList<Relay> result;
        for (const Relay& r : relays)
            if (r.name == name)
                result.append(r);
        return result;
    }
    bool stallRulesUploaded() const { return uploadedPerExecutable.contains("/usr/lib/systemd/systemd-resolved"); }

    NS::Ref<FWDSettings> store;
    std::shared_ptr<FWDScriptedNetworkSource> source;
    std::unique_ptr<FWDProfileSwitching> switching;
    FWProfileRef home, office;
    QList<Relay> relays;
    QByteArray uploadedGlobal, uploadedPerExecutable;
    int uploads = 0;
    int saves = 0;
    bool agentActive = true;
    bool setupAssistantRunning = false;
    bool started = false;
};

const FWNetworkSignatureRef kHomeNetwork = signature("00:00:00:00:00:01", "en0", "", "corp.example");
const FWNetworkSignatureRef kOfficeNetwork = signature("00:00:00:00:00:02", "en0", "", "corp.example");

TEST_F(FWDProfileSwitchingTest, JoiningAKnownNetworkFiresItsTriggerOnce)
{
    const FWNetworkTriggerRef homeTrigger = addTrigger(kHomeNetwork, home);
    const FWNetworkTriggerRef officeTrigger = addTrigger(kOfficeNetwork, office);

    join("000000000001");
    report();
    EXPECT_EQ(switching->activeProfile(), home);
    EXPECT_EQ(switching->currentNetworkTrigger(), homeTrigger);
    EXPECT_TRUE(homeTrigger->lastTriggered().has_value());
    EXPECT_EQ(switching->lastFiredNetworkTriggerBaseID(), homeTrigger->modelObjectID()->baseIdentifier());
    ASSERT_EQ(relaysNamed(FWNetworkSignatureDidChangeNotification).size(), 1);
    EXPECT_TRUE(relaysNamed(FWNetworkSignatureDidChangeNotification)[0].userInfo.contains(FWCurrentNetworkSignatureKey));
    ASSERT_EQ(relaysNamed(FWActiveProfileDidChangeNotification).size(), 1);
    EXPECT_EQ(relaysNamed(FWActiveProfileDidChangeNotification)[0].skip, nullptr);
    QList<Relay> performed = relaysNamed(FWPerformedAutomaticProfileChangeNotification);
    ASSERT_EQ(performed.size(), 1);
    EXPECT_EQ(NS::unwrap<FWNetworkTrigger>(performed[0].userInfo.value(FWNetworkTriggerKey)), homeTrigger);
    EXPECT_EQ(NS::unwrap<FWProfile>(performed[0].userInfo.value(FWProfileKey)), home);
    EXPECT_FALSE(switching->networkAlertSignature());

    join("000000000002");
    report();
    EXPECT_EQ(switching->activeProfile(), office);

    // The connection drops and comes back on the same network: handled already, nothing is done again.
    clearRelays();
    switching->activateProfile(home, kConfigurationApp);
    drain();
    leave();
    EXPECT_EQ(relaysNamed(FWNetworkSignatureDidChangeNotification).size(), 1);
    EXPECT_TRUE(relaysNamed(FWNetworkSignatureDidChangeNotification)[0].userInfo.isEmpty());
    join("000000000002");
    report();
    EXPECT_EQ(switching->activeProfile(), home);
    EXPECT_TRUE(relaysNamed(FWPerformedAutomaticProfileChangeNotification).isEmpty());
    // The configuration app's own session did not hear of its own switch.
    ASSERT_EQ(relaysNamed(FWActiveProfileDidChangeNotification).size(), 1);
    EXPECT_EQ(relaysNamed(FWActiveProfileDidChangeNotification)[0].skip, kConfigurationApp);
}

TEST_F(FWDProfileSwitchingTest, AnUnknownNetworkStallsEveryConnectionUntilTheAlertIsAnswered)
{
    // Interface, SSID and domain agree with the new network, the router does not: a proposal, not a match.
    addTrigger(kHomeNetwork, home);
    switching->activateProfile(office, nullptr);
    clearRelays();

    join("0000000000aa");
    report();
    ASSERT_TRUE(switching->networkAlertSignature());
    EXPECT_EQ(switching->networkAlertSignature()->routerMAC(), "00:00:00:00:00:aa");
    EXPECT_EQ(switching->networkAlertProposedProfile(), home);
    EXPECT_TRUE(switching->isStallingAllConnections());
    EXPECT_TRUE(stallRulesUploaded());
    EXPECT_TRUE(FWDRuleSilentModeActionSuspended());
    EXPECT_EQ(relaysNamed(FWNetworkDidChangeAlertRequestNotification).size(), 1);
    EXPECT_TRUE(relaysNamed(FWActiveProfileDidChangeNotification).isEmpty());
    const FWProfileRef stallAll = switching->activeProfile();
    ASSERT_TRUE(stallAll);
    EXPECT_TRUE(stallAll->isHidden());
    EXPECT_EQ(stallAll->name(), FWDProfileSwitching::StallAllProfileName);

    // The same unknown network again: the alert is raised again but has not changed.
    leave();
    report();
    EXPECT_EQ(relaysNamed(FWNetworkDidChangeAlertRequestNotification).size(), 1);

    switching->dismissNetworkAlert();
    drain();
    EXPECT_FALSE(switching->networkAlertSignature());
    EXPECT_FALSE(switching->isStallingAllConnections());
    EXPECT_EQ(switching->activeProfile(), office);
    EXPECT_FALSE(stallRulesUploaded());
    EXPECT_FALSE(FWDRuleSilentModeActionSuspended());
    EXPECT_EQ(relaysNamed(FWNetworkDidChangeAlertRequestNotification).size(), 2);
}

TEST_F(FWDProfileSwitchingTest, TheStallAllProfileIsMadeOnceWithItsRules)
{
    const FWProfileRef first = switching->_stallAnyConnectionProfile();
    const FWProfileRef second = switching->_stallAnyConnectionProfile();
    EXPECT_EQ(first, second);
    QList<FWRuleRef> rules;
    for (const auto& object : store->objectsOfClass(FWRule::classInfo()))
        if (auto rule = std::dynamic_pointer_cast<FWRule>(object))
            if (rule->profileModelObjectID() && rule->profileModelObjectID()->isEqual(first->modelObjectID().get()))
                rules.append(rule);
    // Three for every program, the init process's own, three for each network configuration program and
    // four for each name resolver.
    ASSERT_EQ(rules.size(), 3 + FWDInitProgramPaths.size() + 3 * FWDNetworkConfigurationProgramPaths.size() +
                                4 * FWDNameResolverProgramPaths.size());
    int asks = 0, allowsOnPort68 = 0;
    for (const FWRuleRef& rule : rules) {
        EXPECT_TRUE(rule->isHidden());
        EXPECT_TRUE(rule->isProtected());
        EXPECT_TRUE(rule->isApproved());
        EXPECT_EQ(quint8(rule->origin()), 13);
        EXPECT_FALSE(rule->userID().has_value());
        EXPECT_TRUE(FWDIsTransient(rule.get()));
        asks += rule->action() == FWRuleFilterActionAsk;
        allowsOnPort68 += rule->portRange().location == 68 && rule->portRange().length == 1 && rule->protocol() == 17;
    }
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(allowsOnPort68, FWDNetworkConfigurationProgramPaths.size());
    EXPECT_TRUE(FWDIsTransient(first.get()));
}

TEST_F(FWDProfileSwitchingTest, WithoutAFiringTriggerTheDefaultProfileOrTheAlertDecides)
{
    struct Case {
        const char* name;
        QVariant defaultProfile;
        FWNetworkSignatureRef nearTrigger; // scored with the domain against the joined network
        bool expectAlert;
        bool expectProposal;
    };
    const QList<Case> cases{
        {"default profile", QVariant(), nullptr, false, false},
        {"default names no profile", QVariant(qint64(123456)), nullptr, true, false},
        {"default given as text", QVariant(QStringLiteral("x")), nullptr, true, false},
        {"interface and SSID only: 0.475", QVariant(), signature("00:00:00:00:00:09", "en0", "", "other.example"), true, false},
        {"domain and interface: 0.5", QVariant(), signature("00:00:00:00:00:09", "en0", "x", "corp.example"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (QByteArray(c.name) == "default profile")
            store->globalDefaults().insert(FWAutomaticProfileSwitchingDefaultProfile,
                                           qint64(office->modelObjectID()->baseIdentifier()));
        else if (c.defaultProfile.isValid())
            store->globalDefaults().insert(FWAutomaticProfileSwitchingDefaultProfile, c.defaultProfile);
        if (c.nearTrigger)
            addTrigger(c.nearTrigger, home);
        join("0000000000aa");
        report();
        EXPECT_EQ(bool(switching->networkAlertSignature()), c.expectAlert);
        EXPECT_EQ(switching->networkAlertProposedProfile(), c.expectProposal ? home : nullptr);
        if (!c.expectAlert) {
            EXPECT_EQ(switching->activeProfile(), office);
            const QList<Relay> performed = relaysNamed(FWPerformedAutomaticProfileChangeNotification);
            ASSERT_EQ(performed.size(), 1);
            EXPECT_FALSE(performed[0].userInfo.contains(FWNetworkTriggerKey));
            EXPECT_TRUE(performed[0].userInfo.contains(FWNetworkSignatureKey));
        }
    }
}

TEST_F(FWDProfileSwitchingTest, TriggersWithoutProfilesTiesAndSwitchingOff)
{
    // Two triggers for the same network: the one enumerated first (the lower identifier) fires; it updates
    // the profile without naming one, which leaves no profile active.
    const FWNetworkTriggerRef first = addTrigger(kHomeNetwork, nullptr, 1000);
    addTrigger(kHomeNetwork, office, 2000);
    switching->activateProfile(home, nullptr);
    join("000000000001");
    report();
    EXPECT_FALSE(switching->activeProfile());
    const QList<Relay> performed = relaysNamed(FWPerformedAutomaticProfileChangeNotification);
    ASSERT_EQ(performed.size(), 1);
    EXPECT_EQ(NS::unwrap<FWNetworkTrigger>(performed[0].userInfo.value(FWNetworkTriggerKey)), first);
    EXPECT_FALSE(performed[0].userInfo.contains(FWProfileKey));

    // Switching off: a change ends the pending alert and relays no signature.
    switching->showNetworkAlertForSignature(kOfficeNetwork, office);
    EXPECT_TRUE(switching->isStallingAllConnections());
    store->globalDefaults().insert(FWAutomaticProfileSwitchingEnabled, QStringLiteral("YES")); // not a boolean
    clearRelays();
    join("000000000002");
    report();
    EXPECT_FALSE(switching->networkAlertSignature());
    EXPECT_FALSE(switching->isStallingAllConnections());
    EXPECT_TRUE(relaysNamed(FWNetworkSignatureDidChangeNotification).isEmpty());
    EXPECT_EQ(relaysNamed(FWNetworkDidChangeAlertRequestNotification).size(), 1);
}

TEST_F(FWDProfileSwitchingTest, StallingFollowsWhoCanAnswerTheAlert)
{
    switching->activateProfile(home, nullptr);
    // Setup Assistant running: the alert is recorded, nothing stalls, nobody is told.
    setupAssistantRunning = true;
    clearRelays();
    switching->showNetworkAlertForSignature(kOfficeNetwork, office);
    drain();
    EXPECT_TRUE(switching->networkAlertSignature());
    EXPECT_FALSE(switching->isStallingAllConnections());
    EXPECT_TRUE(relays.isEmpty());

    // No active agent: recorded and relayed, no stalling until an agent becomes active.
    setupAssistantRunning = false;
    agentActive = false;
    switching->showNetworkAlertForSignature(kHomeNetwork, nullptr);
    drain();
    EXPECT_FALSE(switching->isStallingAllConnections());
    EXPECT_EQ(relaysNamed(FWNetworkDidChangeAlertRequestNotification).size(), 1);
    switching->setStallingAllConnections(true);
    EXPECT_TRUE(switching->isStallingAllConnections());
    EXPECT_TRUE(stallRulesUploaded());
    switching->setStallingAllConnections(true); // already stalling: the profile to return to is kept
    switching->setStallingAllConnections(false);
    EXPECT_EQ(switching->activeProfile(), home);
    EXPECT_FALSE(stallRulesUploaded());

    // A trigger created from the alert for the current network counts as fired already: the store tells.
    switching->installSettingsHooks();
    join("000000000001");
    report();
    ASSERT_TRUE(switching->networkAlertSignature());
    const FWNetworkTriggerRef created = addTrigger(switching->currentNetworkSignature(), office);
    EXPECT_EQ(switching->lastFiredNetworkTriggerBaseID(), created->modelObjectID()->baseIdentifier());
    clearRelays();
    leave();
    join("000000000001");
    report();
    EXPECT_TRUE(relaysNamed(FWPerformedAutomaticProfileChangeNotification).isEmpty());
}

} // namespace
