// What the connection inspector writes for the connections of a live model fed with kernel reports: the
// header and the lines of its three sections for one connection and for summaries of three and five
// processes, other users' privacy, placeholder peers, port and protocol tokens, activity ages, and one
// rebuild for a burst of model changes.

#include "FWMConnectionInspectorContent.h"

#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMExecutable.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSortOrder.h"
#include "FWMSummaryConnection.h"
#include "QVDateFormatter.h"
#include "QVRolloverTextStorage.h"
#include "QVRolloverToken.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/StringDrawing.h"

#include "MonitorTestSupport.h"

#include <QColor>

using namespace montest;

namespace {

const QString kProcess = FWMConnectionInspectorContent::ProcessSection;
const QString kServer = FWMConnectionInspectorContent::ServerSection;
const QString kStats = FWMConnectionInspectorContent::StatisticsSection;

class InspectorContent : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        NS::Application::sharedApplication(); // fonts of the texts
        addProcess(100, "/Applications/Mail.app/Contents/MacOS/Mail");
        addProcess(200, "/usr/bin/wget");
        addProcess(300, "/usr/bin/curl");
        addProcess(400, "/usr/bin/ssh");
        addProcess(500, "/usr/bin/git");
        addProcess(900, "/usr/bin/other", 1002); // another login user
        model = FWMDataModel::liveDataModel();
        content = NS::make<FWMConnectionInspectorContent>();
        content->setReverseLookup([this](const NS::Ref<FWMDNSAddress>& address) { lookups << address.get(); });
    }
    void TearDown() override
    {
        content.reset();
        model.reset();
        MonitorFixture::TearDown();
    }
    NS::Ref<FWMSummaryConnection> memberFor(const NS::Ref<FWMConnectionSet>& set, const QString& path = {}) const
    {
        for (const auto& c : set->connections())
            if (path.isEmpty() || (c->processGroup() && c->processGroup()->executable()->path() == path))
                return std::dynamic_pointer_cast<FWMSummaryConnection>(c);
        return nullptr;
    }
    QString block(const QString& section, const QString& name) const
    {
        return content->sectionText(section)->stringOfBlock(name);
    }
    // The token attribute's key on the text of a block, at the first occurrence of `text`.
    QString tokenKeyAt(const QString& section, const QString& name, const QString& text) const
    {
        FWMKeyedAttributedString* s = content->sectionText(section);
        const qsizetype at = s->attributedString()->string().indexOf(text, qsizetype(s->rangeOfBlock(name).location));
        if (at < 0)
            return QStringLiteral("<no text>");
        auto token = NS::unwrap<QVRolloverToken>(s->attributedString()->attributeAtIndex(QVRolloverTokenAttributeName, quint64(at)));
        return token ? token->tokenID() : QStringLiteral("<no token>");
    }

    NS::Ref<FWMDataModel> model;
    NS::Ref<FWMConnectionInspectorContent> content;
    QList<FWMDNSAddress*> lookups;
};

TEST_F(InspectorContent, OneConnectionShowsItsProcessServerAndStatistics)
{
    Report::tcp(1, 100, "17.1.2.3", 443).connected(true).traffic(FWMTrafficRunningTotals, 2000, 1000).send(*source);
    runPass();
    auto peer = memberFor(model->peerSummaryConnections());
    ASSERT_TRUE(peer);
    content->setDisplaySummary(peer);

    EXPECT_EQ(content->headerAppName(), "Mail");
    EXPECT_EQ(content->headerDetails(), "➜ 17.1.2.3");
    const QString user = model->userNameForUID(1001, 0);
    EXPECT_EQ(block(kProcess, "where"), "Where:\t/Applications\n\t");
    EXPECT_EQ(block(kProcess, "via"), "");
    EXPECT_EQ(block(kProcess, "user"), "User:\t" + user + "\n\t");

    EXPECT_EQ(block(kServer, "servers"), "");
    EXPECT_EQ(block(kServer, "hostnames"), "");
    EXPECT_EQ(block(kServer, "ip addresses"), "IP Address:\t17.1.2.3\n\t");
    EXPECT_EQ(tokenKeyAt(kServer, "ip addresses", "17.1.2.3"), "ip:17.1.2.3");
    EXPECT_EQ(lookups.size(), 1) << "an address without a reverse name asks for one";

    const QString port = FWMPortAndProtocol(443, 6, 0, false).portString();
    EXPECT_EQ(block(kStats, "tcp"), "TCP Port:\t" + port + "\n\t");
    EXPECT_EQ(tokenKeyAt(kStats, "tcp", port), "protocol:TCP port:443");
    EXPECT_EQ(block(kStats, "udp"), "");
    EXPECT_EQ(block(kStats, "protocol"), "");
    EXPECT_EQ(block(kStats, "traffic"), "Total Traffic:\t1 kB up, 2 kB down\n\t");
    EXPECT_EQ(block(kStats, "connected"), "Connected:\tyes\n\t");
    EXPECT_EQ(block(kStats, "connections"), "Connects:\t1 successful, 0 blocked");
    EXPECT_EQ(block(kStats, "topMargin"), "\n\t");
    EXPECT_EQ(block(kStats, "bottomMargin"), "\n");

    // Labels and values carry their own attributes: bold grey labels, white values.
    FWMKeyedAttributedString* stats = content->sectionText(kStats);
    const quint64 label = stats->rangeOfBlock("connected").location;
    const auto labelColor = NS::unwrap<NS::Color>(stats->attributedString()->attributeAtIndex(NS::ForegroundColorAttributeName, label));
    const auto valueColor = NS::unwrap<NS::Color>(stats->attributedString()->attributeAtIndex(
        NS::ForegroundColorAttributeName, label + quint64(QStringLiteral("Connected:\t").size())));
    ASSERT_TRUE(labelColor && valueColor);
    EXPECT_FALSE(labelColor->isEqual(valueColor.get()));
    EXPECT_TRUE(valueColor->isEqual(NS::Color::whiteColor().get()));
}

TEST_F(InspectorContent, SummariesOfSeveralProcessesCountThem)
{
    const int32_t pids[] = {100, 200, 300, 400, 500};
    for (int i = 0; i < 5; ++i)
        Report::tcp(i + 1, pids[i], "17.1.2.3", 443).connected(true).send(*source);
    runPass();
    struct Case {
        int processes;
        const char* name;
        const char* details;
    };
    for (const Case& c : {Case{1, "Mail", "➜ 17.1.2.3"}, Case{3, "3 Processes", "Multiple Servers"},
                          Case{5, "5 Processes", "Multiple Servers"}}) {
        SCOPED_TRACE(c.processes);
        NS::Ref<FWMSummaryConnection> selection = memberFor(model->appSummaryConnections(), processes[100].path);
        if (c.processes > 1) {
            selection = NS::make<FWMSummaryConnection>();
            for (int i = 0; i < c.processes; ++i)
                selection->addDetail(memberFor(model->appSummaryConnections(), processes[pids[i]].path));
        }
        content->setDisplaySummary(selection);
        EXPECT_EQ(content->headerAppName(), c.name);
        EXPECT_EQ(content->headerDetails(), c.details);
        if (c.processes > 1) {
            EXPECT_EQ(block(kProcess, "where"), "") << "no place for several processes";
            EXPECT_EQ(block(kServer, "servers"), "\t 1 Servers\n") << "one peer address shared by all";
            EXPECT_EQ(block(kServer, "ip addresses"), "");
        }
        EXPECT_EQ(block(kStats, "connections"), QString("Connects:\t%1 successful, 0 blocked").arg(c.processes));
        content->setDisplaySummary(nullptr);
    }
}

TEST_F(InspectorContent, ThreeIconsStackFiveFillAGridOfFour)
{
    const QList<QColor> colors{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    QList<QImage> icons;
    for (const QColor& color : colors) {
        QImage icon(16, 16, QImage::Format_ARGB32_Premultiplied);
        icon.fill(color);
        icons << icon;
    }
    struct Case {
        int count;
        QColor topLeft, topRight, bottomLeft, bottomRight; // as seen, top of the image first
    };
    // Unflipped grid: the first icon at the bottom left, the second at the bottom right, then the top row.
    for (const Case& c : {Case{3, Qt::blue, Qt::blue, Qt::blue, Qt::blue},
                          Case{4, Qt::blue, Qt::yellow, Qt::red, Qt::green},
                          Case{5, Qt::blue, Qt::yellow, Qt::red, Qt::green}}) {
        SCOPED_TRACE(c.count);
        const QImage image = FWMConnectionInspectorContent::iconForProcessGroups(icons.mid(0, c.count));
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_EQ(QColor(image.pixel(8, 8)), c.topLeft);
        EXPECT_EQ(QColor(image.pixel(56, 8)), c.topRight);
        EXPECT_EQ(QColor(image.pixel(8, 56)), c.bottomLeft);
        EXPECT_EQ(QColor(image.pixel(56, 56)), c.bottomRight);
    }
    EXPECT_EQ(qAlpha(FWMConnectionInspectorContent::iconForProcessGroups({}).pixel(0, 0)), 0);
}

TEST_F(InspectorContent, AnotherUsersServerIsHiddenWhenPrivacyIsRespected)
{
    Report::tcp(1, 900, "17.1.2.3", 443).connected(true).send(*source);
    runPass();
    auto peer = memberFor(model->peerSummaryConnections());
    ASSERT_TRUE(peer);
    for (bool respect : {false, true}) {
        SCOPED_TRACE(respect);
        model->setParameter(respect, QStringLiteral("RespectOtherUsersPrivacy"));
        content->setDisplaySummary(nullptr);
        content->setDisplaySummary(peer);
        EXPECT_EQ(content->headerAppName(), "other");
        EXPECT_EQ(content->headerDetails(), respect ? "Information Hidden" : "➜ 17.1.2.3");
        EXPECT_EQ(block(kServer, "servers"), respect ? "\t Information Hidden\n" : "");
        EXPECT_EQ(block(kServer, "ip addresses"), respect ? "" : "IP Address:\t17.1.2.3\n\t");
        EXPECT_EQ(block(kProcess, "user"), "User:\t" + model->userNameForUID(1002, 0) + "\n\t") << "process lines stay";
        EXPECT_EQ(block(kStats, "connected"), "Connected:\tyes\n\t") << "statistics stay";
    }
}

TEST_F(InspectorContent, PlaceholderPeersShowUndisclosedOrMultipleAddresses)
{
    struct Case {
        QString type;
        const char* line;
    };
    for (const Case& c : {Case{FWMPlaceholderAnonymousLocalhost, "IP Address:\tundisclosed\n\t"},
                          Case{FWMPlaceholderAnonymousLocalnet, "IP Address:\tundisclosed\n\t"},
                          Case{FWMPlaceholderAnonymousInternet, "IP Address:\tundisclosed\n\t"},
                          Case{FWMPlaceholderSummaryLocalhost, "IP Address:\tmultiple addresses\n\t"},
                          Case{FWMPlaceholderSummaryInternet, "IP Address:\tmultiple addresses\n\t"}}) {
        SCOPED_TRACE(c.type.toStdString());
        auto summary = NS::make<FWMSummaryConnection>();
        summary->setAddressGroup(model->DNSCache()->placeholderDNSGroupOfType(c.type));
        content->setDisplaySummary(summary);
        EXPECT_EQ(block(kServer, "servers"), "");
        EXPECT_EQ(block(kServer, "ip addresses"), c.line);
    }
    EXPECT_TRUE(lookups.isEmpty());
}

TEST_F(InspectorContent, AnEmptySelectionShowsNoInformationAndNoPorts)
{
    content->setDisplaySummary(nullptr);
    EXPECT_EQ(content->headerAppName(), "0 Processes");
    EXPECT_EQ(content->headerDetails(), "");
    EXPECT_EQ(block(kProcess, "where") + block(kProcess, "via"), "");
    EXPECT_EQ(block(kProcess, "user"), "\t No information available\n");
    EXPECT_EQ(block(kServer, "servers"), "\t 0 Servers\n");
    EXPECT_EQ(block(kStats, "tcp") + block(kStats, "udp") + block(kStats, "protocol"), "");
    EXPECT_EQ(block(kStats, "connected"), "Connected:\tno\n\t");
    // The note keeps its own muted look, not the section's plain attributes.
    FWMKeyedAttributedString* process = content->sectionText(kProcess);
    const auto color = NS::unwrap<NS::Color>(process->attributedString()->attributeAtIndex(
        NS::ForegroundColorAttributeName, process->rangeOfBlock("user").location + 2));
    ASSERT_TRUE(color);
    EXPECT_TRUE(color->isEqual(NS::Color::colorWithCalibratedWhite(1.0, 0.4).get()));
}

TEST_F(InspectorContent, PortsAreListedOncePerProtocolAsSearchTokens)
{
    auto report = [&](int32_t socket, int32_t protocol, int32_t port) {
        Report r = Report::tcp(socket, 200, "17.1.2.3", port).connected(true);
        r.protocol = protocol;
        r.send(*source);
    };
    report(1, 6, 443);
    report(2, 6, 443); // the same port again appears once
    report(3, 6, 80);
    report(4, 17, 53);
    report(5, 1, 0);   // ICMP
    runPass();
    auto app = memberFor(model->appSummaryConnections(), processes[200].path);
    ASSERT_TRUE(app);
    content->setDisplaySummary(app);

    const QString p80 = FWMPortAndProtocol(80, 6, 0, false).portString();
    const QString p443 = FWMPortAndProtocol(443, 6, 0, false).portString();
    const QString p53 = FWMPortAndProtocol(53, 17, 0, false).portString();
    const QString icmp = FWMPortAndProtocol(0, 1, 0, false).protoString();
    EXPECT_EQ(block(kStats, "tcp"), "TCP Ports:\t" + p80 + ", " + p443 + "\n\t") << "ascending ports";
    EXPECT_EQ(block(kStats, "udp"), "UDP Port:\t" + p53 + "\n\t");
    EXPECT_EQ(block(kStats, "protocol"), "Protocol:\t" + icmp + "\n\t");
    EXPECT_EQ(tokenKeyAt(kStats, "tcp", p443), "protocol:TCP port:443");
    EXPECT_EQ(tokenKeyAt(kStats, "udp", p53), "protocol:UDP port:53");
    EXPECT_EQ(tokenKeyAt(kStats, "protocol", icmp), "protocol:" + icmp);
}

TEST_F(InspectorContent, TokensAreReusedAndDroppedWhenTheirLinesGo)
{
    Report::tcp(1, 300, "17.1.2.3", 443).connected(true).send(*source);
    runPass();
    auto peer = memberFor(model->peerSummaryConnections());
    content->setDisplaySummary(peer);
    const auto token = content->cachedToken("ip:17.1.2.3");
    ASSERT_TRUE(token);
    EXPECT_TRUE(content->cachedToken("protocol:TCP port:443"));
    content->updateData();
    EXPECT_EQ(content->cachedToken("ip:17.1.2.3"), token) << "a rebuild reuses the cached token";
    EXPECT_EQ(lookups.size(), 2) << "one look-up per rebuild until the name is known";

    content->setDisplaySummary(nullptr);
    EXPECT_TRUE(content->cachedTokenKeys().isEmpty()) << content->cachedTokenKeys().join(',').toStdString();
}

TEST_F(InspectorContent, ActivityAgesAreDurationsUnderTwoDaysThenDates)
{
    const NS::Date now = NS::Date::now();
    QVDateFormatter shortForm;
    shortForm.setDateStyle(QVDateFormatter::ShortStyle);
    shortForm.setTimeStyle(QVDateFormatter::ShortStyle);
    struct Case {
        double age;
        bool snapshot;
        QString expected;
    };
    const NS::Date twoDays(now.timeIntervalSinceReferenceDate() - 172800);
    for (const Case& c : {Case{59, false, "_humanReadableTimeInterval 59s"},
                          Case{45, false, "_humanReadableTimeInterval 45s"},
                          Case{3725, false, "_humanReadableTimeInterval 1h 02m"},
                          Case{172799, false, "_humanReadableTimeInterval 1d 23h"},
                          Case{172800, false, shortForm.stringFromDate(twoDays)},
                          Case{59, true, "_humanReadableTimeIntervalBeforeSnapshot 59s"}}) {
        SCOPED_TRACE(c.age);
        // A snapshot measures against its own date, here a day before now.
        const NS::Date reference(now.timeIntervalSinceReferenceDate() - (c.snapshot ? 86400 : 0));
        const NS::Date date(reference.timeIntervalSinceReferenceDate() - c.age);
        EXPECT_EQ(FWMConnectionInspectorContent::humanReadableDate(date, c.snapshot ? std::optional(reference) : std::nullopt),
                  c.expected);
    }
}

TEST_F(InspectorContent, HoldingOptionSwitchesActivityLinesToAbsoluteDates)
{
    Report::tcp(1, 300, "17.1.2.3", 443).connected(true).traffic(FWMTrafficRunningTotals, 10, 10).send(*source);
    runPass();
    auto peer = memberFor(model->peerSummaryConnections());
    content->setDisplaySummary(peer);
    advance(59);
    content->updateLastActivity();
    EXPECT_EQ(block(kStats, "lastActivity"), "Last Activity:\t_humanReadableTimeInterval 59s\n\t");

    QVDateFormatter longForm;
    longForm.setDateStyle(QVDateFormatter::LongStyle);
    longForm.setTimeStyle(QVDateFormatter::MediumStyle);
    EXPECT_TRUE(content->setModifierFlags(FWMConnectionInspectorContent::OptionKeyMask));
    EXPECT_EQ(block(kStats, "lastActivity"), "Last Activity:\t" + longForm.stringFromDate(*peer->lastActivityDate()) + "\n\t");
    EXPECT_EQ(block(kStats, "firstActivity"), "First Activity:\t" + longForm.stringFromDate(*peer->firstActivityDate()) + "\n\t");
    EXPECT_FALSE(content->setModifierFlags(FWMConnectionInspectorContent::OptionKeyMask)) << "same flags, no change";
    EXPECT_TRUE(content->setModifierFlags(0));
    EXPECT_EQ(block(kStats, "lastActivity"), "Last Activity:\t_humanReadableTimeInterval 59s\n\t");
}

TEST_F(InspectorContent, TwentyModelChangesWithinHalfASecondGiveOneRebuild)
{
    Report::tcp(1, 300, "17.1.2.3", 443).connected(true).send(*source);
    runPass();
    auto peer = memberFor(model->peerSummaryConnections());
    content->setDisplaySummary(peer);
    int rebuilds = 0;
    content->setRebuildHandler([&](bool) { ++rebuilds; });
    const int before = content->rebuildCount();

    for (int i = 0; i < 20; ++i) {
        Report::tcp(1, 300, "17.1.2.3", 443).traffic(FWMTrafficRunningTotals, uint64_t(100 * (i + 1)), 0).send(*source);
        advance(0.02); // 20 changes over 0.4 s
    }
    EXPECT_EQ(rebuilds, 0) << "nothing before half a second has passed since the first change";
    advance(0.11);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(content->rebuildCount() - before, 1);
    EXPECT_EQ(block(kStats, "traffic"), "Total Traffic:\t0 B up, 2 kB down\n\t");
    advance(2);
    EXPECT_EQ(rebuilds, 1) << "no further rebuild without changes";

    Report::tcp(1, 300, "17.1.2.3", 443).traffic(FWMTrafficRunningTotals, 5000, 0).send(*source);
    advance(0.5);
    EXPECT_EQ(rebuilds, 2) << "a later change schedules a new rebuild";
    EXPECT_EQ(block(kStats, "traffic"), "Total Traffic:\t0 B up, 5 kB down\n\t");
}

TEST_F(InspectorContent, WhereAndViaLinesNameThePlaceOfTheProcess)
{
    addProcess(600, "iOSSimulator.Maps.app/Maps");
    processes[600].executableType = 4;
    addProcess(700, "/usr/libexec/mailhelper", 1001, 100); // runs for Mail
    struct Case {
        int32_t pid;
        QString where, via;
    };
    const QString user = "User:\t" + model->userNameForUID(1001, 0) + "\n\t";
    int socket = 1;
    for (const Case& c : {Case{100, "Where:\t/Applications\n\t", ""},
                          Case{200, "", ""}, // a tool in no bundle has no place
                          Case{600, "Where:\tiOS Simulator → Maps.app/Maps\n\t", ""},
                          Case{700, "Where:\t/Applications\n\t", "Via:\tmailhelper\n\t"}}) {
        SCOPED_TRACE(c.pid);
        Report::tcp(socket++, c.pid, "17.1.2.3", 443).connected(true).send(*source);
        runPass();
        NS::Ref<FWMSummaryConnection> app;
        for (const auto& m : model->appSummaryConnections()->connections())
            for (const auto& process : m->processGroup() ? m->processGroup()->members() : std::vector<FWMProcess*>{})
                if (process->pid() == c.pid)
                    app = std::dynamic_pointer_cast<FWMSummaryConnection>(m);
        ASSERT_TRUE(app);
        content->setDisplaySummary(app);
        EXPECT_EQ(block(kProcess, "where"), c.where);
        EXPECT_EQ(block(kProcess, "via"), c.via);
        EXPECT_EQ(block(kProcess, "user"), user);
    }
}

TEST_F(InspectorContent, HostNamesAreTokensOneLineEach)
{
    daemonNames.insert("17.1.2.3", {"mail.example.com", "imap.example.com"});
    Report::tcp(1, 300, "17.1.2.3", 443).connected(true).send(*source);
    runPass();
    auto peer = memberFor(model->peerSummaryConnections());
    ASSERT_TRUE(peer);
    content->setDisplaySummary(peer);
    EXPECT_EQ(block(kServer, "hostnames"), "Hostnames:\tmail.example.com\n\t\timap.example.com\n\t");
    EXPECT_EQ(tokenKeyAt(kServer, "hostnames", "imap.example.com"), "host:imap.example.com");
    EXPECT_EQ(block(kServer, "ip addresses"), "IP Address:\t17.1.2.3\n\t");
    EXPECT_EQ(content->headerDetails(), "➜ " + peer->peerName()->stringValue());
}

TEST_F(InspectorContent, ActivityAgesRefreshEverySecondWhileThePanelIsVisible)
{
    Report::tcp(1, 300, "17.1.2.3", 443).connected(true).traffic(FWMTrafficRunningTotals, 10, 10).send(*source);
    runPass();
    auto peer = memberFor(model->peerSummaryConnections());
    content->setDisplaySummary(peer);
    EXPECT_FALSE(content->refreshTimerRunning()) << "hidden: no timer";

    content->setPanelVisible(true);
    content->updateData();
    EXPECT_TRUE(content->refreshTimerRunning());
    const int rebuilds = content->rebuildCount();
    advance(1);
    EXPECT_EQ(block(kStats, "lastActivity"), "Last Activity:\t_humanReadableTimeInterval 1s\n\t");
    advance(1);
    EXPECT_EQ(block(kStats, "lastActivity"), "Last Activity:\t_humanReadableTimeInterval 2s\n\t");
    EXPECT_EQ(content->rebuildCount(), rebuilds) << "the tick rewrites the activity lines only";

    content->setPanelVisible(false);
    advance(1);
    EXPECT_FALSE(content->refreshTimerRunning()) << "stopped at the next tick";
    advance(5);
    EXPECT_EQ(block(kStats, "lastActivity"), "Last Activity:\t_humanReadableTimeInterval 3s\n\t");

    content->setPanelVisible(true);
    content->updateData();
    EXPECT_TRUE(content->refreshTimerRunning()) << "a rebuild while visible starts it again";
}

TEST_F(InspectorContent, FollowsTheSummarysNewAddressGroupAndRebuildsOnItsChanges)
{
    auto first = model->DNSCache()->placeholderDNSGroupOfType(FWMPlaceholderAnonymousInternet);
    auto second = model->DNSCache()->placeholderDNSGroupOfType(FWMPlaceholderSummaryInternet);
    auto summary = NS::make<FWMSummaryConnection>();
    summary->setAddressGroup(first);
    const uint32_t firstObservers = first->fwmObserverCount();
    content->setDisplaySummary(summary);
    EXPECT_EQ(first->fwmObserverCount(), firstObservers + 1);
    int rebuilds = 0;
    content->setRebuildHandler([&](bool) { ++rebuilds; });

    const uint32_t secondObservers = second->fwmObserverCount();
    summary->setAddressGroup(second);
    EXPECT_EQ(first->fwmObserverCount(), firstObservers - 1) << "the summary and the inspector left the old group";
    EXPECT_EQ(second->fwmObserverCount(), secondObservers + 2) << "both observe the new one";
    advance(0.5);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(block(kServer, "ip addresses"), "IP Address:\tmultiple addresses\n\t");

    content->setDisplaySummary(nullptr);
    EXPECT_EQ(second->fwmObserverCount(), secondObservers + 1) << "only the summary observes it now";
}

class KeyCounter : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override { counts[keyPath]++; }
    QMap<QString, int> counts;
};

TEST_F(InspectorContent, HeaderDataTellsItsObserversOnlyOfChanges)
{
    const int32_t pids[] = {100, 200, 300, 400, 500};
    const QList<QColor> colors{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    for (int i = 0; i < 5; ++i)
        Report::tcp(i + 1, pids[i], "17.1.2.3", 443).connected(true).send(*source);
    runPass();
    content->setProcessGroupIconProvider([&](FWMProcessGroup* group) {
        QImage icon(8, 8, QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < 5; ++i)
            if (group->executable()->path() == processes[pids[i]].path)
                icon.fill(colors[i]);
        return icon;
    });
    auto counter = NS::make<KeyCounter>();
    const NS::Ref<FWMConnctionInspectorData> data = content->data();
    EXPECT_EQ(data->headerAppName()->string(), "not yet set");
    for (const char* key : {"headerIcon", "headerAppName", "headerDetails"})
        data->addObserver(counter.get(), key);

    auto mail = memberFor(model->appSummaryConnections(), processes[100].path);
    content->setDisplaySummary(mail);
    EXPECT_EQ(data->headerAppName()->string(), "Mail");
    EXPECT_EQ(data->valueForKey("headerDetails").isValid(), true);
    EXPECT_EQ(QColor(data->headerIcon().pixel(0, 0)), QColor(Qt::red));
    const QMap<QString, int> afterFirst = counter->counts;
    EXPECT_EQ(afterFirst.value("headerAppName"), 1);
    content->updateData();
    EXPECT_EQ(counter->counts, afterFirst) << "an unchanged header sends nothing";

    struct Case {
        int processes;
        QColor topLeft, bottomLeft;
    };
    for (const Case& c : {Case{3, Qt::blue, Qt::blue}, Case{5, Qt::blue, Qt::red}}) {
        SCOPED_TRACE(c.processes);
        auto selection = NS::make<FWMSummaryConnection>();
        for (int i = 0; i < c.processes; ++i)
            selection->addDetail(memberFor(model->appSummaryConnections(), processes[pids[i]].path));
        content->setDisplaySummary(selection);
        const QImage icon = data->headerIcon();
        ASSERT_EQ(icon.size(), QSize(64, 64));
        // Three icons lie on top of each other, the last one visible; five fill a grid with the first four
        // (in the order of the details), the first at the bottom left, the third at the top left.
        EXPECT_EQ(QColor(icon.pixel(8, 8)), c.topLeft);
        EXPECT_EQ(QColor(icon.pixel(8, 56)), c.bottomLeft);
    }
    for (const char* key : {"headerIcon", "headerAppName", "headerDetails"})
        data->removeObserver(counter.get(), key);
}

} // namespace
