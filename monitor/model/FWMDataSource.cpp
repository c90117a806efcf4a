#include "FWMDataSource.h"

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMPhysicalConnection.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"

#include "FWIPAddress.h"
#include "FWModelObjectIdentifier.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Perform.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

NS_DEFINE_CLASS(FWMDataSource, 0)

namespace {

NS::Ref<FWMDataSource> gShared;

// The reverse-look-up worker: one thread for the process, requests in order, no limit, no merging.
struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool started = false;
    FWMDataSource::Resolver resolver;
};
Worker& worker()
{
    static Worker* w = new Worker; // lives for the process, like its thread
    return *w;
}

void enqueue(std::function<void()> job)
{
    Worker& w = worker();
    std::lock_guard<std::mutex> guard(w.lock);
    w.queue.push_back(std::move(job));
    if (!w.started) {
        w.started = true;
        std::thread([] {
            Worker& me = worker();
            for (;;) {
                std::function<void()> next;
                {
                    std::unique_lock<std::mutex> hold(me.lock);
                    me.wake.wait(hold, [&] { return !me.queue.empty(); });
                    next = std::move(me.queue.front());
                    me.queue.pop_front();
                }
                next();
            }
        }).detach();
    }
    w.wake.notify_one();
}

} // namespace

FWMDataSource* FWMDataSource::sharedInstanceIfAny()
{
    return gShared.get();
}

void FWMDataSource::setSharedInstance(const NS::Ref<FWMDataSource>& source)
{
    gShared = source;
}

void FWMDataSource::_getProcessInfo(int32_t, FWMProcessInfo*)
{
    NS::Exception::raise(NS::InternalInconsistencyException,
                         QStringLiteral("abstract superclass method called: [FWMDataSource getProcessInfo:intoStruct:]"));
}

QStringList FWMDataSource::_dnsReverseLookup(const NS::Ref<FWIPAddress>&)
{
    NS::Exception::raise(NS::InternalInconsistencyException,
                         QStringLiteral("abstract superclass method called: [FWMDataSource dnsReverseLookup:]"));
}

void FWMDataSource::processDidExec(int32_t pid, const NS::Date&)
{
    if (!FWMDataModel::hasLiveDataModel())
        return;
    if (NS::Ref<FWMProcess> process = FWMDataModel::liveDataModel()->processLookupPID(pid, false))
        process->updateProcessInfo();
}

void FWMDataSource::processDidTerminate(int32_t pid, const NS::Date&)
{
    if (!FWMDataModel::hasLiveDataModel())
        return;
    if (NS::Ref<FWMProcess> process = FWMDataModel::liveDataModel()->processLookupPID(pid, false))
        process->terminate();
}

NS::Ref<FWMPhysicalConnection> FWMDataSource::newPhysicalConnectionWithID(const FWMConnectionID& id,
                                                                          const NS::Ref<FWMProcessGroup>& group)
{
    NS::Ref<FWIPAddress> address = FWIPAddress::addressWithAddressFamily(id.family, id.address);
    if (!address)
        return nullptr;
    NS::Ref<FWMDataModel> model = FWMDataModel::liveDataModel();
    bool created = false;
    NS::Ref<FWMDNSAddress> node = model->DNSCache()->lookupDNSAddressFromIPAddress(address, &created);
    if (created)
        model->DNSCache()->addNames(dnsReverseLookup(address), 0x1, node);
    auto connection = NS::make<FWMPhysicalConnection>(id.socketID, node, int16_t(id.protocol), id.port);
    connection->setProcessGroup(group);
    return connection;
}

void FWMDataSource::connection(const FWMConnectionID& id, const FWMConnectionUpdate& update, const NS::Date& date)
{
    const bool mayCreate = (update.hasConnectedState && update.connected) || update.hasTraffic || update.blocked;
    NS::Ref<FWMDataModel> model = FWMDataModel::liveDataModel();
    NS::Ref<FWMProcessGroup> group;
    if (update.hasPID)
        if (NS::Ref<FWMProcess> process = model->processLookupPID(update.pid, true))
            group = process->processGroup();
    NS::Ref<FWMConnectionSet> physical = FWMDataModel::physicalConnections();
    // Most reports are about a known socket: look it up by its key before making a prototype.
    NS::Ref<FWMPhysicalConnection> target;
    NS::Ref<FWMPhysicalConnection> prototype;
    if (NS::Ref<FWIPAddress> address = FWIPAddress::addressWithAddressFamily(id.family, id.address)) {
        if (NS::Ref<FWMDNSAddress> peer = model->DNSCache()->lookupDNSAddressFromIPAddress(address))
            target = std::static_pointer_cast<FWMPhysicalConnection>(physical->connectionWithValues(
                {QVariant::fromValue<qlonglong>(id.socketID), QVIndexable::identity(peer.get()),
                 QVariant::fromValue<qlonglong>(int16_t(id.protocol)), QVariant::fromValue<qlonglong>(id.port),
                 QVIndexable::identity(group.get())}));
    } else {
        return;
    }
    if (!target) {
        prototype = newPhysicalConnectionWithID(id, group);
        if (!prototype)
            return;
        target = std::static_pointer_cast<FWMPhysicalConnection>(physical->connectionMatchingPrototype(prototype.get()));
    }
    if (!target) {
        if (!group || !mayCreate)
            return;
        target = prototype;
    }
    target->setProcessGroup(group);
    if (update.hasDirection)
        target->setConnectDirection(update.incoming ? 1 : 0);
    if (target == prototype) {
        physical->addConnection(target);
        target->didInitialize();
    }
    if (update.hasConnectedState)
        target->setIsConnected(update.connected, date);
    if (update.hasRuleID && update.ruleBaseIdentifier != 0) {
        const auto& current = target->ruleID();
        FWMDNSGroup* peerGroup = target->addressGroup();
        const bool differs = !current || current->baseIdentifier() != update.ruleBaseIdentifier
                             || current->version() != update.ruleVersion;
        if (differs && !(peerGroup && peerGroup->isPlaceholder()))
            target->setRuleID(
                FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(update.ruleBaseIdentifier, update.ruleVersion));
    }
    if (update.hasTraffic) {
        // Kernel counters are unsigned; beyond the signed range they cannot be a real count.
        const FWMDataAmounts amounts{{int64_t(std::min<uint64_t>(update.received, INT64_MAX)),
                                      int64_t(std::min<uint64_t>(update.sent, INT64_MAX))}};
        switch (update.trafficKind) {
        case FWMTrafficRunningTotals:
            target->setTraffic(&amounts, date);
            break;
        case FWMTrafficFinalTotals:
            target->setTraffic(&amounts, date);
            target->setTraffic(nullptr, date);
            break;
        case FWMTrafficDelta:
            target->addTraffic(amounts, date);
            target->setTraffic(nullptr, date);
            break;
        case FWMTrafficCountersReset:
            target->setTraffic(nullptr, date);
            break;
        default:
            break;
        }
    }
    if (update.blocked)
        target->didBlockConnection(date);
}

QString FWMDataSource::fixedNameForAddress(const FWIPAddress& address)
{
    uint8_t b[16] = {};
    address.getIPAddress(b);
    if (!address.isIPv6Address()) {
        const uint32_t a = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        static const struct {
            uint32_t network, mask;
            const char* name;
        } rows[] = {{0x7F000001, 0xFFFFFFFF, "localhost"}, {0x7F000000, 0xFF000000, "loopback"},
                    {0xE0000000, 0xF0000000, "multicast"}, {0xFFFFFFFF, 0xFFFFFFFF, "broadcasthost"}};
        for (const auto& row : rows)
            if ((a & row.mask) == row.network)
                return QLatin1String(row.name);
        return {};
    }
    static const struct {
        uint8_t bytes[16];
        const char* name;
    } rows6[] = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "localhost"},
                 {{0xff, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "local-broadcast"},
                 {{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "broadcast"},
                 {{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "all-routers"}};
    for (const auto& row : rows6)
        if (std::memcmp(row.bytes, b, 16) == 0)
            return QLatin1String(row.name);
    return {};
}

void FWMDataSource::setResolver(Resolver resolver)
{
    Worker& w = worker();
    std::lock_guard<std::mutex> guard(w.lock);
    w.resolver = std::move(resolver);
}

QStringList FWMDataSource::systemResolver(const QString& text)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    const QByteArray ascii = text.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, ascii.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, ascii.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        return {};
    }
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return {QString::fromUtf8(host)};
}

void FWMDataSource::performReverseDNSLookupInBackground(const NS::Ref<FWMDNSAddress>& address)
{
    if (!address || !address->IPAddress())
        return;
    const NS::Ref<FWIPAddress> ip = address->IPAddress();
    if (ip->family() != 2 && ip->family() != 30)
        NS::Log("IP address of unknown family: %d", int(ip->family()));
    const QString fixed = fixedNameForAddress(*ip);
    if (!fixed.isEmpty()) {
        if (FWMDNSGroup* group = address->DNSGroup())
            if (FWMDNSCache* cache = group->DNSCache())
                cache->addNames({fixed}, 0x2, address);
        return;
    }
    const QString text = ip->displayString();
    NS::Weak<FWMDNSAddress> weak = address;
    enqueue([text, weak] {
        Resolver resolver;
        {
            Worker& w = worker();
            std::lock_guard<std::mutex> guard(w.lock);
            resolver = w.resolver;
        }
        QStringList names = resolver ? resolver(text) : systemResolver(text);
        QStringList dotted;
        for (const QString& name : names)
            if (name.contains(QLatin1Char('.')))
                dotted.append(name);
        if (dotted.isEmpty())
            return;
        NS::performOnMainThread([weak, dotted] {
            NS::Ref<FWMDNSAddress> node = weak.lock();
            if (!node)
                return;
            if (FWMDNSGroup* group = node->DNSGroup())
                if (FWMDNSCache* cache = group->DNSCache())
                    cache->addNames(dotted, 0x2, node);
        }, false);
    });
}
