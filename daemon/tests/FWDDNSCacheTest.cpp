// The DNS name cache: which names an address stands for and in which order, alias chains, domains on label
// boundaries, what is never stored, the coalesced change notifications and the expiry of unseen names.

#include "FWDDNSCache.h"

#include "FWIPAddress.h"

#include "foundation/Clock.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

namespace {

NS::Ref<FWIPAddress> ip(const char* text) { return FWIPAddress::addressFromDisplayString(QString::fromLatin1(text)); }

QString text(const NS::Ref<FWIPAddressSet>& set) { return set ? set->displayString() : QStringLiteral("nil"); }

class FWDDNSCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        cache = FWDDNSCache::create();
        for (const QString& name : {FWDDNSCacheDidModifyNamesNotification, FWDDNSCacheDidRemoveNamesNotification})
            NS::NotificationCenter::defaultCenter().addObserver(this, name, cache.get(),
                                                                [this](const NS::Notification& n) {
                                                                    posted.append({n.name(), FWDDNSCache::namesOfNotification(n)});
                                                                });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        cache.reset();
        NS::Clock::useRealTime();
    }
    QSet<QString> takeModified()
    {
        posted.clear();
        cache->sendUpdateNotification();
        return posted.isEmpty() ? QSet<QString>{} : posted.takeFirst().second;
    }

    NS::Ref<FWDDNSCache> cache;
    QList<std::pair<QString, QSet<QString>>> posted;
};

TEST_F(FWDDNSCacheTest, AnAliasOfAResolvedNameStandsLastForItsAddress)
{
    cache->addName("edge.example.net", ip("192.0.2.10"));
    cache->addAlias("www.example.com", "edge.example.net");
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.10").get()), QStringList({"edge.example.net", "www.example.com"}));
    EXPECT_EQ(text(cache->addressesForName("www.example.com")), "192.0.2.10");
    EXPECT_EQ(takeModified(), QSet<QString>({"edge.example.net", "www.example.com"}));

    // An address learned later for the canonical name brings its aliases along, before it.
    cache->addAlias("cdn.example.org", "www.example.com");
    cache->addName("edge.example.net", ip("2001:db8::10"));
    EXPECT_EQ(cache->namesForAddress(ip("2001:db8::10").get()),
              QStringList({"www.example.com", "cdn.example.org", "edge.example.net"}));
    EXPECT_EQ(text(cache->addressesForName("cdn.example.org")), "192.0.2.10, 2001:db8::10");
    // The returned set is the caller's: changing it leaves the cache alone.
    auto copy = std::static_pointer_cast<FWMutableIPAddressSet>(cache->addressesForName("edge.example.net"));
    copy->addAddress(ip("198.51.100.1"));
    EXPECT_EQ(text(cache->addressesForName("edge.example.net")), "192.0.2.10, 2001:db8::10");
}

TEST_F(FWDDNSCacheTest, TheSameAddressAgainOnlyRefreshesTheName)
{
    cache->addName("a.example", ip("192.0.2.1"));
    cache->addName("b.example", ip("192.0.2.1"));
    takeModified();
    NS::Clock::advance(40 * 3600);
    cache->addName("a.example", ip("192.0.2.1"));
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.1").get()), QStringList({"a.example", "b.example"}));
    EXPECT_TRUE(takeModified().isEmpty());
    // a.example was seen again, b.example was not: only b.example expires.
    NS::Clock::advance(8 * 3600 + 3456 + 1);
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.1").get()), QStringList({"a.example"}));
}

TEST_F(FWDDNSCacheTest, AnAliasThatGetsAnAddressBecomesAnAddressName)
{
    cache->addName("origin.example", ip("192.0.2.1"));
    cache->addAlias("www.example", "origin.example");
    cache->addName("www.example", ip("192.0.2.2"));
    EXPECT_EQ(text(cache->addressesForName("www.example")), "192.0.2.2");
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.1").get()), QStringList({"origin.example"}));
    // No longer an alias: a new address of origin.example does not bring it along.
    cache->addName("origin.example", ip("192.0.2.3"));
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.3").get()), QStringList({"origin.example"}));
}

TEST_F(FWDDNSCacheTest, AnAliasRepointedToANameWithoutAddressesIsReportedRemovedAtOnce)
{
    cache->addName("old.example", ip("192.0.2.1"));
    cache->addAlias("www.example", "old.example");
    takeModified();
    cache->addAlias("www.example", "new.example");
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].first, FWDDNSCacheDidRemoveNamesNotification);
    EXPECT_EQ(posted[0].second, QSet<QString>({"www.example"}));
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.1").get()), QStringList({"old.example"}));
    EXPECT_EQ(cache->addressesForName("www.example"), nullptr);
    // Pointing it at the same name again changes nothing and says nothing.
    posted.clear();
    cache->addAlias("www.example", "new.example");
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(takeModified().isEmpty());
}

TEST_F(FWDDNSCacheTest, NamesAndAddressesThatAreNeverStored)
{
    struct Case {
        const char* name;
        const char* address;
    };
    const Case cases[] = {
        {"localhost", "192.0.2.1"}, {"broadcasthost", "192.0.2.1"}, {"localnet", "192.0.2.1"},
        {"host.example", "127.0.0.1"}, {"host.example", "::1"},
        {"host.example", "0.0.0.0"}, {"host.example", "::"}, {"host.example", "224.0.0.251"},
        {"host.example", "ff02::fb"}, {"host.example", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        cache->addName(c.name, ip(c.address));
        EXPECT_EQ(cache->addressesForName(c.name), nullptr) << c.name << " " << c.address;
        EXPECT_TRUE(cache->namesForAddress(ip(c.address).get()).isEmpty()) << c.address;
    }
    cache->addName("real.example", ip("192.0.2.1"));
    cache->addAlias("localhost", "real.example");
    cache->addAlias("alias.example", "localhost");
    EXPECT_EQ(cache->addressesForName("localhost"), nullptr);
    EXPECT_EQ(cache->addressesForName("alias.example"), nullptr);
    EXPECT_EQ(takeModified(), QSet<QString>({"real.example"}));
}

TEST_F(FWDDNSCacheTest, ADomainHoldsItsNamesOnLabelBoundariesOnly)
{
    cache->addName("example.com", ip("192.0.2.1"));
    cache->addName("www.example.com", ip("192.0.2.2"));
    cache->addName("a.b.example.com", ip("192.0.2.3"));
    cache->addName("evilexample.com", ip("192.0.2.66"));
    cache->addName("example.com.evil", ip("192.0.2.67"));
    EXPECT_EQ(text(cache->addressesForDomain("example.com")), "192.0.2.1-192.0.2.3");
    EXPECT_EQ(text(cache->addressesForName("example.com")), "192.0.2.1");
    EXPECT_EQ(text(cache->addressesForDomain("b.example.com")), "192.0.2.3");
    EXPECT_EQ(text(cache->addressesForDomain("ample.com")), "nil");
    EXPECT_EQ(text(cache->addressesForDomain("nothing.example")), "nil");
    // A domain without addresses of its own still gathers the names below it.
    cache->removeName("example.com");
    EXPECT_EQ(text(cache->addressesForDomain("example.com")), "192.0.2.2-192.0.2.3");
}

TEST_F(FWDDNSCacheTest, AliasChainsEndAfterSixteenLookupsAndCyclesDoNotLoop)
{
    struct Case {
        int aliases;
        bool resolves;
    };
    for (const Case c : {Case{1, true}, Case{15, true}, Case{16, false}}) {
        auto cache = FWDDNSCache::create();
        cache->addName("n0.example", ip("192.0.2.1"));
        for (int i = 1; i <= c.aliases; ++i)
            cache->addAlias(QString("n%1.example").arg(i), QString("n%1.example").arg(i - 1));
        EXPECT_EQ(cache->addressesForName(QString("n%1.example").arg(c.aliases)) != nullptr, c.resolves) << c.aliases;
    }
    cache->addAlias("a.example", "b.example");
    cache->addAlias("b.example", "a.example");
    cache->addAlias("self.example", "self.example");
    EXPECT_EQ(cache->addressesForName("a.example"), nullptr);
    EXPECT_EQ(cache->addressesForName("self.example"), nullptr);
    cache->addName("c.example", ip("192.0.2.9"));
    cache->addAlias("a.example", "c.example"); // breaks the cycle; b.example now resolves through it
    EXPECT_EQ(text(cache->addressesForName("b.example")), "192.0.2.9");
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.9").get()), QStringList({"c.example", "b.example", "a.example"}));
}

TEST_F(FWDDNSCacheTest, RemovingANameClearsItsReverseEntriesAndStrandsItsAliases)
{
    cache->addName("origin.example", ip("192.0.2.1"));
    cache->addName("other.example", ip("192.0.2.1"));
    cache->addAlias("www.example", "origin.example");
    cache->removeName("origin.example");
    EXPECT_EQ(cache->namesForAddress(ip("192.0.2.1").get()), QStringList({"other.example"}));
    EXPECT_EQ(cache->addressesForName("www.example"), nullptr);
    EXPECT_EQ(text(cache->addressesForDomain("example")), "192.0.2.1");
    cache->removeName("other.example");
    EXPECT_TRUE(cache->namesForAddress(ip("192.0.2.1").get()).isEmpty());
    EXPECT_EQ(cache->addressesForDomain("example"), nullptr);
}

TEST_F(FWDDNSCacheTest, UnseenNamesExpireTogetherAtTheNextTimerRun)
{
    EXPECT_EQ(cache->expiryInterval(), 172800.0);
    cache->addName("early.example", ip("192.0.2.1"));
    cache->addAlias("alias.example", "early.example");
    NS::Clock::advance(1000);
    cache->addName("second.example", ip("192.0.2.2"));
    NS::Clock::advance(3 * 3600);
    cache->addName("late.example", ip("192.0.2.3"));
    takeModified();
    posted.clear();
    // 48 hours after the first two were seen, at the latest one timer interval later, both go at once.
    NS::Clock::advance(172800 - 3 * 3600 - 1000 + 3456);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].first, FWDDNSCacheDidRemoveNamesNotification);
    EXPECT_EQ(posted[0].second, QSet<QString>({"early.example", "alias.example", "second.example"}));
    EXPECT_TRUE(cache->namesForAddress(ip("192.0.2.1").get()).isEmpty());
    EXPECT_EQ(text(cache->addressesForName("late.example")), "192.0.2.3");
    EXPECT_EQ(text(cache->addressesForDomain("example")), "192.0.2.3");

    // A shorter interval takes effect with its own timer.
    posted.clear();
    cache->setExpiryInterval(500);
    NS::Clock::advance(10);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].second, QSet<QString>({"late.example"}));
}

TEST_F(FWDDNSCacheTest, TheTimerDoesNotKeepTheCacheAlive)
{
    NS::Weak<FWDDNSCache> weak = cache;
    cache.reset();
    EXPECT_TRUE(weak.expired());
    NS::Clock::advance(4000); // the timer's run after the cache is gone does nothing
}

} // namespace
