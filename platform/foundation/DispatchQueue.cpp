#include "foundation/DispatchQueue.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"
#include "foundation/Timer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace NS {

namespace {

// Worker threads for the global and serial queues; they live as long as the process.
class Pool {
public:
    static Pool& shared()
    {
        static Pool* pool = new Pool;
        return *pool;
    }
    void submit(std::function<void()> job)
    {
        {
            std::lock_guard guard(m_mutex);
            m_jobs.push_back(std::move(job));
            // Each idle worker takes one queued job; a job beyond those starts a worker, so a burst of jobs
            // that wait for each other runs side by side instead of queueing behind one idle worker.
            if (m_jobs.size() > m_idle && m_threads < m_maxThreads) {
                ++m_threads;
                std::thread([this] { work(); }).detach();
            }
        }
        m_cv.notify_one();
    }

private:
    // Blocks on the global queue may wait for each other, so the cap is not the number of processors.
    Pool() : m_maxThreads(std::max(64u, std::thread::hardware_concurrency() * 4)) {}
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_cv.wait(lock, [&] { return !m_jobs.empty(); });
            --m_idle;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    unsigned m_threads = 0;
    unsigned m_idle = 0;
    unsigned m_maxThreads;
};

// A thread whose run loop holds the timers of delayed dispatches to non-main queues.
RunLoop* timerLoop()
{
    static RunLoop* loop = [] {
        // The hand-over state is shared, not on this stack: the new thread may still be inside notify when
        // this function has seen the result and returned.
        struct Start {
            std::mutex mutex;
            std::condition_variable cv;
            RunLoop* result = nullptr;
        };
        auto start = std::make_shared<Start>();
        Thread::detachNewThread([start] {
            RunLoop* l = RunLoop::current();
            auto keepAlive = std::make_shared<RunLoopSource>([] {});
            l->addSource(keepAlive, {DefaultRunLoopMode});
            {
                std::lock_guard guard(start->mutex);
                start->result = l;
                start->cv.notify_all();
            }
            for (;;)
                l->run();
        });
        std::unique_lock lock(start->mutex);
        start->cv.wait(lock, [&] { return start->result != nullptr; });
        return start->result;
    }();
    return loop;
}

thread_local const DispatchQueue* t_currentSerial = nullptr;

} // namespace

struct DispatchQueue::Private {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    bool draining = false;
};

DispatchQueue::DispatchQueue(Kind kind, QString label)
    : m_kind(kind), m_label(std::move(label)), d(std::make_unique<Private>())
{
}

DispatchQueue::~DispatchQueue() = default;

Ref<DispatchQueue> DispatchQueue::main()
{
    static auto* queue = new Ref<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Main, "main"));
    return *queue;
}

Ref<DispatchQueue> DispatchQueue::global()
{
    static auto* queue = new Ref<DispatchQueue>(std::make_shared<DispatchQueue>(Kind::Concurrent, "global"));
    return *queue;
}

Ref<DispatchQueue> DispatchQueue::serial(const QString& label) { return std::make_shared<DispatchQueue>(Kind::Serial, label); }

void DispatchQueue::async(std::function<void()> block)
{
    switch (m_kind) {
    case Kind::Main:
        RunLoop::main()->perform({RunLoopCommonModes}, std::move(block));
        return;
    case Kind::Concurrent:
        Pool::shared().submit(std::move(block));
        return;
    case Kind::Serial:
        break;
    }
    bool start = false;
    {
        std::lock_guard guard(d->mutex);
        d->pending.push_back(std::move(block));
        if (!d->draining)
            start = d->draining = true;
    }
    if (!start)
        return;
    auto self = shared_from_this();
    Pool::shared().submit([self] {
        t_currentSerial = self.get();
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard guard(self->d->mutex);
                if (self->d->pending.empty()) {
                    self->d->draining = false;
                    break;
                }
                next = std::move(self->d->pending.front());
                self->d->pending.pop_front();
            }
            next();
        }
        t_currentSerial = nullptr;
    });
}

void DispatchQueue::sync(std::function<void()> block)
{
    if (m_kind == Kind::Main) {
        performOnMainThread(std::move(block), true, {RunLoopCommonModes});
        return;
    }
    if (m_kind == Kind::Concurrent || t_currentSerial == this) {
        block();
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        block();
        std::lock_guard guard(mutex);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
}

void DispatchQueue::after(std::int64_t nanoseconds, std::function<void()> block)
{
    double seconds = double(std::max<std::int64_t>(0, nanoseconds)) / double(NanosecondsPerSecond);
    if (m_kind == Kind::Main) {
        RunLoop::main()->addTimer(Timer::timer(seconds, false, [block = std::move(block)](Timer&) { block(); }),
                                  QStringList{RunLoopCommonModes});
        return;
    }
    auto self = shared_from_this();
    timerLoop()->addTimer(Timer::timer(seconds, false, [self, block = std::move(block)](Timer&) { self->async(block); }),
                          QStringList{DefaultRunLoopMode});
}

} // namespace NS
