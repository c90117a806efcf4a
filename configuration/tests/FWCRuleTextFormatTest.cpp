#include "FWCRuleTextFormat.h"

#include "FWCTestTexts.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "foundation/UserDefaults.h"

namespace {

class RuleText : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        TextsFixture::SetUp();
        // The shared preferences stay in this process.
        NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("UseNSUserDefaults"));
        setGlobalEditing(false);
    }
    static void setGlobalEditing(bool on) { FWUserDefaults::sharedInstance()->setBool(on, FWAllowGlobalEditing); }
};

FWCRuleTextValues denyRule()
{
    FWCRuleTextValues rule;
    rule.action = 1;
    rule.direction = 0;
    rule.processPath = QStringLiteral("/usr/bin/curl");
    rule.destination = FWCDestination::destinationWithHostnames({"www.example.org"});
    rule.portRange = NS::Range{443, 1};
    rule.protocol = 6;
    return rule;
}

QVariantMap read(const QString& text)
{
    const auto values = FWCRuleTextFormat::valueDictionaryFromStringRepresentation(text);
    EXPECT_TRUE(values) << text.toStdString();
    return values.value_or(QVariantMap());
}

bool refused(const QString& text) { return !FWCRuleTextFormat::valueDictionaryFromStringRepresentation(text); }

NS::Ref<FWCDestination> destinationOf(const QVariantMap& values)
{
    return NS::unwrap<FWCDestination>(values.value(FWCRuleDestinationKey));
}

} // namespace

TEST_F(RuleText, WritesEveryFieldInItsOrder)
{
    FWCRuleTextValues rule = denyRule();
    rule.viaProcessPath = QStringLiteral("/usr/sbin/sshd");
    rule.moduleName = QStringLiteral("libcurl.so");
    rule.processOwnerScope = 1;
    rule.localizedHelpText = QStringLiteral("First line\nsecond line");
    EXPECT_EQ(FWCRuleTextFormat::stringRepresentation(rule),
              "action: deny\ndirection: outgoing\nprocess: /usr/bin/curl\nvia: /usr/sbin/sshd\n"
              "module-name: libcurl.so\nowner: system\ndestination: www.example.org\nport: 443\nprotocol: 6\n"
              "help: First line\\nsecond line");

    FWCRuleTextValues any;
    any.action = 3;
    any.direction = 1;
    any.processOwnerScope = 2;
    EXPECT_EQ(FWCRuleTextFormat::stringRepresentation(any),
              "action: suggest\ndirection: incoming\nprocess: any\nowner: any\ndestination: any\nport: any\n"
              "protocol: any");
    any.action = 7; // no action of the table: no action line
    any.portRange = NS::Range{1000, 10};
    any.destination = FWCDestination::destinationWithDomainNames({"b.org", "a.org"});
    EXPECT_EQ(FWCRuleTextFormat::stringRepresentation(any),
              "direction: incoming\nprocess: any\nowner: any\ndestination: domain a.org, b.org\nport: 1000-1009\n"
              "protocol: any");
}

TEST_F(RuleText, RulesSurviveTheRoundTrip)
{
    const struct {
        qint64 action, direction, owner;
        NS::Ref<FWCDestination> destination;
        NS::Range ports;
        quint64 protocol;
    } rules[] = {
        {0, 0, 0, FWCDestination::destinationWithHostnames({"www.example.org", "example.net"}), {443, 1}, 6},
        {1, 1, 1, FWCDestination::destinationWithDomainNames({"example.org"}), {0, 1}, 17},
        {2, 0, 0, FWCDestination::destinationWithAddressDisplayString("10.0.0.0/8, 192.0.2.1"), {1, 65535}, 0},
        {0, 0, 0, FWCDestination::destinationWithType(FWCDestinationTypeLocalNetwork), {0, 65536}, 1},
        {1, 0, 0, FWCDestination::destinationWithType(FWCDestinationTypeMulticast), {5353, 1}, 17},
        {1, 0, 0, FWCDestination::destinationWithType(FWCDestinationTypeBonjour), {5353, 1}, 17},
        {1, 0, 0, FWCDestination::destinationWithType(FWCDestinationTypeBroadcast), {67, 2}, 17},
        {0, 0, 0, FWCDestination::destinationWithType(FWCDestinationTypeDNSServers), {53, 1}, 17},
        // Hosts named like the destination words stay those hosts: read as the words, the rules would widen.
        {0, 0, 0, FWCDestination::destinationWithHostnames({"any"}), {443, 1}, 6},
        {0, 0, 0, FWCDestination::destinationWithHostnames({"multicast"}), {443, 1}, 6},
        {0, 0, 0, FWCDestination::destinationWithHostnames({"local-net"}), {443, 1}, 6},
        {0, 0, 0, FWCDestination::destinationWithDomainNames({"any"}), {443, 1}, 6},
    };
    for (const auto& r : rules) {
        FWCRuleTextValues rule;
        rule.action = r.action;
        rule.direction = r.direction;
        rule.processOwnerScope = r.owner;
        rule.processPath = QStringLiteral("/opt/App Name/bin/app");
        rule.viaProcessPath = QStringLiteral("/usr/bin/env");
        rule.moduleName = QStringLiteral("module");
        rule.destination = r.destination;
        rule.portRange = r.ports;
        rule.protocol = r.protocol;
        rule.localizedHelpText = QStringLiteral("Why\nthis rule");
        const QString text = FWCRuleTextFormat::stringRepresentation(rule);
        const QVariantMap values = read(text);
        EXPECT_EQ(values.value(FWCRuleActionKey), QVariant(r.action)) << text.toStdString();
        EXPECT_EQ(values.value(FWCRuleDirectionKey), QVariant(r.direction));
        EXPECT_EQ(values.value(FWCRuleProcessPathKey), rule.processPath);
        EXPECT_EQ(values.value(FWCRuleViaProcessPathKey), rule.viaProcessPath);
        EXPECT_EQ(values.value(FWCRuleModuleNameKey), rule.moduleName);
        EXPECT_EQ(values.value(FWCRuleLocalizedHelpTextKey), rule.localizedHelpText);
        if (r.owner == 1)
            EXPECT_EQ(values.value(FWCRuleProcessOwnerScopeKey), QVariant(qint64(1)));
        else
            EXPECT_FALSE(values.contains(FWCRuleProcessOwnerScopeKey)); // "me" is left to the new rule
        ASSERT_TRUE(destinationOf(values)) << text.toStdString();
        EXPECT_TRUE(destinationOf(values)->isEqual(r.destination.get())) << text.toStdString();
        if (r.ports == NS::Range{0, 65536})
            EXPECT_FALSE(values.contains(FWCRulePortRangeKey));
        else
            EXPECT_EQ(values.value(FWCRulePortRangeKey).value<NS::Range>(), r.ports);
        if (r.protocol == 0)
            EXPECT_FALSE(values.contains(FWCRuleProtocolKey));
        else
            EXPECT_EQ(values.value(FWCRuleProtocolKey), QVariant(qint64(r.protocol)));
    }
}

TEST_F(RuleText, OwnerAnyNeedsGlobalEditing)
{
    FWCRuleTextValues rule = denyRule();
    rule.processOwnerScope = 2;
    const QString text = FWCRuleTextFormat::stringRepresentation(rule);
    EXPECT_FALSE(read(text).contains(FWCRuleProcessOwnerScopeKey));
    setGlobalEditing(true);
    EXPECT_EQ(read(text).value(FWCRuleProcessOwnerScopeKey), QVariant(qint64(2)));
}

TEST_F(RuleText, WhatMakesATextARule)
{
    const QString body = QStringLiteral("\ndirection: outgoing\nprocess: /bin/ls\n");
    FWCRuleTextValues suggestion = denyRule();
    suggestion.action = 3;
    EXPECT_TRUE(refused(FWCRuleTextFormat::stringRepresentation(suggestion))); // a copied suggestion pastes nothing
    EXPECT_TRUE(refused(body));
    EXPECT_TRUE(refused("action: permit" + body));
    EXPECT_TRUE(refused("action: Allow" + body));
    EXPECT_TRUE(refused(QString()));
    EXPECT_EQ(read("action: suggest\naction: deny" + body).value(FWCRuleActionKey), QVariant(qint64(1)));
    // Unknown lines and unknown words of optional lines are passed over.
    const QVariantMap values = read(QStringLiteral("# copied\naction:   ask  \ndirection: sideways\nprocess:   \n"
                                                   "via: any\nmodule-name: \nowner: me\ndestination: any\n"
                                                   "port: any\nprotocol: any\nhelp: \nextra: 1"));
    EXPECT_EQ(values.value(FWCRuleActionKey), QVariant(qint64(2)));
    EXPECT_EQ(values.keys(), (QStringList{FWCRuleActionKey, FWCRuleModuleNameKey}));
    EXPECT_EQ(values.value(FWCRuleModuleNameKey), QString(""));
}

TEST_F(RuleText, InvalidValuesRefuseTheWholeText)
{
    const QString head = QStringLiteral("action: allow\nprocess: /bin/ls\n");
    const struct {
        const char* line;
        bool valid;
    } lines[] = {
        {"port: 80-79", false},       {"port: 70000", false},        {"port: x", false},
        {"port: 80", true},           {"port: 0", true},             {"port: 1-65535", true},
        {"port: https", true},        {"protocol: 256", false},      {"protocol: xyz", false},
        {"protocol: udp", true},      {"destination: !!", false},    {"destination: :::", false},
        {"destination: domain example.org", true}, {"destination: local-net", true},
    };
    for (const auto& l : lines)
        EXPECT_EQ(!refused(head + QString::fromUtf8(l.line)), l.valid) << l.line;
    EXPECT_EQ(read(head + "port: 80").value(FWCRulePortRangeKey).value<NS::Range>(), (NS::Range{80, 1}));
    EXPECT_EQ(read(head + "port: 0").value(FWCRulePortRangeKey).value<NS::Range>(), (NS::Range{0, 1}));
    EXPECT_EQ(read(head + "port: 1-65535").value(FWCRulePortRangeKey).value<NS::Range>(), (NS::Range{1, 65535}));
    auto domain = destinationOf(read(head + "destination: domain example.org"));
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->type(), FWCDestinationTypeDomain);
    EXPECT_EQ(destinationOf(read(head + "destination: example.org"))->type(), FWCDestinationTypeHosts);
}

TEST_F(RuleText, ALineBreakInAValueCannotAddLines)
{
    // A program whose file name carries a line break must not turn a copied deny rule into something else.
    FWCRuleTextValues rule = denyRule();
    rule.processPath = QStringLiteral("/tmp/evil\naction: allow\ndestination: any");
    rule.moduleName = QStringLiteral("m\r\nport: any");
    const QString text = FWCRuleTextFormat::stringRepresentation(rule);
    EXPECT_EQ(text.count(u'\n'), 7) << text.toStdString();
    const QVariantMap values = read(text);
    EXPECT_EQ(values.value(FWCRuleActionKey), QVariant(qint64(1)));
    EXPECT_EQ(values.value(FWCRuleProcessPathKey), "/tmp/evil\\naction: allow\\ndestination: any");
    EXPECT_EQ(values.value(FWCRulePortRangeKey).value<NS::Range>(), (NS::Range{443, 1}));
    EXPECT_EQ(destinationOf(values)->type(), FWCDestinationTypeHosts);
}

TEST_F(RuleText, PortTexts)
{
    const struct {
        const char* text;
        NS::Range range;       // when valid
        const char* error;     // description key, null when valid
        const char* recovery;
    } cases[] = {
        {"80", {80, 1}, nullptr, nullptr},
        {" 80 - 90 ", {80, 11}, nullptr, nullptr},
        {"", {0, 65536}, nullptr, nullptr},
        {"any", {0, 65536}, nullptr, nullptr},
        {"HTTPS", {443, 1}, nullptr, nullptr},
        {"65535", {65535, 1}, nullptr, nullptr},
        {"70000", {}, "invalidPortRange", "invalidPortDetail"},
        {"80-70000", {}, "invalidPort", "invalidPortDetail"},
        {"-80", {}, "invalidPort", "invalidPortDetail"},
        {"80-", {}, "invalidPortRange", "invalidPortRangeDetail"},
        {"1-2-3", {}, "invalidPortRange", "invalidPortRangeDetail"},
        {"abc", {}, "invalidPort", "invalidPortDetail"},
        {"abc-90", {}, "invalidPortRange", "invalidPortRangeDetail"},
        {"90-80", {}, "invalidPortRange", "invalidPortDetailEndPortGreater"},
        {"99999999999999999999999", {}, "invalidPortRange", "invalidPortDetail"},
        {"+80", {}, "invalidPort", "invalidPortDetail"},
    };
    for (const auto& c : cases) {
        NS::Ref<NS::Error> error;
        const auto range = FWCRuleTextFormat::portRangeFromString(QString::fromUtf8(c.text), &error);
        const NS::Range plain = FWCRuleTextFormat::portRangeFromString(QString::fromUtf8(c.text));
        if (!c.error) {
            ASSERT_TRUE(range) << c.text;
            EXPECT_EQ(*range, c.range) << c.text;
            EXPECT_EQ(plain, c.range) << c.text;
        } else {
            EXPECT_FALSE(range) << c.text;
            ASSERT_TRUE(error) << c.text;
            EXPECT_EQ(error->localizedDescription(), c.error) << c.text;
            EXPECT_EQ(error->localizedRecoverySuggestion(), c.recovery) << c.text;
            EXPECT_EQ(plain.location, quint64(NS::NotFound)) << c.text;
        }
    }
}

TEST_F(RuleText, ProtocolTexts)
{
    const struct {
        const char* text;
        qint64 protocol; // NS::NotFound: invalid
    } cases[] = {{"tcp", 6}, {"UDP", 17}, {"0", 0}, {" 255 ", 255}, {"", 0}, {"any", 0},
                 {"256", NS::NotFound}, {"-1", NS::NotFound}, {"nonsense", NS::NotFound}};
    for (const auto& c : cases) {
        NS::Ref<NS::Error> error;
        const auto protocol = FWCRuleTextFormat::protocolFromString(QString::fromUtf8(c.text), &error);
        EXPECT_EQ(FWCRuleTextFormat::protocolFromString(QString::fromUtf8(c.text)), c.protocol) << c.text;
        if (c.protocol == NS::NotFound) {
            EXPECT_FALSE(protocol);
            ASSERT_TRUE(error) << c.text;
            EXPECT_EQ(error->localizedDescription(), "invalidProtocol");
            EXPECT_EQ(error->localizedRecoverySuggestion(), "invalidProtocolDetail");
        } else {
            EXPECT_EQ(protocol, std::optional<quint64>(c.protocol)) << c.text;
        }
    }
}

TEST_F(RuleText, PortAndProtocolDescriptions)
{
    using namespace FWCRuleTextFormat;
    EXPECT_EQ(portRangeDescriptionForPortRange({443, 1}), "443 (https)");
    EXPECT_EQ(portRangeDescriptionForPortRange({8443, 1}), "8443");
    EXPECT_EQ(portRangeDescriptionForPortRange({1000, 10}), "1000-1009");
    EXPECT_EQ(portRangeDescriptionForPortRange({0, 65536}), "any");
    EXPECT_EQ(protocolDescriptionForProtocol(6), "6 (TCP)");
    EXPECT_EQ(protocolDescriptionForProtocol(200), "200");
    EXPECT_EQ(protocolDescriptionForProtocol(0), "any");
    EXPECT_EQ(FWCValueAfterKeyPrefix("port:  80 ", "port:"), "80");
    EXPECT_TRUE(FWCValueAfterKeyPrefix("ports: 80", "port:").isNull());
    EXPECT_EQ(FWCDecimalNumberFromString(" 42 "), 42);
    EXPECT_EQ(FWCDecimalNumberFromString(""), NS::NotFound);
    EXPECT_EQ(FWCDecimalNumberFromString("4 2"), NS::NotFound);
}
