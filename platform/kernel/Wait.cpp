#include "kernel/Wait.h"

#include "kernel/TimeSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KPI {

namespace {

constexpr int kPending = 0x7fffffff;
constexpr int kBucketCount = 256;

struct WaitNode {
    const void* chan = nullptr;
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
    std::condition_variable cv;
    int result = kPending;
    uint64_t deadline = 0; // 0: none
    ThreadContext* thread = nullptr;
    int bucket = 0;
    bool catchSignals = false;
    bool linked = false;
    bool countOnWake = false;
};

struct alignas(64) Bucket {
    std::mutex mutex;
    WaitNode* head = nullptr;
    WaitNode* tail = nullptr;
};

Bucket g_buckets[kBucketCount];

// Observers of sleep entries (tests). Sleepers notify only while someone watches.
std::atomic<int> g_watchers{0};
std::mutex g_watchMutex;
std::condition_variable g_watchChanged;

int bucketFor(const void* chan)
{
    uint64_t x = reinterpret_cast<uintptr_t>(chan);
    x ^= x >> 17;
    x *= 0x9E3779B97F4A7C15ull;
    return int(x >> 56) & (kBucketCount - 1);
}

void link(Bucket& b, WaitNode* n)
{
    n->prev = b.tail;
    n->next = nullptr;
    if (b.tail)
        b.tail->next = n;
    else
        b.head = n;
    b.tail = n;
    n->linked = true;
}

void unlink(Bucket& b, WaitNode* n)
{
    if (!n->linked)
        return;
    if (n->prev)
        n->prev->next = n->next;
    else
        b.head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        b.tail = n->prev;
    n->prev = n->next = nullptr;
    n->linked = false;
}

int sleepUntil(const void* chan, lck_mtx_t* mutex, int pri, uint64_t deadline, const char* wmesg)
{
    ThreadContext* ctx = ThreadContext::current();
    ++ctx->m_sleeps;
    if (auto hook = ctx->m_beforeSleep) {
        ctx->m_beforeSleep = nullptr;
        hook(ctx->m_beforeSleepArgument);
    }
    const bool catchSignals = (pri & PCATCH) != 0;
    const bool dropMutex = (pri & PDROP) != 0;
    const int index = bucketFor(chan);
    Bucket& b = g_buckets[index];

    WaitNode node;
    node.chan = chan;
    node.deadline = deadline;
    node.thread = ctx;
    node.bucket = index;
    node.catchSignals = catchSignals;

    std::unique_lock bucketLock(b.mutex);
    // Publish the sleep before looking for a pending signal; interruptThread stores the signal before it
    // looks for the sleep, so one of the two always sees the other.
    ctx->m_sleepNode.store(&node);
    ctx->m_sleepBucket.store(index);
    int early = kPending;
    if (catchSignals && ctx->m_interruptPending.exchange(false))
        early = ctx->m_interruptCode.load();
    else if (deadline && deadline <= TimeSource::now())
        early = kEWOULDBLOCK;
    if (early != kPending) {
        ctx->m_sleepBucket.store(-1);
        ctx->m_sleepNode.store(nullptr);
        bucketLock.unlock();
        if (mutex && dropMutex)
            mutex->unlock();
        return early;
    }
    link(b, &node);
    if (mutex)
        mutex->unlock();
    // Observers see the thread asleep only once it no longer holds the mutex.
    ctx->m_waitMessage.store(wmesg);
    ctx->m_asleepOn.store(chan);
    if (g_watchers.load()) {
        std::lock_guard watch(g_watchMutex);
        g_watchChanged.notify_all();
    }
    if (ctx->m_dispatchCounted) { // work a virtual-time step waits for is now parked
        ctx->m_dispatchCounted = false;
        detail::dispatchEnd();
    }

    const bool timedReal = deadline && !TimeSource::isVirtual();
    while (node.result == kPending) {
        if (timedReal) {
            const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
            if (node.cv.wait_until(bucketLock, until) == std::cv_status::timeout && node.result == kPending
                && TimeSource::now() >= deadline)
                node.result = kEWOULDBLOCK;
        } else {
            node.cv.wait(bucketLock);
        }
    }
    unlink(b, &node);
    ctx->m_asleepOn.store(nullptr);
    ctx->m_sleepBucket.store(-1);
    ctx->m_sleepNode.store(nullptr);
    bucketLock.unlock();
    if (node.countOnWake)
        ctx->m_dispatchCounted = true;
    if (mutex && !dropMutex)
        mutex->lock();
    return node.result;
}

void wake(const void* chan, bool one)
{
    Bucket& b = g_buckets[bucketFor(chan)];
    std::lock_guard lock(b.mutex);
    for (WaitNode* n = b.head; n;) {
        WaitNode* next = n->next;
        if (n->chan == chan && n->result == kPending) {
            n->result = 0;
            n->thread->m_asleepOn.store(nullptr);
            unlink(b, n);
            n->cv.notify_one();
            if (one)
                break;
        }
        n = next;
    }
}

uint64_t deadlineAfter(uint64_t nanoseconds)
{
    const uint64_t now = TimeSource::now();
    return nanoseconds > UINT64_MAX - now ? UINT64_MAX : now + nanoseconds;
}

} // namespace

int msleep(void* chan, lck_mtx_t* mutex, int pri, const char* wmesg, struct timespec* ts)
{
    uint64_t deadline = 0;
    if (ts && (ts->tv_sec > 0 || ts->tv_nsec > 0))
        deadline = deadlineAfter(uint64_t(ts->tv_sec > 0 ? ts->tv_sec : 0) * 1000000000ull
                                 + uint64_t(ts->tv_nsec > 0 ? ts->tv_nsec : 0));
    return sleepUntil(chan, mutex, pri, deadline, wmesg);
}

int msleep1(void* chan, lck_mtx_t* mutex, int pri, const char* wmesg, uint64_t deadline)
{
    return sleepUntil(chan, mutex, pri, deadline, wmesg);
}

int tsleep(void* chan, int pri, const char* wmesg, int ticks)
{
    const uint64_t deadline = ticks > 0 ? deadlineAfter(uint64_t(ticks) * (1000000000ull / hz)) : 0;
    return sleepUntil(chan, nullptr, pri, deadline, wmesg);
}

void wakeup(void* chan) { wake(chan, false); }
void wakeup_one(void* chan) { wake(chan, true); }

void IOSleep(unsigned milliseconds)
{
    if (milliseconds == 0)
        return;
    char channel; // private: nobody else can wake it
    sleepUntil(&channel, nullptr, 0, deadlineAfter(uint64_t(milliseconds) * 1000000ull), "IOSleep");
}

bool waitDeclined()
{
    const ThreadContext* ctx = ThreadContext::current();
    return ctx->m_interruptPending.load() && ctx->m_interruptCode.load() == kEWOULDBLOCK;
}

bool interruptThread(thread_t thread, int code)
{
    if (!thread || !thread->m_alive.load())
        return false;
    thread->m_interruptCode.store(code);
    thread->m_interruptPending.store(true);
    const int index = thread->m_sleepBucket.load();
    if (index < 0)
        return true;
    Bucket& b = g_buckets[index];
    std::lock_guard lock(b.mutex);
    // Only while we hold this bucket can a sleep published on it neither begin nor end.
    if (thread->m_sleepBucket.load() != index)
        return true;
    auto* node = static_cast<WaitNode*>(thread->m_sleepNode.load());
    if (node && node->linked && node->catchSignals && node->result == kPending
        && thread->m_interruptPending.exchange(false)) {
        node->result = thread->m_interruptCode.load();
        thread->m_asleepOn.store(nullptr);
        unlink(b, node);
        node->cv.notify_one();
    }
    return true;
}

size_t WaitChannels::sleepers(const void* chan)
{
    size_t count = 0;
    ThreadContext::forEach([&](ThreadContext& t) {
        if (t.m_asleepOn.load() == chan)
            ++count;
    });
    return count;
}

void WaitChannels::waitForSleepers(const void* chan, size_t count)
{
    ++g_watchers;
    {
        std::unique_lock lock(g_watchMutex);
        g_watchChanged.wait(lock, [&] { return sleepers(chan) >= count; });
    }
    --g_watchers;
}

bool WaitChannels::isAsleep(thread_t thread) { return thread && thread->m_asleepOn.load() != nullptr; }

std::string WaitChannels::waitMessage(thread_t thread)
{
    if (!isAsleep(thread))
        return {};
    const char* message = thread->m_waitMessage.load();
    return message ? message : "";
}

void WaitChannels::waitUntilAsleep(thread_t thread)
{
    ++g_watchers;
    {
        std::unique_lock lock(g_watchMutex);
        g_watchChanged.wait(lock, [&] { return isAsleep(thread); });
    }
    --g_watchers;
}

namespace detail {

uint64_t earliestSleepDeadline()
{
    uint64_t earliest = UINT64_MAX;
    for (Bucket& b : g_buckets) {
        std::lock_guard lock(b.mutex);
        for (WaitNode* n = b.head; n; n = n->next)
            if (n->deadline && n->deadline < earliest)
                earliest = n->deadline;
    }
    return earliest;
}

void expireSleeps(uint64_t now)
{
    for (Bucket& b : g_buckets) {
        std::lock_guard lock(b.mutex);
        for (WaitNode* n = b.head; n;) {
            WaitNode* next = n->next;
            if (n->deadline && n->deadline <= now && n->result == kPending) {
                n->result = kEWOULDBLOCK;
                n->thread->m_asleepOn.store(nullptr);
                unlink(b, n);
                if (n->thread->m_isWorker) {
                    n->countOnWake = true;
                    dispatchBegin();
                }
                n->cv.notify_one();
            }
            n = next;
        }
    }
}

} // namespace detail
} // namespace KPI
