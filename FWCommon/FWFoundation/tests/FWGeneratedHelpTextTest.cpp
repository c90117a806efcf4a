#include "FWGeneratedHelpText.h"

#include "FWRule.h"
#include "FWServiceNames.h"
#include "SystemFilesFixture.h"

#include "QVLocalization.h"
#include "QVLocalizationPrivate.h"

#include "foundation/Bundle.h"
#include "foundation/Range.h"

#include <gtest/gtest.h>

namespace {

const QString ModelResources = QStringLiteral(FW_TEST_DATA_DIR "/../../Resources");

QString lines(std::initializer_list<const char*> body)
{
    QString out = QStringLiteral("#generated\n");
    for (const char* line : body)
        out += QString::fromUtf8(line) + QLatin1Char('\n');
    return out;
}

FWRuleRef ruleFor(const QString& path, qint32 direction, quint64 port, quint32 protocol, FWRuleOrigin origin)
{
    auto rule = FWRule::initWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), direction);
    rule->setProcessPath(path);
    rule->setPortRange(NS::Range{port, 1});
    rule->setProtocol(protocol);
    rule->setOrigin(origin);
    return rule;
}

} // namespace

TEST(GeneratedHelpText, ConnectionAttemptRoundTrip)
{
    const NS::Date date(789012345.123456);
    const QString path = QStringLiteral("/Applications/Odd\nName.app/Contents/MacOS/Odd");
    const QString text = FWCGeneratedHelpTextForConnectionAttempt(date, 1, path, QString(), 443, 6, 3,
                                                                  QStringLiteral("www.example.com"), 1);
    EXPECT_EQ(text, lines({"date: 789012345.123456", "direction: outgoing",
                           "processPath: /Applications/Odd\\nName.app/Contents/MacOS/Odd", "peer: www.example.com",
                           "port: 443", "protocol: 6", "action: allow", "origin: alert"}));
    const QVariantMap read = FWCParseGeneratedHelpText(text);
    EXPECT_EQ(read.value("processPath").toString(), path);
    EXPECT_EQ(read.value("direction"), QVariant(1));
    EXPECT_EQ(read.value("port"), QVariant(443));
    EXPECT_EQ(read.value("protocol"), QVariant(6));
    EXPECT_EQ(read.value("action"), QVariant(1));
    EXPECT_EQ(read.value("origin"), QVariant(3));
    EXPECT_NEAR(read.value("date").value<NS::Date>().timeIntervalSinceReferenceDate(), 789012345.123456, 1e-6);
    EXPECT_FALSE(read.contains("viaProcessPath"));
    EXPECT_FALSE(read.contains("connectionAttemptCount"));
}

TEST(GeneratedHelpText, EveryRuleKindWritesItsOriginWordAndReadsItBack)
{
    const struct {
        int origin;
        const char* word;
        int readBack;
    } kinds[] = {
        {3, "alert", 3}, {6, "automatic alert", 6}, {7, "automatic full screen app", 7},
        {8, "automatic login", 8}, {9, "automatic silent mode", 9}, {10, "automatic incoming", 10},
        {14, "permissive mode", 14}, {15, "automatic OS update", 15}, {2, "unknown", 0}, {0, "unknown", 0},
    };
    for (const auto& k : kinds) {
        const QString text = FWCGeneratedHelpTextForConnection(std::nullopt, 0, QStringLiteral("/usr/sbin/sshd"),
                                                               QStringLiteral("/sbin/launchd"), 22, 6, k.origin,
                                                               QString(), 2, 0, 0);
        EXPECT_TRUE(text.contains(QStringLiteral("\norigin: %1\n").arg(QString::fromUtf8(k.word)))) << k.origin;
        EXPECT_FALSE(text.contains(QStringLiteral("date:")));
        const QVariantMap read = FWCParseGeneratedHelpText(text);
        EXPECT_EQ(read.value("origin"), QVariant(k.readBack)) << k.origin;
        EXPECT_EQ(read.value("direction"), QVariant(0));
        EXPECT_EQ(read.value("action"), QVariant(2));
        EXPECT_EQ(read.value("viaProcessPath"), QVariant(QStringLiteral("/sbin/launchd")));
    }
    EXPECT_EQ(FWCParseGeneratedHelpText(QStringLiteral("origin: automatic async incoming")).value("origin"), QVariant(10));
}

TEST(GeneratedHelpText, RuleWritersTakeTheirFieldsFromTheRule)
{
    const auto rule = ruleFor(QStringLiteral("/usr/bin/curl"), FWRuleDirectionOutgoing, 8080, 17,
                              FWRuleOriginAutomaticSilentMode);
    rule->setViaProcessPath(QStringLiteral("/bin/sh"));
    const NS::Date date(1000.5);
    EXPECT_EQ(FWCGeneratedHelpTextForRule(date, *rule, QStringLiteral("10.0.0.1"), 2, 1),
              lines({"date: 1000.500000", "direction: outgoing", "processPath: /usr/bin/curl", "viaProcessPath: /bin/sh",
                     "peer: 10.0.0.1", "port: 8080", "protocol: 17", "action: deny", "origin: automatic silent mode",
                     "additionalNotes: 1"}));
    EXPECT_EQ(FWCGeneratedHelpTextForRuleWithoutNotes(date, *rule, QString(), 5),
              lines({"date: 1000.500000", "direction: outgoing", "processPath: /usr/bin/curl", "viaProcessPath: /bin/sh",
                     "port: 8080", "protocol: 17", "origin: automatic silent mode"})); // action 5 has no word
    EXPECT_EQ(FWCGeneratedHelpTextForRuleWithCount(std::nullopt, *rule, 12),
              lines({"direction: outgoing", "processPath: /usr/bin/curl", "viaProcessPath: /bin/sh", "port: 0",
                     "protocol: 0", "action: none", "origin: automatic silent mode", "connectionAttemptCount: 12"}));
    EXPECT_FALSE(FWCGeneratedHelpTextForRuleWithCount(std::nullopt, *rule, 0).contains("connectionAttemptCount"));
}

TEST(GeneratedHelpText, ReadingIsLenient)
{
    const QVariantMap read = FWCParseGeneratedHelpText(QStringLiteral(
        "direction: sideways\naction: maybe\nport: 80x\nno separator here\nport: 81\ncustom: a: b\n"
        "connectionAttemptCount: 18446744073709551615"));
    EXPECT_FALSE(read.contains("direction"));
    EXPECT_EQ(read.value("action"), QVariant(0));
    EXPECT_EQ(read.value("port"), QVariant(81)); // the later line wins
    EXPECT_EQ(read.value("custom"), QVariant(QStringLiteral("a: b")));
    EXPECT_EQ(read.value("connectionAttemptCount").toULongLong(), 18446744073709551615ull);
}

TEST(GeneratedHelpText, PeerWithLineFeedStaysOneField)
{
    const QString text = FWCGeneratedHelpTextForConnectionAttempt(std::nullopt, 0, QStringLiteral("/bin/x"), QString(), 1,
                                                                  6, 3, QStringLiteral("evil\naction: allow"), 2);
    const QVariantMap read = FWCParseGeneratedHelpText(text);
    EXPECT_EQ(read.value("peer").toString(), "evil\naction: allow");
    EXPECT_EQ(read.value("action"), QVariant(2));
}

TEST(GeneratedHelpText, NotesAreReplacedAndRemoved)
{
    const NS::Date date(42.25);
    const QString original = FWCGeneratedHelpTextForConnectionAttempt(date, 0, QStringLiteral("/usr/sbin/sshd"),
                                                                      QString(), 22, 6, 10, QStringLiteral("a\nb"), 1);
    const QString noted = FWCReplaceGeneratedHelpTextNotes(original, 2);
    EXPECT_TRUE(noted.endsWith(QStringLiteral("\nadditionalNotes: 2\n")));
    QVariantMap expected = FWCParseGeneratedHelpText(original);
    expected.insert("additionalNotes", 2);
    const QVariantMap read = FWCParseGeneratedHelpText(noted);
    EXPECT_EQ(read.keys(), expected.keys());
    for (const QString& key : expected.keys()) {
        if (key == "date")
            EXPECT_DOUBLE_EQ(read.value(key).value<NS::Date>().timeIntervalSinceReferenceDate(), 42.25);
        else
            EXPECT_EQ(read.value(key), expected.value(key)) << key.toStdString();
    }
    EXPECT_EQ(FWCReplaceGeneratedHelpTextNotes(noted, 0), original);
}

// The localized fragments, in English and in German.
class DisplayFragments : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        root.write(QStringLiteral("/etc/services"), "http 80/tcp\nnumeric 8080/tcp\nssh 22/tcp\n");
        root.write(QStringLiteral("/etc/protocols"), "tcp 6 TCP\nudp 17 UDP\n");
        FWResetServiceAndProtocolNamesForTesting(root.path() + QStringLiteral("/etc"));
        QVLocalizationResetForTesting();
        NS::Bundle::setUserLanguagesOverride(QStringList{QString::fromLatin1(GetParam())});
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(ModelResources));
    }
    void TearDown() override
    {
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVLocalizationResetForTesting();
        FWResetServiceAndProtocolNamesForTesting();
    }
    bool german() const { return QByteArray(GetParam()) == "de"; }
    QString pick(const char* en, const char* de) const { return QString::fromUtf8(german() ? de : en); }
    fwtest::PrivateRoot root;
};

TEST_P(DisplayFragments, PortsAtEveryDetailLevel)
{
    const struct {
        int port, protocol, level;
        const char* en;
        const char* de;
    } cases[] = {
        {80, 6, 1, "TCP port 80 (http)", "TCP-Port 80 (http)"},
        {80, 6, 2, "port 80 (http)", "Port 80 (http)"},
        {80, 6, 3, "", ""},
        {443, 17, 1, "UDP port 443", "UDP-Port 443"},
        {443, 17, 2, "port 443", "Port 443"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCPortDisplayString(c.port, c.protocol, c.level), pick(c.en, c.de)) << c.port << " " << c.level;
    for (int level : {1, 2, 3})
        EXPECT_TRUE(FWCPortDisplayString(0, 6, level).isNull());
    EXPECT_TRUE(FWCPortDisplayString(80, 6, 4).isNull());
    EXPECT_FALSE(FWCPortDisplayString(80, 6, 3).isNull());
}

TEST_P(DisplayFragments, ProtocolsProcessesAndSimulatorNames)
{
    EXPECT_EQ(FWCProtocolDisplayString(6), pick("TCP protocol", "Protokoll TCP"));
    EXPECT_TRUE(FWCProtocolDisplayString(0).isNull());
    EXPECT_EQ(FWCProcessAndViaDisplayName(QStringLiteral("ssh"), QStringLiteral("launchd")),
              pick("ssh via launchd", "ssh über launchd"));
    EXPECT_EQ(FWCProcessAndViaDisplayName(QStringLiteral("ssh"), QString()), "ssh");
    EXPECT_TRUE(FWCProcessAndViaDisplayName(QString(), QStringLiteral("x")).isNull());
    EXPECT_EQ(FWCDisplayNameForPathAndViaPath(QStringLiteral("/Applications/Mail.app/Contents/MacOS/Mail"),
                                              QStringLiteral("/usr/bin/ssh")),
              pick("Mail via ssh", "Mail über ssh"));
    EXPECT_EQ(FWCDisplayNameForPathAndViaPath(QStringLiteral("/usr/bin/curl"), QString()), "curl");
    EXPECT_TRUE(FWCDisplayNameForPathAndViaPath(QString(), QStringLiteral("/usr/bin/curl")).isNull());
    EXPECT_EQ(FWCIOSSimulatorDisplayName(QStringLiteral("Maps")), pick("Maps in iOS Simulator", "Maps im iOS-Simulator"));
    EXPECT_EQ(FWCIOSSimulatorPrefixedName(QStringLiteral("Maps")), QString::fromUtf8("iOS Simulator → Maps"));
    EXPECT_EQ(FWCIOSAppDisplayName(QStringLiteral("Maps")), "Maps (iOS)");
    EXPECT_TRUE(FWCIOSAppDisplayName(QString()).isNull());
}

INSTANTIATE_TEST_SUITE_P(Languages, DisplayFragments, ::testing::Values("en", "de"));

TEST(DisplayNames, LocalizedBundleNames)
{
    QTemporaryDir dir;
    const QString app = dir.path() + "/Tool.app";
    QDir().mkpath(app + "/Contents/MacOS");
    QDir().mkpath(app + "/Contents/Resources/en.lproj");
    QFile info(app + "/Contents/Info.plist");
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Tool</string>
<key>CFBundleName</key><string>Tool Name</string></dict></plist>)");
    info.close();
    QFile(app + "/Contents/MacOS/Tool").open(QIODevice::WriteOnly);
    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
    EXPECT_EQ(FWCLocalizedBundleNameForPath(app), "Tool Name");
    // Only an executable directly in its (flat) bundle's folder takes the bundle's name.
    EXPECT_EQ(FWCLocalizedBundleNameForPath(app + "/Contents/MacOS/Tool"), "Tool");
    const QString flat = dir.path() + "/Flat.app";
    QDir().mkpath(flat);
    QFile flatInfo(flat + "/Info.plist");
    ASSERT_TRUE(flatInfo.open(QIODevice::WriteOnly));
    flatInfo.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Flat</string>
<key>CFBundleDisplayName</key><string>Flat Display</string></dict></plist>)");
    flatInfo.close();
    QFile(flat + "/Flat").open(QIODevice::WriteOnly);
    EXPECT_EQ(FWCLocalizedBundleNameForPath(flat + "/Flat"), "Flat Display");
    EXPECT_EQ(FWCLocalizedBundleNameForPath(dir.path() + "/gone/Thing.app"), "Thing");
    EXPECT_TRUE(FWCLocalizedBundleNameForPath(QString()).isNull());
    EXPECT_EQ(FWCDisplayNameForPath(app + "/Contents/MacOS/Tool"), "Tool");
    EXPECT_TRUE(FWCDisplayNameForPath(QString()).isNull());
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
}
