// The service's life on the simulator: what it sets up and registers, when it stays inert, how finalize
// waits for the asynchronous unregistration of its filters, and the housekeeping timer.

#include "KextScenario.h"

#include "kernel/Atomic.h"

using namespace KPI;
using namespace kexttest;

namespace {

class Service : public KextFixture {
protected:
    Service() { loadOnSetUp = false; }
};

TEST_F(Service, StartRegistersAFilterForEveryCombinationTheSocketLayerOffers)
{
    load();
    const auto combinations = SocketFilterRegistry::defaultCombinations();
    EXPECT_EQ(net->registry().registeredCount(), combinations.size());
    EXPECT_EQ(FWKSocketFilterCount(), combinations.size());
    EXPECT_TRUE(service->isStarted());
    EXPECT_TRUE(service->isRegistered());
    IO::Service* found = IO::Registry::findByName("io_quorv_FWNKE");
    EXPECT_EQ(found, service);
    if (found)
        found->release();
    for (const auto& c : combinations) {
        auto so = net->openSocket(kToolPID, c.domain, c.type, c.protocol);
        ASSERT_TRUE(so);
        EXPECT_EQ(so->attachedFilterCount(), 1u) << c.domain << "/" << c.type << "/" << c.protocol;
    }
    EXPECT_EQ(FWKSocketListCount(), combinations.size());
}

TEST_F(Service, ACombinationAddedLaterIsCoveredByTheNextLoad)
{
    net->registry().addCombination({kAF_INET, kSOCK_DGRAM, 33});
    load();
    EXPECT_EQ(net->registry().registeredCount(), SocketFilterRegistry::defaultCombinations().size() + 1);
    auto so = net->openSocket(kToolPID, kAF_INET, kSOCK_DGRAM, 33);
    ASSERT_TRUE(so);
    EXPECT_EQ(so->attachedFilterCount(), 1u);
}

struct InertCase {
    const char* name;
    const char* release;
    const char* bootArgs;
};

TEST_F(Service, StaysInertOnANewerKernelOrInSafeBoot)
{
    const InertCase cases[] = {{"Darwin 17", "17.0.0", ""}, {"safe boot", "14.5.0", "-x"}};
    for (const InertCase& c : cases) {
        BootArgs::setDarwinRelease(c.release);
        BootArgs::set(c.bootArgs);
        auto* inert = new io_quorv_FWNKE;
        EXPECT_TRUE(inert->init()) << c.name;
        int32_t score = 0;
        EXPECT_EQ(inert->probe(nullptr, &score), nullptr) << c.name;
        EXPECT_FALSE(inert->start(nullptr)) << c.name;
        EXPECT_FALSE(inert->isRegistered()) << c.name;
        EXPECT_EQ(IO::Registry::findByName("io_quorv_FWNKE"), nullptr) << c.name;
        EXPECT_EQ(net->registry().registeredCount(), 0u) << c.name;
        EXPECT_EQ(gFWKState, nullptr) << c.name;
        EXPECT_TRUE(inert->finalize(0)) << c.name;
        inert->release();
        io_quorv_FWNKE::moduleStop();
    }
}

TEST_F(Service, ASecondInstanceDisablesTheExtension)
{
    load();
    auto* second = new io_quorv_FWNKE;
    EXPECT_TRUE(second->init());
    int32_t score = 0;
    EXPECT_EQ(second->probe(nullptr, &score), nullptr);
    EXPECT_FALSE(second->start(nullptr));
    second->release();
    // The first instance's tear-down is skipped from now on; unloading the code cleans up.
    EXPECT_TRUE(service->finalize(0));
    tearDownAndRelease();
}

TEST_F(Service, TerminateIsAlwaysRefused)
{
    load();
    for (int i = 0; i < 2; ++i) {
        KernelLog::clear();
        EXPECT_FALSE(service->terminate(0));
        EXPECT_TRUE(KernelLog::contains("FW(4722) Some application tried to unload Ferrowall."));
    }
    EXPECT_TRUE(service->isStarted());
}

TEST_F(Service, FinalizeWaitsForTheFiltersToBeUnregistered)
{
    load();
    auto so = tcp(kSafariPID);
    net->registry().holdUnregistrations();
    bool finalized = false;
    // 50 ms pause after abandoning requests; pass 1: 150 ms; pass 2: 150 ms + 260 ms, then released.
    runThroughSleeps([&] { finalized = service->finalize(0); }, {50, 150, 150, 260}, [&](size_t i) {
        if (i == 3) {
            net->registry().releaseUnregistrations();
            net->registry().waitForUnregistrations();
        }
    });
    EXPECT_TRUE(finalized);
    EXPECT_TRUE(KernelLog::contains("FW(4722) WAIT:1 -> some filters are still in use"));
    EXPECT_FALSE(KernelLog::contains("WAIT:2 ->"));
    EXPECT_EQ(so->attachedFilterCount(), 0u);
    EXPECT_TRUE(FWKIsShuttingDown());
    tearDownAndRelease();
}

TEST_F(Service, FinalizeGivesUpAfterTwentyPasses)
{
    load();
    net->registry().holdUnregistrations();
    std::vector<uint64_t> sleeps = {50, 150};
    for (uint64_t pass = 2; pass <= 20; ++pass) {
        sleeps.push_back(150);
        sleeps.push_back(250 + 10 * (pass - 1));
    }
    bool finalized = true;
    runThroughSleeps([&] { finalized = service->finalize(0); }, sleeps);
    EXPECT_FALSE(finalized);
    EXPECT_TRUE(KernelLog::contains("FW(4722) WAIT:19 -> some filters are still in use"));
    EXPECT_FALSE(KernelLog::contains("WAIT:20 ->"));
    EXPECT_TRUE(KernelLog::contains("FW(4722) terminate aborted -> some filters are still in use"));
    // The system tries again later; by then the platform has confirmed the unregistration.
    net->registry().releaseUnregistrations();
    net->registry().waitForUnregistrations();
    EXPECT_FALSE(FWKSocketFiltersInUse());
}

TEST_F(Service, HousekeepingSweepsProcessesEveryFourthTick)
{
    load();
    FWKSetFilterActive(1);
    FWKDaemonClientStarted(kDaemonPID);
    // The tool connects (its record is made), a monitor asks about it, then it ends.
    {
        Rule allow;
        allow.action = kFWKRuleActionAllow;
        allow.ranges = {{"0.0.0.0", "255.255.255.255"}};
        upload({allow});
    }
    ASSERT_EQ(tcp(kToolPID)->connect(kToolPID, SimAddress::ipv4("192.0.2.1", 80)).wait(), 0);
    FWKProcessInfoRequest request{0, 0, kToolPID};
    FWKTaskInfo info{};
    ASSERT_EQ(FWKGetProcessInfo(&request, sizeof request, &info, sizeof info, true, nullptr), kIOReturnSuccess);
    world->exit(kToolPID);

    TimeSource::advanceMS(15000); // three ticks: no sweep yet
    EXPECT_EQ(io_quorv_FWNKE::housekeepingTicks(), 3u);
    IOLockLock(FWKProcessTableLock());
    EXPECT_NE(FWKProcessLookup(kToolPID), nullptr);
    IOLockUnlock(FWKProcessTableLock());
    TimeSource::advanceMS(5000); // the fourth tick sweeps: gone and seen by the monitor
    EXPECT_EQ(io_quorv_FWNKE::housekeepingTicks(), 4u);
    IOLockLock(FWKProcessTableLock());
    EXPECT_EQ(FWKProcessLookup(kToolPID), nullptr);
    IOLockUnlock(FWKProcessTableLock());
}

errno_t foreignAttach(void** cookie, socket_t)
{
    *cookie = nullptr;
    return kENOTSUP; // stays off every socket
}
void foreignDetach(void*, socket_t) {}

TEST_F(Service, AHandleClashMovesTheFiltersToTheNextRange)
{
    static char name[] = "io_example_other";
    sflt_filter other{};
    other.sf_handle = kFWKFilterHandleBase; // the handle our first filter would take
    other.sf_flags = SFLT_GLOBAL;
    other.sf_name = name;
    other.sf_attach = foreignAttach;
    other.sf_detach = foreignDetach;
    ASSERT_EQ(sflt_register(&other, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), 0);
    load();
    EXPECT_EQ(FWKSocketFilterHandleBase(), kFWKFilterHandleBase + kFWKFilterHandleStep);
    EXPECT_EQ(FWKSocketFilterCount(), SocketFilterRegistry::defaultCombinations().size());
    auto so = tcp(kSafariPID);
    EXPECT_EQ(so->attachedFilterCount(), 1u);
}

} // namespace
