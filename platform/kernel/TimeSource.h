#pragma once
// The one time source of the kernel interfaces. Absolute time (mach_absolute_time, deadlines) counts
// nanoseconds of uptime. Normally it is the real monotonic and wall clock; tests switch to virtual time,
// which moves only when they call advance().
//
// advance() walks virtual time forward deadline by deadline: at each due deadline it fires the due timers
// (work-loop timers, thread calls) and ends the due timed sleeps, then waits until the work it started on
// work-loop and thread-call threads has finished or is asleep again, so an action that re-arms its timer does
// so at the virtual time it ran. Work started on such a thread counts until it returns or sleeps; a test that
// advances time must not hold a lock that such work needs. Plain threads woken from a timed sleep run on
// without being waited for (synchronise with them as usual).
//
// Switch modes before anything is armed or asleep (a test fixture's SetUp).

#include <cstdint>
#include <ctime>

namespace KPI {

class TimeSource {
public:
    static uint64_t now();               // uptime in nanoseconds (= absolute time units)
    static void wallClock(timespec* ts); // calendar time

    static constexpr uint64_t kDefaultVirtualUptime = 1000ull * 1000000000ull; // 1000 s after boot
    static constexpr int64_t kDefaultVirtualWallSeconds = 1400000000;          // 2014-05-13 16:53:20 UTC
    static void useVirtualTime(uint64_t startUptime = kDefaultVirtualUptime,
                               int64_t wallSeconds = kDefaultVirtualWallSeconds);
    static void useRealTime();
    static bool isVirtual();

    static void advance(uint64_t nanoseconds); // no effect on real time
    static void advanceMS(uint64_t milliseconds) { advance(milliseconds * 1000000ull); }
};

namespace detail {

// A timer entry embedded in its owner (work-loop timer, thread call). `fire` runs on the timer thread (real
// time) or inside advance() (virtual time), never with the timer lock held; it must not block for long.
struct TimerEntry {
    uint64_t deadline = 0;
    void (*fire)(TimerEntry* entry) = nullptr;
    void* context = nullptr; // the owner, for `fire`
    TimerEntry* prev = nullptr;
    TimerEntry* next = nullptr;
    bool armed = false;
};
void timerArm(TimerEntry* entry, uint64_t deadline); // re-arms when already armed
bool timerCancel(TimerEntry* entry);                 // true when it was armed
// Cancels and, when the entry's `fire` is running on another thread, waits until it has returned: call it
// before freeing the entry's owner, holding no lock that `fire` takes.
bool timerCancelAndWait(TimerEntry* entry);

// Accounting of work that a virtual-time step waits for.
bool dispatchShouldCount(); // true inside a step, or on a thread that runs counted work
void dispatchBegin();
void dispatchEnd();

// Implemented by the wait channels: the earliest deadline of a timed sleep (UINT64_MAX when none), and the
// end of every timed sleep whose deadline is at or before `now`.
uint64_t earliestSleepDeadline();
void expireSleeps(uint64_t now);

} // namespace detail
} // namespace KPI
