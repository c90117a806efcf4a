#pragma once
// A loaded kernel extension on the simulator, for scenario tests: virtual time, scripted processes, the
// simulated network, the service initialised and started; rule tables built in the upload format and
// uploaded from the daemon's process. TearDown unloads the extension the way the system does (finalize,
// stop, free) and checks that every tagged allocation was given back.

#include "RuleBufferBuilder.h"

#include "FWKClientEvents.h"
#include "FWKPendingQueue.h"
#include "FWKRuleTables.h"
#include "FWKSocketFilter.h"
#include "FWKStateBlock.h"
#include "io_quorv_FWNKE.h"
#include "procStuff.h"

#include "iokit/Registry.h"
#include "kernel/BootArgs.h"
#include "kernel/KernelLog.h"
#include "kernel/Malloc.h"
#include "kernel/ThreadContext.h"
#include "kernel/TimeSource.h"
#include "kernel/Wait.h"
#include "kernel/sim/SimNetwork.h"
#include "kernel/sim/SimProcessWorld.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kexttest {

// --- rule tables in the upload format (RuleBufferBuilder.h) ---------------------------------------------------
using Rule = FWKTest::RuleBlock;
using Range = FWKTest::AddressRange;

inline std::vector<uint8_t> encode(const std::vector<Rule>& rules)
{
    FWKTest::RuleBufferBuilder builder;
    for (const Rule& rule : rules)
        builder.add(rule);
    return builder.bytes();
}

// --- threads that sleep on virtual time -----------------------------------------------------------------------
// Runs `body` on a thread and lets virtual time pass for each of its sleeps in turn (`beforeEach` runs when
// the thread is asleep, before time moves).
inline void runThroughSleeps(std::function<void()> body, std::vector<uint64_t> sleepsMS,
                             std::function<void(size_t)> beforeEach = {})
{
    std::promise<KPI::thread_t> started;
    auto future = started.get_future();
    std::thread t([&] {
        started.set_value(KPI::current_thread());
        body();
    });
    KPI::thread_t thread = future.get();
    for (size_t i = 0; i < sleepsMS.size(); ++i) {
        KPI::WaitChannels::waitUntilAsleep(thread);
        if (beforeEach)
            beforeEach(i);
        KPI::TimeSource::advanceMS(sleepsMS[i]);
    }
    t.join();
}

// --- the loaded extension -------------------------------------------------------------------------------------
constexpr pid_t kDaemonPID = 100;
constexpr pid_t kSafariPID = 501;
constexpr pid_t kToolPID = 600;
inline const char* kSafariPath = "/Applications/Safari.app/Contents/MacOS/Safari";
inline const char* kToolPath = "/usr/bin/curl";
constexpr KPI::user_addr_t kGlobalBuffer = 0x100000;
constexpr KPI::user_addr_t kExecutableBuffer = 0x400000;

class KextFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KPI::TimeSource::useVirtualTime();
        KPI::BootArgs::set("");
        KPI::BootArgs::setDarwinRelease("14.5.0");
        KPI::KernelLog::clear();
        world = std::make_unique<KPI::SimProcessWorld>();
        net = std::make_unique<KPI::SimNetwork>();
        spawn(kDaemonPID, "/Library/PrivilegedHelperTools/fwd", 1, 0);
        spawn(kSafariPID, kSafariPath, 1, 501);
        spawn(kToolPID, kToolPath, 1, 501);
        if (loadOnSetUp)
            load();
    }

    void TearDown() override
    {
        if (service)
            unload();
        // Broken invariants are logged (and abort debug builds): none may have happened.
        EXPECT_FALSE(KPI::KernelLog::contains("internal error"));
        net.reset();
        world.reset();
        io_quorv_FWNKE::moduleStop();
        KPI::OSMallocStats stats = KPI::OSMallocAccounting::statsForName(kFWKBundleIdentifier);
        EXPECT_EQ(stats.blocksInUse, 0u) << "blocks of the extension still allocated after unload";
        KPI::TimeSource::useRealTime();
    }

    void load()
    {
        service = new io_quorv_FWNKE;
        ASSERT_TRUE(service->init());
        int32_t score = 0;
        ASSERT_EQ(service->probe(nullptr, &score), service);
        ASSERT_TRUE(service->start(nullptr));
    }

    void unload()
    {
        bool finalized = false;
        // Finalize pauses 50 ms after abandoning the pending requests, then 150 ms per pass while it waits
        // for the filters' unregistration.
        runThroughSleeps([&] { finalized = service->finalize(0); }, {50, 150},
                         [&](size_t i) {
                             if (i == 1)
                                 net->registry().waitForUnregistrations();
                         });
        EXPECT_TRUE(finalized);
        tearDownAndRelease();
    }

    // What the loader does once finalize agreed: unregister and stop the service (stop pauses 20 ms), then
    // drop the last reference, which frees it.
    void tearDownAndRelease()
    {
        runThroughSleeps([&] { IO::Registry::tearDownService(service); }, {20});
        service->release();
        service = nullptr;
    }

    KPI::SimProcess* spawn(pid_t pid, const std::string& path, pid_t parent, uid_t uid)
    {
        KPI::SimExecutable* exe = world->addExecutable(path);
        KPI::SimProcessSpec spec;
        spec.pid = pid;
        spec.ppid = parent;
        spec.uid = uid;
        spec.executable = exe;
        return world->spawn(spec);
    }

    // Filtering and asking on, as the daemon switches them after its start.
    void daemonAttached()
    {
        FWKDaemonClientStarted(kDaemonPID);
        FWKSetFilterActive(1);
    }

    void upload(const std::vector<Rule>& global, const std::vector<Rule>& perExecutable = {})
    {
        std::vector<uint8_t> g = encode(global), e = encode(perExecutable);
        KPI::SimProcess* daemon = world->process(kDaemonPID);
        if (!g.empty())
            daemon->mapMemory(kGlobalBuffer, g);
        if (!e.empty())
            daemon->mapMemory(kExecutableBuffer, e);
        FWKRuleTableUpload record{};
        record.globalAddress = g.empty() ? 0 : kGlobalBuffer;
        record.globalLength = uint32_t(g.size());
        record.executableAddress = e.empty() ? 0 : kExecutableBuffer;
        record.executableLength = uint32_t(e.size());
        KPI::ThreadContext::ProcessScope scope(kDaemonPID);
        ASSERT_EQ(FWKUploadAndCommitRuleTables(&record, FWKRuleUploadLock()), KPI::kIOReturnSuccess);
    }

    std::shared_ptr<KPI::SimSocket> tcp(pid_t pid, bool v6 = false)
    {
        return net->openSocket(pid, v6 ? KPI::kAF_INET6 : KPI::kAF_INET, KPI::kSOCK_STREAM, KPI::kIPPROTO_TCP);
    }
    std::shared_ptr<KPI::SimSocket> udp(pid_t pid)
    {
        return net->openSocket(pid, KPI::kAF_INET, KPI::kSOCK_DGRAM, KPI::kIPPROTO_UDP);
    }

    static EPi13 nextRequest()
    {
        EPi13 request{};
        FWKCopyNextPendingRequest(&request);
        return request;
    }
    static KPI::IOReturn answer(uint64_t identifier, uint32_t verdict)
    {
        FWKPendingRequestAnswer a{identifier, verdict};
        return FWKAnswerPendingRequest(&a);
    }

    bool loadOnSetUp = true;
    std::unique_ptr<KPI::SimProcessWorld> world;
    std::unique_ptr<KPI::SimNetwork> net;
    io_quorv_FWNKE* service = nullptr;
};

} // namespace kexttest
