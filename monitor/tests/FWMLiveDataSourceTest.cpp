// The live data source's poll bursts on the virtual clock, its process facts from /proc, and the gate of
// its enabled state.

#include "FWMLiveDataSource.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMExecutable.h"

#include "MonitorTestSupport.h"
#include "SocketListBuilder.h"
#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWKextClient.h"

#include <QDir>
#include <condition_variable>
#include <mutex>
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

// A process that had ended when its connection was first seen (a short program that connected and left
// between two polls), or that nothing is known of, gets no exit report: it is let go as an ended one is,
// while a running one stays until its exit.
TEST_F(LiveDataSource, AProcessSeenAfterItEndedIsLetGo)
{
    addProcess(100, QStringLiteral("/usr/bin/curl"));
    addProcess(200, QStringLiteral("/usr/bin/host"));
    processes[200].ended = true;
    Report::tcp(1, 100).connected(true).send(*source);
    Report::tcp(2, 200).connected(true).send(*source);
    Report::tcp(3, 999).connected(true).send(*source); // nothing known of it
    auto model = FWMDataModel::liveDataModel();
    EXPECT_TRUE(model->processLookupPID(200, false)) << "found a while, as an ended process is";
    advance(6);
    EXPECT_TRUE(model->processLookupPID(100, false));
    EXPECT_FALSE(model->processLookupPID(200, false));
    EXPECT_FALSE(model->processLookupPID(999, false));
    EXPECT_EQ(FWMInstanceCounter<FWMProcess>::liveInstances(), 1);
}

} // namespace

namespace {

// The kernel side of the notification thread, driven by the test: wake-ups handed out one by one.
struct ScriptedKernel {
    std::mutex mutex;
    std::condition_variable changed;
    int wakes = 0;
    bool closed = false;
    std::vector<bool> interest;

    FWMLiveDataSource::KernelNotifications notifications(const std::shared_ptr<ScriptedKernel>& self)
    {
        return {[self](bool on) {
                    std::lock_guard lock(self->mutex);
                    self->interest.push_back(on);
                    self->changed.notify_all();
                },
                [self] {
                    std::unique_lock lock(self->mutex);
                    self->changed.wait(lock, [&] { return self->wakes > 0 || self->closed; });
                    if (self->closed)
                        return false;
                    --self->wakes;
                    return true;
                }};
    }
    void wake()
    {
        std::lock_guard lock(mutex);
        ++wakes;
        changed.notify_all();
    }
};

TEST_F(LiveDataSource, TheNotificationThreadStartsBurstsAndMayOutliveItsSource)
{
    auto kernel = std::make_shared<ScriptedKernel>();
    source->setIsEnabled(false);
    source->setKernelNotifications(kernel->notifications(kernel));
    source->setStartsNotificationThread(true);
    source->setIsEnabled(true);
    kernel->wake();
    // The thread hands the wake-up to the main thread and waits until it was handled.
    while (!source->isBursting())
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
    EXPECT_EQ(source->pollCount(), 0u) << "a burst starts from zero";

    // The source goes while its thread waits out the rest of the second: the thread wakes, finds itself
    // outdated and clears the interest, touching nothing of the source.
    source->setIsEnabled(false);
    FWMDataSource::setSharedInstance(nullptr);
    source.reset();
    advance(3.0); // past the rest of its second, wherever the run loop's virtual time had got to
    std::unique_lock lock(kernel->mutex);
    kernel->changed.wait(lock, [&] { return kernel->interest.size() == 2; });
    EXPECT_EQ(kernel->interest, (std::vector<bool>{true, false}));
}

// The program's links: the monitor's client type, and the names the daemon learned from DNS traffic asked
// of the daemon session (only names are taken from its answer). Without a session the links do not open.
class NamingDaemon : public NS::Object, public NullDaemonSession {
    NS_OBJECT(NamingDaemon, NS::Object)
public:
    QVariantList DNSNamesForAddress(NS::Ref<FWIPAddress> address) override
    {
        asked.append(address ? address->displayString() : QString());
        return {QStringLiteral("www.example.com"), 42, QStringLiteral("example.com")};
    }
    QStringList asked;
};
NS_DEFINE_CLASS(NamingDaemon, 0)

TEST_F(LiveDataSource, TheProgramsLinksAskTheDaemonSessionForLearnedNames)
{
    const int32_t previousType = FWClientType();
    auto daemon = NS::make<NamingDaemon>();
    FWSetDaemonProxyForTesting(daemon);
    auto live = NS::make<FWMLiveDataSource>();
    ASSERT_TRUE(live->openLiveLinks());
    EXPECT_EQ(FWClientType(), 37009);
    const NS::Ref<FWIPAddress> address = FWIPAddress::addressWithAddressFamily(2, "\x11\x01\x02\x03");
    EXPECT_EQ(live->dnsReverseLookup(address), (QStringList{"www.example.com", "example.com"}));
    EXPECT_EQ(daemon->asked, QStringList{"17.1.2.3"});

    FWResetDaemonProxyForTesting();
    FWSetDaemonLinkKernel({[](quint32&, QByteArray&) { return FWError::errorWithCode(7); }, [] {}, 37009});
    auto unreachable = NS::make<FWMLiveDataSource>();
    EXPECT_FALSE(unreachable->openLiveLinks());
    EXPECT_TRUE(unreachable->dnsReverseLookup(address).isEmpty());
    FWSetDaemonLinkKernel({});
    FWResetDaemonProxyForTesting();
    FWSetClientType(previousType);
}

} // namespace
