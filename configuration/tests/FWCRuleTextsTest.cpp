// The texts of a rule read through its own properties: the clipboard text of a rule over a shared rule and
// the rule pasted from it, the port and protocol descriptions, the help text shown, and the display texts,
// each announced when what it is made of changes.

#include "ConfigurationTestSupport.h"
#include "FWCCoreRuleProxy.h"
#include "FWCDestination.h"
#include "FWCProfile.h"
#include "FWCTestTexts.h"
#include "FWIPAddressSet.h"

#include "QVLocalizationPrivate.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "foundation/AttributedString.h"
#include "foundation/Bundle.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <functional>

namespace {

// Words are their keys here, so the sentences show which words were chosen.
class RuleTexts : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        TextsFixture::SetUp();
        NS::Application::sharedApplication(); // the attributed texts need fonts
        NS::UserDefaults::standardUserDefaults()->setInteger(0, QStringLiteral("SuggestionsGrouping"));
    }

    static NS::Ref<FWCCoreRuleProxy> proxyOver(const FWRuleRef& rule)
    {
        auto proxy = NS::make<FWCCoreRuleProxy>();
        proxy->initWithCoreModelObject(rule);
        return proxy;
    }
    static NS::Ref<FWCCoreRuleProxy> newProxy()
    {
        auto proxy = NS::make<FWCCoreRuleProxy>();
        proxy->initWithModelObjectIdentifier(QVariant());
        return proxy;
    }
    // A stored rule the daemon shares: curl allowed to www.example.org.
    static FWRuleRef curl()
    {
        FWRuleRef rule = storedRule(12, 3);
        rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithHostNames({QStringLiteral("www.example.org")}));
        rule->setUserID(quint32(501));
        return rule;
    }
    // The rule pasted from a rule's text, as the paste command makes it: a new rule given the values by key.
    static NS::Ref<FWCCoreRuleProxy> pasted(const QString& text)
    {
        const std::optional<QVariantMap> values = FWCRule::valueDictionaryFromStringRepresentation(text);
        if (!values)
            return nullptr;
        auto rule = newProxy();
        rule->setValuesForKeysWithDictionary(*values);
        return rule;
    }
};

TEST_F(RuleTexts, ARuleCopiedToTextAndPastedBackIsTheSameRule)
{
    FWRuleRef shared = curl();
    shared->setAction(FWRuleFilterActionDeny);
    shared->setDirection(FWRuleDirectionIncoming);
    shared->setViaProcessPath(QStringLiteral("/usr/bin/env"));
    shared->setModuleName(QStringLiteral("libcurl"));
    shared->setUserID(quint32(0));
    shared->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithDomainNames({QStringLiteral("example.org")}));
    shared->setPortRange(NS::Range{1000, 10});
    shared->setProtocol(6);
    shared->setCustomHelpText(QStringLiteral("Fetches updates.\nEvery night."));
    auto original = proxyOver(shared);

    const QString text = original->stringRepresentation();
    EXPECT_EQ(text, QStringLiteral("action: deny\ndirection: incoming\nprocess: /usr/bin/curl\nvia: /usr/bin/env\n"
                                   "module-name: libcurl\nowner: system\ndestination: domain example.org\n"
                                   "port: 1000-1009\nprotocol: 6\nhelp: Fetches updates.\\nEvery night."));

    auto copy = pasted(text);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->stringRepresentation(), text);
    EXPECT_EQ(copy->action(), FWCRuleActionDeny);
    EXPECT_EQ(copy->direction(), FWCRuleDirectionIncoming);
    EXPECT_EQ(copy->processPath(), original->processPath());
    EXPECT_EQ(copy->viaProcessPath(), original->viaProcessPath());
    EXPECT_EQ(copy->moduleName(), original->moduleName());
    EXPECT_EQ(copy->processOwnerScope(), FWCProcessOwnerScopeSystem);
    EXPECT_EQ(copy->portRange(), (NS::Range{1000, 10}));
    EXPECT_EQ(copy->protocol(), 6u);
    // The pasted help text is the user's own.
    EXPECT_EQ(copy->customHelpText(), QStringLiteral("Fetches updates.\nEvery night."));
    // The destinations are the app's objects on both sides, and the pasted one reached the shared rule.
    auto destination = std::dynamic_pointer_cast<FWCDestination>(copy->destination());
    ASSERT_TRUE(destination);
    EXPECT_TRUE(destination->isEqual(original->destination().get()));
    EXPECT_TRUE(NS::isEqual(copy->coreRule()->remoteEndpoint(), shared->remoteEndpoint()));
    EXPECT_EQ(copy->coreRule()->action(), FWRuleFilterActionDeny);
}

TEST_F(RuleTexts, PastedTextsThatAreNoRuleMakeNoRuleAndASuggestionPastesNothing)
{
    auto suggestion = proxyOver(curl());
    suggestion->setAction(FWCRuleActionNone);
    const QString text = suggestion->stringRepresentation();
    EXPECT_TRUE(text.startsWith(QStringLiteral("action: suggest\n"))) << text.toStdString();
    EXPECT_FALSE(pasted(text));
    EXPECT_FALSE(pasted(QStringLiteral("direction: outgoing\nprocess: /bin/ls")));
    EXPECT_FALSE(pasted(QStringLiteral("action: allow\nport: 80-79")));
}

TEST_F(RuleTexts, TheHelpTextShownIsTheCustomOneOrTheStoredOneRenderedAgainWhenItChanges)
{
    FWRuleRef shared = curl();
    shared->setFactoryHelpText(QStringLiteral("#en\nAllows updates.\n#de\nErlaubt Updates."));
    auto rule = proxyOver(shared);
    EXPECT_EQ(rule->localizedHelpText(), QStringLiteral("Allows updates."));
    EXPECT_TRUE(rule->stringRepresentation().endsWith(QStringLiteral("\nhelp: Allows updates.")));

    KeyRecorder recorder;
    recorder.observe(rule.get(), {QStringLiteral("localizedHelpText")});
    rule->setHelpText(QStringLiteral("#en\nAllows downloads."));
    EXPECT_EQ(rule->localizedHelpText(), QStringLiteral("Allows downloads."));
    EXPECT_EQ(recorder.did(), QStringList{QStringLiteral("localizedHelpText")});

    // Written by key it becomes the custom help text; a cleared field hides the delivered text.
    rule->setValueForKey(QString(), QStringLiteral("localizedHelpText"));
    EXPECT_EQ(rule->customHelpText(), QStringLiteral(""));
    EXPECT_EQ(rule->localizedHelpText(), QStringLiteral(""));
    EXPECT_EQ(recorder.did().size(), 2);
    EXPECT_FALSE(rule->stringRepresentation().contains(QStringLiteral("help:")));

    // A stored text without sections shows nothing.
    auto plain = proxyOver(curl());
    plain->setHelpText(QStringLiteral("no sections"));
    EXPECT_EQ(plain->localizedHelpText(), QStringLiteral(""));
}

TEST_F(RuleTexts, PortAndProtocolDescriptionsFollowTheirValues)
{
    auto rule = proxyOver(curl());
    EXPECT_EQ(rule->valueForKey(QStringLiteral("portRangeDescription")).toString(), QStringLiteral("any"));
    EXPECT_EQ(rule->valueForKey(QStringLiteral("protocolDescription")).toString(), QStringLiteral("any"));

    KeyRecorder recorder;
    recorder.observe(rule.get(), {QStringLiteral("portRangeDescription"), QStringLiteral("protocolDescription")});
    rule->setPortRange(NS::Range{443, 1});
    EXPECT_EQ(recorder.did(), QStringList{QStringLiteral("portRangeDescription")});
    EXPECT_EQ(rule->portRangeDescription(), QStringLiteral("443 (https)"));
    rule->setProtocol(200);
    EXPECT_EQ(recorder.did(), (QStringList{QStringLiteral("portRangeDescription"), QStringLiteral("protocolDescription")}));
    EXPECT_EQ(rule->protocolDescription(), QStringLiteral("200"));
    rule->setProtocol(6);
    EXPECT_EQ(rule->protocolDescription(), QStringLiteral("6 (TCP)"));
}

TEST_F(RuleTexts, TheDisplayReadsTheRule)
{
    auto rule = proxyOver(curl());
    rule->setProtocol(6);
    rule->setPortRange(NS::Range{443, 1});
    EXPECT_EQ(rule->summary(), QStringLiteral("Allow outgoing TCP connections to port 443 (https) of www.example.org"));
    EXPECT_EQ(rule->valueForKey(QStringLiteral("summary")).toString(), rule->summary());
    auto attributed = NS::unwrap<NS::AttributedString>(rule->valueForKey(QStringLiteral("attributedSummary")));
    ASSERT_TRUE(attributed);
    EXPECT_EQ(attributed->string(), rule->summary());
    EXPECT_EQ(rule->ruleName(), QStringLiteral("curl")) << "the process's display name";
    rule->setCustomRuleName(QStringLiteral("Downloads"));
    EXPECT_EQ(rule->ruleName(), QStringLiteral("Downloads"));
    EXPECT_EQ(rule->destinationLabel(), QString()) << "a valid host name without addresses needs no label";
    EXPECT_TRUE(rule->filterSummary().contains(QStringLiteral("/usr/bin/curl")));

    // Owned by anyone, the rule is marked global; unapproved comes first.
    rule->setApproved(true);
    rule->setProcessOwnerScope(FWCProcessOwnerScopeAnyone);
    EXPECT_EQ(rule->prominenceToolTip(), QStringLiteral("globalRuleToolTip"));
    rule->setApproved(false);
    EXPECT_EQ(rule->prominenceToolTip(), QStringLiteral("unapprovedRuleToolTip"));
    // An inactive rule is dimmed, a temporary one is not while it is active.
    EXPECT_FALSE(rule->shouldBeShownDimmedInRuleList());
    rule->setEnabled(false);
    EXPECT_TRUE(rule->shouldBeShownDimmedInRuleList());
}

TEST_F(RuleTexts, DisplayTextsAreAnnouncedWhenWhatTheyAreMadeOfChanges)
{
    const QStringList displayKeys = {"summary", "attributedSummary", "detailedSummary", "ruleName",
                                     "creationDateDisplayString", "processPathDisplayString",
                                     "abbreviatedProcessAndViaPath", "processAndViaPath", "summaryTextColor",
                                     "ruleNameTextColor", "destinationLabel", "destinationLabelTextColor",
                                     "destinationToolTip", "smallApplicationIcon", "actionIcon",
                                     "highlightedActionIcon", "prominenceIcon", "prominenceToolTip"};
    const struct {
        const char* what;
        std::function<void(FWCCoreRuleProxy&)> change;
        QStringList announced;
        QStringList notAnnounced;
    } cases[] = {
        {"action", [](auto& r) { r.setAction(FWCRuleActionDeny); },
         {"summary", "attributedSummary", "detailedSummary", "actionIcon", "highlightedActionIcon"},
         {"ruleName", "prominenceIcon", "destinationLabel"}},
        {"lifetime", [](auto& r) { r.setLifetime(3); },
         {"summary", "attributedSummary", "detailedSummary", "summaryTextColor", "prominenceIcon", "prominenceToolTip"},
         {"actionIcon", "ruleName"}},
        {"enabled", [](auto& r) { r.setEnabled(false); },
         {"summary", "attributedSummary", "summaryTextColor"},
         {"detailedSummary", "prominenceIcon"}},
        {"destination", [](auto& r) { r.setDestination(FWCDestination::destinationWithType(FWCDestinationTypeBonjour)); },
         {"summary", "detailedSummary", "destinationLabel", "destinationLabelTextColor", "destinationToolTip"},
         {"ruleName", "actionIcon"}},
        {"processPath", [](auto& r) { r.setProcessPath(QStringLiteral("/usr/bin/wget")); },
         {"ruleName", "detailedSummary", "processPathDisplayString", "abbreviatedProcessAndViaPath",
          "processAndViaPath", "ruleNameTextColor", "smallApplicationIcon"},
         {"summary", "destinationLabel"}},
        {"viaProcessPath", [](auto& r) { r.setViaProcessPath(QStringLiteral("/usr/bin/env")); },
         {"summary", "detailedSummary", "processAndViaPath", "abbreviatedProcessAndViaPath"},
         {"ruleName", "smallApplicationIcon"}},
        {"owner", [](auto& r) { r.setUserID(QVariant()); },
         {"prominenceIcon", "prominenceToolTip"},
         {"summary"}},
        {"approval", [](auto& r) { r.setApproved(false); },
         {"prominenceIcon", "prominenceToolTip"},
         {"summary", "actionIcon"}},
        {"custom name", [](auto& r) { r.setCustomRuleName(QStringLiteral("Downloads")); },
         {"ruleName", "detailedSummary"},
         {"summary"}},
        {"creation date", [](auto& r) { r.setCreationDate(QVariant::fromValue(NS::Date::dateWithTimeIntervalSince1970(1e9))); },
         {"creationDateDisplayString"},
         {"summary"}},
        {"ports", [](auto& r) { r.setPortRange(NS::Range{22, 1}); },
         {"summary", "detailedSummary"},
         {"ruleName"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rule = proxyOver(curl());
        KeyRecorder recorder;
        recorder.observe(rule.get(), displayKeys);
        const QString before = rule->summary();
        c.change(*rule);
        const QStringList did = recorder.did();
        for (const QString& key : c.announced)
            EXPECT_TRUE(did.contains(key)) << key.toStdString();
        for (const QString& key : c.notAnnounced)
            EXPECT_FALSE(did.contains(key)) << key.toStdString();
        // The sentence itself names these (the lifetime and the enabled state only colour it).
        if (QStringList{"action", "destination", "viaProcessPath", "ports"}.contains(QString::fromLatin1(c.what))) {
            EXPECT_NE(rule->summary(), before);
        }
    }
}

TEST_F(RuleTexts, RenamingTheRulesProfileAnnouncesItsSummary)
{
    auto profile = NS::make<FWCCoreProfileProxy>();
    profile->initWithModelObjectIdentifier(QVariant());
    auto rule = proxyOver(curl());
    rule->setProfile(profile);
    KeyRecorder recorder;
    recorder.observe(rule.get(), {QStringLiteral("summary")});
    profile->setName(QStringLiteral("Office"));
    EXPECT_EQ(recorder.did(), QStringList{QStringLiteral("summary")});
}

// Every text the rules' properties look up is in the app's own tables. The lookup prints each key it misses
// in the table it is told to watch; the rules below read every kind of sentence, phrase and tool tip.
TEST_F(RuleTexts, TheAppsTablesHoldEveryTextTheRulesLookUp)
{
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QDir::cleanPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources"))));
    auto readEverything = [] {
        auto hosts = FWRemoteEndpoint::remoteEndpointWithHostNames({QStringLiteral("www.example.org")});
        hosts->setIpAddressSet(FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1-10.0.0.5")));
        auto oneAddress = FWRemoteEndpoint::remoteEndpointWithHostNames({QStringLiteral("www.example.org")});
        oneAddress->setIpAddressSet(FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1")));
        const QList<NS::Ref<FWCDestination>> destinations = {
            nullptr,
            FWCDestination::destinationWithRemoteEndpoint(hosts),
            FWCDestination::destinationWithRemoteEndpoint(oneAddress),
            FWCDestination::destinationWithHostnames({QStringLiteral("bad host!")}),
            FWCDestination::destinationWithDomainNames({QStringLiteral("example.org")}),
            FWCDestination::destinationWithAddressDisplayString(QStringLiteral("10.0.0.0/8")),
            FWCDestination::destinationWithAddressDisplayString(QStringLiteral("::/8")),
            FWCDestination::destinationWithType(FWCDestinationTypeLocalNetwork),
            FWCDestination::destinationWithType(FWCDestinationTypeMulticast),
            FWCDestination::destinationWithType(FWCDestinationTypeBonjour),
            FWCDestination::destinationWithType(FWCDestinationTypeBroadcast),
            FWCDestination::destinationWithType(FWCDestinationTypeDNSServers),
        };
        int n = 0;
        for (const auto& destination : destinations) {
            for (qint64 action = 0; action <= 3; ++action) {
                ++n;
                auto rule = proxyOver(storedRule(100 + n, 1, n % 3 == 0 ? QString() : QStringLiteral("/usr/bin/curl")));
                rule->setAction(action);
                rule->setDirection(n % 2);
                rule->setOrigin(action == 3 ? 6 : 4);
                rule->setDestination(destination);
                rule->setProtocol(n % 4 == 0 ? 0 : 6);
                rule->setPortRange(n % 5 == 0 ? NS::Range{0, 65536} : NS::Range{443, 1});
                rule->setViaProcessPath(n % 2 ? QStringLiteral("/no/such/via") : QString());
                rule->setCustomRuleName(n % 3 == 1 ? QStringLiteral("Named") : QString());
                rule->setLifetime(n % 6);
                rule->setExpiryDate(QVariant::fromValue(NS::Date::dateWithTimeIntervalSinceNow(86400.0 * (n % 3))));
                // Me, the system, anyone (whoever runs the test).
                rule->setUserID(n % 3 == 0 ? QVariant(quint32(501)) : n % 3 == 1 ? QVariant(quint32(0)) : QVariant());
                rule->setApproved(n % 7 != 0);
                rule->setEnabled(n % 2 == 0);
                for (const char* key : {"summary", "attributedSummary", "filterSummary", "detailedSummary",
                                         "ruleName", "creationDateDisplayString", "abbreviatedProcessAndViaPath",
                                         "destinationLabel", "destinationToolTip", "prominenceToolTip",
                                         "portRangeDescription", "protocolDescription", "localizedHelpText"})
                    rule->valueForKey(QString::fromLatin1(key));
                rule->stringRepresentation();
            }
        }
        NS::Ref<NS::Error> error;
        for (const char* port : {"70000", "-80", "80-", "80-79", "1-2-3", "any"})
            FWCRule::portRangeFromString(QString::fromLatin1(port), &error);
        for (const char* protocol : {"256", "nonsense", "any"})
            FWCRule::protocolFromString(QString::fromLatin1(protocol), &error);
        for (qint64 type = 1; type <= 3; ++type)
            for (const char* text : {"", "bad host!", "10.0.0.1-", "no.such.host.invalid"})
                FWCDestination::destinationFromString(QString::fromLatin1(text), type, &error);
        FWCRule::valueDictionaryFromStringRepresentation(QStringLiteral("action: allow\nport: any\nprotocol: any"));
    };
    for (const char* table : {"Rule", "RulesWindow", "Inspector", "Validation"}) {
        SCOPED_TRACE(table);
        QVLocalizationResetForTesting();
        NS::UserDefaults::standardUserDefaults()->setObject(QString::fromLatin1(table),
                                                            QStringLiteral("LogMissingLocalizations"));
        testing::internal::CaptureStdout();
        readEverything();
        const std::string missing = testing::internal::GetCapturedStdout();
        EXPECT_EQ(missing, "") << "missing from table " << table;
    }
    NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("LogMissingLocalizations"));
    QVLocalizationResetForTesting();
}

} // namespace
