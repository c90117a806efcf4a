#include "kernel/sim/SimCall.h"

#include "kernel/Wait.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace KPI {

SimAddress SimAddress::ipv4(const char* address, uint16_t port)
{
    sockaddr_in a = makeSockaddrIn(address, port);
    return of(reinterpret_cast<const sockaddr*>(&a));
}

SimAddress SimAddress::ipv6(const char* address, uint16_t port, uint32_t scope)
{
    sockaddr_in6 a = makeSockaddrIn6(address, port, scope);
    return of(reinterpret_cast<const sockaddr*>(&a));
}

SimAddress SimAddress::of(const sockaddr* sa)
{
    SimAddress out;
    if (!sa)
        return out;
    size_t n = sa->sa_len;
    if (n > sizeof(sockaddr_storage))
        n = sizeof(sockaddr_storage);
    std::memcpy(&out.storage, sa, n);
    out.storage.ss_len = static_cast<uint8_t>(n);
    out.present = true;
    return out;
}

SimAddress SimAddress::family(sa_family_t family, uint8_t length)
{
    SimAddress out;
    out.storage.ss_len = length;
    out.storage.ss_family = family;
    out.present = true;
    return out;
}

uint16_t SimAddress::port() const
{
    if (!present)
        return 0;
    if (storage.ss_family == kAF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (storage.ss_family == kAF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

SimCall SimCall::start(pid_t pid, std::function<SimCallResult()> body)
{
    auto state = std::make_shared<State>();
    State* st = state.get();
    // The thread keeps only a raw pointer: the state outlives it because whoever joins `runner` holds it.
    st->runner = std::thread([st, pid, body = std::move(body)] {
        if (pid > 0)
            ThreadContext::setCurrentProcess(pid);
        {
            std::lock_guard<std::mutex> g(st->lock);
            st->thread = current_thread();
            st->started = true;
        }
        st->changed.notify_all();
        SimCallResult r = body();
        {
            std::lock_guard<std::mutex> g(st->lock);
            st->result = std::move(r);
            st->done = true;
        }
        st->changed.notify_all();
    });
    return SimCall(std::move(state));
}

bool SimCall::isDone() const
{
    if (!m_state)
        return true;
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->done;
}

SimCallResult SimCall::result()
{
    if (!m_state)
        return {kEINVAL, 0, SimOutcome::Failed, nullptr, {}};
    std::unique_lock<std::mutex> lk(m_state->lock);
    m_state->changed.wait(lk, [&] { return m_state->done; });
    return m_state->result;
}

thread_t SimCall::thread()
{
    if (!m_state)
        return nullptr;
    std::unique_lock<std::mutex> lk(m_state->lock);
    m_state->changed.wait(lk, [&] { return m_state->started; });
    return m_state->thread;
}

void SimCall::waitUntilAsleep()
{
    if (thread_t t = thread())
        WaitChannels::waitUntilAsleep(t);
}

bool SimCall::interrupt(int code)
{
    thread_t t = thread();
    if (!t || isDone())
        return false;
    return interruptThread(t, code);
}

} // namespace KPI
