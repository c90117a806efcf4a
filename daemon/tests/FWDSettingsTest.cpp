// The rule store: identifiers and versions, the bounded log of deleted rules, equivalence, queries, coalesced
// change posts on the virtual clock, expiry of temporary rules, save marks of transient objects, silent-mode
// rules and the refusal of objects with out-of-range fields.

#include "FWDSettings.h"
#include "FWDKernelRuleTables.h"
#include "FWRuleDaemonExtensions.h"

#include "FWProfile.h"
#include "FWRemoteEndpoint.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include "distributedobjects/Connection.h"
#include "distributedobjects/PortMessage.h"
#include "distributedobjects/Protocol.h"
#include "foundation/Archiver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Post {
    QString name;
    QVariantMap userInfo;
    const FWDClientContact* except;
};

const FWDClientContact* const kContact = reinterpret_cast<const FWDClientContact*>(0x1234);

FWRuleRef makeRule(const QString& address, std::optional<quint32> owner = 501u,
                   FWRuleFilterAction action = FWRuleFilterActionAllow)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(address), FWRuleDirectionOutgoing);
    rule->setUserID(owner);
    rule->setAction(action);
    rule->setProcessPath(QStringLiteral("/usr/bin/curl"));
    return rule;
}

QList<quint64> bases(const FWDSettings::ObjectList& objects)
{
    QList<quint64> result;
    for (const auto& object : objects)
        result.append(object->modelObjectID()->baseIdentifier());
    std::sort(result.begin(), result.end());
    return result;
}

// A client's insert as the daemon's sessions make it, served over a real connection.
#define TEST_INSERTER_METHODS(TWOWAY, ONEWAY) TWOWAY(qint32, insertRule, "insertRule:", NS::Bycopy<QVariant>)
NS_PROTOCOL(TestInserter, TEST_INSERTER_METHODS)

class TestInserterImpl : public NS::Object, public TestInserter {
    NS_OBJECT(TestInserterImpl, NS::Object)
public:
    qint32 insertRule(QVariant rule) override
    {
        const auto object = std::dynamic_pointer_cast<FWModelObject>(NS::unwrapObject(rule));
        return qint32(FWDSettings::shared()->insertModelObjects({object}, nullptr).size());
    }
};
NS_DEFINE_CLASS(TestInserterImpl, 0)

class FWDSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        FWDSettings::hooks() = {};
        FWDSettings::hooks().relayNotification = [this](const QString& name, const QVariantMap& info, bool,
                                                        const FWDClientContact* except) {
            posts.append({name, info, except});
        };
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray&, const QByteArray&) { ++uploads; };
        FWDSettings::hooks().scheduleSave = [this] { ++saves; };
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
    }
    void TearDown() override
    {
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        FWDKernelTableSources::shared() = {};
        NS::Clock::useRealTime();
    }

    QList<Post> changePosts() const
    {
        QList<Post> result;
        for (const Post& post : posts)
            if (post.name == FWModelObjectsDidChangeNotification)
                result.append(post);
        return result;
    }

    FWRuleRef insert(const FWRuleRef& rule)
    {
        store->insertModelObjects({rule}, nullptr);
        return rule;
    }

    NS::Ref<FWDSettings> store;
    QList<Post> posts;
    int uploads = 0;
    int saves = 0;
};

TEST_F(FWDSettingsTest, InsertKeepsGivenIdentifiersDrawsNewOnesAndPostsToEveryOtherClient)
{
    FWRuleRef fresh = makeRule("10.0.0.1");
    FWRuleRef named = makeRule("10.0.0.2");
    named->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(77, 5));
    store->insertModelObjects({fresh, named}, kContact);

    ASSERT_TRUE(fresh->modelObjectID());
    EXPECT_NE(fresh->modelObjectID()->baseIdentifier(), 77u);
    EXPECT_EQ(named->modelObjectID()->version(), 5u);
    EXPECT_EQ(store->modelObjectForBaseIdentifier(77), named);
    EXPECT_EQ(store->modelObjectForBaseIdentifier(fresh->modelObjectID()->baseIdentifier()), fresh);
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(saves, 1);

    const QList<Post> changes = changePosts();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].except, kContact);
    const QVariantList inserted = changes[0].userInfo.value("inserted").toList();
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(NS::unwrap<FWRule>(inserted[0]), fresh);
    EXPECT_EQ(NS::unwrap<FWRule>(inserted[1]), named);
    EXPECT_FALSE(changes[0].userInfo.contains("updated"));

    // A second insert under a stored base identifier replaces the object (with a warning).
    NS::LogCapture log;
    FWRuleRef replacement = makeRule("10.0.0.3");
    replacement->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(77, 9));
    store->insertModelObjects({replacement}, nullptr);
    EXPECT_EQ(store->modelObjectForBaseIdentifier(77), replacement);
    EXPECT_TRUE(log.contains("77"));
}

TEST_F(FWDSettingsTest, UpdatesRaiseVersionsAndOldVersionsStayAnswerableAsDeleted)
{
    FWRuleRef original = insert(makeRule("10.0.0.1"));
    const FWModelObjectIdentifierRef firstID = original->modelObjectID();
    const quint64 base = firstID->baseIdentifier();
    posts.clear();

    FWRuleRef edited = std::static_pointer_cast<FWRule>(original->copy());
    edited->setAction(FWRuleFilterActionDeny);
    edited->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 0));
    store->updateModelObjects({edited}, kContact);
    ASSERT_EQ(edited->modelObjectID()->version(), firstID->version() + 1);
    EXPECT_EQ(store->modelObjectForBaseIdentifier(base), edited);
    ASSERT_EQ(changePosts().size(), 1);
    EXPECT_EQ(changePosts()[0].userInfo.value("updated").toList().size(), 1);

    // An update equal to the stored object changes nothing and uploads nothing.
    const int uploadsBefore = uploads;
    posts.clear();
    store->updateModelObjects({std::static_pointer_cast<FWRule>(edited->copy())}, nullptr);
    EXPECT_EQ(uploads, uploadsBefore);
    EXPECT_TRUE(changePosts().isEmpty());
    EXPECT_EQ(store->modelObjectForBaseIdentifier(base), edited);

    const FWModelObjectIdentifierRef secondID = edited->modelObjectID();
    store->deleteModelObjects({FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1234)}, nullptr);
    EXPECT_FALSE(store->modelObjectForBaseIdentifier(base));

    struct Case {
        FWModelObjectIdentifierRef identifier;
        FWRuleRef expected;
    };
    for (const Case& c : {Case{firstID, original}, Case{secondID, edited},
                          Case{FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 99), nullptr}}) {
        const FWDSettings::ObjectList found = store->modelObjectsForIdentifiers({c.identifier});
        if (!c.expected) {
            EXPECT_TRUE(found.isEmpty());
            continue;
        }
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0], c.expected);
        EXPECT_TRUE(FWDIsDeleted(found[0].get()));
    }
}

TEST_F(FWDSettingsTest, UpdateErrorsNameTheObject)
{
    FWRuleRef stored = insert(makeRule("10.0.0.1"));
    FWRuleRef withoutID = makeRule("10.0.0.2");
    FWRuleRef unknown = makeRule("10.0.0.3");
    unknown->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(424242, 1));
    struct Case {
        FWRuleRef rule;
        const char* reason;
    };
    for (const Case& c : {Case{withoutID, "model object ID == nil: "},
                          Case{unknown, "model object with matching base identifier doesn't exist: "}}) {
        try {
            store->updateModelObjects({c.rule}, nullptr);
            ADD_FAILURE() << c.reason;
        } catch (const NS::Exception& e) {
            EXPECT_TRUE(e.reason().startsWith(c.reason)) << e.reason().toStdString();
        }
    }
    EXPECT_EQ(store->modelObjects().size(), 1);
}

TEST_F(FWDSettingsTest, DeletedRulesLogKeepsOnlyTheNewestEntries)
{
    store->setDeletedObjectsLimit(3);
    QList<FWModelObjectIdentifierRef> identifiers;
    for (int i = 0; i < 5; ++i) {
        FWRuleRef rule = insert(makeRule(QStringLiteral("10.0.1.%1").arg(i)));
        identifiers.append(rule->modelObjectID());
    }
    for (const auto& identifier : identifiers)
        store->deleteModelObjects({identifier}, nullptr);
    EXPECT_EQ(store->deletedObjectsCount(), 3);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(store->modelObjectsForIdentifiers({identifiers[i]}).size(), i < 2 ? 0 : 1) << i;

    // Inserting under a logged identifier takes the entry out of the log.
    FWRuleRef back = makeRule("10.0.2.1");
    back->setModelObjectID(identifiers[4]);
    store->insertModelObjects({back}, nullptr);
    EXPECT_EQ(store->deletedObjectsCount(), 2);
    EXPECT_EQ(store->modelObjectsForIdentifiers({identifiers[4]}), FWDSettings::ObjectList{back});

    store->setDeletedObjectsLimit(1);
    EXPECT_EQ(store->deletedObjectsCount(), 1);
    EXPECT_EQ(store->modelObjectsForIdentifiers({identifiers[3]}).size(), 1);
}

TEST_F(FWDSettingsTest, EquivalenceFollowsTheMaskOwnerAndLooseSwitch)
{
    const FWRuleRef base = makeRule("10.0.0.1");
    struct Case {
        const char* name;
        std::function<void(FWRule&)> change;
        qint32 mask;
        bool ignoreOwner;
        bool loose;
        bool equivalent;
    };
    const QList<Case> cases = {
        {"custom name", [](FWRule& r) { r.setCustomName("x"); }, 11, false, false, true},
        {"help text", [](FWRule& r) { r.setCustomHelpText("x"); }, 11, false, false, true},
        {"origin", [](FWRule& r) { r.setOrigin(FWRuleOriginAlert); }, 11, false, false, true},
        {"hidden", [](FWRule& r) { r.setHidden(true); }, 11, false, false, false},
        {"deleted", [](FWRule& r) { r.setDeleted(true); }, 11, false, false, false},
        {"protected mask 11", [](FWRule& r) { r.setProtected(true); }, 11, false, false, true},
        {"protected mask 10", [](FWRule& r) { r.setProtected(true); }, 10, false, false, false},
        {"disabled", [](FWRule& r) { r.setDisabled(true); }, 11, false, false, true},
        {"other owner", [](FWRule& r) { r.setUserID(502u); }, 11, false, false, false},
        {"no owner", [](FWRule& r) { r.setUserID(std::nullopt); }, 11, false, false, false},
        {"other owner ignored", [](FWRule& r) { r.setUserID(502u); }, 11, true, false, true},
        {"direction", [](FWRule& r) { r.setDirection(FWRuleDirectionIncoming); }, 11, false, false, false},
        {"ports", [](FWRule& r) { r.setPortRange({80, 1}); }, 11, false, false, false},
        {"protocol", [](FWRule& r) { r.setProtocol(6); }, 11, false, false, false},
        {"action", [](FWRule& r) { r.setAction(FWRuleFilterActionDeny); }, 11, false, false, false},
        {"action none strict", [](FWRule& r) { r.setAction(FWRuleFilterActionNone); }, 11, false, false, false},
        {"action none and lifetime loose",
         [](FWRule& r) {
             r.setAction(FWRuleFilterActionNone);
             r.setLifetime(FWRuleLifetimeUntilQuit);
         },
         11, false, true, true},
        {"deny loose", [](FWRule& r) { r.setAction(FWRuleFilterActionDeny); }, 11, false, true, false},
        {"lifetime", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilLogout); }, 11, false, false, false},
        {"monitor", [](FWRule& r) { r.setMonitor(FWRuleMonitorActionHide); }, 11, false, false, false},
        {"profile",
         [](FWRule& r) {
             r.setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(5, 1));
         },
         11, false, false, false},
        {"via path", [](FWRule& r) { r.setViaProcessPath("/bin/sh"); }, 11, false, false, false},
        {"empty module against none", [](FWRule& r) { r.setModuleName(""); }, 11, false, false, false},
        {"endpoint",
         [](FWRule& r) { r.setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString("10.0.0.2")); },
         11, false, false, false},
        {"equal endpoint copy",
         [](FWRule& r) { r.setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString("10.0.0.1")); },
         11, false, false, true},
    };
    for (const Case& c : cases) {
        FWRuleRef other = std::static_pointer_cast<FWRule>(base->copy());
        c.change(*other);
        EXPECT_EQ(FWDIsEquivalentRule(base.get(), other.get(), c.mask, c.ignoreOwner, c.loose), c.equivalent)
            << c.name;
    }
}

TEST_F(FWDSettingsTest, EquivalenceSearchesOfTheStore)
{
    FWRuleRef mine = insert(makeRule("10.0.0.1", 501u));
    FWRuleRef theirs = insert(makeRule("10.0.0.1", 502u));
    FWRuleRef probe = makeRule("10.0.0.1", 501u);
    probe->setCustomName("probe");
    EXPECT_EQ(store->ruleEquivalentTo(probe.get()), mine);
    EXPECT_EQ(store->rulesEquivalentTo(probe.get()), QList<FWRuleRef>{mine});
    probe->setUserID(503u);
    EXPECT_FALSE(store->ruleEquivalentTo(probe.get()));
    EXPECT_TRUE(store->ruleOfAnyOwnerEquivalentTo(probe.get()));

    // Similar automatic rules: the same origin and process; the count includes the same owner's rules.
    for (FWRuleRef rule : {mine, theirs})
        rule->setOrigin(FWRuleOriginAutomaticAlert);
    FWRuleRef sameOwnerOtherHost = makeRule("10.9.9.9", 501u);
    sameOwnerOtherHost->setOrigin(FWRuleOriginAutomaticAlert);
    insert(sameOwnerOtherHost);
    FWRuleRef template_ = makeRule("10.0.0.7", 501u);
    qint64 count = -1;
    EXPECT_FALSE(store->ruleEquivalentTo(template_.get(), FWRuleOriginAutomaticAlert, &count));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(store->ruleEquivalentTo(template_.get(), FWRuleOriginAlert, &count));
    EXPECT_EQ(count, 0);
    template_->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString("10.0.0.1"));
    EXPECT_EQ(store->ruleEquivalentTo(template_.get(), FWRuleOriginAutomaticAlert, &count), mine);
    EXPECT_GE(count, 1);
}

TEST_F(FWDSettingsTest, QueriesFilterByClassOwnerDeletedAndHidden)
{
    FWRuleRef own = insert(makeRule("10.0.0.1", 501u));
    FWRuleRef other = insert(makeRule("10.0.0.2", 502u));
    FWRuleRef system = insert(makeRule("10.0.0.3", 0u));
    FWRuleRef everyone = insert(makeRule("10.0.0.4", std::nullopt));
    FWRuleRef hidden = makeRule("10.0.0.5", 501u);
    hidden->setHidden(true);
    insert(hidden);
    FWRuleRef flaggedDeleted = makeRule("10.0.0.6", 501u);
    flaggedDeleted->setDeleted(true);
    insert(flaggedDeleted);
    auto profile = NS::make<FWProfile>();
    profile->setName("Work");
    store->insertModelObjects({profile}, nullptr);
    FWRuleRef removed = insert(makeRule("10.0.0.7", 501u));
    store->deleteModelObjects({removed->modelObjectID()}, nullptr);

    auto ids = [](std::initializer_list<NS::Ref<FWModelObject>> objects) {
        FWDSettings::ObjectList list(objects);
        return bases(list);
    };
    struct Case {
        const char* className;
        quint32 options;
        QList<quint64> expected;
    };
    const QList<Case> cases = {
        {"FWRule", 0, ids({own, system, everyone})},
        {"FWRule", FWDSettings::AllUsers, ids({own, other, system, everyone})},
        {"FWRule", FWDSettings::IncludeHidden, ids({own, system, everyone, hidden})},
        {"FWRule", FWDSettings::IncludeDeleted, ids({own, system, everyone, flaggedDeleted})},
        {"FWProfile", 0, ids({profile})},
        {"NoSuchClass", 0, ids({own, system, everyone, profile})},
        {"", FWDSettings::AllUsers | FWDSettings::IncludeHidden | FWDSettings::IncludeDeleted,
         ids({own, other, system, everyone, hidden, flaggedDeleted, profile})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bases(store->modelObjectsOfClassNamed(c.className, c.options, 501)), c.expected)
            << c.className << " " << c.options;

    EXPECT_EQ(bases(store->objectsOfClass(FWRule::classInfo(), 502u)), ids({other, everyone}));
    EXPECT_EQ(store->copiesOfObjectsOfClass(&FWProfile::classInfo()).size(), 1);
    EXPECT_NE(store->copiesOfObjectsOfClass(&FWProfile::classInfo())[0], profile);
}

TEST_F(FWDSettingsTest, ChangePostsCoalesceWithinOneFifteenthOfASecond)
{
    FWRuleRef first = makeRule("10.0.0.1");
    FWRuleRef second = makeRule("10.0.0.2");
    store->insertNewObject(first);
    store->postChangesSoon();
    NS::Clock::advance(0.1);
    store->insertNewObject(second);
    store->postChangesSoon();
    EXPECT_TRUE(changePosts().isEmpty());
    NS::Clock::advance(0.06);
    ASSERT_EQ(changePosts().size(), 1);
    EXPECT_EQ(changePosts()[0].except, nullptr);
    EXPECT_EQ(changePosts()[0].userInfo.value("inserted").toList().size(), 2);

    // The logs are empty afterwards: the next timer posts nothing.
    store->postChangesSoon();
    NS::Clock::advance(0.2);
    EXPECT_EQ(changePosts().size(), 1);

    // An object inserted and then updated before the post is listed under both keys.
    FWRuleRef third = makeRule("10.0.0.3");
    store->insertNewObject(third);
    store->logUpdateOfObject(third);
    store->postChangesSoon();
    NS::Clock::advance(0.15);
    ASSERT_EQ(changePosts().size(), 2);
    EXPECT_EQ(changePosts()[1].userInfo.value("inserted").toList().size(), 1);
    EXPECT_EQ(changePosts()[1].userInfo.value("updated").toList().size(), 1);
}

TEST_F(FWDSettingsTest, UntilQuitRuleOfAToolExpiresToAPermanentRuleWithoutAction)
{
    FWRuleRef temporary = makeRule("10.0.0.1");
    temporary->setLifetime(FWRuleLifetimeUntilQuit);
    temporary->setOrigin(FWRuleOriginAlert);
    insert(temporary);
    // A stored rule that becomes equivalent once the temporary rule has ended.
    FWRuleRef suggestion = makeRule("10.0.0.1", 501u, FWRuleFilterActionNone);
    insert(suggestion);
    const quint64 base = temporary->modelObjectID()->baseIdentifier();

    store->setExpiryDate(NS::Date::dateWithTimeIntervalSinceNow(60), {base});
    EXPECT_EQ(temporary->lifetime(), FWRuleLifetimeUntilExpiryDate);
    NS::Clock::advance(59);
    store->expireDueRules();
    EXPECT_EQ(temporary->lifetime(), FWRuleLifetimeUntilExpiryDate);
    posts.clear();
    NS::Clock::advance(1);
    store->expireDueRules();
    EXPECT_EQ(temporary->lifetime(), FWRuleLifetimePermanent);
    EXPECT_EQ(temporary->action(), FWRuleFilterActionNone);
    EXPECT_EQ(quint8(temporary->origin()), 11);
    EXPECT_EQ(store->modelObjectForBaseIdentifier(base), temporary);
    EXPECT_FALSE(store->modelObjectForBaseIdentifier(suggestion->modelObjectID()->baseIdentifier()));
    ASSERT_EQ(changePosts().size(), 1);
    EXPECT_EQ(changePosts()[0].userInfo.value("deleted").toList().size(), 1);

    // Permanent rules and unknown identifiers are left alone.
    const int uploadsBefore = uploads;
    store->expireRulesWithBaseIdentifiers({base, 999999});
    EXPECT_EQ(uploads, uploadsBefore);
}

TEST_F(FWDSettingsTest, TransientObjectsChangeTheTablesButNeverAskForASave)
{
    struct Case {
        const char* name;
        std::function<void(FWRule&)> make;
        bool transient;
    };
    const QList<Case> cases = {
        {"until quit", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilQuit); }, true},
        {"until logout", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilLogout); }, true},
        {"until restart", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilRestart); }, true},
        {"automatic incoming", [](FWRule& r) { r.setOrigin(FWRuleOriginAutomaticIncoming); }, true},
        {"expired suggestion", [](FWRule& r) { r.setOrigin(FWRuleOrigin(11)); }, true},
        {"protected without factory id", [](FWRule& r) { r.setProtected(true); }, true},
        {"protected factory rule",
         [](FWRule& r) {
             r.setProtected(true);
             r.setFactoryID(3);
         },
         false},
        {"until login", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilLogin); }, false},
        {"permanent", [](FWRule&) {}, false},
    };
    for (const Case& c : cases) {
        FWRuleRef rule = makeRule("10.0.0.1");
        c.make(*rule);
        const int savesBefore = saves, uploadsBefore = uploads;
        insert(rule);
        EXPECT_EQ(FWDIsTransient(rule.get()), c.transient) << c.name;
        EXPECT_EQ(saves - savesBefore, c.transient ? 0 : 1) << c.name;
        EXPECT_EQ(uploads - uploadsBefore, 1) << c.name;
    }
    auto hiddenProfile = NS::make<FWProfile>();
    hiddenProfile->setHidden(true);
    const int savesBefore = saves;
    store->insertModelObjects({hiddenProfile}, nullptr);
    EXPECT_EQ(saves, savesBefore);
}

TEST_F(FWDSettingsTest, SilentModeRulesAreDisabledByClientInsertsWhileSilentModeIsOn)
{
    FWRuleRef silent = makeRule("10.0.0.1", 501u, FWRuleFilterActionNone);
    silent->setOrigin(FWRuleOriginAutomaticSilentMode);
    store->insertNewObject(silent);
    insert(makeRule("10.0.0.2"));
    EXPECT_FALSE(silent->isDisabled());

    store->globalDefaults().insert("SilentModeEnabled", true);
    insert(makeRule("10.0.0.3"));
    EXPECT_TRUE(silent->isDisabled());
}

TEST_F(FWDSettingsTest, ObjectsWithOutOfRangeFieldsAreRefusedAndNothingChanges)
{
    FWRuleRef kept = insert(makeRule("10.0.0.1"));
    const int uploadsBefore = uploads, savesBefore = saves;
    posts.clear();

    struct Case {
        const char* field;
        std::function<void(FWRule&)> spoil;
    };
    const QList<Case> cases = {
        {"direction", [](FWRule& r) { r.setDirection(2); }},
        {"direction", [](FWRule& r) { r.setDirection(-1); }},
        {"first port", [](FWRule& r) { r.setPortRange({70000, 1}); }},
        {"port count", [](FWRule& r) { r.setPortRange({80, 0}); }},
        {"port count", [](FWRule& r) { r.setPortRange({65000, 1000}); }},
        {"protocol", [](FWRule& r) { r.setProtocol(300); }},
        {"lifetime", [](FWRule& r) { r.setLifetime(FWRuleLifetime(6)); }},
        {"action", [](FWRule& r) { r.setAction(FWRuleFilterAction(4)); }},
        {"monitor action", [](FWRule& r) { r.setMonitor(FWRuleMonitorAction(3)); }},
        {"logging", [](FWRule& r) { r.setLogging(FWRuleLogging(3)); }},
        {"origin", [](FWRule& r) { r.setOrigin(FWRuleOrigin(16)); }},
    };
    for (const Case& c : cases) {
        FWRuleRef good = makeRule("10.0.0.9");
        FWRuleRef bad = makeRule("10.0.0.8");
        c.spoil(*bad);
        for (int path = 0; path < 3; ++path) {
            try {
                if (path == 0) {
                    store->insertModelObjects({good, bad}, nullptr);
                } else if (path == 1) {
                    FWRuleRef edit = std::static_pointer_cast<FWRule>(kept->copy());
                    c.spoil(*edit);
                    store->updateModelObjects({edit}, nullptr);
                } else {
                    store->addRule(bad, 10, 0, nullptr);
                }
                ADD_FAILURE() << c.field << " path " << path;
            } catch (const NS::Exception& e) {
                EXPECT_EQ(e.name(), NS::InvalidArgumentException);
                EXPECT_TRUE(e.reason().contains(c.field)) << e.reason().toStdString();
            }
        }
        EXPECT_FALSE(good->modelObjectID()) << c.field;
    }
    ASSERT_EQ(store->modelObjects().size(), 1);
    EXPECT_EQ(store->modelObjects().first(), kept);
    EXPECT_EQ(kept->action(), FWRuleFilterActionAllow);
    EXPECT_EQ(uploads, uploadsBefore);
    EXPECT_EQ(saves, savesBefore);
    EXPECT_TRUE(posts.isEmpty());
}

// While the store cannot be saved any larger (its file would be beyond what a start loads), a client's
// insert is refused with the reason and nothing changes; updates and deletions still go through, and once a
// save succeeds inserts do again.
TEST_F(FWDSettingsTest, InsertsAreRefusedWithTheReasonWhileTheStoreCannotBeSaved)
{
    FWRuleRef kept = insert(makeRule("10.0.0.1"));
    QString refusal = QStringLiteral("it would hold more than 16777212 values");
    QList<NS::Ref<FWModelObject>> asked;
    FWDSettings::hooks().saveRefusal = [&](const QList<NS::Ref<FWModelObject>>& objects) {
        asked += objects;
        return refusal;
    };
    QList<NS::Ref<FWModelObject>> stored;
    FWDSettings::hooks().objectStored = [&](const NS::Ref<FWModelObject>& object) { stored.append(object); };
    const int savesBefore = saves;
    posts.clear();
    FWRuleRef more = makeRule("10.0.0.2");
    try {
        store->insertModelObjects({more}, nullptr);
        ADD_FAILURE() << "the insert went through";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidArgumentException);
        EXPECT_TRUE(e.reason().contains(QStringLiteral("The configuration is full"))) << e.reason().toStdString();
        EXPECT_TRUE(e.reason().contains(refusal)) << e.reason().toStdString();
    }
    EXPECT_EQ(store->modelObjects().size(), 1);
    EXPECT_FALSE(more->modelObjectID());
    EXPECT_EQ(saves, savesBefore);
    EXPECT_TRUE(posts.isEmpty());
    FWRuleRef edit = std::static_pointer_cast<FWRule>(kept->copy());
    edit->setAction(FWRuleFilterActionDeny);
    EXPECT_EQ(store->updateModelObjects({edit}, nullptr).size(), 1);
    refusal.clear();
    EXPECT_EQ(store->insertModelObjects({more}, nullptr).size(), 1);
    EXPECT_EQ(store->modelObjects().size(), 2);
    // The store asks about a client's new objects before it stores them, and tells of every object it
    // stores (the update's too), so that the size of the next save counts them.
    EXPECT_EQ(asked, (QList<NS::Ref<FWModelObject>>{more, more}));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], edit);
    EXPECT_EQ(stored[1], more);
}

TEST_F(FWDSettingsTest, AnAlertAnswerReplacesTheEquivalentRuleAndWatchesUntilQuitRules)
{
    FWRuleRef earlier = insert(makeRule("10.0.0.1", 501u, FWRuleFilterActionNone));
    QList<std::tuple<FWRuleRef, qint32, qint32>> watched;
    FWDSettings::hooks().watchRule = [&](const FWRuleRef& rule, qint32 pid, qint32 via) {
        watched.append({rule, pid, via});
    };
    FWRuleRef answer = makeRule("10.0.0.1", 501u, FWRuleFilterActionAllow);
    answer->setLifetime(FWRuleLifetimeUntilQuit);
    store->addRule(answer, 321, 45, kContact);
    EXPECT_FALSE(store->modelObjectForBaseIdentifier(earlier->modelObjectID()->baseIdentifier()));
    EXPECT_EQ(store->modelObjectForBaseIdentifier(answer->modelObjectID()->baseIdentifier()), answer);
    ASSERT_EQ(watched.size(), 1);
    EXPECT_EQ(std::get<1>(watched[0]), 321);
    EXPECT_EQ(std::get<2>(watched[0]), 45);
    // The change goes to every client, the answering one included.
    ASSERT_FALSE(changePosts().isEmpty());
    EXPECT_EQ(changePosts().last().except, nullptr);

    // A rule that differs in the protected bit is not replaced.
    FWRuleRef protectedRule = makeRule("10.0.0.2");
    protectedRule->setProtected(true);
    protectedRule->setFactoryID(4);
    insert(protectedRule);
    store->addRule(makeRule("10.0.0.2"), 1, 0, nullptr);
    EXPECT_EQ(store->modelObjectForBaseIdentifier(protectedRule->modelObjectID()->baseIdentifier()), protectedRule);
}

TEST_F(FWDSettingsTest, ChangedNamesRefreshDomainRulesOnlyOnLabelBoundaries)
{
    QHash<QString, QString> cache = {{"example.com", "192.0.2.1"}};
    FWDKernelTableSources::shared().addressesForDomain = [&](const QString& domain) -> NS::Ref<FWIPAddressSet> {
        return cache.contains(domain) ? FWIPAddressSet::addressSetFromDisplayString(cache.value(domain)) : nullptr;
    };
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.com"}),
                                                    FWRuleDirectionOutgoing);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setUserID(501u);
    insert(rule);
    EXPECT_EQ(rule->remoteEndpoint()->ipAddressSet()->displayString(), "192.0.2.1");

    cache["example.com"] = "192.0.2.1-192.0.2.2";
    const int uploadsBefore = uploads;
    store->dnsNamesDidChange({"evilexample.com"});
    EXPECT_EQ(uploads, uploadsBefore);
    store->dnsNamesDidChange({"www.example.com"});
    EXPECT_EQ(uploads, uploadsBefore + 1);
    EXPECT_EQ(rule->remoteEndpoint()->ipAddressSet()->displayString(), "192.0.2.1-192.0.2.2");
    // Nothing changed: no upload.
    store->dnsNamesDidChange({"example.com"});
    EXPECT_EQ(uploads, uploadsBefore + 1);
}

TEST_F(FWDSettingsTest, RemovingAUsersObjectsKeepsWhatTheSwitchesProtect)
{
    FWRuleRef plain = insert(makeRule("10.0.0.1", 501u));
    FWRuleRef untilLogin = makeRule("10.0.0.2", 501u);
    untilLogin->setLifetime(FWRuleLifetimeUntilLogin);
    insert(untilLogin);
    FWRuleRef inProfile = makeRule("10.0.0.3", 501u);
    inProfile->setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(8, 1));
    insert(inProfile);
    FWRuleRef someoneElse = insert(makeRule("10.0.0.4", 502u));
    const qsizetype deletedBefore = store->deletedObjectsCount();

    store->removeObjectsOfUserID(501, true, true);
    EXPECT_EQ(bases(store->modelObjectsOfClassNamed("", FWDSettings::AllUsers, 0)),
              bases({untilLogin, inProfile, someoneElse}));
    store->removeObjectsOfUserID(501, false, false);
    EXPECT_EQ(bases(store->modelObjectsOfClassNamed("", FWDSettings::AllUsers, 0)), bases({someoneElse}));
    EXPECT_EQ(store->deletedObjectsCount(), deletedBefore);
}

} // namespace

// Requests served in one pass of the run loop (here: blocks run by the same pass) share one rebuild and upload,
// made when the pass ends and holding every change; an answer to the kernel brings a due upload forward.
TEST_F(FWDSettingsTest, ChangesInOnePassOfTheLoopShareOneUpload)
{
    FWDSettings::hooks().coalesceUploads = true;
    QByteArray uploaded;
    FWDSettings::hooks().uploadRuleTables = [this, &uploaded](const QByteArray&, const QByteArray& perExecutable) {
        ++uploads;
        uploaded = perExecutable;
    };
    NS::RunLoop* loop = NS::RunLoop::current();
    for (int i = 0; i < 5; ++i) {
        const FWRuleRef rule = makeRule(QStringLiteral("10.0.0.%1").arg(i + 1));
        loop->perform({NS::DefaultRunLoopMode}, [this, rule] { store->insertModelObjects({rule}, kContact); });
    }
    int uploadsWithinThePass = -1;
    loop->perform({NS::DefaultRunLoopMode}, [this, &uploadsWithinThePass] { uploadsWithinThePass = uploads; });
    loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_EQ(uploadsWithinThePass, 0);
    EXPECT_EQ(uploads, 1);
    EXPECT_FALSE(store->kernelUploadPending());

    // What went up is what the store holds now: every one of the five rules.
    FWDSettings::hooks().coalesceUploads = false;
    const QByteArray inUploadOrder = uploaded;
    store->uploadKernelTables();
    EXPECT_EQ(inUploadOrder, uploaded);
    EXPECT_EQ(store->objectsOfClass(FWRule::classInfo()).size(), 5);
    uploads = 0;

    // A pass without changes uploads nothing; a change answered to the kernel before the pass ends goes up
    // before that answer, and once.
    FWDSettings::hooks().coalesceUploads = true;
    loop->perform({NS::DefaultRunLoopMode}, [] {});
    loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_EQ(uploads, 0);
    loop->perform({NS::DefaultRunLoopMode}, [this] {
        insert(makeRule("10.0.1.1"));
        store->uploadPendingKernelTables(); // what the daemon does before it answers a pending request
        EXPECT_EQ(uploads, 1);
        store->uploadPendingKernelTables();
        EXPECT_EQ(uploads, 1);
    });
    loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_EQ(uploads, 1);

    // A refused upload at the end of a pass is logged; the loop goes on.
    FWDSettings::hooks().uploadRuleTables = [](const QByteArray&, const QByteArray&) {
        NS::Exception::raise(NS::InternalInconsistencyException, QStringLiteral("-536870199"));
    };
    loop->perform({NS::DefaultRunLoopMode}, [this] { insert(makeRule("10.0.1.2")); });
    EXPECT_NO_THROW(loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()));
    EXPECT_FALSE(store->kernelUploadPending());
}

// Requests that one pass of the run loop reads from a client's connection share one upload, and every one of
// them is answered.
TEST_F(FWDSettingsTest, InsertRequestsReadInOnePassShareOneUpload)
{
    FWDSettings::hooks().coalesceUploads = true;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const NS::Ref<NS::Connection> server = NS::Connection::connectionWithSocket(fds[0]);
    server->setRootObject(NS::make<TestInserterImpl>());
    constexpr int Requests = 8;
    QByteArray frames;
    for (int i = 0; i < Requests; ++i) {
        NS::Archiver argument;
        argument.encodeObject(NS::wrap(makeRule(QStringLiteral("10.0.2.%1").arg(i + 1))));
        NS::PortMessage request;
        request.kind = NS::PortMessage::Kind::Request;
        request.selector = QStringLiteral("insertRule:");
        request.sequence = quint32(i + 1);
        request.payload = argument.archiverData();
        frames += request.frame();
    }
    ASSERT_EQ(::write(fds[1], frames.constData(), size_t(frames.size())), frames.size());

    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); // one pass
    EXPECT_EQ(store->objectsOfClass(FWRule::classInfo()).size(), Requests);
    EXPECT_EQ(uploads, 1);

    QByteArray received(1 << 16, '\0');
    const ssize_t n = ::recv(fds[1], received.data(), size_t(received.size()), MSG_DONTWAIT);
    received.truncate(std::max<ssize_t>(n, 0));
    int replies = 0;
    for (;;) {
        qsizetype used = 0;
        QString error;
        const auto reply = NS::PortMessage::takeFrame(received, &used, &error);
        if (!reply)
            break;
        replies += reply->kind == NS::PortMessage::Kind::Reply ? 1 : 0;
        received.remove(0, used);
    }
    EXPECT_EQ(replies, Requests);
    server->invalidate();
    ::close(fds[1]);
}
