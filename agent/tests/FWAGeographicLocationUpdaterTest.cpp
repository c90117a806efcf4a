#include "FWAGeographicLocationUpdater.h"

#include "AgentTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr quint32 AgentUser = 1002;
const QString AgentExecutable = QStringLiteral("/opt/ferrowall/agent");

class ScriptedLocationProvider : public FWALocationProvider {
public:
    bool enabled = true;
    qint32 authorization = FWALocationAuthorizationAuthorized;
    int starts = 0;
    int stops = 0;
    bool running = false;
    std::optional<QVariantMap> placemark = QVariantMap{{QStringLiteral("City"), QStringLiteral("Bern")}};
    std::vector<std::function<void()>> pendingGeocodes;

    bool locationServicesEnabled() override { return enabled; }
    qint32 authorizationStatus() override { return authorization; }
    void startUpdatingLocation() override { ++starts, running = true; }
    void stopUpdatingLocation() override
    {
        if (running)
            ++stops;
        running = false;
    }
    void reverseGeocodeLocation(const FWALocationFix&,
                                std::function<void(const std::optional<QVariantMap>&)> done) override
    {
        pendingGeocodes.push_back([this, done] { done(placemark); });
    }
    void deliver(double age, double horizontal, double vertical)
    {
        FWALocationFix fix{46.95, 7.44, 540, horizontal, vertical, NS::Date(NS::Clock::now() - age)};
        delegate()->locationProviderDidUpdateLocation(fix);
    }
    void answerGeocodes()
    {
        auto pending = std::move(pendingGeocodes);
        pendingGeocodes.clear();
        for (auto& answer : pending)
            answer();
    }
};

class LocationSession : public ScriptedAgentSession {
public:
    QList<FWRuleRef> rules;
    QList<NS::Ref<FWNetworkTrigger>> triggers;
    NS::Ref<FWNetworkTrigger> current;
    std::vector<QVariantList> updates;
    std::vector<QVariantList> inserts;

    NS::Ref<FWModelObject> modelObjectMatching(NS::Ref<FWRule> rule, qint32 options, bool) override
    {
        EXPECT_EQ(options, 8);
        for (const auto& stored : rules)
            if (stored->processPath() == rule->processPath() && stored->remoteEndpoint()->isEqual(rule->remoteEndpoint().get()) &&
                stored->origin() == rule->origin() && stored->userID() == rule->userID())
                return std::dynamic_pointer_cast<FWModelObject>(stored->copy());
        return nullptr;
    }
    QVariantList modelObjectsOfClassNamed(QString name, quint32 options) override
    {
        EXPECT_EQ(name, QStringLiteral("FWNetworkTrigger"));
        EXPECT_EQ(options, 4u);
        QVariantList list;
        for (const auto& t : triggers)
            list.append(NS::wrap(std::dynamic_pointer_cast<FWNetworkTrigger>(t->copy())));
        return list;
    }
    NS::Ref<FWNetworkTrigger> currentNetworkTrigger() override
    {
        return current ? std::dynamic_pointer_cast<FWNetworkTrigger>(current->copy()) : nullptr;
    }
    QVariantList updateModelObjects(QVariantList objects) override
    {
        updates.push_back(objects);
        for (const QVariant& v : objects)
            if (auto rule = NS::unwrap<FWRule>(v))
                for (auto& stored : rules)
                    if (stored->modelObjectID()->isEqual(rule->modelObjectID().get()))
                        stored = rule;
        return objects;
    }
    QVariantList insertModelObjects(QVariantList objects) override
    {
        inserts.push_back(objects);
        for (const QVariant& v : objects)
            if (auto rule = NS::unwrap<FWRule>(v)) {
                auto stored = std::dynamic_pointer_cast<FWRule>(rule->copy());
                stored->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(900 + rules.size(), 1));
                rules.append(stored);
            }
        return objects;
    }
    // The triggers of every update, in order, as (base identifier, status code or 1 for a location).
    std::vector<std::vector<std::pair<quint64, qint32>>> triggerUpdates() const
    {
        std::vector<std::vector<std::pair<quint64, qint32>>> out;
        for (const auto& list : updates) {
            std::vector<std::pair<quint64, qint32>> entry;
            for (const QVariant& v : list)
                if (auto t = NS::unwrap<FWNetworkTrigger>(v))
                    entry.emplace_back(t->modelObjectID()->baseIdentifier(), t->geographicLocationStatus()->statusCode());
            if (!entry.empty())
                out.push_back(entry);
        }
        return out;
    }
};

NS::Ref<FWNetworkTrigger> makeTrigger(quint64 base, NS::Ref<FWGeographicLocationStatus> status = nullptr)
{
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(base, 1));
    if (status)
        trigger->setGeographicLocationStatus(status);
    return trigger;
}

using Updates = std::vector<std::vector<std::pair<quint64, qint32>>>;

class LocationUpdater : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        FWSetDaemonProxyForTesting(session);
        defaults()->resetForTesting();
        defaults()->setBool(true, FWAutomaticProfileSwitchingEnabled);
        defaults()->setBool(true, FWAutomaticProfileSwitchingSaveGeoLocation);
        defaults()->setInteger(1, FWLocationServicesAuthorizationStatus);
        defaults()->flush();
    }
    void TearDown() override
    {
        if (updater)
            updater->setObservesNotifications(false);
        updater.reset();
        defaults()->resetForTesting();
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    static NS::Ref<FWUserDefaults> defaults() { return FWUserDefaults::sharedInstance(); }
    void start()
    {
        updater = NS::make<FWAGeographicLocationUpdater>();
        FWAGeographicLocationUpdater::Environment environment;
        environment.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
        environment.userID = AgentUser;
        environment.ownExecutablePath = AgentExecutable;
        environment.provider = provider;
        updater->startWithEnvironment(environment);
        updater->setObservesNotifications(true);
    }
    void relayChange(const QVariantMap& info)
    {
        QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWModelObjectsDidChangeNotification, info);
        runLoopPass();
    }
    FWRuleRef storedLocationRule() const { return session->rules.isEmpty() ? nullptr : session->rules.front(); }

    NS::Ref<LocationSession> session = NS::make<LocationSession>();
    std::shared_ptr<ScriptedLocationProvider> provider = std::make_shared<ScriptedLocationProvider>();
    NS::Ref<FWAGeographicLocationUpdater> updater;
};

TEST_F(LocationUpdater, OneFixAnswersEveryTriggerQueuedMeanwhileInOneUpdate)
{
    start();
    session->updates.clear();
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(1));
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(2));
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(1)); // already waiting
    EXPECT_EQ(provider->starts, 1);
    EXPECT_EQ(session->triggerUpdates(), (Updates{{{1, 4}}, {{2, 4}}}));

    provider->deliver(0, 20, 15);
    EXPECT_FALSE(updater->isLocating());
    EXPECT_EQ(provider->stops, 1);
    provider->answerGeocodes();

    ASSERT_EQ(session->triggerUpdates().size(), 3u) << "two updating states, then one update with both";
    const QVariantList last = session->updates.back();
    ASSERT_EQ(last.size(), 2);
    for (const QVariant& v : last) {
        const auto location = NS::unwrap<FWNetworkTrigger>(v)->geographicLocation();
        ASSERT_TRUE(location);
        EXPECT_DOUBLE_EQ(location->latitude(), 46.95);
        EXPECT_DOUBLE_EQ(location->horizontalAccuracy(), 20);
        EXPECT_EQ(location->placemark()->value(QStringLiteral("City")).toString(), QStringLiteral("Bern"));
    }
    EXPECT_TRUE(updater->waitingTriggers().isEmpty());
}

struct OutcomeCase {
    const char* name;
    std::function<void(ScriptedLocationProvider&)> before; // before the request
    std::function<void(ScriptedLocationProvider&)> during; // while locating
    double wait;
    qint32 status;
    int starts;
};

TEST_F(LocationUpdater, EveryOutcomeEndsInItsStatusCode)
{
    const OutcomeCase cases[] = {
        {"services off", [](auto& p) { p.enabled = false; }, nullptr, 0, 6, 0},
        {"denied", [](auto& p) { p.authorization = FWALocationAuthorizationDenied; }, nullptr, 0, 7, 0},
        {"restricted", [](auto& p) { p.authorization = FWALocationAuthorizationRestricted; }, nullptr, 0, 7, 0},
        {"access refused while locating", nullptr, [](auto& p) { p.delegate()->locationProviderDidFailWithError(1); }, 0, 7, 1},
        {"provider failure", nullptr, [](auto& p) { p.delegate()->locationProviderDidFailWithError(2); }, 0, 9, 1},
        {"no fix yet, then nothing", nullptr, [](auto& p) { p.delegate()->locationProviderDidFailWithError(0); }, 31, 8, 1},
        {"fix 45 s old", nullptr, [](auto& p) { p.deliver(45, 10, 10); }, 31, 8, 1},
        {"150 m horizontally", nullptr, [](auto& p) { p.deliver(0, 150, 10); }, 31, 8, 1},
        {"150 m vertically", nullptr, [](auto& p) { p.deliver(0, 10, 150); }, 31, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        provider = std::make_shared<ScriptedLocationProvider>();
        start();
        session->updates.clear();
        if (c.before)
            c.before(*provider);
        updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(5));
        if (c.during)
            c.during(*provider);
        if (c.wait > 0) {
            NS::Clock::advance(29);
            EXPECT_TRUE(updater->isLocating()) << "still waiting before the time-out";
            NS::Clock::advance(c.wait - 29);
        }
        EXPECT_EQ(provider->starts, c.starts);
        ASSERT_FALSE(session->triggerUpdates().empty());
        EXPECT_EQ(session->triggerUpdates().back(), (std::vector<std::pair<quint64, qint32>>{{5, c.status}}));
        EXPECT_FALSE(updater->isLocating());
        // Late reports of the provider change nothing.
        const size_t count = session->updates.size();
        provider->deliver(0, 5, 5);
        provider->delegate()->locationProviderDidFailWithError(2);
        EXPECT_EQ(session->updates.size(), count);
    }
}

TEST_F(LocationUpdater, SavingSwitchedOffAnswersAtOnceWithoutLocating)
{
    defaults()->setBool(false, FWAutomaticProfileSwitchingSaveGeoLocation);
    start();
    session->updates.clear();
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(3));
    EXPECT_EQ(session->triggerUpdates(), (Updates{{{3, 5}}}));
    EXPECT_EQ(provider->starts, 0);
}

TEST_F(LocationUpdater, LeftOverRequestsResumeWithinTenMinutesAndTimeOutAfter)
{
    const double start0 = NS::Clock::now();
    auto stale = makeTrigger(11, FWGeographicLocationStatus::initWithStatusCode(4, AgentUser));
    NS::Clock::advance(600);
    auto fresh = makeTrigger(12, FWGeographicLocationStatus::initWithStatusCode(3, AgentUser));
    NS::Clock::advance(300); // 900 s after the first, 300 s after the second
    ASSERT_NEAR(NS::Clock::now() - start0, 900, 1e-6);
    auto system = makeTrigger(14, FWGeographicLocationStatus::initWithStatusCode(3, 0));
    auto other = makeTrigger(15, FWGeographicLocationStatus::initWithStatusCode(4, 1003));
    session->triggers = {stale, fresh, system, other};
    start();

    // The fresh request was restarted, the stale one timed out, user 0's reset; all changes in one update.
    Updates expected{{{12, 4}}, {{11, 8}, {14, 0}}};
    EXPECT_EQ(session->triggerUpdates(), expected);
    EXPECT_EQ(updater->waitingTriggers().size(), 1);
    EXPECT_EQ(provider->starts, 1);
}

TEST_F(LocationUpdater, LocationRuleFollowsTheSavePreferenceBothWays)
{
    start();
    // No stored rule: the template goes in, enabled.
    ASSERT_EQ(session->inserts.size(), 1u);
    auto rule = storedLocationRule();
    ASSERT_TRUE(rule);
    EXPECT_FALSE(rule->isDisabled());
    EXPECT_TRUE(rule->isProtected());
    EXPECT_TRUE(rule->isApproved());
    EXPECT_EQ(rule->origin(), FWRuleOriginFactory);
    EXPECT_EQ(rule->action(), FWRuleFilterActionAllow);
    EXPECT_EQ(rule->processPath(), AgentExecutable);
    EXPECT_EQ(rule->userID(), std::optional<quint32>(AgentUser));
    EXPECT_EQ(rule->portRange().length, FWRule::AllPortsLength);
    EXPECT_TRUE(rule->factoryHelpText().startsWith(QStringLiteral("#en\nThis rule allows Ferrowall to determine")));
    EXPECT_EQ(rule->factoryHelpText().split(QLatin1Char('\n')).size(), 4);

    // Switching saving off disables the stored rule (no second insert).
    defaults()->setBool(false, FWAutomaticProfileSwitchingSaveGeoLocation);
    EXPECT_TRUE(storedLocationRule()->isDisabled());
    EXPECT_EQ(session->inserts.size(), 1u);
    defaults()->setBool(true, FWAutomaticProfileSwitchingSaveGeoLocation);
    EXPECT_FALSE(storedLocationRule()->isDisabled());

    // Disabling the rule elsewhere switches saving off.
    auto disabled = std::dynamic_pointer_cast<FWRule>(storedLocationRule()->copy());
    disabled->setDisabled(true);
    session->rules.front() = disabled;
    relayChange({{FWUpdatedObjectsKey, QVariantList{NS::wrap(disabled)}}});
    EXPECT_FALSE(defaults()->boolForKey(FWAutomaticProfileSwitchingSaveGeoLocation));
}

TEST_F(LocationUpdater, AStoredLocationRuleIsSwitchedNotDuplicated)
{
    start();
    TearDown();
    SetUp();
    auto rule = std::dynamic_pointer_cast<FWRule>(session->rules.front()->copy());
    rule->setDisabled(true);
    session->rules = {rule};
    session->inserts.clear();
    start();
    EXPECT_TRUE(session->inserts.empty());
    EXPECT_FALSE(storedLocationRule()->isDisabled());
}

TEST_F(LocationUpdater, RequestsOfThisUserArriveThroughModelChanges)
{
    start();
    session->updates.clear();
    auto own = makeTrigger(21, FWGeographicLocationStatus::initWithStatusCode(3, AgentUser));
    auto foreign = makeTrigger(22, FWGeographicLocationStatus::initWithStatusCode(3, 1003));
    relayChange({{FWUpdatedObjectsKey, QVariantList{NS::wrap(own), NS::wrap(foreign)}}});
    EXPECT_EQ(session->triggerUpdates(), (Updates{{{21, 4}}}));
    EXPECT_TRUE(updater->isLocating());
}

TEST_F(LocationUpdater, DeletingEveryWaitingTriggerStopsLocating)
{
    start();
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(31));
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(32));
    relayChange({{FWDeletedObjectsKey, QVariantList{NS::wrap(FWModelObjectIdentifier::initWithBaseIdentifier(31, 2))}}});
    EXPECT_TRUE(updater->isLocating());
    relayChange({{FWDeletedObjectsKey, QVariantList{NS::wrap(FWModelObjectIdentifier::initWithBaseIdentifier(32, 1))}}});
    EXPECT_FALSE(updater->isLocating());
    EXPECT_FALSE(provider->running);
    session->updates.clear();
    NS::Clock::advance(40);
    EXPECT_TRUE(session->updates.empty());
}

TEST_F(LocationUpdater, AGeocodingAnswerOfAnAbandonedUpdateIsDropped)
{
    start();
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(41));
    provider->deliver(0, 10, 10);
    relayChange({{FWDeletedObjectsKey, QVariantList{NS::wrap(FWModelObjectIdentifier::initWithBaseIdentifier(41, 1))}}});
    updater->startUpdatingGeographicLocationOfNetworkTrigger(makeTrigger(42));
    session->updates.clear();
    provider->answerGeocodes();
    EXPECT_TRUE(session->updates.empty());
    EXPECT_TRUE(updater->isLocating());
}

TEST_F(LocationUpdater, AuthorizationIsRecordedAndAllowingChecksTheCurrentNetwork)
{
    session->current = makeTrigger(51); // nothing stored: not yet updated
    start();
    // The forced check at start asks after the user's stagger (1002 % 19 = 14 ms).
    EXPECT_FALSE(updater->isLocating());
    NS::Clock::advance(0.015);
    EXPECT_TRUE(updater->isLocating());

    provider->delegate()->locationProviderDidChangeAuthorizationStatus(FWALocationAuthorizationDenied);
    EXPECT_EQ(defaults()->integerForKey(FWLocationServicesAuthorizationStatus), 3);
    provider->enabled = false;
    provider->delegate()->locationProviderDidChangeAuthorizationStatus(FWALocationAuthorizationAuthorized);
    EXPECT_EQ(defaults()->integerForKey(FWLocationServicesAuthorizationStatus), 2);
}

TEST_F(LocationUpdater, CurrentTriggerWithALocationOrAnUpdateUnderWayIsLeftAlone)
{
    auto located = makeTrigger(61);
    located->setGeographicLocation(FWGeographicLocation::initWithLatitude(1, 2, 3, 4, 5, NS::Date::now(), std::nullopt));
    for (const auto& current : {located, makeTrigger(62, FWGeographicLocationStatus::initWithStatusCode(4, AgentUser))}) {
        TearDown();
        SetUp();
        session->current = current;
        start();
        NS::Clock::advance(1);
        EXPECT_EQ(provider->starts, 0);
    }
}

TEST(GeoClueLocation, PropertiesBecomeAFixOrNothing)
{
    QVariantMap good{{QStringLiteral("Latitude"), 46.95}, {QStringLiteral("Longitude"), 7.44},
                     {QStringLiteral("Accuracy"), 25.0}, {QStringLiteral("Altitude"), -1.7976931348623157e308}};
    const auto fix = FWALocationFixFromGeoClue(good);
    ASSERT_TRUE(fix);
    EXPECT_DOUBLE_EQ(fix->horizontalAccuracy, 25);
    EXPECT_LT(fix->verticalAccuracy, 0) << "unknown altitude";

    good.insert(QStringLiteral("Altitude"), 540.0);
    EXPECT_DOUBLE_EQ(FWALocationFixFromGeoClue(good)->verticalAccuracy, 25);

    const std::pair<const char*, QVariant> bad[] = {
        {"Latitude", 91.0}, {"Longitude", -181.0}, {"Accuracy", -1.0}, {"Latitude", std::nan("")},
        {"Accuracy", std::numeric_limits<double>::infinity()}, {"Latitude", QStringLiteral("46.9")}, {"Longitude", QVariant()}};
    for (const auto& [key, value] : bad) {
        QVariantMap properties = good;
        properties.insert(QString::fromLatin1(key), value);
        EXPECT_FALSE(FWALocationFixFromGeoClue(properties)) << key;
    }
}

} // namespace
