#include "kernel/Kauth.h"

#include "kernel/ThreadContext.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace KPI {

struct kauth_listener {
    int scope; // 0 vnode, 1 process
    kauth_scope_callback_t callback;
    void* idata;
};

namespace {
struct Listeners {
    std::mutex mutex;
    std::vector<kauth_listener*> listeners;
};
Listeners& listeners()
{
    static auto* l = new Listeners;
    return *l;
}

int scopeIndex(const char* identifier)
{
    if (!identifier)
        return -1;
    if (std::strcmp(identifier, KAUTH_SCOPE_VNODE) == 0)
        return 0;
    if (std::strcmp(identifier, KAUTH_SCOPE_PROCESS) == 0)
        return 1;
    return -1;
}

std::vector<kauth_listener> snapshot(int scope)
{
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    std::vector<kauth_listener> copy;
    for (auto* listener : l.listeners)
        if (listener->scope == scope)
            copy.push_back(*listener);
    return copy;
}

// Dispatches in progress, counted by the parity of the epoch they started in, so that waiting for the ones
// that started before a point in time does not wait for those that start later.
struct InProgress {
    std::mutex mutex;
    std::condition_variable done;
    uint64_t epoch = 0;
    uint64_t active[2] = {0, 0};
};

InProgress& inProgress()
{
    static auto* p = new InProgress;
    return *p;
}

// Counts one dispatch from its snapshot of the listeners to the return of their last call.
class DispatchScope {
public:
    DispatchScope()
    {
        InProgress& p = inProgress();
        std::lock_guard lock(p.mutex);
        m_parity = p.epoch & 1;
        ++p.active[m_parity];
    }
    ~DispatchScope()
    {
        InProgress& p = inProgress();
        std::lock_guard lock(p.mutex);
        if (--p.active[m_parity] == 0)
            p.done.notify_all();
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    unsigned m_parity = 0;
};

int combine(int result, int answer)
{
    if (answer == KAUTH_RESULT_DENY || result == KAUTH_RESULT_DENY)
        return KAUTH_RESULT_DENY;
    if (answer == KAUTH_RESULT_ALLOW)
        return KAUTH_RESULT_ALLOW;
    return result;
}
} // namespace

kauth_listener_t kauth_listen_scope(const char* identifier, kauth_scope_callback_t callback, void* idata)
{
    const int scope = scopeIndex(identifier);
    if (scope < 0 || !callback)
        return nullptr;
    auto* listener = new kauth_listener{scope, callback, idata};
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    l.listeners.push_back(listener);
    return listener;
}

void kauth_unlisten_scope(kauth_listener_t listener)
{
    if (!listener)
        return;
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    if (std::erase(l.listeners, listener))
        delete listener;
}

int KauthDispatch::authorizeVnode(kauth_action_t action, proc_t p, vnode_t vp)
{
    ThreadContext::ProcessScope scope(p ? p->pid() : 0);
    DispatchScope counted;
    vfs_context context;
    context.proc = p;
    int errorValue = 0;
    int result = KAUTH_RESULT_DEFER;
    for (const kauth_listener& listener : snapshot(0)) {
        const int answer = listener.callback(proc_ucred(p), listener.idata, action,
                                             reinterpret_cast<uintptr_t>(&context), reinterpret_cast<uintptr_t>(vp),
                                             0, reinterpret_cast<uintptr_t>(&errorValue));
        result = combine(result, answer);
    }
    return result;
}

int KauthDispatch::authorizeProcess(kauth_action_t action, proc_t actor, proc_t target, uintptr_t argument)
{
    ThreadContext::ProcessScope scope(actor ? actor->pid() : 0);
    DispatchScope counted;
    int result = KAUTH_RESULT_DEFER;
    for (const kauth_listener& listener : snapshot(1)) {
        const int answer = listener.callback(proc_ucred(actor), listener.idata, action,
                                             reinterpret_cast<uintptr_t>(target), argument, 0, 0);
        result = combine(result, answer);
    }
    return result;
}

void KauthDispatch::waitForCallsInProgress()
{
    InProgress& p = inProgress();
    std::unique_lock lock(p.mutex);
    const unsigned parity = p.epoch & 1;
    ++p.epoch; // later dispatches count under the other parity
    p.done.wait(lock, [&] { return p.active[parity] == 0; });
}

size_t KauthDispatch::listenerCount(const char* scope)
{
    const int index = scopeIndex(scope);
    return index < 0 ? 0 : snapshot(index).size();
}

} // namespace KPI
