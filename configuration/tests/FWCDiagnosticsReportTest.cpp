#include "FWCDiagnosticsReport.h"
#include "FWInstalledPaths.h"

#include "FWCTestTexts.h"
#include "FWIPAddressSet.h"
#include "FWModelObjectIdentifier.h"
#include "FWProfile.h"

#include "appkit/Application.h"
#include "appkit/Screen.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/Set.h"
#include "testsupport/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <archive.h>
#include <archive_entry.h>

namespace {

using Texts = fwctest::TextsFixture;

NS::Date date(const char* iso)
{
    return NS::Date::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

FWRuleRef curlRule()
{
    auto rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithHostNames({"www.example.org"}),
                                               FWRuleDirectionOutgoing);
    rule->setUserID(501);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setProtocol(6);
    rule->setProcessPath(QStringLiteral("/usr/bin/curl"));
    rule->setPortRange({8000, 81});
    rule->setCreationDate(date("2024-03-01T10:00:00Z"));
    rule->setLifetime(FWRuleLifetimePermanent);
    rule->setOrigin(FWRuleOriginFWC);
    return rule;
}

// --- Texts -------------------------------------------------------------------------------------------------------

TEST(DiagnosticsTexts, WholeRuleRecordKeepsEveryPartInOrderWithEmptyOnesAsBlanks)
{
    // Outgoing: no direction part, so two spaces between action and protocol; no via process, flags, modified
    // date, expiry, factory id or profile: each an empty part between single spaces.
    const QString expected = QStringLiteral("\nuserID:\t\t501 \naction:\t\tallow  \nprotocol:\t6 \nprocess:\t/usr/bin/curl  "
                                            "\nport:\t\t8000 - 8080 \ndestination:\twww.example.org     "
                                            "\ncreated:\t2024-03-01 10:00:00 +0000   \nlifetime:\tpermanent "
                                            "\norigin:\t\tFWC  ");
    EXPECT_EQ(FWCDiagnosticsRuleRecord(*curlRule()).toStdString(), expected.toStdString());
}

TEST(DiagnosticsTexts, RuleRecordParts)
{
    struct Case {
        const char* what;
        std::function<void(FWRule&)> change;
        QString profile;
        QStringList present;
        QStringList absent;
    };
    const std::vector<Case> cases = {
        {"all users and incoming", [](FWRule& r) { r.setUserID(std::nullopt); r.setDirection(FWRuleDirectionIncoming); }, {},
         {"\nuserID:\t\t0 ", "allow \ndirection:\tincoming \nprotocol"}, {}},
        {"unknown direction", [](FWRule& r) { r.setDirection(7); }, {}, {"\nDIRECTION NOT SET "}, {"incoming"}},
        {"actions", [](FWRule& r) { r.setAction(FWRuleFilterActionAsk); }, {}, {"\naction:\t\task "}, {}},
        {"action out of range", [](FWRule& r) { r.setAction(FWRuleFilterAction(9)); }, {}, {"ACTION NOT SET"}, {}},
        {"any process and via", [](FWRule& r) { r.setProcessPath({}); r.setViaProcessPath("/bin/sh"); }, {},
         {"\nprocess:\tany \nviaProcess:\t/bin/sh \nport"}, {}},
        {"one port", [](FWRule& r) { r.setPortRange({53, 1}); }, {}, {"\nport:\t\t53 "}, {}},
        {"all ports", [](FWRule& r) { r.setPortRange({0, 65536}); }, {}, {"\nport:\t\tany "}, {}},
        {"flags", [](FWRule& r) { r.setHidden(true); r.setDisabled(true); r.setProtected(true); }, {},
         {"\nhidden:\t\tYES \ndisabled:\tYES \nprotected:\tYES \ncreated"}, {}},
        {"modified and expiring",
         [](FWRule& r) {
             r.setModificationDate(date("2024-03-02T11:00:00Z"));
             r.setExpiryDate(date("2024-04-01T00:00:00Z"));
             r.setLifetime(FWRuleLifetimeUntilExpiryDate);
         },
         {},
         {"\nmodified:\t2024-03-02 11:00:00 +0000 \nexpiring:\t2024-04-01 00:00:00 +0000 \nlifetime:\texpiry Date "}, {}},
        {"lifetime and origin names", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilRestart); r.setOrigin(FWRuleOrigin(7)); }, {},
         {"\nlifetime:\tuntil Restart ", "\norigin:\t\tAutomaticFullScreenApp "}, {}},
        {"origin out of range", [](FWRule& r) { r.setOrigin(FWRuleOrigin(16)); }, {}, {"\norigin:\t\tinvalid (16)"}, {}},
        {"factory id and profile", [](FWRule& r) { r.setFactoryID(42); }, QStringLiteral("<FWProfile Work>"),
         {"\nfactoryID:\t42 \nprofile:\t<FWProfile Work>"}, {}},
        {"domains", [](FWRule& r) { r.setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithDomainNames({"b.org", "a.org"})); }, {},
         {"\ndestination:\tdomain a.org b.org  "}, {}},
        {"addresses",
         [](FWRule& r) {
             r.setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSet(
                 FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1"))));
         },
         {},
         {"\ndestination:\t10.0.0.1 "}, {}},
        {"symbolic destinations", [](FWRule& r) { r.setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointBonjour()); }, {},
         {"\ndestination:\tbonjour "}, {}},
        {"any destination", [](FWRule& r) { r.setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny()); }, {},
         {"\ndestination:\tany "}, {}},
    };
    for (const Case& c : cases) {
        auto rule = curlRule();
        c.change(*rule);
        const QString record = FWCDiagnosticsRuleRecord(*rule, c.profile);
        for (const QString& part : c.present)
            EXPECT_TRUE(record.contains(part)) << c.what << ": " << record.toStdString();
        for (const QString& part : c.absent)
            EXPECT_FALSE(record.contains(part)) << c.what << ": " << record.toStdString();
    }
}

TEST(DiagnosticsTexts, PortTexts)
{
    const std::vector<std::pair<NS::Range, const char*>> cases = {
        {{0, 65536}, "any"}, {{53, 1}, "53"}, {{8000, 81}, "8000 - 8080"}, {{1, 65535}, "1 - 65535"},
        {{8000, 0}, "{8000, 0}"}, {{0, 2}, "0 - 1"},
    };
    for (const auto& [range, expected] : cases)
        EXPECT_EQ(FWCDiagnosticsPortText(range), QString::fromLatin1(expected)) << range.location << "," << range.length;
    EXPECT_EQ(FWCDiagnosticsNameList({"a", "b"}), QStringLiteral("a b "));
    EXPECT_EQ(FWCDiagnosticsNameList({}), QString());
}

// A log of `count` lines where the listed lines mention the product.
QByteArray logWith(int count, const std::vector<int>& mentions, const char* lineEnd = "\n")
{
    QByteArray log;
    for (int i = 0; i < count; ++i) {
        log += "line " + QByteArray::number(i);
        if (std::find(mentions.begin(), mentions.end(), i) != mentions.end())
            log += " Ferrowall";
        log += lineEnd;
    }
    return log;
}

// The excerpt expected: "=" for a separator, "a-b" for the lines a to b as written.
QString excerpt(const QByteArray& log, const QStringList& pieces)
{
    const QList<QByteArray> lines = log.split('\n');
    QStringList out;
    for (const QString& piece : pieces) {
        if (piece == QLatin1String("=")) {
            out << QStringLiteral("========");
            continue;
        }
        const QStringList ends = piece.split(u'-');
        for (int i = ends[0].toInt(); i <= ends[1].toInt(); ++i)
            out << QStringLiteral("[_%1_]: %2").arg(i).arg(QString::fromLatin1(lines[i]));
    }
    return out.join(u'\n');
}

TEST(DiagnosticsTexts, LogExcerptWindows)
{
    struct Case {
        const char* what;
        int count;
        std::vector<int> mentions;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"one mention: 5 lines before, 6 after", 40, {20}, {"=", "15-26"}},
        {"two mentions three apart: one window", 40, {10, 13}, {"=", "5-17"}},
        {"next window overlapping: continues without separator", 40, {10, 19}, {"=", "5-16", "17-25"}},
        {"windows apart: separator", 60, {10, 40}, {"=", "5-16", "=", "35-46"}},
        {"at the start: from line 0", 20, {2}, {"=", "0-8"}},
        {"at the end: up to the last line", 20, {17}, {"=", "12-19"}},
        {"no mention", 20, {}, {}},
    };
    for (const Case& c : cases) {
        const QByteArray log = logWith(c.count, c.mentions);
        EXPECT_EQ(FWCDiagnosticsLogExcerpt(log).toStdString(), excerpt(log, c.expected).toStdString()) << c.what;
    }
}

TEST(DiagnosticsTexts, LogExcerptReadsLatin1AndEveryLineEnd)
{
    const QByteArray log = "caf\xe9 Ferrowall\r\nsecond\rthird\n";
    EXPECT_EQ(FWCDiagnosticsLogExcerpt(log),
              QStringLiteral("========\n[_0_]: caf\u00e9 Ferrowall\n[_1_]: second\n[_2_]: third"));
}

TEST(DiagnosticsTexts, CrashReportKindsAndSelection)
{
    const std::vector<std::pair<const char*, const char*>> kinds = {
        {"Ferrowall Agent_2024-01-02-101010_host.crash", "Ferrowall Agent"},
        {"Kernel-2024-01-02.panic", "Kernel-"},
        {"FerrowallDaemon.crash", "FerrowallDaemon"},
        {"Ferrowall", "unknown"},
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(FWCDiagnosticsCrashReportKind(QString::fromLatin1(name)), QString::fromLatin1(kind)) << name;

    QStringList names;
    for (int day = 12; day >= 1; --day)
        names << QStringLiteral("Ferrowall Agent_2024-01-%1-101010_host.crash").arg(day, 2, 10, QLatin1Char('0'));
    names << QStringLiteral("Kernel-2024-01-01.panic") << QStringLiteral("Safari_2024-01-01.crash")
          << QStringLiteral("ferrowall lower.crash") << QStringLiteral("FerrowallDaemon_2024.crash");
    const QStringList chosen = FWCDiagnosticsCrashReportsToCopy(names);
    QStringList agent;
    for (int day = 12; day >= 3; --day)
        agent << QStringLiteral("Ferrowall Agent_2024-01-%1-101010_host.crash").arg(day, 2, 10, QLatin1Char('0'));
    for (const QString& name : agent)
        EXPECT_TRUE(chosen.contains(name)) << name.toStdString();
    EXPECT_FALSE(chosen.contains(QStringLiteral("Ferrowall Agent_2024-01-02-101010_host.crash")));
    EXPECT_FALSE(chosen.contains(QStringLiteral("Ferrowall Agent_2024-01-01-101010_host.crash")));
    EXPECT_TRUE(chosen.contains(QStringLiteral("Kernel-2024-01-01.panic")));
    EXPECT_TRUE(chosen.contains(QStringLiteral("FerrowallDaemon_2024.crash")));
    EXPECT_FALSE(chosen.contains(QStringLiteral("Safari_2024-01-01.crash")));
    EXPECT_FALSE(chosen.contains(QStringLiteral("ferrowall lower.crash")));
    EXPECT_EQ(chosen.size(), 12);
}

TEST(DiagnosticsTexts, BundleVersionsStandRightAligned)
{
    QString text;
    FWCAppendBundleVersion(text, QStringLiteral("/Library/Extensions/Ferrowall.kext"), QStringLiteral("4722"));
    FWCAppendBundleVersion(text, QStringLiteral("/Library/Ferrowall/Ferrowall Agent.app"), QString());
    FWCAppendBundleVersion(text, QStringLiteral("/Applications/") + QString(50, u'x') + QStringLiteral(".app"),
                           QStringLiteral("1"));
    const QStringList lines = text.split(u'\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QString(10, u' ') + QStringLiteral("/Library/Extensions/Ferrowall.kext: 4722"));
    EXPECT_EQ(lines[1], QString(25, u' ') + QStringLiteral("Ferrowall Agent.app: not installed"));
    EXPECT_EQ(lines[2], QString(50, u'x') + QStringLiteral(".app: 1"));
    EXPECT_EQ(lines[0].indexOf(u':'), lines[1].indexOf(u':'));
}

TEST(DiagnosticsTexts, UptimeByCalendar)
{
    const auto at = [](const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"2024-01-31T10:00:00Z", "2024-03-01T12:34:00Z", "1months 1days 2hours 34minutes"},
        {"2024-03-01T12:00:00Z", "2024-03-01T12:01:30Z", "0months 0days 0hours 1minutes"},
        {"2023-03-01T00:00:00Z", "2024-03-01T00:00:00Z", "12months 0days 0hours 0minutes"},
        {"2024-03-01T00:00:00Z", "2024-03-01T00:00:00Z", "0months 0days 0hours 0minutes"},
        {"2024-03-02T00:00:00Z", "2024-03-01T00:00:00Z", "0months 0days 0hours 0minutes"},
    };
    for (const auto& [boot, now, expected] : cases)
        EXPECT_EQ(FWCDiagnosticsUptime(at(boot), at(now)), QString::fromLatin1(expected)) << boot << " " << now;
}

// --- The report ----------------------------------------------------------------------------------------------

const QByteArray kReportSecret = "5ec7e7-d0-n0t-1eak-5ec7e7";

// A daemon session with a profile, a rule in it, a suggestion and a failure to script.
class ReportDaemon : public NullDaemonSession {
public:
    NS::Ref<FWProfile> profile;
    std::vector<FWRuleRef> rules;
    bool failRules = false;
    std::vector<quint32> options;

    NS::Ref<FWProfile> activeProfile() override { return profile; }
    QVariantList modelObjectsOfClassNamed(QString className, quint32 option) override
    {
        options.push_back(option);
        QVariantList out;
        if (className == QLatin1String("FWProfile")) {
            out << NS::wrap(profile);
        } else {
            if (failRules)
                NS::Exception::raise(QStringLiteral("NSPortTimeoutException"), QStringLiteral("connection timed out"));
            for (const auto& rule : rules)
                out << NS::wrap(rule);
        }
        return out;
    }
    QVariantList modelObjectsForIdentifiers(NS::Ref<NS::Set> ids) override
    {
        if (ids->count() == 1 && NS::unwrap<FWModelObjectIdentifier>(ids->anyObject())->isEqual(profile->modelObjectID().get()))
            return {NS::wrap(profile)};
        return {};
    }
};

// Reads as the administrator would (the files are the test's own) and records what it was asked for.
class RecordingReader : public FWCDiagnosticsPrivilegedReader {
public:
    QStringList* asked;
    QStringList extraNames;
    std::optional<QByteArray> readFile(const QString& path) override
    {
        asked->append(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    std::optional<QStringList> listFolder(const QString& path) override
    {
        asked->append(QStringLiteral("ls ") + path);
        if (!QFileInfo(path).isDir())
            return std::nullopt;
        return QDir(path).entryList(QDir::Files, QDir::Name) + extraNames;
    }
};

QMap<QString, QByteArray> readZip(const QString& path)
{
    QMap<QString, QByteArray> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK) {
        archive_read_free(a);
        return entries;
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        QByteArray data;
        char buffer[4096];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            data.append(buffer, n);
        entries.insert(QString::fromUtf8(archive_entry_pathname(entry)), data);
    }
    archive_read_free(a);
    return entries;
}

class DiagnosticsReport : public Texts {
protected:
    void SetUp() override
    {
        Texts::SetUp();
        home = NS::Paths::homeDirectory();
        put("/Library/Logs/FerrowallDaemon.log", "daemon started\n");
        put("/etc/hosts", "127.0.0.1 localhost\n");
        put("/System/Library/Extensions/AppleKextExcludeList.kext/Contents/Info.plist", "<plist/>\n");
        put("/var/log/system.log", logWith(30, {12}));
        // Keys of the programs: never part of a report.
        put("/Library/Ferrowall/Ferrowall.settings", "CommandArgumentKey = " + kReportSecret + "\n");
        put("/var/run/ferrowall/session.secret", kReportSecret);
        putHome("Library/Logs/FerrowallAgent.log", "agent log\n");
        putHome("Library/Logs/OtherApp.log", "not ours\n");
        for (int day = 1; day <= 12; ++day)
            putHome(QStringLiteral("Library/Logs/DiagnosticReports/Ferrowall Agent_2024-01-%1.crash")
                        .arg(day, 2, 10, QLatin1Char('0')),
                    "crash\n");
        put("/Library/Logs/DiagnosticReports/Kernel-2024-01-01.panic", "panic\n");

        daemon = std::make_shared<ReportDaemon>();
        daemon->profile = NS::make<FWProfile>();
        daemon->profile->setName(QStringLiteral("Work"));
        daemon->profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(7, 1));
        auto inProfile = curlRule();
        inProfile->setProfileModelObjectID(daemon->profile->modelObjectID());
        auto suggestion = curlRule();
        suggestion->setProcessPath(QStringLiteral("/usr/bin/suggested"));
        suggestion->setOrigin(FWRuleOrigin(11));
        daemon->rules = {inProfile, suggestion};

        sources.acquireRights = [this](const QString& prompt) {
            prompts << prompt;
            return grant ? std::make_shared<FWAuthorization>() : nullptr;
        };
        sources.openPrivilegedReader = [this]() -> std::unique_ptr<FWCDiagnosticsPrivilegedReader> {
            ++readersOpened;
            if (!rootGranted)
                return nullptr;
            auto reader = std::make_unique<RecordingReader>();
            reader->asked = &asked;
            reader->extraNames = extraNames;
            return reader;
        };
        sources.daemon = [this] { return daemon; };
        sources.runKextstat = [this](const QString& output) {
            QFile file(output);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
            file.write("Index Refs Address Name\n    1    0 0x0 io.quorv.Ferrowall\n");
            return kextstatStatus;
        };
        sources.systemValue = [](const QString& name) { return QStringLiteral("value of ") + name; };
        sources.bootTime = [] { return 1709287200.0; };                                   // 2024-03-01 10:00 UTC
        sources.now = [] { return QDateTime::fromSecsSinceEpoch(1709296440, QTimeZone::utc()); }; // 12:34
        sources.bundleInfo = [] { return QStringLiteral("{ CFBundleVersion = 4722; }"); };
        sources.bundleVersion = [](const QString& path) {
            // Only what the installer installs has a version: the extension and the daemon's bundle here.
            const bool installed = path.endsWith(QLatin1String(".kext")) || path == FWInstalledDaemonPath();
            return installed ? QStringLiteral("4722") : QString();
        };
        sources.runAlert = [this](const FWCDiagnosticsAlert& alert) {
            alerts << alert.messageKey;
            if (!alert.informativeArgument.isEmpty())
                alerts << alert.informativeArgument;
            return alert.messageKey.contains(QLatin1String("Start")) ? startAnswer : 0;
        };
        sources.showProgress = [this](bool shown) { progress << shown; };
        sources.reveal = [this](const QString& path) { revealed << path; };
    }

    void put(const char* systemPath, const QByteArray& data) { put(QString::fromLatin1(systemPath), data); }
    void put(const QString& systemPath, const QByteArray& data)
    {
        const QString path = NS::Paths::resolve(systemPath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    void putHome(const QString& relative, const QByteArray& data) { put(home + QLatin1Char('/') + relative, data); }

    QString folder() const { return FWCDiagnosticsReportFolder(); }
    QString archive() const { return FWCDiagnosticsArchivePath(); }
    QString inZip(const char* name) const { return QStringLiteral("Ferrowall Diagnostics/") + QString::fromLatin1(name); }

    QString home;
    std::shared_ptr<ReportDaemon> daemon;
    FWCDiagnosticsSources sources;
    bool grant = true;
    bool rootGranted = true;
    int startAnswer = 0;
    int kextstatStatus = 0;
    int readersOpened = 0;
    QStringList extraNames;
    QStringList prompts, asked, alerts, revealed;
    QList<bool> progress;
};

TEST_F(DiagnosticsReport, ZipHoldsTheFolderAndItsFiles)
{
    ASSERT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::Made);

    const QMap<QString, QByteArray> zip = readZip(archive());
    ASSERT_FALSE(zip.isEmpty());
    for (const QString& name : zip.keys())
        EXPECT_TRUE(name.startsWith(QLatin1String("Ferrowall Diagnostics/"))) << name.toStdString();
    EXPECT_TRUE(zip.contains(QStringLiteral("Ferrowall Diagnostics/")));
    for (const char* name : {"FWRulesProfiles.txt", "FerrowallDaemon.log", "hosts", "KextExcludeList.plist",
                             "FWsystem.log", "kextstat.txt", "systeminfo.txt", "BundleVersions.txt",
                             "FerrowallAgent.log", "Kernel-2024-01-01.panic"})
        EXPECT_TRUE(zip.contains(inZip(name))) << name;
    EXPECT_FALSE(zip.contains(inZip("OtherApp.log")));
    EXPECT_FALSE(zip.contains(inZip("copyFilesException.txt")));
    int crashes = 0;
    for (const QString& name : zip.keys())
        crashes += name.contains(QLatin1String("Ferrowall Agent_"));
    EXPECT_EQ(crashes, 10);
    EXPECT_FALSE(zip.contains(inZip("Ferrowall Agent_2024-01-02.crash")));
    EXPECT_TRUE(zip.contains(inZip("Ferrowall Agent_2024-01-12.crash")));

    const QString rules = QString::fromUtf8(zip.value(inZip("FWRulesProfiles.txt")));
    EXPECT_TRUE(rules.startsWith(QStringLiteral("Current UserID: %1\nActive Profile: %2\n")
                                     .arg(getuid())
                                     .arg(daemon->profile->description())));
    EXPECT_TRUE(rules.contains(QLatin1Char('\n') + daemon->profile->description() + QLatin1Char('\n')));
    EXPECT_TRUE(rules.contains(FWCDiagnosticsRuleRecord(*daemon->rules[0], daemon->profile->description()) +
                               QStringLiteral("\n\n")));
    EXPECT_FALSE(rules.contains(QLatin1String("/usr/bin/suggested"))); // suggestions stay out
    EXPECT_EQ(daemon->options, (std::vector<quint32>{4, 6}));

    EXPECT_EQ(zip.value(inZip("FWsystem.log")), excerpt(logWith(30, {12}), {"=", "7-18"}).toUtf8());
    EXPECT_EQ(zip.value(inZip("FerrowallDaemon.log")), QByteArray("daemon started\n"));
    EXPECT_TRUE(zip.value(inZip("kextstat.txt")).contains("io.quorv.Ferrowall"));
    const QByteArray info = zip.value(inZip("systeminfo.txt"));
    EXPECT_TRUE(info.startsWith("\n           now: 2024-03-01 12:34:00 +0000"
                                "\n        uptime: 0months 0days 2hours 34minutes"
                                "\n kernelVersion: value of kern.version"))
        << info.toStdString();
    EXPECT_TRUE(info.contains("\n\nFWBundleInfo: { CFBundleVersion = 4722; }"));
    EXPECT_FALSE(info.contains("kextstat return status"));
    EXPECT_TRUE(zip.value(inZip("BundleVersions.txt")).startsWith("Installed Bundles:\n\n          /Library/Extensions/Ferrowall.kext: 4722\n"));
    EXPECT_TRUE(zip.value(inZip("BundleVersions.txt")).contains(" fwd.bundle: 4722\n"))
        << zip.value(inZip("BundleVersions.txt")).toStdString();

    // The folder is gone; the user saw progress, then the finished alert, then the archive.
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_EQ(progress, (QList<bool>{true, false}));
    EXPECT_EQ(alerts, (QStringList{"_diagnosticsReportStartAlertMessageText", "_diagnosticsReportFinishedAlertMessageText"}));
    EXPECT_EQ(revealed, QStringList{archive()});
    EXPECT_EQ(prompts, QStringList{"_authorizationPanelMessage"});
}

TEST_F(DiagnosticsReport, StandardUnzipOpensIt)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        GTEST_SKIP() << "no unzip on this machine";
    ASSERT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::Made);
    QProcess test;
    test.start(unzip, {QStringLiteral("-t"), archive()});
    ASSERT_TRUE(test.waitForFinished(-1));
    EXPECT_EQ(test.exitCode(), 0) << test.readAll().toStdString();
    QProcess list;
    list.start(unzip, {QStringLiteral("-Z1"), archive()});
    ASSERT_TRUE(list.waitForFinished(-1));
    EXPECT_TRUE(list.readAllStandardOutput().contains("Ferrowall Diagnostics/FWRulesProfiles.txt"));
}

TEST_F(DiagnosticsReport, HoldsNoSecretAndReadsOnlyItsOwnPaths)
{
    // A listing that names something outside its folder (a planted name) is not followed.
    // From the user's report folder it names a file of the home folders' parent; copied, it would land in
    // the system's settings folder.
    const QString planted = QStringLiteral("../../../../Library/Ferrowall/keys.panic");
    put(QDir::cleanPath(home + QStringLiteral("/Library/Logs/DiagnosticReports/") + planted), kReportSecret);
    const QString landing = QDir::cleanPath(folder() + QLatin1Char('/') + planted);
    put(landing, "left alone");
    extraNames << planted << QStringLiteral("..") << QStringLiteral("Ferrowall\nx.panic");
    ASSERT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::Made);
    QFile landed(landing);
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), QByteArray("left alone"));
    const QMap<QString, QByteArray> zip = readZip(archive());
    ASSERT_FALSE(zip.isEmpty());
    for (auto it = zip.cbegin(); it != zip.cend(); ++it)
        EXPECT_FALSE(it.value().contains(kReportSecret)) << it.key().toStdString();
    for (const QString& path : asked) {
        EXPECT_FALSE(path.contains(QLatin1String("Ferrowall.settings"))) << path.toStdString();
        EXPECT_FALSE(path.contains(QLatin1String("/var/run/"))) << path.toStdString();
    }
    // Nothing was written outside the report's folder by the planted names.
    EXPECT_EQ(QDir(home + QStringLiteral("/Desktop")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"Ferrowall Diagnostics.zip"});
}

TEST_F(DiagnosticsReport, RefusedRightsLeaveAMessageAndNothingWritten)
{
    struct Case {
        const char* what;
        bool grant;
        bool root;
    };
    for (const Case& c : {Case{"rights refused", false, true}, Case{"root shell refused", true, false}}) {
        grant = c.grant;
        rootGranted = c.root;
        alerts.clear();
        EXPECT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::NotAuthorized) << c.what;
        EXPECT_EQ(alerts, (QStringList{"_diagnosticsReportStartAlertMessageText",
                                       "_diagnosticsReportNotAuthorizedMessageText"}))
            << c.what;
        EXPECT_FALSE(QFileInfo::exists(archive())) << c.what;
        EXPECT_FALSE(QFileInfo::exists(folder())) << c.what;
        EXPECT_TRUE(asked.isEmpty()) << c.what;
        EXPECT_TRUE(progress.isEmpty()) << c.what;
    }
    EXPECT_EQ(readersOpened, 1); // not even tried without the rights
}

TEST_F(DiagnosticsReport, PolkitRefusalThroughTheDefaultRoute)
{
    // The app's own route: the administrator right for the reading tool, asked through the backend.
    auto backend = std::make_shared<FWScriptedAuthorizationBackend>();
    backend->copyAnswer = FWAuthorizationDenied;
    FWSetAuthorizationBackend(backend);
    sources.acquireRights = nullptr;
    EXPECT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::NotAuthorized);
    FWSetAuthorizationBackend(nullptr);
    ASSERT_EQ(backend->requests.size(), 1);
    ASSERT_FALSE(backend->requests[0].rights.isEmpty());
    EXPECT_EQ(backend->requests[0].rights[0].name, QString::fromLatin1(FWAuthorizationAdminRight));
    EXPECT_EQ(backend->requests[0].rights[0].value, QByteArray("/bin/cat"));
    EXPECT_EQ(readersOpened, 0);
    EXPECT_FALSE(QFileInfo::exists(archive()));
    EXPECT_TRUE(alerts.contains(QStringLiteral("_diagnosticsReportNotAuthorizedMessageText")));
}

TEST_F(DiagnosticsReport, CancelAsksForNothing)
{
    startAnswer = 1;
    EXPECT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::Cancelled);
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(readersOpened, 0);
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(DiagnosticsReport, FailuresOfPartsAreWrittenIntoTheReport)
{
    daemon->failRules = true;
    kextstatStatus = 3;
    ASSERT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::Made);
    const QMap<QString, QByteArray> zip = readZip(archive());
    EXPECT_TRUE(zip.value(inZip("FWRulesProfiles.txt"))
                    .endsWith("\nException while trying to access rules data: connection timed out\n"));
    EXPECT_TRUE(zip.value(inZip("systeminfo.txt")).startsWith("'\nkextstat return status 3\n\n           now: "));
}

TEST_F(DiagnosticsReport, WithoutADaemonTheRestIsMade)
{
    sources.daemon = [] { return NS::Ref<FWDaemonProtocol>(); };
    ASSERT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::Made);
    const QMap<QString, QByteArray> zip = readZip(archive());
    EXPECT_EQ(zip.value(inZip("FWRulesProfiles.txt")),
              QStringLiteral("Current UserID: %1\nActive Profile: none\n").arg(getuid()).toUtf8());
    EXPECT_TRUE(zip.contains(inZip("FWsystem.log")));
}

// Nothing of the user's is ever deleted or replaced: a name that is taken (the folder's or the archive's,
// by a folder, a file or a link) gets the first free name beside it, and whatever stood there stays.
TEST_F(DiagnosticsReport, ATakenNameGetsAFreeNameBesideItAndNothingOfTheUsersIsTouched)
{
    const QString desktop = home + QStringLiteral("/Desktop");
    putHome(QStringLiteral("Desktop/Ferrowall Diagnostics/my notes.txt"), "the user's notes");
    putHome(QStringLiteral("Desktop/Ferrowall Diagnostics/FWsystem.log"), "the user's own log");
    putHome(QStringLiteral("Desktop/Ferrowall Diagnostics 2.zip"), "the user's zip");
    const QString target = NS::Paths::resolve(QStringLiteral("/elsewhere"));
    put("/elsewhere/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(target, desktop + QStringLiteral("/Ferrowall Diagnostics 3")));
    QDir().mkpath(desktop + QStringLiteral("/Ferrowall Diagnostics 4.zip"));

    ASSERT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::Made);
    const QString made = desktop + QStringLiteral("/Ferrowall Diagnostics 5.zip");
    EXPECT_EQ(revealed, QStringList{made});
    const QMap<QString, QByteArray> zip = readZip(made);
    EXPECT_TRUE(zip.contains(QStringLiteral("Ferrowall Diagnostics 5/FWRulesProfiles.txt")));

    EXPECT_EQ(QDir(desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
              (QStringList{"Ferrowall Diagnostics", "Ferrowall Diagnostics 2.zip", "Ferrowall Diagnostics 3",
                           "Ferrowall Diagnostics 4.zip", "Ferrowall Diagnostics 5.zip"}));
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<gone>");
    };
    EXPECT_EQ(contents(folder() + QStringLiteral("/my notes.txt")), QByteArray("the user's notes"));
    EXPECT_EQ(contents(folder() + QStringLiteral("/FWsystem.log")), QByteArray("the user's own log"));
    EXPECT_EQ(contents(desktop + QStringLiteral("/Ferrowall Diagnostics 2.zip")), QByteArray("the user's zip"));
    EXPECT_TRUE(QFileInfo(desktop + QStringLiteral("/Ferrowall Diagnostics 3")).isSymLink());
    EXPECT_EQ(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"keep.txt"});
    EXPECT_TRUE(QFileInfo(desktop + QStringLiteral("/Ferrowall Diagnostics 4.zip")).isDir());
}

// A full disk: the archive cannot be written, the user hears why, nothing is left of it, and what was on the
// desktop before stays.
TEST_F(DiagnosticsReport, AnArchiveThatCannotBeWrittenLeavesNoPartOfIt)
{
    const QString desktop = home + QStringLiteral("/Desktop");
    fwtest::SmallFileSystem disk(desktop, 64);
    if (!disk.permitted())
        GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(disk.mounted());
    putHome(QStringLiteral("Desktop/Ferrowall Diagnostics.zip"), "an earlier report");
    disk.fill();
    EXPECT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::ArchiveFailed);
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts[1], QStringLiteral("_diagnosticsReportZippingFailedMessageText"));
    EXPECT_FALSE(alerts[2].isEmpty()); // the reason
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(QDir(desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{".filler", "Ferrowall Diagnostics.zip"}));
    QFile earlier(desktop + QStringLiteral("/Ferrowall Diagnostics.zip"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("an earlier report"));
    EXPECT_EQ(progress, (QList<bool>{true, false}));
}

TEST_F(DiagnosticsReport, WithoutADesktopFolderNothingIsWritten)
{
    // A file where the desktop folder belongs: no report folder can be made.
    putHome(QStringLiteral("Desktop"), "not a folder");
    EXPECT_EQ(FWCCreateDiagnosticsReport(sources), FWCDiagnosticsOutcome::NoFolder);
    EXPECT_TRUE(alerts.contains(QStringLiteral("_diagnosticsReportFailedMessageText")));
    QFile desktop(home + QStringLiteral("/Desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    EXPECT_EQ(desktop.readAll(), QByteArray("not a folder"));
}

TEST_F(DiagnosticsReport, ShellReaderPassesPathsAsDataNotCommands)
{
    // Under a private root the privileged shell runs as the user; the command lines are the real ones.
    const QString odd = NS::Paths::resolve(QStringLiteral("/var/log/odd $(touch pwned) \"x\"; `touch pwned2`.log"));
    put(odd, "odd contents");
    auto reader = FWCMakeShellPrivilegedReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readFile(odd), std::optional<QByteArray>("odd contents"));
    EXPECT_EQ(reader->readFile(odd + QStringLiteral(".missing")), std::nullopt);
    const auto names = reader->listFolder(QFileInfo(odd).path());
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->contains(QFileInfo(odd).fileName()));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(odd).path() + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned2")));
}

TEST_F(DiagnosticsReport, ProgressWindowWithoutAMainWindowIsCentredOnTheOrigin)
{
    NS::Application::sharedApplication();
    FWCShowDiagnosticsProgress(true);
    const auto window = FWCDiagnosticsProgressWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame().size.width, 200);
    EXPECT_EQ(window->frame().size.height, 50);
    // Without a main window the centre is the origin, which would leave three quarters of the window off
    // the screen: shown, all of it lies on the work area, in its corner at the origin.
    const auto screen = NS::Screen::mainScreen();
    ASSERT_TRUE(screen);
    const NS::Rect area = screen->visibleFrame();
    EXPECT_TRUE(NS::NSContainsRect(area, window->frame()));
    EXPECT_EQ(window->frame().origin.x, std::max(-100.0, NS::NSMinX(area)));
    EXPECT_EQ(window->frame().origin.y, std::max(-25.0, NS::NSMinY(area)));
    FWCShowDiagnosticsProgress(false);
    EXPECT_FALSE(FWCDiagnosticsProgressWindow());
}

} // namespace
