// Pruning the logical connections: the budget of other users, the share of each group, merging the oldest
// surplus per kind of peer into placeholders that keep the totals, and when the model prunes.

#include "FWMConnectionSetPruner.h"
#include "FWMDNSGroup.h"
#include "FWMDNSCache.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"
#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWUserDefaults.h"

using namespace montest;

namespace {

TEST(PrunerArithmetic, OtherUsersBudget)
{
    const struct {
        int64_t b, n, m;
        int64_t expected;
    } cases[] = {
        {10000, 45000, 50000, 6667}, // 10,000 - 5,000 x 9,000 / (4,500 + 9,000)
        {100, 100, 50000, 44920},    // under the maximum: more than all of them
        {1000, 60000, 50000, -435},  // own members alone above the maximum
        {0, 100, 50, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWMConnectionSetPruner::otherUsersBudget(c.b, c.n, c.m, 0.1f), c.expected) << c.b << "/" << c.n;
}

TEST(PrunerArithmetic, ShareOfTheGroups)
{
    const struct {
        std::vector<int64_t> sizes;
        int64_t budget;
        std::pair<int64_t, int64_t> expected;
    } cases[] = {
        {{1000, 10, 20}, 500, {470, 500}},
        {{10, 20}, 500, {20, 30}}, // every group fits
        {{}, 500, {0, 0}},
        {{5, 5, 5}, 7, {2, 6}},
        {{5, 5}, -435, {0, 0}}, // a negative budget keeps nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWMConnectionSetPruner::share(c.sizes, c.budget), c.expected) << c.budget;
}

class Pruning : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        addProcess(100, "/usr/bin/curl");
        addProcess(200, "/usr/bin/curl", 1777); // another login user
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
    }
    void TearDown() override
    {
        model.reset();
        MonitorFixture::TearDown();
    }
    // One connection per peer, one second apart, each with one byte received.
    void connect(int pid, const char* prefix, int count, int& socket)
    {
        for (int i = 0; i < count; ++i) {
            const QByteArray ip = QByteArray(prefix) + QByteArray::number(i + 1);
            Report::tcp(++socket, pid, ip.constData()).traffic(FWMTrafficFinalTotals, 1, 0).send(*source);
            NS::Clock::advance(1.0);
        }
    }
    NS::Ref<FWMSummaryConnection> placeholder(const QString& type) const
    {
        for (const auto& c : model->logicalConnections()->connections())
            if (c->addressGroup() && c->addressGroup()->placeholderType() == type)
                return std::static_pointer_cast<FWMSummaryConnection>(c);
        return nullptr;
    }
    FWMDataAmounts total() const { return model->totalSummaryConnections()->connections()[0]->totalTraffic(); }
    NS::Ref<FWMDataModel> model;
};

TEST_F(Pruning, TheOldestSurplusOfEachKindGoesIntoItsPlaceholder)
{
    int socket = 0;
    const NS::Date start = NS::Date::now();
    Report::tcp(++socket, 100, "127.0.0.1").connected(true).send(*source); // the oldest, still connected
    connect(100, "127.0.0.", 10, socket);
    connect(100, "10.0.0.", 30, socket);
    connect(100, "17.0.0.", 60, socket);
    ASSERT_EQ(model->logicalConnections()->count(), 100u);
    const FWMDataAmounts before = total();

    model->pruner()->setMaxNumberOfConnections(50);
    model->pruner()->pruneConnectionsFromSet(model->logicalConnections().get());
    EXPECT_EQ(model->logicalConnections()->count(), 50u + 3u);
    const struct {
        const QString type;
        int64_t merged;
        double firstActivity; // seconds after start, of the earliest merged member, minus 10
    } kinds[] = {
        {FWMPlaceholderSummaryLocalhost, 5, -10},
        {FWMPlaceholderSummaryLocalnet, 15, 10 - 10},
        {FWMPlaceholderSummaryInternet, 30, 40 - 10},
    };
    for (const auto& k : kinds) {
        auto p = placeholder(k.type);
        ASSERT_TRUE(p) << k.type.toStdString();
        EXPECT_EQ(p->totalTraffic(), (FWMDataAmounts{{k.merged, 0}})) << k.type.toStdString();
        EXPECT_TRUE(p->details().empty());
        EXPECT_EQ(p->currentConnectCount(), 0) << "merged, so not connected";
        ASSERT_TRUE(p->firstActivityDate());
        EXPECT_DOUBLE_EQ(p->firstActivityDate()->timeIntervalSinceDate(start), k.firstActivity) << k.type.toStdString();
    }
    // What is left of each kind are its newest members.
    int kept[3] = {};
    for (const auto& c : model->logicalConnections()->connections()) {
        auto* s = static_cast<FWMSummaryConnection*>(c.get());
        if (s->isPlaceholder())
            continue;
        const QString peer = s->displayedPeerName();
        kept[peer.startsWith("127.") ? 0 : peer.startsWith("10.") ? 1 : 2]++;
        if (peer.startsWith("127.")) {
            EXPECT_GE(peer.section('.', 3).toInt(), 6) << peer.toStdString();
        }
    }
    EXPECT_EQ(kept[0], 5);
    EXPECT_EQ(kept[1], 15);
    EXPECT_EQ(kept[2], 30);
    EXPECT_EQ(total(), before) << "merging keeps the totals";
    // The connected member was merged: its socket is no longer filed, and the placeholder is not connected.
    EXPECT_EQ(model->totalSummaryConnections()->connections()[0]->currentConnectCount(), 0);

    // A second run merges into the same placeholders. The placeholders count as members of their kind but
    // are never merged: 41 Internet members of 63 keep 32, so 9 newly merged.
    connect(100, "18.0.0.", 10, socket);
    model->pruner()->pruneConnectionsFromSet(model->logicalConnections().get());
    EXPECT_EQ(placeholder(FWMPlaceholderSummaryInternet)->totalTraffic().bytes[0], 30 + 9);
    EXPECT_EQ(total(), (FWMDataAmounts{{110, 0}}));
}

TEST_F(Pruning, OtherUsersGetTheReducedShareOnlyWhenTheirPrivacyIsRespected)
{
    int socket = 0;
    connect(100, "17.0.0.", 40, socket);
    connect(200, "17.1.0.", 40, socket);
    const struct {
        bool privacy;
        size_t ownKept, othersKept;
    } cases[] = {
        // b = 40, n = 40, m = 40: e = round(40 - 40 x 36 / (4 + 36)) = 4
        {true, 36, 4},
        {false, 20, 20},
    };
    for (const auto& c : cases) {
        FWMDataModel::flushLiveDataModel();
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        socket = 0;
        connect(100, "17.0.0.", 40, socket);
        connect(200, "17.1.0.", 40, socket);
        model->pruner()->setMaxNumberOfConnections(40);
        model->pruner()->setRespectPrivacyOfOtherUsers(c.privacy);
        model->pruner()->pruneConnectionsFromSet(model->logicalConnections().get());
        size_t own = 0, others = 0;
        for (const auto& conn : model->logicalConnections()->connections()) {
            if (static_cast<FWMSummaryConnection*>(conn.get())->isPlaceholder())
                continue;
            (conn->processGroup()->UIDGroup() ? others : own)++;
        }
        EXPECT_EQ(own, c.ownKept) << c.privacy;
        EXPECT_EQ(others, c.othersKept) << c.privacy;
    }
}

TEST_F(Pruning, TheModelPrunesEveryThreeHundredTicksToItsPreference)
{
    int socket = 0;
    for (int i = 0; i < 1100; ++i) {
        const QByteArray ip = "17." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250) + ".1";
        Report::tcp(++socket, 100, ip.constData()).traffic(FWMTrafficFinalTotals, 1, 0).send(*source);
    }
    const struct {
        QVariant preference;
        int32_t maximum;
    } values[] = {{QVariant(), 50000}, {0, 50000}, {999, 50000}, {1000, 1000}, {20000, 20000}};
    for (const auto& v : values) {
        preferences["MonitorMaxConnectionsInModel"] = v.preference;
        EXPECT_EQ(FWMDataModel::maxConnectionsFromPreference(), v.maximum) << v.preference.toInt();
    }
    preferences["MonitorMaxConnectionsInModel"] = 1000;
    advance(299);
    EXPECT_EQ(model->properTime(), 299);
    EXPECT_EQ(model->logicalConnections()->count(), 1100u);
    advance(1);
    EXPECT_EQ(model->properTime(), 300);
    EXPECT_EQ(model->logicalConnections()->count(), 1001u); // 1000 and the placeholder
    EXPECT_EQ(model->pruner()->maxNumberOfConnections(), 1000);

    // Raising the maximum does not prune; lowering it below the last run's prunes at once.
    for (int i = 0; i < 200; ++i) {
        const QByteArray ip = "18." + QByteArray::number(i) + ".0.1";
        Report::tcp(++socket, 100, ip.constData()).traffic(FWMTrafficFinalTotals, 1, 0).send(*source);
    }
    preferences["MonitorMaxConnectionsInModel"] = 5000;
    model->maxConnectionsPreferenceDidChange();
    EXPECT_EQ(model->logicalConnections()->count(), 1201u);
    advance(300);
    EXPECT_EQ(model->logicalConnections()->count(), 1201u);
    EXPECT_EQ(model->pruner()->maxNumberOfConnections(), 5000);
    preferences["MonitorMaxConnectionsInModel"] = 1000;
    model->maxConnectionsPreferenceDidChange();
    EXPECT_EQ(model->logicalConnections()->count(), 1000u); // the placeholder now counts among the 1000
    EXPECT_EQ(model->totalSummaryConnections()->connections()[0]->totalTraffic().bytes[0], 1300);
}

// The live model follows the shared preference itself: lowering the maximum prunes at once, with no tick
// of the clock, and raising it waits for the next run.
TEST_F(Pruning, LoweringTheSharedMaximumPrunesTheLiveModelAtOnce)
{
    // The shared preferences of the program in place of the table: a daemon link that keeps them here.
    model.reset();
    FWMDataModel::flushLiveDataModel();
    FWMDataModel::setSharedPreferenceSource(nullptr);
    FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
    auto defaults = FWUserDefaults::sharedInstance();
    defaults->resetForTesting();
    model = FWMDataModel::liveDataModel();
    model->setFilter(nullptr);
    int socket = 0;
    for (int i = 0; i < 1100; ++i) {
        const QByteArray ip = "17." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250) + ".1";
        Report::tcp(++socket, 100, ip.constData()).traffic(FWMTrafficFinalTotals, 1, 0).send(*source);
    }
    defaults->setInteger(5000, QStringLiteral("MonitorMaxConnectionsInModel"));
    advance(300);
    EXPECT_EQ(model->pruner()->maxNumberOfConnections(), 5000);
    EXPECT_EQ(model->logicalConnections()->count(), 1100u);

    defaults->setInteger(1000, QStringLiteral("MonitorMaxConnectionsInModel"));
    EXPECT_EQ(model->properTime(), 300);
    EXPECT_EQ(model->pruner()->maxNumberOfConnections(), 1000);
    EXPECT_EQ(model->logicalConnections()->count(), 1001u); // 1000 and the placeholder
    defaults->setInteger(20000, QStringLiteral("MonitorMaxConnectionsInModel"));
    EXPECT_EQ(model->pruner()->maxNumberOfConnections(), 1000);

    // A flushed model is no longer told; the next live model is.
    FWMDataModel::flushLiveDataModel();
    model = FWMDataModel::liveDataModel();
    model->setFilter(nullptr);
    for (int i = 0; i < 1100; ++i) {
        const QByteArray ip = "19." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250) + ".1";
        Report::tcp(++socket, 100, ip.constData()).traffic(FWMTrafficFinalTotals, 1, 0).send(*source);
    }
    advance(300);
    defaults->setInteger(1000, QStringLiteral("MonitorMaxConnectionsInModel"));
    EXPECT_EQ(model->logicalConnections()->count(), 1001u);

    model.reset();
    FWMDataModel::flushLiveDataModel();
    defaults->resetForTesting();
    FWResetDaemonProxyForTesting();
}

} // namespace
