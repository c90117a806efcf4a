#include "FWConnectionAttemptPresentation.h"

#include "AgentTestSupport.h"
#include "FWGeneratedHelpText.h"
#include "QVHostAndUser.h"
#include "QVLocalizedString.h"
#include "appkit/Application.h"
#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace P = FWConnectionAttemptPresentation;

namespace {

class ProcessesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        processes = std::make_shared<ScriptedProcesses>();
        FWAProcessInformation::setShared(processes);
    }
    void TearDown() override
    {
        FWAProcessInformation::setShared(nullptr);
        NS::Clock::useRealTime();
    }
    std::shared_ptr<ScriptedProcesses> processes;
};

TEST(HostNames, LastTwoLabels)
{
    const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("localhost"), QString()},
        {QStringLiteral("example.test"), QStringLiteral("example.test")},
        {QStringLiteral("a.b.example.test"), QStringLiteral("example.test")},
        {QStringLiteral("e1.akamaiedge.net"), QStringLiteral("akamaiedge.net")},
    };
    for (const auto& [name, expected] : table) {
        EXPECT_EQ(FWLastTwoDomainLabels(name), expected) << name.toStdString();
        EXPECT_EQ(FWLastTwoDomainLabels(name).isNull(), expected.isNull()) << name.toStdString();
    }
}

TEST(HostNames, ContentDeliveryDomainsAreComparedExactly)
{
    EXPECT_TRUE(FWIsContentDeliveryDomain(QStringLiteral("d1.cloudfront.net")));
    EXPECT_TRUE(FWIsContentDeliveryDomain(QStringLiteral("cloudfront.net")));
    EXPECT_FALSE(FWIsContentDeliveryDomain(QStringLiteral("d1.CloudFront.net")));
    EXPECT_FALSE(FWIsContentDeliveryDomain(QStringLiteral("mycloudfront.net.example.test")));
    EXPECT_FALSE(FWIsContentDeliveryDomain(QStringLiteral("cloudfront")));
}

TEST(HostNames, DefaultIndexPrefersTheLastNameOutsideContentDelivery)
{
    const std::vector<std::pair<QStringList, int>> table = {
        {{QStringLiteral("only.example.test")}, 0},
        {{QStringLiteral("a.cloudfront.net"), QStringLiteral("www.example.test"), QStringLiteral("b.akamai.net")}, 1},
        {{QStringLiteral("www.example.test"), QStringLiteral("a.cloudfront.net"), QStringLiteral("b.akamai.net")}, 2},
        {{QStringLiteral("a.example.test"), QStringLiteral("b.example.test"), QStringLiteral("c.example.test")}, 2},
        {{QStringLiteral("a.fastly.net"), QStringLiteral("b.example.test"), QStringLiteral("c.fastly.net")}, 1},
    };
    for (const auto& [names, expected] : table)
        EXPECT_EQ(FWDefaultHostNameIndex(names), expected) << names.join(',').toStdString();
}

TEST(HostNames, BundleIdentifierScoring)
{
    struct Case {
        QString bundle;
        QStringList names;
        int expected;
    };
    const std::vector<Case> table = {
        // "example" covers 7 of the 11 characters of "api.example"; the other name has no component.
        {QStringLiteral("com.example.tool"), {QStringLiteral("cdn.other.test"), QStringLiteral("api.example.test")}, 1},
        {QStringLiteral("org.mail.mailer"), {QStringLiteral("mail.mailer.test"), QStringLiteral("mailer.test")}, 1},
        // Equal scores: the name whose top-level label is the bundle identifier's first label.
        {QStringLiteral("com.shop"), {QStringLiteral("shop.net"), QStringLiteral("shop.com")}, 1},
        {QStringLiteral("org.shop"), {QStringLiteral("shop.net"), QStringLiteral("shop.com")}, 0},
        {QStringLiteral("com.example.tool"), {QStringLiteral("a.other.test"), QStringLiteral("b.other.test")}, -1},
        {QString(), {QStringLiteral("a.example.test")}, -1},
        {QStringLiteral("com.example"), {}, -1},
        // Names without "." or with an empty front are never candidates.
        {QStringLiteral("com.example"), {QStringLiteral("example"), QStringLiteral(".example")}, -1},
        // A doubled dot in the identifier names nothing and matches nothing.
        {QStringLiteral("com..x"), {QStringLiteral("a.other.test")}, -1},
    };
    for (const auto& c : table)
        EXPECT_EQ(FWHostNameIndexMatchingBundleIdentifier(c.bundle, c.names), c.expected)
            << c.bundle.toStdString() << " / " << c.names.join(',').toStdString();
}

TEST(HostNames, ALaterComponentThatDoesNotRaiseTheScoreSetsItToOne)
{
    // mail.mailer.test against org.mailer.mail: "mailer" gives 6/11, then "mail" (4/11, not above) gives 1.0,
    // beating mailbox.test (4/7). Against org.mail.mailer the same name ends at 6/11 and mailbox.test wins.
    const QStringList names{QStringLiteral("mailbox.test"), QStringLiteral("mail.mailer.test")};
    EXPECT_EQ(FWHostNameIndexMatchingBundleIdentifier(QStringLiteral("org.mailer.mail"), names), 1);
    EXPECT_EQ(FWHostNameIndexMatchingBundleIdentifier(QStringLiteral("org.mail.mailer"), names), 0);
}

TEST(HostNames, ParentDomains)
{
    const std::vector<std::pair<QString, QStringList>> table = {
        {QStringLiteral("a.b.c.d"), {QStringLiteral("b.c.d"), QStringLiteral("c.d")}},
        {QStringLiteral("www.c.d"), {QStringLiteral("c.d")}},
        {QStringLiteral("c.d"), {QStringLiteral("c.d")}},
        {QStringLiteral("www.d"), {}},
        {QStringLiteral("localhost"), {}},
        {QString(), {}},
    };
    for (const auto& [name, expected] : table)
        EXPECT_EQ(FWDomainNamesForHostName(name), expected) << name.toStdString();
}

TEST_F(ProcessesFixture, SelectedHostNameFollowsStoredChoiceThenBundleThenDefault)
{
    AttemptSpec spec;
    spec.names = QStringList{QStringLiteral("a.cloudfront.net"), QStringLiteral("api.example.test"),
                             QStringLiteral("b.cloudfront.net")};
    auto attempt = makeAttempt(spec);
    // No bundle identifier known: all but index 0 examined from the end; b is a content-delivery name.
    EXPECT_EQ(P::selectedHostNameIndex(*attempt), 1u);
    EXPECT_FALSE(attempt->auxiliaryPropertyForKey(P::HostNameKey).isValid()) << "a computed choice is not stored";

    processes->running.insert(spec.pid);
    processes->bundleIdentifiers.insert(spec.pid, QStringLiteral("net.cloudfront.viewer"));
    auto withBundle = makeAttempt(spec);
    EXPECT_EQ(P::selectedHostNameIndex(*withBundle), 0u) << "the bundle's own domain wins";

    P::setSelectedDomainNameIndex(*withBundle, 0);
    P::setSelectedHostNameIndex(*withBundle, 2);
    EXPECT_EQ(P::selectedHostNameIndex(*withBundle), 2u);
    EXPECT_EQ(P::selectedDomainNameIndex(*withBundle), -1) << "a new host name drops the domain choice";
    EXPECT_EQ(P::hostName(*withBundle), QStringLiteral("b.cloudfront.net"));
    EXPECT_EQ(P::domainNames(*withBundle), QStringList{QStringLiteral("cloudfront.net")});

    spec.names = QStringList{QStringLiteral("one.example.test")};
    EXPECT_EQ(P::selectedHostNameIndex(*makeAttempt(spec)), 0u);
    spec.names.reset();
    auto nameless = makeAttempt(spec);
    EXPECT_EQ(P::selectedHostNameIndex(*nameless), 0u);
    EXPECT_TRUE(P::hostName(*nameless).isEmpty());
    P::setSelectedHostNameIndex(*nameless, 5);
    EXPECT_TRUE(P::hostName(*nameless).isEmpty()) << "an index beyond the names gives no name";
}

TEST_F(ProcessesFixture, ProcessValuesAreCachedOnlyOnceFound)
{
    AttemptSpec spec;
    auto attempt = makeAttempt(spec);
    EXPECT_TRUE(P::bundleIdentifier(*attempt).isEmpty());
    EXPECT_FALSE(attempt->auxiliaryPropertyForKey(P::BundleIdentifierKey).isValid());
    processes->running.insert(spec.pid);
    processes->bundleIdentifiers.insert(spec.pid, QStringLiteral("test.vendor.app"));
    P::cacheEphemeralProperties(*attempt);
    processes->running.clear();
    EXPECT_EQ(P::bundleIdentifier(*attempt), QStringLiteral("test.vendor.app")) << "kept after the process ended";
}

TEST_F(ProcessesFixture, RequestingProcessIsTheViaProcessOfAViaConnection)
{
    AttemptSpec spec;
    spec.processPath = QStringLiteral("/opt/App.app/Contents/MacOS/App");
    spec.viaProcessPath = QStringLiteral("/usr/libexec/helper");
    spec.pid = 300;
    spec.viaPid = 500;
    auto via = makeAttempt(spec);
    EXPECT_TRUE(P::isViaConnection(*via));
    EXPECT_EQ(P::requestingProcessPath(*via), spec.viaProcessPath);
    processes->running = {300};
    EXPECT_TRUE(P::isRequestingProcessTerminated(*via));
    processes->running = {500};
    EXPECT_FALSE(P::isRequestingProcessTerminated(*via));
    EXPECT_TRUE(P::isParentProcessTerminated(*via));

    spec.viaProcessPath.clear();
    spec.viaPid = 0;
    auto direct = makeAttempt(spec);
    EXPECT_EQ(P::requestingProcessPath(*direct), spec.processPath);
    processes->running = {};
    EXPECT_FALSE(P::isViaProcessTerminated(*direct)) << "no via process counts as existing";
    EXPECT_TRUE(P::isRequestingProcessTerminated(*direct));
}

TEST_F(ProcessesFixture, SystemProcessesByOwner)
{
    const std::vector<std::pair<quint32, bool>> table = {
        {0, true}, {201, true}, {999, true}, {1000, false}, {1001, false}, {65534, true},
        {0xFFFFFFFDu, false}, {0xFFFFFFFEu, true}, {0xFFFFFFFFu, true},
    };
    for (const auto& [uid, system] : table) {
        AttemptSpec spec;
        spec.uid = uid;
        EXPECT_EQ(P::isSystemProcess(*makeAttempt(spec)), system) << uid;
    }
}

TEST_F(ProcessesFixture, DetailLevelIsReadOnceThenKept)
{
    auto attempt = makeAttempt({});
    EXPECT_EQ(P::detailLevel(*attempt, 2), 2);
    EXPECT_EQ(P::detailLevel(*attempt, 1), 2);
    P::setDetailLevel(*attempt, 3);
    EXPECT_EQ(P::detailLevel(*attempt, 1), 3);
}

TEST(ApplicationPaths, InnermostApplicationFolderOnWholeComponents)
{
    const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("/opt/Game.app/Contents/MacOS/Game"), QStringLiteral("/opt/Game.app")},
        {QStringLiteral("/opt/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x"),
         QStringLiteral("/opt/Outer.app/Contents/Helpers/Inner.app")},
        {QStringLiteral("/opt/Game.app2/x"), QString()},
        {QStringLiteral("/usr/bin/tool"), QString()},
        {QStringLiteral("/opt/tool.app"), QString()},
        {QStringLiteral("relative/Game.app/x"), QString()},
    };
    for (const auto& [path, expected] : table)
        EXPECT_EQ(FWAApplicationPathForExecutablePath(path), expected) << path.toStdString();
}

} // namespace

namespace {

// The header's texts with a table of the summary formats of its own (the tests have no translations).
class HeaderText : public ProcessesFixture {
protected:
    void SetUp() override
    {
        NS::Application::sharedApplication(); // fonts need the application
        ProcessesFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        const QString resources = dir.path() + "/Agent.app/Contents/Resources/en.lproj";
        QDir().mkpath(resources);
        QFile strings(resources + "/Agent.strings");
        ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
        strings.write("\"_connectToPortSummaryFormat\" = \"to %@ on %@\";\n"
                      "\"_connectToPortSummaryFormatOmitProtocol\" = \"to %@ at %@\";\n"
                      "\"_connectToPortSummaryFormatOmitPortAndProtocol\" = \"to %@\";\n"
                      "\"_connectUsingProtocolSummaryFormat\" = \"to %@ using %@\";\n"
                      "\"_incomingToPortSummaryFormat\" = \"from %@ on %@\";\n");
        strings.close();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(dir.path() + "/Agent.app"));
        QVSetProgramLocalizationTable("Agent");
        QVHost::setResolver({nullptr, [](const QString&) { return std::optional<QString>(); }});
    }
    void TearDown() override
    {
        QVSetProgramLocalizationTable(QString());
        NS::Bundle::setMainBundle(nullptr);
        QVHost::setResolver({});
        ProcessesFixture::TearDown();
    }
    static bool boldAt(const NS::AttributedString& text, quint64 index)
    {
        const auto font = NS::unwrap<NS::Font>(text.attributeAtIndex(NS::FontAttributeName, index));
        return font && font->isBold();
    }
    QTemporaryDir dir;
};

TEST_F(HeaderText, TheSummaryNamesTheHostInBoldAndThePortOrProtocolByDetailLevel)
{
    // The port and protocol texts come from the shared model's functions; the table checks which is used.
    struct Case {
        qint64 level;
        qint16 protocol;
        qint32 port;
        bool incoming;
        QString summary;
    } cases[] = {
        {1, 6, 443, false, "to www.example.test on " + FWCPortDisplayString(443, 6, 1)},
        {2, 6, 443, false, "to www.example.test at " + FWCPortDisplayString(443, 6, 2)},
        {3, 6, 443, false, "to www.example.test"},
        {1, 1, 0, false, "to www.example.test using " + FWCProtocolDisplayString(1)},
        {1, 6, 22, true, "from www.example.test on " + FWCPortDisplayString(22, 6, 1)},
    };
    for (const Case& c : cases) {
        AttemptSpec spec;
        spec.names = QStringList{"www.example.test"};
        spec.protocol = c.protocol;
        spec.port = c.port;
        spec.flags = c.incoming ? FWConnectionAttemptFlagIsIncomingConnection : 0;
        spec.flags |= c.level == 3 ? FWConnectionAttemptFlagIsNonBlocking : 0;
        auto attempt = makeAttempt(spec);
        P::setDetailLevel(*attempt, c.level);
        NS::Range host{};
        const auto text = P::connectionAlertHeaderText(*attempt, false, 1, &host);
        const QStringList lines = text->string().split('\n');
        ASSERT_EQ(lines.size(), 2) << c.summary.toStdString();
        EXPECT_EQ(lines[0], c.level == 3 ? "[NB] tool" : "tool") << c.summary.toStdString();
        EXPECT_EQ(lines[1], c.summary);
        EXPECT_EQ(text->string().mid(int(host.location), int(host.length)), "www.example.test") << c.summary.toStdString();
        EXPECT_TRUE(boldAt(*text, host.location)) << c.summary.toStdString();
        EXPECT_FALSE(boldAt(*text, quint64(lines[0].size()) + 1)) << "the rest of the summary is plain: " << c.summary.toStdString();
        const auto style = NS::unwrap<NS::ParagraphStyle>(text->attributeAtIndex(NS::ParagraphStyleAttributeName, host.location));
        EXPECT_EQ(style ? style->tailIndent() : 0, c.incoming ? -65 : 0) << c.summary.toStdString();
    }
}

TEST_F(HeaderText, DetailsListTheAttemptUnderAlignedLabels)
{
    AttemptSpec spec;
    spec.names = QStringList{"www.example.test"};
    spec.viaProcessPath = "/usr/libexec/helper";
    spec.viaPid = 4321;
    auto attempt = makeAttempt(spec);
    const auto text = P::connectionAlertHeaderText(*attempt, true, 1);
    const QStringList lines = text->string().split('\n');
    ASSERT_EQ(lines.size(), 2 + 7);
    EXPECT_EQ(lines[2], "\tIP Address\t192.0.2.7");
    EXPECT_EQ(lines[4], "\tEstablished by\t/usr/libexec/helper");
    EXPECT_EQ(lines[5], "\tProcess ID\t4321");
    EXPECT_TRUE(lines[6].startsWith("\tUser\t") && lines[6].endsWith(" (UID: 1001)")) << lines[6].toStdString();
    EXPECT_EQ(lines[7], "\tParent Application\t/usr/bin/tool");
    EXPECT_EQ(lines[8], "\tProcess ID\t100");
    const quint64 label = quint64(text->string().indexOf("\tUser")) + 1;
    EXPECT_TRUE(boldAt(*text, label));
    EXPECT_FALSE(boldAt(*text, quint64(text->string().indexOf("(UID"))));
    const auto style = NS::unwrap<NS::ParagraphStyle>(text->attributeAtIndex(NS::ParagraphStyleAttributeName, label));
    ASSERT_TRUE(style);
    ASSERT_EQ(style->tabStops().size(), 2u);
    EXPECT_EQ(style->tabStops()[0].alignment, NS::TextAlignment::Right);
    EXPECT_DOUBLE_EQ(style->tabStops()[1].location - style->tabStops()[0].location, 7);
    EXPECT_DOUBLE_EQ(style->headIndent(), style->tabStops()[1].location);
    // The label column is the widest label plus 20 points.
    double widest = 0;
    for (const char* label : {"IP Address", "Reverse DNS Name", "Established by", "Process ID", "User", "Parent Application"})
        widest = std::max(widest, NS::stringSizeWithAttributes(label, {{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(11))}}).width);
    EXPECT_DOUBLE_EQ(style->headIndent(), widest + 20);
}

} // namespace
