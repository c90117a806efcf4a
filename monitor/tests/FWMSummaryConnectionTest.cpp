// Summaries on their own: what a detail brings when it is added and takes when it is removed, the connect
// change date, the lazily recomputed dates, the rates refreshed with traffic, and the guard on the address
// group while in a set.

#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"

using namespace montest;

namespace {

class Summary : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        FWMDataModel::liveDataModel(); // its clock advances the histories
    }
    static NS::Ref<FWMSummaryConnection> summary() { return NS::make<FWMSummaryConnection>(); }
};

TEST_F(Summary, AddingAndRemovingADetailSummaryMovesItsAggregates)
{
    auto parent = summary();
    auto child = summary();
    child->addTotalTraffic({{100, 7}});
    child->addCurrentConnectCount(2);
    child->addTotalConnectCount(3);
    child->addTotalBlockedCount(1);
    child->addBlockedConnectionsCount(1);
    child->addToTrafficHistory({{100, 7}});
    advance(1); // the second's bytes enter the history
    parent->addDetail(child);
    EXPECT_EQ(parent->totalTraffic(), (FWMDataAmounts{{100, 7}}));
    EXPECT_EQ(parent->currentConnectCount(), 2);
    EXPECT_EQ(parent->totalConnectCount(), 3);
    EXPECT_EQ(parent->totalBlockedCount(), 1);
    EXPECT_TRUE(parent->shouldDisplayAsBlocked());
    ASSERT_TRUE(parent->trafficHistory());
    EXPECT_EQ(parent->trafficHistory()->valueAtAge(0, 0), 100u);

    // Later changes of the child reach the parent.
    child->addTotalTraffic({{1, 1}});
    child->addToTrafficHistory({{1, 1}});
    EXPECT_EQ(parent->totalTraffic(), (FWMDataAmounts{{101, 8}}));
    EXPECT_GT(parent->lastDataRates().rate[0], 0.0f);

    parent->removeDetail(child.get());
    EXPECT_EQ(parent->totalTraffic(), (FWMDataAmounts{{0, 0}}));
    EXPECT_EQ(parent->currentConnectCount(), 0);
    EXPECT_EQ(parent->totalConnectCount(), 0);
    EXPECT_FALSE(parent->shouldDisplayAsBlocked());
    EXPECT_TRUE(parent->trafficHistory()->isEmpty());
    runPass();
    EXPECT_FALSE(parent->trafficHistory()) << "an empty history is dropped at the end of the pass";
    child->addTotalTraffic({{5, 5}});
    EXPECT_EQ(parent->totalTraffic(), (FWMDataAmounts{{0, 0}})) << "no longer observed";
}

TEST_F(Summary, TheConnectChangeDateFollowsTheConnectedState)
{
    const NS::Date t0 = NS::Date::now();
    const struct {
        const char* what;
        int parentCount;
        std::optional<NS::Date> parentDate;
        int childCount;
        std::optional<NS::Date> childDate;
        std::optional<NS::Date> expected;
    } cases[] = {
        {"a connected child of a disconnected parent: its date, even absent", 0, t0, 1, std::nullopt, std::nullopt},
        {"the same with a date", 0, t0, 1, t0.dateByAddingTimeInterval(-5), t0.dateByAddingTimeInterval(-5)},
        {"both connected: the later date", 1, t0, 1, t0.dateByAddingTimeInterval(5), t0.dateByAddingTimeInterval(5)},
        {"both connected: an earlier date stays out", 1, t0, 1, t0.dateByAddingTimeInterval(-5), t0},
        {"a disconnected child of a connected parent: no change", 1, t0, 0, t0.dateByAddingTimeInterval(5), t0},
    };
    for (const auto& c : cases) {
        auto parent = summary();
        parent->addCurrentConnectCount(c.parentCount);
        parent->setLastConnectChangeDate(c.parentDate);
        auto child = summary();
        child->addCurrentConnectCount(c.childCount);
        child->setLastConnectChangeDate(c.childDate);
        parent->addDetail(child);
        EXPECT_EQ(parent->lastConnectChangeDate(), c.expected) << c.what;
    }
}

TEST_F(Summary, RemovingTheDetailWhoseDatesTheParentUsesRecomputesOnceAtTheEndOfThePass)
{
    auto parent = summary();
    const NS::Date t0 = NS::Date::now();
    std::vector<NS::Ref<FWMSummaryConnection>> children;
    for (int i = 0; i < 3; ++i) {
        auto child = summary();
        child->setFirstActivityDate(t0.dateByAddingTimeInterval(-10 * (i + 1)));
        child->setLastBlockedDate(t0.dateByAddingTimeInterval(i));
        parent->addDetail(child);
        children.push_back(child);
    }
    EXPECT_EQ(parent->firstActivityDate(), t0.dateByAddingTimeInterval(-30));
    EXPECT_EQ(parent->lastBlockedDate(), t0.dateByAddingTimeInterval(2));
    parent->removeDetail(children[2].get());
    parent->removeDetail(children[1].get());
    EXPECT_EQ(parent->firstActivityDate(), t0.dateByAddingTimeInterval(-30)) << "until the end of the pass";
    EXPECT_EQ(FWMRunLoopPerformer::pendingCallCount(), 1u) << "one recomputation however many removals";
    runPass();
    EXPECT_EQ(parent->firstActivityDate(), t0.dateByAddingTimeInterval(-10));
    EXPECT_EQ(parent->lastBlockedDate(), t0);
    parent->removeDetail(children[0].get());
    runPass();
    EXPECT_EQ(parent->firstActivityDate(), std::nullopt) << "none remain";
    EXPECT_EQ(parent->lastBlockedDate(), std::nullopt);
}

TEST_F(Summary, TheAddressGroupCannotChangeWhileInASet)
{
    auto cache = NS::make<FWMDNSCache>();
    auto set = NS::make<FWMConnectionSet>(QStringList{"addressGroup"});
    auto s = summary();
    s->setAddressGroup(cache->placeholderDNSGroupOfType(FWMPlaceholderSummaryInternet));
    EXPECT_TRUE(s->isPlaceholder());
    EXPECT_EQ(s->displayedPeerName(), "Further Internet Connections");
    set->addConnection(s);
    QString name;
    EXPECT_EQ(raisedReason([&] { s->setAddressGroup(cache->placeholderDNSGroupOfType(FWMPlaceholderSummaryLocalnet)); }, &name),
              "SummaryConnection: setting address group while in set");
    EXPECT_EQ(name, NS::InternalInconsistencyException);
}

} // namespace
