// The daemon-backed object store: reading with the administrator mode's options, writing through the
// bridge with the stored objects handed back to the proxies, count mismatches, the daemon's change records,
// other users' rules in a profile, and the stand-alone store.

#include "FWCCoreAdapter.h"

#include "ConfigurationTestSupport.h"
#include "FWCConcreteRule.h"
#include "FWCCoreRuleProxy.h"
#include "FWCProfile.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"

#include "QVModelObjectContext.h"
#include "QVModelObjectIdentifier.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("UseFlatFileAdapter"));
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCCoreModelSupport::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> { return session; };
        bridge = NS::make<FWCCoreModelSupport>();
        ASSERT_TRUE(bridge->initWithEnvironment(e));
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        token = NS::NotificationCenter::defaultCenter().addObserver(
            FWCAdapterModelObjectsDidChangeNotification, adapter.get(),
            [this](const NS::Notification& n) { changes.push_back(n.userInfo()); });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(token);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        adapter.reset();
        bridge.reset();
        FWResetDaemonProxyForTesting();
    }

    FWRuleRef ownedRule(quint64 base, std::optional<quint32> owner, const QString& path)
    {
        auto rule = storedRule(base, 1, path);
        rule->setUserID(owner);
        return rule;
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreModelSupport> bridge;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::NotificationCenter::Token token;
    std::vector<QVariantMap> changes;
};

TEST_F(AdapterTest, ReadsWrapEveryStoredObjectInANewProxyOfItsClass)
{
    session->stored = {storedRule(10, 1), std::static_pointer_cast<FWModelObject>(NS::make<FWProfile>())};
    session->stored[1]->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(11, 2));
    const auto first = adapter->readObjectsFromStore();
    const auto second = adapter->readObjectsFromStore();
    ASSERT_EQ(first.size(), 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCCoreRuleProxy>(first[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCCoreProfileProxy>(first[1]));
    EXPECT_TRUE(NS::isEqualValue(first[0]->modelObjectIdentifier(), QVariant(quint64(10))));
    EXPECT_NE(first[0], second[0]) << "no proxy is shared between two reads";
    EXPECT_EQ(session->fetchOptions, (std::vector<quint32>{0, 0}));
}

TEST_F(AdapterTest, AdministratorModeReadsHiddenAndOtherUsersObjectsAfterOneChangeNotification)
{
    auto hidden = storedRule(20, 1, QStringLiteral("/hidden"));
    hidden->setHidden(true);
    session->stored = {storedRule(21, 1, QStringLiteral("/mine")), hidden,
                       ownedRule(22, session->caller + 1, QStringLiteral("/theirs"))};
    session->stored[0]->setUserID(session->caller);
    EXPECT_EQ(adapter->readObjectsFromStore().size(), 1);

    FWCUserDefaults::sharedInstance()->setBool(true, FWCAdministratorModeKey);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].isEmpty()) << "no change record: read everything again";
    EXPECT_EQ(adapter->readObjectsFromStore().size(), 3);
    EXPECT_EQ(session->fetchOptions.back(), 6u);

    FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(adapter->readObjectsFromStore().size(), 1);
    EXPECT_EQ(session->fetchOptions.back(), 0u);
}

TEST_F(AdapterTest, SavedProxiesTakeOverTheStoredObjectsAndTheirIdentifiers)
{
    auto context = QVModelObjectContext::contextWithObjectStore(adapter.get());
    auto rule = std::static_pointer_cast<FWCCoreRuleProxy>(adapter->createNewRule());
    rule->setProcessPath(QStringLiteral("/usr/bin/ssh"));
    rule->setAction(FWCRuleActionDeny);
    context->insertObjects({rule});
    context->save();
    EXPECT_TRUE(NS::isEqualValue(rule->modelObjectIdentifier(), QVariant(quint64(1000))));
    EXPECT_EQ(context->objectRegisteredForIdentifier(QVariant(quint64(1000))), rule);
    ASSERT_EQ(session->stored.size(), 1);
    EXPECT_EQ(std::static_pointer_cast<FWRule>(session->stored[0])->action(), FWRuleFilterActionDeny);

    // An edit renews the version; the daemon stores the next one and hands it back.
    rule->setProcessPath(QStringLiteral("/usr/bin/scp"));
    rule->renewSemanticIdentifier();
    context->save();
    EXPECT_EQ(rule->semanticIdentifier(), 2u);
    EXPECT_EQ(std::static_pointer_cast<FWRule>(session->stored[0])->processPath(), QStringLiteral("/usr/bin/scp"));
}

TEST_F(AdapterTest, ACountMismatchIsLoggedTwiceAndNoProxyChanges)
{
    auto a = std::static_pointer_cast<FWCCoreRuleProxy>(adapter->createNewRule());
    auto b = std::static_pointer_cast<FWCCoreRuleProxy>(adapter->createNewRule());
    const FWRuleRef coreA = a->coreRule(), coreB = b->coreRule();
    session->writeAnswer = QVariantList{NS::wrap(storedRule(1, 1))};
    NS::LogCapture log;
    adapter->insertObjects({a, b});
    EXPECT_EQ(log.messages().size(), 2) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("number of inserted objects returned from daemon doesn't match (1 != 2)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Internal error: number of inserted objects doesn't match (1 != 2)")));
    EXPECT_EQ(a->coreRule(), coreA);
    EXPECT_EQ(b->coreRule(), coreB);
    EXPECT_TRUE(QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(a->modelObjectIdentifier()));

    log.clear();
    adapter->updateObjects({});
    adapter->insertObjects({});
    EXPECT_TRUE(log.messages().isEmpty()) << "empty sets send nothing";
}

TEST_F(AdapterTest, DaemonChangesBecomeChangeRecordsOnlyWhenTheyHoldSomething)
{
    const auto post = [&](const QVariantMap& userInfo) {
        NS::NotificationCenter::defaultCenter().post(FWCCoreModelObjectsDidChangeNotification, bridge.get(), userInfo);
    };
    post({{"inserted", QVariantList{}}, {"updated", QVariantList{}}, {"deleted", QVariantList{}}});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].isEmpty());

    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(31, 1));
    post({{"inserted", QVariantList{NS::wrap(storedRule(30, 1)), NS::wrap(profile), QVariant(QStringLiteral("skipped"))}},
          {"deleted", QVariantList{NS::wrap(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(32, 4))}}});
    ASSERT_EQ(changes.size(), 2u);
    auto record = NS::unwrap<QVModelObjectChange>(changes[1].value("change"));
    ASSERT_TRUE(record);
    ASSERT_EQ(record->insertedObjects().size(), 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCCoreProfileProxy>(record->insertedObjects()[1]));
    EXPECT_TRUE(record->updatedObjects().isEmpty());
    EXPECT_TRUE(NS::isEqualValue(record->deletedObjectIdentifiers(), QVariantList{QVariant(quint64(32))}));
}

TEST_F(AdapterTest, OtherUsersRulesInAProfileAreTheRulesOfOneOtherUser)
{
    auto home = NS::make<FWProfile>();
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(50, 3));
    const auto inHome = [&](FWRuleRef rule) {
        rule->setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(50, 3));
        return rule;
    };
    const quint32 other = session->caller + 7;
    session->stored = {inHome(ownedRule(51, std::nullopt, "/global")), inHome(ownedRule(52, 0, "/system")),
                       inHome(ownedRule(53, session->caller, "/mine")), inHome(ownedRule(54, other, "/theirs")),
                       ownedRule(55, other, "/theirs-elsewhere"), home};
    auto homeProxy = NS::make<FWCCoreProfileProxy>();
    homeProxy->initWithCoreModelObject(home);
    const auto rules = adapter->rulesOfOtherUsersInProfile(homeProxy);
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 1);
    EXPECT_EQ(std::static_pointer_cast<FWCRule>(rules->at(0))->processPath(), QStringLiteral("/theirs"));
    EXPECT_EQ(session->fetchOptions.back(), 4u);

    auto plain = NS::make<FWCConcreteProfile>();
    plain->initWithModelObjectIdentifier(QVariant());
    EXPECT_FALSE(adapter->rulesOfOtherUsersInProfile(plain));
}

TEST_F(AdapterTest, TheActiveProfileIsTheOneRegisteredUnderItsBaseIdentifier)
{
    auto home = NS::make<FWProfile>();
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(60, 1));
    session->stored = {home};
    auto context = QVModelObjectContext::contextWithObjectStore(adapter.get());
    EXPECT_FALSE(adapter->activeProfileInModelObjectContext(context.get()));
    int heard = 0;
    auto observer = NS::NotificationCenter::defaultCenter().addObserver(
        FWCAdapterActiveProfileDidChangeNotification, adapter.get(), [&](const NS::Notification&) { ++heard; });
    auto newer = std::static_pointer_cast<FWProfile>(home->copy());
    newer->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(60, 5));
    bridge->setActiveProfile(newer);
    NS::NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ(heard, 1);
    auto active = adapter->activeProfileInModelObjectContext(context.get());
    ASSERT_TRUE(active);
    EXPECT_TRUE(NS::isEqualValue(active->modelObjectIdentifier(), QVariant(quint64(60))));
}

TEST(FWCFlatFileAdapter, StartsEmptyAndMakesConcreteObjects)
{
    NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("UseFlatFileAdapter"));
    auto adapter = FWCAdapter::defaultAdapter();
    NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("UseFlatFileAdapter"));
    ASSERT_TRUE(std::dynamic_pointer_cast<FWCFlatFileAdapter>(adapter));
    EXPECT_TRUE(adapter->readObjectsFromStore().isEmpty());
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCConcreteRule>(adapter->createNewRule()));
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCConcreteProfile>(adapter->createNewProfile()));
    EXPECT_FALSE(adapter->createNewNetworkTrigger());
    EXPECT_FALSE(adapter->importRulesFromBackup(QStringLiteral("/tmp/x.xpl"), nullptr));
    EXPECT_FALSE(adapter->currentNetworkSignature());
}

} // namespace
