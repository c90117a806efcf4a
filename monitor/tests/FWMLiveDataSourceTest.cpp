// The live data source's poll bursts on the virtual clock, its process facts from /proc, and the gate of
// its enabled state.

#include "FWMLiveDataSource.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMExecutable.h"

#include "MonitorTestSupport.h"
#include "SocketListBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

using namespace montest;

namespace {

class LiveDataSource : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        source->setSocketListCopier([this](QByteArray& buffer) {
            ++polls;
            if (!list.isEmpty())
                buffer.replace(0, list.size(), list);
            return answer;
        });
    }
    // Polls seen after each of `steps` advances of 0.1 s, the ticks falling inside the steps.
    std::vector<int> pollsPerStep(int steps, std::function<void(int)> at = {})
    {
        advance(0.05);
        std::vector<int> seen;
        for (int i = 1; i <= steps; ++i) {
            advance(0.1);
            if (at)
                at(i);
            seen.push_back(polls);
        }
        return seen;
    }
    int polls = 0;
    bool answer = false;
    QByteArray list;
};

TEST_F(LiveDataSource, AWakeUpGivesTenPollsATenthOfASecondApart)
{
    source->socketDataAvailableNotification();
    EXPECT_EQ(polls, 1); // at once
    EXPECT_EQ(pollsPerStep(12), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10}));
    EXPECT_FALSE(source->isBursting());
}

TEST_F(LiveDataSource, AWakeUpDuringABurstRestartsTheCount)
{
    source->socketDataAvailableNotification();
    const std::vector<int> seen = pollsPerStep(16, [&](int step) {
        if (step == 5)
            source->socketDataAvailableNotification(); // half a second into the burst
    });
    // 0..0.4: 5 polls; at 0.5 a tick and the wake-up's own poll; then ticks up to 1.4.
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16}));
}

TEST_F(LiveDataSource, ADisabledSourcePollsNothing)
{
    source->setIsEnabled(false);
    source->socketDataAvailableNotification();
    pollsPerStep(3);
    EXPECT_EQ(polls, 0);
    source->setIsEnabled(true);
    source->socketDataAvailableNotification();
    EXPECT_EQ(polls, 1);
    source->setIsEnabled(false);
    pollsPerStep(3);
    EXPECT_EQ(polls, 1); // the running burst ends at its next tick
    EXPECT_FALSE(source->isBursting());
}

TEST_F(LiveDataSource, OnePollAppliesTheListWithOneDate)
{
    addProcess(501, "/usr/bin/curl");
    ListEntry first, second;
    first.received = 100;
    second.address[3] = 4;
    second.flags = 0x02;
    list = SocketListBuilder().group(1, 6, 0, {first}).group(2, 6, 0, {second}).end();
    answer = true;
    advance(0.25);
    source->pollSocketData();
    EXPECT_EQ(source->lastReadResult().delivered, 2u);
    auto model = FWMDataModel::liveDataModel();
    ASSERT_EQ(FWMDataModel::physicalConnections()->count(), 2u);
    std::optional<NS::Date> packet, blocked;
    for (const auto& c : model->logicalConnections()->connections()) {
        if (c->lastPacketDates().date[0])
            packet = c->lastPacketDates().date[0];
        if (c->lastBlockedDate())
            blocked = c->lastBlockedDate();
    }
    ASSERT_TRUE(packet && blocked);
    EXPECT_EQ(*packet, *blocked);
    EXPECT_EQ(*packet, NS::Date::now());

    answer = false; // nothing changed since the last copy: nothing happens
    advance(1);
    source->pollSocketData();
    EXPECT_EQ(source->lastReadResult().delivered, 2u);
}

TEST_F(LiveDataSource, AProcessTheSourceKnowsNothingOfGoesToAnExecutableWithoutPath)
{
    Report::tcp(1, 999).connected(true).send(*source);
    auto process = FWMDataModel::liveDataModel()->processLookupPID(999, false);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->uid(), 0u);
    EXPECT_EQ(process->processGroup()->UIDGroup(), 0u);
    EXPECT_TRUE(process->processGroup()->executable()->path().isEmpty());
}

} // namespace
