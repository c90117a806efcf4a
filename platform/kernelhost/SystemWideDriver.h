#pragma once
// The system-wide network driver (optional, root only): every new connection and first datagram of the machine
// (or of kernelhost's network namespace) passes the socket filters before it goes out or is delivered, or is
// refused. Netfilter rules queue the first packets (conntrack state NEW, INVALID or UNTRACKED) to a netfilter
// queue that this driver reads; each TCP SYN, UDP or UDP-Lite packet becomes the socket layer's call, on a
// thread acting for the process that owns the socket: an outgoing connect (connectOut) or datagram (dataOut),
// an incoming connection (accept on the listener) or datagram (dataIn). A filter that holds the call holds the
// packet: its verdict waits, other packets' verdicts do not (verdicts go by packet id, in any order).
// The link's own control messages that cannot leave the link pass undecided (IGMP to a multicast group with
// TTL 1; neighbour discovery with hop limit 255 and multicast listener discovery with hop limit 1, to
// link-local or multicast addresses as IPv6 requires: KPI::passesAsLinkControl). Everything else that is
// queued (ICMP echo, ICMP and ICMPv6 errors that belong to no tracked connection, ESP, AH, GRE, SCTP, DCCP, raw
// IP, later fragments, headers that do not decode) is refused; so is every packet while no filter is attached
// to its socket (before the extension is loaded).
//
// Rules (iptables and ip6tables; chains FERROWALL-QUEUE in table mangle and FERROWALL-REFUSE in table filter,
// jumped to first from OUTPUT and INPUT):
//   mangle:  packets of SystemWideRules::passingRules return (packets of decided connections and the ICMP
//            errors related to them, TCP segments without a SYN or data), TCP segments with data of no decided
//            connection are refused, and packets carrying the refusal mark return;
//            everything else goes to the queue, without --queue-bypass: while nobody reads the queue
//            (kernelhost killed) the kernel drops it;
//   filter:  packets carrying the refusal mark are rejected (TCP with a reset, others with ICMP port
//            unreachable), so that the program sees "connection refused".
// Allowed packets get NF_ACCEPT (which ends only the mangle table's chain: the machine's own filter rules
// still apply); refused ones are sent round again (NF_REPEAT) with the refusal mark added. A datagram that a
// filter takes for itself (to decide it later, without holding the caller) stays queued until the filter
// injects it (then it passes) or its socket is gone (then it is dropped); at most 256 per socket and 128 per
// user wait so. The rules are removed when the driver stops cleanly; those of a host that crashed stay (the
// kernel drops what they queue) until the next one starts and replaces them.
//
// Whose packet it is: sock_diag finds the socket by the packet's two ends (its inode, cookie and user). An
// outgoing first packet is decided for the process that made the call that sent it (connect, TCP fast open's
// sendmsg, or the sendmsg of a datagram without a connection), as the kernel recorded it at the call
// (SocketRecorder.h), whoever holds the socket by now; where that caller cannot be known (no record, its process
// has ended or run another program since, no recorder) the packet is refused and the reason logged, and an
// allowed packet passes only if the caller still runs the program of its call once the decision is made
// (SocketCaller.h). An incoming one is decided for the process that holds the listening or receiving socket
// (SocketOwner.h); where none is found (it has gone) it is decided for a process that does not exist, as the
// extension decides a connection whose owner has ended: only a rule lets it pass.
//
// Threads: receivers wait in the queue socket's receive call and decide the packet they took; one more is
// started whenever the last idle one takes a packet, up to 4096. Each decision counts against a share
// (DecisionShares.h): a local user's outgoing ones (64), what comes in to a user from the machine itself (32),
// what a remote host starts (16 per IPv4 address or IPv6 /64, 64 per /24 or /48, 1024 of all remote hosts,
// each held at most a minute), never a local user's. A decision beyond its share is made all the same, but may
// not wait: a rule's answer stands, and one that would wait for a person's answer is refused unasked (the
// kernel declines its wait: KPI::waitDeclined) and its packet dropped undecided (a TCP connection sends its
// SYN again later). A held connection keeps its first SYN in the queue; the SYNs it sends again while the
// decision is under way are dropped, and those sent after it get its answer. A datagram sent while one of its
// socket to the same peer is decided is dropped too (one flow, one decision and one question). So no party's
// held connections take the queue (4096 long) and the receivers from anybody else. Idle receivers beyond four end. A monitor sweeps the
// records of sockets that no longer exist.

#include "kernelhost/DecisionShares.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace KPI {
class PacketSocket;
struct sockaddr;
class SocketOwners;
struct QueuedPacket;
}

namespace KernelHost {

// The netfilter rules of the driver, applied with the iptables tools (no shell).
struct SystemWideRules {
    static constexpr uint32_t kRefusedMark = 0x40000000;      // of a packet
    static constexpr uint32_t kUndecidedConnectionMark = 0x20000000; // of a connection conntrack picked up mid-way
    // Removes every rule and chain of the driver, for IPv4 and IPv6 (what a crashed host left behind too).
    static void remove();
    // Installs the rules for queue `queue`; false with `error` filled (everything installed so far removed).
    static bool install(uint16_t queue, std::string* error);
    // Where the tools are; empty when not installed.
    static std::string tool(bool ipv6);
    // The queue chain's rules before the queue (what passes unqueued, what is refused unqueued), in order.
    static std::vector<std::vector<std::string>> passingRules(bool ipv6);
};

class SystemWideDriver {
public:
    SystemWideDriver();
    ~SystemWideDriver(); // stop()

    // Binds queue `queue`, then installs the rules. False with `error` filled (nothing left installed).
    bool start(uint16_t queue, std::string* error);
    // Removes the rules, lets held packets go as their decisions end and closes the queue.
    void stop();

    uint64_t packetsDecided() const { return m_decided.load(); }

private:
    struct Pending;
    void monitorLoop();
    void spawnReceiver();
    void receiverLoop();
    void decide(const uint8_t* message, size_t length);
    void decidePacket(const KPI::QueuedPacket& packet);
    void answer(const KPI::QueuedPacket& packet, int result);
    void verdict(uint32_t id, uint32_t verdict, uint32_t mark);
    std::shared_ptr<KPI::PacketSocket> socketFor(uint64_t inode, int domain, int protocol, const KPI::sockaddr* local,
                                                 const KPI::sockaddr* peer, int tcpState);
    void sweep();

    int m_netlink = -1;
    uint16_t m_queue = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_monitor;
    std::unique_ptr<KPI::SocketOwners> m_owners;

    std::mutex m_workLock;
    std::condition_variable m_workersDone; // also wakes the monitor to stop
    int m_receivers = 0;
    int m_idle = 0;
    // Receivers take turns at the queue (receiverLoop): those reading it now, the idle ones waiting for a
    // turn, and since when (steady clock, ns) the latest reader has been deciding instead of reading (0: none).
    std::condition_variable m_turns;
    int m_readers = 0;
    bool m_readerHeld = false; // a reader has been deciding too long: the next idle receiver reads beside it
    std::atomic<int64_t> m_decidingSince{0};
    std::atomic<int64_t> m_lastPacket{0}; // when a reader last took a packet (steady clock, ns; 0: never)
    static void passTurn(void* driver);

    std::mutex m_attachLock; // one new record attached at a time
    std::mutex m_socketLock;
    std::unordered_map<uint64_t, std::shared_ptr<KPI::PacketSocket>> m_sockets;
    std::chrono::steady_clock::time_point m_lastSweep;
    size_t m_sweptSize = 0;

    DecisionShares m_shares; // decisions under way, by the share they count against

    // Decisions under way, by socket and peer: a retransmitted first packet, or a datagram of the same flow,
    // joins the decision of the first.
    struct PendingKey {
        uint64_t inode = 0;
        bool outgoing = false;
        uint8_t family = 0;
        uint16_t port = 0;
        std::array<uint8_t, 16> address{};
        bool operator==(const PendingKey&) const = default;
    };
    struct PendingKeyHash {
        size_t operator()(const PendingKey& k) const;
    };
    std::mutex m_pendingLock;
    std::unordered_map<PendingKey, std::shared_ptr<Pending>, PendingKeyHash> m_pending;

    // Packets that a filter took, by socket, oldest first: each injection of that socket lets one pass.
    struct Taken {
        bool incoming;
        uint32_t id;
        uint32_t user;
    };
    bool release(uint64_t inode, bool incoming);
    void dropTaken(uint64_t inode);
    void forget(const Taken& t);
    std::mutex m_takenLock;
    std::map<uint64_t, std::deque<Taken>> m_taken;
    std::map<uint32_t, size_t> m_takenOf; // by user

    std::atomic<uint64_t> m_decided{0};
    std::mutex m_callLock;
    std::map<void*, int> m_calls; // threads deciding now (KPI::thread_t), for stop() to interrupt
};

} // namespace KernelHost
