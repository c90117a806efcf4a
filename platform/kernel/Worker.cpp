#include "kernel/Worker.h"

#include "kernel/ThreadContext.h"
#include "kernel/TimeSource.h"

namespace KPI::detail {

Worker::Worker() = default;

Worker* Worker::create()
{
    auto* worker = new Worker;
    worker->m_thread = std::thread([worker] { worker->run(); });
    return worker;
}

void Worker::destroy()
{
    const bool self = onWorkerThread();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_selfDelete = self;
    }
    m_changed.notify_all();
    if (self) {
        m_thread.detach();
        return; // run() frees the worker when the current job returns
    }
    m_thread.join();
    delete this;
}

void Worker::post(Function function, void* argument)
{
    const bool counted = dispatchShouldCount();
    if (counted)
        dispatchBegin();
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({function, argument, counted});
    }
    m_changed.notify_one();
}

void Worker::run()
{
    ThreadContext* ctx = ThreadContext::current();
    ctx->m_isWorker = true;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) { // stopping with nothing left
            if (m_selfDelete) {
                lock.unlock();
                delete this;
            }
            return;
        }
        Job job = m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        ctx->m_dispatchCounted = job.counted;
        job.function(job.argument);
        if (ctx->m_dispatchCounted) {
            ctx->m_dispatchCounted = false;
            dispatchEnd();
        }
        lock.lock();
    }
}

} // namespace KPI::detail
