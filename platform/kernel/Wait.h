#pragma once
// Sleep and wakeup on wait channels. A channel is any address; threads sleep on it until wakeup(channel),
// their deadline (on the time source: virtual in tests) or, for interruptible sleeps (PCATCH), a signal
// delivered by interruptThread.
//
// Results: 0 woken; kEWOULDBLOCK at the deadline; the signal's code (kEINTR or kERESTART) when interrupted,
// or kEWOULDBLOCK when the kernel declines to let the thread's call wait (waitDeclined).
// msleep releases the mutex while asleep and holds it again on return (not with PDROP). The sleeping thread's
// wait record lives on its own stack in a fixed table of hashed buckets: sleeping and waking never allocate.

#include "kernel/Locks.h"
#include "kernel/ThreadContext.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace KPI {

// Priority word: the low byte is a priority (informational here), plus flags.
enum : int {
    PRIMASK = 0x0ff,
    PCATCH = 0x100, // a signal ends the sleep
    PDROP = 0x400,  // do not take the mutex again on return
    PZERO = 22,
    PSOCK = 24,
    PWAIT = 32,
    PUSER = 50,
};
inline constexpr int hz = 100; // clock ticks per second, for tsleep

// `ts` is a relative time-out; null or zero sleeps without a time limit.
int msleep(void* chan, lck_mtx_t* mutex, int pri, const char* wmesg, struct timespec* ts);
// The same with an absolute deadline (absolute time units; 0: no limit).
int msleep1(void* chan, lck_mtx_t* mutex, int pri, const char* wmesg, uint64_t deadline);
// Without a mutex; `ticks` of 1/hz seconds, 0 for no limit.
int tsleep(void* chan, int pri, const char* wmesg, int ticks);
void wakeup(void* chan);     // wakes every thread asleep on `chan`
void wakeup_one(void* chan); // wakes the thread that has slept longest on `chan`
void IOSleep(unsigned milliseconds); // not interruptible; on virtual time it ends when a test advances past it
// Whether the calling thread's next interruptible sleep ends at once with kEWOULDBLOCK: the kernel does not
// let its call wait (interruptThread with that code, pending), so nothing should be begun that only a wait
// would finish.
bool waitDeclined();

// Observation of sleepers, for tests that must know a thread is asleep before they act.
class WaitChannels {
public:
    static size_t sleepers(const void* chan); // threads asleep on `chan` and not yet woken
    static void waitForSleepers(const void* chan, size_t count); // blocks until at least `count` sleep on it
    static bool isAsleep(thread_t thread);
    // The wait message of the sleep `thread` is in ("IOSleep" for IOSleep); empty when it is not asleep.
    // (Messages must be string literals or outlive the sleep, as on the platform.)
    static std::string waitMessage(thread_t thread);
    static void waitUntilAsleep(thread_t thread); // blocks until `thread` sleeps (msleep, tsleep, IOSleep)
};

} // namespace KPI
