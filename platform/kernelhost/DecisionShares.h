#pragma once
// Who a decision under way of the system-wide driver counts against, and how many each may have. A decision
// holds a packet in the queue and a receiver while a filter holds it (as for a person's answer), so each
// party gets a bounded share, and no party's decisions can use up another's:
//   - a local user's outgoing connections and datagrams: that user's outgoing share;
//   - connections and datagrams that come in from the machine itself (loopback, or both ends one address):
//     the receiving socket's user's incoming share, apart from its outgoing one, so that a user always keeps
//     room for decisions of its own;
//   - those that a remote host starts: that host's share (its IPv4 address, or its IPv6 /64, which one host
//     commonly has whole), within one share of all remote hosts together; never a local user's.
// A decision beyond its share is still made, but may not wait: what a rule decides at once passes or is
// refused as ever; one that would wait for an answer is dropped instead (SystemWideDriver). Once one was cut
// short so, the share's further packets are dropped at once, without the cost of a decision, until one of its
// decisions ends: a party that floods with packets that would wait costs the host no more than its share.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace KernelHost {

class DecisionShares {
public:
    enum Kind : uint8_t { Outgoing, LocalIncoming, Remote };
    struct Share {
        Kind kind = Outgoing;
        uint64_t key = 0; // the user, or the remote host's address (IPv4) or /64 (IPv6)
        bool operator==(const Share&) const = default;
    };

    static constexpr int kMaxOutgoingPerUser = 64;
    static constexpr int kMaxIncomingPerUser = 32;
    static constexpr int kMaxPerRemoteHost = 16;
    static constexpr int kMaxRemote = 1024;

    // The share of a decision on a packet of socket user `user`; `remote` is the far end's address (4 bytes
    // for AF_INET, 16 for AF_INET6) and `local` the near end's.
    static Share shareOf(bool outgoing, uint32_t user, int family, const uint8_t* local, const uint8_t* remote);

    enum Admission {
        Counted,    // within the share: counted until leave()
        MayNotWait, // beyond it: decided if no wait is needed (cutShort() when one was)
        Dropped,    // beyond it, and one of its decisions was cut short since its last ended
    };
    Admission admit(const Share& share);
    // A decision admitted MayNotWait would have waited.
    void cutShort(const Share& share);
    // A decision that admit() counted has ended.
    void leave(const Share& share);

private:
    struct Under {
        int count = 0;
        bool cutShort = false;
    };
    std::mutex m_lock;
    std::map<std::pair<uint8_t, uint64_t>, Under> m_under; // decisions under way, by share
    int m_remote = 0;                                      // of all remote hosts together
    bool m_remoteCutShort = false; // one was cut short while all remote hosts' share was used up
};

} // namespace KernelHost
