#include "FWKClientEvents.h"

#include "FWKLog.h"
#include "FWKPendingQueue.h"
#include "FWKStateBlock.h"

#include "kernel/Atomic.h"
#include "kernel/Wait.h"

namespace {
// The UI-attention channel with its value.
uint32_t g_uiAttention = 1;
volatile uint32_t g_monitorEvents = 0;
// Orders the wakes of both channels against the checks of their waiters (a leaf lock: nothing is taken under it).
KPI::lck_mtx_t g_eventLock;
uint32_t g_uiAttentionWakes = 0;
FWKKextMessageSender g_sender = nullptr;
} // namespace

void* FWKUIAttentionChannel()
{
    return &g_uiAttention;
}

void* FWKMonitorChannel()
{
    return const_cast<uint32_t*>(&g_monitorEvents);
}

void FWKWakeClientWaiters(uint32_t clientType)
{
    switch (clientType) {
    case kFWKClientTypeDaemon:
    case kFWKClientTypeAgent:
        g_eventLock.lock();
        ++g_uiAttentionWakes;
        KPI::wakeup(FWKUIAttentionChannel());
        g_eventLock.unlock();
        break;
    case kFWKClientTypeConfiguration:
        break;
    case kFWKClientTypeMonitor:
        FWKPostMonitorEvent();
        break;
    default:
        FWKLog("wake of unknown client type %u\n", clientType);
        break;
    }
}

uint32_t FWKUIAttentionWakes()
{
    g_eventLock.lock();
    const uint32_t wakes = g_uiAttentionWakes;
    g_eventLock.unlock();
    return wakes;
}

KPI::IOReturn FWKWaitForUIAttention(const volatile uint32_t* terminating, uint64_t* result, uint32_t* seen)
{
    g_eventLock.lock();
    const bool ending = FWKIsShuttingDown() || (terminating && KPI::OSReadAtomic(terminating));
    if (!ending && (!seen || *seen == g_uiAttentionWakes))
        KPI::msleep(FWKUIAttentionChannel(), &g_eventLock, KPI::PUSER | KPI::PCATCH, "io_quorv_uia", nullptr);
    if (seen)
        *seen = g_uiAttentionWakes;
    g_eventLock.unlock();
    if (FWKIsShuttingDown() || (terminating && KPI::OSReadAtomic(terminating)))
        return KPI::kIOReturnAborted;
    if (result)
        *result = 1;
    return KPI::kIOReturnSuccess;
}

void FWKPostMonitorEvent()
{
    g_eventLock.lock();
    KPI::OSBitOrAtomic(0xffffffffu, &g_monitorEvents);
    FWKStateBlock* state = gFWKState;
    if (state && KPI::OSReadAtomic(&state->interestedMonitorCount) > 0)
        KPI::wakeup(FWKMonitorChannel());
    g_eventLock.unlock();
}

void FWKWaitForMonitorEvent(uint32_t monitorBit, const volatile uint32_t* terminating)
{
    g_eventLock.lock();
    while (!FWKIsShuttingDown() && !(terminating && KPI::OSReadAtomic(terminating))
           && !(KPI::OSReadAtomic(&g_monitorEvents) & monitorBit)) {
        if (KPI::msleep(FWKMonitorChannel(), &g_eventLock, KPI::PUSER | KPI::PCATCH, "io_quorv_mon", nullptr) != 0)
            break;
    }
    g_eventLock.unlock();
}

uint32_t FWKPostedMonitorEvents()
{
    return KPI::OSReadAtomic(&g_monitorEvents);
}

void FWKClearPostedMonitorEvents(uint32_t bits)
{
    KPI::OSBitAndAtomic(~bits, &g_monitorEvents);
}

void FWKSetFilterActive(uint32_t on)
{
    FWKStateBlock* state = gFWKState;
    if (!state)
        return;
    KPI::OSWriteAtomic(&state->filterActive, on ? 1u : 0u);
    KPI::OSWriteAtomic(&state->askingActive, on ? 1u : 0u);
    if (!on)
        FWKAbandonPendingRequests(false);
}

void FWKDaemonClientStarted(pid_t pid)
{
    FWKStateBlock* state = gFWKState;
    if (!state)
        return;
    do {
        KPI::OSWriteAtomic(&state->daemonPID, uint32_t(pid));
        __atomic_store_n(&state->daemonNotificationPort, nullptr, __ATOMIC_SEQ_CST);
    } while (KPI::OSReadAtomic(&state->daemonPID) != uint32_t(pid));
}

void FWKDaemonClientStopped(pid_t pid)
{
    FWKStateBlock* state = gFWKState;
    if (!state)
        return;
    if (KPI::OSCompareAndSwap(uint32_t(pid), 0, &state->daemonPID)) {
        KPI::OSWriteAtomic(&state->askingActive, 0u);
        __atomic_store_n(&state->daemonNotificationPort, nullptr, __ATOMIC_SEQ_CST);
    }
}

void FWKSetKextMessageSender(FWKKextMessageSender sender)
{
    __atomic_store_n(&g_sender, sender, __ATOMIC_SEQ_CST);
}

void FWKSendKextMessage(uint32_t identifier, uint32_t value)
{
    FWKStateBlock* state = gFWKState;
    if (!state)
        return;
    void* port = __atomic_load_n(&state->daemonNotificationPort, __ATOMIC_SEQ_CST);
    FWKKextMessageSender sender = __atomic_load_n(&g_sender, __ATOMIC_SEQ_CST);
    if (port && sender)
        sender(port, identifier, value);
}
