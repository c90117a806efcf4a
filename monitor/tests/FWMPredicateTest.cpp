// The filter predicate: peer kinds by address class, search tokens by scope, the maximum age against the
// reference date, copies, immutability, and a set that filters anew once a connection aged out.

#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMPredicate.h"
#include "FWMSearchStringAndScope.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"

#include "FWIPAddress.h"

using namespace montest;

namespace {

class Predicate : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        addProcess(100, "/usr/bin/curl");
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
    }
    void TearDown() override
    {
        model.reset();
        MonitorFixture::TearDown();
    }
    NS::Ref<FWMConnection> logicalTo(const char* ip, int port = 443, int protocol = 6)
    {
        Report r = Report::tcp(++socket, 100, ip, port);
        r.protocol = protocol;
        if (QByteArray(ip).contains(':')) {
            auto a = FWIPAddress::addressFromDisplayString(ip);
            r.family = 30;
            a->getIPAddress(r.address);
        }
        r.connected(true).send(*source);
        for (const auto& c : model->logicalConnections()->connections())
            if (c->port() == port && c->protocol() == protocol
                && std::static_pointer_cast<FWMSummaryConnection>(c)->addressGroup()->primaryDNSAddress()->IPAddress()->displayString() == ip)
                return c;
        return nullptr;
    }
    NS::Ref<FWMDataModel> model;
    int socket = 0;
};

TEST_F(Predicate, AddressClasses)
{
    const struct {
        const char* address;
        int cls;
    } cases[] = {
        {"127.0.0.1", 1}, {"127.9.9.9", 1},   {"0.0.0.0", 1},      {"10.1.2.3", 3},  {"172.16.0.1", 3},
        {"172.32.0.1", 7}, {"192.168.1.1", 3}, {"169.254.1.1", 2},  {"224.0.0.251", 5}, {"239.255.255.250", 5},
        {"230.1.1.1", 6}, {"255.255.255.255", 5}, {"17.1.2.3", 7}, {"::", 1},        {"::1", 1},
        {"fe80::1", 1},   {"fe80::2", 2},     {"fd00::1", 4},      {"ff02::fb", 5},  {"ff05::2", 5},
        {"ff0e::1", 6},   {"2001:db8::1", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWMPredicate::addressClass(*FWIPAddress::addressFromDisplayString(c.address)), c.cls) << c.address;
}

TEST_F(Predicate, PeerKindExclusions)
{
    auto loopback = logicalTo("127.0.0.1");
    auto local = logicalTo("10.0.0.5");
    auto internet = logicalTo("17.1.2.3");
    const struct {
        bool excludeLoopback, excludeLocalnet;
        bool loopback, local, internet;
    } cases[] = {
        {true, false, false, true, true},
        {false, true, true, false, true},
        {true, true, false, false, true},
    };
    for (const auto& c : cases) {
        auto p = NS::make<FWMPredicate>();
        p->setExcludeLoopback(c.excludeLoopback);
        p->setExcludeLocalnet(c.excludeLocalnet);
        EXPECT_EQ(p->evaluateWithObject(loopback.get()), c.loopback) << c.excludeLoopback << c.excludeLocalnet;
        EXPECT_EQ(p->evaluateWithObject(local.get()), c.local) << c.excludeLoopback << c.excludeLocalnet;
        EXPECT_EQ(p->evaluateWithObject(internet.get()), c.internet) << c.excludeLoopback << c.excludeLocalnet;
    }
    // A group of one private and one public address is neither loopback nor local.
    auto mixed = std::static_pointer_cast<FWMSummaryConnection>(internet)->addressGroupRef();
    auto privateNode = model->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString("10.9.9.9"), nullptr);
    bool created = false;
    privateNode = model->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString("10.9.9.9"), &created);
    mixed->addDNSAddress(privateNode);
    privateNode->releaseCreationHold();
    auto p = NS::make<FWMPredicate>();
    p->setExcludeLocalnet(true);
    p->setExcludeLoopback(true);
    EXPECT_TRUE(p->evaluateWithObject(internet.get()));
}

TEST_F(Predicate, SearchTokens)
{
    daemonNames["17.1.2.3"] = QStringList{"www.example.com"};
    auto named = logicalTo("17.1.2.3");
    auto plain = logicalTo("192.168.7.8", 53, 17);
    Report::tcp(++socket, 100, "192.168.7.9").blocked().send(*source);
    NS::Ref<FWMConnection> blocked;
    for (const auto& c : model->logicalConnections()->connections())
        if (c->blockedConnectionsCount())
            blocked = c;
    ASSERT_TRUE(named && plain && blocked);
    const struct {
        const char* word;
        int scope;
        bool named, plain, blocked;
    } cases[] = {
        {"curl", 1, true, true, true},
        {"CURL", 0, true, true, true},
        {"example", 2, true, false, false},
        {"example", 0, true, false, false},
        {"192.168", 0, false, true, true}, // an IP fragment matches peers without a name
        {"17.1", 0, false, false, false},  // ...but not a named peer's address
        {"17.1", 3, true, false, false},
        {"udp", 4, false, true, false},
        {"ip", 4, true, true, true},
        {"foo", 4, false, false, false},
        {"53", 5, false, true, false},
        {"0", 5, false, false, false},
        {"https", 5, false, false, false},
        {"Denied", 6, false, false, true},
        {"allowed", 6, true, true, false},
        {"connected", 6, true, true, false},
        {"disconnected", 6, false, false, true},
        {"outgoing", 6, true, true, true},
        {"incoming", 6, false, false, false},
        {"sideways", 6, false, false, false},
        {"anything", 7, false, false, false},
    };
    for (const auto& c : cases) {
        auto p = NS::make<FWMPredicate>();
        p->addSearchString(c.word, c.scope);
        EXPECT_EQ(p->evaluateWithObject(named.get()), c.named) << c.word << " " << c.scope;
        EXPECT_EQ(p->evaluateWithObject(plain.get()), c.plain) << c.word << " " << c.scope;
        EXPECT_EQ(p->evaluateWithObject(blocked.get()), c.blocked) << c.word << " " << c.scope;
    }
    const std::pair<const char*, bool> fragments[] = {{"192.168", true}, {"10.0.1.2", true}, {"fe80", true},
                                                      {"face", true},    {"example", false}, {"1.2.3.4.5", false},
                                                      {"1234.1", false}, {"fe80::1:2:3:4:5:6:7", false}};
    for (const auto& [text, fragment] : fragments)
        EXPECT_EQ(FWMSearchStringAndScope::isIPFragment(text), fragment) << text;
}

TEST_F(Predicate, CopiesAndImmutability)
{
    auto empty = NS::make<FWMPredicate>();
    EXPECT_FALSE(empty->copy()) << "a predicate that filters nothing copies as none";
    empty->addSearchString("", 0);
    EXPECT_FALSE(empty->copy());
    EXPECT_TRUE(empty->mutableCopy());

    auto p = NS::make<FWMPredicate>();
    p->setExcludeLoopback(true);
    p->setMaxAge(60);
    p->setFocusTimeRange({5, 10});
    auto copy = std::static_pointer_cast<FWMPredicate>(p->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isImmutable());
    EXPECT_TRUE(copy->excludeLoopback());
    EXPECT_EQ(copy->maxAge(), 60);
    EXPECT_EQ(copy->focusTimeRange().length, 0u) << "the focus range is not copied";
    const std::function<void()> setters[] = {
        [&] { copy->setExcludeLoopback(false); }, [&] { copy->setExcludeLocalnet(true); },
        [&] { copy->setMaxAge(1); },             [&] { copy->setFocusTimeRange({1, 1}); },
        [&] { copy->addSearchString("x", 0); },  [&] { copy->resetSearchStrings(); },
    };
    for (const auto& set : setters) {
        QString name;
        EXPECT_EQ(raisedReason(set, &name), "FWMPredicate is immutable");
        EXPECT_EQ(name, NS::GenericException);
    }
}

TEST_F(Predicate, ASetFiltersAnewOnceAConnectionAgedPastTheMaximum)
{
    auto old = logicalTo("17.1.2.3");
    advance(30);
    auto young = logicalTo("17.1.2.4");
    auto p = NS::make<FWMPredicate>();
    p->setMaxAge(60);
    model->setFilter(p);
    EXPECT_EQ(model->peerSummaryConnections()->count(), 2u);
    advance(31); // the old one is 61 seconds old
    EXPECT_EQ(model->peerSummaryConnections()->count(), 1u);
    advance(30);
    EXPECT_EQ(model->peerSummaryConnections()->count(), 0u);
    // With a reference date (a snapshot's), age is measured against it.
    auto q = NS::make<FWMPredicate>();
    q->setMaxAge(60);
    model->setSnapshotDate(NS::Date::now().dateByAddingTimeInterval(-30)); // old: 61 s, young: 31 s
    EXPECT_TRUE(q->evaluateWithObject(young.get()));
    EXPECT_FALSE(q->evaluateWithObject(old.get()));
    model->setSnapshotDate(std::nullopt);
}

TEST_F(Predicate, FocusRangeNeedsTrafficInThoseSeconds)
{
    auto busy = logicalTo("17.1.2.3");
    auto idle = logicalTo("17.1.2.4");
    Report::tcp(1, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 5, 0).send(*source);
    advance(10);
    auto p = NS::make<FWMPredicate>();
    const int32_t now = model->properTime();
    const struct {
        uint64_t location, length;
        bool busy;
    } cases[] = {
        // The bytes entered the history with the first tick: ten ticks later they are 9 seconds old. A range
        // starts at a proper second and reaches back `length` seconds.
        {uint64_t(now - 9), 1, true}, {uint64_t(now - 4), 5, false}, {uint64_t(now - 8), 5, true}, {uint64_t(now - 10), 5, false}};
    for (const auto& c : cases) {
        p->setFocusTimeRange({c.location, c.length});
        EXPECT_EQ(p->evaluateWithObject(busy.get()), c.busy) << c.location;
        EXPECT_FALSE(p->evaluateWithObject(idle.get())) << "no history at all";
    }
}

} // namespace
