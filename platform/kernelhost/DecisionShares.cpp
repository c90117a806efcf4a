#include "kernelhost/DecisionShares.h"

#include "kernel/TimeSource.h"

#include <cstring>
#include <netinet/in.h>

namespace KernelHost {

namespace {

// Whether the two ends are both of this machine: a loopback address, or the same address at both ends.
bool fromThisMachine(int family, const uint8_t* local, const uint8_t* remote)
{
    if (family == AF_INET)
        return remote[0] == 127 || std::memcmp(local, remote, 4) == 0;
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(remote, loopback, 16) == 0 || (std::memcmp(remote, mapped, 12) == 0 && remote[12] == 127) ||
           std::memcmp(local, remote, 16) == 0;
}

// The first `bytes` bytes of an address as a key.
uint64_t prefix(const uint8_t* address, size_t bytes)
{
    uint64_t key = 0;
    std::memcpy(&key, address, bytes);
    return key;
}

} // namespace

DecisionShares::Share DecisionShares::shareOf(bool outgoing, uint32_t user, int family, const uint8_t* local,
                                              const uint8_t* remote)
{
    if (outgoing)
        return {Outgoing, 0, user, 0};
    if (fromThisMachine(family, local, remote))
        return {LocalIncoming, 0, user, 0};
    if (family == AF_INET)
        return {Remote, uint8_t(AF_INET), prefix(remote, 4), prefix(remote, 3)};
    return {Remote, uint8_t(AF_INET6), prefix(remote, 8), prefix(remote, 6)};
}

DecisionShares::Admission DecisionShares::admit(const Share& share, const void* holder)
{
    std::lock_guard g(m_lock);
    if (share.kind != Remote) {
        const int bound = share.kind == Outgoing ? kMaxOutgoingPerUser : kMaxIncomingPerUser;
        Under& under = m_under[Key(share.kind, 0, share.key)];
        if (under.count >= bound)
            return under.cutShort ? Dropped : MayNotWait;
        ++under.count;
        return Counted;
    }
    // No entry for a host or network beyond its share: a sender of many addresses makes none.
    const Key host(Remote, share.family, share.key), network(kNetwork, share.family, share.network);
    auto counted = [this](const Key& key) {
        auto it = m_under.find(key);
        return it == m_under.end() ? 0 : it->second.count;
    };
    if (m_remote >= kMaxRemote || counted(host) >= kMaxPerRemoteHost || counted(network) >= kMaxPerRemoteNetwork)
        return MayNotWait;
    ++m_under[host].count;
    ++m_under[network].count;
    ++m_remote;
    if (holder)
        m_held[holder] = KPI::TimeSource::now();
    return Counted;
}

void DecisionShares::cutShort(const Share& share)
{
    if (share.kind == Remote)
        return; // never dropped undecided (DecisionShares.h)
    std::lock_guard g(m_lock);
    auto it = m_under.find(Key(share.kind, 0, share.key));
    if (it != m_under.end())
        it->second.cutShort = true;
}

// Called under m_lock.
void DecisionShares::release(const Key& key)
{
    auto it = m_under.find(key);
    if (it == m_under.end())
        return;
    it->second.cutShort = false;
    if (--it->second.count <= 0)
        m_under.erase(it);
}

void DecisionShares::leave(const Share& share, const void* holder)
{
    std::lock_guard g(m_lock);
    if (share.kind != Remote) {
        release(Key(share.kind, 0, share.key));
        return;
    }
    if (holder)
        m_held.erase(holder);
    --m_remote;
    release(Key(Remote, share.family, share.key));
    release(Key(kNetwork, share.family, share.network));
}

void DecisionShares::endOverdue(const std::function<void(const void* holder)>& end)
{
    std::lock_guard g(m_lock);
    const uint64_t now = KPI::TimeSource::now();
    for (const auto& [holder, since] : m_held)
        if (now - since >= kMaxRemoteHoldNs)
            end(holder);
}

} // namespace KernelHost
