// The kernel rule tables the daemon writes: block headers (identifiers, users, directions, ports, keys),
// numbering by precedence, loopback copies, which rules are in force, and a round trip through the kernel
// extension's own upload parser and look-up for seeded random rule sets, checked against a plain evaluator
// of the rules' precedence.

#include "FWDKernelRuleTables.h"
#include "FWDSettings.h"
#include "FWRuleDaemonExtensions.h"

#include "FWDUserDefaults.h"

#include "../../FWKernelExtension/tests/RuleTablesFixture.h"

#include "FWIPAddress.h"
#include "FWRemoteEndpoint.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <QtEndian>

#include <random>

namespace {

template <class T> T at(const QByteArray& buffer, qsizetype offset)
{
    T value;
    std::memcpy(&value, buffer.constData() + offset, sizeof value);
    return qFromLittleEndian(value);
}

struct Block {
    quint64 base, version;
    quint32 count, priority, user;
    quint16 firstPort, lastPort, protocol;
    quint8 flags, action;
    quint16 blockFlags;
    QByteArray via, path;
    QList<QPair<QString, QString>> ranges; // first, last as display strings
    quint8 family = 0;
};

QString addressText(const QByteArray& buffer, qsizetype offset, quint8 family)
{
    if (family == 2) {
        const quint32 host = at<quint32>(buffer, offset);
        const quint32 network = qToBigEndian(host);
        return FWIPAddress::addressWithAddressFamily(2, &network)->displayString();
    }
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uchar(buffer[offset + 15 - i]);
    return FWIPAddress::addressWithAddressFamily(30, bytes)->displayString();
}

// Reads the blocks back (independently of the writer's code).
QList<Block> parse(const QByteArray& buffer)
{
    QList<Block> blocks;
    qsizetype p = 0;
    while (p + 48 <= buffer.size()) {
        Block b;
        b.base = at<quint64>(buffer, p);
        b.version = at<quint64>(buffer, p + 8);
        b.count = at<quint32>(buffer, p + 16);
        b.priority = at<quint32>(buffer, p + 20);
        b.user = at<quint32>(buffer, p + 24);
        b.firstPort = at<quint16>(buffer, p + 28);
        b.lastPort = at<quint16>(buffer, p + 30);
        b.protocol = at<quint16>(buffer, p + 32);
        b.flags = quint8(buffer[p + 34]);
        b.action = quint8(buffer[p + 36]);
        b.blockFlags = at<quint16>(buffer, p + 38);
        const quint16 pathLength = at<quint16>(buffer, p + 40), viaLength = at<quint16>(buffer, p + 42);
        if (viaLength) {
            b.via = buffer.mid(p + 44, viaLength);
            EXPECT_EQ(buffer[p + 44 + viaLength], '\0');
            b.path = buffer.mid(p + 44 + viaLength + 1, pathLength);
        } else {
            b.path = buffer.mid(p + 44, pathLength);
        }
        p += (pathLength + viaLength + 55) & ~7;
        for (quint32 i = 0; i < b.count; ++i, p += 36) {
            b.family = quint8(buffer[p + 32]);
            b.ranges.append({addressText(buffer, p, b.family), addressText(buffer, p + 16, b.family)});
        }
        blocks.append(b);
    }
    EXPECT_EQ(p, buffer.size()) << "trailing bytes";
    return blocks;
}

FWRuleRef makeRule(const FWRemoteEndpointRef& endpoint, std::optional<quint32> owner = 501u,
                   FWRuleFilterAction action = FWRuleFilterActionAllow, qint32 direction = FWRuleDirectionOutgoing)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(endpoint, direction);
    rule->setUserID(owner);
    rule->setAction(action);
    return rule;
}

FWRemoteEndpointRef addresses(const QString& text)
{
    return FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(text);
}

class FWDKernelRuleTablesTest : public FWKTest::RuleTablesFixture {
protected:
    void SetUp() override
    {
        FWKTest::RuleTablesFixture::SetUp();
        NS::Clock::useVirtualTime(800000000.0);
        FWDSettings::hooks() = {};
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray& global, const QByteArray& executable) {
            lastGlobal = global;
            lastExecutable = executable;
        };
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        FWDRuleUserDefaultsDidChange({{"SilentModeEnabled", {}}});
        FWDRuleSetSilentModeActionSuspended(false);
    }
    void TearDown() override
    {
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        FWDKernelTableSources::shared() = {};
        FWDRuleSetSilentModeActionSuspended(false);
        FWDRuleUserDefaultsDidChange({{"SilentModeEnabled", {}}});
        NS::Clock::useRealTime();
        FWKTest::RuleTablesFixture::TearDown();
    }

    FWRuleRef add(const FWRuleRef& rule)
    {
        store->addObjectWithNewIdentifier(rule);
        return rule;
    }

    QList<Block> uploadBlocks()
    {
        store->uploadKernelTables();
        return parse(lastGlobal) + parse(lastExecutable);
    }

    NS::Ref<FWDSettings> store;
    QByteArray lastGlobal, lastExecutable;
};

TEST_F(FWDKernelRuleTablesTest, HeadersCarryUsersDirectionsPortsAndKeys)
{
    struct Case {
        const char* name;
        std::function<void(FWRule&)> make;
        quint32 user;
        quint8 flags;
        quint16 firstPort, lastPort, protocol;
        QByteArray via, path;
        quint16 blockFlags;
        bool global;
    };
    const QString longPath = "/" + QString(1100, QLatin1Char('x'));
    const QList<Case> cases = {
        {"one user", [](FWRule&) {}, 501, 0x02 | 0x08, 0, 65535, 0, {}, {}, 0, true},
        {"all users", [](FWRule& r) { r.setUserID(std::nullopt); }, 0, 0x02 | 0x04 | 0x08, 0, 65535, 0, {}, {}, 0, true},
        {"system", [](FWRule& r) { r.setUserID(0u); }, 0, 0x02 | 0x08, 0, 65535, 0, {}, {}, 0, true},
        {"incoming", [](FWRule& r) { r.setDirection(FWRuleDirectionIncoming); }, 501, 0x01 | 0x08, 0, 65535, 0, {}, {},
         0, true},
        {"one port",
         [](FWRule& r) {
             r.setPortRange({80, 1});
             r.setProtocol(6);
         },
         501, 0x02 | 0x08, 80, 80, 6, {}, {}, 0, true},
        {"port range", [](FWRule& r) { r.setPortRange({1000, 1001}); }, 501, 0x0A, 1000, 2000, 0, {}, {}, 0, true},
        {"process", [](FWRule& r) { r.setProcessPath("/usr/bin/curl"); }, 501, 0x02, 0, 65535, 0, {}, "/usr/bin/curl",
         0, false},
        {"module",
         [](FWRule& r) {
             r.setProcessPath("/usr/bin/java");
             r.setModuleName("/opt/app.jar");
         },
         501, 0x02, 0, 65535, 0, {}, "/opt/app.jar", 0, false},
        {"via",
         [](FWRule& r) {
             r.setProcessPath("/usr/bin/curl");
             r.setViaProcessPath("/bin/sh");
         },
         501, 0x02, 0, 65535, 0, "/bin/sh", "/usr/bin/curl", 0x08, false},
        {"key too long", [&](FWRule& r) { r.setProcessPath(longPath); }, 501, 0x02 | 0x08, 0, 65535, 0, {}, {}, 0,
         false},
    };
    for (const Case& c : cases) {
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        FWRuleRef rule = makeRule(addresses("10.1.2.3"));
        c.make(*rule);
        add(rule);
        NS::LogCapture log;
        store->uploadKernelTables();
        const QList<Block> blocks = parse(c.global ? lastGlobal : lastExecutable);
        ASSERT_EQ(blocks.size(), 1) << c.name;
        EXPECT_TRUE(parse(c.global ? lastExecutable : lastGlobal).isEmpty()) << c.name;
        const Block& b = blocks[0];
        EXPECT_EQ(b.base, rule->modelObjectID()->baseIdentifier()) << c.name;
        EXPECT_EQ(b.version, rule->modelObjectID()->version()) << c.name;
        EXPECT_EQ(b.user, c.user) << c.name;
        EXPECT_EQ(b.flags, c.flags) << c.name;
        EXPECT_EQ(b.firstPort, c.firstPort) << c.name;
        EXPECT_EQ(b.lastPort, c.lastPort) << c.name;
        EXPECT_EQ(b.protocol, c.protocol) << c.name;
        EXPECT_EQ(b.action, 1) << c.name;
        EXPECT_EQ(b.via, c.via) << c.name;
        EXPECT_EQ(b.path, c.path) << c.name;
        EXPECT_EQ(b.blockFlags, c.blockFlags) << c.name;
        EXPECT_EQ(b.priority, 1u) << c.name;
        ASSERT_EQ(b.ranges.size(), 1) << c.name;
        EXPECT_EQ(b.ranges[0], (QPair<QString, QString>("10.1.2.3", "10.1.2.3"))) << c.name;
        EXPECT_EQ(log.contains("path 1101 bytes"), QString(c.name) == "key too long") << c.name;
    }
}

TEST_F(FWDKernelRuleTablesTest, RangesOfBothFamiliesAndTheSymbolicEndpoints)
{
    FWDKernelTableSources::shared().dnsServerAddresses = [] {
        return FWIPAddressSet::addressSetFromDisplayString("192.0.2.53, 2001:db8::53");
    };
    FWRuleRef mixed = add(makeRule(addresses("10.0.0.0/24, 2001:db8::/126")));
    FWRuleRef servers = add(makeRule(FWRemoteEndpoint::remoteEndpointDNSServers()));
    FWRuleRef local = add(makeRule(FWRemoteEndpoint::remoteEndpointLocalNetwork())); // no source: no addresses
    const QList<Block> blocks = uploadBlocks();
    QHash<quint64, Block> byRule;
    for (const Block& b : blocks)
        byRule.insert(b.base, b);
    ASSERT_EQ(byRule.size(), 2);
    EXPECT_EQ(byRule[mixed->modelObjectID()->baseIdentifier()].ranges,
              (QList<QPair<QString, QString>>{{"10.0.0.0", "10.0.0.255"}, {"2001:db8::", "2001:db8::3"}}));
    EXPECT_EQ(byRule[servers->modelObjectID()->baseIdentifier()].ranges,
              (QList<QPair<QString, QString>>{{"192.0.2.53", "192.0.2.53"}, {"2001:db8::53", "2001:db8::53"}}));
    EXPECT_EQ(servers->remoteEndpoint()->ipAddressSet()->displayString(), "192.0.2.53, 2001:db8::53");
    EXPECT_FALSE(byRule.contains(local->modelObjectID()->baseIdentifier()));
}

TEST_F(FWDKernelRuleTablesTest, EqualPrecedenceSharesANumberAndTheMostSpecificRuleGetsTheSmallest)
{
    FWRuleRef wide = add(makeRule(addresses("10.0.0.0/8")));
    FWRuleRef narrowA = add(makeRule(addresses("10.1.0.0/16")));
    narrowA->setPortRange({443, 1});
    FWRuleRef narrowB = add(makeRule(addresses("10.2.0.0/16")));
    narrowB->setPortRange({80, 1});
    ASSERT_EQ(narrowA->comparePriority(narrowB.get()), 0);
    ASSERT_LT(wide->comparePriority(narrowA.get()), 0);
    FWRuleRef deny = add(makeRule(addresses("10.1.0.0/16"), 501u, FWRuleFilterActionDeny));
    deny->setPortRange({443, 1});

    QHash<quint64, quint32> priority;
    for (const Block& b : uploadBlocks())
        priority.insert(b.base, b.priority);
    auto of = [&](const FWRuleRef& r) { return priority.value(r->modelObjectID()->baseIdentifier()); };
    EXPECT_EQ(of(wide), 4u);
    EXPECT_EQ(of(narrowA), 3u);
    EXPECT_EQ(of(narrowB), 3u);
    EXPECT_EQ(of(deny), 2u);
}

TEST_F(FWDKernelRuleTablesTest, AnOutgoingRuleForEverythingAlsoCoversLoopbackWithProtocol254)
{
    FWRuleRef everything = add(makeRule(FWRemoteEndpoint::remoteEndpointAny()));
    FWRuleRef incoming = add(makeRule(FWRemoteEndpoint::remoteEndpointAny(), 501u, FWRuleFilterActionAllow,
                                      FWRuleDirectionIncoming));
    FWRuleRef tcpOnly = add(makeRule(FWRemoteEndpoint::remoteEndpointAny()));
    tcpOnly->setProtocol(6);
    const QList<Block> blocks = uploadBlocks();
    ASSERT_EQ(blocks.size(), 4);
    int copies = 0;
    for (const Block& b : blocks) {
        if (b.protocol != 254)
            continue;
        ++copies;
        EXPECT_EQ(b.base, everything->modelObjectID()->baseIdentifier());
        QStringList firsts;
        for (const auto& range : b.ranges)
            firsts.append(range.first);
        EXPECT_TRUE(firsts.contains("127.0.0.1")) << firsts.join(",").toStdString();
        EXPECT_TRUE(firsts.contains("0.0.0.0")) << firsts.join(",").toStdString();
    }
    EXPECT_EQ(copies, 1);
}

TEST_F(FWDKernelRuleTablesTest, OnlyRulesInForceAreUploaded)
{
    const FWModelObjectIdentifierRef work = FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(900, 1);
    const FWModelObjectIdentifierRef home = FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(901, 1);
    FWRuleRef plain = add(makeRule(addresses("10.0.0.1")));
    FWRuleRef disabled = add(makeRule(addresses("10.0.0.2")));
    disabled->setDisabled(true);
    FWRuleRef informational = add(makeRule(addresses("10.0.0.3")));
    informational->setInformational(true);
    FWRuleRef atWork = add(makeRule(addresses("10.0.0.4")));
    atWork->setProfileModelObjectID(work);
    FWRuleRef atHome = add(makeRule(addresses("10.0.0.5")));
    atHome->setProfileModelObjectID(home);
    FWRuleRef silent = add(makeRule(addresses("10.0.0.6"), 501u, FWRuleFilterActionNone));
    silent->setOrigin(FWRuleOriginAutomaticSilentMode);
    FWRuleRef suggestion = add(makeRule(addresses("10.0.0.7"), 501u, FWRuleFilterActionNone));
    FWRuleRef unresolved = add(makeRule(FWRemoteEndpoint::remoteEndpointWithHostNames({"example.org"})));
    FWRuleRef noEndpoint = add(makeRule(addresses("10.0.0.8")));
    noEndpoint->setRemoteEndpoint(nullptr);

    auto uploaded = [&] {
        QMap<quint64, Block> result;
        for (const Block& b : uploadBlocks())
            result.insert(b.base, b);
        return result;
    };
    auto has = [](const QMap<quint64, Block>& blocks, const FWRuleRef& r) {
        return blocks.contains(r->modelObjectID()->baseIdentifier());
    };

    NS::LogCapture log;
    QMap<quint64, Block> blocks = uploaded();
    EXPECT_TRUE(log.contains("without remote endpoint"));
    EXPECT_EQ(blocks.keys(), QList<quint64>{plain->modelObjectID()->baseIdentifier()});

    store->setActiveProfileModelObjectIdentifier(work);
    store->globalDefaults().insert("SilentModeEnabled", true);
    store->globalDefaults().insert("SilentModeAction", 2);
    FWDRuleUserDefaultsDidChange({{"SilentModeAction", 2}});
    FWDKernelTableSources::shared().addressesForName = [](const QString&) {
        return FWIPAddressSet::addressSetFromDisplayString("198.51.100.7");
    };
    store->updateKernelTables(); // refreshes the host-name rule's addresses first
    blocks = uploaded();
    EXPECT_TRUE(has(blocks, plain));
    EXPECT_TRUE(has(blocks, atWork));
    EXPECT_FALSE(has(blocks, atHome));
    ASSERT_TRUE(has(blocks, silent));
    EXPECT_EQ(blocks[silent->modelObjectID()->baseIdentifier()].action, 2);
    EXPECT_EQ(blocks[silent->modelObjectID()->baseIdentifier()].flags & 0x04, 0x04); // any user
    EXPECT_FALSE(has(blocks, suggestion));
    EXPECT_TRUE(has(blocks, unresolved));
    EXPECT_FALSE(has(blocks, disabled));
    EXPECT_FALSE(has(blocks, informational));

    FWDRuleSetSilentModeActionSuspended(true);
    EXPECT_FALSE(has(uploaded(), silent));
}

TEST_F(FWDKernelRuleTablesTest, TheSilentModeActionIsCachedUntilItsPreferencesChange)
{
    FWRuleRef silent = add(makeRule(addresses("10.0.0.6"), 501u, FWRuleFilterActionNone));
    silent->setOrigin(FWRuleOriginAutomaticSilentMode);
    store->globalDefaults().insert("SilentModeEnabled", true);
    store->globalDefaults().insert("SilentModeAction", 1);
    auto action = [&] {
        const QList<Block> blocks = uploadBlocks();
        return blocks.isEmpty() ? -1 : int(blocks[0].action);
    };
    EXPECT_EQ(action(), 1);
    store->globalDefaults().insert("SilentModeAction", 2);
    EXPECT_EQ(action(), 1); // cached
    NS::NotificationCenter::defaultCenter().post(FWDUserDefaultsDidChangeNotification, nullptr,
                                                 QVariantMap{{"ShowMenuBarItem", true}});
    EXPECT_EQ(action(), 1); // an unrelated key keeps the cache
    NS::NotificationCenter::defaultCenter().post(FWDUserDefaultsDidChangeNotification, nullptr,
                                                 QVariantMap{{"SilentModeAction", 2}});
    EXPECT_EQ(action(), 2);
    store->globalDefaults().insert("SilentModeEnabled", false);
    FWDRuleUserDefaultsDidChange({{"SilentModeEnabled", false}});
    EXPECT_EQ(action(), -1);
}

TEST_F(FWDKernelRuleTablesTest, BuiltInRulesAndDecodedEndpoints)
{
    struct Case {
        FWRuleRef rule;
        NS::Ref<FWIPAddressSet> addresses;
        quint32 protocol;
    };
    for (qint32 direction : {FWRuleDirectionIncoming, FWRuleDirectionOutgoing}) {
        for (const Case& c : {Case{FWDBuiltInLoopbackRule(direction), FWIPAddressSet::loopbackAddresses(), 0},
                              Case{FWDBuiltInUDPZeroAddressRule(direction), FWIPAddressSet::zeroAddresses(), 17},
                              Case{FWDBuiltInTCPZeroAddressRule(direction), FWIPAddressSet::zeroAddresses(), 6}}) {
            EXPECT_EQ(c.rule->direction(), direction);
            EXPECT_TRUE(c.rule->isHidden() && c.rule->isApproved() && c.rule->isProtected());
            EXPECT_EQ(c.rule->userID(), std::optional<quint32>(0));
            EXPECT_EQ(c.rule->factoryID(), 1u);
            EXPECT_EQ(c.rule->action(), FWRuleFilterActionAllow);
            EXPECT_EQ(c.rule->protocol(), c.protocol);
            EXPECT_TRUE(c.rule->remoteEndpoint()->ipAddressSet()->isEqual(c.addresses.get()));
            EXPECT_FALSE(FWDIsTransient(c.rule.get()));
        }
    }

    FWRemoteEndpointRef derived = FWRemoteEndpoint::remoteEndpointDNSServers();
    derived->setIpAddressSet(FWIPAddressSet::addressSetFromDisplayString("192.0.2.53"));
    FWDCleanUpDecodedEndpoint(derived.get());
    EXPECT_FALSE(derived->ipAddressSet());
    FWRemoteEndpointRef own = addresses("10.0.0.1");
    FWDCleanUpDecodedEndpoint(own.get());
    EXPECT_TRUE(own->ipAddressSet());
    NS::LogCapture log;
    own->setIpAddressSet(nullptr);
    FWDCleanUpDecodedEndpoint(own.get());
    EXPECT_TRUE(log.contains("without addresses"));
}

// --- Round trip through the kernel's parser ---------------------------------------------------------------------

struct Connection {
    QString executable; // empty: a process no rule names
    QString address;
    quint16 port;
    quint16 protocol;
    bool outgoing;
    quint32 uid;
};

QString keyOf(const FWRule* rule) { return rule->moduleName().isNull() ? rule->processPath() : rule->moduleName(); }

NS::Ref<FWIPAddressSet> addressesOf(const FWRule* rule)
{
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    if (endpoint->type() == FWRemoteEndpointTypeAny)
        return FWIPAddressSet::anyAddressesWithoutLoopbackAndZeroAddresses();
    if (endpoint->type() == FWRemoteEndpointTypeMulticast)
        return FWIPAddressSet::multicastAddresses();
    return endpoint->ipAddressSet();
}

bool applies(const FWRule* rule, const Connection& c)
{
    if (!rule->matchesAllApps() && keyOf(rule) != c.executable)
        return false;
    if (rule->direction() != (c.outgoing ? FWRuleDirectionOutgoing : FWRuleDirectionIncoming))
        return false;
    const NS::Range ports = rule->portRange();
    if (c.port < ports.location || c.port > ports.location + ports.length - 1)
        return false;
    if (rule->protocol() != 0 && rule->protocol() != c.protocol)
        return false;
    const bool systemAccount = c.uid == 0xFFFFFFFE || c.uid == 0xFFFFFFFF || (c.uid < 500 && c.uid != 201);
    const bool anyUser = !rule->userID() || (rule->action() == FWRuleFilterActionNone && rule->suggestionType() == 3);
    if (!anyUser && *rule->userID() != (systemAccount ? 0 : c.uid))
        return false;
    return addressesOf(rule)->containsAddress(FWIPAddress::addressFromDisplayString(c.address).get());
}

// The rules in force with their loopback copies, in the order the store enumerates them, sorted by
// precedence; the decision is the most specific rule that applies, and any rule the precedence finds equal
// to it (adjacent in the sorted order) that also applies is as good.
QList<FWRuleRef> acceptableDecisions(const QList<FWRuleRef>& sorted, const Connection& c)
{
    for (qsizetype i = sorted.size() - 1; i >= 0; --i) {
        if (!applies(sorted[i].get(), c))
            continue;
        qsizetype low = i, high = i;
        while (low > 0 && sorted[low - 1]->comparePriority(sorted[low].get()) == 0)
            --low;
        while (high + 1 < sorted.size() && sorted[high]->comparePriority(sorted[high + 1].get()) == 0)
            ++high;
        QList<FWRuleRef> result;
        for (qsizetype j = low; j <= high; ++j)
            if (applies(sorted[j].get(), c))
                result.append(sorted[j]);
        return result;
    }
    return {};
}

TEST_F(FWDKernelRuleTablesTest, TheKernelDecidesSeededRandomRuleSetsAsTheirPrecedenceSays)
{
    const QStringList executables = {"/usr/bin/alpha", "/usr/bin/beta", "/opt/app.jar"};
    const FWModelObjectIdentifierRef active = FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(700, 1);
    const FWModelObjectIdentifierRef inactive = FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(701, 1);

    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        store->setActiveProfileModelObjectIdentifier(active);
        store->globalDefaults().insert("SilentModeEnabled", true);
        store->globalDefaults().insert("SilentModeAction", 1 + pick(2));
        FWDRuleUserDefaultsDidChange({{"SilentModeEnabled", true}});

        auto ipv4 = [&] { return QStringLiteral("10.0.%1.%2").arg(pick(4)).arg(pick(256)); };
        auto ipv6 = [&] { return QStringLiteral("fd00::%1").arg(pick(1024), 0, 16); };
        for (int i = 0; i < 80; ++i) {
            FWRemoteEndpointRef endpoint;
            switch (pick(10)) {
            case 0:
            case 1:
                endpoint = FWRemoteEndpoint::remoteEndpointAny();
                break;
            case 2:
                endpoint = FWRemoteEndpoint::remoteEndpointMulticast();
                break;
            case 3:
            case 4: {
                QString a = ipv6(), b = ipv6();
                endpoint = addresses(a + "-" + (FWIPAddress::addressFromDisplayString(a)->compare(
                                                    FWIPAddress::addressFromDisplayString(b).get()) > 0
                                                    ? a
                                                    : b));
                break;
            }
            default: {
                QStringList items;
                for (int n = 1 + pick(3); n > 0; --n)
                    items.append(pick(2) ? ipv4() : QStringLiteral("10.0.%1.0/%2").arg(pick(4)).arg(24 + pick(8)));
                endpoint = addresses(items.join(","));
            }
            }
            const std::optional<quint32> owners[] = {std::nullopt, 0u, 501u, 502u};
            FWRuleRef rule = makeRule(endpoint, owners[pick(4)], FWRuleFilterAction(1 + pick(3)),
                                      pick(3) ? FWRuleDirectionOutgoing : FWRuleDirectionIncoming);
            switch (pick(6)) {
            case 0:
                rule->setProcessPath(executables[0]);
                break;
            case 1:
                rule->setProcessPath(executables[1]);
                break;
            case 2:
                rule->setProcessPath("/usr/bin/java");
                rule->setModuleName(executables[2]);
                break;
            default:
                break;
            }
            switch (pick(5)) {
            case 0:
                rule->setPortRange({quint64(pick(2) ? 443 : 80), 1});
                break;
            case 1:
                rule->setPortRange({1000, 1001});
                break;
            case 2:
                rule->setPortRange({2000, 0xFFFF}); // reaches past the last port: cut at 65535
                break;
            default:
                break;
            }
            const quint32 protocols[] = {0, 0, 6, 17};
            rule->setProtocol(protocols[pick(4)]);
            if (pick(10) == 0)
                rule->setDisabled(true);
            if (pick(20) == 0)
                rule->setInformational(true);
            if (pick(8) == 0)
                rule->setProfileModelObjectID(pick(2) ? active : inactive);
            if (pick(10) == 0) {
                rule->setAction(FWRuleFilterActionNone);
                rule->setOrigin(FWRuleOriginAutomaticSilentMode);
            }
            if (pick(12) == 0)
                rule->setOrigin(FWRuleOriginAutomaticLogin);
            add(rule);
        }
        store->uploadKernelTables();
        ASSERT_EQ(upload(std::vector<uint8_t>(lastGlobal.begin(), lastGlobal.end()),
                         std::vector<uint8_t>(lastExecutable.begin(), lastExecutable.end())),
                  KPI::kIOReturnSuccess);

        // The rules in force in the store's order, each outgoing rule for everything followed by its copy for
        // loopback and zero addresses (protocol 254), sorted by the model's order of precedence.
        QList<FWRuleRef> sorted;
        for (const auto& object : store->modelObjects()) {
            FWRuleRef rule = std::static_pointer_cast<FWRule>(object);
            if (FWDEffectiveAction(rule.get()) == 0)
                continue;
            sorted.append(rule);
            if (rule->remoteEndpoint()->type() == FWRemoteEndpointTypeAny && rule->protocol() == 0 &&
                rule->portRange() == NS::Range{0, 65536} && rule->direction() == FWRuleDirectionOutgoing) {
                FWRuleRef copy = std::static_pointer_cast<FWRule>(rule->copy());
                copy->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSet(
                    FWIPAddressSet::loopbackAddressesAndZeroAddresses()));
                copy->setProtocol(254);
                sorted.append(copy);
            }
        }
        FWRule::sortRulesByPriority(sorted);

        const QString fixedAddresses[] = {"127.0.0.1", "0.0.0.0", "224.0.0.251", "8.8.8.8", "ff02::fb", "::1"};
        const quint16 ports[] = {80, 443, 1500, 5000, 22, 65535};
        const quint16 protocols[] = {6, 17, 254, 1};
        const quint32 uids[] = {0, 501, 502, 300, 201, 0xFFFFFFFE};
        int matched = 0;
        for (int i = 0; i < 400; ++i) {
            Connection c;
            c.executable = pick(4) == 0 ? QString() : executables[pick(3)];
            const int kind = pick(8);
            c.address = kind < 4 ? ipv4() : kind < 6 ? ipv6() : fixedAddresses[pick(6)];
            c.port = ports[pick(6)];
            c.protocol = protocols[pick(4)];
            c.outgoing = pick(3) != 0;
            c.uid = uids[pick(6)];
            const std::string context = QStringLiteral("%1 %2:%3 proto %4 %5 uid %6")
                                            .arg(c.executable, c.address)
                                            .arg(c.port)
                                            .arg(c.protocol)
                                            .arg(c.outgoing ? "out" : "in")
                                            .arg(c.uid)
                                            .toStdString();

            const uint32_t direction = c.outgoing ? kFWKDirectionConnectOut : kFWKDirectionConnectIn;
            const FWKTest::Match m =
                c.executable.isEmpty()
                    ? global(c.address.toStdString(), c.port, c.protocol, direction, c.uid)
                    : executable(c.executable.toStdString(), c.address.toStdString(), c.port, c.protocol, direction,
                                 c.uid);

            const QList<FWRuleRef> acceptable = acceptableDecisions(sorted, c);
            ASSERT_EQ(m.matched, !acceptable.isEmpty()) << context;
            if (!m.matched)
                continue;
            ++matched;
            bool found = false;
            for (const FWRuleRef& rule : acceptable) {
                if (rule->modelObjectID()->baseIdentifier() == m.rule.baseIdentifier &&
                    rule->modelObjectID()->version() == m.rule.version && FWDEffectiveAction(rule.get()) == m.action) {
                    found = true;
                    break;
                }
            }
            EXPECT_TRUE(found) << context << " kernel chose " << m.rule.baseIdentifier << " action " << int(m.action)
                               << ", precedence chose " << acceptable[0]->description().toStdString();
        }
        EXPECT_GT(matched, 50) << "the generated connections hardly meet the rules";
    }
}

} // namespace

// The daemon as fwd wires it (uploads coalesced per pass, an executable's tables replaced alone where a change
// touches only them) against the real extension: after runs of single inserts, updates, deletes and answered
// alerts, some of whose replacements the kernel refuses, every probed connection is decided as after a whole
// upload of the same store, numbered from scratch.
class FWDKernelTableReplacementTest : public FWDKernelRuleTablesTest {
protected:
    void SetUp() override
    {
        FWDKernelRuleTablesTest::SetUp();
        FWDSettings::hooks().coalesceUploads = true;
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray& global, const QByteArray& executable) {
            ++wholeUploads;
            ASSERT_EQ(upload(std::vector<uint8_t>(global.begin(), global.end()),
                             std::vector<uint8_t>(executable.begin(), executable.end())),
                      KPI::kIOReturnSuccess);
        };
        FWDSettings::hooks().replaceRuleTables = [this](const std::optional<QByteArray>& global,
                                                        const QByteArray& keys, const QByteArray& blocks) {
            std::vector<uint8_t> list(keys.begin(), keys.end());
            if (std::exchange(spoilNextReplacement, false)) {
                list.push_back(0); // a key of length 0: the kernel refuses the whole replacement
                list.push_back(0);
                ++refused;
            }
            std::optional<std::vector<uint8_t>> globalBuffer;
            if (global) {
                globalBuffer.emplace(global->begin(), global->end());
                ++globalReplacements;
            }
            if (replace(list, std::vector<uint8_t>(blocks.begin(), blocks.end()), globalBuffer) !=
                KPI::kIOReturnSuccess)
                NS::raise(QStringLiteral("FWKextUploadRuleTablesException"), ": %d", int(KPI::kIOReturnBadArgument));
            ++replacements;
        };
    }

    FWRuleRef randomRule(std::mt19937& random)
    {
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        FWRemoteEndpointRef endpoint;
        switch (pick(8)) {
        case 0:
            endpoint = FWRemoteEndpoint::remoteEndpointAny();
            break;
        case 1:
            endpoint = addresses(QStringLiteral("fd00::%1-fd00::ffff").arg(pick(1024), 0, 16));
            break;
        default:
            endpoint = addresses(pick(2) ? QStringLiteral("10.0.%1.%2").arg(pick(4)).arg(pick(256))
                                         : QStringLiteral("10.0.%1.0/%2").arg(pick(4)).arg(24 + pick(8)));
        }
        // No system rules here: with rules of one user, of the system and of every user, the order of
        // precedence can run in a circle, and where it does a whole sort's order is an accident of the sort.
        const std::optional<quint32> owners[] = {std::nullopt, 501u, 502u};
        FWRuleRef rule = makeRule(endpoint, owners[pick(3)], FWRuleFilterAction(1 + pick(3)),
                                  pick(3) ? FWRuleDirectionOutgoing : FWRuleDirectionIncoming);
        switch (pick(7)) {
        case 0:
        case 1:
            rule->setProcessPath(QStringLiteral("/usr/bin/alpha"));
            break;
        case 2:
            rule->setProcessPath(QStringLiteral("/usr/bin/ALPHA")); // the kernel's record for alpha too
            break;
        case 3:
            rule->setProcessPath(QStringLiteral("/usr/bin/beta"));
            break;
        case 4:
            rule->setProcessPath(QStringLiteral("/usr/bin/java"));
            rule->setModuleName(QStringLiteral("/opt/app.jar"));
            break;
        default:
            break; // every application
        }
        if (pick(3) == 0)
            rule->setPortRange({quint64(pick(2) ? 443 : 80), 1});
        const quint32 protocols[] = {0, 0, 6, 17};
        rule->setProtocol(protocols[pick(4)]);
        if (pick(10) == 0)
            rule->setDisabled(true);
        return rule;
    }

    // Every probed connection's decision: matched, action, rule identifier.
    QList<QString> decisions()
    {
        QList<QString> seen;
        for (const char* key : {"", "/usr/bin/alpha", "/usr/bin/beta", "/opt/app.jar"})
            for (const char* address : {"10.0.0.1", "10.0.1.7", "10.0.2.200", "10.0.3.9", "8.8.8.8", "127.0.0.1",
                                        "fd00::5", "fd00::3ff"})
                for (quint16 port : {80, 443})
                    for (quint16 protocol : {6, 17, 254})
                        for (bool outgoing : {true, false})
                            for (quint32 uid : {0u, 501u, 502u}) {
                                const uint32_t direction = outgoing ? kFWKDirectionConnectOut : kFWKDirectionConnectIn;
                                const FWKTest::Match m = *key ? executable(key, address, port, protocol, direction, uid)
                                                              : global(address, port, protocol, direction, uid);
                                seen.append(QStringLiteral("%1 %2:%3/%4 %5 uid %6 -> %7 %8 %9.%10")
                                                .arg(key, address)
                                                .arg(port)
                                                .arg(protocol)
                                                .arg(outgoing ? "out" : "in")
                                                .arg(uid)
                                                .arg(m.matched)
                                                .arg(m.action)
                                                .arg(m.rule.baseIdentifier)
                                                .arg(m.rule.version));
                            }
        return seen;
    }

    QList<FWRuleRef> storedRules() const
    {
        QList<FWRuleRef> rules;
        for (const auto& object : store->modelObjects())
            if (object->isKindOfClass(FWRule::classInfo()))
                rules.append(std::static_pointer_cast<FWRule>(object));
        return rules;
    }

    int wholeUploads = 0;
    int replacements = 0;
    int globalReplacements = 0;
    int refused = 0;
    bool spoilNextReplacement = false;
};

TEST_F(FWDKernelTableReplacementTest, SingleChangesLeaveTheKernelDecidingAsAWholeUploadDoes)
{
    enum Change { Insert, Update, Delete, AnsweredAlert };
    for (unsigned seed : {21u, 22u, 23u, 24u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        for (int i = 0; i < 40; ++i)
            add(randomRule(random));
        store->updateKernelTables();
        store->uploadPendingKernelTables();
        wholeUploads = replacements = globalReplacements = refused = 0;

        for (int step = 1; step <= 120; ++step) {
            const QList<FWRuleRef> rules = storedRules();
            const FWRuleRef some = rules[qsizetype(random() % unsigned(rules.size()))];
            spoilNextReplacement = step % 9 == 0;
            const int before = wholeUploads;
            switch (Change(random() % 4)) {
            case Insert:
                store->insertModelObjects({randomRule(random)}, nullptr);
                break;
            case Update: {
                FWRuleRef changed = std::static_pointer_cast<FWRule>(some->copy());
                changed->setAction(changed->action() == FWRuleFilterActionAllow ? FWRuleFilterActionDeny
                                                                                 : FWRuleFilterActionAllow);
                if (random() % 2)
                    changed->setPortRange({quint64(random() % 2 ? 443 : 80), 1});
                store->updateModelObjects({changed}, nullptr);
                break;
            }
            case Delete:
                store->deleteModelObjects({some->modelObjectID()}, nullptr);
                break;
            case AnsweredAlert:
                store->addRule(randomRule(random), 0, 0, nullptr);
                break;
            }
            store->uploadPendingKernelTables(); // the end of the run loop's pass
            EXPECT_FALSE(store->kernelUploadPending());
            if (step % 9 == 0 && !spoilNextReplacement) // a replacement was tried and refused
                EXPECT_EQ(wholeUploads, before + 1) << "a refused replacement is followed by a whole upload";
            if (step % 15 != 0)
                continue;
            const QList<QString> kept = decisions();
            const FWDKernelRuleTableBuffers whole = FWDBuildKernelRuleTables(storedRules());
            ASSERT_EQ(upload(std::vector<uint8_t>(whole.global.begin(), whole.global.end()),
                             std::vector<uint8_t>(whole.perExecutable.begin(), whole.perExecutable.end())),
                      KPI::kIOReturnSuccess);
            const QList<QString> reference = decisions();
            for (qsizetype i = 0; i < kept.size(); ++i)
                ASSERT_EQ(kept[i], reference[i]) << "step " << step;
            // The kernel holds what this test uploaded: the store must send everything again.
            store->updateKernelTables();
            store->uploadPendingKernelTables();
        }
        EXPECT_GT(replacements, 60) << "a change replaces the tables it touches alone";
        EXPECT_GT(globalReplacements, 15) << "changes of global rules replace the global tables alone";
        EXPECT_GT(refused, 5);
        EXPECT_LT(wholeUploads, 30) << "only refusals and the checks upload everything";
    }
}
