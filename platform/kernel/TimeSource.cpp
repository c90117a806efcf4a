#include "kernel/TimeSource.h"

#include "kernel/ThreadContext.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace KPI {

namespace {

struct TimeState {
    std::atomic<bool> isVirtual{false};
    std::atomic<uint64_t> virtualNow{TimeSource::kDefaultVirtualUptime};
    std::atomic<uint64_t> virtualStart{TimeSource::kDefaultVirtualUptime};
    std::atomic<int64_t> virtualWallStart{TimeSource::kDefaultVirtualWallSeconds};
    std::mutex stepMutex; // one advance at a time

    // Armed timers, sorted by deadline.
    std::mutex timerMutex;
    std::condition_variable timerChanged;
    detail::TimerEntry* head = nullptr;
    detail::TimerEntry* firing = nullptr; // the entry whose `fire` runs now (outside the lock)
    std::condition_variable firingDone;
    bool timerThreadStarted = false;

    std::mutex dispatchMutex;
    std::condition_variable dispatchIdle;
    int dispatchCount = 0;
};

TimeState& timeState()
{
    static auto* s = new TimeState; // the timer thread may outlive static destruction
    return *s;
}

thread_local bool t_inStep = false;

uint64_t realUptime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void unlinkLocked(TimeState& s, detail::TimerEntry* e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        s.head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    e->prev = e->next = nullptr;
    e->armed = false;
}

// Takes the due timer `e` off the list and fires it with the lock released; the firing mark lets a
// cancellation wait for the callback to end.
void fireLocked(TimeState& s, std::unique_lock<std::mutex>& lock, detail::TimerEntry* e)
{
    unlinkLocked(s, e);
    s.firing = e;
    lock.unlock();
    e->fire(e);
    lock.lock();
    s.firing = nullptr;
    s.firingDone.notify_all();
}

// Fires the first timer due at `now`; false when none is due.
bool fireDue(TimeState& s, uint64_t now)
{
    std::unique_lock lock(s.timerMutex);
    detail::TimerEntry* e = s.head;
    if (!e || e->deadline > now)
        return false;
    fireLocked(s, lock, e);
    return true;
}

// Fires real-time timers; idles while time is virtual.
void timerThreadMain()
{
    auto& s = timeState();
    std::unique_lock lock(s.timerMutex);
    for (;;) {
        if (s.isVirtual.load() || !s.head) {
            s.timerChanged.wait(lock);
            continue;
        }
        const uint64_t now = realUptime();
        detail::TimerEntry* e = s.head;
        if (e->deadline > now) {
            s.timerChanged.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(e->deadline)));
            continue;
        }
        fireLocked(s, lock, e);
    }
}

} // namespace

uint64_t TimeSource::now()
{
    auto& s = timeState();
    return s.isVirtual.load(std::memory_order_relaxed) ? s.virtualNow.load() : realUptime();
}

void TimeSource::wallClock(timespec* ts)
{
    auto& s = timeState();
    if (!s.isVirtual.load()) {
        clock_gettime(CLOCK_REALTIME, ts);
        return;
    }
    const uint64_t elapsed = s.virtualNow.load() - s.virtualStart.load();
    ts->tv_sec = time_t(s.virtualWallStart.load() + int64_t(elapsed / 1000000000ull));
    ts->tv_nsec = long(elapsed % 1000000000ull);
}

void TimeSource::useVirtualTime(uint64_t startUptime, int64_t wallSeconds)
{
    auto& s = timeState();
    std::lock_guard step(s.stepMutex);
    s.virtualNow.store(startUptime);
    s.virtualStart.store(startUptime);
    s.virtualWallStart.store(wallSeconds);
    s.isVirtual.store(true);
    std::lock_guard lock(s.timerMutex);
    s.timerChanged.notify_all();
}

void TimeSource::useRealTime()
{
    auto& s = timeState();
    std::lock_guard step(s.stepMutex);
    s.isVirtual.store(false);
    std::lock_guard lock(s.timerMutex);
    s.timerChanged.notify_all();
}

bool TimeSource::isVirtual() { return timeState().isVirtual.load(); }

void TimeSource::advance(uint64_t nanoseconds)
{
    auto& s = timeState();
    if (!s.isVirtual.load())
        return;
    std::lock_guard step(s.stepMutex);
    const uint64_t target = s.virtualNow.load() + nanoseconds;
    for (;;) {
        uint64_t next = detail::earliestSleepDeadline();
        {
            std::lock_guard lock(s.timerMutex);
            if (s.head && s.head->deadline < next)
                next = s.head->deadline;
        }
        if (next > target)
            break;
        if (next > s.virtualNow.load())
            s.virtualNow.store(next);
        const uint64_t now = s.virtualNow.load();
        t_inStep = true;
        while (fireDue(s, now)) {
        }
        detail::expireSleeps(now);
        t_inStep = false;
        std::unique_lock lock(s.dispatchMutex);
        s.dispatchIdle.wait(lock, [&] { return s.dispatchCount == 0; });
    }
    s.virtualNow.store(target);
}

namespace detail {

void timerArm(TimerEntry* entry, uint64_t deadline)
{
    auto& s = timeState();
    std::lock_guard lock(s.timerMutex);
    if (entry->armed)
        unlinkLocked(s, entry);
    entry->deadline = deadline;
    entry->armed = true;
    TimerEntry* prev = nullptr;
    TimerEntry* cur = s.head;
    while (cur && cur->deadline <= deadline) {
        prev = cur;
        cur = cur->next;
    }
    entry->prev = prev;
    entry->next = cur;
    if (prev)
        prev->next = entry;
    else
        s.head = entry;
    if (cur)
        cur->prev = entry;
    if (!s.timerThreadStarted) {
        s.timerThreadStarted = true;
        std::thread(timerThreadMain).detach();
    }
    s.timerChanged.notify_all();
}

bool timerCancel(TimerEntry* entry)
{
    auto& s = timeState();
    std::lock_guard lock(s.timerMutex);
    if (!entry->armed)
        return false;
    unlinkLocked(s, entry);
    s.timerChanged.notify_all();
    return true;
}

bool timerCancelAndWait(TimerEntry* entry)
{
    auto& s = timeState();
    std::unique_lock lock(s.timerMutex);
    const bool wasArmed = entry->armed;
    if (wasArmed)
        unlinkLocked(s, entry);
    s.firingDone.wait(lock, [&] { return s.firing != entry; });
    return wasArmed;
}

bool dispatchShouldCount() { return t_inStep || ThreadContext::current()->m_dispatchCounted; }

void dispatchBegin()
{
    auto& s = timeState();
    std::lock_guard lock(s.dispatchMutex);
    ++s.dispatchCount;
}

void dispatchEnd()
{
    auto& s = timeState();
    std::lock_guard lock(s.dispatchMutex);
    if (--s.dispatchCount <= 0) {
        s.dispatchCount = 0;
        s.dispatchIdle.notify_all();
    }
}

} // namespace detail
} // namespace KPI
