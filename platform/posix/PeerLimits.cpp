#include "posix/PeerLimits.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Posix {

PeerLimits::PeerLimits(Limits limits) : m_limits(limits)
{
    // Each connection may hold a few descriptors at once (its socket, a passed one, shared memory): keep
    // half of the descriptors for them and the rest of the process, and lower every figure in proportion.
    rlimit files{};
    if (m_limits.boundByDescriptors && getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        m_limits.total > 0) {
        const size_t allowed = std::max<size_t>(size_t(files.rlim_cur) / 2, 16);
        if (allowed < m_limits.total) {
            m_limits.reserved = m_limits.reserved * allowed / m_limits.total;
            m_limits.perUser = m_limits.perUser * allowed / m_limits.total;
            m_limits.total = allowed;
        }
    }
    m_limits.reserved = std::min(m_limits.reserved, m_limits.total / 2);
    m_limits.perUser = std::clamp<size_t>(m_limits.perUser, 1, std::max<size_t>(m_limits.total - m_limits.reserved, 1));
}

bool PeerLimits::isPrivileged(uid_t uid) { return uid == 0 || uid == geteuid(); }

uid_t PeerLimits::peerUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer))
        return uid_t(-1);
    return peer.uid;
}

bool PeerLimits::admit(uid_t uid)
{
    std::lock_guard lock(m_mutex);
    if (m_total >= m_limits.total)
        return false;
    if (!isPrivileged(uid)) {
        size_t& mine = m_perUser[uid];
        if (mine >= m_limits.perUser || m_total >= m_limits.total - m_limits.reserved) {
            if (mine == 0)
                m_perUser.erase(uid);
            return false;
        }
        ++mine;
    }
    ++m_total;
    return true;
}

void PeerLimits::release(uid_t uid)
{
    std::lock_guard lock(m_mutex);
    if (m_total > 0)
        --m_total;
    if (isPrivileged(uid))
        return;
    auto it = m_perUser.find(uid);
    if (it != m_perUser.end() && --it->second == 0)
        m_perUser.erase(it);
}

bool PeerLimits::claimBytes(uid_t uid, size_t bytes, size_t limit)
{
    std::lock_guard lock(m_mutex);
    size_t& held = m_bytes[uid];
    if (bytes > limit || held > limit - bytes) {
        if (held == 0)
            m_bytes.erase(uid);
        return false;
    }
    held += bytes;
    return true;
}

void PeerLimits::releaseBytes(uid_t uid, size_t bytes)
{
    std::lock_guard lock(m_mutex);
    auto it = m_bytes.find(uid);
    if (it == m_bytes.end())
        return;
    it->second -= std::min(it->second, bytes);
    if (it->second == 0)
        m_bytes.erase(it);
}

size_t PeerLimits::claimedBytes(uid_t uid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_bytes.find(uid);
    return it == m_bytes.end() ? 0 : it->second;
}

} // namespace Posix
