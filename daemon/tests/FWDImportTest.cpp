// Import of configurations of the previous major version: conversion of its rules and the tidying of an
// imported configuration.

#include "ConfigurationTestSupport.h"

#include "FWDConfigurationArchive.h"
#include "FWDUserDefaults.h"
#include "Rule.h"

#include "FWIPAddressRange.h"
#include "FWIPAddressSet.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/Values.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>

namespace {

QByteArray entry(quint8 family, const char* address, quint32 maskOrPrefix)
{
    QByteArray e(Rule::AddressEntrySize, '\0');
    e[0] = char(family);
    if (family == 2) {
        in_addr a{}, m{};
        inet_pton(AF_INET, address, &a);
        m.s_addr = htonl(maskOrPrefix);
        std::memcpy(e.data() + 4, &m, 4);
        std::memcpy(e.data() + 8, &a, 4);
    } else if (family == 30) {
        in6_addr a{};
        inet_pton(AF_INET6, address, &a);
        e[4] = char(maskOrPrefix);
        std::memcpy(e.data() + 8, &a, 16);
    }
    return e;
}

NS::Ref<Rule> legacy(quint32 handle, const QString& path, quint16 type = 0, QByteArray entries = entry(0, nullptr, 0))
{
    auto r = NS::make<Rule>();
    r->handle = handle;
    r->path = path;
    r->type = type;
    r->addrList = entries;
    r->addrCount = quint16(entries.size() / Rule::AddressEntrySize);
    r->allow = true;
    r->uid = 501;
    return r;
}

// Writes objects in the layout of the previous version's main file (format 299, rules under "ruleSet").
class LegacySettingsWriter : public NS::Object {
public:
    qint32 version = 299;
    QVariantList rules;
    QVariantMap multiUserDefaults;
    QVariantMap globalDefaults;
    const NS::ClassInfo& classForCoder() const override { return FWDConfiguration::classInfo(); }
    void encodeWithCoder(NS::Coder& coder) const override
    {
        coder.encodeInt32(version, QStringLiteral("version"));
        coder.encodeInt32(0, QStringLiteral("configVersion"));
        coder.encodeObject(multiUserDefaults, QStringLiteral("multiUserDefaults"));
        coder.encodeObject(globalDefaults, QStringLiteral("globalDefaults"));
        coder.encodeObject(rules, QStringLiteral("ruleSet"));
    }
};

class ImportTest : public ConfigurationFixture {
protected:
    void writeLegacyMainFile(const LegacySettingsWriter& writer)
    {
        const QString file = env().previousConfigurationFilePath;
        QDir().mkpath(QFileInfo(file).absolutePath());
        const QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(NS::make<LegacySettingsWriter>(writer)));
        ASSERT_FALSE(archive.isEmpty());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        f.write(FWDConfigurationDigest(archive, st.st_ino, true) + archive);
    }
};

TEST_F(ImportTest, LegacyRulesConvertFieldByField)
{
    struct Case {
        const char* name;
        std::function<void(Rule&)> setUp;
        std::function<void(const FWRule&)> check;
    };
    const Case cases[] = {
        {"one port", [](Rule& r) { r.port = 80; },
         [](const FWRule& r) { EXPECT_EQ(r.portRange(), (NS::Range{80, 1})); }},
        {"all ports", [](Rule&) {}, [](const FWRule& r) { EXPECT_EQ(r.portRange(), (NS::Range{0, 65536})); }},
        {"port range", [](Rule& r) { r.port = 80; r.port_max = 90; },
         [](const FWRule& r) { EXPECT_EQ(r.portRange(), (NS::Range{80, 11})); }},
        {"any address", [](Rule&) {},
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeAny); EXPECT_EQ(r.lifetime(), FWRuleLifetimePermanent); }},
        {"temporary", [](Rule& r) { r.type |= Rule::TypeTemporary; },
         [](const FWRule& r) { EXPECT_EQ(r.lifetime(), FWRuleLifetimeUntilQuit); }},
        {"all users", [](Rule& r) { r.uid = Rule::AllUsersUID; }, [](const FWRule& r) { EXPECT_FALSE(r.userID()); }},
        {"system account", [](Rule& r) { r.uid = 300; }, [](const FWRule& r) { EXPECT_EQ(r.userID(), std::optional<quint32>(0)); }},
        {"login user 201", [](Rule& r) { r.uid = 201; }, [](const FWRule& r) { EXPECT_EQ(r.userID(), std::optional<quint32>(201)); }},
        {"DNS servers", [](Rule& r) { r.dnsName = QStringLiteral("@dns-servers@"); r.addrList.clear(); r.addrCount = 0; },
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeDNSServers); }},
        {"domain", [](Rule& r) { r.dnsName = QStringLiteral("example.com"); r.type |= Rule::TypeDomain; r.addrList.clear(); r.addrCount = 0; },
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeDomain); EXPECT_EQ(r.lifetime(), FWRuleLifetimePermanent); }},
        {"host name without stored addresses stays permanent",
         [](Rule& r) { r.dnsName = QStringLiteral("example.com"); r.addrList.clear(); r.addrCount = 0; },
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeHostname); EXPECT_EQ(r.lifetime(), FWRuleLifetimePermanent); }},
        {"deny hidden from the monitor stays deny", [](Rule& r) { r.allow = false; r.type |= Rule::TypeHideFromMonitor; },
         [](const FWRule& r) { EXPECT_EQ(r.action(), FWRuleFilterActionDeny); EXPECT_EQ(r.monitor(), FWRuleMonitorActionHide); }},
        {"IPv4 network", [](Rule& r) { r.addrList = entry(2, "10.0.0.0", 0xFF000000); },
         [](const FWRule& r) {
             ASSERT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeIPRange);
             EXPECT_EQ(r.remoteEndpoint()->ipAddressSet()->displayString(), QStringLiteral("10.0.0.0-10.255.255.255"));
         }},
        {"IPv6 prefix", [](Rule& r) { r.addrList = entry(30, "2001:db8::", 32); },
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeIPRange); }},
        {"multicast", [](Rule& r) { r.addrList = entry(2, "224.0.0.0", 0xF0000000); },
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeMulticast); }},
        {"bonjour", [](Rule& r) { r.addrList = entry(2, "169.254.0.0", 0xFFFF0000); },
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeBonjour); }},
        {"local network", [](Rule& r) { r.type |= Rule::TypeLocalNetwork; },
         [](const FWRule& r) { EXPECT_EQ(r.remoteEndpoint()->type(), FWRemoteEndpointTypeLocalNetwork); }},
        {"flags and identity", [](Rule& r) { r.type |= Rule::TypeProtected | Rule::TypeApproved | Rule::TypeHidden; r.isDisabled = true; r.version = 42; r.note = QStringLiteral("mine"); },
         [](const FWRule& r) {
             EXPECT_EQ(r.flags(), 0x1 | 0x2 | 0x4 | 0x8);
             EXPECT_EQ(r.factoryID(), 42u);
             EXPECT_EQ(r.customHelpText(), QStringLiteral("mine"));
             EXPECT_EQ(r.modelObjectID()->baseIdentifier(), 7u);
             EXPECT_EQ(r.modelObjectID()->version(), 1u);
             EXPECT_EQ(r.origin(), FWRuleOriginFW2Import);
             EXPECT_EQ(r.direction(), FWRuleDirectionOutgoing);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NS::Ref<Rule> r = legacy(7, QStringLiteral("/Applications/Mail.app/Contents/MacOS/Mail"));
        c.setUp(*r);
        r->addrCount = quint16(r->addrList.size() / Rule::AddressEntrySize);
        QString failure;
        FWRuleRef rule = FWRuleInitWithFW2LegacyRule(*r, &failure);
        ASSERT_TRUE(rule) << failure.toStdString();
        c.check(*rule);
    }
}

TEST_F(ImportTest, ContradictingOrIncompleteLegacyRulesAreLeftOut)
{
    struct Case {
        const char* name;
        std::function<void(Rule&)> setUp;
        const char* failure;
    };
    const Case cases[] = {
        {"local network with a host name", [](Rule& r) { r.dnsName = QStringLiteral("a.example"); r.type |= Rule::TypeLocalNetwork; }, "old 2 / new 4"},
        {"local network and broadcast", [](Rule& r) { r.type |= Rule::TypeLocalNetwork | Rule::TypeBroadcast; }, "old 4 / new 10"},
        {"any address with a domain", [](Rule& r) { r.dnsName = QStringLiteral("a.example"); r.type |= Rule::TypeDomain | Rule::TypeAnyAddress; }, "old 3 / new 0"},
        {"address range without addresses", [](Rule& r) { r.addrList.clear(); }, "without addresses"},
        {"unknown family", [](Rule& r) { r.addrList = entry(7, nullptr, 0); }, "family 7"},
        {"list shorter than its count", [](Rule& r) { r.addrList = entry(2, "10.0.0.1", 0xFFFFFFFF); r.addrCount = 2; r.addrListUsable = false; }, "does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NS::Ref<Rule> r = legacy(9, QStringLiteral("/usr/bin/x"));
        c.setUp(*r);
        if (r->addrListUsable)
            r->addrCount = quint16(r->addrList.size() / Rule::AddressEntrySize);
        QString failure;
        EXPECT_FALSE(FWRuleInitWithFW2LegacyRule(*r, &failure));
        EXPECT_TRUE(failure.contains(QLatin1String(c.failure))) << failure.toStdString();
    }
}

TEST_F(ImportTest, AnOlderMainFileIsImportedAndTidied)
{
    LegacySettingsWriter writer;
    auto add = [&](const NS::Ref<Rule>& r) { writer.rules.append(NS::wrap(r)); };
    add(legacy(1, QStringLiteral("/Applications/Mail.app/Contents/MacOS/Mail")));
    NS::Ref<Rule> temporary = legacy(2, QStringLiteral("/usr/bin/curl"), Rule::TypeTemporary);
    add(temporary);
    add(legacy(3, QStringLiteral("/usr/bin/locked"), Rule::TypeProtected));
    NS::Ref<Rule> notify501 = legacy(4, QStringLiteral("/usr/sbin/notifyd"));
    add(notify501);
    NS::Ref<Rule> notify502 = legacy(5, QStringLiteral("/usr/sbin/notifyd"));
    notify502->uid = 502;
    add(notify502);
    NS::Ref<Rule> nobody = legacy(6, QStringLiteral("/usr/bin/nobody"));
    nobody->uid = 4294967295u;
    add(nobody);
    add(legacy(7, QStringLiteral("/usr/bin/broken"), 0, entry(7, nullptr, 0)));
    NS::Ref<Rule> countMismatch = legacy(8, QStringLiteral("/usr/bin/short"), 0, entry(2, "10.0.0.1", 0xFFFFFFFF));
    countMismatch->addrCount = 3;
    add(countMismatch);
    writer.version = 299;
    writer.globalDefaults = {{QStringLiteral("PreventEditing"), true}};
    writer.multiUserDefaults = {{QStringLiteral("300"), QVariantMap{{FWDMonitorEnabled, 1}, {QStringLiteral("Kept"), 1}}},
                                {QStringLiteral("501"), QVariantMap{{FWDMonitorEnabled, 0}}}};
    writeLegacyMainFile(writer);

    NS::LogCapture log;
    NS::Ref<FWDConfiguration> loaded = FWDLoadSharedSettings();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(alerts.empty()) << NS::describe(alerts.front().information).toStdString() << log.messages().join(QLatin1Char('\n')).toStdString();
    QStringList kept;
    for (const FWRuleRef& r : loaded->storedRules())
        kept << QStringLiteral("%1:%2").arg(r->processPath()).arg(r->userID() ? qint64(*r->userID()) : -1);
    kept.sort();
    // uid 4294967295 of the older version means no login user: its rule becomes a system rule.
    EXPECT_EQ(kept, (QStringList{QStringLiteral("/Applications/Mail.app/Contents/MacOS/Mail:501"),
                                 QStringLiteral("/usr/bin/nobody:0"), QStringLiteral("/usr/sbin/notifyd:0")}));
    EXPECT_TRUE(log.contains(QStringLiteral("FAILED with:")));
    // Preferences: ported, and the monitor setting of system accounts dropped.
    EXPECT_EQ(loaded->globalDefaultsValue().value(FWDAllowRuleAndProfileEditing).toBool(), false);
    EXPECT_FALSE(loaded->multiUserDefaults().value(300).contains(FWDMonitorEnabled));
    EXPECT_TRUE(loaded->multiUserDefaults().value(300).contains(QStringLiteral("Kept")));
    EXPECT_TRUE(loaded->multiUserDefaults().value(501).contains(FWDMonitorEnabled));

    // The next save writes the current format, which loads without any conversion.
    ASSERT_TRUE(FWDWriteSettingsArchive(*loaded, mainPath()));
    NS::Ref<FWDConfiguration> again = FWDLoadSharedSettings();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->version(), FWDConfiguration::FormatVersion);
    EXPECT_EQ(again->storedRules().size(), 3);
}

TEST_F(ImportTest, AnImportedUserRuleForASystemProgramJoinsTheSystemRuleOnce)
{
    // The store already has the system program's rule for one user from an earlier import.
    FWRuleRef existing = makeRule(QStringLiteral("/usr/sbin/cupsd"), 501u);
    existing->setOrigin(FWRuleOriginFW2Import);
    existing->setLifetime(FWRuleLifetimePermanent);
    store->addObjectWithNewIdentifier(existing);

    auto imported = NS::make<FWDUserConfiguration>();
    FWRuleRef same = std::static_pointer_cast<FWRule>(existing->copy());
    same->setUserID(502u);
    imported->addObjectWithNewIdentifier(same);
    imported->cleanUpImportedRules(store.get());
    EXPECT_TRUE(imported->storedRules().isEmpty());
    ASSERT_EQ(store->storedRules().size(), 1);
    EXPECT_EQ(store->storedRules()[0]->userID(), std::optional<quint32>(0));
}

} // namespace
