// The shared preferences client and its derived preferences, against a daemon session served in process.

#include "FakeDaemonSession.h"
#include "FWDaemonProxy.h"
#include "FWDerivedDaemonNotificationUserDefault.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Perform.h"
#include "foundation/Null.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Values.h"

#include <gtest/gtest.h>

namespace {

// Records each change an observed key reports: "key: old -> new".
class Recorder : public NS::Object {
    NS_OBJECT(Recorder, NS::Object)
public:
    QStringList changes;
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap& change, void*) override
    {
        changes.append(QStringLiteral("%1: %2 -> %3")
                           .arg(keyPath, NS::describe(change.value(NS::KeyValueChangeOldKey)),
                                NS::describe(change.value(NS::KeyValueChangeNewKey))));
    }
};
NS_DEFINE_CLASS(Recorder, 0)

void runLoopPass() { NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime();
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("UseNSUserDefaults"));
        session = NS::make<FakeDaemonSession>();
        session->defaults = {{FWRuleDetailLevel, qint64(2)}, {FWMonitorHotKey, QStringLiteral("256@46")}};
        FWSetDaemonProxyForTesting(session);
        defaults = FWUserDefaults::sharedInstance();
        defaults->resetForTesting();
    }
    void TearDown() override
    {
        for (const QString& key : observed)
            defaults->removeObserver(recorder.get(), key);
        NS::cancelPreviousPerformRequests(defaults.get());
        FWResetDaemonProxyForTesting();
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("UseNSUserDefaults"));
        NS::Clock::useRealTime();
    }
    void observe(const QString& key)
    {
        defaults->addObserver(recorder.get(), key, NS::KeyValueObservingOptionOld | NS::KeyValueObservingOptionNew);
        observed.append(key);
    }

    NS::Ref<FakeDaemonSession> session;
    NS::Ref<FWUserDefaults> defaults;
    NS::Ref<Recorder> recorder = NS::make<Recorder>();
    QStringList observed;
};

TEST_F(UserDefaultsTest, ReadsTheDaemonsMergedPreferences)
{
    EXPECT_EQ(defaults->integerForKey(FWRuleDetailLevel), 2);
    EXPECT_EQ(defaults->valueForKey(FWMonitorHotKey).toString(), QStringLiteral("256@46"));
    EXPECT_FALSE(defaults->valueForKey(FWSilentModeEnabled).isValid()) << "a key the daemon does not know is nil";
    EXPECT_FALSE(defaults->boolForKey(FWSilentModeEnabled));
    EXPECT_EQ(defaults->doubleForKey(FWMonitorAutoHideAfterHoverDelay), 0.0);
}

TEST_F(UserDefaultsTest, ChangesOfOneEventTravelInOneMessageWithTheLastValue)
{
    observe(FWRuleDetailLevel);
    defaults->setInteger(3, FWRuleDetailLevel);
    EXPECT_EQ(defaults->integerForKey(FWRuleDetailLevel), 3) << "a pending change is read back at once";
    defaults->setInteger(4, FWRuleDetailLevel);
    defaults->setValueForKey(QVariant(), FWMonitorHotKey);
    EXPECT_FALSE(defaults->valueForKey(FWMonitorHotKey).isValid()) << "nil reads nil while pending";
    EXPECT_TRUE(session->updates.empty()) << "nothing is sent before the run loop's next pass";
    EXPECT_EQ(recorder->changes, (QStringList{QStringLiteral("RuleDetailLevel: 2 -> 3"), QStringLiteral("RuleDetailLevel: 3 -> 4")}));

    runLoopPass();
    ASSERT_EQ(session->updates.size(), 1u);
    const QVariantMap sent = session->updates.front();
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.value(FWRuleDetailLevel).toLongLong(), 4);
    EXPECT_TRUE(NS::isNull(sent.value(FWMonitorHotKey))) << "nil travels as NSNull";
    EXPECT_EQ(defaults->integerForKey(FWRuleDetailLevel), 4);
    EXPECT_FALSE(defaults->valueForKey(FWMonitorHotKey).isValid());
    runLoopPass();
    EXPECT_EQ(session->updates.size(), 1u);
}

// A change the daemon refuses (a standard user writing a global key) is an error the program lives through:
// the save does not raise, the change is dropped and observers see the daemon's value again.
TEST_F(UserDefaultsTest, AChangeTheDaemonRefusesIsDroppedAndTheProgramGoesOn)
{
    session->refusal = QStringLiteral("FWDNotAuthorizedException");
    observe(FWRuleDetailLevel);
    defaults->setInteger(3, FWRuleDetailLevel);
    EXPECT_NO_THROW(runLoopPass());
    EXPECT_NO_THROW(defaults->flush());
    ASSERT_EQ(session->updates.size(), 1u);
    EXPECT_EQ(defaults->integerForKey(FWRuleDetailLevel), 2) << "the daemon's value reads again";
    EXPECT_EQ(recorder->changes, (QStringList{QStringLiteral("RuleDetailLevel: 2 -> 3"), QStringLiteral("RuleDetailLevel: 3 -> 2")}));
    // Another failure still reaches the caller.
    session->refusal = NS::InvalidSendPortException;
    defaults->setInteger(4, FWRuleDetailLevel);
    EXPECT_THROW(defaults->flush(), NS::Exception);
}

TEST_F(UserDefaultsTest, FlushSendsAtOnceAndCancelsTheScheduledSave)
{
    defaults->setBool(true, FWConfirmAutomatically);
    defaults->flush();
    ASSERT_EQ(session->updates.size(), 1u);
    runLoopPass();
    EXPECT_EQ(session->updates.size(), 1u) << "the change was sent once";
    defaults->flush();
    EXPECT_EQ(session->updates.size(), 1u) << "nothing pending, nothing sent";
}

TEST_F(UserDefaultsTest, AReloadNotifiesOnlyChangedAndDroppedKeys)
{
    observe(FWRuleDetailLevel);
    observe(FWMonitorHotKey);
    observe(FWSilentModeEnabled);
    session->defaults = {{FWRuleDetailLevel, qint64(2)}, {FWSilentModeEnabled, true}};
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWDaemonUserDefaultsDidChangeNotification, {});
    EXPECT_TRUE(recorder->changes.isEmpty()) << "the reload waits for the run loop";
    runLoopPass();
    EXPECT_EQ(recorder->changes, (QStringList{QStringLiteral("MonitorHotKey: 256@46 -> <null>"),
                                              QStringLiteral("SilentModeEnabled: <null> -> 1")}))
        << recorder->changes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(defaults->boolForKey(FWSilentModeEnabled));
}

TEST_F(UserDefaultsTest, WithTheProgramsOwnDefaultsNothingGoesToTheDaemon)
{
    NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("UseNSUserDefaults"));
    session->observerCalls.clear();
    defaults->resetForTesting();
    const int fetches = session->defaultsFetches;
    EXPECT_TRUE(defaults->useNSUserDefaults());
    defaults->setInteger(7, FWRuleDetailLevel);
    runLoopPass();
    defaults->flush();
    EXPECT_TRUE(session->updates.empty());
    EXPECT_EQ(defaults->integerForKey(FWRuleDetailLevel), 7);
    EXPECT_EQ(NS::UserDefaults::standardUserDefaults()->integerForKey(FWRuleDetailLevel), 7);
    EXPECT_FALSE(session->observerCalls.contains(QLatin1Char('+') + FWDaemonUserDefaultsDidChangeNotification));
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWDaemonUserDefaultsDidChangeNotification, {});
    runLoopPass();
    EXPECT_EQ(session->defaultsFetches, fetches) << "daemon notifications are not observed";
    NS::UserDefaults::standardUserDefaults()->removeObject(FWRuleDetailLevel);
}

TEST_F(UserDefaultsTest, WithoutASessionReadsAreEmptyAndWritesStayLocal)
{
    FWSetDaemonProxyForTesting(nullptr);
    defaults->resetForTesting();
    EXPECT_FALSE(defaults->valueForKey(FWRuleDetailLevel).isValid());
    defaults->setInteger(5, FWRuleDetailLevel);
    runLoopPass();
    EXPECT_EQ(defaults->integerForKey(FWRuleDetailLevel), 5);
}

// --- Derived preferences -------------------------------------------------------------------------------------

struct DerivedCase {
    const char* name;
    QVariantMap stored;
    QString key;
    QVariant written; // invalid: nothing written
    bool expected;
};

TEST_F(UserDefaultsTest, DerivedValuesFollowTheirFormulas)
{
    const QString primitiveSwitching = FWPrimitiveKeyPrefix + FWAllowProfileSwitching;
    const QString primitiveStatus = FWPrimitiveKeyPrefix + FWShowStatusItem;
    const QString primitiveGeo = FWPrimitiveKeyPrefix + FWAutomaticProfileSwitchingSaveGeoLocation;
    const std::vector<DerivedCase> cases = {
        {"editing implies switching", {{FWAllowRuleAndProfileEditing, true}}, FWAllowProfileSwitching, false, true},
        {"switching alone", {{primitiveSwitching, true}}, FWAllowProfileSwitching, {}, true},
        {"neither", {}, FWAllowProfileSwitching, {}, false},
        {"silent deny forces the status item", {{FWSilentModeEnabled, true}, {FWSilentModeAction, 2}}, FWShowStatusItem, false, true},
        {"silent allow keeps the choice", {{FWSilentModeEnabled, true}, {FWSilentModeAction, 1}}, FWShowStatusItem, false, false},
        {"silent allow, shown", {{FWSilentModeEnabled, true}, {FWSilentModeAction, 1}, {primitiveStatus, true}}, FWShowStatusItem, {}, true},
        {"silent mode off", {{FWSilentModeAction, 2}}, FWShowStatusItem, {}, false},
        {"geo needs automatic switching", {{primitiveGeo, true}}, FWAutomaticProfileSwitchingSaveGeoLocation, {}, false},
        {"geo with automatic switching", {{FWAutomaticProfileSwitchingEnabled, true}}, FWAutomaticProfileSwitchingSaveGeoLocation, true, true},
    };
    for (const DerivedCase& c : cases) {
        session->defaults = c.stored;
        defaults->resetForTesting();
        if (c.written.isValid())
            defaults->setValueForKey(c.written, c.key);
        EXPECT_EQ(NS::boolValue(defaults->valueForKey(c.key)), c.expected) << c.name;
        if (c.written.isValid()) {
            const auto primitive = FWPrimitiveKeyPrefix + c.key;
            EXPECT_TRUE(NS::isEqualValue(defaults->valueForKey(primitive), c.written)) << c.name << ": the primitive is stored";
            runLoopPass();
            ASSERT_FALSE(session->updates.empty()) << c.name;
            EXPECT_TRUE(session->updates.back().contains(primitive)) << c.name;
        }
    }
}

TEST_F(UserDefaultsTest, ObserversOfADerivedKeyHearOfItsInputs)
{
    session->defaults = {{FWSilentModeEnabled, true}, {FWSilentModeAction, qint64(1)}};
    defaults->resetForTesting();
    observe(FWShowStatusItem);
    defaults->setInteger(2, FWSilentModeAction);
    EXPECT_EQ(recorder->changes, QStringList{QStringLiteral("ShowStatusItem: 0 -> 1")});
    defaults->setBool(true, FWPrimitiveKeyPrefix + FWShowStatusItem);
    EXPECT_EQ(recorder->changes.size(), 2) << "the primitive is an input too";
}

TEST_F(UserDefaultsTest, SettingAnUnknownDerivedKeyRaises)
{
    QString reason;
    try {
        defaults->setValueForDerivedKey(QVariant(true), FWRuleDetailLevel);
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidArgumentException);
        reason = e.reason();
    }
    EXPECT_EQ(reason, QStringLiteral("Cannot set a value for a derived user default with key \"RuleDetailLevel\""));
    EXPECT_FALSE(defaults->valueForDerivedKey(FWRuleDetailLevel).isValid());
    EXPECT_TRUE(FWUserDefaults::keyPathsForValuesAffectingValueForDerivedKey(FWNetworkFilterStatus).isEmpty());
}

TEST_F(UserDefaultsTest, FilterStatusChangesOnlyWithTheDaemonsNotification)
{
    observe(FWNetworkFilterStatus);
    EXPECT_TRUE(defaults->boolForKey(FWNetworkFilterStatus));
    EXPECT_EQ(session->filterQueries, 1);
    defaults->boolForKey(FWNetworkFilterStatus);
    EXPECT_EQ(session->filterQueries, 1) << "the value is cached";

    defaults->setBool(false, FWNetworkFilterStatus);
    EXPECT_EQ(session->filterCommands, std::vector<bool>{false});
    EXPECT_TRUE(defaults->boolForKey(FWNetworkFilterStatus)) << "unchanged until the daemon says so";

    // Two notifications for an unchanged state: the daemon is asked, nobody is told.
    for (int i = 0; i < 2; ++i)
        QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWNetworkFilterStatusDidChangeNotification, {});
    runLoopPass();
    EXPECT_TRUE(recorder->changes.isEmpty());
    EXPECT_EQ(session->filterQueries, 3);

    session->filterActive = false;
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWNetworkFilterStatusDidChangeNotification, {});
    runLoopPass();
    EXPECT_EQ(recorder->changes, QStringList{QStringLiteral("NetworkFilterStatus: 1 -> 0")});
    EXPECT_FALSE(defaults->boolForKey(FWNetworkFilterStatus));
    EXPECT_EQ(session->filterQueries, 4) << "asked once per notification";
}

} // namespace
