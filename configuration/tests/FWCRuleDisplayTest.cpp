#include "FWCRuleDisplay.h"

#include "FWCTestTexts.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"
#include "foundation/UserDefaults.h"

namespace {

// Words are their keys here: the sentences show which words were chosen, and in which order.
class RuleDisplay : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        TextsFixture::SetUp();
        NS::Application::sharedApplication(); // fonts need the application
        NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("UseNSUserDefaults"));
        setGrouping(0);
        FWUserDefaults::sharedInstance()->setInteger(2, FWRuleDetailLevel);
    }
    static void setGrouping(int grouping)
    {
        NS::UserDefaults::standardUserDefaults()->setInteger(grouping, QStringLiteral("SuggestionsGrouping"));
    }
};

FWCRuleDisplayValues curl()
{
    FWCRuleDisplayValues rule;
    rule.action = 0;
    rule.processPath = QStringLiteral("/usr/bin/curl");
    rule.processBundlePath = rule.processPath;
    rule.processName = QStringLiteral("curl");
    rule.destination = FWCDestination::destinationWithHostnames({"www.example.org"});
    return rule;
}

FWCRuleDisplayValues with(FWCRuleDisplayValues rule, const std::function<void(FWCRuleDisplayValues&)>& change)
{
    change(rule);
    return rule;
}

NS::Ref<FWCDestination> hostsWithAddresses(const char* addresses)
{
    auto endpoint = FWRemoteEndpoint::remoteEndpointWithHostNames({"www.example.org"});
    endpoint->setIpAddressSet(FWIPAddressSet::addressSetFromDisplayString(QString::fromLatin1(addresses)));
    return FWCDestination::destinationWithRemoteEndpoint(endpoint);
}

} // namespace

TEST_F(RuleDisplay, SummarySentences)
{
    const struct {
        FWCRuleDisplayValues rule;
        int grouping;
        const char* sentence;
    } cases[] = {
        {with(curl(), [](auto& r) { r.protocol = 6; r.portRange = {443, 1}; }), 0,
         "Allow outgoing TCP connections to port 443 (https) of www.example.org"},
        {curl(), 0, "Allow outgoing connections to www.example.org"},
        {with(curl(), [](auto& r) { r.destination = nullptr; }), 0, "Allow any outgoing connection"},
        {with(curl(), [](auto& r) { r.action = 1; r.protocol = 200; r.destination = nullptr; }), 0,
         "Deny outgoing <200> connections"},
        {with(curl(), [](auto& r) { r.action = 3; r.suggestionType = 2; }), 4, "Outgoing connections to www.example.org"},
        {with(curl(), [](auto& r) { r.action = 3; r.suggestionType = 2; }), 1, "Any outgoing connection to www.example.org"},
        {with(curl(), [](auto& r) { r.customRuleName = "curl"; }), 0, "Allow outgoing connections to www.example.org"},
        {with(curl(), [](auto& r) { r.customRuleName = "Downloads"; }), 0,
         "Allow outgoing connections from curl to www.example.org"},
        {with(curl(), [](auto& r) { r.customRuleName = "Everyone"; r.processPath.clear(); r.destination = nullptr; }), 0,
         "Allow any outgoing connection from all applications"},
        {with(curl(), [](auto& r) { r.customRuleName = "Helper"; r.processName = "helper.xpc"; r.destination = nullptr; }),
         0, "Allow any outgoing connection"},
        {with(curl(), [](auto& r) {
             r.action = 1; r.direction = 1; r.protocol = 6; r.portRange = {22, 1};
             r.destination = FWCDestination::destinationWithAddressDisplayString("192.0.2.1");
         }), 0, "Deny incoming TCP connections from 192.0.2.1 to port 22 (ssh)"},
        {with(curl(), [](auto& r) {
             r.action = 2; r.viaProcessPath = "/usr/bin/env"; r.viaProcessDisplayName = "env";
             r.destination = FWCDestination::destinationWithDomainNames({"example.org"}); r.portRange = {80, 2};
         }), 0, "Ask for outgoing connections via env to port 80-81 in domain example.org"},
    };
    for (const auto& c : cases) {
        setGrouping(c.grouping);
        EXPECT_EQ(FWCRuleDisplay::summary(c.rule, false), QString::fromUtf8(c.sentence));
    }
}

TEST_F(RuleDisplay, TheDetailedSentenceNamesTheLifetimeAndNoCustomName)
{
    auto rule = with(curl(), [](auto& r) { r.customRuleName = "Downloads"; r.lifetime = 3; });
    EXPECT_EQ(FWCRuleDisplay::summary(rule, true), "Allow outgoing connections to www.example.org _untilLogin");
    rule.lifetime = 1;
    EXPECT_EQ(FWCRuleDisplay::lifetimeDescription(rule), "_untilQuitFormat curl");
    rule.lifetime = 2;
    rule.expiryDate = NS::Date::dateWithTimeIntervalSinceNow(86400);
    EXPECT_TRUE(FWCRuleDisplay::lifetimeDescription(rule).startsWith("_untilExpiryTomorrowFormat "));
    rule.expiryDate = NS::Date::dateWithTimeIntervalSinceNow(10 * 86400);
    EXPECT_TRUE(FWCRuleDisplay::lifetimeDescription(rule).startsWith("_untilExpiryDateFormat "));
    EXPECT_EQ(FWCRuleDisplay::filterSummary(with(curl(), [](auto& r) { r.destination = hostsWithAddresses("192.0.2.7"); })),
              "curl /usr/bin/curl Allow outgoing connections to www.example.org 192.0.2.7");
}

TEST_F(RuleDisplay, AnInvalidViaPathIsMarkedInTheAttributedSummaryOnly)
{
    auto rule = with(curl(), [](auto& r) {
        r.viaProcessPath = "/gone/env";
        r.viaProcessDisplayName = "env";
        r.viaProcessPathValid = false;
    });
    EXPECT_EQ(FWCRuleDisplay::summary(rule, false), "Allow outgoing connections via env to www.example.org");
    FWCRangedAttributes ranges;
    const QString marked = FWCRuleDisplay::summary(rule, false, &ranges);
    EXPECT_EQ(marked, QStringLiteral("Allow outgoing connections \uFFFC via env to www.example.org"));
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0].first, (NS::Range{27, 1}));
    auto attachment = NS::unwrap<NS::TextAttachment>(ranges[0].second.value(NS::AttachmentAttributeName));
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->image()->name(), "CautionInline");
    EXPECT_EQ(ranges[1].first, (NS::Range{29, 7}));
    auto summary = FWCRuleDisplay::attributedSummary(rule);
    EXPECT_EQ(summary->string(), marked);
    EXPECT_TRUE(NS::unwrap<NS::Color>(summary->attributeAtIndex(NS::ForegroundColorAttributeName, 30))
                    ->isEqual(NS::Color::redColor().get()));
    EXPECT_TRUE(NS::unwrap<NS::Color>(summary->attributeAtIndex(NS::ForegroundColorAttributeName, 0))
                    ->isEqual(NS::Color::controlTextColor().get()));
    rule.viaProcessPathValid = true;
    ranges.clear();
    EXPECT_EQ(FWCRuleDisplay::summary(rule, false, &ranges), "Allow outgoing connections via env to www.example.org");
    EXPECT_TRUE(ranges.isEmpty());
}

TEST_F(RuleDisplay, DetailedSummaryLines)
{
    auto rule = with(curl(), [](auto& r) {
        r.viaProcessPath = "/usr/bin/env";
        r.viaProcessDisplayPath = "/usr/bin/env";
        r.viaProcessDisplayName = "env";
        r.viaProcessPathValid = true;
        r.processOwnerScope = 1;
        r.destination = hostsWithAddresses("192.0.2.7, 192.0.2.8");
    });
    EXPECT_EQ(FWCRuleDisplay::detailedSummary(rule)->string(),
              "\n/usr/bin/curl via /usr/bin/env\nAllow outgoing connections via env to www.example.org\n"
              "Process Owner: System\nIP Addresses: 192.0.2.7-192.0.2.8");
    rule = curl();
    rule.processPath.clear();
    rule.destination = nullptr;
    rule.processOwnerScope = 5;
    EXPECT_EQ(FWCRuleDisplay::detailedSummary(rule)->string(), "\nAllow any outgoing connection");
}

TEST_F(RuleDisplay, ColoursLabelsIconsAndToolTips)
{
    EXPECT_EQ(FWCRuleDisplay::destinationLabel(with(curl(), [](auto& r) { r.destination = hostsWithAddresses("192.0.2.1-192.0.2.3"); })),
              "3 IP addresses");
    EXPECT_EQ(FWCRuleDisplay::destinationLabel(with(curl(), [](auto& r) { r.destination = hostsWithAddresses("192.0.2.1"); })),
              "192.0.2.1");
    EXPECT_TRUE(FWCRuleDisplay::destinationLabel(curl()).isNull());
    EXPECT_EQ(FWCRuleDisplay::destinationLabel(with(curl(), [](auto& r) {
                  r.destination = FWCDestination::destinationWithHostnames({"bad_name"});
              })),
              "Invalid Hostname");
    EXPECT_EQ(FWCRuleDisplay::destinationToolTip(with(curl(), [](auto& r) { r.destination = hostsWithAddresses("192.0.2.1, 192.0.2.9"); })),
              "192.0.2.1\n192.0.2.9");
    EXPECT_TRUE(FWCRuleDisplay::destinationToolTip(curl()).isNull());

    const struct {
        bool approved;
        qint64 lifetime, owner;
        const char* icon;
        const char* toolTip;
    } prominence[] = {
        {false, 1, 2, "Unapproved", "unapprovedRuleToolTip"},
        {true, 3, 2, "TemporaryRule", "temporaryRuleToolTipFormat _untilLogin"},
        {true, 0, 2, "GlobalRule", "globalRuleToolTip"},
        {true, 0, 1, "SystemRule", "systemRuleToolTip"},
        {true, 0, 0, nullptr, nullptr},
    };
    for (const auto& p : prominence) {
        auto rule = with(curl(), [&](auto& r) { r.approved = p.approved; r.lifetime = p.lifetime; r.processOwnerScope = p.owner; });
        EXPECT_EQ(FWCRuleDisplay::prominenceIconName(rule), p.icon ? QString::fromLatin1(p.icon) : QString());
        EXPECT_EQ(FWCRuleDisplay::prominenceToolTip(rule), p.toolTip ? QString::fromLatin1(p.toolTip) : QString());
    }
    const char* actions[][2] = {{"AllowAction", "AllowAction"}, {"DenyAction", "DenyAction"}, {"AskAction", "AskActionH"}};
    for (int action = 0; action < 3; ++action) {
        auto rule = with(curl(), [&](auto& r) { r.action = action; });
        EXPECT_EQ(FWCRuleDisplay::actionIconName(rule, false), actions[action][0]);
        EXPECT_EQ(FWCRuleDisplay::actionIconName(rule, true), actions[action][1]);
    }
    EXPECT_TRUE(FWCRuleDisplay::actionIconName(with(curl(), [](auto& r) { r.action = 3; }), false).isNull());

    auto inactive = with(curl(), [](auto& r) { r.active = false; });
    EXPECT_TRUE(FWCRuleDisplay::shouldBeShownDimmedInRuleList(inactive));
    EXPECT_FALSE(FWCRuleDisplay::shouldBeShownDimmedInRuleList(with(inactive, [](auto& r) { r.suggestionType = 1; })));
    EXPECT_TRUE(FWCRuleDisplay::summaryTextColor(inactive)->isEqual(NS::Color::controlTextColor()->highlightWithLevel(0.66).get()));
    EXPECT_TRUE(FWCRuleDisplay::summaryTextColor(with(curl(), [](auto& r) { r.lifetime = 1; }))
                    ->isEqual(NS::Color::colorWithCalibratedRed(0, 0.6, 0, 1).get()));
    EXPECT_TRUE(FWCRuleDisplay::ruleNameTextColor(with(curl(), [](auto& r) { r.processPathValid = false; }))
                    ->isEqual(NS::Color::colorWithCalibratedRed(1, 0, 0, 1).get()));
    EXPECT_EQ(FWCRuleDisplay::smallApplicationIconName(with(curl(), [](auto& r) { r.processPathValid = false; })), "Caution");
    EXPECT_EQ(FWCRuleDisplay::smallApplicationIcon(with(curl(), [](auto& r) { r.processPathValid = false; }))->name(), "Caution");
    EXPECT_TRUE(FWCRuleDisplay::destinationLabelTextColor(curl())->isEqual(NS::Color::colorWithCalibratedRed(1, 0, 0, 1).get()));
}

TEST_F(RuleDisplay, NamesAndPaths)
{
    auto rule = with(curl(), [](auto& r) { r.viaProcessPath = "/usr/bin/env"; r.viaProcessDisplayPath = "/usr/bin/env"; });
    EXPECT_EQ(FWCRuleDisplay::ruleName(rule), "curl");
    EXPECT_EQ(FWCRuleDisplay::ruleName(with(rule, [](auto& r) { r.customRuleName = "Downloads"; })), "Downloads");
    EXPECT_EQ(FWCRuleDisplay::processAndViaPath(rule), QString::fromUtf8("/usr/bin/curl → /usr/bin/env"));
    EXPECT_EQ(FWCRuleDisplay::processAndViaPath(with(rule, [](auto& r) { r.viaProcessPath = " "; })),
              QString::fromUtf8("/usr/bin/curl → ∅"));
    EXPECT_EQ(FWCRuleDisplay::abbreviatedProcessAndViaPath(with(rule, [](auto& r) { r.processPath.clear(); })),
              QString::fromUtf8("Any Process → /usr/bin/env"));
    auto simulator = with(curl(), [](auto& r) { r.processPath = "iOSSimulator.Maps.app/Maps"; });
    EXPECT_EQ(FWCRuleDisplay::processPathDisplayString(simulator), QString::fromUtf8("iOS Simulator → Maps.app/Maps"));
    EXPECT_EQ(FWCRuleDisplay::abbreviatedProcessAndViaPath(simulator), QString::fromUtf8("iOS Simulator → Maps.app/Maps"));
}
