#include "kernel/sim/SimNetwork.h"

namespace KPI {

SimNetwork::SimNetwork()
{
    registry().reset();
}

SimNetwork::~SimNetwork()
{
    // Calls may start further calls (an incoming connection, a filter's own work), so walk by index.
    for (size_t i = 0;; ++i) {
        std::shared_ptr<SimCall::State> call;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (i >= m_calls.size())
                break;
            call = m_calls[i];
        }
        if (call->runner.joinable())
            call->runner.join();
    }
    for (const auto& so : sockets()) {
        if (!so->isClosed())
            so->detachAll();
    }
    registry().reset();
}

SimCall SimNetwork::run(pid_t pid, std::function<SimCallResult()> body)
{
    SimCall call = SimCall::start(pid, std::move(body));
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.push_back(call.state());
    return call;
}

std::shared_ptr<SimSocket> SimNetwork::makeSocket(int domain, int type, int protocol)
{
    auto so = std::make_shared<SimSocket>(this, domain, type, protocol);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sockets.push_back(so);
    }
    registry().attachSocket(so.get());
    return so;
}

SimCall SimNetwork::socket(pid_t pid, int domain, int type, int protocol)
{
    return run(pid, [this, domain, type, protocol] {
        SimCallResult r;
        if (!registry().offers(domain, type, protocol)) {
            r.error = kEPROTONOSUPPORT;
            r.outcome = SimOutcome::Failed;
            return r;
        }
        r.socket = makeSocket(domain, type, protocol);
        return r;
    });
}

std::shared_ptr<SimSocket> SimNetwork::openSocket(pid_t pid, int domain, int type, int protocol)
{
    return socket(pid, domain, type, protocol).result().socket;
}

std::vector<std::shared_ptr<SimSocket>> SimNetwork::sockets() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_sockets;
}

} // namespace KPI
