#include "FWConnectionAttemptPresentation.h"

#include "AgentTestSupport.h"
#include "FWGeneratedHelpText.h"
#include "FWServiceNames.h"
#include "SystemFilesFixture.h"
#include "QVHostAndUser.h"
#include "QVLocalizationPrivate.h"
#include "QVLocalizedString.h"
#include "appkit/Application.h"
#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/Image.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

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
    // Makes the agent's bundle in `folder` with these texts as its strings table and the main bundle; undone by
    // forgetAgentStrings.
    static void useAgentStrings(const QString& folder, const QByteArray& strings)
    {
        const QString resources = folder + "/Agent.app/Contents/Resources/en.lproj";
        QDir().mkpath(resources);
        QFile file(resources + "/Agent.strings");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(strings);
        file.close();
        QVLocalizationResetForTesting(); // tables are cached by name: each fixture brings its own
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(folder + "/Agent.app"));
        QVSetProgramLocalizationTable("Agent");
    }
    static void forgetAgentStrings()
    {
        QVSetProgramLocalizationTable(QString());
        NS::Bundle::setMainBundle(nullptr);
        QVLocalizationResetForTesting();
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
        useAgentStrings(dir.path(), "\"_connectToPortSummaryFormat\" = \"to %@ on %@\";\n"
                                    "\"_connectToPortSummaryFormatOmitProtocol\" = \"to %@ at %@\";\n"
                                    "\"_connectToPortSummaryFormatOmitPortAndProtocol\" = \"to %@\";\n"
                                    "\"_connectUsingProtocolSummaryFormat\" = \"to %@ using %@\";\n"
                                    "\"_incomingToPortSummaryFormat\" = \"from %@ on %@\";\n");
        QVHost::setResolver({nullptr, [](const QString&) { return std::optional<QString>(); }});
    }
    void TearDown() override
    {
        forgetAgentStrings();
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

// The alert's scope titles, with the system's service and protocol tables of a private root and a strings
// table whose formats show where each part goes.
class ScopeTitles : public ProcessesFixture {
protected:
    void SetUp() override
    {
        ProcessesFixture::SetUp();
        root.write(QStringLiteral("/etc/services"), "https 443/tcp\n8080 8080/tcp\n");
        root.write(QStringLiteral("/etc/protocols"), "icmp 1 ICMP\ntcp 6 TCP\nudp 17 UDP\n");
        FWResetServiceAndProtocolNamesForTesting(root.path() + QStringLiteral("/etc"));
        ASSERT_TRUE(dir.isValid());
        useAgentStrings(dir.path(), "\"_portTitleFormat %@\" = \"Only %@\";\n"
                                    "\"%@ protocol\" = \"the %@ protocol\";\n"
                                    "\"port %@\" = \"port %@\";\n"
                                    "\"%@ port %@\" = \"%1$@ port %2$@\";\n"
                                    "\"_hostTitleFormat %@\" = \"Host %@\";\n"
                                    "\"_hostPortTitleFormat %@ %@\" = \"%@ and %@\";\n"
                                    "\"_hostPortTitleFormatOmitPortAndProtocol %@\" = \"just %@\";\n"
                                    "\"_domainPopupMenuItemPrefix\" = \"any host in\";\n");
    }
    void TearDown() override
    {
        forgetAgentStrings();
        FWResetServiceAndProtocolNamesForTesting();
        ProcessesFixture::TearDown();
    }
    fwtest::PrivateRoot root;
    QTemporaryDir dir;
};

TEST_F(ScopeTitles, PortHostAndBothByDetailLevel)
{
    const QString host = QStringLiteral("Host <_domainNames>www.example.test</_domainNames>");
    struct Case {
        qint16 protocol;
        qint32 port;
        qint64 level;
        QString port_;
        QString hostPort;
    } cases[] = {
        {6, 443, 1, "Only TCP port 443 (https)", host + " and Only TCP port 443 (https)"},
        {6, 443, 2, "Only port 443 (https)", host + " and Only port 443 (https)"},
        {17, 5353, 1, "Only UDP port 5353", host + " and Only UDP port 5353"},
        {6, 8080, 1, "Only TCP port 8080", host + " and Only TCP port 8080"}, // a service named as its number
        {1, 0, 1, "Only the ICMP protocol", host + " and Only the ICMP protocol"},
        {6, 443, 3, "Only ", "just " + host},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port_.toStdString());
        AttemptSpec spec;
        spec.names = QStringList{"www.example.test"};
        spec.protocol = c.protocol;
        spec.port = c.port;
        auto attempt = makeAttempt(spec);
        P::setDetailLevel(*attempt, c.level);
        EXPECT_EQ(P::portTitle(*attempt), c.port_);
        EXPECT_EQ(P::hostTitle(*attempt), host);
        EXPECT_EQ(P::hostPortTitle(*attempt), c.hostPort);
        // Key-value coding answers the same.
        EXPECT_EQ(attempt->valueForKey("portTitle").toString(), c.port_);
        EXPECT_EQ(attempt->valueForKey("hostPortTitle").toString(), c.hostPort);
    }
    // The host part: a chosen parent domain, or the address of an attempt without names.
    AttemptSpec named;
    named.names = QStringList{"a.www.example.test"};
    auto attempt = makeAttempt(named);
    P::setSelectedDomainNameIndex(*attempt, 1);
    EXPECT_EQ(P::hostTitle(*attempt), "Host <_domainNames>any host in example.test</_domainNames>");
    EXPECT_EQ(P::hostTitle(*makeAttempt({})), "Host <_domainNames>192.0.2.7</_domainNames>");
}

// Observers of the presentation keys hear of exactly the changes their values depend on.
class Recorder : public NS::Object {
public:
    QStringList heard;
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        heard.append(keyPath);
    }
};

template <class F> bool runUntil(F done)
{
    // The look-ups answer on threads of their own and hand their result to the main loop.
    QElapsedTimer safety;
    safety.start();
    while (!done() && safety.elapsed() < 10000) {
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); // one pass, never waits
        std::this_thread::yield();
    }
    return done();
}

TEST_F(ProcessesFixture, DependentKeysAnnounceTheirChanges)
{
    NS::Application::sharedApplication(); // fonts of the header texts
    QVHost::setResolver({nullptr, [](const QString& address) -> std::optional<QString> {
                             return address.startsWith(u"198.51.100.")
                                        ? std::optional<QString>(QStringLiteral("seven.example.test"))
                                        : std::nullopt;
                         }});
    QVUser::setUserLookup([](quint32) { return QVUser::Names{QStringLiteral("ada"), QStringLiteral("Ada")}; });
    const QStringList keys{"connectionAlertHeaderText", "detailedConnectionAlertHeaderText", "host", "hostTitle",
                           "domainNames", "portTitle", "hostPortTitle"};
    const QStringList headers{"connectionAlertHeaderText", "detailedConnectionAlertHeaderText"};
    struct Case {
        const char* what;
        std::function<void(FWConnectionAttempt&)> change;
        QStringList announced;
    } cases[] = {
        {"detail level", [](FWConnectionAttempt& a) { P::setDetailLevel(a, 2); },
         headers + QStringList{"portTitle", "hostPortTitle"}},
        {"host-name choice", [](FWConnectionAttempt& a) { P::setSelectedHostNameIndex(a, 0); },
         headers + QStringList{"host", "hostTitle", "domainNames", "hostPortTitle"}},
        // The headers follow the host, and with it its reverse name.
        {"domain choice", [](FWConnectionAttempt& a) { P::setSelectedDomainNameIndex(a, 0); },
         headers + QStringList{"host", "hostTitle", "domainNames", "hostPortTitle"}},
        {"reverse name found",
         [](FWConnectionAttempt& a) {
             const auto host = P::host(a);
             host->reverseDisplayName(); // starts the look-up
             ASSERT_TRUE(runUntil([&] { return host->reverseNameFetchProgress() == 2; }));
         },
         headers},
        {"user name found",
         [](FWConnectionAttempt& a) {
             const auto user = P::user(a);
             user->shortDisplayName();
             ASSERT_TRUE(runUntil([&] { return user->nameFetchProgress() == 2; }));
         },
         headers},
    };
    // Users and hosts are shared for the process's life (and found once): a fresh one per case, also when the
    // test is repeated in one process.
    static quint32 uid = 61000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttemptSpec spec;
        spec.uid = ++uid;
        spec.address = QStringLiteral("198.51.100.%1").arg(uid % 250 + 1);
        spec.names = QStringList{"a.example.test", "b.example.test"};
        auto attempt = makeAttempt(spec);
        P::setDetailLevel(*attempt, 1);
        Recorder recorder;
        for (const QString& key : keys)
            attempt->addObserver(&recorder, key);
        c.change(*attempt);
        for (const QString& key : keys)
            attempt->removeObserver(&recorder, key);
        QStringList heard = recorder.heard;
        heard.removeDuplicates();
        heard.sort();
        QStringList expected = c.announced;
        expected.sort();
        EXPECT_EQ(heard, expected);
    }
    QVUser::setUserLookup(nullptr);
    QVHost::setResolver({});
}

// Names, icons and the requesting path of the processes behind an attempt, from real bundles.
class ProcessNames : public ProcessesFixture {
protected:
    void SetUp() override
    {
        ProcessesFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    QString makeBundle(const QString& relative, const QString& executable, const QVariantMap& info)
    {
        const QString path = dir.path() + "/" + relative;
        QDir().mkpath(path + "/Contents/MacOS");
        QVariantMap plist = info;
        plist.insert("CFBundleExecutable", executable);
        QFile file(path + "/Contents/Info.plist");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        for (auto it = plist.cbegin(); it != plist.cend(); ++it)
            xml += "<key>" + it.key() + "</key><string>" + it.value().toString() + "</string>\n";
        xml += "</dict>\n</plist>\n";
        file.write(xml.toUtf8());
        file.close();
        QFile exe(path + "/Contents/MacOS/" + executable);
        EXPECT_TRUE(exe.open(QIODevice::WriteOnly));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(ProcessNames, DisplayNamesByKindOfProcess)
{
    const QString xpc = makeBundle("Tools.app/Contents/XPCServices/helperd.xpc", "helperd",
                                   {{"CFBundlePackageType", "XPC!"}, {"CFBundleName", "Helper Service"}});
    const QString game = makeBundle("Game.app", "JavaAppLauncher", {{"CFBundleName", "Block Game"}});
    const QString maps = makeBundle("Simulator/Maps.app", "Maps", {{"CFBundleName", "Maps"}});
    const QString mail = makeBundle("Mail.app", "Mail", {{"CFBundleName", "Mail"}});
    struct Case {
        const char* what;
        AttemptSpec spec;
        QHash<qint32, QString> bundles; // pid -> running application's bundle
        QHash<qint32, QString> paths;   // pid -> executable
        QString name;
        QString header;      // the header's first line
        QString requesting;  // the requesting process as the details show it
    };
    auto spec = [](QString path, QString via = {}, qint32 viaPid = 0, quint16 flags = 0) {
        AttemptSpec s;
        s.processPath = path;
        s.viaProcessPath = via;
        s.viaPid = viaPid;
        s.flags = flags;
        return s;
    };
    const Case cases[] = {
        {"a tool", spec("/usr/bin/tool"), {}, {}, "tool", "tool", "/usr/bin/tool"},
        {"an application", spec(mail + "/Contents/MacOS/Mail"), {{100, mail}}, {}, "Mail", "Mail",
         mail + "/Contents/MacOS/Mail"},
        {"an XPC service: its localized name", spec(xpc + "/Contents/MacOS/helperd"), {{100, xpc}}, {},
         "Helper Service", "Helper Service", xpc + "/Contents/MacOS/helperd"},
        {"Java: the name of its bundle", spec("java.net.Socket"), {{100, game}}, {}, "Game", "Game", "java.net.Socket"},
        {"Java without a bundle", spec("java.net.Socket"), {}, {}, "java.net.Socket", "java.net.Socket", "java.net.Socket"},
        {"an iOS-simulator application",
         spec("/opt/simulator/launchd_sim", {}, 0, FWConnectionAttemptFlagIsIOSSimulatorApplication), {},
         {{100, maps + "/Contents/MacOS/Maps"}}, "Maps (iOS)", "Maps (iOS)",
         FWCIOSSimulatorPrefixedName(maps + "/Contents/MacOS/Maps")},
        {"via a tool", spec("/usr/bin/tool", "/usr/libexec/helper", 200), {}, {}, "tool", "tool via helper",
         "/usr/libexec/helper"},
        {"via an XPC service", spec("/usr/bin/tool", xpc + "/Contents/MacOS/helperd", 200), {{200, xpc}}, {}, "tool",
         "tool via Helper Service", xpc + "/Contents/MacOS/helperd"},
    };
    NS::Application::sharedApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes->running = {100, 200};
        processes->bundlePaths = c.bundles;
        processes->paths = c.paths;
        auto attempt = makeAttempt(c.spec);
        P::cacheEphemeralProperties(*attempt);
        EXPECT_EQ(P::processName(*attempt), c.name);
        EXPECT_EQ(P::processAndViaName(*attempt), c.header);
        EXPECT_EQ(attempt->valueForKey("processAndViaName").toString(), c.header);
        EXPECT_EQ(P::connectionAlertHeaderText(*attempt, false, 1)->string().section('\n', 0, 0), c.header);
        EXPECT_EQ(P::requestingProcessPath(*attempt), c.requesting);
        EXPECT_TRUE(P::processIcon(*attempt));
        EXPECT_EQ(bool(P::bundleIcon(*attempt)), !c.bundles.value(100).isEmpty() || !c.paths.isEmpty());
    }
}

TEST(AttemptsFromPropertyLists, FieldsFlagsAndBadValues)
{
    const NS::Date date(700000000.0);
    const QVariantMap full{{"identifier", qint64(1) << 40},
                           {"processPath", "/usr/bin/tool"},
                           {"viaProcessPath", "/usr/libexec/helper"},
                           {"processID", 100},
                           {"viaProcessID", 200},
                           {"userIdentifier", 501},
                           {"parentProcessOwnerUserID", 502},
                           {"address", "2001:db8::7"},
                           {"hostname", "www.example.test"},
                           {"protocol", 17},
                           {"port", 53},
                           {"lastUsedDate", QVariant::fromValue(date)},
                           {"isIncomingConnection", true},
                           {"isNonBlocking", true}};
    const auto attempt = P::initWithPropertyList(full);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->identifier(), quint64(1) << 40);
    EXPECT_EQ(attempt->processPath(), "/usr/bin/tool");
    EXPECT_EQ(attempt->viaProcessPath(), "/usr/libexec/helper");
    EXPECT_EQ(attempt->processID(), 100);
    EXPECT_EQ(attempt->viaProcessID(), 200);
    EXPECT_EQ(attempt->processOwnerUserID(), 501u);
    EXPECT_EQ(attempt->parentProcessOwnerUserID(), 502u);
    ASSERT_TRUE(attempt->IPAddress());
    EXPECT_EQ(attempt->IPAddress()->displayString(), "2001:db8::7");
    EXPECT_EQ(attempt->DNSNames(), std::optional<QStringList>(QStringList{"www.example.test"}));
    EXPECT_EQ(attempt->protocol(), 17);
    EXPECT_EQ(attempt->port(), 53);
    EXPECT_EQ(attempt->lastUsedDate(), date);
    EXPECT_EQ(attempt->flags(), FWConnectionAttemptFlagIsIncomingConnection | FWConnectionAttemptFlagIsNonBlocking);

    const auto bare = P::initWithPropertyList({{"processPath", "/usr/bin/tool"}});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->DNSNames()) << "no hostname, no names";
    EXPECT_FALSE(bare->IPAddress());
    EXPECT_EQ(bare->flags(), 0);

    const std::pair<const char*, QVariant> bad[] = {
        {"address", "not an address"}, {"port", "443"},       {"port", 70000},        {"processPath", 7},
        {"isNonBlocking", 1},          {"lastUsedDate", 1.5}, {"userIdentifier", -1}, {"identifier", "1"},
    };
    for (const auto& [key, value] : bad) {
        QVariantMap list = full;
        list.insert(key, value);
        NS::LogCapture log;
        EXPECT_FALSE(P::initWithPropertyList(list)) << key;
        EXPECT_TRUE(log.contains(QStringLiteral("bad value for \"%1\"").arg(key))) << key;
    }
}

} // namespace
