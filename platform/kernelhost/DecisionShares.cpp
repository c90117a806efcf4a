#include "kernelhost/DecisionShares.h"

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

} // namespace

DecisionShares::Share DecisionShares::shareOf(bool outgoing, uint32_t user, int family, const uint8_t* local,
                                              const uint8_t* remote)
{
    if (outgoing)
        return {Outgoing, user};
    if (fromThisMachine(family, local, remote))
        return {LocalIncoming, user};
    uint64_t key = 0;
    if (family == AF_INET) {
        uint32_t address;
        std::memcpy(&address, remote, 4);
        key = (uint64_t(1) << 32) | address; // apart from every /64
    } else {
        std::memcpy(&key, remote, 8); // the /64
    }
    return {Remote, key};
}

DecisionShares::Admission DecisionShares::admit(const Share& share)
{
    std::lock_guard g(m_lock);
    const int bound = share.kind == Outgoing ? kMaxOutgoingPerUser
                      : share.kind == LocalIncoming ? kMaxIncomingPerUser
                                                    : kMaxPerRemoteHost;
    const auto key = std::make_pair(uint8_t(share.kind), share.key);
    if (share.kind == Remote && m_remote >= kMaxRemote) {
        // No entry for a host beyond the whole share: a sender of many addresses makes none.
        auto it = m_under.find(key);
        const bool cut = m_remoteCutShort || (it != m_under.end() && it->second.cutShort);
        return cut ? Dropped : MayNotWait;
    }
    Under& under = m_under[key];
    if (under.count >= bound)
        return under.cutShort ? Dropped : MayNotWait;
    ++under.count;
    m_remote += share.kind == Remote;
    return Counted;
}

void DecisionShares::cutShort(const Share& share)
{
    std::lock_guard g(m_lock);
    auto it = m_under.find(std::make_pair(uint8_t(share.kind), share.key));
    if (share.kind == Remote && m_remote >= kMaxRemote && (it == m_under.end() || it->second.count < kMaxPerRemoteHost))
        m_remoteCutShort = true;
    else if (it != m_under.end())
        it->second.cutShort = true;
}

void DecisionShares::leave(const Share& share)
{
    std::lock_guard g(m_lock);
    auto it = m_under.find(std::make_pair(uint8_t(share.kind), share.key));
    if (it == m_under.end())
        return;
    if (share.kind == Remote) {
        --m_remote;
        m_remoteCutShort = false;
    }
    it->second.cutShort = false;
    if (--it->second.count <= 0)
        m_under.erase(it);
}

} // namespace KernelHost
