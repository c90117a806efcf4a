#pragma once
// A socket of a supervised program as the socket filters see it. The program owns the socket; the kernel host
// only ever holds a duplicate of its descriptor for the length of one intercepted call (CallScope), and answers
// the filters' questions (names, state) from that duplicate. Outside a call it answers what it saw last. The
// socket is identified by its inode, which stays the same in every process that shares it.
//
// Addresses cross the Linux boundary here: toKernelAddress / fromKernelAddress translate between Linux's
// layout (no length byte, AF_INET6 10) and the kernel records' (sa_len first, IPv6 family 30).

#include "kernel/Socket.h"
#include "kernel/linux/IpName.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace KPI {

class SupervisedSocket : public Socket {
public:
    // `domain`, `type` and `protocol` with the kernel records' numbers (kAF_INET6 for IPv6).
    SupervisedSocket(uint64_t inode, int domain, int type, int protocol);
    ~SupervisedSocket() override;

    uint64_t inode() const { return m_inode; }

    // While a scope lives, the calling thread's questions about this socket are answered from `fd` (a
    // duplicate of the program's descriptor, owned by the caller).
    class CallScope {
    public:
        CallScope(SupervisedSocket& socket, int fd);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        const SupervisedSocket* m_previousSocket;
        int m_previousFd;
    };

    // While a scope lives (inside a CallScope of the same socket), the calling thread's questions about the
    // socket's local name are answered from `name` (Linux form), which the driver has just read on the call's
    // duplicate, instead of being asked again. The driver ends it before it performs anything on the socket
    // that can change the name (a connect, a bind, a send).
    class KnownLocalName {
    public:
        KnownLocalName(const SupervisedSocket& socket, const ::sockaddr_storage& name, socklen_t length);
        ~KnownLocalName();
        KnownLocalName(const KnownLocalName&) = delete;
        KnownLocalName& operator=(const KnownLocalName&) = delete;

    private:
        friend class SupervisedSocket;
        const SupervisedSocket* m_socket;
        const ::sockaddr_storage* m_name;
        socklen_t m_length;
        const KnownLocalName* m_previous;
    };

    // The socket's own name as its packets show it (kernel records' form), which the packet capture tells: a
    // connect that completed after its call was never asked for the name the connect chose.
    void noteLocalName(const sockaddr_storage& name);

    // The connected bit the filters see (set by the driver after a connect or accept went through).
    void setConnected(bool connected);
    // A TCP connect under way: true once (and only once) the program's socket has become connected.
    bool becameConnected(int fd);
    // The same, told by the socket's state in Linux's numbering (sock_diag's, 1 established): a program whose
    // connect did not complete within its call (non-blocking) may never call through the driver again, so
    // the byte-count poll and the capture tell the socket instead.
    bool becameConnectedInLinuxState(uint8_t linuxState);
    void setConnecting();
    // The remote address the filters last let a connect go to (kernel records' form). A connect repeated on a
    // socket that is connecting or connected is performed towards it, never towards the address it names, so a
    // socket that loses its association meanwhile (a shutdown by another thread) cannot connect undecided.
    void setDecidedPeer(const sockaddr_storage& peer);
    bool decidedPeer(sockaddr_storage* out) const;

    // Socket
    errno_t localName(sockaddr_storage* out) const override;
    errno_t peerName(sockaddr_storage* out) const override;
    uint32_t state() const override;
    bool hasPcb() const override { return true; }
    int tcpState() const override;
    // Incoming data reaches the filters only as a copy of what the host's stack has delivered already (the
    // packet capture, SupervisedTraffic.h): a filter that held it and puts it back is done, the copy is freed.
    errno_t injectIn(const sockaddr* from, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) override;
    // Outgoing data is not driven through this socket: injections are refused (the data is freed).
    errno_t injectOut(const sockaddr* to, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) override;

    // Datagrams the driver passed through the filters itself (sent with an address) are also seen by the
    // packet capture, which must not hand them over a second time: the driver notes each one (only while a
    // capture runs) and the capture takes the note of its copy. A few notes per socket at most; the oldest goes.
    static void setCaptureRunning(bool running);
    void noteFilteredDatagram(const uint8_t* bytes, size_t length);
    bool takeFilteredDatagram(const uint8_t* bytes, size_t length);

private:
    int currentFd() const;
    bool becameConnectedIn(int state); // `state` in the control block's numbering
    errno_t name(bool peer, sockaddr_storage* out) const;

    const uint64_t m_inode;
    mutable std::mutex m_lock;
    mutable IpName m_local;
    mutable IpName m_peer;
    mutable bool m_haveLocal = false;
    mutable bool m_havePeer = false;
    bool m_connecting = false;
    bool m_haveDecidedPeer = false;
    mutable int m_tcpState = TCPS_CLOSED;
    uint32_t m_state = 0;
    IpName m_decidedPeer;
    static constexpr size_t kNotes = 16;
    // Fingerprints of filtered datagrams, 0 for none; made with the first note (a capture runs, a datagram
    // was sent with an address).
    std::unique_ptr<uint64_t[]> m_notes;
    size_t m_nextNote = 0;
};

// Linux address -> kernel record address; false for a family other than IPv4 / IPv6 or a length shorter than
// the stack takes (an IPv6 address of 24 bytes, without the scope id, is taken).
bool toKernelAddress(const ::sockaddr* address, socklen_t length, sockaddr_storage* out);
// Kernel record address -> Linux address; answers the Linux length, or 0 for another family.
socklen_t fromKernelAddress(const sockaddr* address, ::sockaddr_storage* out);
// A kernel error number (kEHOSTDOWN, kEINTR, ...) as the Linux errno the program is to see.
int linuxErrno(errno_t kernelError);
// A Linux domain / type / protocol in the kernel records' numbers; the domain is 0 for other families.
int kernelDomain(int linuxDomain);

// A packet-header mbuf chain with a copy of `length` bytes, as the filters' data callbacks take it; null when
// memory is short. An empty one still reaches the filters: it is a chain of two mbufs, so not "nothing".
mbuf_t packetWithBytes(const uint8_t* bytes, size_t length);

} // namespace KPI
