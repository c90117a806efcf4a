// The development mode of the app's shared preferences: with UseNSUserDefaults set when the object is made,
// the development defaults answer and the in-memory keys still stay in memory.

#include "FWCUserDefaults.h"

#include "FakeDaemonSession.h"

#include "FWDaemonProxy.h"

#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

TEST(FWCUserDefaultsDevelopment, RegisteredDefaultsAnswerWithoutADaemon)
{
    auto session = NS::make<FakeDaemonSession>(); // a daemon nobody should ask
    FWSetDaemonProxyForTesting(session);
    auto standard = NS::UserDefaults::standardUserDefaults();
    standard->setBool(true, QStringLiteral("UseNSUserDefaults"));
    const bool madeBefore = bool(FWUserDefaults::existingSharedInstance()); // by an earlier repetition
    auto defaults = FWCUserDefaults::sharedInstance();
    if (madeBefore)
        defaults->resetForTesting();
    ASSERT_TRUE(defaults->useNSUserDefaults());
    EXPECT_EQ(FWCUserDefaults::developmentDefaults().size(), 27);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("AutoConfirmationDelay")), 15);
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("SilentModeAction")), 1);
    EXPECT_FALSE(defaults->boolForKey(QStringLiteral("ApproveRulesAutomatically")));
    EXPECT_EQ(defaults->valueForKey(QStringLiteral("MonitorHotKey")).toString(), QStringLiteral("6400@46"));
    defaults->setBool(true, FWCAdministratorModeKey);
    EXPECT_TRUE(defaults->boolForKey(FWCAdministratorModeKey));
    EXPECT_FALSE(standard->objectForKey(FWCAdministratorModeKey).isValid());
    EXPECT_TRUE(session->updates.empty());
    standard->removeObject(QStringLiteral("UseNSUserDefaults"));
    FWResetDaemonProxyForTesting();
}

} // namespace
