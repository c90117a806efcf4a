#pragma once
// Who a decision under way of the system-wide driver counts against, and how many each may have. A decision
// holds a packet in the queue and a receiver while a filter holds it (as for a person's answer), so each
// party gets a bounded share, and no party's decisions can use up another's:
//   - a local user's outgoing connections and datagrams: that user's outgoing share;
//   - connections and datagrams that come in from the machine itself (loopback, or both ends one address):
//     the receiving socket's user's incoming share, apart from its outgoing one, so that a user always keeps
//     room for decisions of its own;
//   - those that a remote host starts: that host's share (its IPv4 address, or its IPv6 /64, which one host
//     commonly has whole), within a share of its network (IPv4 /24, IPv6 /48: addresses forged within one
//     network take no more) and one share of all remote hosts together; never a local user's.
// A decision beyond its share is still made, but may not wait: what a rule decides at once passes or is
// refused as ever; one that would wait for an answer is ended without a question and its packet dropped
// (SystemWideDriver). A local user that floods with packets that would wait has its further packets dropped
// at once, without the cost of a decision, until one of its decisions ends. Remote hosts never are: their
// addresses are forged at will, so one host's (or one address's) excess must not cost another its packets,
// and every packet of a remote host is decided by the rules. Instead a remote decision waits at most
// kMaxRemoteHoldNs: whoever holds the share of all remote hosts has to keep forging, and gains nothing that
// a rule allows.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace KernelHost {

class DecisionShares {
public:
    enum Kind : uint8_t { Outgoing, LocalIncoming, Remote };
    struct Share {
        Kind kind = Outgoing;
        uint8_t family = 0;   // of a remote host's address (AF_INET, AF_INET6)
        uint64_t key = 0;     // the user, or the remote host's address (IPv4) or /64 (IPv6)
        uint64_t network = 0; // the remote host's /24 (IPv4) or /48 (IPv6)
        bool operator==(const Share&) const = default;
    };

    static constexpr int kMaxOutgoingPerUser = 64;
    static constexpr int kMaxIncomingPerUser = 32;
    static constexpr int kMaxPerRemoteHost = 16;
    static constexpr int kMaxPerRemoteNetwork = 64;
    static constexpr int kMaxRemote = 1024;
    // How long a remote host's decision may wait for an answer (on the kernel's time source).
    static constexpr uint64_t kMaxRemoteHoldNs = 60'000'000'000ull;

    // The share of a decision on a packet of socket user `user`; `remote` is the far end's address (4 bytes
    // for AF_INET, 16 for AF_INET6) and `local` the near end's.
    static Share shareOf(bool outgoing, uint32_t user, int family, const uint8_t* local, const uint8_t* remote);

    enum Admission {
        Counted,    // within the share: counted until leave()
        MayNotWait, // beyond it: decided if no wait is needed (cutShort() when one was)
        Dropped,    // beyond a local user's share, and one of its decisions was cut short since its last ended
    };
    // `holder` names the decision (its thread) for endOverdue(); each counted remote decision needs its own.
    Admission admit(const Share& share, const void* holder = nullptr);
    // A decision admitted MayNotWait would have waited. (Counts for local users only.)
    void cutShort(const Share& share);
    // A decision that admit() counted has ended.
    void leave(const Share& share, const void* holder = nullptr);
    // Calls `end` for the holder of each counted remote decision under way for kMaxRemoteHoldNs or longer (on
    // every call until it leaves: a wait that began after the first end is ended too), under the shares'
    // lock: until leave() the holder is still in that decision.
    void endOverdue(const std::function<void(const void* holder)>& end);

private:
    struct Under {
        int count = 0;
        bool cutShort = false;
    };
    using Key = std::tuple<uint8_t, uint8_t, uint64_t>; // kind (or kNetwork), family, key
    static constexpr uint8_t kNetwork = 3;
    void release(const Key& key);

    std::mutex m_lock;
    std::map<Key, Under> m_under;                     // decisions under way, by share
    int m_remote = 0;                                 // of all remote hosts together
    std::unordered_map<const void*, uint64_t> m_held; // when each counted remote decision began, by holder
};

} // namespace KernelHost
