#pragma once
// Keeps the number of logical connections near a maximum: each process group gets a share of it (other
// users' groups a smaller one when their privacy is respected), and each group's oldest surplus connections
// are merged, per kind of peer (loopback, local network, Internet), into one placeholder summary per group
// and kind. Merging keeps totals: traffic, counts and history move into the placeholder.

#include "foundation/Object.h"

#include <map>
#include <utility>
#include <vector>

class FWMConnection;
class FWMConnectionSet;
class FWMDNSGroup;
class FWMProcessGroup;

class FWMConnectionSetPruner {
public:
    int32_t maxNumberOfConnections() const { return m_max; }
    void setMaxNumberOfConnections(int32_t max) { m_max = max; }
    bool respectPrivacyOfOtherUsers() const { return m_respectPrivacy; }
    void setRespectPrivacyOfOtherUsers(bool respect) { m_respectPrivacy = respect; }
    float otherUsersReductionFactor() const { return m_reduction; }
    void setOtherUsersReductionFactor(float factor) { m_reduction = factor; }
    void setInternetAddressPlaceholder(const NS::Ref<FWMDNSGroup>& g) { m_internet = g; }
    void setLocalnetAddressPlaceholder(const NS::Ref<FWMDNSGroup>& g) { m_localnet = g; }
    void setLocalhostAddressPlaceholder(const NS::Ref<FWMDNSGroup>& g) { m_localhost = g; }

    void pruneConnectionsFromSet(FWMConnectionSet* set);

    using GroupMembers = std::vector<std::pair<FWMProcessGroup*, std::vector<NS::Ref<FWMConnection>>>>;
    // Merges the surplus of each group above `cap`.
    void pruneConnections(const GroupMembers& groups, FWMConnectionSet* set, int64_t cap);

    // The budget of other users' groups: b members of other users, n own, maximum m, reduction factor c.
    static int64_t otherUsersBudget(int64_t b, int64_t n, int64_t m, float c);
    // (cap, used) for groups of the given sizes within a budget.
    static std::pair<int64_t, int64_t> share(std::vector<int64_t> sizes, int64_t budget);

private:
    int32_t m_max = 50000;
    bool m_respectPrivacy = true;
    float m_reduction = 0.1f;
    NS::Ref<FWMDNSGroup> m_internet;
    NS::Ref<FWMDNSGroup> m_localnet;
    NS::Ref<FWMDNSGroup> m_localhost;
};
