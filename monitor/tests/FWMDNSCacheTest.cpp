// Peers' names: groups that merge when they share a name, the choice of the primary name, decorated names,
// placeholder groups, reverse look-ups (fixed names at once, others on the worker thread), and logical
// connections that follow their peer into a merged group.

#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"

#include "FWIPAddress.h"
#include "foundation/RunLoop.h"

using namespace montest;

namespace {

struct GroupWatcher : FWMModelObject {
    std::vector<std::pair<int32_t, NS::Object*>> seen;
    void fwmObservedObject(FWMModelObject*, const void* change) override
    {
        const auto* r = static_cast<const FWMChangeRecord*>(change);
        seen.push_back({r->type, r->object});
    }
};

class DNSCache : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        cache = NS::make<FWMDNSCache>();
    }
    NS::Ref<FWMDNSAddress> node(const char* text)
    {
        bool created = false;
        auto n = cache->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString(text), &created);
        keep.push_back(n->DNSGroupRef()); // what a connection would hold
        n->releaseCreationHold();
        return n;
    }
    NS::Ref<FWMDNSCache> cache;
    std::vector<NS::Ref<FWMDNSGroup>> keep;
};

TEST_F(DNSCache, AddressesSharingANameShareTheGroupThatHadTheNameFirst)
{
    auto a = node("192.0.2.1");
    auto b = node("192.0.2.2");
    cache->addNames({"www.example.com"}, 0x1, a);
    NS::Ref<FWMDNSGroup> first = a->DNSGroupRef();
    NS::Ref<FWMDNSGroup> second = b->DNSGroupRef();
    GroupWatcher watcher;
    second->fwmAddObserver(&watcher);
    cache->addNames({"www.example.com"}, 0x1, b);
    EXPECT_EQ(b->DNSGroup(), first.get());
    EXPECT_EQ(first->allDNSAddresses().size(), 2u);
    EXPECT_TRUE(second->allDNSAddresses().empty());
    EXPECT_FALSE(second->primaryDNSName());
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0], (std::pair<int32_t, NS::Object*>{1, first.get()}));
    EXPECT_EQ(first->primaryDNSAddress(), b);
    second->fwmRemoveObserver(&watcher);
}

TEST_F(DNSCache, PrimaryNames)
{
    const struct {
        const char* what;
        std::vector<std::pair<QStringList, uint32_t>> batches;
        const char* primary;
    } cases[] = {
        {"first daemon name", {{{"a.example.com", "b.example.com"}, 1}}, "a.example.com"},
        {"a content-delivery name gives way", {{{"e1.akamaiedge.net", "www.example.com"}, 1}}, "www.example.com"},
        {"two content-delivery names keep the last", {{{"e1.akamaiedge.net", "d2.cloudfront.net"}, 1}}, "d2.cloudfront.net"},
        {"reverse names never become primary", {{{"r.example.net"}, 2}}, ""},
        {"a later batch chooses again", {{{"x.example.com"}, 1}, {{"y.example.com"}, 1}}, "y.example.com"},
    };
    for (const auto& c : cases) {
        cache = NS::make<FWMDNSCache>();
        auto a = node("192.0.2.9");
        for (const auto& [names, mask] : c.batches)
            cache->addNames(names, mask, a);
        auto primary = a->DNSGroup()->primaryDNSName();
        EXPECT_EQ(primary ? primary->stringValue() : QString(), QString(c.primary)) << c.what;
    }
}

TEST_F(DNSCache, NamesOnlyFromReverseLookUpsShowInParentheses)
{
    auto a = node("192.0.2.1");
    cache->addNames({"host.example.net"}, 0x2, a);
    auto name = cache->lookupDNSNameFromString("host.example.net");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->decoratedName(), "(host.example.net)");
    cache->addNames({"host.example.net"}, 0x1, a);
    EXPECT_EQ(name->lookupTypeMask(), 0x3u);
    EXPECT_EQ(name->decoratedName(), "host.example.net");
}

TEST_F(DNSCache, PlaceholdersLookUpsAndRefusals)
{
    auto p = cache->placeholderDNSGroupOfType(FWMPlaceholderSummaryInternet);
    EXPECT_EQ(cache->placeholderDNSGroupOfType(FWMPlaceholderSummaryInternet), p);
    EXPECT_EQ(p->primaryDNSName()->stringValue(), "Further Internet Connections");
    EXPECT_EQ(cache->placeholderDNSGroupOfType("7 Other")->primaryDNSName()->stringValue(), "summary");
    EXPECT_FALSE(cache->lookupDNSNameFromString("Further Internet Connections")); // not indexed

    auto address = FWIPAddress::addressFromDisplayString("192.0.2.77");
    EXPECT_FALSE(cache->lookupDNSAddressFromIPAddress(address));
    EXPECT_EQ(cache->addressCount(), 0);

    QString name;
    EXPECT_EQ(raisedReason([&] { cache->addObjectToCache(p.get()); }, &name), "trying to add object of class FWMDNSGroup to DNS cache");
    EXPECT_EQ(name, NS::InternalInconsistencyException);
    EXPECT_EQ(raisedReason([&] { cache->removeObjectFromCache(p.get()); }), "trying to remove object of class FWMDNSGroup from DNS cache");
    EXPECT_EQ(raisedReason([&] { p->setDNSCache(NS::make<FWMDNSCache>()); }), "moving FWMDNSGroup from one FWMDNSCache to another");
}

TEST_F(DNSCache, FreedNodesLeaveTheIndexes)
{
    {
        auto a = node("192.0.2.1");
        cache->addNames({"gone.example.com"}, 0x1, a);
        EXPECT_EQ(cache->addressCount(), 1);
        EXPECT_EQ(cache->nameCount(), 1);
        keep.clear();
    }
    EXPECT_EQ(cache->addressCount(), 0);
    EXPECT_EQ(cache->nameCount(), 0);
}

TEST_F(DNSCache, FixedNamesComeAtOnceAndOtherNamesFromTheWorker)
{
    std::atomic<int> asked{0};
    FWMDataSource::setResolver([&](const QString& text) -> QStringList {
        ++asked;
        if (text == "192.0.2.1")
            return {"nodots", "named.example.org"};
        return {"nodots"};
    });
    const struct {
        const char* address;
        const char* fixed;
    } fixed[] = {{"127.0.0.1", "localhost"}, {"127.0.0.5", "loopback"}, {"239.1.2.3", "multicast"},
                 {"255.255.255.255", "broadcasthost"}, {"::1", "localhost"}, {"ff02::2", "all-routers"}};
    for (const auto& f : fixed) {
        auto a = node(f.address);
        source->performReverseDNSLookupInBackground(a);
        ASSERT_EQ(a->allDNSNames().size(), 1u) << f.address;
        EXPECT_EQ(a->allDNSNames()[0]->decoratedName(), QStringLiteral("(%1)").arg(f.fixed)) << f.address;
    }
    EXPECT_EQ(asked, 0);

    auto without = node("192.0.2.2");
    auto with = node("192.0.2.1");
    source->performReverseDNSLookupInBackground(without); // answers only a name without a dot: nothing
    source->performReverseDNSLookupInBackground(with);
    // Requests run in order; the second's result comes back to the main thread.
    while (with->allDNSNames().empty())
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(without->allDNSNames().empty());
    ASSERT_EQ(with->allDNSNames().size(), 1u);
    EXPECT_EQ(with->allDNSNames()[0]->decoratedName(), "(named.example.org)");
    FWMDataSource::setResolver(nullptr);
}

TEST_F(DNSCache, ALogicalConnectionFollowsItsPeerIntoTheMergedGroup)
{
    addProcess(100, "/usr/bin/curl");
    daemonNames["192.0.2.1"] = QStringList{"www.example.com"};
    auto model = FWMDataModel::liveDataModel();
    Report::tcp(1, 100, "192.0.2.1").traffic(FWMTrafficRunningTotals, 10, 1).send(*source);
    Report::tcp(2, 100, "192.0.2.2").traffic(FWMTrafficRunningTotals, 20, 2).send(*source);
    ASSERT_EQ(model->logicalConnections()->count(), 2u);
    // The second address learns the first's name: its group merges into the first's, and its logical
    // connection into the first's logical connection.
    auto b = model->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressFromDisplayString("192.0.2.2"));
    model->DNSCache()->addNames({"www.example.com"}, 0x1, b);
    ASSERT_EQ(model->logicalConnections()->count(), 1u);
    auto logical = std::static_pointer_cast<FWMSummaryConnection>(model->logicalConnections()->connections()[0]);
    EXPECT_EQ(logical->totalTraffic(), (FWMDataAmounts{{30, 3}}));
    EXPECT_EQ(logical->details().size(), 2u);
    EXPECT_EQ(logical->displayedPeerName(), "www.example.com");
    EXPECT_EQ(model->peerSummaryConnections()->count(), 1u);
    auto total = model->totalSummaryConnections()->connections()[0];
    EXPECT_EQ(total->totalTraffic(), (FWMDataAmounts{{30, 3}}));
    // Both sockets go on reporting into it.
    Report::tcp(2, 100, "192.0.2.2").traffic(FWMTrafficRunningTotals, 25, 2).send(*source);
    EXPECT_EQ(logical->totalTraffic(), (FWMDataAmounts{{35, 3}}));
    EXPECT_EQ(total->totalTraffic(), (FWMDataAmounts{{35, 3}}));
}

} // namespace
