// The app's shared preferences: the in-memory administrator-mode keys (observable, never sent to the
// daemon), one object for both class names, and the development defaults.

#include "FWCUserDefaults.h"

#include "FakeDaemonSession.h"

#include "FWDaemonProxy.h"

#include "foundation/KeyValueObserving.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

class Counter : public NS::Object {
public:
    QStringList heard;
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override { heard << keyPath; }
};

class FWCUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("UseNSUserDefaults"));
        session = NS::make<FakeDaemonSession>();
        session->defaults = {{QStringLiteral("RuleDetailLevel"), qint64(3)}};
        FWSetDaemonProxyForTesting(session);
        defaults = FWCUserDefaults::sharedInstance();
        defaults->resetForTesting();
        for (const QString& key : {FWCAdministratorModeKey, FWCAdministratorModeFilterHiddenRulesKey})
            defaults->setValueForKey(QVariant(), key);
    }
    void TearDown() override { FWResetDaemonProxyForTesting(); }

    NS::Ref<FakeDaemonSession> session;
    NS::Ref<FWCUserDefaults> defaults;
};

TEST_F(FWCUserDefaultsTest, BothClassNamesAnswerTheAppsObject)
{
    EXPECT_EQ(FWUserDefaults::sharedInstance().get(), static_cast<FWUserDefaults*>(defaults.get()));
    EXPECT_EQ(NS::ClassRegistry::instantiate(QStringLiteral("FWUserDefaults")).get(), defaults.get());
}

TEST_F(FWCUserDefaultsTest, AdministratorModeNotifiesObserversAndNeverReachesTheDaemon)
{
    EXPECT_FALSE(defaults->boolForKey(FWCAdministratorModeFilterHiddenRulesKey));
    Counter counter;
    defaults->addObserver(&counter, FWCAdministratorModeKey);
    defaults->setBool(true, FWCAdministratorModeKey);
    defaults->flush();
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    defaults->removeObserver(&counter, FWCAdministratorModeKey);
    EXPECT_EQ(counter.heard, QStringList{FWCAdministratorModeKey});
    EXPECT_TRUE(defaults->boolForKey(FWCAdministratorModeKey));
    EXPECT_TRUE(FWUserDefaults::sharedInstance()->boolForKey(FWCAdministratorModeKey));
    EXPECT_TRUE(session->updates.empty()) << "in-memory keys are not sent";

    // A shared key still travels.
    defaults->setInteger(1, QStringLiteral("RuleDetailLevel"));
    defaults->flush();
    ASSERT_EQ(session->updates.size(), 1u);
    EXPECT_EQ(session->updates[0].keys(), QStringList{QStringLiteral("RuleDetailLevel")});
}

TEST_F(FWCUserDefaultsTest, DaemonValuesAreReadThroughTheAppsObject)
{
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("RuleDetailLevel")), 3);
    EXPECT_FALSE(defaults->valueForKey(FWCAdministratorModeKey).isValid());
}

} // namespace
