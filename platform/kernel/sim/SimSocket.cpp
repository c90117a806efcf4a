#include "kernel/sim/SimSocket.h"

#include "kernel/sim/SimMbuf.h"
#include "kernel/sim/SimNetwork.h"

#include <cstring>

namespace KPI {

namespace {

SimCallResult failed(errno_t error)
{
    SimCallResult r;
    r.error = error;
    r.filterResult = 0;
    r.outcome = SimOutcome::Failed;
    return r;
}

// What the program sees after its own call was filtered: EJUSTRETURN looks like success.
SimCallResult programResult(errno_t filterResult)
{
    SimCallResult r;
    r.filterResult = filterResult;
    if (filterResult == 0) {
        r.outcome = SimOutcome::Passed;
    } else if (filterResult == kEJUSTRETURN) {
        r.outcome = SimOutcome::Swallowed;
    } else {
        r.outcome = SimOutcome::Refused;
        r.error = filterResult;
    }
    return r;
}

// What the stack observes for its own events: the filter's answer unchanged.
SimCallResult stackResult(errno_t filterResult)
{
    SimCallResult r = programResult(filterResult);
    r.error = filterResult;
    return r;
}

SimAddress zeroAddress(int domain)
{
    if (domain == kAF_INET)
        return SimAddress::ipv4("0.0.0.0", 0);
    if (domain == kAF_INET6)
        return SimAddress::ipv6("::", 0);
    return SimAddress::family(kAF_UNSPEC, 2);
}

} // namespace

SimData SimData::of(std::string_view text, SimAddress address)
{
    SimData d;
    d.bytes.assign(text.begin(), text.end());
    d.address = address;
    return d;
}

errno_t SimData::build(mbuf_t* data, mbuf_t* control) const
{
    *data = nullptr;
    *control = nullptr;
    if (!tags.empty() && !packetHeader)
        return kEINVAL;
    mbuf_t m = SimMbuf::chain(bytes, packetHeader, chunk);
    mbuf_t c = this->control.empty() ? nullptr : SimMbuf::chain(this->control, false);
    errno_t err = (!m || (!this->control.empty() && !c)) ? kENOBUFS : 0;
    for (const SimTag& t : tags) {
        if (err)
            break;
        mbuf_tag_id_t id = 0;
        void* room = nullptr;
        err = mbuf_tag_id_find(t.name.c_str(), &id);
        if (!err)
            err = mbuf_tag_allocate(m, id, t.type, t.bytes.empty() ? 1 : t.bytes.size(), MBUF_WAITOK, &room);
        if (!err && !t.bytes.empty())
            std::memcpy(room, t.bytes.data(), t.bytes.size());
    }
    if (err) {
        mbuf_freem(m);
        mbuf_freem(c);
        return err;
    }
    *data = m;
    *control = c;
    return 0;
}

SimSocket::SimSocket(SimNetwork* network, int domain, int type, int protocol)
    : Socket(domain, type, protocol)
    , m_network(network)
{
}

SimSocket::~SimSocket() = default;

SimCall SimSocket::run(pid_t pid, std::function<SimCallResult()> body)
{
    return m_network->run(pid, std::move(body));
}

// --- the program's calls -------------------------------------------------------------------------------------

SimCall SimSocket::bind(pid_t pid, SimAddress address)
{
    return run(pid, [self = shared_from_this(), address] {
        if (self->isClosed())
            return failed(kEBADF);
        errno_t r = self->m_network->registry().bind(self.get(), address.get());
        if (r == 0) {
            {
                std::lock_guard<std::mutex> g(self->m_lock);
                self->m_local = address;
            }
            self->m_network->registry().notify(self.get(), sock_evt_bound, nullptr);
        }
        return programResult(r);
    });
}

SimCall SimSocket::listen(pid_t pid)
{
    return run(pid, [self = shared_from_this()] {
        if (self->isClosed())
            return failed(kEBADF);
        errno_t r = self->m_network->registry().listen(self.get());
        if (r == 0) {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_listening = true;
            if (self->protocol() == kIPPROTO_TCP)
                self->m_tcpState = TCPS_LISTEN;
        }
        return programResult(r);
    });
}

SimCall SimSocket::connect(pid_t pid, SimAddress to)
{
    return run(pid, [self = shared_from_this(), to] {
        if (self->isClosed())
            return failed(kEBADF);
        if (self->state() & SS_ISCONNECTED && self->protocol() == kIPPROTO_TCP)
            return failed(kEISCONN);
        errno_t r = self->m_network->registry().connectOut(self.get(), to.get());
        if (r != 0)
            return programResult(r);
        bool tcp = self->protocol() == kIPPROTO_TCP;
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_peer = to;
            if (tcp) {
                self->m_state |= SS_ISCONNECTING;
                self->m_tcpState = TCPS_SYN_SENT;
            } else {
                self->m_state |= SS_ISCONNECTED;
            }
        }
        self->m_network->registry().notify(self.get(), tcp ? sock_evt_connecting : sock_evt_connected, nullptr);
        return programResult(0);
    });
}

SimCall SimSocket::accept(pid_t pid, bool passLocal)
{
    return run(pid, [self = shared_from_this(), passLocal] {
        std::shared_ptr<SimSocket> so;
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            if (self->m_closed || !self->m_listening)
                return failed(kEINVAL);
            if (self->m_acceptQueue.empty())
                return failed(kEWOULDBLOCK);
            so = self->m_acceptQueue.front();
            self->m_acceptQueue.pop_front();
        }
        SimAddress local, remote;
        {
            std::lock_guard<std::mutex> g(so->m_lock);
            local = passLocal ? so->m_local : SimAddress::none();
            remote = so->m_peer;
        }
        errno_t r = self->m_network->registry().accept(self.get(), so.get(), local.get(), remote.get());
        SimCallResult result = programResult(r);
        if (r != 0) {
            // The connection is dropped: the program never sees it.
            so->detachAll();
            result.error = kECONNABORTED;
            return result;
        }
        result.socket = so;
        return result;
    });
}

SimCall SimSocket::send(pid_t pid, SimData data)
{
    return run(pid, [self = shared_from_this(), data = std::move(data)] {
        if (self->isClosed())
            return failed(kEBADF);
        if (self->state() & SS_CANTSENDMORE)
            return failed(kEPIPE);
        mbuf_t m = nullptr;
        mbuf_t control = nullptr;
        if (errno_t err = data.build(&m, &control))
            return failed(err);
        errno_t r = self->m_network->registry().dataOut(self.get(), data.address.get(), &m, &control, data.flags);
        if (r == 0)
            self->record(SimDelivery::Out, m, control, data.address.get(), data.flags, false);
        return programResult(r);
    });
}

SimCall SimSocket::setoption(pid_t pid, int level, int name) { return optionCall(pid, level, name, true); }

SimCall SimSocket::getoption(pid_t pid, int level, int name) { return optionCall(pid, level, name, false); }

SimCall SimSocket::optionCall(pid_t pid, int level, int name, bool set)
{
    return run(pid, [self = shared_from_this(), level, name, set] {
        if (self->isClosed())
            return failed(kEBADF);
        sockopt opt;
        opt.sopt_level = level;
        opt.sopt_name = name;
        opt.sopt_set = set;
        auto& registry = self->m_network->registry();
        return programResult(set ? registry.setoption(self.get(), &opt) : registry.getoption(self.get(), &opt));
    });
}

SimCall SimSocket::ioctl(pid_t pid, unsigned long request)
{
    return run(pid, [self = shared_from_this(), request] {
        if (self->isClosed())
            return failed(kEBADF);
        return programResult(self->m_network->registry().ioctl(self.get(), request, nullptr));
    });
}

SimCall SimSocket::getpeername(pid_t pid) { return nameCall(pid, true); }

SimCall SimSocket::getsockname(pid_t pid) { return nameCall(pid, false); }

SimCall SimSocket::nameCall(pid_t pid, bool peer)
{
    return run(pid, [self = shared_from_this(), peer] {
        if (self->isClosed())
            return failed(kEBADF);
        sockaddr_storage name{};
        if (errno_t err = peer ? self->peerName(&name) : self->localName(&name))
            return failed(err);
        sockaddr* sa = reinterpret_cast<sockaddr*>(&name);
        auto& registry = self->m_network->registry();
        SimCallResult r = programResult(peer ? registry.getpeername(self.get(), &sa)
                                             : registry.getsockname(self.get(), &sa));
        if (r.filterResult == 0)
            r.address = SimAddress::of(sa);
        return r;
    });
}

SimCall SimSocket::close(pid_t pid)
{
    return run(pid, [self = shared_from_this()] {
        if (self->isClosed())
            return failed(kEBADF);
        // As a stack closes a socket: closing, then the end of its connection (when it had one), then detach.
        auto& registry = self->m_network->registry();
        registry.notify(self.get(), sock_evt_closing, nullptr);
        if (self->state() & (SS_ISCONNECTED | SS_ISCONNECTING)) {
            self->applyEvent(sock_evt_disconnected);
            registry.notify(self.get(), sock_evt_disconnected, nullptr);
        }
        return self->detachAll();
    });
}

SimCallResult SimSocket::detachAll()
{
    std::deque<std::shared_ptr<SimSocket>> unaccepted;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_closed = true;
        m_hasPcb = false;
        m_state |= SS_NOFDREF;
        m_state &= ~(SS_ISCONNECTED | SS_ISCONNECTING);
        unaccepted.swap(m_acceptQueue);
    }
    m_network->registry().detachSocket(this);
    for (const auto& so : unaccepted)
        so->detachAll();
    return programResult(0);
}

// --- the network stack's events ------------------------------------------------------------------------------

SimCall SimSocket::receive(SimData data)
{
    return run(0, [self = shared_from_this(), data = std::move(data)] {
        if (self->isClosed())
            return failed(kENOTCONN);
        mbuf_t m = nullptr;
        mbuf_t control = nullptr;
        if (errno_t err = data.build(&m, &control))
            return failed(err);
        errno_t r = self->m_network->registry().dataIn(self.get(), data.address.get(), &m, &control, data.flags);
        if (r == 0)
            self->record(SimDelivery::In, m, control, data.address.get(), data.flags, false);
        return stackResult(r);
    });
}

SimCall SimSocket::connectIn(SimAddress from)
{
    return run(0, [self = shared_from_this(), from] {
        if (self->isClosed())
            return failed(kENOTCONN);
        return stackResult(self->m_network->registry().connectIn(self.get(), from.get()));
    });
}

SimCall SimSocket::incoming(SimAddress from)
{
    return run(0, [self = shared_from_this(), from] {
        SimAddress local;
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            if (self->m_closed || !self->m_listening)
                return failed(kECONNREFUSED);
            local = self->m_local.present ? self->m_local : zeroAddress(self->domain());
        }
        errno_t r = self->m_network->registry().connectIn(self.get(), from.get());
        if (r != 0)
            return stackResult(r);
        auto so = self->m_network->makeSocket(self->domain(), self->type(), self->protocol());
        {
            std::lock_guard<std::mutex> g(so->m_lock);
            so->m_local = local;
            so->m_peer = from;
            so->m_state |= SS_ISCONNECTED;
            if (so->protocol() == kIPPROTO_TCP)
                so->m_tcpState = TCPS_ESTABLISHED;
        }
        self->m_network->registry().notify(so.get(), sock_evt_connected, nullptr);
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_acceptQueue.push_back(so);
        }
        SimCallResult result = stackResult(0);
        result.socket = so;
        return result;
    });
}

SimCall SimSocket::establish()
{
    return run(0, [self = shared_from_this()] {
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            if (self->m_closed || !(self->m_state & SS_ISCONNECTING))
                return failed(kENOTCONN);
        }
        self->applyEvent(sock_evt_connected);
        self->m_network->registry().notify(self.get(), sock_evt_connected, nullptr);
        return stackResult(0);
    });
}

SimCall SimSocket::notify(sflt_event_t event, void* param)
{
    return run(0, [self = shared_from_this(), event, param] {
        self->applyEvent(event);
        self->m_network->registry().notify(self.get(), event, param);
        return stackResult(0);
    });
}

void SimSocket::applyEvent(sflt_event_t event)
{
    std::lock_guard<std::mutex> g(m_lock);
    bool tcp = protocol() == kIPPROTO_TCP;
    switch (event) {
    case sock_evt_connecting:
        m_state |= SS_ISCONNECTING;
        break;
    case sock_evt_connected:
        m_state = (m_state & ~(SS_ISCONNECTING | SS_ISDISCONNECTED)) | SS_ISCONNECTED;
        if (tcp)
            m_tcpState = TCPS_ESTABLISHED;
        break;
    case sock_evt_disconnecting:
        m_state |= SS_ISDISCONNECTING;
        break;
    case sock_evt_disconnected:
        m_state = (m_state & ~(SS_ISCONNECTED | SS_ISCONNECTING | SS_ISDISCONNECTING)) | SS_ISDISCONNECTED;
        if (tcp)
            m_tcpState = TCPS_CLOSED;
        break;
    case sock_evt_cantrecvmore:
        m_state |= SS_CANTRCVMORE;
        break;
    case sock_evt_cantsendmore:
        m_state |= SS_CANTSENDMORE;
        break;
    default:
        break;
    }
}

// --- scripting ---------------------------------------------------------------------------------------------

void SimSocket::setState(uint32_t bits) { setLocked(m_state, bits); }

void SimSocket::addState(uint32_t bits)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_state |= bits;
}

void SimSocket::clearState(uint32_t bits)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_state &= ~bits;
}

void SimSocket::setHasPcb(bool present) { setLocked(m_hasPcb, present); }

void SimSocket::setTcpState(int state) { setLocked(m_tcpState, state); }

void SimSocket::setLocalName(SimAddress name) { setLocked(m_local, name); }

void SimSocket::setPeerName(SimAddress name) { setLocked(m_peer, name); }

void SimSocket::failGetType(errno_t error) { setLocked(m_getTypeError, error); }

void SimSocket::failLocalName(errno_t error) { setLocked(m_localNameError, error); }

void SimSocket::failPeerName(errno_t error) { setLocked(m_peerNameError, error); }

void SimSocket::failInjections(errno_t error, int count)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_injectionError = error;
    m_injectionFaults = count;
}

// --- observation ---------------------------------------------------------------------------------------------

bool SimSocket::isClosed() const { return locked(m_closed); }

bool SimSocket::isListening() const { return locked(m_listening); }

std::vector<SimDelivery> SimSocket::deliveries() const { return locked(m_deliveries); }

std::vector<SimInjection> SimSocket::injections() const { return locked(m_injections); }

size_t SimSocket::pendingConnections() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_acceptQueue.size();
}

size_t SimSocket::attachedFilterCount() const
{
    return m_network->registry().attachedFilterCount(const_cast<SimSocket*>(this));
}

void SimSocket::record(SimDelivery::Direction direction, mbuf_t data, mbuf_t control, const sockaddr* address,
                       sflt_data_flag_t flags, bool injected)
{
    SimDelivery d{direction, SimMbuf::bytes(data), SimMbuf::bytes(control), SimAddress::of(address), flags,
                  injected};
    mbuf_freem(data);
    mbuf_freem(control);
    std::lock_guard<std::mutex> g(m_lock);
    m_deliveries.push_back(std::move(d));
}

// --- Socket ------------------------------------------------------------------------------------------------

errno_t SimSocket::getType(int* domain, int* type, int* protocol) const
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_getTypeError)
            return m_getTypeError;
    }
    return Socket::getType(domain, type, protocol);
}

errno_t SimSocket::localName(sockaddr_storage* out) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_localNameError)
        return m_localNameError;
    *out = m_local.present ? m_local.storage : zeroAddress(domain()).storage;
    return 0;
}

errno_t SimSocket::peerName(sockaddr_storage* out) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_peerNameError)
        return m_peerNameError;
    if (!m_peer.present)
        return kENOTCONN;
    *out = m_peer.storage;
    return 0;
}

uint32_t SimSocket::state() const { return locked(m_state); }

bool SimSocket::hasPcb() const { return locked(m_hasPcb); }

int SimSocket::tcpState() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return protocol() == kIPPROTO_TCP ? m_tcpState : TCPS_CLOSED;
}

bool SimSocket::takeInjectionFault(errno_t* error)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_injectionFaults <= 0)
        return false;
    --m_injectionFaults;
    *error = m_injectionError;
    return true;
}

errno_t SimSocket::injectIn(const sockaddr* from, mbuf_t data, mbuf_t control, sflt_data_flag_t flags)
{
    std::vector<uint8_t> bytes = SimMbuf::bytes(data);
    errno_t err = 0;
    if (!takeInjectionFault(&err)) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_closed || !m_hasPcb || (m_state & (SS_CANTRCVMORE | SS_DEFUNCT)))
            err = kENOTCONN;
    }
    if (err) {
        // Refused before the socket took the data: the caller still owns it.
        std::lock_guard<std::mutex> g(m_lock);
        m_injections.push_back({SimDelivery::In, err, std::move(bytes)});
        return err;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_injections.push_back({SimDelivery::In, 0, std::move(bytes)});
    }
    // From here on the socket owns the data; the filters see it again like any incoming data.
    errno_t r = m_network->registry().dataIn(this, from, &data, &control, flags);
    if (r == 0)
        record(SimDelivery::In, data, control, from, flags, true);
    return 0;
}

errno_t SimSocket::injectOut(const sockaddr* to, mbuf_t data, mbuf_t control, sflt_data_flag_t flags)
{
    std::vector<uint8_t> bytes = SimMbuf::bytes(data);
    errno_t err = 0;
    if (!takeInjectionFault(&err)) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_closed || !m_hasPcb || (m_state & (SS_CANTSENDMORE | SS_DEFUNCT)))
            err = kENOTCONN;
    }
    if (!err) {
        // The filters see injected outgoing data again, like any data the program sends.
        err = m_network->registry().dataOut(this, to, &data, &control, flags);
        if (err == 0)
            record(SimDelivery::Out, data, control, to, flags, true);
        if (err == kEJUSTRETURN)
            err = 0;
    } else {
        mbuf_freem(data);
        mbuf_freem(control);
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_injections.push_back({SimDelivery::Out, err, std::move(bytes)});
    return err;
}

} // namespace KPI
