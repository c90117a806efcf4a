// Held data of packet capture: a FIFO of items, each the data of one packet taken out of a socket's stream
// until its holders acknowledged it or its deadline passed, then put back into the socket.

#include "FWKPacketCapture.h"

#include "FWKLog.h"

#include "kernel/Atomic.h"
#include "kernel/KernelLog.h"
#include "kernel/ThreadCall.h"
#include "kernel/Time.h"

#include <cstring>

using namespace KPI;

namespace {

struct HeldItem {
    uint64_t packetID;
    uint64_t deadline;
    HeldItem* next;
    HeldItem* previous;
    FWKSocketConnection* socketEntry; // retained
    socket_t socket;
    mbuf_t data;
    mbuf_t control;
    sockaddr* address; // own copy, or null
    uint32_t addressSize;
    uint32_t inbound;
    sflt_data_flag_t injectFlags;
    uint64_t holders; // clients that still hold the item
};

enum TimerState : uint32_t { kTimerIdle = 0, kTimerArmed = 1, kTimerRunning = 2 };

HeldItem* g_head = nullptr;
HeldItem* g_tail = nullptr;
uint32_t g_count = 0;
IOLock* g_queueLock = nullptr;
IOLock* g_ackLock = nullptr;
IOLock* g_injectLock = nullptr;
thread_call_t g_timer = nullptr;
uint32_t g_timerState = kTimerIdle; // queue lock
uint64_t g_armedDeadline = 0;       // queue lock; valid while armed

// An injection the socket cancelled is expected (the socket is going away): not worth a log line.
constexpr errno_t kQuietInjectionError = kECANCELED;

void unlink(HeldItem* item)
{
    if (item->previous)
        item->previous->next = item->next;
    else
        g_head = item->next;
    if (item->next)
        item->next->previous = item->previous;
    else
        g_tail = item->previous;
    item->next = item->previous = nullptr;
    --g_count;
}

// Moves an item from the queue to the end of a private chain (linked through `next`).
void choose(HeldItem* item, HeldItem** chosenHead, HeldItem** chosenTail)
{
    unlink(item);
    if (*chosenTail)
        (*chosenTail)->next = item;
    else
        *chosenHead = item;
    *chosenTail = item;
}

void freeItem(HeldItem* item)
{
    if (item->data)
        mbuf_freem(item->data);
    if (item->control)
        mbuf_freem(item->control);
    if (item->address)
        OSFree(item->address, item->addressSize, FWKMallocTag());
    FWKSocketConnectionRelease(item->socketEntry);
    OSFree(item, sizeof(HeldItem), FWKMallocTag());
}

void reinject(HeldItem* item)
{
    FWKSocketConnection* entry = item->socketEntry;
    const uint16_t flags = FWKSocketFlags(entry);
    const uint16_t gone = kFWKSocketClosing | kFWKSocketDetaching | kFWKSocketDetached
        | (item->inbound ? kFWKSocketCantReceive : kFWKSocketCantSend);
    if (flags & gone)
        return; // dropped with the item
    socket_t so = item->socket;
    if (!so) {
        FWKSocketSetFlags(entry, kFWKSocketCantReceive);
        FWKLog("<FATAL> held data of socket %u has no socket any more\n", entry->socketIdentifier);
        return;
    }
    if (entry->protocol == kIPPROTO_TCP && !sock_isconnected(so)) {
        FWKLog("held data of socket %u: not connected (%d)\n", entry->socketIdentifier, kENOTCONN);
        return;
    }
    errno_t error;
    if (item->inbound) {
        if (sock_getstate(so) & (SS_CANTRCVMORE | SS_DEFUNCT)) {
            FWKSocketSetFlags(entry, kFWKSocketCantReceive);
            FWKLog("<FATAL> held data of socket %u: the socket cannot receive any more\n", entry->socketIdentifier);
            return;
        }
        error = sock_inject_data_in(so, item->address, item->data, item->control, item->injectFlags);
        if (error == 0)
            item->data = item->control = nullptr; // the socket's now
    } else {
        error = sock_inject_data_out(so, item->address, item->data, item->control, item->injectFlags);
        item->data = item->control = nullptr; // the socket's in every case
    }
    if (error && error != kQuietInjectionError)
        FWKLog("re-injecting held data of socket %u failed (%d)\n", entry->socketIdentifier, error);
}

// Re-injects (or only frees) a chain of chosen items, in order, outside the queue lock.
void finish(HeldItem* chosen, bool inject)
{
    if (!chosen)
        return;
    IOLockLock(g_injectLock);
    while (chosen) {
        HeldItem* next = chosen->next;
        if (inject)
            reinject(chosen);
        freeItem(chosen);
        chosen = next;
    }
    IOLockUnlock(g_injectLock);
}

// The earliest deadline among the queued items (queue lock held); UINT64_MAX when none.
uint64_t earliestDeadline()
{
    uint64_t earliest = UINT64_MAX;
    for (HeldItem* item = g_head; item; item = item->next)
        if (item->deadline < earliest)
            earliest = item->deadline;
    return earliest;
}

// Arms the timer for `deadline` unless it is already armed for an earlier one (queue lock held).
void armTimer(uint64_t deadline)
{
    if (g_timerState == kTimerArmed && g_armedDeadline <= deadline)
        return;
    if (g_timerState != kTimerRunning) {
        thread_call_enter_delayed(g_timer, deadline);
        g_armedDeadline = deadline;
    } else {
        // The running timer sees the state change and looks again.
        g_armedDeadline = 0;
    }
    g_timerState = kTimerArmed;
}

void releaseTimerFired(thread_call_param_t, thread_call_param_t)
{
    IOLockLock(g_queueLock);
    g_timerState = kTimerRunning;
    for (;;) {
        HeldItem* chosenHead = nullptr;
        HeldItem* chosenTail = nullptr;
        const uint64_t now = mach_absolute_time();
        for (HeldItem* item = g_head; item;) {
            HeldItem* next = item->next;
            if (item->deadline <= now)
                choose(item, &chosenHead, &chosenTail);
            item = next;
        }
        IOLockUnlock(g_queueLock);
        finish(chosenHead, true);
        IOLockLock(g_queueLock);
        if (g_timerState != kTimerRunning) { // data was held meanwhile
            g_timerState = kTimerRunning;
            continue;
        }
        if (!g_head) {
            g_timerState = kTimerIdle;
            break;
        }
        const uint64_t earliest = earliestDeadline();
        if (earliest > mach_absolute_time()) {
            thread_call_enter_delayed(g_timer, earliest);
            g_armedDeadline = earliest;
            g_timerState = kTimerArmed;
            break;
        }
    }
    IOLockUnlock(g_queueLock);
}

} // namespace

bool FWKHeldDataInit()
{
    if (!g_queueLock)
        g_queueLock = IOLockAlloc();
    if (!g_ackLock)
        g_ackLock = IOLockAlloc();
    if (!g_injectLock)
        g_injectLock = IOLockAlloc();
    if (!g_timer)
        g_timer = thread_call_allocate(releaseTimerFired, nullptr);
    g_timerState = kTimerIdle;
    if (!g_queueLock || !g_ackLock || !g_injectLock || !g_timer) {
        FWKLog("cannot set up the held-data queue\n");
        return false;
    }
    return true;
}

void FWKHeldDataFree()
{
    if (g_timer) {
        thread_call_free(g_timer); // waits for a running release
        g_timer = nullptr;
    }
    if (g_queueLock && g_injectLock)
        FWKDropHeldData(nullptr);
    g_timerState = kTimerIdle;
    for (IOLock** lock : {&g_queueLock, &g_ackLock, &g_injectLock}) {
        if (*lock) {
            IOLockFree(*lock);
            *lock = nullptr;
        }
    }
}

uint32_t FWKHeldDataCount()
{
    if (!g_queueLock)
        return 0;
    IOLockLock(g_queueLock);
    const uint32_t count = g_count;
    IOLockUnlock(g_queueLock);
    return count;
}

errno_t FWKHoldData(FWKSocketConnection* entry, socket_t socket, mbuf_t data, mbuf_t control, const sockaddr* address,
                    sflt_data_flag_t injectFlags, bool inbound, uint64_t intervalMicroseconds, uint64_t packetID,
                    uint64_t holders)
{
    if (!entry || entry->protocol == kIPPROTO_DIVERT)
        return kENOTSUP;
    if (!socket) {
        FWKLog("hold without socket\n");
        return kENOTSOCK;
    }
    if (!g_queueLock || !data || FWKIsShuttingDown())
        return kENOMEM;
    auto* item = static_cast<HeldItem*>(OSMalloc(sizeof(HeldItem), FWKMallocTag()));
    if (!item) {
        FWKLog("cannot allocate a held item\n");
        return kENOMEM;
    }
    std::memset(item, 0, sizeof *item);
    if (address) {
        item->addressSize = address->sa_len < 16 ? 16 : address->sa_len;
        item->address = static_cast<sockaddr*>(OSMalloc(item->addressSize, FWKMallocTag()));
        if (!item->address) {
            OSFree(item, sizeof(HeldItem), FWKMallocTag());
            FWKLog("cannot copy the address of held data\n");
            return kENOMEM;
        }
        std::memset(item->address, 0, item->addressSize);
        std::memcpy(item->address, address, address->sa_len ? address->sa_len : 16);
    }
    FWKSocketConnectionRetain(entry);
    FWKSocketSetFlags(entry, kFWKSocketHoldsData);
    item->socketEntry = entry;
    item->socket = socket;
    item->data = data;
    item->control = control;
    item->injectFlags = injectFlags;
    item->inbound = inbound ? 1 : 0;
    item->packetID = packetID;
    item->holders = holders;
    uint64_t interval = 0;
    nanoseconds_to_absolutetime(intervalMicroseconds * 1000, &interval);
    item->deadline = mach_absolute_time() + interval;

    IOLockLock(g_queueLock);
    item->previous = g_tail;
    if (g_tail)
        g_tail->next = item;
    else
        g_head = item;
    g_tail = item;
    ++g_count;
    // An earlier deadline than the armed one moves the timer, so that a short hold is not kept for a long
    // one's time.
    armTimer(item->deadline);
    IOLockUnlock(g_queueLock);
    return 0;
}

void FWKAcknowledgeHeldData(uint64_t holder, uint64_t packetID)
{
    if (packetID == 0 || holder == 0 || !g_queueLock)
        return;
    IOLockLock(g_ackLock);
    HeldItem* chosenHead = nullptr;
    HeldItem* chosenTail = nullptr;
    IOLockLock(g_queueLock);
    for (HeldItem* item = g_head; item;) {
        HeldItem* next = item->next;
        if (item->packetID <= packetID && (item->holders & holder)) {
            item->holders &= ~holder;
            if (item->holders == 0)
                choose(item, &chosenHead, &chosenTail);
        }
        item = next;
    }
    IOLockUnlock(g_queueLock);
    finish(chosenHead, true);
    IOLockUnlock(g_ackLock);
}

void FWKReleaseHeldData(FWKSocketConnection* entry, uint32_t directions)
{
    if (!entry || !g_queueLock)
        return;
    HeldItem* chosenHead = nullptr;
    HeldItem* chosenTail = nullptr;
    IOLockLock(g_queueLock);
    for (HeldItem* item = g_head; item;) {
        HeldItem* next = item->next;
        if (item->socketEntry == entry && (directions & (item->inbound ? kFWKHeldIncoming : kFWKHeldOutgoing)))
            choose(item, &chosenHead, &chosenTail);
        item = next;
    }
    IOLockUnlock(g_queueLock);
    finish(chosenHead, true);
}

void FWKDropHeldData(FWKSocketConnection* entry)
{
    if (!g_queueLock)
        return;
    HeldItem* chosenHead = nullptr;
    HeldItem* chosenTail = nullptr;
    IOLockLock(g_queueLock);
    for (HeldItem* item = g_head; item;) {
        HeldItem* next = item->next;
        if (!entry || item->socketEntry == entry)
            choose(item, &chosenHead, &chosenTail);
        item = next;
    }
    IOLockUnlock(g_queueLock);
    finish(chosenHead, false);
    // A release that chose the socket's items earlier may still be injecting: wait for it to end.
    IOLockLock(g_injectLock);
    IOLockUnlock(g_injectLock);
}
