#include "kernel/ThreadCall.h"

#include "kernel/TimeSource.h"
#include "kernel/Worker.h"

#include <condition_variable>
#include <mutex>

namespace KPI {

struct thread_call {
    detail::TimerEntry entry;
    thread_call_func_t function = nullptr;
    thread_call_param_t param0 = nullptr;
    thread_call_param_t param1 = nullptr;
    std::mutex mutex;
    std::condition_variable idle;
    bool pending = false;
    int running = 0;
    bool freeing = false;
    bool freeOnReturn = false; // freed from its own function: runCall frees it
    uint64_t generation = 0;
    uint64_t postedGeneration = UINT64_MAX;
    detail::Worker* worker = nullptr;
};

namespace {

void runCall(void* argument)
{
    auto* call = static_cast<thread_call*>(argument);
    std::unique_lock lock(call->mutex);
    if (!call->pending || call->postedGeneration != call->generation)
        return;
    call->pending = false;
    ++call->running;
    thread_call_param_t p0 = call->param0;
    thread_call_param_t p1 = call->param1;
    lock.unlock();
    call->function(p0, p1);
    lock.lock();
    --call->running;
    if (call->freeOnReturn && call->running == 0) { // freed from its own function: finish the free here
        lock.unlock();
        call->worker->destroy();
        delete call;
        return;
    }
    call->idle.notify_all();
}

void post(thread_call* call)
{
    call->postedGeneration = call->generation;
    call->worker->post(&runCall, call);
}

void fire(detail::TimerEntry* entry)
{
    auto* call = static_cast<thread_call*>(entry->context);
    std::lock_guard lock(call->mutex);
    if (call->pending && !call->freeing)
        post(call);
}

boolean_t enter(thread_call* call, bool setParam1, thread_call_param_t param1, uint64_t deadline, bool delayed)
{
    if (!call)
        return kFALSE;
    std::lock_guard lock(call->mutex);
    if (call->freeing)
        return kFALSE;
    const bool wasPending = call->pending;
    call->pending = true;
    ++call->generation;
    if (setParam1)
        call->param1 = param1;
    if (delayed && deadline > TimeSource::now()) {
        detail::timerArm(&call->entry, deadline);
    } else {
        detail::timerCancel(&call->entry);
        post(call);
    }
    return wasPending ? kTRUE : kFALSE;
}

} // namespace

thread_call_t thread_call_allocate(thread_call_func_t function, thread_call_param_t param0)
{
    if (!function)
        return nullptr;
    auto* call = new thread_call;
    call->function = function;
    call->param0 = param0;
    call->entry.fire = &fire;
    call->entry.context = call;
    call->worker = detail::Worker::create();
    return call;
}

boolean_t thread_call_enter(thread_call_t call) { return enter(call, false, nullptr, 0, false); }
boolean_t thread_call_enter1(thread_call_t call, thread_call_param_t param1) { return enter(call, true, param1, 0, false); }
boolean_t thread_call_enter_delayed(thread_call_t call, uint64_t deadline) { return enter(call, false, nullptr, deadline, true); }
boolean_t thread_call_enter1_delayed(thread_call_t call, thread_call_param_t param1, uint64_t deadline)
{
    return enter(call, true, param1, deadline, true);
}

boolean_t thread_call_cancel(thread_call_t call)
{
    if (!call)
        return kFALSE;
    std::lock_guard lock(call->mutex);
    const bool wasPending = call->pending;
    call->pending = false;
    ++call->generation;
    detail::timerCancel(&call->entry);
    return wasPending ? kTRUE : kFALSE;
}

boolean_t thread_call_isactive(thread_call_t call)
{
    if (!call)
        return kFALSE;
    std::lock_guard lock(call->mutex);
    return (call->pending || call->running > 0) ? kTRUE : kFALSE;
}

ThreadCallState thread_call_state(thread_call_t call)
{
    if (!call)
        return ThreadCallState::idle;
    std::lock_guard lock(call->mutex);
    if (call->pending)
        return ThreadCallState::armed;
    return call->running > 0 ? ThreadCallState::running : ThreadCallState::idle;
}

boolean_t thread_call_free(thread_call_t call)
{
    if (!call)
        return kFALSE;
    {
        std::lock_guard lock(call->mutex);
        call->pending = false;
        call->freeing = true;
        ++call->generation;
    }
    detail::timerCancelAndWait(&call->entry); // the timer no longer touches the call
    std::unique_lock lock(call->mutex);
    if (call->worker->onWorkerThread() && call->running > 0) {
        call->freeOnReturn = true;
        return kTRUE; // runCall frees it when the function returns
    }
    call->idle.wait(lock, [&] { return call->running == 0; });
    lock.unlock();
    call->worker->destroy();
    delete call;
    return kTRUE;
}

} // namespace KPI
