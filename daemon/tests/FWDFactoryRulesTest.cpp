// The factory rule set: built-in rules, which protected rules every login user keeps, bringing a stored
// configuration in line with a newer factory set, restoring a user's factory rules and the reset.

#include "ConfigurationTestSupport.h"

#include "FWDConfigurationArchive.h"

#include "FWNetworkTrigger.h"
#include "FWProfile.h"

namespace {

class FactoryRulesTest : public ConfigurationFixture {
protected:
    FWRuleRef factoryRule(const QString& process, std::optional<quint32> owner, quint32 factoryID, bool isProtected,
                          const QString& help = QStringLiteral("#en factory"))
    {
        FWRuleRef rule = makeRule(process, owner);
        rule->setFactoryID(factoryID);
        rule->setProtected(isProtected);
        rule->setOrigin(FWRuleOriginFactory);
        rule->setFactoryHelpText(help);
        rule->setApproved(true);
        return rule;
    }
    // The factory resource: version 10 with a protected rule of user scope (owner 501 as placeholder), a
    // protected system rule, an unprotected all-users rule and an unprotected system rule.
    void installFactory(int version = 10)
    {
        const QVariantList rules{
            NS::wrap(factoryRule(QStringLiteral("/usr/libexec/user-helper"), 501u, 4, true)),
            NS::wrap(factoryRule(QStringLiteral("/usr/sbin/system-daemon"), 0u, 5, true)),
            NS::wrap(factoryRule(QStringLiteral("/usr/bin/everyone"), std::nullopt, 8, false)),
            NS::wrap(factoryRule(QStringLiteral("/usr/sbin/old-system"), 0u, 3, false)),
        };
        const QVariantMap dictionary{{QStringLiteral("factoryRuleSetVersion"), version},
                                     {QStringLiteral("factoryRuleSet"), rules}};
        QFile f(env().factoryResourcePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(FWDMakeFactoryFileData(dictionary, env().keys.factoryCipherKey, env().keys.factoryDigestKey));
        f.close();
        FWDResetFactorySettingsForTesting();
    }
    QStringList processes(const FWDConfigurationStore& s)
    {
        QStringList list;
        for (const FWRuleRef& r : s.storedRules())
            list << QStringLiteral("%1:%2").arg(r->processPath()).arg(r->userID() ? qint64(*r->userID()) : -1);
        list.sort();
        return list;
    }
};

TEST_F(FactoryRulesTest, BuiltInRulesAllowLoopbackAndZeroAddressesBothWays)
{
    NS::Ref<FWDConfiguration> builtIn = FWDBuiltInSettings();
    EXPECT_EQ(builtIn->configVersion(), 1);
    const QList<FWRuleRef> rules = builtIn->storedRules();
    ASSERT_EQ(rules.size(), 6);
    int incoming = 0;
    QList<quint32> protocols;
    for (const FWRuleRef& r : rules) {
        EXPECT_TRUE(r->isHidden() && r->isProtected() && r->isApproved());
        EXPECT_EQ(r->userID(), std::optional<quint32>(0));
        EXPECT_EQ(r->factoryID(), 1u);
        EXPECT_EQ(r->action(), FWRuleFilterActionAllow);
        incoming += r->direction() == FWRuleDirectionIncoming;
        protocols << r->protocol();
    }
    EXPECT_EQ(incoming, 3);
    std::sort(protocols.begin(), protocols.end());
    EXPECT_EQ(protocols, (QList<quint32>{0, 0, 6, 6, 17, 17}));
    EXPECT_EQ(FWDFactoryConfigVersion(), 0u); // no resource: no merges
}

TEST_F(FactoryRulesTest, ProtectedFactoryRulesGoOnlyToLoginUsers)
{
    installFactory();
    const struct {
        std::optional<quint32> uid;
        QStringList expected;
    } cases[] = {
        {200, {}},
        {499, {}},
        {201, {QStringLiteral("/usr/libexec/user-helper:201")}},
        {500, {QStringLiteral("/usr/libexec/user-helper:500")}},
        {std::nullopt, {QStringLiteral("/usr/sbin/system-daemon:0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid ? int(*c.uid) : -1);
        auto holder = std::make_shared<CountingStore>();
        for (const FWRuleRef& r : FWDProtectedFactoryRulesForUser(c.uid))
            holder->addModelObject(r);
        EXPECT_EQ(processes(*holder), c.expected);
    }
}

TEST_F(FactoryRulesTest, AnUpToDateConfigurationOnlyGetsMissingProtectedRules)
{
    installFactory();
    store->setConfigVersion(10);
    FWRuleRef changed = factoryRule(QStringLiteral("/usr/sbin/system-daemon"), 0u, 5, true, QStringLiteral("#en old"));
    changed->setAction(FWRuleFilterActionDeny); // the user changed it: no longer equivalent
    store->addObjectWithNewIdentifier(changed);
    EXPECT_FALSE(FWDBringInLineWithFactoryRules(*store, std::nullopt));
    EXPECT_EQ(processes(*store), (QStringList{QStringLiteral("/usr/sbin/system-daemon:0"), QStringLiteral("/usr/sbin/system-daemon:0")}));
    EXPECT_EQ(changed->factoryHelpText(), QStringLiteral("#en old"));
    EXPECT_EQ(store->configVersion(), 10);
}

TEST_F(FactoryRulesTest, AnOlderConfigurationIsMergedWithTheNewerFactorySet)
{
    installFactory();
    store->setConfigVersion(4);
    // Still equivalent to a factory rule: takes its help text.
    FWRuleRef unchanged = factoryRule(QStringLiteral("/usr/sbin/system-daemon"), 0u, 5, true, QStringLiteral("#en old"));
    store->addObjectWithNewIdentifier(unchanged);
    // A protected factory rule the new set no longer has: removed. An unprotected one: kept.
    store->addObjectWithNewIdentifier(factoryRule(QStringLiteral("/usr/sbin/retired"), 0u, 2, true));
    store->addObjectWithNewIdentifier(factoryRule(QStringLiteral("/usr/sbin/retired-open"), 0u, 2, false));
    store->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/mine"), 502u));

    ASSERT_TRUE(FWDBringInLineWithFactoryRules(*store, std::nullopt));
    EXPECT_EQ(store->configVersion(), 10);
    EXPECT_EQ(unchanged->factoryHelpText(), QStringLiteral("#en factory"));
    EXPECT_EQ(processes(*store), (QStringList{
        QStringLiteral("/usr/bin/everyone:-1"),       // factory id 8 above the stored version 4
        QStringLiteral("/usr/bin/mine:502"),
        QStringLiteral("/usr/libexec/user-helper:502"), // for every user found in the store
        QStringLiteral("/usr/sbin/retired-open:0"),
        QStringLiteral("/usr/sbin/system-daemon:0"),
        // "/usr/sbin/old-system" (factory id 3, not above 4, unprotected) is not added
    }));
}

TEST_F(FactoryRulesTest, AMergedMainFileIsWrittenBackAtOnce)
{
    installFactory();
    auto old = NS::make<FWDConfiguration>();
    old->setConfigVersion(2);
    old->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/mine"), 501u));
    ASSERT_TRUE(FWDWriteSettingsArchive(*old, mainPath()));
    NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->configVersion(), 10);
    NS::Ref<FWDConfiguration> onDisk = FWDReadSettingsArchive(mainPath(), false, nullptr);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->configVersion(), 10);
    EXPECT_EQ(onDisk->storedRules().size(), loaded->storedRules().size());
}

TEST_F(FactoryRulesTest, EnsuringProtectedRulesAddsEachMissingOneOnce)
{
    installFactory();
    EXPECT_TRUE(FWDEnsureProtectedFactoryRulesForUser(*store, 501));
    EXPECT_EQ(processes(*store), QStringList{QStringLiteral("/usr/libexec/user-helper:501")});
    EXPECT_FALSE(FWDEnsureProtectedFactoryRulesForUser(*store, 501));
    EXPECT_FALSE(FWDEnsureProtectedFactoryRulesForUser(*store, 300));
}

TEST_F(FactoryRulesTest, RestoringAUsersFactoryRules)
{
    installFactory();
    store->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/mine"), 501u));
    store->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/theirs"), 502u));
    store->addObjectWithNewIdentifier(factoryRule(QStringLiteral("/usr/sbin/system-daemon"), 0u, 5, true));
    for (std::optional<quint32> refused : {std::optional<quint32>(), std::optional<quint32>(0),
                                           std::optional<quint32>(4294967294u), std::optional<quint32>(4294967295u)})
        EXPECT_FALSE(FWDRestoreFactoryRulesForUser(*store, refused, true));
    ASSERT_TRUE(FWDRestoreFactoryRulesForUser(*store, 501, false));
    EXPECT_EQ(processes(*store), (QStringList{QStringLiteral("/usr/bin/theirs:502"),
                                              QStringLiteral("/usr/libexec/user-helper:501"),
                                              QStringLiteral("/usr/sbin/old-system:0"),
                                              QStringLiteral("/usr/sbin/system-daemon:0")}));
    for (const FWRuleRef& r : store->storedRules()) {
        if (r->processPath() == QLatin1String("/usr/libexec/user-helper")) {
            EXPECT_EQ(r->origin(), FWRuleOriginFactory);
        }
    }
}

TEST_F(FactoryRulesTest, ResetOptionsAndWhoMayUseThem)
{
    installFactory();
    struct Case {
        const char* name;
        quint32 options;
        bool admin;
        bool allowed;
        QStringList rules;
        int profiles;
        int triggers;
    };
    const Case cases[] = {
        {"own rules", FWDResetOwnRules, false, true,
         {QStringLiteral("/usr/bin/everyone:-1"), QStringLiteral("/usr/bin/everyone:-1"), QStringLiteral("/usr/bin/theirs:502"),
          QStringLiteral("/usr/libexec/user-helper:501"), QStringLiteral("/usr/sbin/old-system:0"),
          QStringLiteral("/usr/sbin/system-daemon:0"), QStringLiteral("/usr/sbin/system:0")},
         1, 1},
        {"other users' rules", FWDResetOtherUsersRules, true, true, {QStringLiteral("/usr/bin/mine:501")}, 1, 1},
        {"other users' rules without administrator", FWDResetOtherUsersRules, false, false,
         {QStringLiteral("/usr/bin/everyone:-1"), QStringLiteral("/usr/bin/mine:501"), QStringLiteral("/usr/bin/theirs:502"),
          QStringLiteral("/usr/sbin/system:0")},
         1, 1},
        {"everything", FWDResetOwnRules | FWDResetOtherUsersRules | FWDResetProfiles | FWDResetNetworkTriggers, true, true,
         {QStringLiteral("/usr/bin/everyone:-1"), QStringLiteral("/usr/libexec/user-helper:501"),
          QStringLiteral("/usr/sbin/old-system:0"), QStringLiteral("/usr/sbin/system-daemon:0")},
         0, 0},
        {"profiles alone change nothing", FWDResetProfiles, true, true,
         {QStringLiteral("/usr/bin/everyone:-1"), QStringLiteral("/usr/bin/mine:501"), QStringLiteral("/usr/bin/theirs:502"),
          QStringLiteral("/usr/sbin/system:0")},
         1, 1},
        {"triggers", FWDResetNetworkTriggers, true, true,
         {QStringLiteral("/usr/bin/everyone:-1"), QStringLiteral("/usr/bin/mine:501"), QStringLiteral("/usr/bin/theirs:502"),
          QStringLiteral("/usr/sbin/system:0")},
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<CountingStore>();
        auto profile = NS::make<FWProfile>();
        store->addObjectWithNewIdentifier(profile);
        FWRuleRef mine = makeRule(QStringLiteral("/usr/bin/mine"), 501u);
        mine->setProfileModelObjectID(profile->modelObjectID());
        store->addObjectWithNewIdentifier(mine);
        store->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/theirs"), 502u));
        store->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/sbin/system"), 0u));
        store->addObjectWithNewIdentifier(factoryRule(QStringLiteral("/usr/bin/everyone"), std::nullopt, 8, false));
        auto trigger = NS::make<FWNetworkTrigger>();
        trigger->setProfileID(profile->modelObjectID());
        trigger->setUpdatesProfile(true);
        store->addObjectWithNewIdentifier(trigger);

        QString error;
        EXPECT_EQ(FWDResetWithOptions(*store, c.options, 501, c.admin, &error), c.allowed);
        EXPECT_EQ(processes(*store), c.rules);
        int profiles = 0, triggers = 0;
        for (const auto& o : store->storedObjects()) {
            profiles += bool(std::dynamic_pointer_cast<FWProfile>(o));
            triggers += bool(std::dynamic_pointer_cast<FWNetworkTrigger>(o));
        }
        EXPECT_EQ(profiles, c.profiles);
        EXPECT_EQ(triggers, c.triggers);
        EXPECT_EQ(store->uploads, c.allowed ? 1 : 0);
        EXPECT_EQ(store->saves, c.allowed ? 1 : 0);
        EXPECT_EQ(error.isEmpty(), c.allowed);
        if (c.options == (FWDResetOwnRules | FWDResetOtherUsersRules | FWDResetProfiles | FWDResetNetworkTriggers)) {
            for (const FWRuleRef& r : store->storedRules()) {
                EXPECT_FALSE(r->profileModelObjectID());
            }
        }
    }
}

} // namespace
