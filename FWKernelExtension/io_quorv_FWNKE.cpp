#include "io_quorv_FWNKE.h"

#include "FWKClientEvents.h"
#include "FWKClientVerification.h"
#include "FWKLog.h"
#include "FWKPacketCapture.h"
#include "FWKPendingQueue.h"
#include "FWKRuleTables.h"
#include "FWKSocketConnection.h"
#include "FWKSocketFilter.h"
#include "FWKStateBlock.h"
#include "FWKUserClient.h"
#include "IORegistryDescriptorC5.h"
#include "procStuff.h"

#include "kernel/Atomic.h"
#include "kernel/BootArgs.h"
#include "kernel/KernelLog.h"
#include "kernel/Wait.h"

#include <new>

namespace {

bool g_disabled = false;
bool g_initialisedOnce = false;
bool g_setUp = false; // set-up ran in this load (and tear-down has not)
KPI::IOLock* g_serviceLock = nullptr;
KPI::kauth_listener_t g_processListener = nullptr;
volatile uint32_t g_processListenerCalls = 0;
volatile uint32_t g_ticks = 0;
volatile uint32_t g_firstClient = 1; // the first user client discovers the task-pointer position

bool unsupported()
{
    return KPI::version_major > 16 || KPI::PE_parse_boot_argn("-x", nullptr, 0) || g_disabled;
}

// The process-authorization listener: no other process may trace an open client.
int processListener(KPI::kauth_cred_t credential, void*, KPI::kauth_action_t action, uintptr_t target, uintptr_t,
                    uintptr_t, uintptr_t)
{
    KPI::OSIncrementAtomic(&g_processListenerCalls);
    int result = FWKProcessAuthorization(credential, action, target);
    KPI::OSDecrementAtomic(&g_processListenerCalls);
    return result;
}

// Each commit of rule tables empties the allowed-peer caches and lets waiting requests look again.
void rulesCommitted(void*)
{
    if (FWKStateBlock* state = gFWKState)
        KPI::OSIncrementAtomic16(&state->ruleTableGeneration);
    FWKReleasePendingRequests(false);
}

} // namespace

bool io_quorv_FWNKE::isSetUp()
{
    return g_setUp;
}

uint32_t io_quorv_FWNKE::housekeepingTicks()
{
    return KPI::OSReadAtomic(&g_ticks);
}

bool io_quorv_FWNKE::init(const Properties* properties)
{
    if (!IO::Service::init(properties))
        return false;
    m_started = false;
    m_finalized = false;
    if (g_initialisedOnce) {
        g_disabled = true;
        FWKLog("a second instance was initialised: the extension disables itself\n");
    }
    if (unsupported())
        return true;
    g_initialisedOnce = true;
    if (!FWKMallocTagCreate()) {
        FWKLog("cannot create the OSMalloc tag\n");
        return false;
    }
    g_setUp = true;
    g_serviceLock = KPI::IOLockAlloc();
    if (!g_serviceLock)
        FWKLog("cannot allocate the service lock\n");
    if (KPI::errno_t error = FWKSocketFilterInit())
        FWKLog("socket filter set-up failed (%d)\n", error);
    FWKHeldDataInit();
    if (!FWKStateCreate())
        FWKLog("cannot create the state block\n");
    if (!FWKPendingQueueInit())
        FWKLog("cannot set up the pending queue\n");
    if (!FWKRuleTablesInit())
        FWKLog("cannot set up the rule tables\n");
    FWKRuleTablesSetCommitHook(rulesCommitted, nullptr);
    if (!FWKCaptureInit())
        return false;
    return true;
}

io_quorv_FWNKE* io_quorv_FWNKE::probe(IO::Service*, int32_t* score)
{
    if (unsupported())
        return nullptr;
    if (score)
        *score = -1;
    return this;
}

bool io_quorv_FWNKE::start(IO::Service* provider)
{
    if (m_started) {
        FWKLog("start: already started\n");
        return true;
    }
    if (!IO::Service::start(provider))
        return false;
    if (unsupported()) {
        FWKLog("start refused: unsupported system, safe boot or disabled\n");
        return false;
    }
    if (!FWKProcStuffStart())
        FWKLog("start: process tables missing\n");
    FWKUserClientsStart();
    if (FWKClientVerificationStart())
        g_processListener = KPI::kauth_listen_scope(KPI::KAUTH_SCOPE_PROCESS, processListener, nullptr);
    if (!g_processListener)
        FWKLog("start: cannot install the process-authorization listener\n");

    m_workLoop = KPI::IOWorkLoop::workLoop();
    m_housekeepingTimer = m_workLoop ? KPI::IOTimerEventSource::timerEventSource(this, housekeeping) : nullptr;
    if (m_housekeepingTimer) {
        m_housekeepingTimer->setTimeoutMS(5000);
        m_workLoop->addEventSource(m_housekeepingTimer);
        m_housekeepingTimer->enable();
    } else {
        FWKLog("start: no housekeeping timer\n");
    }

    if (KPI::errno_t error = FWKRegisterSocketFilters())
        FWKLog("socket filter registration failed (%d)\n", error);
    FWKSocketFilterStart();
    if (g_processListener) {
        m_started = true;
        registerService(); // clients can find the service by name from now on
        m_registered = true;
    }
    if (KPI::PE_parse_boot_argn("-v", nullptr, 0))
        FWKLog("Ferrowall: start\n");
    return true;
}

void io_quorv_FWNKE::housekeeping(void* owner, KPI::IOTimerEventSource* sender)
{
    auto* self = static_cast<io_quorv_FWNKE*>(owner);
    sender->setTimeoutMS(5000);
    if (!self->m_started)
        KPI::IOLog("FW(%d): Startup not yet finished!\n", kFWKBuildNumber);
    if (!FWKIsShuttingDown()) {
        if ((KPI::OSReadAtomic(&g_ticks) & 3u) == 3u)
            FWKProcessSweep();
        FWKSocketListSweep();
    }
    KPI::OSIncrementAtomic(&g_ticks);
}

void io_quorv_FWNKE::stop(IO::Service* provider)
{
    if (g_processListener) {
        KPI::kauth_unlisten_scope(g_processListener);
        g_processListener = nullptr;
        while (KPI::OSReadAtomic(&g_processListenerCalls) != 0)
            KPI::IOSleep(250);
    }
    FWKClientVerificationStop();
    FWKUserClientsStop();
    FWKSocketFilterStop();
    FWKProcStuffStop();
    IO::Service::stop(provider);
}

bool io_quorv_FWNKE::terminate(IO::IOOptionBits)
{
    FWKLog("Some application tried to unload Ferrowall.\n");
    return false;
}

bool io_quorv_FWNKE::finalize(IO::IOOptionBits options)
{
    if (!g_setUp || g_disabled) {
        FWKLog("finalize: the extension was not set up\n");
        m_finalized = IO::Service::finalize(options);
        return m_finalized;
    }
    if (g_serviceLock)
        KPI::IOLockLock(g_serviceLock);
    if (FWKStateBlock* state = gFWKState) {
        KPI::OSWriteAtomic(&state->shuttingDown, 1u);
        KPI::OSWriteAtomic(&state->filterActive, 0u);
    }
    if (m_started) {
        m_started = false;
        if (m_housekeepingTimer) {
            m_housekeepingTimer->cancelTimeout();
            if (KPI::IOReturn result = m_workLoop->removeEventSource(m_housekeepingTimer))
                FWKLog("finalize: removing the timer failed (0x%x)\n", unsigned(result));
            m_housekeepingTimer->release();
            m_housekeepingTimer = nullptr;
        }
        if (m_workLoop) {
            m_workLoop->release();
            m_workLoop = nullptr;
        }
        FWKPostMonitorEvent();
        FWKAbandonPendingRequests(true);
    }
    FWKUnregisterSocketFilters();
    for (uint32_t pass = 1; pass <= 20; ++pass) {
        KPI::IOSleep(150);
        if (pass >= 2) {
            FWKLog("WAIT:%d -> some filters are still in use\n", int(pass - 1));
            KPI::IOSleep(250 + 10 * (pass - 1));
        }
        if (!FWKSocketFiltersInUse())
            break;
    }
    if (g_serviceLock)
        KPI::IOLockUnlock(g_serviceLock);
    if (FWKSocketFiltersInUse()) {
        FWKLog("terminate aborted -> some filters are still in use\n");
        m_finalized = false;
        return false;
    }
    m_finalized = IO::Service::finalize(options);
    return m_finalized;
}

IOReturn io_quorv_FWNKE::newUserClient(KPI::task_t owningTask, void* securityID, uint32_t type,
                                       const Properties* properties, IO::UserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    if (KPI::OSCompareAndSwap(1u, 0u, &g_firstClient))
        FWKDiscoverTaskPointerIndex();
    IO::UserClient* client = nullptr;
    switch (type) {
    case kFWKClientTypeDaemon:
        client = new (std::nothrow) IORegistryDescriptorC3;
        break;
    case kFWKClientTypeConfiguration:
    case kFWKClientTypeAgent:
        client = new (std::nothrow) IORegistryDescriptorC2;
        break;
    case kFWKClientTypeMonitor:
        client = new (std::nothrow) IORegistryDescriptorC4;
        break;
    case kFWKClientTypePacketCapture:
        client = FWKCreateCaptureClient();
        break;
    default:
        FWKLog("newUserClient: unknown client type %u\n", type);
        return kIOReturnError;
    }
    if (!client) {
        FWKLog("newUserClient: no memory for a client of type %u\n", type);
        return kIOReturnNoMemory;
    }
    if (!client->initWithTask(owningTask, securityID, type, properties)) {
        client->release();
        return kIOReturnNotPermitted;
    }
    if (!client->attach(this)) {
        FWKLog("newUserClient: attach failed\n");
        client->release();
        return kIOReturnError;
    }
    if (!client->start(this)) {
        FWKLog("newUserClient: start failed\n");
        client->terminate();
        client->detach(this);
        client->release();
        return kIOReturnError;
    }
    *handler = client;
    return kIOReturnSuccess;
}

void io_quorv_FWNKE::tearDown()
{
    if (!g_setUp)
        return;
    if (FWKStateBlock* state = gFWKState) {
        KPI::OSWriteAtomic(&state->shuttingDown, 1u);
        KPI::OSWriteAtomic(&state->filterActive, 0u);
    }
    FWKCaptureFree();
    FWKRuleTablesSetCommitHook(nullptr, nullptr);
    FWKRuleTablesFree();
    FWKPendingQueueFree();
    FWKHeldDataFree();
    FWKSocketFilterFree();
    FWKStateFree();
    FWKMallocTagFree();
    if (g_serviceLock) {
        KPI::IOLockFree(g_serviceLock);
        g_serviceLock = nullptr;
    }
    g_setUp = false;
}

void io_quorv_FWNKE::free()
{
    if (g_setUp && !g_disabled)
        tearDown();
    if (m_housekeepingTimer) {
        m_housekeepingTimer->release();
        m_housekeepingTimer = nullptr;
    }
    if (m_workLoop) {
        m_workLoop->release();
        m_workLoop = nullptr;
    }
    IO::Service::free();
}

void io_quorv_FWNKE::moduleStop()
{
    tearDown();
    g_disabled = false;
    g_initialisedOnce = false;
    KPI::OSWriteAtomic(&g_firstClient, 1u);
    KPI::OSWriteAtomic(&g_ticks, 0u);
}
