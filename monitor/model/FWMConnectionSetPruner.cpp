#include "FWMConnectionSetPruner.h"

#include "FWMConnectionSet.h"
#include "FWMDNSGroup.h"
#include "FWMPredicate.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

int64_t FWMConnectionSetPruner::otherUsersBudget(int64_t b, int64_t n, int64_t m, float c)
{
    const double d = (1.0 - double(c)) * double(b);
    const float nc = float(n) * c;
    const double divisor = double(nc) + d;
    if (divisor == 0)
        return b;
    const double e = double(b) - double(b + n - m) * d / divisor;
    const double rounded = std::round(e); // halves away from zero
    if (rounded > 2147483647.0)
        return 2147483647;
    if (rounded < -2147483648.0)
        return -2147483648LL;
    return int64_t(int32_t(rounded));
}

std::pair<int64_t, int64_t> FWMConnectionSetPruner::share(std::vector<int64_t> sizes, int64_t budget)
{
    if (sizes.empty())
        return {0, 0};
    // A negative budget (own members alone above the maximum) leaves other users only their placeholders.
    if (budget < 0)
        budget = 0;
    std::sort(sizes.begin(), sizes.end());
    int64_t sum = 0;
    int64_t r = int64_t(sizes.size());
    for (int64_t s : sizes) {
        if (sum + s * r >= budget) {
            const int64_t cap = (budget - sum) / r;
            return {cap, sum + r * cap};
        }
        sum += s;
        --r;
    }
    return {sizes.back(), sum};
}

void FWMConnectionSetPruner::pruneConnectionsFromSet(FWMConnectionSet* set)
{
    if (!set)
        return;
    GroupMembers others, own;
    std::unordered_map<FWMProcessGroup*, size_t> otherPlace, ownPlace;
    int64_t b = 0, n = 0;
    for (const auto& member : set->connections()) {
        FWMProcessGroup* group = member->processGroup().get();
        const bool other = m_respectPrivacy && group && group->UIDGroup() != 0;
        GroupMembers& table = other ? others : own;
        auto& places = other ? otherPlace : ownPlace;
        auto it = places.find(group);
        if (it == places.end()) {
            it = places.emplace(group, table.size()).first;
            table.emplace_back(group, std::vector<NS::Ref<FWMConnection>>{});
        }
        table[it->second].second.push_back(member);
        (other ? b : n)++;
    }
    const int64_t m = m_max;
    const int64_t e = otherUsersBudget(b, n, m, m_reduction);
    auto sizesOf = [](const GroupMembers& table) {
        std::vector<int64_t> sizes;
        for (const auto& entry : table)
            sizes.push_back(int64_t(entry.second.size()));
        return sizes;
    };
    const auto [otherCap, otherUsed] = share(sizesOf(others), e);
    pruneConnections(others, set, otherCap);
    const auto [ownCap, ownUsed] = share(sizesOf(own), m - otherUsed);
    (void)ownUsed;
    pruneConnections(own, set, ownCap);
}

void FWMConnectionSetPruner::pruneConnections(const GroupMembers& groups, FWMConnectionSet* set, int64_t cap)
{
    if (cap < 0)
        cap = 0;
    auto excludingLoopback = NS::make<FWMPredicate>();
    excludingLoopback->setExcludeLoopback(true);
    auto excludingLocalnet = NS::make<FWMPredicate>();
    excludingLocalnet->setExcludeLocalnet(true);
    for (const auto& [group, members] : groups) {
        const int64_t t = int64_t(members.size());
        if (t <= cap)
            continue;
        std::vector<NS::Ref<FWMConnection>> kinds[3]; // loopback, local network, Internet
        for (const auto& member : members) {
            if (!excludingLoopback->evaluateWithObject(member.get()))
                kinds[0].push_back(member);
            else if (!excludingLocalnet->evaluateWithObject(member.get()))
                kinds[1].push_back(member);
            else
                kinds[2].push_back(member);
        }
        const NS::Ref<FWMDNSGroup> placeholders[3] = {m_localhost, m_localnet, m_internet};
        for (int k = 0; k < 3; ++k) {
            auto& kind = kinds[k];
            const int64_t h = int64_t(kind.size());
            const int64_t keep = h * cap / t;
            int64_t merges = h - keep;
            if (merges <= 0 || !placeholders[k])
                continue;
            std::stable_sort(kind.begin(), kind.end(), [](const auto& a, const auto& b) {
                const auto da = a->lastActivityDate();
                const auto db = b->lastActivityDate();
                if (!da || !db)
                    return !da && db;
                return *da < *db;
            });
            auto prototype = NS::make<FWMSummaryConnection>();
            prototype->setProcessGroup(group ? std::static_pointer_cast<FWMProcessGroup>(group->self()) : nullptr);
            prototype->setAddressGroup(placeholders[k]);
            NS::Ref<FWMConnection> found = set->connectionMatchingPrototype(prototype.get());
            NS::Ref<FWMSummaryConnection> placeholder = std::dynamic_pointer_cast<FWMSummaryConnection>(found);
            if (!placeholder) {
                placeholder = prototype;
                set->addConnection(placeholder);
            }
            placeholder->setFirstActivityDate(std::nullopt);
            for (const auto& member : kind) {
                if (merges == 0)
                    break;
                FWMDNSGroup* peer = member->addressGroup();
                if (peer && peer->isPlaceholder())
                    continue;
                placeholder->addDetail(member);
                set->removeConnection(member.get());
                --merges;
            }
            placeholder->performExpensiveUpdates();
            placeholder->dropAllDetails();
            auto earlier10 = [](const std::optional<NS::Date>& d) {
                return d ? std::optional<NS::Date>(d->dateByAddingTimeInterval(-10)) : std::nullopt;
            };
            placeholder->setFirstActivityDate(earlier10(placeholder->firstActivityDate()));
            placeholder->setLastConnectChangeDate(earlier10(placeholder->lastConnectChangeDate()));
            placeholder->setLastBlockedDate(earlier10(placeholder->lastBlockedDate()));
            FWMConnectDates packets = placeholder->lastPacketDates();
            packets.date[0] = earlier10(packets.date[0]);
            packets.date[1] = earlier10(packets.date[1]);
            placeholder->setLastPacketDates(packets);
            if (placeholder->currentConnectCount() != 0)
                placeholder->addCurrentConnectCount(placeholder->currentConnectCount() == INT32_MIN
                                                        ? INT32_MAX
                                                        : -placeholder->currentConnectCount());
        }
    }
}
