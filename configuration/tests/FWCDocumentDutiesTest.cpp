// The document's smaller duties: the trigger for the current network, deleting the suggestions that rules
// cover, and the rules window's controller that stays with the document.

#include "FWCDocument.h"

#include "ConfigurationTestSupport.h"
#include "FWCConcreteRule.h"
#include "FWCCoreAdapter.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWIPAddress.h"

#include "appkit/WindowController.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

// Stands in for the rules window's controller, under its class name.
class FWCRulesWindowController : public NS::WindowController {
    NS_OBJECT(FWCRulesWindowController, NS::WindowController)
};
NS_DEFINE_CLASS(FWCRulesWindowController, 0)

namespace {

// A suggestion that lies inside every rule whose process path is its own.
class InsideRule : public FWCConcreteRule {
    NS_OBJECT(InsideRule, FWCConcreteRule)
public:
    qint64 suggestionType() const override { return customRuleName() == QLatin1String("suggestion") ? 1 : 0; }
    int resemblanceWithRule(const FWCRule* other, int options) const override
    {
        EXPECT_EQ(options, 2);
        return other->processPath() == processPath() ? 2 : 0;
    }
};
NS_DEFINE_CLASS(InsideRule, 0)

class FixedAdapter : public FWCAdapter {
public:
    Objects contents;
    const NS::ClassInfo* ruleClass() const override { return &InsideRule::classInfo(); }
    Objects readObjectsFromStore() override { return contents; }
    unsigned implementedOperations() const override { return SaveObjects; }
};

NS::Ref<InsideRule> rule(const QString& path, bool suggestion)
{
    auto r = NS::make<InsideRule>();
    r->initWithModelObjectIdentifier(QVariant());
    r->setProcessPath(path);
    if (suggestion)
        r->setCustomRuleName(QStringLiteral("suggestion"));
    return r;
}

TEST(FWCDocumentDuties, SuggestionsInsideTheRulesAreDeletedAndOthersStay)
{
    auto adapter = std::make_shared<FixedAdapter>();
    auto inA = rule("/bin/a", true), inAToo = rule("/bin/a", true), inB = rule("/bin/b", true), plainA = rule("/bin/a", false);
    adapter->contents = {inA, inAToo, inB, plainA};
    auto document = NS::make<FWCDocument>(adapter);
    EXPECT_EQ(document->_allSuggestions().size(), 3);
    document->deleteSuggestionsCoveredByRules({plainA, rule("/bin/a", false)});
    const auto context = document->modelObjectContext();
    EXPECT_FALSE(context->objectRegisteredForIdentifier(inA->modelObjectIdentifier()));
    EXPECT_FALSE(context->objectRegisteredForIdentifier(inAToo->modelObjectIdentifier()));
    EXPECT_TRUE(context->objectRegisteredForIdentifier(inB->modelObjectIdentifier()));
    EXPECT_TRUE(context->objectRegisteredForIdentifier(plainA->modelObjectIdentifier()));
}

TEST(FWCDocumentDuties, TheRulesWindowControllerStaysWithTheDocument)
{
    auto adapter = std::make_shared<FixedAdapter>();
    auto document = NS::make<FWCDocument>(adapter);
    document->makeWindowControllers();
    auto rules = document->rulesWindowController();
    ASSERT_TRUE(rules);
    document->removeWindowController(rules);
    EXPECT_EQ(document->rulesWindowController(), rules) << "reopening the rules window reuses it";
    auto other = NS::make<NS::WindowController>();
    document->addWindowController(other);
    EXPECT_EQ(document->_windowControllerForClass(&NS::WindowController::classInfo()), rules) << "the first of the class";
    document->removeWindowController(other);
    EXPECT_EQ(document->windowControllers().size(), 1u);
    EXPECT_EQ(document->displayName(), QString(QLatin1String("")));
}

TEST(FWCDocumentDuties, ATriggerForTheCurrentNetworkIsStoredWithItsProfileAtOnce)
{
    NS::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("AutosaveChanges"));
    auto session = NS::make<ModelDaemonSession>();
    session->caller = quint32(::getuid());
    auto home = NS::make<FWProfile>();
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(40, 1));
    session->stored = {home};
    FWSetDaemonProxyForTesting(session);
    FWCUserDefaults::sharedInstance();
    FWCCoreModelSupport::Environment e;
    e.session = [session]() -> NS::Ref<FWDaemonProtocol> { return session; };
    auto bridge = NS::make<FWCCoreModelSupport>();
    ASSERT_TRUE(bridge->initWithEnvironment(e));
    auto adapter = NS::make<FWCCoreAdapter>();
    adapter->initWithBridge(bridge);
    auto document = NS::make<FWCDocument>(adapter);
    EXPECT_FALSE(document->autosaveChanges());
    auto profile = std::dynamic_pointer_cast<FWCProfile>(document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(40))));
    ASSERT_TRUE(profile);

    document->addNetworkTriggerForCurrentNetworkWithProfile(profile);
    EXPECT_EQ(session->stored.size(), 1) << "no current network: nothing";

    auto signature = FWNetworkSignature::initWithRouterMAC(QStringLiteral("00:11:22:33:44:55"),
                                                           FWIPAddress::addressFromDisplayString(QStringLiteral("10.0.0.1")),
                                                           nullptr, QString(), QStringLiteral("en0"), QString(), QString(),
                                                           QStringLiteral("Ethernet"));
    session->signature = signature;
    bridge->_networkSignatureDidChange({{FWCurrentNetworkSignatureKey, NS::wrap(signature)}});
    document->addNetworkTriggerForCurrentNetworkWithProfile(profile);
    ASSERT_EQ(session->stored.size(), 2) << "saved although the document does not save every change";
    auto trigger = std::dynamic_pointer_cast<FWNetworkTrigger>(session->stored[1]);
    ASSERT_TRUE(trigger);
    EXPECT_TRUE(NS::isEqual(trigger->networkSignature(), signature));
    ASSERT_TRUE(trigger->profileID());
    EXPECT_EQ(trigger->profileID()->baseIdentifier(), 40u);
    EXPECT_TRUE(trigger->updatesProfile());
    EXPECT_TRUE(trigger->lastTriggered().has_value());
    EXPECT_TRUE(document->networkTriggerForCurrentNetworkSignature());

    document.reset();
    adapter.reset();
    FWResetDaemonProxyForTesting();
    NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
}

} // namespace
