#include "ModelTestSupport.h"
#include "RecordingCoder.h"
#include "FWError.h"
#include "FWRemoteEndpoint.h"
#include "FWRemoteEndpointDNS.h"
#include "QVNameprepExtensions.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"
#include "foundation/Set.h"

#include <gtest/gtest.h>

namespace {

NS::Ref<FWIPAddressSet> set(const char* text)
{
    return FWIPAddressSet::addressSetFromDisplayString(QString::fromLatin1(text));
}

NS::Ref<FWRemoteEndpoint> ips(const char* text) { return FWRemoteEndpoint::remoteEndpointWithIPAddressSet(set(text)); }

TEST(QVNameprepExtensions, LooseAndStrictNormalization)
{
    const struct {
        const char* input;
        const char* loose;
        const char* strict;
    } cases[] = {
        {"Example.COM", "example.com", "example.com"},
        {" ex ample.com\t", "example.com", "example.com"},
        {"exa\u200bmple.com\u0007", "example.com", "example.com"},    // format and control characters
        {"\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com", "example.com", "example.com"}, // full-width letters
        {"\ufb01le.example", "file.example", "file.example"},           // the ligature decomposes (KC)
        {"my_host!.example", "my_host!.example", "myhost.example"},     // only letters, marks, digits, . and -
        {"caf\u0065\u0301.fr", "caf\u00e9.fr", "caf\u00e9.fr"},         // composition
        {"\u00a0\u2003", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looseNameprepString(QString::fromUtf8(c.input)), QString::fromUtf8(c.loose)) << c.input;
        EXPECT_EQ(nameprepString(QString::fromUtf8(c.input)), QString::fromUtf8(c.strict)) << c.input;
    }
    EXPECT_TRUE(looseNameprepString(QString()).isNull());
}

TEST(FWRemoteEndpoint, DestinationKindsThatAreNameBased)
{
    EXPECT_FALSE(FWDestinationTypeIsNameBased(0));
    EXPECT_TRUE(FWDestinationTypeIsNameBased(1));
    EXPECT_TRUE(FWDestinationTypeIsNameBased(2));
    EXPECT_FALSE(FWDestinationTypeIsNameBased(3));
    EXPECT_FALSE(FWDestinationTypeIsNameBased(0x100000001ull));
}

TEST(FWRemoteEndpoint, TypesAndPriorities)
{
    const struct {
        NS::Ref<FWRemoteEndpoint> endpoint;
        uint8_t type;
        int32_t priority;
        bool hasSet;
    } cases[] = {
        {FWRemoteEndpoint::remoteEndpointAny(), 0, 13, false},
        {ips("10.0.0.1"), 1, 1, true},
        {FWRemoteEndpoint::remoteEndpointWithHostNames({"a.example"}), 2, 2, true},
        {FWRemoteEndpoint::remoteEndpointWithDomainNames({"example"}), 3, 3, true},
        {FWRemoteEndpoint::remoteEndpointLocalNetwork(), 4, 12, false},
        {FWRemoteEndpoint::remoteEndpointMulticast(), 7, 8, false},
        {FWRemoteEndpoint::remoteEndpointBroadcast(), 10, 5, false},
        {FWRemoteEndpoint::remoteEndpointBonjour(), 11, 9, false},
        {FWRemoteEndpoint::remoteEndpointDNSServers(), 12, 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.endpoint->type(), c.type);
        EXPECT_EQ(c.endpoint->typePriority(), c.priority);
        EXPECT_EQ(bool(c.endpoint->ipAddressSet()), c.hasSet) << int(c.type);
        EXPECT_EQ(bool(c.endpoint->dnsNames()), c.type == 2 || c.type == 3);
    }
    EXPECT_EQ(FWRemoteEndpoint::remoteEndpointWithHostNames({"x"})->ipAddressSet()->addressRanges().size(), 0);
    EXPECT_EQ(FWRemoteEndpoint::typePriorityForType(5), 10);
    EXPECT_EQ(FWRemoteEndpoint::typePriorityForType(9), 7);
    EXPECT_EQ(FWRemoteEndpoint::typePriorityForType(13), -1);
}

TEST(FWRemoteEndpoint, SpecificityOrder)
{
    auto any = FWRemoteEndpoint::remoteEndpointAny();
    const NS::Ref<FWRemoteEndpoint> others[] = {
        ips("10.0.0.1"), FWRemoteEndpoint::remoteEndpointWithHostNames({"h"}),
        FWRemoteEndpoint::remoteEndpointWithDomainNames({"d"}), FWRemoteEndpoint::remoteEndpointLocalNetwork(),
        FWRemoteEndpoint::remoteEndpointMulticast(), FWRemoteEndpoint::remoteEndpointBroadcast(),
        FWRemoteEndpoint::remoteEndpointBonjour(), FWRemoteEndpoint::remoteEndpointDNSServers()};
    for (const auto& other : others) {
        EXPECT_EQ(any->compare(other.get()), NS::OrderedAscending) << int(other->type());
        EXPECT_EQ(other->compare(any.get()), NS::OrderedDescending) << int(other->type());
    }
    EXPECT_EQ(any->compare(FWRemoteEndpoint::remoteEndpointAny().get()), NS::OrderedSame);
    EXPECT_EQ(any->compare(nullptr), NS::OrderedDescending);
    EXPECT_EQ(others[0]->compare(others[1].get()), NS::OrderedDescending); // addresses beat host names
    auto dnsServers = FWRemoteEndpoint::remoteEndpointDNSServers();
    for (int i : {3, 4, 5, 6})
        EXPECT_EQ(dnsServers->compare(others[i].get()), NS::OrderedDescending) << i;

    // Within address sets: fewer addresses are more specific; equal sizes compare 0 without being equal.
    auto one = ips("10.0.0.1");
    auto block = ips("10.0.0.0-10.0.0.255");
    EXPECT_EQ(one->compare(block.get()), NS::OrderedDescending);
    EXPECT_EQ(block->compare(one.get()), NS::OrderedAscending);
    auto other = ips("10.0.0.2");
    EXPECT_EQ(one->compare(other.get()), NS::OrderedSame);
    EXPECT_FALSE(one->isEqual(other.get()));

    // Within domains: fewer names first, then more labels.
    auto exampleCom = FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.com"});
    auto com = FWRemoteEndpoint::remoteEndpointWithDomainNames({"com"});
    EXPECT_EQ(exampleCom->compare(com.get()), NS::OrderedDescending);
    EXPECT_EQ(com->compare(exampleCom.get()), NS::OrderedAscending);
    auto single = FWRemoteEndpoint::remoteEndpointWithDomainNames({"a.example.com"});
    auto pair = FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.com", "example.org"});
    EXPECT_EQ(single->compare(pair.get()), NS::OrderedDescending);
    EXPECT_EQ(FWRemoteEndpoint::remoteEndpointWithDomainNames({"a.b"})->compare(
                  FWRemoteEndpoint::remoteEndpointWithDomainNames({"c.d"}).get()),
              NS::OrderedSame);
    // Host names: fewer names are more specific; labels do not count.
    EXPECT_EQ(FWRemoteEndpoint::remoteEndpointWithHostNames({"a"})->compare(
                  FWRemoteEndpoint::remoteEndpointWithHostNames({"a.b.c", "d"}).get()),
              NS::OrderedDescending);
    EXPECT_EQ(FWRemoteEndpoint::remoteEndpointWithHostNames({"a"})->compare(
                  FWRemoteEndpoint::remoteEndpointWithHostNames({"a.b.c"}).get()),
              NS::OrderedSame);
}

TEST(FWRemoteEndpoint, NamesAreNormalizedAndMustRemain)
{
    auto endpoint = FWRemoteEndpoint::remoteEndpointWithHostNames({"Example.COM", "example.com"});
    EXPECT_EQ(*endpoint->dnsNames(), FWRemoteEndpoint::NameSet{"example.com"});
    auto kept = FWRemoteEndpoint::remoteEndpointWithDomainNames({"  ", "Example.org"});
    EXPECT_EQ(*kept->dnsNames(), FWRemoteEndpoint::NameSet{"example.org"});

    QString name;
    EXPECT_EQ(raisedReason([] { FWRemoteEndpoint::remoteEndpointWithHostNames({" ", "\t"}); }, &name),
              QStringLiteral("parameter mismatch: type=2 / {()} count=2"));
    EXPECT_EQ(name, FWRemoteEndpointParameterMismatchException);
    EXPECT_EQ(raisedReason([] { FWRemoteEndpoint::remoteEndpointWithDomainNames({}); }),
              QStringLiteral("parameter mismatch: type=3 / {()} count=0"));
}

TEST(FWRemoteEndpoint, InitializerRefusesInvalidCombinations)
{
    auto plain = [](uint8_t type, NS::Ref<FWIPAddressSet> s) {
        return [type, s] { NS::make<FWRemoteEndpoint>()->initWithType(type, s); };
    };
    QString name;
    EXPECT_EQ(raisedReason(plain(1, nullptr), &name), QStringLiteral("parameter mismatch. type=1 / (null)"));
    EXPECT_EQ(name, FWRemoteEndpointParameterMismatchException);
    EXPECT_TRUE(raisedReason(plain(0, set("10.0.0.1"))).startsWith(QStringLiteral("parameter mismatch. type=0 / <FWIPAddressSet:0x")));
    EXPECT_EQ(raisedReason(plain(2, nullptr)), QStringLiteral("parameter mismatch. type=2 / (null)"));
    EXPECT_EQ(raisedReason(plain(13, nullptr)), QStringLiteral("parameter mismatch. type=13 / (null)"));
    EXPECT_EQ(raisedReason(plain(255, nullptr)), QStringLiteral("parameter mismatch. type=255 / (null)"));
    for (uint8_t type : {5, 6, 8, 9}) {
        EXPECT_EQ(raisedReason(plain(type, nullptr), &name), QStringLiteral("unhandled type %1").arg(type));
        EXPECT_EQ(name, FWRemoteEndpointUnhandledTypeException);
    }

    auto dns = [](uint8_t type) {
        return [type] { NS::make<FWRemoteEndpointDNS>()->initWithType(type, QStringList{"example.com"}); };
    };
    EXPECT_EQ(raisedReason(dns(0)), QStringLiteral("type 0"));
    EXPECT_EQ(raisedReason(dns(12)), QStringLiteral("type 12"));
    EXPECT_EQ(raisedReason(dns(1)), QStringLiteral("parameter mismatch. type=1 / (null)"));
    EXPECT_EQ(raisedReason(dns(8)), QStringLiteral("unhandled type 8"));
    EXPECT_EQ(raisedReason(dns(200)), QStringLiteral("parameter mismatch. type=200 / (null)"));
}

TEST(FWRemoteEndpoint, AddressListsParseOrFailWithTheParserError)
{
    NS::Ref<FWError> error;
    auto endpoint = FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.1, ::1"), &error);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->ipAddressSet()->displayString(), QStringLiteral("10.0.0.1, ::1"));
    EXPECT_FALSE(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QString(), &error));
    EXPECT_EQ(error->code(), 4);
    EXPECT_FALSE(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.1,x"), &error));
    EXPECT_EQ(error->code(), 3);
}

TEST(FWRemoteEndpoint, EqualityAndHash)
{
    auto bonjourA = FWRemoteEndpoint::remoteEndpointBonjour();
    auto bonjourB = FWRemoteEndpoint::remoteEndpointBonjour();
    bonjourA->setIpAddressSet(set("169.254.1.1"));
    bonjourB->setIpAddressSet(set("169.254.2.2"));
    EXPECT_TRUE(bonjourA->isEqual(bonjourB.get()));
    EXPECT_EQ(bonjourA->hash(), 11u);

    auto hostsA = FWRemoteEndpoint::remoteEndpointWithHostNames({"a.example", "b.example"});
    auto hostsB = FWRemoteEndpoint::remoteEndpointWithHostNames({"B.example", "a.example"});
    hostsA->setIpAddressSet(set("10.0.0.1"));
    EXPECT_TRUE(hostsA->isEqual(hostsB.get()));
    EXPECT_EQ(hostsA->hash(), hostsB->hash());
    EXPECT_FALSE(hostsA->isEqual(FWRemoteEndpoint::remoteEndpointWithDomainNames({"a.example", "b.example"}).get()));
    EXPECT_FALSE(hostsA->isEqual(FWRemoteEndpoint::remoteEndpointWithHostNames({"a.example"}).get()));
    // A plain endpoint is not a kind of FWRemoteEndpointDNS.
    EXPECT_FALSE(hostsA->isEqual(FWRemoteEndpoint::remoteEndpointAny().get()));

    auto a = ips("10.0.0.1, ::1");
    auto b = ips("::1, 10.0.0.1");
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), set("10.0.0.1, ::1")->hash() + 2);
    EXPECT_FALSE(a->isEqual(ips("10.0.0.1").get()));
    EXPECT_FALSE(a->isEqual(FWRemoteEndpoint::remoteEndpointAny().get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_EQ(FWRemoteEndpoint::remoteEndpointDNSServers()->hash(), 12u);
}

TEST(FWRemoteEndpoint, CopiesAreIndependentValues)
{
    auto original = ips("10.0.0.0/24");
    auto copy = std::dynamic_pointer_cast<FWRemoteEndpoint>(original->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), original.get());
    EXPECT_TRUE(copy->isEqual(original.get()));
    copy->setIpAddressSet(set("10.0.0.1"));
    EXPECT_EQ(original->ipAddressSet()->displayString(), QStringLiteral("10.0.0.0-10.0.0.255"));

    // The endpoint keeps a copy of a mutable set, not the set itself.
    auto m = FWMutableIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1"));
    auto endpoint = FWRemoteEndpoint::remoteEndpointWithIPAddressSet(m);
    m->addAddress(FWIPAddress::addressFromDisplayString(QStringLiteral("10.0.0.9")));
    EXPECT_EQ(endpoint->ipAddressSet()->displayString(), QStringLiteral("10.0.0.1"));

    auto names = FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.com"});
    auto namesCopy = std::dynamic_pointer_cast<FWRemoteEndpointDNS>(names->copy());
    ASSERT_TRUE(namesCopy);
    EXPECT_EQ(namesCopy->dnsNames(), names->dnsNames());
    EXPECT_EQ(namesCopy->typePriority(), 3);
}

TEST(FWRemoteEndpoint, Description)
{
    auto any = FWRemoteEndpoint::remoteEndpointAny();
    EXPECT_TRUE(any->description().endsWith(QStringLiteral(", type=FWRemoteEndpointTypeAny, addresses=(null)")));
    EXPECT_TRUE(any->description().startsWith(QStringLiteral("<FWRemoteEndpoint: 0x")));
    auto hosts = FWRemoteEndpoint::remoteEndpointWithHostNames({"b.example", "a.example"});
    EXPECT_TRUE(hosts->description().contains(QStringLiteral("type=FWRemoteEndpointTypeHostname, addresses=<FWIPAddressSet:")));
    EXPECT_TRUE(hosts->description().endsWith(QStringLiteral(" ranges:> a.example b.example")));
    EXPECT_EQ(FWRemoteEndpoint::nameForType(13), QStringLiteral("<unknown type 13>"));
}

// --- Coding -------------------------------------------------------------------------------------------------

TEST(FWRemoteEndpoint, CodesTheSameFieldsBothWays)
{
    auto endpoint = ips("10.0.0.1");
    fwtest::RecordingCoder keyed(true);
    endpoint->encodeWithCoder(keyed);
    EXPECT_EQ(keyed.layout(), (QStringList{"FWRemoteEndpointVersion:i", "type:i", "ipAddressSet:@"}));
    EXPECT_EQ(keyed.entries[0].value.toInt(), 1);
    EXPECT_EQ(keyed.entries[1].value.toInt(), 1);
    fwtest::RecordingCoder sequential(false);
    endpoint->encodeWithCoder(sequential);
    EXPECT_EQ(sequential.layout(), (QStringList{"i", "@"}));

    auto hosts = FWRemoteEndpoint::remoteEndpointWithHostNames({"b.example", "a.example"});
    fwtest::RecordingCoder keyedHosts(true);
    hosts->encodeWithCoder(keyedHosts);
    EXPECT_EQ(keyedHosts.layout(),
              (QStringList{"FWRemoteEndpointVersion:i", "type:i", "ipAddressSet:@", "dnsNames:@"}));
    EXPECT_EQ(keyedHosts.entries[0].value.toInt(), 1); // the base class's version, also for the subclass
    fwtest::RecordingCoder sequentialHosts(false);
    sequentialHosts.classVersions.insert(QStringLiteral("FWRemoteEndpoint"), 1);
    hosts->encodeWithCoder(sequentialHosts);
    EXPECT_EQ(sequentialHosts.layout(), (QStringList{"i", "@", "@"}));

    for (fwtest::RecordingCoder* recorder : {&keyedHosts, &sequentialHosts}) {
        FWRemoteEndpointDNS decoded;
        ASSERT_TRUE(decoded.initWithCoder(*recorder));
        EXPECT_TRUE(decoded.isEqual(hosts.get()));
        EXPECT_EQ(decoded.typePriority(), 2);
    }
}

TEST(FWRemoteEndpoint, OlderVersionsMapTheSplitTypes)
{
    const struct {
        int version, storedType, type, priority;
    } cases[] = {{0, 9, 7, 8}, {0, 8, 7, 8}, {0, 5, 4, 12}, {0, 6, 4, 12}, {0, 10, 10, 5},
                 {1, 9, 9, 7}, {1, 5, 5, 10}, {1, 12, 12, 4}};
    for (const auto& c : cases) {
        fwtest::RecordingCoder keyed(true);
        if (c.version > 0)
            keyed.encodeInt32(c.version, QStringLiteral("FWRemoteEndpointVersion"));
        keyed.encodeInt32(c.storedType, QStringLiteral("type"));
        FWRemoteEndpoint decoded;
        ASSERT_TRUE(decoded.initWithCoder(keyed));
        EXPECT_EQ(decoded.type(), c.type);
        EXPECT_EQ(decoded.typePriority(), c.priority);

        fwtest::RecordingCoder sequential(false);
        sequential.classVersions.insert(QStringLiteral("FWRemoteEndpoint"), c.version);
        sequential.encodeInt32(c.storedType);
        sequential.encodeObject(QVariant());
        FWRemoteEndpoint viaLink;
        ASSERT_TRUE(viaLink.initWithCoder(sequential));
        EXPECT_EQ(viaLink.type(), c.type);
    }
}

TEST(FWRemoteEndpoint, DecodingRefusesDamagedEndpoints)
{
    struct Case {
        const char* what;
        int type;
        QVariant addressSet;
        bool dnsClass;
        QVariant names;
    };
    const QVariant names = QVariantList{QStringLiteral("example.com")};
    const Case cases[] = {
        {"type above the table", 13, {}, false, {}},
        {"type above the table after the cut to 8 bits", 0x10D, {}, false, {}},
        {"negative type", -1, {}, false, {}}, // 255 after the cut
        {"set of the wrong class", 1, NS::wrap(FWIPAddress::addressFromDisplayString(QStringLiteral("::1"))), false, {}},
        {"host names on a plain endpoint", 2, {}, false, {}},
        {"a name endpoint of a symbolic type", 0, {}, true, names},
        {"no names", 3, {}, true, QVariant(QVariantList{})},
        {"names missing", 3, {}, true, {}},
        {"names not an array", 2, {}, true, QVariant(QStringLiteral("example.com"))},
        {"a name that is not a string", 2, {}, true, QVariant(QVariantList{QVariant(5)})},
        {"an empty set of names", 3, {}, true, NS::wrap(NS::Set::set())},
        {"a set with a name that is not a string", 2, {}, true,
         NS::wrap(NS::Set::setWithArray({QStringLiteral("a.example"), 5}))},
        {"an empty name in a set", 2, {}, true, NS::wrap(NS::Set::setWithArray({QString(QLatin1String(""))}))},
    };
    for (const auto& c : cases) {
        fwtest::RecordingCoder keyed(true);
        keyed.encodeInt32(1, QStringLiteral("FWRemoteEndpointVersion"));
        keyed.encodeInt32(c.type, QStringLiteral("type"));
        keyed.encodeObject(c.addressSet, QStringLiteral("ipAddressSet"));
        keyed.encodeObject(c.names, QStringLiteral("dnsNames"));
        NS::Ref<FWRemoteEndpoint> decoded =
            c.dnsClass ? NS::make<FWRemoteEndpointDNS>() : NS::make<FWRemoteEndpoint>();
        EXPECT_FALSE(decoded->initWithCoder(keyed)) << c.what;
    }
    // Stored values read as the field holds them: the type cut to 8 bits, and an address endpoint stored
    // without a set reads with an empty one (it matches no address).
    fwtest::RecordingCoder wide(true);
    wide.encodeInt32(1, QStringLiteral("FWRemoteEndpointVersion"));
    wide.encodeInt32(0x101, QStringLiteral("type"));
    FWRemoteEndpoint cut;
    ASSERT_TRUE(cut.initWithCoder(wide));
    EXPECT_EQ(cut.type(), FWRemoteEndpointTypeIPRange);
    ASSERT_TRUE(cut.ipAddressSet());
    EXPECT_EQ(cut.ipAddressSet()->numberOfAddresses(), 0.0);
    // Fewer addresses: more specific.
    EXPECT_EQ(int(cut.compare(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.1")).get())), 1);
    // A wrongly typed value under "type" is refused too.
    fwtest::RecordingCoder wrong(true);
    wrong.encodeObject(QVariant(QStringLiteral("1")), QStringLiteral("type"));
    FWRemoteEndpoint decoded;
    EXPECT_FALSE(decoded.initWithCoder(wrong));
}

TEST(FWRemoteEndpoint, NamesAreCodedAsASetAndReadFromASetOrAnArray)
{
    auto hosts = FWRemoteEndpoint::remoteEndpointWithHostNames({"c.example", "a.example", "b.example"});
    for (bool keyed : {true, false}) {
        fwtest::RecordingCoder coder(keyed);
        hosts->encodeWithCoder(coder);
        auto names = NS::unwrap<NS::Set>(coder.entries.back().value);
        ASSERT_TRUE(names) << keyed;
        // Sorted, so that equal endpoints archive alike.
        EXPECT_EQ(names->allObjects(), (QVariantList{"a.example", "b.example", "c.example"}));
    }

    // Archives that hold the names as an array are read as well.
    const QVariant forms[] = {NS::wrap(NS::Set::setWithArray({"b.example", "a.example"})),
                              QVariantList{"b.example", "a.example", "a.example"}};
    for (const QVariant& form : forms) {
        fwtest::RecordingCoder keyed(true);
        keyed.encodeInt32(1, QStringLiteral("FWRemoteEndpointVersion"));
        keyed.encodeInt32(2, QStringLiteral("type"));
        keyed.encodeObject(NS::wrap(FWIPAddressSet::addressSet()), QStringLiteral("ipAddressSet"));
        keyed.encodeObject(form, QStringLiteral("dnsNames"));
        FWRemoteEndpointDNS decoded;
        ASSERT_TRUE(decoded.initWithCoder(keyed));
        EXPECT_EQ(*decoded.dnsNames(), (FWRemoteEndpoint::NameSet{"a.example", "b.example"}));
    }

    // In a keyed archive the names are an NSSet of the platform's layout.
    QString error;
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(hosts), &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    const QVariantList objects = NS::PropertyList::read(data).toMap().value("$objects").toList();
    const auto isSetEntry = [&](const QVariant& entry) {
        const QVariant cls = entry.toMap().value("$class");
        if (cls.metaType() != QMetaType::fromType<NS::PropertyListUID>())
            return false;
        return objects.value(qsizetype(cls.value<NS::PropertyListUID>().value)).toMap().value("$classname") == "NSSet";
    };
    const auto set = std::find_if(objects.begin(), objects.end(), isSetEntry);
    ASSERT_NE(set, objects.end());
    EXPECT_EQ(set->toMap().value("NS.objects").toList().size(), 3);
}

TEST(FWRemoteEndpoint, KeyedArchiveRoundTrip)
{
    const NS::Ref<FWRemoteEndpoint> endpoints[] = {
        ips("10.0.0.0/8, fe80::1"), FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.com", "example.org"}),
        FWRemoteEndpoint::remoteEndpointBonjour()};
    for (const auto& endpoint : endpoints) {
        QString error;
        const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(endpoint), &error);
        ASSERT_FALSE(data.isEmpty()) << error.toStdString();
        auto decoded = unarchived<FWRemoteEndpoint>(data, &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(decoded->className(), endpoint->className());
        EXPECT_TRUE(decoded->isEqual(endpoint.get()));
        EXPECT_EQ(decoded->typePriority(), endpoint->typePriority());
    }
}

} // namespace
