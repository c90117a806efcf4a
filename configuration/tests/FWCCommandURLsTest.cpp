// Command URLs from other programs carried out on the document's rules window (a recording stand-in): the
// filter table and its arguments, profiles, new deny rules, and the enciphered "rpc" argument (fresh, stale,
// forged) that selects rule versions or offers a new rule.

#include "FWCCommandURLs.h"

#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDestination.h"
#include "FWCDocument.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "ConfigurationTestSupport.h"
#include "FWCommandArgumentCodec.h"
#include "FWDaemonProxy.h"
#include "QVLocalizationPrivate.h"
#include "QVModelObjectContext.h"
#include "SystemFilesFixture.h"

#include "appkit/Alert.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QByteArray kSecret("0123456789abcdef0123456789abcdef");
constexpr double k1970 = 978307200.0;

// Records what the commands ask of the rules window, one line each.
class RecordingRulesWindow : public FWCRulesWindowCommands {
public:
    QStringList calls;
    bool sheet = false;
    QList<NS::Ref<FWCRule>> selected, inspected;

    bool hasAttachedSheet() const override { return sheet; }
    void setDisabledRulesVisibility(bool visible) override { calls << QStringLiteral("disabled %1").arg(visible); }
    void setFilterScope(int tag) override { calls << QStringLiteral("scope %1").arg(tag); }
    void setFilterStringScope(int tag) override { calls << QStringLiteral("search scope %1").arg(tag); }
    void setFilterString(const QString& text) override
    {
        calls << QStringLiteral("search ") + (text.isNull() ? QStringLiteral("(none)") : text);
    }
    void showWindow() override { calls << QStringLiteral("show"); }
    void beginAlertSheet(const NS::Ref<NS::Alert>& alert) override
    {
        calls << QStringLiteral("sheet ") + alert->messageText() + QStringLiteral(" / ") + alert->informativeText();
    }
    void setSelectedProfile(const NS::Ref<FWCProfile>& profile) override
    {
        calls << QStringLiteral("profile ") + (profile ? profile->name() : QStringLiteral("(all)"));
    }
    void showPopoverForProfile(const NS::Ref<FWCProfile>&, const NS::Ref<FWCNetworkTrigger>&) override
    {
        calls << QStringLiteral("popover");
    }
    void selectRulesAndEnsureVisible(const QList<NS::Ref<FWCRule>>& rules) override
    {
        selected = rules;
        QStringList paths;
        for (const auto& rule : rules)
            paths << rule->processPath();
        calls << QStringLiteral("select ") + paths.join(u',');
    }
    void inspectAndInsertRules(const QList<NS::Ref<FWCRule>>& rules) override
    {
        inspected = rules;
        calls << QStringLiteral("inspect %1").arg(rules.size());
    }
    void newRuleForExternallySuppliedProcessPath(const QString& path) override { calls << QStringLiteral("new rule ") + path; }
};

class CommandURLs : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVLocalizationResetForTesting();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
        NS::Clock::useVirtualTime(800000000.0);
        FWSetCommandArgumentSecret(kSecret.constData(), size_t(kSecret.size()));
        detail::FWForgetCommandArgumentKey();
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = {storedRule(1, 2, QStringLiteral("/usr/bin/curl")), storedRule(2, 1, QStringLiteral("/usr/bin/ssh")),
                           storedRule(3, 5, QStringLiteral("/usr/bin/git"))};
        auto work = NS::make<FWProfile>();
        work->setName(QStringLiteral("Work"));
        work->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(10, 1));
        session->stored.append(work);
        session->active = work;
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCCoreModelSupport::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> { return session; };
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        ASSERT_TRUE(bridge);
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        document = NS::make<FWCDocument>(adapter);
        FWCSetRulesWindowProvider([this](FWCDocument&) -> FWCRulesWindowCommands* { return &window; });
    }
    void TearDown() override
    {
        FWCSetRulesWindowProvider({});
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        FWSetCommandArgumentSecret(nullptr, 0);
        NS::Clock::useRealTime();
        NS::Bundle::setMainBundle(nullptr);
        QVLocalizationResetForTesting();
    }

    void open(const QString& url) { document->openCommandURL(QVCommandURL::commandURLWithString(url, false)); }
    static QString rpc(const QVariantMap& command, int ageSeconds = 0)
    {
        const auto stamp = uint32_t(int64_t(NS::Clock::now() + k1970) - ageSeconds);
        return QStringLiteral("x-ferrowall-configuration:rpc?arg=") +
               detail::FWSealCommandArgument(NS::PropertyList::write(command, NS::PropertyList::Format::Binary), stamp);
    }
    static QVariantMap entry(qint64 base, qint64 version)
    {
        return {{QStringLiteral("baseIdentifier"), base}, {QStringLiteral("version"), version}};
    }
    static QVariantMap showRules(const QVariantList& entries)
    {
        return {{QStringLiteral("Command"), QStringLiteral("ShowRules")}, {QStringLiteral("RulesArray"), entries}};
    }
    static QStringList alertLines(const NS::ScriptedResponder& script)
    {
        QStringList lines;
        for (const auto& request : script.requests())
            lines << request.messageText + QStringLiteral(" / ") + request.informativeText + QStringLiteral(" [") +
                         request.buttons.join(u'|') + u']';
        return lines;
    }

    fwtest::PrivateRoot m_root;
    QTemporaryDir m_bundle;
    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    RecordingRulesWindow window;
};

} // namespace

TEST_F(CommandURLs, EveryFilterNameSelectsItsScopeAndAnyOtherNameAllRules)
{
    const struct {
        const char* name;
        int tag;
    } table[] = {{"last24h", 18},           {"temporary", 19},         {"unapproved", 20},
                 {"invalid", 65},           {"gui", 21},               {"background", 22},
                 {"protected", 23},         {"global", 24},            {"system", 25},
                 {"incoming", 26},          {"redundant", 66},         {"suggestedLogin", 33},
                 {"suggestedIncoming", 34}, {"suggestedSilentMode", 35}, {"suggestedFullScreenApp", 36},
                 {"suggestedAlertTimeout", 37}, {"suggestedExpiredTemporary", 38}, {"Temporary", 17},
                 {"", 17},                  {"all", 17}};
    for (const auto& row : table)
        EXPECT_EQ(FWCCommandURLs::filterScopeForName(QString::fromLatin1(row.name)), row.tag) << row.name;
    EXPECT_EQ(FWCCommandURLs::filterScopeForName(QString()), 17);
}

TEST_F(CommandURLs, ShowRulesSetsTheWindowAsTheArgumentsSay)
{
    const struct {
        QString url;
        QStringList calls;
    } cases[] = {
        {"x-ferrowall-configuration:show-rules?filter=suggestedFullScreenApp&showDisabled=YES",
         {"disabled 1", "scope 36", "search (none)", "show"}},
        {"x-ferrowall-configuration://show-rules?filter=unknownName&showDisabled=NO",
         {"disabled 0", "scope 17", "search (none)", "show"}},
        {"x-ferrowall-configuration:show-rules", {"scope 17", "search (none)", "show"}},
        {"x-ferrowall-configuration:show-rules?filter=suggestedAlertTimeout&showFilterInfo=YES",
         {"scope 37", "search (none)", "show",
          "sheet filterInfoMessage_suggestedAlertTimeout / filterInfoInfo_suggestedAlertTimeout"}},
        {"x-ferrowall-configuration:show-rules?filter=temporary&showFilterInfo=YES", {"scope 19", "search (none)", "show"}},
        // "+" is kept as written; an empty identifier clears the search.
        {"x-ferrowall-configuration:show-rules?bundleIdentifier=org.example.c+%2B", {"scope 17", "search scope 5", "search org.example.c++", "show"}},
        {"x-ferrowall-configuration:show-rules?bundleIdentifier=", {"scope 17", "search (none)", "show"}},
        {"x-ferrowall-configuration:no-such-command?filter=gui", {}},
    };
    for (const auto& c : cases) {
        window.calls.clear();
        open(c.url);
        EXPECT_EQ(window.calls, c.calls) << c.url.toStdString();
    }
    window.calls.clear();
    window.sheet = true;
    open(QStringLiteral("x-ferrowall-configuration:show-rules?filter=gui"));
    EXPECT_TRUE(window.calls.isEmpty()) << "ignored while an inspector or alert is open on the window";
}

TEST_F(CommandURLs, ShowProfileSelectsTheProfileOrReportsAMissingOne)
{
    const struct {
        QString arguments;
        QStringList calls;
        QStringList alerts;
    } cases[] = {
        {"profileID=0", {"show", "profile (all)"}, {}},
        {"", {"show", "profile (all)"}, {}},
        {"profileID=10", {"show", "profile Work"}, {}},
        {"profileID=10&networkID=999", {"show", "profile Work"}, {}},
        {"profileID=77", {"show"}, {"alertMessageProfileNotFound /  [OK]"}},
        {"profileID=1", {"show"}, {"alertMessageProfileNotFound /  [OK]"}}, // a rule is no profile
    };
    for (const auto& c : cases) {
        NS::ScriptedResponder script;
        window.calls.clear();
        open(QStringLiteral("x-ferrowall-configuration:show-profile?") + c.arguments);
        EXPECT_EQ(window.calls, c.calls) << c.arguments.toStdString();
        EXPECT_EQ(alertLines(script), c.alerts) << c.arguments.toStdString();
    }
}

TEST_F(CommandURLs, AddDenyRuleOffersANewDenyRuleInTheInspector)
{
    open(QStringLiteral("x-ferrowall-configuration:add-deny-rule?process=/usr/bin/nc&via=/bin/sh&destination=example.org"));
    ASSERT_EQ(window.inspected.size(), 1);
    const auto rule = window.inspected.first();
    EXPECT_EQ(rule->action(), FWCRuleActionDeny);
    EXPECT_EQ(rule->processPath(), QStringLiteral("/usr/bin/nc"));
    EXPECT_EQ(rule->viaProcessPath(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(rule->destinationType(), FWCDestinationTypeDomain) << "with its subdomains";
    EXPECT_FALSE(rule->profile());
    EXPECT_FALSE(document->modelObjectContext()->objectRegisteredForIdentifier(rule->modelObjectIdentifier()))
        << "inserted only once the person confirms";

    open(QStringLiteral("x-ferrowall-configuration:add-deny-rule"));
    ASSERT_EQ(window.inspected.size(), 1);
    EXPECT_TRUE(window.inspected.first()->processPath().isNull()) << "any process";
}

TEST_F(CommandURLs, ShowRulesArgumentSelectsTheListedVersionsAndReportsTheMissing)
{
    const struct {
        const char* name;
        QVariantList entries;
        QString selected;
        QStringList alerts;
    } cases[] = {
        {"all found", {entry(1, 2), entry(2, 1)}, "select /usr/bin/curl,/usr/bin/ssh", {}},
        {"one newer than registered", {entry(1, 3), entry(2, 1)}, "select /usr/bin/ssh",
         {"alertMessageOneRuleNotFound / alertInfoOneRuleNotFound [OK]"}},
        {"the only one missing", {entry(99, 1)}, "select ",
         {"alertMessageSingleRuleNotFound / alertInfoSingleRuleNotFound [OK]"}},
        {"none of several", {entry(99, 1), entry(1, 1)}, "select ",
         {"alertMessageNoRuleFound / alertInfoNoRuleFoundFormat 2 [OK]"}},
        {"several missing", {entry(3, 5), entry(98, 1), entry(10, 1)}, "select /usr/bin/git",
         {"alertMessageMultipleRulesNotFound / alertInfoMultipleRulesNotFoundFormat 2 [OK]"}},
    };
    for (const auto& c : cases) {
        NS::ScriptedResponder script;
        window.calls.clear();
        open(rpc(showRules(c.entries)));
        EXPECT_EQ(window.calls, QStringList{c.selected}) << c.name;
        EXPECT_EQ(alertLines(script), c.alerts) << c.name;
        if (!c.alerts.isEmpty()) {
            ASSERT_EQ(script.requests().size(), 1u);
            EXPECT_EQ(std::static_pointer_cast<NS::Alert>(script.requests().front().object)->alertStyle(),
                      NS::AlertStyle::Informational);
        }
    }
}

TEST_F(CommandURLs, AStaleOrForgedArgumentIsIgnoredWithALogLine)
{
    const QString fresh = rpc(showRules({entry(1, 2)}), 9);
    QString forged = rpc(showRules({entry(1, 2)}));
    const qsizetype at = forged.indexOf(QStringLiteral("arg=")) + 10;
    forged[at] = forged[at] == u'A' ? u'B' : u'A';
    const struct {
        const char* name;
        QString url;
        bool carriedOut;
    } cases[] = {
        {"9 seconds old", fresh, true},
        {"11 seconds old", rpc(showRules({entry(1, 2)}), 11), false},
        {"from the future", rpc(showRules({entry(1, 2)}), -11), false},
        {"forged", forged, false},
        {"no argument", QStringLiteral("x-ferrowall-configuration:rpc"), false},
        {"no property list", QStringLiteral("x-ferrowall-configuration:rpc?arg=") +
                                 detail::FWSealCommandArgument("not a plist", uint32_t(NS::Clock::now() + k1970)),
         false},
    };
    for (const auto& c : cases) {
        NS::LogCapture log;
        window.calls.clear();
        open(c.url);
        EXPECT_EQ(!window.calls.isEmpty(), c.carriedOut) << c.name;
        EXPECT_EQ(log.contains(QStringLiteral("stale, forged or unreadable")), !c.carriedOut) << c.name;
    }
    // Another command inside a valid argument does nothing.
    window.calls.clear();
    open(rpc({{QStringLiteral("Command"), QStringLiteral("DeleteRules")}}));
    EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(CommandURLs, CreateRuleArgumentOffersARuleInTheActiveProfile)
{
    const struct {
        const char* name;
        QVariantMap fields;
        qint64 action, direction;
        quint32 owner; // the rule's user id
    } cases[] = {
        {"deny for any non-zero action", {{"ruleAction", 2}, {"ruleDirection", 1}, {"processOwner", 0}},
         FWCRuleActionDeny, FWCRuleDirectionIncoming, 0},
        {"allow", {{"ruleAction", 0}, {"ruleDirection", 2}, {"processOwner", 501}}, FWCRuleActionAllow,
         FWCRuleDirectionOutgoing, quint32(::getuid())},
        {"nothing given", {}, FWCRuleActionAllow, FWCRuleDirectionOutgoing, quint32(::getuid())},
    };
    for (const auto& c : cases) {
        QVariantMap command = c.fields;
        command.insert(QStringLiteral("Command"), QStringLiteral("CreateRule"));
        command.insert(QStringLiteral("processPath"), QStringLiteral("/usr/bin/nc"));
        command.insert(QStringLiteral("viaProcessPath"), QStringLiteral(""));
        command.insert(QStringLiteral("customName"), QStringLiteral("Netcat"));
        command.insert(QStringLiteral("destination"), QStringLiteral("example.org"));
        window.inspected.clear();
        open(rpc(command));
        ASSERT_EQ(window.inspected.size(), 1) << c.name;
        const auto rule = window.inspected.first();
        EXPECT_EQ(rule->action(), c.action) << c.name;
        EXPECT_EQ(rule->direction(), c.direction) << c.name;
        ASSERT_TRUE(rule->userID().isValid()) << c.name;
        EXPECT_EQ(rule->userID().toUInt(), c.owner) << c.name;
        EXPECT_EQ(rule->processPath(), QStringLiteral("/usr/bin/nc"));
        EXPECT_TRUE(rule->viaProcessPath().isNull()) << "empty means not set";
        EXPECT_EQ(rule->customRuleName(), QStringLiteral("Netcat"));
        EXPECT_EQ(rule->destinationType(), FWCDestinationTypeHosts) << "without subdomains";
        ASSERT_TRUE(rule->profile());
        EXPECT_EQ(rule->profile()->name(), QStringLiteral("Work"));
    }
}
