#pragma once
// The registry of socket filters and the filter chain of every socket. Filters register through
// sflt_register / sflt_unregister; network drivers (the simulator, the kernel host's supervised sockets)
// call the socket-side operations below at each point of a socket's life, on the thread that acts for the
// process making the call, and apply the result as the socket layer would.
//
// Callbacks run without any registry lock held, so a callback may sleep (msleep) or inject data. A filter
// being unregistered gets no new callbacks; its detach callbacks and its unregistered callback come later on
// the registry's own thread, after every callback already running for it has returned. Tests can hold that
// thread (holdUnregistrations) to observe the time in between.
//
// Callback dispatch takes one per-socket mutex and does not allocate (up to kInlineFilters filters per socket).

#include "kernel/SocketFilter.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KPI {

class SocketFilterRegistry {
public:
    static SocketFilterRegistry& shared();

    // --- what the socket layer offers (sflt_register answers ENOENT for anything else) ---------------------
    struct Combination {
        int domain;
        int type;
        int protocol;
        bool operator==(const Combination&) const = default;
    };
    // IPv4: TCP stream, UDP datagram, ICMP datagram and raw, IGMP raw, divert raw, raw 255; IPv6: TCP stream,
    // UDP datagram, ICMPv6 datagram and raw, raw 255.
    static std::vector<Combination> defaultCombinations();
    void setCombinations(std::vector<Combination> combinations);
    void addCombination(Combination c);
    void removeCombination(Combination c);
    bool offers(int domain, int type, int protocol) const;

    // --- filters ----------------------------------------------------------------------------------------------
    errno_t registerFilter(const sflt_filter* filter, int domain, int type, int protocol); // sflt_register
    errno_t unregisterFilter(sflt_handle handle);                                          // sflt_unregister
    bool isRegistered(sflt_handle handle) const; // true until its unregistered callback is due
    size_t registeredCount() const;

    // Unregistrations (detach + unregistered callbacks) wait while held. waitForUnregistrations blocks until
    // none is pending or running; pendingUnregistrations counts the waiting and running ones.
    void holdUnregistrations();
    void releaseUnregistrations();
    void waitForUnregistrations();
    size_t pendingUnregistrations() const;

    // Back to a fresh registry: releases the hold, unregisters every filter and waits for it, and restores
    // the default combinations. Sockets must have been detached first.
    void reset();

    // --- socket side (drivers) ---------------------------------------------------------------------------------
    // A new socket: every global filter of its combination is offered the socket; an attach callback that
    // answers non-zero leaves that filter off the socket.
    void attachSocket(Socket* so);
    // The socket goes away: waits for callbacks in progress on it, then calls each filter's detach.
    void detachSocket(Socket* so);
    size_t attachedFilterCount(Socket* so);

    void notify(Socket* so, sflt_event_t event, void* param);
    // Data: the filters run in attach order; each may replace *data / *control. Answers 0 (the caller
    // keeps the data and delivers it); kEJUSTRETURN (a filter took the data: *data and *control are null);
    // any other value (the registry freed the data: *data and *control are null).
    errno_t dataIn(Socket* so, const sockaddr* from, mbuf_t* data, mbuf_t* control, sflt_data_flag_t flags);
    errno_t dataOut(Socket* so, const sockaddr* to, mbuf_t* data, mbuf_t* control, sflt_data_flag_t flags);
    // The others answer the first non-zero result, unchanged (the driver decides what the caller sees).
    errno_t connectIn(Socket* so, const sockaddr* from);
    errno_t connectOut(Socket* so, const sockaddr* to);
    errno_t bind(Socket* so, const sockaddr* to);
    errno_t listen(Socket* so);
    errno_t setoption(Socket* so, sockopt_t opt);
    errno_t getoption(Socket* so, sockopt_t opt);
    errno_t ioctl(Socket* so, unsigned long request, const char* argp);
    errno_t getpeername(Socket* so, sockaddr** sa);
    errno_t getsockname(Socket* so, sockaddr** sa);
    // Called on the accepted socket's filters.
    errno_t accept(Socket* listener, Socket* so, const sockaddr* local, const sockaddr* remote);

    static constexpr size_t kInlineFilters = 16;

    struct Filter;

private:
    SocketFilterRegistry();
    void reaperLoop();
    void detachOne(const std::shared_ptr<SocketFilterAttachment>& a);
    template <class Call> errno_t dispatch(Socket* so, bool stopOnNonZero, Call&& call);
    void finished(SocketFilterAttachment* a);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Combination> m_combinations;
    std::vector<std::shared_ptr<Filter>> m_filters; // registration order, including unregistering ones
    std::deque<std::shared_ptr<Filter>> m_pending;  // unregistrations waiting for the reaper
    size_t m_running = 0;                           // unregistrations the reaper is carrying out
    bool m_held = false;
    std::thread m_reaper;
};

} // namespace KPI
