#include "FWCDestination.h"

#include "FWCTestTexts.h"
#include "FWRemoteEndpointDNS.h"

#include <cmath>

namespace {

using Destinations = fwctest::TextsFixture;

struct Split {
    QStringList names, addresses;
};

Split split(const QString& text)
{
    Split s;
    FWCSplitDestinationTokens(text, &s.names, &s.addresses);
    return s;
}

NS::Ref<FWCDestination> addresses(const char* text)
{
    return FWCDestination::destinationWithAddressDisplayString(QString::fromUtf8(text));
}

} // namespace

TEST_F(Destinations, TokensAreClassifiedAsAddressesHostNamesOrDropped)
{
    const struct {
        const char* text;
        QStringList names, addresses;
    } cases[] = {
        {"10.0.0.1 - 10.0.0.9", {}, {"10.0.0.1-10.0.0.9"}},
        {"10.0.0.1 -10.0.0.9", {}, {"10.0.0.1-10.0.0.9"}},
        {"10.0.0.1- 10.0.0.9", {}, {"10.0.0.1-10.0.0.9"}},
        {"10.0.0.1-10.0.0.9", {}, {"10.0.0.1-10.0.0.9"}},
        {"www.example.com, 192.168.1.0/24\n::ffff:1.2.3.4", {"www.example.com"}, {"192.168.1.0/24", "::ffff:1.2.3.4"}},
        {"::1/128 1:2:3:4:5:6:7:8", {}, {"::1/128", "1:2:3:4:5:6:7:8"}},
        {"fe80::1%en0", {}, {}},                // "%" is no address character, and no host name either
        {"1.2.3.4/33 1:2:3 1.2.3", {}, {}},      // prefix too long, IPv6 without "::", three parts
        {"-a", {}, {}},                          // a first dash stays and makes an invalid name
        {"- b", {"b"}, {}},                      // a dash with nothing before it is dropped
        {"b -", {"b"}, {}},                      // ... and one with nothing after it
        {"my-host my-host.lan1 localhost", {"my-host", "localhost"}, {}},
        {"a.b x.y1 bücher.de", {"bücher.de"}, {}}, // a last label needs two letters; any script's letters count
        {"host-.com -host.com", {}, {}},
        {",, \t\n", {}, {}},
    };
    for (const auto& c : cases) {
        const Split s = split(QString::fromUtf8(c.text));
        EXPECT_EQ(s.names, c.names) << c.text;
        EXPECT_EQ(s.addresses, c.addresses) << c.text;
    }
}

TEST_F(Destinations, TokenPredicates)
{
    const struct {
        const char* token;
        bool address;
    } tokens[] = {
        {"1.2.3.4", true},  {"1.2.3.4/32", true}, {"1.2.3.4/33", false}, {"256.1.1.1", false},
        {"1.2.3", false},   {"::1/128", true},    {"::1/129", false},    {"1:2:3:4:5:6:7:8", true},
        {"1:2:3", false},   {"::ffff:10.0.0.1", true}, {"1::2::3", false}, {"12345::1", false},
        {"1.2.3.4/8/8", false}, {"g::1", false},
    };
    for (const auto& t : tokens)
        EXPECT_EQ(FWCIsIPAddressToken(QString::fromUtf8(t.token)), t.address) << t.token;
    EXPECT_TRUE(FWCIsDecimalString(QString()));
    EXPECT_FALSE(FWCIsDecimalString(QStringLiteral("1a")));
    EXPECT_TRUE(FWCIsDottedDecimal(QStringLiteral("1..3"), 3)); // empty parts count as decimal
    EXPECT_FALSE(FWCIsDottedDecimal(QStringLiteral("1.2"), 3));
    EXPECT_FALSE(FWCIsDottedDecimal(QStringLiteral("1.2.3.4.5"), 1));
    EXPECT_FALSE(FWCIsDottedDecimal(QStringLiteral("1.2.300"), 1));
}

TEST_F(Destinations, EndpointTypesMapToDestinationTypesAndBack)
{
    const struct {
        NS::Ref<FWRemoteEndpoint> endpoint;
        FWCDestinationType type;
    } read[] = {
        {FWRemoteEndpoint::remoteEndpointAny(), FWCDestinationTypeAny},
        {FWRemoteEndpoint::remoteEndpointWithDomainNames({"example.org"}), FWCDestinationTypeDomain},
        {FWRemoteEndpoint::remoteEndpointWithHostNames({"www.example.org"}), FWCDestinationTypeHosts},
        {FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString("10.0.0.1"), FWCDestinationTypeAddresses},
        {FWRemoteEndpoint::remoteEndpointLocalNetwork(), FWCDestinationTypeLocalNetwork},
        {FWRemoteEndpoint::remoteEndpointMulticast(), FWCDestinationTypeMulticast},
        {FWRemoteEndpoint::remoteEndpointBonjour(), FWCDestinationTypeBonjour},
        {FWRemoteEndpoint::remoteEndpointBroadcast(), FWCDestinationTypeBroadcast},
        {FWRemoteEndpoint::remoteEndpointDNSServers(), FWCDestinationTypeDNSServers},
    };
    for (const auto& r : read) {
        EXPECT_EQ(FWCDestination::destinationWithRemoteEndpoint(r.endpoint)->type(), r.type) << r.type;
        // Every type makes the endpoint it is read from.
        EXPECT_EQ(FWCDestination::destinationWithType(r.type)->type(), r.type);
    }
    const struct {
        qint64 type;
        uint8_t endpoint;
    } written[] = {{0, 0}, {1, 3}, {2, 2}, {3, 1}, {4, 4}, {5, 7}, {6, 11}, {7, 10}, {8, 12}, {9, 0}, {-1, 0}};
    for (const auto& w : written)
        EXPECT_EQ(FWCDestination::destinationWithType(w.type)->remoteEndpoint()->type(), w.endpoint) << w.type;
}

TEST_F(Destinations, EmptyArgumentsBecomePlaceholders)
{
    EXPECT_EQ(FWCDestination::destinationWithDomainNames({})->names(), QStringList{FWCPlaceholderDomain});
    EXPECT_EQ(FWCDestination::destinationWithHostnames({})->names(), QStringList{FWCPlaceholderHost});
    EXPECT_EQ(FWCDestination::destinationWithType(FWCDestinationTypeAddresses)->addressDisplayString(), "0.0.0.0");
    // Address text that does not parse gives the any destination from the plain constructor.
    EXPECT_EQ(addresses("not an address")->type(), FWCDestinationTypeAny);
    auto hosts = FWCDestination::destinationWithHostnames({"b.example.org", "a.example.org"});
    EXPECT_EQ(hosts->names(), (QStringList{"a.example.org", "b.example.org"}));
    EXPECT_EQ(hosts->argument(), "a.example.org, b.example.org");
    EXPECT_TRUE(hosts->isArgumentEditable());
    EXPECT_TRUE(FWCDestination::destinationWithType(FWCDestinationTypeDNSServers)->hasArgument());
    EXPECT_FALSE(FWCDestination::destinationWithType(FWCDestinationTypeDNSServers)->isArgumentEditable());
    EXPECT_FALSE(FWCDestination::destinationWithType(FWCDestinationTypeBonjour)->hasArgument());
}

TEST_F(Destinations, TextWithAddressesAndNamesResolvesTheNames)
{
    hosts["server.lan"] = {"10.1.1.1", "fe80::5%eth0"};
    auto destination = FWCDestination::destinationWithString("10.0.0.1 - 10.0.0.9, server.lan", false);
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->type(), FWCDestinationTypeAddresses);
    EXPECT_TRUE(destination->isEqual(addresses("10.0.0.1-10.0.0.9, 10.1.1.1, fe80::5").get()))
        << destination->description().toStdString();
    EXPECT_EQ(destination->numberOfAddresses(), 11);

    auto domains = FWCDestination::destinationWithString("example.org www.example.net", true);
    ASSERT_TRUE(domains);
    EXPECT_EQ(domains->type(), FWCDestinationTypeDomain);
    EXPECT_EQ(domains->names(), (QStringList{"example.org", "www.example.net"}));
    auto hostNames = FWCDestination::destinationWithString("example.org", false);
    ASSERT_TRUE(hostNames);
    EXPECT_EQ(hostNames->type(), FWCDestinationTypeHosts);
    EXPECT_FALSE(FWCDestination::destinationWithString(" fe80::1%en0 , ", false));
}

TEST_F(Destinations, AddressTokensThatMakeNoAddressSetAreRefusedNotWidenedToAny)
{
    // ":::" passes the token test but is no address: the text must not become "any address".
    ASSERT_TRUE(FWCIsIPAddressToken(QStringLiteral(":::")));
    EXPECT_FALSE(FWCDestination::destinationWithString(":::", false));
    NS::Ref<NS::Error> error;
    EXPECT_FALSE(FWCDestination::destinationFromString(":::", FWCDestinationTypeAddresses, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "invalidIPAddress");
    EXPECT_EQ(error->localizedRecoverySuggestion(), "invalidDestinationDetail");
}

TEST_F(Destinations, TypedTextIsValidatedForTheSuggestedType)
{
    hosts["server.lan"] = {"10.1.1.1"};
    const struct {
        const char* text;
        qint64 suggested;
        qint64 type;           // -1: fails
        const char* expected;  // the argument, or the error's description key
        const char* recovery;  // the error's recovery key (null: none)
    } cases[] = {
        {"*.ab.cd", FWCDestinationTypeHosts, FWCDestinationTypeDomain, "ab.cd", nullptr},
        {"*.ab.cd", FWCDestinationTypeDomain, FWCDestinationTypeDomain, "ab.cd", nullptr},
        {"*.a.b", FWCDestinationTypeHosts, -1, "invalidHostname", "invalidDestinationDetail"},
        {"", FWCDestinationTypeAddresses, -1, "invalidIPAddress", "invalidDestinationDetailEmpty"},
        {"", FWCDestinationTypeDomain, -1, "invalidDomain", "invalidDestinationDetailEmpty"},
        {"nowhere.lan", FWCDestinationTypeAddresses, -1, "invalidHostname", "invalidDestinationDetailUnableToResolve"},
        {"server.lan", FWCDestinationTypeAddresses, FWCDestinationTypeAddresses, "10.1.1.1", nullptr},
        {"10.0.0.1, server.lan", FWCDestinationTypeHosts, FWCDestinationTypeAddresses, "10.0.0.1, 10.1.1.1", nullptr},
        {"10.0.0.1, nowhere.lan", FWCDestinationTypeHosts, FWCDestinationTypeAddresses, "10.0.0.1", nullptr},
        {"foo.org bar.org", FWCDestinationTypeDomain, FWCDestinationTypeDomain, "bar.org, foo.org", nullptr},
        {"www.example.org", FWCDestinationTypeBonjour, -1, "invalidDestination", nullptr},
        {"!!", FWCDestinationTypeHosts, -1, "invalidHostname", "invalidDestinationDetail"},
        {"a.b", FWCDestinationTypeDomain, -1, "invalidDomain", "invalidDestinationDetail"},
    };
    for (const auto& c : cases) {
        NS::Ref<NS::Error> error;
        auto destination = FWCDestination::destinationFromString(QString::fromUtf8(c.text), c.suggested, &error);
        if (c.type < 0) {
            EXPECT_FALSE(destination) << c.text;
            ASSERT_TRUE(error) << c.text;
            EXPECT_EQ(error->domain(), NS::CocoaErrorDomain);
            EXPECT_EQ(error->localizedDescription(), c.expected) << c.text;
            if (c.recovery)
                EXPECT_EQ(error->localizedRecoverySuggestion(), c.recovery) << c.text;
            else
                EXPECT_TRUE(error->localizedRecoverySuggestion().isNull()) << c.text;
        } else {
            ASSERT_TRUE(destination) << c.text;
            EXPECT_FALSE(error) << c.text;
            EXPECT_EQ(destination->type(), c.type) << c.text;
            EXPECT_EQ(destination->argument(), c.expected) << c.text;
        }
    }
}

TEST_F(Destinations, NumbersOfAddressesAreRoundedToWords)
{
    const struct {
        double number;
        const char* text;
    } cases[] = {
        {1, "1"},
        {65536, "65,536"},
        {std::pow(2.0, 32), "4.3 billion"},
        {5e6, "5 million"},
        {1.25e12, "1.3 trillion"},
        {std::pow(2.0, 64), "bazillions of"},
        {1e15, "bazillions of"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCFormattedNumberOfAddresses(c.number), c.text) << c.number;
    EXPECT_EQ(addresses("10.0.0.0/8")->formattedNumberOfAddresses(), "16.8 million");
}

TEST_F(Destinations, DescriptionsAfterAPrefixWord)
{
    auto domain = FWCDestination::destinationWithDomainNames({"example.org"});
    auto resolvedHosts = FWRemoteEndpoint::remoteEndpointWithHostNames({"www.example.org"});
    resolvedHosts->setIpAddressSet(FWIPAddressSet::addressSetFromDisplayString("192.0.2.7"));
    const struct {
        NS::Ref<FWCDestination> destination;
        const char* prefix;
        bool detailed;
        const char* text; // null: no description
    } cases[] = {
        {FWCDestination::destinationWithType(FWCDestinationTypeAny), "to", false, nullptr},
        {domain, "of", false, "in domain example.org"},
        {domain, "to", false, "to domain example.org"},
        {FWCDestination::destinationWithHostnames({"b.org", "a.org"}), "from", false, "from a.org, b.org"},
        {FWCDestination::destinationWithRemoteEndpoint(resolvedHosts), "to", true, "to www.example.org (192.0.2.7)"},
        {FWCDestination::destinationWithRemoteEndpoint(resolvedHosts), "to", false, "to www.example.org"},
        {addresses("192.0.2.1"), "to", false, "to 192.0.2.1"},
        {addresses("192.0.2.0/24"), "to", false, "to 256 IP addresses"},
        {addresses("192.0.2.0/24"), "of", true, "of 192.0.2.0-192.0.2.255"},
        {FWCDestination::destinationWithType(FWCDestinationTypeLocalNetwork), "to", false, "to local network"},
        {FWCDestination::destinationWithType(FWCDestinationTypeDNSServers), "from", false, "from DNS servers"},
        {FWCDestination::destinationWithType(FWCDestinationTypeBonjour), "of", false, "of Bonjour addresses"},
    };
    for (const auto& c : cases) {
        const QString text = c.destination->localizedDescriptionWithPrefix(QString::fromUtf8(c.prefix), c.detailed);
        if (!c.text)
            EXPECT_TRUE(text.isNull()) << text.toStdString();
        else
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.prefix;
    }
}

TEST_F(Destinations, EqualityLooksAtTheAddressesOfNameDestinations)
{
    auto plain = FWRemoteEndpoint::remoteEndpointWithHostNames({"www.example.org"});
    auto resolved = FWRemoteEndpoint::remoteEndpointWithHostNames({"www.example.org"});
    resolved->setIpAddressSet(FWIPAddressSet::addressSetFromDisplayString("192.0.2.7"));
    auto a = FWCDestination::destinationWithRemoteEndpoint(plain);
    EXPECT_TRUE(a->isEqual(FWCDestination::destinationWithHostnames({"www.example.org"}).get()));
    EXPECT_FALSE(a->isEqual(FWCDestination::destinationWithRemoteEndpoint(resolved).get()));
    EXPECT_FALSE(a->isEqual(FWCDestination::destinationWithDomainNames({"www.example.org"}).get()));
    EXPECT_TRUE(addresses("10.0.0.1, 10.0.0.2")->isEqual(addresses("10.0.0.1-10.0.0.2").get()));
    EXPECT_EQ(a->copy().get(), a.get());
}
