// The app's rule classes over the shared rule: the value mappings in both directions, the owner scope, the
// concrete rule's unstored properties, profiles through the context's hooks, copying, and the replacement
// of a proxy's shared object by the stored version.

#include "ConfigurationTestSupport.h"
#include "FWCConcreteRule.h"
#include "FWCCoreRuleProxy.h"
#include "FWCDestination.h"
#include "FWCProfile.h"

#include "QVModelObjectContext.h"
#include "QVModelObjectIdentifier.h"

#include "foundation/KeyValueCoding.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

NS::Ref<FWCCoreRuleProxy> modelNewProxy()
{
    auto proxy = NS::make<FWCCoreRuleProxy>();
    proxy->initWithModelObjectIdentifier(QVariant());
    return proxy;
}

NS::Ref<FWCCoreRuleProxy> modelProxyOver(const FWRuleRef& rule)
{
    auto proxy = NS::make<FWCCoreRuleProxy>();
    proxy->initWithCoreModelObject(rule);
    return proxy;
}

NS::Ref<FWCCoreProfileProxy> profileOver(quint64 base, const QString& name)
{
    auto profile = NS::make<FWProfile>();
    profile->setName(name);
    if (base)
        profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
    auto proxy = NS::make<FWCCoreProfileProxy>();
    proxy->initWithCoreModelObject(profile);
    return proxy;
}

TEST(FWCCoreRuleProxy, NewProxyReadsTheDefaultsOfARuleMadeInTheApp)
{
    auto proxy = modelNewProxy();
    EXPECT_EQ(proxy->action(), FWCRuleActionNone);
    EXPECT_EQ(proxy->direction(), FWCRuleDirectionOutgoing);
    // Owned by the user who made it (the system when that is root).
    EXPECT_EQ(proxy->processOwnerScope(), ::getuid() == 0 ? FWCProcessOwnerScopeSystem : FWCProcessOwnerScopeMe);
    EXPECT_EQ(proxy->portRange(), (NS::Range{0, 65536}));
    EXPECT_EQ(proxy->protocol(), 0u);
    EXPECT_EQ(proxy->lifetime(), 0);
    EXPECT_EQ(proxy->origin(), 4);
    EXPECT_EQ(proxy->coreRule()->origin(), FWRuleOriginFWC);
    EXPECT_FALSE(proxy->isApproved());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_FALSE(proxy->isProtected());
    EXPECT_TRUE(proxy->creationDate().isValid());
    EXPECT_FALSE(proxy->profile());
    EXPECT_TRUE(QVModelObjectIdentifiers::isTemporaryModelObjectIdentifier(proxy->modelObjectIdentifier()));
    // The temporary identifier follows the shared object, not the read.
    EXPECT_TRUE(NS::isEqualValue(proxy->modelObjectIdentifier(), proxy->modelObjectIdentifier()));
    EXPECT_FALSE(NS::isEqualValue(proxy->modelObjectIdentifier(), modelNewProxy()->modelObjectIdentifier()));
}

TEST(FWCCoreRuleProxy, ActionMapsBothWaysAndUndefinedCoreActionsReadAsNoneWithALogLine)
{
    struct Case { qint64 app; quint8 core; };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 0}, Case{4, 0}, Case{-1, 0}}) {
        auto proxy = modelNewProxy();
        proxy->setAction(c.app);
        EXPECT_EQ(quint8(proxy->coreRule()->action()), c.core) << "app " << c.app;
    }
    for (const Case c : {Case{3, 0}, Case{0, 1}, Case{1, 2}, Case{2, 3}}) {
        auto proxy = modelNewProxy();
        proxy->coreRule()->setAction(FWRuleFilterAction(c.core));
        EXPECT_EQ(proxy->action(), c.app) << "core " << int(c.core);
    }
    NS::LogCapture log;
    auto proxy = modelNewProxy();
    proxy->coreRule()->setAction(FWRuleFilterAction(7));
    EXPECT_EQ(proxy->action(), FWCRuleActionNone);
    EXPECT_TRUE(log.contains(QStringLiteral("3.7.1 (4722): Internal error: undefined filter action 7")))
        << log.messages().join('\n').toStdString();
    EXPECT_EQ(quint8(proxy->coreRule()->action()), 7) << "nothing is written back";
}

TEST(FWCCoreRuleProxy, DirectionIsInvertedAndAnyOtherAppValueIsOutgoing)
{
    struct Case { qint64 app; qint32 core; };
    for (const Case c : {Case{0, 1}, Case{1, 0}, Case{5, 1}, Case{-3, 1}}) {
        auto proxy = modelNewProxy();
        proxy->setDirection(c.app);
        EXPECT_EQ(proxy->coreRule()->direction(), c.core) << "app " << c.app;
    }
    for (const Case c : {Case{1, 0}, Case{0, 1}, Case{0, 2}, Case{0, -1}}) {
        auto proxy = modelNewProxy();
        proxy->coreRule()->setDirection(c.core);
        EXPECT_EQ(proxy->direction(), c.app) << "core " << c.core;
    }
}

TEST(FWCCoreRuleProxy, LifetimeAndOriginAreRemapped)
{
    struct Case { qint64 app; quint8 core; };
    for (const Case c : {Case{1, 1}, Case{5, 5}, Case{6, 0}, Case{-1, 0}, Case{0, 0}}) {
        auto proxy = modelNewProxy();
        proxy->setLifetime(c.app);
        EXPECT_EQ(quint8(proxy->coreRule()->lifetime()), c.core) << "app lifetime " << c.app;
    }
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{0, 6}, Case{0, 200}}) {
        auto proxy = modelNewProxy();
        proxy->coreRule()->setLifetime(FWRuleLifetime(c.core));
        EXPECT_EQ(proxy->lifetime(), c.app) << "core lifetime " << int(c.core);
    }
    for (const Case c : {Case{1, 1}, Case{12, 12}, Case{13, 14}, Case{14, 15}, Case{0, 0}, Case{15, 0}, Case{-2, 0}}) {
        auto proxy = modelNewProxy();
        proxy->setOrigin(c.app);
        EXPECT_EQ(quint8(proxy->coreRule()->origin()), c.core) << "app origin " << c.app;
    }
    for (const Case c : {Case{12, 12}, Case{0, 13}, Case{13, 14}, Case{14, 15}, Case{0, 16}, Case{0, 0}}) {
        auto proxy = modelNewProxy();
        proxy->coreRule()->setOrigin(FWRuleOrigin(c.core));
        EXPECT_EQ(proxy->origin(), c.app) << "core origin " << int(c.core);
    }
}

TEST(FWCCoreRuleProxy, ProtocolPortsAndFactoryIdentifierAreClampedOnWrite)
{
    for (const auto& [written, stored] : std::vector<std::pair<quint64, quint32>>{{6, 6}, {255, 255}, {256, 255}, {1000, 255}}) {
        auto proxy = modelNewProxy();
        proxy->setProtocol(written);
        EXPECT_EQ(proxy->coreRule()->protocol(), stored) << written;
    }
    struct Ports { NS::Range written, stored; };
    for (const Ports p : {Ports{{80, 1}, {80, 1}}, Ports{{65535, 10}, {65535, 1}}, Ports{{70000, 5}, {0, 65536}},
                          Ports{{0, 0}, {0, 65536}}, Ports{{1024, ~quint64(0)}, {1024, 65536 - 1024}},
                          Ports{{0, 65536}, {0, 65536}}}) {
        auto proxy = modelNewProxy();
        proxy->setPortRange(p.written);
        EXPECT_EQ(proxy->coreRule()->portRange(), p.stored) << p.written.location << "+" << p.written.length;
    }
    auto proxy = modelNewProxy();
    proxy->setFactoryIdentifier((qint64(1) << 32) + 5);
    EXPECT_EQ(proxy->coreRule()->factoryID(), 5u);
    proxy->coreRule()->setFactoryID(0xfffffff0u);
    EXPECT_EQ(proxy->factoryIdentifier(), qint64(0xfffffff0u)) << "zero-extended";
}

TEST(FWCCoreRuleProxy, RenamedAndInvertedFieldsReachTheirSharedCounterparts)
{
    auto proxy = modelNewProxy();
    proxy->setHelpText(QStringLiteral("factory help"));
    proxy->setCustomRuleName(QStringLiteral("My rule"));
    proxy->setEnabled(false);
    EXPECT_EQ(proxy->coreRule()->factoryHelpText(), QStringLiteral("factory help"));
    EXPECT_EQ(proxy->coreRule()->customName(), QStringLiteral("My rule"));
    EXPECT_TRUE(proxy->coreRule()->isDisabled());
    EXPECT_FALSE(proxy->isEnabled());
}

TEST(FWCRule, OwnerScopeFollowsTheUserID)
{
    auto proxy = modelNewProxy();
    proxy->setUserID(QVariant(quint32(0)));
    EXPECT_EQ(proxy->processOwnerScope(), FWCProcessOwnerScopeSystem);
    proxy->setUserID(QVariant(quint32(501)));
    EXPECT_EQ(proxy->processOwnerScope(), FWCProcessOwnerScopeMe);
    proxy->setUserID(QVariant());
    EXPECT_EQ(proxy->processOwnerScope(), FWCProcessOwnerScopeAnyone);
    EXPECT_TRUE(proxy->isGlobal());

    KeyRecorder recorder;
    recorder.observe(proxy.get(), {"processOwnerScope", "global"});
    proxy->setProcessOwnerScope(7);
    EXPECT_EQ(proxy->coreRule()->userID(), std::optional<quint32>(::getuid()));
    EXPECT_TRUE(recorder.did().contains("processOwnerScope"));
    EXPECT_TRUE(recorder.did().contains("global"));
    proxy->setProcessOwnerScope(FWCProcessOwnerScopeSystem);
    EXPECT_EQ(proxy->coreRule()->userID(), std::optional<quint32>(0));
    proxy->setGlobal(true);
    EXPECT_FALSE(proxy->coreRule()->userID().has_value());
    proxy->setGlobal(false);
    EXPECT_EQ(proxy->coreRule()->userID(), std::optional<quint32>(::getuid()));
}

TEST(FWCConcreteRule, KeepsItsValuesButNotTheSharedOnlyProperties)
{
    auto rule = NS::make<FWCConcreteRule>();
    rule->initWithModelObjectIdentifier(QVariant());
    EXPECT_TRUE(rule->isApproved());
    EXPECT_TRUE(rule->isEnabled());
    const QVariant identifier = rule->modelObjectIdentifier();
    for (const char* key : {"origin", "factoryIdentifier"})
        rule->setValueForKey(QVariant(qint64(9)), QString::fromLatin1(key));
    for (const char* key : {"hidden", "deleted", "informational"})
        rule->setValueForKey(QVariant(true), QString::fromLatin1(key));
    EXPECT_EQ(rule->origin(), 4);
    EXPECT_EQ(rule->factoryIdentifier(), 0);
    EXPECT_FALSE(rule->isHidden() || rule->isDeleted() || rule->isInformational());
    rule->setProcessPath(QStringLiteral("/bin/ls"));
    rule->setAction(FWCRuleActionDeny);
    rule->renewSemanticIdentifier();
    rule->renewSemanticIdentifier();
    EXPECT_EQ(rule->semanticIdentifier(), 2u);
    EXPECT_EQ(rule->processPath(), QStringLiteral("/bin/ls"));
    EXPECT_TRUE(NS::isEqualValue(rule->modelObjectIdentifier(), identifier));
}

TEST(FWCCoreRuleProxy, AValueThatIsNoProfileIsLoggedAndTakenAsNil)
{
    auto proxy = modelNewProxy();
    auto profile = profileOver(77, QStringLiteral("Home"));
    proxy->setProfile(profile);
    EXPECT_EQ(proxy->coreRule()->profileModelObjectID()->baseIdentifier(), 77u);
    NS::LogCapture log;
    proxy->setProfile(NS::make<FWRule>());
    EXPECT_FALSE(proxy->profile());
    EXPECT_FALSE(proxy->coreRule()->profileModelObjectID());
    EXPECT_TRUE(log.contains(QStringLiteral("not set because it is of class FWRule"))) << log.messages().join('\n').toStdString();
}

TEST(FWCCoreRuleProxy, SemanticIdentifierIsTheVersionAndRenewalHandsTheDaemonVersionZero)
{
    auto proxy = modelProxyOver(storedRule(40, 3));
    EXPECT_EQ(proxy->semanticIdentifier(), 3u);
    EXPECT_TRUE(NS::isEqualValue(proxy->modelObjectIdentifier(), QVariant(quint64(40))));
    proxy->renewSemanticIdentifier();
    EXPECT_EQ(proxy->coreRule()->modelObjectID()->baseIdentifier(), 40u);
    EXPECT_EQ(proxy->coreRule()->modelObjectID()->version(), 0u);
    EXPECT_TRUE(NS::isEqualValue(proxy->modelObjectIdentifier(), QVariant(quint64(40))));
    auto unsaved = modelNewProxy();
    unsaved->setSemanticIdentifier(5);
    EXPECT_FALSE(unsaved->coreRule()->modelObjectID()) << "no base identifier: no identifier";
}

TEST(FWCCoreRuleProxy, CopyIsEqualOverAnotherSharedRuleAndIndependent)
{
    auto original = modelProxyOver(storedRule(12, 2));
    original->setProfile(profileOver(5, QStringLiteral("Work")));
    auto copy = std::dynamic_pointer_cast<FWCCoreRuleProxy>(original->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(original.get()));
    EXPECT_NE(copy->coreRule(), original->coreRule());
    EXPECT_EQ(copy->profile(), original->profile());
    copy->setProcessPath(QStringLiteral("/bin/other"));
    EXPECT_EQ(original->processPath(), QStringLiteral("/usr/bin/curl"));
    EXPECT_FALSE(copy->isEqual(original.get()));

    auto unsaved = modelNewProxy();
    auto unsavedCopy = std::dynamic_pointer_cast<FWCCoreRuleProxy>(unsaved->copy());
    EXPECT_FALSE(NS::isEqualValue(unsavedCopy->modelObjectIdentifier(), unsaved->modelObjectIdentifier()));
}

TEST(FWCReplaceCoreModelObject, AnEqualStoredVersionAnnouncesOnlyTheIdentifier)
{
    auto proxy = modelNewProxy();
    proxy->setProcessPath(QStringLiteral("/usr/bin/curl"));
    proxy->setAction(FWCRuleActionAllow);
    auto stored = std::static_pointer_cast<FWRule>(proxy->coreRule()->copy());
    stored->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(900, 1));

    KeyRecorder recorder;
    recorder.observe(proxy.get(), proxy->propertyKeys() + QStringList{"modelObjectIdentifier"});
    proxy->replaceCoreModelObject(stored);
    // The version is the semantic identifier: it goes from none (0) to 1 as well.
    EXPECT_EQ(recorder.events, (QStringList{"will modelObjectIdentifier", "will semanticIdentifier",
                                            "did semanticIdentifier", "did modelObjectIdentifier"}));
    EXPECT_EQ(proxy->coreRule(), stored);
    EXPECT_TRUE(NS::isEqualValue(proxy->modelObjectIdentifier(), QVariant(quint64(900))));
}

TEST(FWCReplaceCoreModelObject, KeysOnlyTheProxyHoldsCountAsChangedWhenSetAndWillComeInOrderDidInReverse)
{
    auto proxy = modelProxyOver(storedRule(31, 4));
    proxy->setProfile(profileOver(8, QStringLiteral("Home")));
    auto stored = std::static_pointer_cast<FWRule>(proxy->coreRule()->copy());
    stored->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(31, 4));
    stored->setAction(FWRuleFilterActionDeny);

    KeyRecorder recorder;
    recorder.observe(proxy.get(), proxy->propertyKeys() + QStringList{"modelObjectIdentifier"});
    proxy->replaceCoreModelObject(stored);
    EXPECT_EQ(recorder.events, (QStringList{"will action", "will profile", "did profile", "did action"}));
    EXPECT_EQ(proxy->action(), FWCRuleActionDeny);
    EXPECT_TRUE(proxy->profile()) << "the profile stays with the proxy";
}

// A store that behaves as the daemon does for the context's writes: a new base identifier with version 1
// for every insert, handed back as the stored copy. It records the profile identifier each rule carried.
class DaemonLikeStore : public QVModelObjectStore {
public:
    QStringList writes;
    quint64 nextBase = 500;

    Objects readObjectsFromStore() override { return {}; }
    unsigned implementedOperations() const override { return InsertObjects | UpdateObjects | DeleteObjects; }
    void insertObjects(const Objects& objects) override { write(QStringLiteral("insert"), objects); }
    void updateObjects(const Objects& objects) override { write(QStringLiteral("update"), objects); }
    void deleteObjects(const Objects&) override {}

private:
    void write(const QString& kind, const Objects& objects)
    {
        // Profiles first, as the daemon stores a batch before it answers.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& object : objects) {
                auto* proxy = FWCCoreProxy(object);
                auto core = std::static_pointer_cast<FWModelObject>(proxy->coreModelObject()->copy());
                const bool isRule = bool(std::dynamic_pointer_cast<FWRule>(core));
                if (isRule != (pass == 1))
                    continue;
                if (auto rule = std::dynamic_pointer_cast<FWRule>(core))
                    writes << kind + QStringLiteral(" rule profile=") +
                                  (rule->profileModelObjectID() ? QString::number(rule->profileModelObjectID()->baseIdentifier())
                                                                : QStringLiteral("none"));
                if (!core->modelObjectID())
                    core->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(nextBase++, 1));
                proxy->replaceCoreModelObject(core);
            }
        }
    }
};

TEST(FWCCoreRuleProxy, ARuleInANewProfileIsStoredAndThenUpdatedWithTheProfileInTheSameSave)
{
    DaemonLikeStore store;
    auto context = QVModelObjectContext::contextWithObjectStore(&store);
    auto profile = profileOver(0, QStringLiteral("New profile"));
    auto rule = modelNewProxy();
    rule->setProfile(profile);
    context->insertObjects({profile, rule});
    context->save();
    EXPECT_EQ(store.writes, (QStringList{"insert rule profile=none", "update rule profile=500"}));
    EXPECT_EQ(rule->coreRule()->profileModelObjectID()->baseIdentifier(), 500u);
    EXPECT_TRUE(context->objectRegisteredForIdentifier(QVariant(quint64(501))));
}

TEST(FWCCoreRuleProxy, ReadHookFindsTheProfileRegisteredUnderTheBaseIdentifier)
{
    DaemonLikeStore store;
    auto context = QVModelObjectContext::contextWithObjectStore(&store);
    auto profile = profileOver(70, QStringLiteral("Home"));
    context->insertExistingObjects({profile});
    auto core = storedRule(71, 1);
    core->setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(70, 9));
    auto rule = modelProxyOver(core);
    rule->modelObjectContextDidReadObjectsFromStore(context.get());
    EXPECT_EQ(rule->profile(), profile) << "found whatever the stored version";
    core->setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(99, 1));
    rule->modelObjectContextDidReadObjectsFromStore(context.get());
    EXPECT_FALSE(rule->profile());
}

// A destination object of the destinations module's kind: it carries its endpoint under "remoteEndpoint".
class EndpointCarrier : public NS::Object {
    NS_OBJECT(EndpointCarrier, NS::Object)
public:
    NS::Ref<FWRemoteEndpoint> endpoint;
    NS::Ref<FWRemoteEndpoint> remoteEndpoint() const { return endpoint; }
};
NS_DEFINE_CLASS(EndpointCarrier, 0)
NS_PROPERTIES(EndpointCarrier, NS::toOne("remoteEndpoint", &EndpointCarrier::remoteEndpoint))

// Runs a test without the destination conversion the library connects, and connects it again afterwards.
struct WithoutConnectedDestinations {
    FWCCoreRuleProxy::DestinationConversion connected = FWCCoreRuleProxy::destinationConversion();
    WithoutConnectedDestinations() { FWCCoreRuleProxy::setDestinationConversion({}); }
    ~WithoutConnectedDestinations() { FWCCoreRuleProxy::setDestinationConversion(connected); }
};

TEST(FWCCoreRuleProxy, TheDestinationIsBuiltOnceFromTheEndpointAndWritesTheEndpoint)
{
    WithoutConnectedDestinations unconnected;
    auto proxy = modelProxyOver(storedRule(3, 1));
    proxy->coreRule()->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointBonjour());
    // Without a conversion the destination is the endpoint itself, kept until the core changes.
    auto first = proxy->destination();
    EXPECT_TRUE(NS::isEqual(first, FWRemoteEndpoint::remoteEndpointBonjour()));
    EXPECT_EQ(proxy->destination(), first);
    auto carrier = NS::make<EndpointCarrier>();
    carrier->endpoint = FWRemoteEndpoint::remoteEndpointMulticast();
    proxy->setDestination(carrier);
    EXPECT_EQ(proxy->destination(), carrier);
    EXPECT_EQ(proxy->coreRule()->remoteEndpoint()->type(), FWRemoteEndpoint::remoteEndpointMulticast()->type());

    // A connected conversion is used both ways.
    int made = 0;
    FWCCoreRuleProxy::setDestinationConversion(
        {[&](const NS::Ref<FWRemoteEndpoint>& endpoint) -> NS::ObjectRef {
             ++made;
             auto c = NS::make<EndpointCarrier>();
             c->endpoint = endpoint;
             return c;
         },
         [](const NS::ObjectRef& destination) { return std::static_pointer_cast<EndpointCarrier>(destination)->endpoint; }});
    auto other = modelProxyOver(storedRule(4, 1));
    auto destination = std::dynamic_pointer_cast<EndpointCarrier>(other->destination());
    other->destination();
    FWCCoreRuleProxy::setDestinationConversion({});
    ASSERT_TRUE(destination);
    EXPECT_EQ(made, 1) << "built on the first read only";
    EXPECT_EQ(destination->endpoint, other->coreRule()->remoteEndpoint());
}

TEST(FWCCoreRuleProxy, DestinationsAreTheAppsDestinationObjectsFromStartUp)
{
    // Nothing connects them here: the library does when it starts.
    auto proxy = modelProxyOver(storedRule(5, 1));
    proxy->coreRule()->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointBonjour());
    auto destination = std::dynamic_pointer_cast<FWCDestination>(proxy->destination());
    ASSERT_TRUE(destination) << "a destination of class " << proxy->destination()->className().toStdString();
    EXPECT_EQ(destination->type(), FWCDestinationTypeBonjour);

    auto fresh = std::dynamic_pointer_cast<FWCDestination>(modelNewProxy()->destination());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->type(), FWCDestinationTypeAny);

    // A destination set by key reaches the shared rule as its endpoint and is kept as it is.
    auto domain = FWCDestination::destinationWithDomainNames({QStringLiteral("example.org")});
    proxy->setValueForKey(NS::wrap(domain), QStringLiteral("destination"));
    EXPECT_EQ(proxy->destination(), domain);
    EXPECT_TRUE(NS::isEqual(proxy->coreRule()->remoteEndpoint(), domain->remoteEndpoint()));
    // And comes back as an equal destination from a proxy over the same shared rule.
    auto reread = std::dynamic_pointer_cast<FWCDestination>(modelProxyOver(proxy->coreRule())->destination());
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->isEqual(domain.get()));
}

TEST(FWCCoreRuleProxy, PrecedenceBetweenProxiesIsTheSharedOrder)
{
    auto outgoing = modelNewProxy();
    auto incoming = modelNewProxy();
    incoming->setDirection(FWCRuleDirectionIncoming);
    // Outgoing rules come before incoming ones in ascending order.
    EXPECT_EQ(outgoing->comparePrecedence(incoming.get()), -1);
    EXPECT_EQ(incoming->comparePrecedence(outgoing.get()), 1);
    EXPECT_EQ(outgoing->comparePrecedence(outgoing.get()), 0);
}

TEST(FWCCoreRuleProxy, AProxyOverAnotherClassHasNoRuleAndLosesWrites)
{
    auto proxy = NS::make<FWCCoreRuleProxy>();
    proxy->initWithCoreModelObject(NS::make<FWProfile>());
    EXPECT_FALSE(proxy->coreRule());
    EXPECT_EQ(proxy->action(), FWCRuleActionNone);
    EXPECT_EQ(proxy->direction(), FWCRuleDirectionIncoming);
    proxy->setProcessPath(QStringLiteral("/bin/ls"));
    EXPECT_TRUE(proxy->processPath().isEmpty());
}

} // namespace
