// Kernel reports through the data source into the live model: how cumulative totals become deltas at every
// level of the cascade, which reports create connections, how closed sockets are reaped while their logical
// connection keeps what they did, blocks, rule identifiers, process exit and the reuse of a pid.

#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMExecutable.h"
#include "FWMPredicate.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"

using namespace montest;

namespace {

class Cascade : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        addProcess(100, "/usr/bin/curl");
        addProcess(200, "/usr/bin/wget");
        model = FWMDataModel::liveDataModel();
        physical = FWMDataModel::physicalConnections();
    }
    void TearDown() override
    {
        physical.reset();
        model.reset();
        MonitorFixture::TearDown();
    }
    // The only member of a set whose process group runs `path` (app level and below), or the total.
    NS::Ref<FWMSummaryConnection> memberFor(const NS::Ref<FWMConnectionSet>& set, const QString& path = {}) const
    {
        NS::Ref<FWMSummaryConnection> found;
        for (const auto& c : set->connections()) {
            if (!path.isEmpty() && (!c->processGroup() || c->processGroup()->executable()->path() != path))
                continue;
            EXPECT_FALSE(found) << "two members for " << path.toStdString();
            found = std::dynamic_pointer_cast<FWMSummaryConnection>(c);
        }
        return found;
    }
    struct Levels {
        FWMDataAmounts logical, peer, app, total, status;
    };
    Levels levels(const QString& path) const
    {
        auto amounts = [](const NS::Ref<FWMSummaryConnection>& s) { return s ? s->totalTraffic() : FWMDataAmounts{}; };
        return {amounts(memberFor(model->logicalConnections(), path)), amounts(memberFor(model->peerSummaryConnections(), path)),
                amounts(memberFor(model->appSummaryConnections(), path)), amounts(memberFor(model->totalSummaryConnections())),
                amounts(memberFor(model->statusItemConnections()))};
    }
    static FWMDataAmounts a(int64_t rx, int64_t tx) { return FWMDataAmounts{{rx, tx}}; }

    NS::Ref<FWMDataModel> model;
    NS::Ref<FWMConnectionSet> physical;
};

TEST_F(Cascade, CumulativeTotalsBecomeDeltasAtEveryLevel)
{
    Report::tcp(1, 100).connected(true).send(*source);
    const struct {
        int kind;
        uint64_t rx, tx;
        FWMDataAmounts total; // every level's total afterwards
        FWMDataAmounts reference;
    } steps[] = {
        {FWMTrafficRunningTotals, 100, 50, a(100, 50), a(100, 50)},
        {FWMTrafficRunningTotals, 150, 50, a(150, 50), a(150, 50)},
        {FWMTrafficFinalTotals, 180, 60, a(180, 60), a(0, 0)},
        {FWMTrafficRunningTotals, 20, 5, a(200, 65), a(20, 5)},   // counts from zero after final totals
        {FWMTrafficRunningTotals, 10, 9, a(200, 69), a(10, 9)},   // a counter that started again adds nothing
        {FWMTrafficDelta, 7, 0, a(207, 69), a(0, 0)},
        {FWMTrafficCountersReset, 999, 999, a(207, 69), a(0, 0)}, // nothing added, reference cleared
        {FWMTrafficRunningTotals, 3, 3, a(210, 72), a(3, 3)},
    };
    for (const auto& s : steps) {
        Report::tcp(1, 100).traffic(s.kind, s.rx, s.tx).send(*source);
        const Levels l = levels("/usr/bin/curl");
        EXPECT_EQ(l.logical, s.total) << s.kind << " " << s.rx;
        EXPECT_EQ(l.peer, s.total) << s.kind << " " << s.rx;
        EXPECT_EQ(l.app, s.total) << s.kind << " " << s.rx;
        EXPECT_EQ(l.total, s.total) << s.kind << " " << s.rx;
        EXPECT_EQ(l.status, s.total) << s.kind << " " << s.rx;
        ASSERT_EQ(physical->count(), 1u);
        auto p = std::static_pointer_cast<FWMPhysicalConnection>(physical->connections()[0]);
        EXPECT_EQ(p->referenceAmounts(), s.reference) << s.kind << " " << s.rx;
    }
}

TEST_F(Cascade, CountsNearTheEndOfTheRangeStopThereInsteadOfOverflowing)
{
    // Byte counts come from another process: two sockets each claiming the largest count a report can
    // carry add up to the largest total, at every level, and a later report changes nothing.
    const uint64_t huge = UINT64_MAX;
    Report::tcp(1, 100, "17.1.2.3").traffic(FWMTrafficFinalTotals, huge, 1).send(*source);
    Report::tcp(2, 100, "17.1.2.3").traffic(FWMTrafficFinalTotals, huge, 1).send(*source);
    Report::tcp(3, 100, "17.1.2.3").traffic(FWMTrafficFinalTotals, 5, 1).send(*source);
    const Levels l = levels("/usr/bin/curl");
    EXPECT_EQ(l.logical, a(INT64_MAX, 3));
    EXPECT_EQ(l.total, a(INT64_MAX, 3));
    EXPECT_EQ(l.status, a(INT64_MAX, 3));
    advance(1);
    auto logical = memberFor(model->logicalConnections(), "/usr/bin/curl");
    ASSERT_TRUE(logical->trafficHistory());
    EXPECT_EQ(logical->trafficHistory()->valueAtAge(0, 0), uint64_t(INT64_MAX));
}

TEST_F(Cascade, WhichReportsCreateAConnection)
{
    const struct {
        const char* what;
        Report report;
        bool creates;
    } cases[] = {
        {"not connected", Report::tcp(1, 100).connected(false), false},
        {"no state at all", Report::tcp(1, 100), false},
        {"connected", Report::tcp(1, 100).connected(true), true},
        {"traffic", Report::tcp(1, 100).traffic(FWMTrafficRunningTotals, 1, 0), true},
        {"blocked", Report::tcp(1, 100).blocked(), true},
    };
    for (const auto& c : cases) {
        FWMDataModel::flushLiveDataModel();
        model = FWMDataModel::liveDataModel();
        physical = FWMDataModel::physicalConnections();
        c.report.send(*source);
        EXPECT_EQ(physical->count(), c.creates ? 1u : 0u) << c.what;
        EXPECT_EQ(model->logicalConnections()->count(), c.creates ? 1u : 0u) << c.what;
    }
    // Without a pid there is no group, and nothing is created.
    Report noPid = Report::tcp(2, 100).connected(true);
    noPid.update.hasPID = false;
    noPid.send(*source);
    EXPECT_EQ(physical->count(), 1u);
}

TEST_F(Cascade, AClosedSocketIsReapedOnTheSecondTickAndItsLogicalConnectionKeepsItsTotals)
{
    Report::tcp(1, 100).connected(true).send(*source);
    Report::tcp(1, 100).traffic(FWMTrafficFinalTotals, 500, 40).send(*source);
    const NS::Date closed = NS::Date::now();
    Report::tcp(1, 100).connected(false).send(*source);
    ASSERT_EQ(FWMPhysicalConnection::nullCount(), 1u);
    auto logical = memberFor(model->logicalConnections(), "/usr/bin/curl");
    ASSERT_TRUE(logical);
    EXPECT_EQ(logical->currentConnectCount(), 0);

    advance(1.0);
    EXPECT_EQ(physical->count(), 1u) << "still there after the first tick";
    advance(1.0);
    EXPECT_EQ(physical->count(), 0u) << "gone after the second";
    EXPECT_TRUE(logical->details().empty());
    EXPECT_EQ(model->logicalConnections()->count(), 1u); // logical connections outlive their sockets
    EXPECT_EQ(logical->totalTraffic(), a(500, 40));
    EXPECT_EQ(logical->totalConnectCount(), 1);
    EXPECT_EQ(logical->currentConnectCount(), 0);
    EXPECT_EQ(logical->lastConnectChangeDate(), closed);
    EXPECT_EQ(levels("/usr/bin/curl").total, a(500, 40));
}

TEST_F(Cascade, TrafficBetweenTheTwoTicksSavesAConnection)
{
    Report::tcp(1, 100).traffic(FWMTrafficFinalTotals, 5, 5).send(*source); // null right away: not connected
    advance(1.0);
    Report::tcp(1, 100).traffic(FWMTrafficRunningTotals, 6, 6).send(*source); // no longer null
    advance(1.0);
    advance(1.0);
    EXPECT_EQ(physical->count(), 1u);
    EXPECT_EQ(FWMPhysicalConnection::inactiveCount(), 0u);
}

TEST_F(Cascade, ASocketClosingMidBurstCountsEveryByteOnce)
{
    // Two sockets of one program to one peer: one closes between polls of a burst while the other goes on.
    Report::tcp(1, 100).connected(true).send(*source);
    Report::tcp(2, 100).connected(true).send(*source);
    Report::tcp(1, 100).traffic(FWMTrafficRunningTotals, 100, 10).send(*source);
    Report::tcp(2, 100).traffic(FWMTrafficRunningTotals, 1000, 0).send(*source);
    advance(0.1);
    Report::tcp(1, 100).traffic(FWMTrafficFinalTotals, 120, 10).send(*source);
    Report::tcp(1, 100).connected(false).send(*source);
    Report::tcp(2, 100).traffic(FWMTrafficRunningTotals, 1500, 1).send(*source);
    advance(2.0);
    EXPECT_EQ(physical->count(), 1u);
    Report::tcp(2, 100).traffic(FWMTrafficRunningTotals, 1600, 1).send(*source);
    const Levels l = levels("/usr/bin/curl");
    EXPECT_EQ(l.logical, a(1720, 11));
    EXPECT_EQ(l.total, a(1720, 11));
    EXPECT_EQ(memberFor(model->logicalConnections(), "/usr/bin/curl")->currentConnectCount(), 1);
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->currentConnectCount(), 1);
}

TEST_F(Cascade, ABlockMarksTheLogicalConnectionUntilItsNextTrafficOrConnect)
{
    Report::tcp(1, 100, "17.1.2.3").blocked().send(*source);
    Report::tcp(2, 100, "17.9.9.9").blocked().send(*source);
    auto app = memberFor(model->appSummaryConnections(), "/usr/bin/curl");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->blockedConnectionsCount(), 2);
    EXPECT_EQ(app->totalBlockedCount(), 2);
    EXPECT_TRUE(app->shouldDisplayAsBlocked());
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->blockedConnectionsCount(), 2);

    Report::tcp(3, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 1, 0).send(*source);
    EXPECT_EQ(app->blockedConnectionsCount(), 1);
    EXPECT_EQ(app->totalBlockedCount(), 2);
    Report::tcp(4, 100, "17.9.9.9").connected(true).send(*source);
    EXPECT_EQ(app->blockedConnectionsCount(), 0);
    EXPECT_FALSE(app->shouldDisplayAsBlocked());
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->blockedConnectionsCount(), 0);
}

TEST_F(Cascade, RuleIdentifiersReachTheLogicalLevelOnly)
{
    Report r = Report::tcp(1, 100).connected(true);
    r.update.ruleBaseIdentifier = 77;
    r.update.ruleVersion = 3;
    r.send(*source);
    auto logical = memberFor(model->logicalConnections(), "/usr/bin/curl");
    ASSERT_TRUE(logical->ruleID());
    EXPECT_EQ(logical->ruleID()->baseIdentifier(), 77u);
    EXPECT_EQ(logical->ruleID()->version(), 3u);
    EXPECT_FALSE(memberFor(model->peerSummaryConnections(), "/usr/bin/curl")->ruleID());
    r.update.ruleBaseIdentifier = 0; // no rule: the old one stays
    r.send(*source);
    EXPECT_EQ(logical->ruleID()->baseIdentifier(), 77u);
}

TEST_F(Cascade, DirectionAndPeerSplitLogicalConnections)
{
    Report::tcp(1, 100, "17.1.2.3", 443).connected(true).send(*source);
    Report::tcp(2, 100, "17.1.2.3", 443).connected(true).send(*source);     // same logical connection
    Report::tcp(3, 100, "17.1.2.3", 80).connected(true).send(*source);      // another port
    Report::tcp(4, 100, "17.1.2.4", 443).connected(true).send(*source);     // another peer
    Report::tcp(5, 100, "17.1.2.3", 22).incoming().connected(true).send(*source); // incoming
    Report::tcp(6, 200, "17.1.2.3", 443).connected(true).send(*source);     // another program
    EXPECT_EQ(physical->count(), 6u);
    EXPECT_EQ(model->logicalConnections()->count(), 5u);
    EXPECT_EQ(model->peerSummaryConnections()->count(), 4u); // curl out to .3, .4, curl in from .3, wget
    EXPECT_EQ(model->appSummaryConnections()->count(), 2u);
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->currentConnectCount(), 6);
}

TEST_F(Cascade, ProcessExitAndAReusedPid)
{
    Report::tcp(1, 100).connected(true).send(*source);
    Report::tcp(1, 100).traffic(FWMTrafficRunningTotals, 10, 0).send(*source);
    NS::Ref<FWMProcess> first = model->processLookupPID(100, false);
    ASSERT_TRUE(first);
    NS::Ref<FWMProcessGroup> curl = first->processGroup();
    EXPECT_TRUE(curl->isRunning());
    const NS::Date started = *curl->lastStatusChange();

    advance(1.0);
    Report::tcp(1, 100).traffic(FWMTrafficFinalTotals, 15, 0).send(*source);
    Report::tcp(1, 100).connected(false).send(*source);
    source->taskDidExit(100);
    first.reset();
    EXPECT_FALSE(curl->isRunning());
    EXPECT_DOUBLE_EQ(curl->lastStatusChange()->timeIntervalSinceDate(started), 1.0);
    advance(4.5);
    EXPECT_TRUE(model->processLookupPID(100, false)) << "an ended process is found for five seconds";
    advance(1.0);
    EXPECT_FALSE(model->processLookupPID(100, false));

    // The pid comes back running another program: a new process in another group.
    addProcess(100, "/usr/bin/ssh");
    Report::tcp(9, 100, "17.1.2.3", 22).connected(true).send(*source);
    Report::tcp(9, 100, "17.1.2.3", 22).traffic(FWMTrafficRunningTotals, 3, 4).send(*source);
    NS::Ref<FWMProcess> second = model->processLookupPID(100, false);
    ASSERT_TRUE(second);
    EXPECT_NE(second->processGroup(), curl);
    EXPECT_EQ(second->processGroup()->executable()->path(), "/usr/bin/ssh");
    EXPECT_EQ(levels("/usr/bin/curl").app, a(15, 0));
    EXPECT_EQ(levels("/usr/bin/ssh").app, a(3, 4));
    EXPECT_EQ(levels("/usr/bin/ssh").total, a(18, 4));
}

TEST_F(Cascade, ARunningProcessThatExecsMovesToItsNewProgramsGroup)
{
    Report::tcp(1, 100).connected(true).send(*source);
    NS::Ref<FWMProcess> process = model->processLookupPID(100, false);
    NS::Ref<FWMProcessGroup> before = process->processGroup();
    addProcess(100, "/usr/bin/python3");
    source->taskDidExec(100);
    EXPECT_NE(process->processGroup(), before);
    EXPECT_EQ(process->processGroup()->executable()->path(), "/usr/bin/python3");
    EXPECT_FALSE(before->isRunning());
    EXPECT_TRUE(process->processGroup()->isRunning());
}

TEST_F(Cascade, UserGroupsAndResponsibleApplications)
{
    addProcess(300, "/usr/bin/curl", 0);          // root: group 0 with the monitor's user
    addProcess(301, "/usr/bin/curl", 1002);        // another login user
    addProcess(302, "/usr/bin/curl", 1001, 400);   // started on behalf of an application
    addProcess(400, "/opt/Editor.app/Contents/MacOS/Editor");
    Report::tcp(1, 100).connected(true).send(*source);
    Report::tcp(2, 300).connected(true).send(*source);
    Report::tcp(3, 301).connected(true).send(*source);
    Report::tcp(4, 302).connected(true).send(*source);
    auto groupOf = [&](int pid) { return model->processLookupPID(pid, false)->processGroup(); };
    EXPECT_EQ(groupOf(100), groupOf(300));
    EXPECT_NE(groupOf(100), groupOf(301));
    EXPECT_EQ(groupOf(301)->UIDGroup(), 1002u);
    EXPECT_NE(groupOf(100), groupOf(302));
    EXPECT_EQ(groupOf(302)->viaName(), "Editor via curl");
    EXPECT_EQ(model->appSummaryConnections()->count(), 3u);

    const struct {
        uint32_t uid;
        uint32_t group;
    } uids[] = {{1001, 0},  {0, 0},     {1002, 1002}, {201, 0},
                {999, 0},   {65534, 0}, {0xFFFFFFFE, 0}, {0xFFFFFFFD, 0xFFFFFFFD}};
    for (const auto& u : uids)
        EXPECT_EQ(FWMDataModel::UIDGroupForUID(u.uid), u.group) << u.uid;
}

TEST_F(Cascade, AFilterExcludingLoopbackEmptiesTheirSummariesAboveTheLogicalLevel)
{
    model->setFilter(nullptr); // show everything
    Report::tcp(1, 100, "127.0.0.1", 8080).connected(true).send(*source);
    Report::tcp(2, 100, "17.1.2.3").connected(true).send(*source);
    Report::tcp(1, 100, "127.0.0.1", 8080).traffic(FWMTrafficRunningTotals, 9, 9).send(*source);
    EXPECT_EQ(model->peerSummaryConnections()->count(), 2u);
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->totalTraffic(), a(9, 9));
    EXPECT_EQ(memberFor(model->statusItemConnections())->totalTraffic(), a(9, 9));

    auto filter = NS::make<FWMPredicate>();
    filter->setExcludeLoopback(true);
    model->setFilter(filter);
    EXPECT_EQ(model->peerSummaryConnections()->count(), 1u);
    EXPECT_EQ(model->logicalConnections()->count(), 2u);
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->totalTraffic(), a(0, 0));
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->currentConnectCount(), 1);
    // The status item's filter takes the exclusions over: what the loopback socket did stays counted (a
    // socket's totals stay with its summary), but its new traffic no longer counts there.
    EXPECT_EQ(memberFor(model->statusItemConnections())->totalTraffic(), a(9, 9));
    Report::tcp(1, 100, "127.0.0.1", 8080).traffic(FWMTrafficRunningTotals, 19, 19).send(*source);
    Report::tcp(2, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 1, 2).send(*source);
    EXPECT_EQ(memberFor(model->statusItemConnections())->totalTraffic(), a(10, 11));

    model->setFilter(nullptr);
    EXPECT_EQ(model->peerSummaryConnections()->count(), 2u);
    EXPECT_EQ(memberFor(model->totalSummaryConnections())->totalTraffic(), a(20, 21));
}

TEST_F(Cascade, RemovingTheDetailWhoseDateTheParentUsesRecomputesAtTheEndOfThePass)
{
    model->setFilter(nullptr);
    Report::tcp(1, 100, "17.1.2.3").connected(true).send(*source);
    advance(10);
    Report::tcp(2, 100, "17.1.2.4").connected(true).send(*source);
    auto app = memberFor(model->appSummaryConnections(), "/usr/bin/curl");
    const auto firstOfAll = app->firstActivityDate();
    NS::Ref<FWMSummaryConnection> peerOfOlder;
    for (const auto& c : model->peerSummaryConnections()->connections())
        if (c->firstActivityDate() == firstOfAll)
            peerOfOlder = std::static_pointer_cast<FWMSummaryConnection>(c);
    ASSERT_TRUE(peerOfOlder);
    auto filter = NS::make<FWMPredicate>();
    filter->addSearchString("17.1.2.4", 3);
    model->setFilter(filter); // takes the older peer summary out of the app summary
    EXPECT_EQ(app->firstActivityDate(), firstOfAll) << "until the end of the pass";
    runPass();
    EXPECT_DOUBLE_EQ(app->firstActivityDate()->timeIntervalSinceDate(*firstOfAll), 10.0);
}

} // namespace
