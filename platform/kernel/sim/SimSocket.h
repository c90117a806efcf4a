#pragma once
// A simulated socket. Tests script what the socket layer would answer (names, state bits, protocol control
// block, TCP state, failures) and play its life through calls that each run on their own thread (SimCall):
// the program's calls act for a process, the network stack's events for the kernel. Every call goes through
// the socket's filters (SocketFilterRegistry) and applies their answer as the socket layer does; data that
// gets through, and data the filters inject back, is recorded and then freed.

#include "kernel/Socket.h"
#include "kernel/SocketFilter.h"
#include "kernel/sim/SimCall.h"

#include <deque>
#include <string>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace KPI {

class SimNetwork;

// A tag the data carries when it arrives at the filters (data re-injected by a filter, or by another one).
struct SimTag {
    std::string name; // as given to mbuf_tag_id_find
    mbuf_tag_type_t type = 1;
    std::vector<uint8_t> bytes;
};

// Data handed to a send or receive.
struct SimData {
    std::vector<uint8_t> bytes;
    bool packetHeader = true;       // the chain starts with a packet header
    size_t chunk = 0;               // bytes per mbuf (0: as many as fit)
    std::vector<uint8_t> control;   // control mbuf contents; empty: no control
    SimAddress address;             // `to` of a send / `from` of a receive; absent: null
    sflt_data_flag_t flags = 0;
    std::vector<SimTag> tags;       // on the packet header (a send/receive without one fails with kEINVAL)

    // The chain (and control chain) for these data; kEINVAL for tags without packet header, kENOBUFS when
    // mbufs cannot be had.
    errno_t build(mbuf_t* data, mbuf_t* control) const;

    static SimData of(std::string_view text, SimAddress address = {});
};

// Data that left the filters: delivered to the program (in) or sent to the network (out).
struct SimDelivery {
    enum Direction { In, Out } direction;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> control;
    SimAddress address;
    sflt_data_flag_t flags = 0;
    bool injected = false; // came through sock_inject_data_in/out
};

// One sock_inject_data_in/out call and its answer.
struct SimInjection {
    SimDelivery::Direction direction;
    errno_t result = 0;
    std::vector<uint8_t> bytes;
};

class SimSocket : public Socket, public std::enable_shared_from_this<SimSocket> {
public:
    SimSocket(SimNetwork* network, int domain, int type, int protocol);
    ~SimSocket() override;

    // --- the program's calls (acting for `pid`) -------------------------------------------------------------
    SimCall bind(pid_t pid, SimAddress address);
    SimCall listen(pid_t pid);
    SimCall connect(pid_t pid, SimAddress to); // connect-out; a TCP socket is then connecting
    // The oldest incoming connection of a listening socket; the accept callback gets the local address
    // unless `passLocal` is false (null, as some protocols give it).
    SimCall accept(pid_t pid, bool passLocal = true);
    SimCall send(pid_t pid, SimData data);
    SimCall setoption(pid_t pid, int level, int name);
    SimCall getoption(pid_t pid, int level, int name);
    SimCall ioctl(pid_t pid, unsigned long request);
    SimCall getpeername(pid_t pid);
    SimCall getsockname(pid_t pid);
    SimCall close(pid_t pid); // closing event, then the filters detach

    // --- the network stack's events (acting for the kernel) --------------------------------------------------
    SimCall receive(SimData data);          // data-in
    SimCall connectIn(SimAddress from);     // an incoming datagram "connection" (connect-in on this socket)
    SimCall incoming(SimAddress from);      // on a listener: connect-in, then a new connected socket queued
    SimCall establish();                    // a connecting TCP socket becomes connected (connected event)
    // An event; the state follows it (connected, disconnected, cannot receive/send more).
    SimCall notify(sflt_event_t event, void* param = nullptr);

    // --- scripting (take effect at once) ---------------------------------------------------------------------
    void setState(uint32_t bits);
    void addState(uint32_t bits);
    void clearState(uint32_t bits);
    void setHasPcb(bool present);
    void setTcpState(int state);
    void setLocalName(SimAddress name);
    void setPeerName(SimAddress name);
    void failGetType(errno_t error);         // sock_gettype answers `error` (0: works again)
    void failLocalName(errno_t error);       // sock_getsockname
    void failPeerName(errno_t error);        // sock_getpeername
    void failInjections(errno_t error, int count = 1); // the next injections answer `error` (data not taken in)

    // --- observation ------------------------------------------------------------------------------------------
    bool isClosed() const;
    bool isListening() const;
    std::vector<SimDelivery> deliveries() const;
    std::vector<SimInjection> injections() const;
    size_t pendingConnections() const; // incoming connections not yet accepted
    size_t attachedFilterCount() const;

    // --- Socket --------------------------------------------------------------------------------------------
    errno_t getType(int* domain, int* type, int* protocol) const override;
    errno_t localName(sockaddr_storage* out) const override;
    errno_t peerName(sockaddr_storage* out) const override;
    uint32_t state() const override;
    bool hasPcb() const override;
    int tcpState() const override;
    errno_t injectIn(const sockaddr* from, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) override;
    errno_t injectOut(const sockaddr* to, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) override;

private:
    // One field read or written under the socket's lock.
    template <class T> T locked(const T& field) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return field;
    }
    template <class T, class V> void setLocked(T& field, V&& value)
    {
        std::lock_guard<std::mutex> g(m_lock);
        field = std::forward<V>(value);
    }
    friend class SimNetwork;
    SimCall run(pid_t pid, std::function<SimCallResult()> body);
    SimCall nameCall(pid_t pid, bool peer); // getpeername (peer) or getsockname
    SimCall optionCall(pid_t pid, int level, int name, bool set); // setoption (set) or getoption
    void record(SimDelivery::Direction direction, mbuf_t data, mbuf_t control, const sockaddr* address,
                sflt_data_flag_t flags, bool injected);
    void applyEvent(sflt_event_t event);
    SimCallResult detachAll(); // marks the socket closed and detaches its filters
    bool takeInjectionFault(errno_t* error);

    SimNetwork* const m_network;
    mutable std::mutex m_lock;
    uint32_t m_state = 0;
    bool m_hasPcb = true;
    bool m_closed = false;
    bool m_listening = false;
    int m_tcpState = TCPS_CLOSED;
    SimAddress m_local;
    SimAddress m_peer;
    errno_t m_getTypeError = 0;
    errno_t m_localNameError = 0;
    errno_t m_peerNameError = 0;
    errno_t m_injectionError = 0;
    int m_injectionFaults = 0;
    std::vector<SimDelivery> m_deliveries;
    std::vector<SimInjection> m_injections;
    std::deque<std::shared_ptr<SimSocket>> m_acceptQueue;
};

} // namespace KPI
