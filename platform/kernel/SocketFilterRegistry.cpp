#include "kernel/SocketFilterRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <memory>
#include <utility>
#include <vector>

namespace KPI {

struct SocketFilterRegistry::Filter : std::enable_shared_from_this<Filter> {
    sflt_filter desc{};
    std::string name;
    sf_accept_func accept = nullptr;
    Combination combination{};
    std::atomic<bool> unregistering{false}; // set under m_lock; read by dispatch without it
    int attachesInProgress = 0;             // under m_lock
    // The filter's attachments, for its unregistration (under m_lock). Each is owned by its socket's list
    // until it is taken off this one (detachOne; every driver detaches a socket before it goes); kept in the
    // attachments themselves, so an attach allocates nothing here.
    SocketFilterAttachment* attached = nullptr;
};

enum AttachmentState : int { kAttached = 0, kDetaching = 1, kDetached = 2 };

struct SocketFilterAttachment : std::enable_shared_from_this<SocketFilterAttachment> {
    std::shared_ptr<SocketFilterRegistry::Filter> filter;
    Socket* socket = nullptr;
    void* cookie = nullptr;
    std::atomic<int> inFlight{0};
    std::atomic<int> state{kAttached}; // changes under the socket's filter lock (to Detaching) and m_lock
    // The neighbours in the filter's list of attachments (under m_lock).
    SocketFilterAttachment* previous = nullptr;
    SocketFilterAttachment* next = nullptr;
};

namespace {

// Under m_lock.
void addToFilter(SocketFilterRegistry::Filter& f, SocketFilterAttachment* a)
{
    a->previous = nullptr;
    a->next = f.attached;
    if (f.attached)
        f.attached->previous = a;
    f.attached = a;
}

void removeFromFilter(SocketFilterRegistry::Filter& f, SocketFilterAttachment* a)
{
    (a->previous ? a->previous->next : f.attached) = a->next;
    if (a->next)
        a->next->previous = a->previous;
    a->previous = a->next = nullptr;
}

} // namespace

SocketFilterRegistry& SocketFilterRegistry::shared()
{
    // Never destroyed: filters may still be unregistered while static objects are torn down.
    static SocketFilterRegistry* registry = new SocketFilterRegistry;
    return *registry;
}

SocketFilterRegistry::SocketFilterRegistry()
    : m_combinations(defaultCombinations())
{
}

std::vector<SocketFilterRegistry::Combination> SocketFilterRegistry::defaultCombinations()
{
    return {
        {kAF_INET, kSOCK_STREAM, kIPPROTO_TCP},   {kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP},
        {kAF_INET, kSOCK_DGRAM, kIPPROTO_ICMP},   {kAF_INET, kSOCK_RAW, kIPPROTO_ICMP},
        {kAF_INET, kSOCK_RAW, kIPPROTO_IGMP},     {kAF_INET, kSOCK_RAW, kIPPROTO_DIVERT},
        {kAF_INET, kSOCK_RAW, kIPPROTO_RAW},      {kAF_INET6, kSOCK_STREAM, kIPPROTO_TCP},
        {kAF_INET6, kSOCK_DGRAM, kIPPROTO_UDP},   {kAF_INET6, kSOCK_DGRAM, kIPPROTO_ICMPV6},
        {kAF_INET6, kSOCK_RAW, kIPPROTO_ICMPV6}, {kAF_INET6, kSOCK_RAW, kIPPROTO_RAW},
    };
}

void SocketFilterRegistry::setCombinations(std::vector<Combination> combinations)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_combinations = std::move(combinations);
}

void SocketFilterRegistry::addCombination(Combination c)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (std::find(m_combinations.begin(), m_combinations.end(), c) == m_combinations.end())
        m_combinations.push_back(c);
}

void SocketFilterRegistry::removeCombination(Combination c)
{
    std::lock_guard<std::mutex> g(m_lock);
    std::erase(m_combinations, c);
}

bool SocketFilterRegistry::offers(int domain, int type, int protocol) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return std::find(m_combinations.begin(), m_combinations.end(), Combination{domain, type, protocol}) !=
           m_combinations.end();
}

errno_t SocketFilterRegistry::registerFilter(const sflt_filter* filter, int domain, int type, int protocol)
{
    if (!filter || filter->sf_handle == 0 || !filter->sf_name || !filter->sf_attach || !filter->sf_detach)
        return kEINVAL;
    auto f = std::make_shared<Filter>();
    f->desc = *filter;
    f->name = filter->sf_name;
    f->desc.sf_name = f->name.data();
    constexpr size_t acceptEnd = offsetof(sflt_filter::sflt_filter_ext, sf_ext_accept) + sizeof(sf_accept_func);
    if ((filter->sf_flags & SFLT_EXTENDED) && filter->sf_ext.sf_ext_len >= acceptEnd)
        f->accept = filter->sf_ext.sf_ext_accept;
    f->combination = {domain, type, protocol};

    std::lock_guard<std::mutex> g(m_lock);
    if (std::find(m_combinations.begin(), m_combinations.end(), f->combination) == m_combinations.end())
        return kENOENT;
    for (const auto& other : m_filters)
        if (other->desc.sf_handle == filter->sf_handle)
            return kEEXIST;
    m_filters.push_back(std::move(f));
    return 0;
}

errno_t SocketFilterRegistry::unregisterFilter(sflt_handle handle)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& f : m_filters) {
        if (f->desc.sf_handle != handle || f->unregistering)
            continue;
        f->unregistering = true;
        m_pending.push_back(f);
        if (!m_reaper.joinable())
            m_reaper = std::thread([this] { reaperLoop(); });
        m_changed.notify_all();
        return 0;
    }
    return kENOENT;
}

bool SocketFilterRegistry::isRegistered(sflt_handle handle) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return std::any_of(m_filters.begin(), m_filters.end(),
                       [&](const auto& f) { return f->desc.sf_handle == handle; });
}

size_t SocketFilterRegistry::registeredCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_filters.size();
}

void SocketFilterRegistry::holdUnregistrations()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_held = true;
}

void SocketFilterRegistry::releaseUnregistrations()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_held = false;
    m_changed.notify_all();
}

void SocketFilterRegistry::waitForUnregistrations()
{
    std::unique_lock<std::mutex> lk(m_lock);
    m_changed.wait(lk, [&] { return m_pending.empty() && m_running == 0; });
}

size_t SocketFilterRegistry::pendingUnregistrations() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pending.size() + m_running;
}

void SocketFilterRegistry::reset()
{
    std::vector<sflt_handle> handles;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_held = false;
        m_changed.notify_all();
        for (const auto& f : m_filters)
            if (!f->unregistering)
                handles.push_back(f->desc.sf_handle);
    }
    for (sflt_handle h : handles)
        unregisterFilter(h);
    waitForUnregistrations();
    std::lock_guard<std::mutex> g(m_lock);
    m_combinations = defaultCombinations();
}

void SocketFilterRegistry::reaperLoop()
{
    std::unique_lock<std::mutex> lk(m_lock);
    while (true) {
        m_changed.wait(lk, [&] { return !m_pending.empty() && !m_held; });
        std::shared_ptr<Filter> f = m_pending.front();
        m_pending.pop_front();
        ++m_running;
        // Attach callbacks of this filter that are still running finish first; they see `unregistering`
        // when done and detach again at once.
        m_changed.wait(lk, [&] { return f->attachesInProgress == 0; });
        std::vector<std::shared_ptr<SocketFilterAttachment>> attached;
        for (SocketFilterAttachment* a = f->attached; a; a = a->next)
            attached.push_back(a->shared_from_this());
        lk.unlock();
        for (const auto& a : attached)
            detachOne(a);
        lk.lock();
        std::erase(m_filters, f);
        lk.unlock();
        if (f->desc.sf_unregistered)
            f->desc.sf_unregistered(f->desc.sf_handle);
        lk.lock();
        --m_running;
        m_changed.notify_all();
    }
}

void SocketFilterRegistry::detachOne(const std::shared_ptr<SocketFilterAttachment>& a)
{
    Socket* so = a->socket;
    bool mine = false;
    {
        std::lock_guard<std::mutex> g(so->m_filterLock);
        if (a->state.load() == kAttached) {
            a->state.store(kDetaching);
            mine = true;
        }
    }
    std::unique_lock<std::mutex> lk(m_lock);
    if (!mine) {
        // The socket's close and the filter's unregistration met: the other side detaches.
        m_changed.wait(lk, [&] { return a->state.load() == kDetached; });
        return;
    }
    m_changed.wait(lk, [&] { return a->inFlight.load() == 0; });
    lk.unlock();
    a->filter->desc.sf_detach(a->cookie, so);
    {
        std::lock_guard<std::mutex> g(so->m_filterLock);
        std::erase(so->m_filters, a);
    }
    lk.lock();
    removeFromFilter(*a->filter, a.get());
    a->state.store(kDetached);
    m_changed.notify_all();
}

void SocketFilterRegistry::attachSocket(Socket* so)
{
    if (!so)
        return;
    // A filter stays registered while an attach of it is in progress (the reaper waits for it), so the
    // candidates are plain pointers, on the stack unless there are many filters: a new socket is on the
    // path of every first call, and usually one filter takes it.
    Filter* inlineCandidates[kInlineFilters];
    std::vector<Filter*> manyCandidates;
    Filter** candidates = inlineCandidates;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_filters.size() > kInlineFilters) {
            manyCandidates.resize(m_filters.size());
            candidates = manyCandidates.data();
        }
        for (const auto& f : m_filters) {
            const Combination& c = f->combination;
            if (f->unregistering || !(f->desc.sf_flags & SFLT_GLOBAL) || c.domain != so->domain() ||
                c.type != so->type() || c.protocol != so->protocol())
                continue;
            ++f->attachesInProgress;
            candidates[count++] = f.get();
        }
    }
    for (size_t i = 0; i < count; ++i) {
        Filter* f = candidates[i];
        void* cookie = nullptr;
        std::shared_ptr<SocketFilterAttachment> a;
        if (f->desc.sf_attach(&cookie, so) == 0) {
            a = std::make_shared<SocketFilterAttachment>();
            a->filter = f->shared_from_this();
            a->socket = so;
            a->cookie = cookie;
        }
        bool detachAgain = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (a && f->unregistering) {
                detachAgain = true;
            } else {
                if (a) {
                    addToFilter(*f, a.get());
                    std::lock_guard<std::mutex> sg(so->m_filterLock);
                    so->m_filters.push_back(std::move(a));
                }
                --f->attachesInProgress;
                m_changed.notify_all();
            }
        }
        if (detachAgain) {
            f->desc.sf_detach(cookie, so);
            std::lock_guard<std::mutex> g(m_lock);
            --f->attachesInProgress;
            m_changed.notify_all();
        }
    }
}

void SocketFilterRegistry::detachSocket(Socket* so)
{
    if (!so)
        return;
    std::vector<std::shared_ptr<SocketFilterAttachment>> attached;
    {
        std::lock_guard<std::mutex> g(so->m_filterLock);
        attached = so->m_filters;
    }
    for (const auto& a : attached)
        detachOne(a);
}

size_t SocketFilterRegistry::attachedFilterCount(Socket* so)
{
    if (!so)
        return 0;
    std::lock_guard<std::mutex> g(so->m_filterLock);
    return static_cast<size_t>(std::count_if(so->m_filters.begin(), so->m_filters.end(),
                                             [](const auto& a) { return a->state.load() == kAttached; }));
}

void SocketFilterRegistry::finished(SocketFilterAttachment* a)
{
    if (a->inFlight.fetch_sub(1) == 1 && a->state.load() != kAttached) {
        std::lock_guard<std::mutex> g(m_lock);
        m_changed.notify_all();
    }
}

// Runs `call(filter, cookie)` for every attached filter in order; with stopOnNonZero the first non-zero
// result ends the walk. The attachments are pinned by their in-flight count, not by the socket's lock, so
// the callbacks run unlocked.
template <class Call> errno_t SocketFilterRegistry::dispatch(Socket* so, bool stopOnNonZero, Call&& call)
{
    if (!so)
        return kEINVAL;
    SocketFilterAttachment* inlineSnap[kInlineFilters];
    std::vector<SocketFilterAttachment*> bigSnap;
    SocketFilterAttachment** snap = inlineSnap;
    size_t n = 0;
    {
        std::lock_guard<std::mutex> g(so->m_filterLock);
        if (so->m_filters.size() > kInlineFilters) {
            bigSnap.resize(so->m_filters.size());
            snap = bigSnap.data();
        }
        for (const auto& a : so->m_filters) {
            // A filter on its way out gets no new callbacks, even before its detach.
            if (a->state.load() != kAttached || a->filter->unregistering.load())
                continue;
            a->inFlight.fetch_add(1);
            snap[n++] = a.get();
        }
    }
    errno_t result = 0;
    size_t i = 0;
    for (; i < n; ++i) {
        SocketFilterAttachment* a = snap[i];
        errno_t r = call(a->filter.get(), a->cookie);
        finished(a);
        if (r != 0 && result == 0)
            result = r;
        if (r != 0 && stopOnNonZero) {
            ++i;
            break;
        }
    }
    for (; i < n; ++i)
        finished(snap[i]);
    return result;
}

void SocketFilterRegistry::notify(Socket* so, sflt_event_t event, void* param)
{
    dispatch(so, false, [&](Filter* f, void* cookie) {
        if (f->desc.sf_notify)
            f->desc.sf_notify(cookie, so, event, param);
        return 0;
    });
}

namespace {

errno_t settleData(errno_t r, mbuf_t* data, mbuf_t* control)
{
    if (r == 0)
        return 0;
    if (r != kEJUSTRETURN) {
        mbuf_freem(*data);
        mbuf_freem(*control);
    }
    *data = nullptr;
    *control = nullptr;
    return r;
}

} // namespace

errno_t SocketFilterRegistry::dataIn(Socket* so, const sockaddr* from, mbuf_t* data, mbuf_t* control,
                                     sflt_data_flag_t flags)
{
    if (!data || !control)
        return kEINVAL;
    errno_t r = dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_data_in ? f->desc.sf_data_in(cookie, so, from, data, control, flags) : 0;
    });
    return settleData(r, data, control);
}

errno_t SocketFilterRegistry::dataOut(Socket* so, const sockaddr* to, mbuf_t* data, mbuf_t* control,
                                      sflt_data_flag_t flags)
{
    if (!data || !control)
        return kEINVAL;
    errno_t r = dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_data_out ? f->desc.sf_data_out(cookie, so, to, data, control, flags) : 0;
    });
    return settleData(r, data, control);
}

errno_t SocketFilterRegistry::connectIn(Socket* so, const sockaddr* from)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_connect_in ? f->desc.sf_connect_in(cookie, so, from) : 0;
    });
}

errno_t SocketFilterRegistry::connectOut(Socket* so, const sockaddr* to)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_connect_out ? f->desc.sf_connect_out(cookie, so, to) : 0;
    });
}

errno_t SocketFilterRegistry::bind(Socket* so, const sockaddr* to)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_bind ? f->desc.sf_bind(cookie, so, to) : 0;
    });
}

errno_t SocketFilterRegistry::listen(Socket* so)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_listen ? f->desc.sf_listen(cookie, so) : 0;
    });
}

errno_t SocketFilterRegistry::setoption(Socket* so, sockopt_t opt)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_setoption ? f->desc.sf_setoption(cookie, so, opt) : 0;
    });
}

errno_t SocketFilterRegistry::getoption(Socket* so, sockopt_t opt)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_getoption ? f->desc.sf_getoption(cookie, so, opt) : 0;
    });
}

errno_t SocketFilterRegistry::ioctl(Socket* so, unsigned long request, const char* argp)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_ioctl ? f->desc.sf_ioctl(cookie, so, request, argp) : 0;
    });
}

errno_t SocketFilterRegistry::getpeername(Socket* so, sockaddr** sa)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_getpeername ? f->desc.sf_getpeername(cookie, so, sa) : 0;
    });
}

errno_t SocketFilterRegistry::getsockname(Socket* so, sockaddr** sa)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->desc.sf_getsockname ? f->desc.sf_getsockname(cookie, so, sa) : 0;
    });
}

errno_t SocketFilterRegistry::accept(Socket* listener, Socket* so, const sockaddr* local, const sockaddr* remote)
{
    return dispatch(so, true, [&](Filter* f, void* cookie) {
        return f->accept ? f->accept(cookie, listener, so, local, remote) : 0;
    });
}

errno_t sflt_register(const sflt_filter* filter, int domain, int type, int protocol)
{
    return SocketFilterRegistry::shared().registerFilter(filter, domain, type, protocol);
}

errno_t sflt_unregister(sflt_handle handle)
{
    return SocketFilterRegistry::shared().unregisterFilter(handle);
}

} // namespace KPI
