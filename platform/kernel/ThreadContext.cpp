#include "kernel/ThreadContext.h"

#include <mutex>
#include <vector>

namespace KPI {

namespace {
struct Registry {
    std::mutex mutex;
    std::vector<ThreadContext*> threads; // every context ever made, alive or pooled
    std::vector<ThreadContext*> pool;    // contexts of ended threads, for reuse
    uint64_t nextId = 1;
};
Registry& registry()
{
    static auto* r = new Registry; // outlives every thread's exit
    return *r;
}
} // namespace

struct ThreadContextHolder {
    ThreadContext* context = nullptr;
    ThreadContextHolder()
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.pool.empty()) {
            context = r.pool.back();
            r.pool.pop_back();
        } else {
            context = new ThreadContext;
            r.threads.push_back(context);
        }
        context->m_id = r.nextId++;
        context->m_pid.store(-1);
        context->m_pinned = PinnedProcess{};
        context->m_interruptPending.store(false);
        context->m_sleepBucket.store(-1);
        context->m_sleepNode.store(nullptr);
        context->m_asleepOn.store(nullptr);
        context->m_isWorker = false;
        context->m_dispatchCounted = false;
        context->m_alive.store(true);
    }
    ~ThreadContextHolder()
    {
        auto& r = registry();
        releasePinnedProcess(context->m_pinned);
        std::lock_guard lock(r.mutex);
        context->m_alive.store(false);
        r.pool.push_back(context);
    }
};

ThreadContext* ThreadContext::current()
{
    static thread_local ThreadContextHolder holder;
    return holder.context;
}

thread_t current_thread() { return ThreadContext::current(); }

void ThreadContext::setCurrentProcess(pid_t pid)
{
    ThreadContext* context = current();
    context->m_pid.store(pid < 0 ? -1 : pid);
    releasePinnedProcess(context->m_pinned);
}
pid_t ThreadContext::currentProcess() { return current()->m_pid.load(); }

// A scope keeps the process the enclosing one pinned, so that what the outer call holds stays valid.
ThreadContext::ProcessScope::ProcessScope(pid_t pid) : m_previous(currentProcess())
{
    ThreadContext* context = current();
    m_previousPin = context->m_pinned;
    context->m_pinned = PinnedProcess{};
    context->m_pid.store(pid < 0 ? -1 : pid);
}

ThreadContext::ProcessScope::~ProcessScope()
{
    ThreadContext* context = current();
    releasePinnedProcess(context->m_pinned);
    context->m_pinned = m_previousPin;
    context->m_pid.store(m_previous < 0 ? -1 : m_previous);
}

void ThreadContext::lockRegistry() { registry().mutex.lock(); }
void ThreadContext::unlockRegistry() { registry().mutex.unlock(); }
ThreadContext* const* ThreadContext::registryBegin() { return registry().threads.data(); }
ThreadContext* const* ThreadContext::registryEnd() { return registry().threads.data() + registry().threads.size(); }

void clearInterrupt() { ThreadContext::current()->m_interruptPending.store(false); }

} // namespace KPI
