#include "FWCRuleResemblance.h"

#include "FWCDestination.h"
#include "FWCRule.h"

#include "foundation/Values.h"

#include <QSet>
#include <algorithm>

namespace {

NS::Ref<FWRemoteEndpoint> endpointOf(const NS::ObjectRef& destination)
{
    if (auto app = std::dynamic_pointer_cast<FWCDestination>(destination))
        return app->remoteEndpoint();
    return std::dynamic_pointer_cast<FWRemoteEndpoint>(destination);
}

// A process path compared as present or absent and, without option 1, by its text. d is the degree before
// the step.
int comparePaths(const QString& s, const QString& o, int d, bool presenceOnly)
{
    if (presenceOnly) {
        if (!o.isEmpty() && s.isEmpty())
            return 0;
        return o.isEmpty() && !s.isEmpty() ? 2 : 3;
    }
    if (o.isEmpty())
        return s.isEmpty() ? 3 : 2;
    // Another rule's process is matched only where everything else is at least inside it.
    if (d < 2 || s.isEmpty())
        return 0;
    return s == o ? 3 : 0;
}

bool matchesDomain(const QString& name, const QString& domain)
{
    if (!name.endsWith(domain))
        return false;
    return name.size() == domain.size() || name.at(name.size() - domain.size() - 1) == QLatin1Char('.');
}

int compareAddresses(const FWIPAddress* a, const FWIPAddress* b) { return int(a->compare(b)); }

} // namespace

FWCRuleComparedValues FWCRuleComparedValues::ofRule(const FWCRule& rule)
{
    FWCRuleComparedValues v;
    v.direction = rule.direction();
    v.profile = rule.profile();
    v.protocol = rule.protocol();
    const QVariant owner = rule.userID();
    if (owner.isValid())
        v.userID = NS::unsignedLongLongValue(owner);
    v.portRange = rule.portRange();
    if (const NS::Ref<FWRemoteEndpoint> endpoint = endpointOf(rule.destination())) {
        v.endpointType = endpoint->type();
        if (const auto names = endpoint->dnsNames())
            v.names = QStringList(names->begin(), names->end());
        if (const auto set = endpoint->ipAddressSet())
            v.ranges.assign(set->addressRanges().begin(), set->addressRanges().end());
    }
    v.processPath = rule.processPath();
    v.viaProcessPath = rule.viaProcessPath();
    v.moduleName = rule.moduleName();
    return v;
}

int FWCDomainListResemblance(const QStringList& names, const QStringList& domains, int d)
{
    // Each name of S counts once, however many names of O it matches: S lies inside O only when every one
    // of its names is matched.
    qsizetype exact = 0, matched = 0;
    for (const QString& name : names) {
        bool isExact = false, isMatched = false;
        for (const QString& domain : domains) {
            if (!matchesDomain(name, domain))
                continue;
            if (d == 1)
                return 1;
            isMatched = true;
            isExact = isExact || name.size() == domain.size();
        }
        exact += isExact;
        matched += isMatched;
    }
    int k = 0;
    if (exact == names.size() && domains.size() == exact)
        k = 3;
    else if (matched == names.size())
        k = 2;
    else
        k = matched > 0 ? 1 : 0;
    return std::min(k, d);
}

int FWCHostNameResemblance(const QStringList& names, const QStringList& others, int d)
{
    const qsizetype n = names.size(), m = others.size();
    if (n == 0)
        return std::min(m == 0 ? 3 : 2, d);
    const QSet<QString> listed(others.begin(), others.end());
    const bool firstEnds = d == 1 || n > m;
    qsizetype common = 0;
    for (const QString& name : names) {
        if (!listed.contains(name))
            continue;
        if (firstEnds)
            return 1;
        ++common;
    }
    int k = 0;
    if (common == n)
        k = n == m ? 3 : 2;
    else
        k = common > 0 ? 1 : 0;
    return std::min(k, d);
}

int FWCAddressRangeResemblance(const std::vector<NS::Ref<FWIPAddressRange>>& mine,
                               const std::vector<NS::Ref<FWIPAddressRange>>& theirs, int d)
{
    if (mine.empty())
        return std::min(theirs.empty() ? 3 : 2, d);
    if (theirs.empty())
        return 0;
    size_t i = 0, j = 0, exact = 0, inside = 0;
    while (i < mine.size() && j < theirs.size()) {
        const FWIPAddressRange* a = mine[i].get();
        const FWIPAddressRange* b = theirs[j].get();
        const int firstVsFirst = compareAddresses(a->firstAddress().get(), b->firstAddress().get());
        const int lastVsLast = compareAddresses(a->lastAddress().get(), b->lastAddress().get());
        if (d >= 2 && firstVsFirst == 0 && lastVsLast == 0) {
            ++exact;
            ++inside;
            ++i;
            ++j;
            continue;
        }
        if (d >= 2 && firstVsFirst >= 0 && lastVsLast <= 0) {
            ++inside;
            ++i;
            continue;
        }
        // Ranges that share only a boundary address are apart.
        const bool overlap = compareAddresses(a->firstAddress().get(), b->lastAddress().get()) < 0 &&
                             compareAddresses(b->firstAddress().get(), a->lastAddress().get()) < 0;
        if (overlap)
            return 1;
        if (firstVsFirst < 0)
            ++i;
        else
            ++j;
    }
    if (mine.size() == theirs.size() && exact == mine.size())
        return std::min(3, d);
    if (inside == mine.size())
        return std::min(2, d);
    return inside > 0 ? 1 : 0;
}

int FWCRuleResemblanceOf(const FWCRuleComparedValues& s, const FWCRuleComparedValues& o, int options)
{
    int d = 3;
    // Each step's value: 0 ends the comparison, anything else lowers the degree to it.
    const auto step = [&d](int value) {
        d = std::min(d, value);
        return value != 0;
    };
    // Direction.
    if (!step((s.direction == 0) != (o.direction == 0) ? 0 : 3))
        return 0;
    // Profile.
    if (!(options & FWCRuleResemblanceIgnoreProfiles)) {
        int value = 3;
        if (s.profile != o.profile)
            value = o.profile ? 0 : 2;
        if (!step(value))
            return 0;
    }
    // Protocol.
    if (!step(s.protocol == o.protocol ? 3 : (o.protocol != 0 ? 0 : 2)))
        return 0;
    // Owner.
    if (!step(!o.userID ? (s.userID ? 2 : 3) : (s.userID && *s.userID == *o.userID ? 3 : 0)))
        return 0;
    // Ports.
    {
        int value = 3;
        if (s.portRange.location != o.portRange.location || s.portRange.length != o.portRange.length) {
            const quint64 start = std::max(s.portRange.location, o.portRange.location);
            const quint64 end = std::min(s.portRange.location + s.portRange.length, o.portRange.location + o.portRange.length);
            const quint64 shared = end > start ? end - start : 0;
            value = shared == 0 ? 0 : (shared == s.portRange.length ? 2 : 1);
        }
        if (!step(value))
            return 0;
    }
    // Kind of destination.
    const uint8_t ts = s.endpointType, to = o.endpointType;
    {
        int value = 0;
        if (ts == to)
            value = 3;
        else if (to == FWRemoteEndpointTypeAny)
            value = 2;
        else if (to == FWRemoteEndpointTypeDomain && ts == FWRemoteEndpointTypeHostname)
            value = 2;
        if (!step(value))
            return 0;
    }
    // Process, via process and module.
    if (!step(comparePaths(s.processPath, o.processPath, d, options & FWCRuleResemblanceProcessPresenceOnly)))
        return 0;
    if (!step(comparePaths(s.viaProcessPath, o.viaProcessPath, d, false)))
        return 0;
    if (!step(comparePaths(s.moduleName, o.moduleName, d, false)))
        return 0;
    // Destination contents.
    int k = 3;
    if (ts == to && ts == FWRemoteEndpointTypeDomain)
        k = FWCDomainListResemblance(s.names, o.names, d);
    else if (ts == to && ts == FWRemoteEndpointTypeHostname)
        k = FWCHostNameResemblance(s.names, o.names, d);
    else if (ts == to && ts == FWRemoteEndpointTypeIPRange)
        k = FWCAddressRangeResemblance(s.ranges, o.ranges, d);
    else if (ts != to && to == FWRemoteEndpointTypeAny)
        k = 2;
    else if (ts == FWRemoteEndpointTypeHostname && to == FWRemoteEndpointTypeDomain)
        k = std::min(FWCDomainListResemblance(s.names, o.names, d), 2);
    return std::min(d, k);
}

int FWCRule::resemblanceWithRule(const FWCRule* other, int options) const
{
    if (!other)
        return FWCRuleResemblanceUnrelated;
    return FWCRuleResemblanceOf(FWCRuleComparedValues::ofRule(*this), FWCRuleComparedValues::ofRule(*other), options);
}
