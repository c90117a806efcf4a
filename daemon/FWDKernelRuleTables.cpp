#include "FWDKernelRuleTables.h"

#include "FWDSettings.h"
#include "FWRemoteEndpoint.h"
#include "FWRuleDaemonExtensions.h"

#include "foundation/Format.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

// Offsets of the block header and of one address range.
constexpr qsizetype kIdentifierOffset = 0;
constexpr qsizetype kCountOffset = 16;
constexpr qsizetype kPriorityOffset = 20;
constexpr qsizetype kUserOffset = 24;
constexpr qsizetype kFirstPortOffset = 28;
constexpr qsizetype kLastPortOffset = 30;
constexpr qsizetype kProtocolOffset = 32;
constexpr qsizetype kDirectionOffset = 34;
constexpr qsizetype kActionOffset = 36;
constexpr qsizetype kBlockFlagsOffset = 38;
constexpr qsizetype kPathLengthOffset = 40;
constexpr qsizetype kViaLengthOffset = 42;
constexpr qsizetype kKeyOffset = 44;
constexpr qsizetype kRangeSize = 36;
constexpr qsizetype kRangeLastOffset = 16;
constexpr qsizetype kRangeFamilyOffset = 32;
constexpr qsizetype kMaximumKeyLength = 1024;

constexpr quint8 kIncoming = 0x01;
constexpr quint8 kOutgoing = 0x02;
constexpr quint8 kAnyUser = 0x04;
constexpr quint8 kAnyProcess = 0x08;
constexpr quint16 kViaProcessBlock = 0x0008;
constexpr quint32 kLoopbackCopyProtocol = 254;

template <class T> void put(QByteArray& buffer, qsizetype position, T value)
{
    value = qToLittleEndian(value);
    std::memcpy(buffer.data() + position, &value, sizeof value);
}

void grow(QByteArray& buffer, qsizetype bytes) { buffer.append(bytes, '\0'); }

NS::Ref<FWIPAddressSet> fromSource(const std::function<NS::Ref<FWIPAddressSet>()>& source)
{
    return source ? source() : nullptr;
}

bool isLoopbackCopyCandidate(const FWRule* rule)
{
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    return endpoint && endpoint->type() == FWRemoteEndpointTypeAny && rule->protocol() == 0 &&
           rule->portRange() == NS::Range{0, FWRule::AllPortsLength} && rule->direction() == FWRuleDirectionOutgoing;
}

QList<FWRuleRef> collectRulesInForce(const QList<FWRuleRef>& rules)
{
    QList<FWRuleRef> collected;
    collected.reserve(rules.size());
    for (const FWRuleRef& rule : rules) {
        if (!rule || FWDEffectiveAction(rule.get()) == 0)
            continue;
        collected.append(rule);
        if (isLoopbackCopyCandidate(rule.get())) {
            FWRuleRef copy = std::static_pointer_cast<FWRule>(rule->copy());
            copy->setRemoteEndpoint(
                FWRemoteEndpoint::remoteEndpointWithIPAddressSet(FWIPAddressSet::loopbackAddressesAndZeroAddresses()));
            copy->setProtocol(kLoopbackCopyProtocol);
            collected.append(std::move(copy));
        }
    }
    return collected;
}

} // namespace

FWDKernelTableSources& FWDKernelTableSources::shared()
{
    static FWDKernelTableSources sources;
    return sources;
}

QList<FWDNumberedRule> FWDNumberRulesInForce(const QList<FWRuleRef>& rules)
{
    QList<FWRuleRef> collected = collectRulesInForce(rules);
    std::vector<bool> ranksAbovePrevious;
    FWRule::sortRulesByPriority(collected, &ranksAbovePrevious);
    QList<FWDNumberedRule> numbered;
    numbered.reserve(collected.size());
    quint32 priority = quint32(collected.size());
    for (qsizetype i = 0; i < collected.size(); ++i) {
        if (ranksAbovePrevious[size_t(i)])
            --priority;
        numbered.append({collected[i], priority});
    }
    return numbered;
}

FWDKernelRuleTableBuffers FWDBuildKernelRuleTables(const QList<FWRuleRef>& rules)
{
    const QList<FWDNumberedRule> numbered = FWDNumberRulesInForce(rules);
    FWDKernelRuleTableBuffers buffers;
    buffers.rulesInForce = numbered.size();
    buffers.perExecutable.reserve(1648 * numbered.size());
    buffers.global.reserve(624 * (numbered.size() / 10) + 6240);
    for (const FWDNumberedRule& entry : numbered)
        FWDAppendRuleKernelEntries(entry.rule.get(), entry.rule->matchesAllApps() ? buffers.global
                                                                                   : buffers.perExecutable,
                                   entry.priority);
    return buffers;
}

bool FWDAppendRuleKernelEntries(const FWRule* rule, QByteArray& buffer, quint32 priority)
{
    const qsizetype start = buffer.size();
    FWDWriteRuleKernelHeader(rule, buffer, start);
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    quint32 count = 0;
    if (!endpoint) {
        FWDLogLine(NS::format("Rule without remote endpoint left out of the kernel tables: %@", rule));
    } else if (!FWDAppendEndpointKernelEntries(endpoint.get(), buffer, &count)) {
        FWDLogLine(NS::format("Rule with an unknown endpoint type left out of the kernel tables: %@", rule));
        count = 0;
    }
    if (count == 0) {
        buffer.truncate(start);
        return false;
    }
    put<quint32>(buffer, start + kCountOffset, count);
    put<quint32>(buffer, start + kPriorityOffset, priority);
    return true;
}

void FWDWriteRuleKernelHeader(const FWRule* rule, QByteArray& buffer, qsizetype position)
{
    const QString module = rule->moduleName();
    QByteArray path = (module.isNull() ? rule->processPath() : module).toUtf8();
    QByteArray via = rule->viaProcessPath().toUtf8();
    if (path.size() > kMaximumKeyLength || via.size() > kMaximumKeyLength) {
        FWDLogLine(NS::format("Rule paths too long for the kernel (path %lld bytes, via path %lld bytes): %@",
                              qint64(path.size()), qint64(via.size()), rule));
        path.clear();
        via.clear();
    }
    const qsizetype headerSize = (path.size() + via.size() + 55) & ~qsizetype(7);
    if (buffer.size() < position + headerSize)
        grow(buffer, position + headerSize - buffer.size());

    FWModelObjectIdentifierRecord identifier;
    if (const FWModelObjectIdentifierRef id = rule->modelObjectID())
        id->getIdentifier(&identifier);
    put<quint64>(buffer, position + kIdentifierOffset, identifier.baseIdentifier);
    put<quint64>(buffer, position + kIdentifierOffset + 8, identifier.version);
    put<quint32>(buffer, position + kCountOffset, 0);

    quint8 direction = 0;
    switch (rule->direction()) {
    case FWRuleDirectionOutgoing:
        direction = kOutgoing;
        break;
    case FWRuleDirectionIncoming:
        direction = kIncoming;
        break;
    default:
        FWDLogLine(NS::format("Rule with unknown direction %d written for both directions: %@", rule->direction(),
                              rule));
        direction = kIncoming | kOutgoing;
        break;
    }
    quint32 user = 0;
    if (rule->userScope() == 2 || (rule->action() == FWRuleFilterActionNone && rule->suggestionType() == 3))
        direction |= kAnyUser;
    else
        user = rule->userID().value_or(0);
    put<quint32>(buffer, position + kUserOffset, user);

    quint16 blockFlags = 0;
    char* key = buffer.data() + position + kKeyOffset;
    if (!via.isEmpty()) {
        std::memcpy(key, via.constData(), size_t(via.size()));
        key[via.size()] = '\0';
        key += via.size() + 1;
        blockFlags |= kViaProcessBlock;
    }
    if (!path.isEmpty())
        std::memcpy(key, path.constData(), size_t(path.size()));
    if (path.isEmpty() && via.isEmpty())
        direction |= kAnyProcess;
    buffer[position + kDirectionOffset] = char(direction);
    put<quint16>(buffer, position + kBlockFlagsOffset, blockFlags);
    put<quint16>(buffer, position + kPathLengthOffset, quint16(path.size()));
    put<quint16>(buffer, position + kViaLengthOffset, quint16(via.size()));

    const NS::Range ports = rule->portRange();
    put<quint16>(buffer, position + kFirstPortOffset, quint16(ports.location));
    // A range reaching past the last port ends there: cut to 16 bits, its end would fall below its start and
    // the kernel would match only the first port.
    const quint64 lastPort = ports.length ? ports.location + ports.length - 1 : ports.location;
    put<quint16>(buffer, position + kLastPortOffset, quint16(std::min<quint64>(lastPort, 0xFFFF)));
    put<quint16>(buffer, position + kProtocolOffset, quint16(rule->protocol()));
    buffer[position + kActionOffset] = char(FWDEffectiveAction(rule));
}

NS::Ref<FWIPAddressSet> FWDEndpointKernelAddresses(FWRemoteEndpoint* endpoint)
{
    const FWDKernelTableSources& sources = FWDKernelTableSources::shared();
    switch (endpoint->type()) {
    case FWRemoteEndpointTypeAny:
        return FWIPAddressSet::anyAddressesWithoutLoopbackAndZeroAddresses();
    case FWRemoteEndpointTypeIPRange:
    case FWRemoteEndpointTypeHostname:
    case FWRemoteEndpointTypeDomain:
        return endpoint->ipAddressSet();
    case FWRemoteEndpointTypeLocalNetwork:
        return fromSource(sources.localNetworkAddresses);
    case FWRemoteEndpointTypeLocalNetIPv4:
        return fromSource(sources.localIPv4Networks);
    case FWRemoteEndpointTypeLocalNetIPv6:
        return fromSource(sources.localIPv6Networks);
    case FWRemoteEndpointTypeMulticast:
        return FWIPAddressSet::multicastAddresses();
    case FWRemoteEndpointTypeMulticastIPv4:
        return FWIPAddressSet::multicastIPv4Addresses();
    case FWRemoteEndpointTypeMulticastIPv6:
        return FWIPAddressSet::multicastIPv6Addresses();
    case FWRemoteEndpointTypeBroadcast:
        return fromSource(sources.broadcastAddresses);
    case FWRemoteEndpointTypeBonjour:
        return FWIPAddressSet::bonjourAddresses();
    case FWRemoteEndpointTypeDNSServers: {
        NS::Ref<FWIPAddressSet> servers = fromSource(sources.dnsServerAddresses);
        endpoint->setIpAddressSet(servers);
        return servers;
    }
    default:
        return nullptr;
    }
}

bool FWDAppendEndpointKernelEntries(FWRemoteEndpoint* endpoint, QByteArray& buffer, quint32* count)
{
    *count = 0;
    if (endpoint->type() > FWRemoteEndpointTypeLast) {
        FWDLogLine(NS::format("unhandled type %d", int(endpoint->type())));
        return false;
    }
    const NS::Ref<FWIPAddressSet> addresses = FWDEndpointKernelAddresses(endpoint);
    if (!addresses)
        return true;
    for (const NS::Ref<FWIPAddressRange>& range : addresses->addressRanges()) {
        const qsizetype at = buffer.size();
        grow(buffer, kRangeSize);
        const uint8_t family = range->firstAddress()->family();
        buffer[at + kRangeFamilyOffset] = char(family);
        if (family == FWAddressFamilyIPv6) {
            std::memcpy(buffer.data() + at, range->firstAddress()->dataInHostByteOrder(), 16);
            std::memcpy(buffer.data() + at + kRangeLastOffset, range->lastAddress()->dataInHostByteOrder(), 16);
        } else if (family == FWAddressFamilyIPv4) {
            quint32 first = 0, last = 0;
            std::memcpy(&first, range->firstAddress()->dataInHostByteOrder(), 4);
            std::memcpy(&last, range->lastAddress()->dataInHostByteOrder(), 4);
            put<quint32>(buffer, at, first);
            put<quint32>(buffer, at + kRangeLastOffset, last);
        } else {
            buffer.truncate(at);
            FWDLogLine(NS::format("Address family %d of endpoint %@ left out of the kernel tables", int(family),
                                  endpoint));
            continue;
        }
        ++*count;
    }
    return true;
}

bool FWDRefreshEndpointAddresses(const FWRuleRef& rule)
{
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    if (!endpoint)
        return false;
    const uint8_t type = endpoint->type();
    if (type != FWRemoteEndpointTypeHostname && type != FWRemoteEndpointTypeDomain)
        return false;
    const FWDKernelTableSources& sources = FWDKernelTableSources::shared();
    const auto& ask = type == FWRemoteEndpointTypeHostname ? sources.addressesForName : sources.addressesForDomain;
    NS::Ref<FWMutableIPAddressSet> united;
    for (const QString& name : endpoint->dnsNames().value_or(FWRemoteEndpoint::NameSet{})) {
        const NS::Ref<FWIPAddressSet> answer = ask ? ask(name) : nullptr;
        if (!answer)
            continue;
        if (!united)
            united = FWMutableIPAddressSet::addressSet();
        united->addAddressesFromSet(answer.get());
    }
    const NS::Ref<FWIPAddressSet> current = endpoint->ipAddressSet();
    if (united) {
        if (current && current->isEqual(united.get()))
            return false;
        endpoint->setIpAddressSet(united);
    } else {
        if (!current || current->addressRanges().isEmpty())
            return false;
        endpoint->setIpAddressSet(FWIPAddressSet::addressSet());
    }
    FWDSharedSettings()->logUpdateOfObject(rule);
    return true;
}
