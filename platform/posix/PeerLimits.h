#pragma once
// Admission of a server's accepted connections by the user of the peer, so that no local user can take every
// connection (or thread) of a server that serves all users: one user has at most `perUser` connections at
// once, and all users together at most `total`, of which the last `reserved` are kept for the privileged
// users (root and the server's own user), who are not bound per user. The figures are lowered to what the
// process's descriptor limit allows, unless what is counted holds no descriptor (threads). It also counts the
// bytes each user's connections hold in messages still coming in, against a bound per user that applies to
// every user, the privileged ones too. Thread-safe.

#include <cstddef>
#include <map>
#include <mutex>
#include <sys/types.h>

namespace Posix {

class PeerLimits {
public:
    struct Limits {
        size_t total = 4096;
        size_t perUser = 256;
        size_t reserved = 256;
        bool boundByDescriptors = true;
    };

    explicit PeerLimits(Limits limits);

    // Counts a connection of `uid` and answers true, or answers false when it must be refused.
    bool admit(uid_t uid);
    void release(uid_t uid);
    const Limits& limits() const { return m_limits; }

    // Counts `bytes` more held by the connections of `uid` and answers true, or answers false (and counts
    // nothing) when that would take the user past `limit`.
    bool claimBytes(uid_t uid, size_t bytes, size_t limit);
    void releaseBytes(uid_t uid, size_t bytes);
    size_t claimedBytes(uid_t uid);

    // The user of the peer of a connected Unix socket ((uid_t)-1 when it cannot be told).
    static uid_t peerUser(int fd);
    static bool isPrivileged(uid_t uid);

private:
    Limits m_limits;
    std::mutex m_mutex;
    size_t m_total = 0;
    std::map<uid_t, size_t> m_perUser;
    std::map<uid_t, size_t> m_bytes;
};

} // namespace Posix
