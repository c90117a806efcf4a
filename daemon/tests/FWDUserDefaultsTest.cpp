// The daemon's preferences: factory defaults per user, the global keys, merged reads, routed writes with
// their notifications, and the porting of keys of older versions.

#include "ConfigurationTestSupport.h"

#include "FWDUserDefaults.h"

#include "foundation/Null.h"
#include "foundation/NotificationCenter.h"

namespace {

class UserDefaultsTest : public ConfigurationFixture {};

TEST_F(UserDefaultsTest, FactoryDefaultsSplitIntoUserAndGlobalKeys)
{
    EXPECT_EQ(FWDFactoryDefaults(501).size(), 29);
    QVariantMap user;
    FWDMergeFactoryDefaults(user, 501);
    EXPECT_EQ(user.size(), 27);
    EXPECT_FALSE(user.contains(FWDSilentModeEnabled));
    QVariantMap global;
    FWDMergeFactoryDefaults(global, std::nullopt);
    EXPECT_EQ(global, (QVariantMap{{FWDSilentModeEnabled, false}, {FWDSilentModeAction, 1}}));

    // A new user's merged view: 27 user entries plus the two global ones.
    const QVariantMap merged = FWDUserDefaults::forUserID(9501)->mergedDefaults();
    EXPECT_EQ(merged.size(), 29);
    EXPECT_EQ(merged.value(QStringLiteral("MonitorHotKey")).toString(), QStringLiteral("6400@46"));
    EXPECT_EQ(merged.value(QStringLiteral("MonitorAutoHideAfterHoverDelay")).toDouble(), 2.0);
    EXPECT_EQ(merged.value(FWDPrimitiveShowStatusItem).toBool(), true);
}

TEST_F(UserDefaultsTest, OnlyLoginUsersGetTheMonitor)
{
    const struct {
        std::optional<quint32> uid;
        int monitor;
    } cases[] = {{201, 1}, {500, 1}, {501, 1}, {0, 0}, {200, 0}, {499, 0}, {std::nullopt, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid ? int(*c.uid) : -1);
        EXPECT_EQ(FWDFactoryDefaults(c.uid).value(FWDMonitorEnabled).toInt(), c.monitor);
    }
}

TEST_F(UserDefaultsTest, WritesGoToTheirScopeAndAreAnnouncedToTheRightClients)
{
    NS::Ref<FWDUserDefaults> defaults = FWDUserDefaults::forUserID(9502);
    int posted = 0;
    QVariantMap postedInfo;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        FWDUserDefaultsDidChangeNotification, nullptr, [&](const NS::Notification& n) {
            ++posted;
            postedInfo = n.userInfo();
        });
    struct Case {
        const char* name;
        QVariantMap changes;
        std::optional<std::optional<quint32>> relayedTo; // nullopt: nothing relayed
        int uploads;
        int saves;
    };
    const Case cases[] = {
        {"global key", {{FWDSilentModeEnabled, true}}, std::optional<quint32>(), 1, 1},
        {"user key", {{QStringLiteral("RuleDetailLevel"), 3}}, std::optional<quint32>(9502), 0, 1},
        {"nothing", {}, std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relays.clear();
        store->uploads = store->saves = 0;
        posted = 0;
        defaults->updateDaemonUserDefaults(c.changes);
        EXPECT_EQ(posted, 1);
        EXPECT_EQ(postedInfo, c.changes);
        if (c.relayedTo) {
            ASSERT_EQ(relays.size(), 1u);
            EXPECT_EQ(relays[0].first, FWDaemonUserDefaultsDidChangeNotification);
            EXPECT_EQ(relays[0].second, *c.relayedTo);
        } else {
            EXPECT_TRUE(relays.empty());
        }
        EXPECT_EQ(store->uploads, c.uploads);
        EXPECT_EQ(store->saves, c.saves);
    }
    NS::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(store->globalDefaults().value(FWDSilentModeEnabled).toBool(), true);
    EXPECT_FALSE(store->userDefaultsForUserID(9502).contains(FWDSilentModeEnabled));
    EXPECT_EQ(defaults->defaultsValueForKey(QStringLiteral("RuleDetailLevel")).toInt(), 3);
}

TEST_F(UserDefaultsTest, NullRemovesAValueUntilTheDefaultsAreMergedAgain)
{
    NS::Ref<FWDUserDefaults> defaults = FWDUserDefaults::forUserID(9503);
    defaults->updateDaemonUserDefaults({{QStringLiteral("AutoConfirmationDelay"), NS::null()}});
    EXPECT_FALSE(defaults->mergedDefaults().contains(QStringLiteral("AutoConfirmationDelay")));
    defaults->replaceUserDefaults(defaults->userDefaults());
    EXPECT_EQ(defaults->mergedDefaults().value(QStringLiteral("AutoConfirmationDelay")).toInt(), 45);
}

TEST_F(UserDefaultsTest, AGlobalKeyInAUsersDictionaryShowsTheGlobalValueWhenThereIsOne)
{
    NS::Ref<FWDUserDefaults> defaults = FWDUserDefaults::forUserID(9504);
    store->userDefaultsForUserID(9504).insert(FWDMonitorShowSlider, true);
    EXPECT_EQ(defaults->mergedDefaults().value(FWDMonitorShowSlider).toBool(), true);
    store->globalDefaults().insert(FWDMonitorShowSlider, false);
    EXPECT_EQ(defaults->mergedDefaults().value(FWDMonitorShowSlider).toBool(), false);
}

TEST_F(UserDefaultsTest, KeysOfOlderVersionsArePorted)
{
    const struct {
        const char* name;
        QVariantMap before;
        QVariantMap after;
    } cases[] = {
        {"prevent editing", {{QStringLiteral("PreventEditing"), true}}, {{FWDAllowRuleAndProfileEditing, false}}},
        {"prevent profile editing", {{QStringLiteral("PreventProfileEditing"), false}}, {{FWDAllowProfileSwitching, true}}},
        {"prevent preferences", {{QStringLiteral("PreventPreferencesEditing"), 1}}, {{FWDAllowPreferencesEditing, false}}},
        {"status item", {{FWDShowStatusItem, false}}, {{FWDPrimitiveShowStatusItem, false}}},
        {"old version key", {{QStringLiteral("FWCUserDefaultsVersion"), 2}, {QStringLiteral("Other"), 5}}, {{QStringLiteral("Other"), 5}}},
        {"replacement overwrites", {{QStringLiteral("PreventRuleEditing"), true}, {FWDAllowRuleAndProfileEditing, true}},
         {{FWDAllowRuleAndProfileEditing, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap d = c.before;
        FWDUserDefaults::_portLegacyKeysInDefaults(d);
        EXPECT_EQ(d, c.after);
    }
}

// The daemon enforces the locks with the values the programs show: profile switching is allowed as the shared
// preferences derive AllowProfileSwitching (rule and profile editing allowed, or the switching preference's
// stored form, "Primitive_AllowProfileSwitching", YES), so a lock the configuration app shows closed is closed
// in the daemon too, whatever the plain key holds.
TEST_F(UserDefaultsTest, ProfileSwitchingIsAllowedAsTheProgramsDeriveIt)
{
    const struct {
        const char* name;
        QVariantMap stored;
        bool switching;
    } cases[] = {
        {"factory defaults", {}, true},
        {"editing allowed, switching stored no", {{FWDPrimitiveAllowProfileSwitching, false}}, true},
        {"editing locked, switching stored yes", {{FWDAllowRuleAndProfileEditing, false}, {FWDPrimitiveAllowProfileSwitching, true}}, true},
        {"editing locked, switching stored no", {{FWDAllowRuleAndProfileEditing, false}, {FWDPrimitiveAllowProfileSwitching, false}}, false},
        {"editing locked, nothing stored for switching", {{FWDAllowRuleAndProfileEditing, false}}, false},
        {"the plain key does not open the lock", {{FWDAllowRuleAndProfileEditing, false}, {FWDPrimitiveAllowProfileSwitching, false}, {FWDAllowProfileSwitching, true}}, false},
    };
    quint32 user = 9600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NS::Ref<FWDUserDefaults> defaults = FWDUserDefaults::forUserID(++user);
        for (auto it = c.stored.cbegin(); it != c.stored.cend(); ++it)
            store->userDefaultsForUserID(user).insert(it.key(), it.value());
        EXPECT_EQ(defaults->allows(FWDRestriction::ProfileSwitching), c.switching);
        EXPECT_EQ(defaults->allows(FWDRestriction::RuleAndProfileEditing), !c.stored.contains(FWDAllowRuleAndProfileEditing));
    }
}

} // namespace
