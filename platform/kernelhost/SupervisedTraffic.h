#pragma once
// What the host's own network stack carries for supervised programs, shown to the socket filters. The
// supervisor driver performs the programs' socket calls, but their data travels without it; this source
// hands the filters
//  - a copy of the packets of supervised sockets that the capture clients ask for, captured with libpcap on every
//    interface, loopback included, as the socket's inbound or outbound data: DNS (ports 53 and 5353) always,
//    and every packet of a socket while a filter wants its bytes (a capture client matches it: the monitor's
//    capture of a program). The capture's filter names each such socket by its addresses and ports; it is
//    set before the driver answers the call that noted the socket (a connect), so the program's first bytes
//    are in it, and looked at again with each byte-count poll (a capture started later, or stopped). The traffic
//    itself is neither changed nor held back: a filter that holds the copy holds nothing of the program's
//    (SupervisedSocket::injectIn frees the copy when it is put back). Capture needs CAP_NET_RAW; without it
//    (or without libpcap's "any" device) it is off, with a log line, and the rest works as before.
//  - the byte counts of supervised TCP sockets, polled from sock_diag (tcp_info bytes_acked and
//    bytes_received, once a second) and handed to the filters as data of that length that carries no bytes,
//    less what the capture has handed over of the same socket already.
//
// A packet belongs to the socket whose local address and port are its source (outbound) or its destination
// (inbound) and whose peer is the other end, or that has no peer (an unconnected datagram socket); sockets
// are found by inode through sock_diag, then among the driver's records. Both ends may be supervised (each
// gets its direction). The capture sees loopback packets twice: their outgoing copy is skipped. Datagrams the
// driver has passed through the filters itself (sent with an address) are not handed over again. TCP
// payload is handed over in sequence: retransmitted bytes are dropped, a gap (a packet the capture missed)
// is handed over in its place as data of its length that carries no bytes. Packets the capture's buffer
// dropped are told to the filters of every socket captured whole (sock_evt_data_missed).

#include "kernel/Socket.h"
#include "kernel/linux/CapturedFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace KPI {
class SupervisedSocket;
}

namespace KernelHost {

// A socket as sock_diag reports it: addresses as IPv6 ones (IPv4 mapped), ports in host order.
struct DiagSocket {
    int protocol = 0;
    uint8_t local[16] = {};
    uint8_t remote[16] = {};
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    uint8_t state = 0; // Linux's TCP state numbers (7 closed / unconnected UDP, 10 listening)
    uint64_t inode = 0;
    bool haveCounts = false; // TCP with tcp_info
    uint64_t bytesAcked = 0;
    uint64_t bytesReceived = 0;
};

// The IPv4 and IPv6 sockets of `protocol` (with TCP's byte counts when asked); false when the kernel would
// not tell.
bool dumpSockets(int protocol, bool withCounts, std::vector<DiagSocket>* out);

class SupervisedTraffic {
public:
    using SocketLookup = std::function<std::shared_ptr<KPI::SupervisedSocket>(uint64_t inode)>;
    using SocketDump = std::function<bool(int protocol, bool withCounts, std::vector<DiagSocket>*)>;
    using Activity = std::function<bool()>;

    // `lookup` answers the driver's record of a socket; `dump` is dumpSockets unless given; `active` (when
    // given) whether any supervised program runs: while none does, the byte-count poll dumps nothing (a dump
    // walks the kernel's whole table of TCP sockets, every second).
    explicit SupervisedTraffic(SocketLookup lookup, SocketDump dump = {}, Activity active = {});
    ~SupervisedTraffic(); // stop()

    // Starts the byte-count poll and, where permitted, the capture (a log line says why not). Answers
    // whether the capture runs.
    bool start();
    void stop();
    bool capturing() const { return m_capturing.load(); }

    // A socket a supervised call has just used (`fd` a descriptor of it): its addresses are taken now, so
    // that its packets find it even when the program has closed it before the capture got to them. Kept a
    // few seconds; only while capturing and only with an end on a captured port, unless `always`. `peer`, when
    // the caller knows it (a connect just made), is taken instead of asking the socket; with it,
    // `localPortBefore` is the socket's port before that connect (0: none, so the connect chose an ephemeral
    // one; -1: not known). A connect from no captured port to no captured port costs nothing then.
    void noteSocket(int fd, uint64_t inode, int protocol, bool always = false, const ::sockaddr_storage* peer = nullptr,
                    int localPortBefore = -1);

    // Hands the filters every packet the capture had taken when this was called, before it returns (or after
    // `limit`: a filter may hold a callback long). Called before supervised sockets leave the filters: a program
    // that ends right after its last packet would otherwise leave them to no socket.
    void drain(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

    // What the capture does with one decoded frame, and one round of the byte-count poll (public for tests).
    void handleFrame(const KPI::CapturedFrame& frame);
    void pollCounts();
    // A round of the byte-count poll on its thread now (the sockets whose bytes are wanted asked again), waited
    // for up to a second.
    void pollNow();

    // The capture filter: the traffic the capture clients ask for (the daemon's DNS sniffers: DNS and
    // multicast DNS, over UDP and TCP).
    static constexpr const char* kCaptureFilter = "(udp or tcp) and (port 53 or port 5353)";
    static constexpr bool isCapturedPort(uint16_t port) { return port == 53 || port == 5353; }
    // That filter and the packets of each socket whose bytes are wanted (its addresses and ports).
    static std::string captureFilter(const std::vector<DiagSocket>& wanted);
    // A filter as the kernel runs it: without loopback's outgoing copies.
    std::string inKernel(const std::string& filter) const;
    // Sockets whose packets are captured whole at most (more are counted only, with a log line).
    static constexpr size_t kMaxWanted = 256;
    // The sockets captured whole now (for tests).
    size_t wantedCount();

private:
    struct Match {
        std::shared_ptr<KPI::SupervisedSocket> so;
        bool connected = false; // the socket has this peer (else an unconnected datagram socket)
    };
    struct Stream {
        uint32_t next = 0;
        bool known = false;
    };
    struct Tally {
        uint64_t capturedIn = 0, capturedOut = 0; // TCP payload the capture handed over since the last poll
        uint64_t ackedSeen = 0, receivedSeen = 0;  // the counts at the last poll
    };

    bool openCapture(std::string* why);
    // Whether a filter of the socket wants its data's bytes (peer in the kernel records' form, or null).
    static bool bytesWanted(KPI::SupervisedSocket* so, const KPI::sockaddr* peer);
    // Adds or drops sockets captured whole: `update` changes the set (m_lock held) and answers whether it
    // did; the new filter is then in force before this returns (or has failed, with a log line).
    void changeWanted(const std::function<bool(std::map<uint64_t, DiagSocket>&)>& update);
    // The capture thread sets the filter asked for last.
    void applyPendingFilter();
    void captureLoop();
    // Tells the filters of the sockets captured whole when the capture's buffer dropped packets since the
    // last look (the capture thread).
    void tellDrops();
    void pollLoop();
    // The best socket for the frame in the socket table and among the noted sockets (m_lock held).
    bool findIn(const KPI::CapturedFrame& frame, bool outbound, Match* match);
    // A fresh socket table unless the last is younger than `minimumAgeMs`; whether it was taken.
    bool refreshTable(int64_t minimumAgeMs);
    void deliver(const KPI::CapturedFrame& frame, bool outbound, const Match& match);
    // The part of a TCP segment not handed over yet: false when nothing of it is new. *gap: the bytes between
    // the last segment handed over and this one, which the capture missed.
    bool inSequence(uint64_t inode, bool outbound, const KPI::CapturedFrame& frame, size_t* skip, uint64_t* gap);

    SocketLookup m_lookup;
    SocketDump m_dump;
    Activity m_active;
    const unsigned m_loopbackIndex;
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_stopping{false};
    void* m_pcap = nullptr; // pcap_t
    int m_linkType = 0;
    unsigned m_drops = 0; // the capture's dropped packets told so far (the capture thread)
    int m_wake = -1;
    std::thread m_captureThread;
    std::thread m_pollThread;
    std::mutex m_waitLock;
    std::condition_variable m_wakePoll;
    std::condition_variable m_polled;
    uint64_t m_pollAsked = 0; // rounds asked for out of turn (pollNow) and rounds done since (m_waitLock)
    uint64_t m_pollDone = 0;

    std::mutex m_lock; // the socket table, the streams and the tallies
    std::vector<DiagSocket> m_table;
    // Noted sockets by inode with the time they were noted, indexed by protocol and local port (what a frame
    // is matched by) and in the order they were noted (for their expiry), so that noting one costs no walk
    // over all of them: it happens on every supervised call.
    struct Noted {
        DiagSocket socket;
        int64_t time = 0;
    };
    std::unordered_map<uint64_t, Noted> m_noted;
    std::multimap<std::pair<int, uint16_t>, uint64_t> m_notedByPort;
    std::deque<std::pair<int64_t, uint64_t>> m_notedOrder;
    void forgetNoted(uint64_t inode);
    void note(const DiagSocket& s, uint64_t inode, int protocol);
    int64_t m_tableTime = 0; // steady-clock milliseconds of the last dump
    std::map<std::pair<uint64_t, bool>, Stream> m_streams;
    std::map<uint64_t, Tally> m_tallies;
    std::map<uint64_t, DiagSocket> m_wanted; // sockets captured whole, by inode (under m_lock)
    bool m_toldTooMany = false;

    // The filter the capture thread is to set (m_filterLock): asked for by number, done up to a number.
    std::mutex m_filterLock;
    std::condition_variable m_filterSet;
    std::string m_pendingFilter;
    uint64_t m_filterAsked = 0, m_filterDone = 0;

    // Drains asked for by number, done up to a number (m_drainLock); the capture thread's end answers all.
    std::mutex m_drainLock;
    std::condition_variable m_drained;
    uint64_t m_drainAsked = 0, m_drainDone = 0;
    bool m_captureEnded = false;
};

} // namespace KernelHost
