#include "FWDLocalAddresses.h"

#include "FWDKernelRuleTables.h"
#include "FWDNetworkSource.h"
#include "FWDSettings.h"

#include "foundation/NotificationCenter.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>

namespace {

struct State {
    FWDInterfaceAddressHistory history;
    NS::Ref<FWIPAddressSet> ipv4Networks = FWIPAddressSet::addressSet();
    NS::Ref<FWIPAddressSet> broadcast;
    NS::Ref<FWIPAddressSet> ipv6Networks = FWIPAddressSet::addressSet();
    NS::Ref<FWIPAddressSet> dnsServers = FWIPAddressSet::addressSet();
    NS::Ref<FWIPAddressSet> localUnion; // nil until asked after a change
    std::shared_ptr<FWDNetworkSource> watchedSource;
    int observerToken = 0;

    State() { broadcast = fixedBroadcastAddresses(); }

    static NS::Ref<FWIPAddressSet> fixedBroadcastAddresses()
    {
        auto set = FWMutableIPAddressSet::addressSet();
        set->addAddress(FWIPAddress::addressFromDisplayString(QStringLiteral("255.255.255.255")));
        set->addAddress(FWIPAddress::addressFromDisplayString(QStringLiteral("127.255.255.255")));
        return set;
    }
};

State& state()
{
    static State s;
    return s;
}

NS::Ref<FWIPAddressSet> ipv6Fallback()
{
    static const NS::Ref<FWIPAddressSet> set = FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("fe80::/64"));
    return set;
}

NS::Ref<FWIPAddressSet> staticLocalSet()
{
    static const NS::Ref<FWIPAddressSet> set = [] {
        auto s = FWMutableIPAddressSet::addressSet();
        s->addAddressesFromSet(FWIPAddressSet::multicastIPv4Addresses().get());
        s->addAddressesFromSet(FWIPAddressSet::multicastIPv6Addresses().get());
        s->addAddressesFromSet(FWIPAddressSet::bonjourAddresses().get());
        return NS::Ref<FWIPAddressSet>(s);
    }();
    return set;
}

quint32 netmaskForPrefix(int prefix) { return prefix <= 0 ? 0 : htonl(prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix)); }

QList<FWDInterfaceAddressEntry> ipv4InterfaceAddresses(const FWDNetworkState& network)
{
    QList<FWDInterfaceAddressEntry> list;
    for (const FWDNetworkAddress& a : network.addresses) {
        if (a.family != AF_INET || a.address.size() != 4)
            continue;
        if (list.size() == FWDLocalAddresses::MaxIPv4Addresses)
            break;
        FWDInterfaceAddressEntry entry;
        const QByteArray name = a.interfaceName.toUtf8().left(15);
        std::memcpy(entry.name, name.constData(), size_t(name.size()));
        std::memcpy(&entry.address, a.address.constData(), 4);
        entry.netmask = netmaskForPrefix(a.prefixLength);
        entry.broadcast = entry.address | ~entry.netmask;
        list.append(entry);
    }
    return list;
}

// Merges one address into its interface's slot; true when an entry was written.
bool remember(FWDInterfaceAddressHistory& history, const FWDInterfaceAddressEntry& entry)
{
    FWDInterfaceAddressSlot* slot = nullptr;
    for (FWDInterfaceAddressSlot& candidate : history.interfaceSlots) {
        if (candidate.count == 0 || std::strncmp(candidate.entries[candidate.start % 3].name, entry.name, 16) == 0) {
            slot = &candidate;
            break;
        }
    }
    if (!slot)
        return false; // every slot belongs to another interface
    if (slot->next > 2) {
        FWDLogLine(QStringLiteral("interface address history: write index %1 out of range, reset").arg(slot->next));
        slot->next = 0;
    }
    if (slot->start > 2 || slot->count > 3) {
        FWDLogLine(QStringLiteral("interface address history: ring state out of range, reset"));
        *slot = FWDInterfaceAddressSlot{};
    }
    for (quint32 i = 0; i < slot->count; ++i) {
        const FWDInterfaceAddressEntry& known = slot->entries[(slot->start + i) % 3];
        if (known.address == entry.address && known.netmask == entry.netmask) {
            if (slot->count == 3 && i == 0) {
                // The oldest is current again: turn the ring so that it becomes the newest.
                slot->start = (slot->start + 1) % 3;
                slot->next = (slot->next + 1) % 3;
            }
            return false;
        }
    }
    slot->entries[slot->next] = entry;
    slot->next = (slot->next + 1) % 3;
    if (slot->count < 3)
        ++slot->count;
    else
        slot->start = (slot->start + 1) % 3;
    return true;
}

bool updateIPv4(const FWDNetworkState& network)
{
    const QList<FWDInterfaceAddressEntry> list = ipv4InterfaceAddresses(network);
    if (list.isEmpty())
        return false;
    State& s = state();
    bool written = false;
    for (const FWDInterfaceAddressEntry& entry : list)
        written |= remember(s.history, entry);
    if (!written)
        return false;

    s.localUnion.reset();
    auto networks = FWMutableIPAddressSet::addressSet();
    auto broadcast = std::static_pointer_cast<FWMutableIPAddressSet>(State::fixedBroadcastAddresses());
    const quint32 loopbackNetwork = htonl(0x7f000000u);
    for (const FWDInterfaceAddressSlot& slot : s.history.interfaceSlots) {
        if (slot.count == 0)
            break;
        for (quint32 i = 0; i < slot.count; ++i) {
            const FWDInterfaceAddressEntry& entry = slot.entries[(slot.start + i) % 3];
            if ((entry.address & entry.netmask) == loopbackNetwork)
                continue;
            in_addr address{entry.address}, netmask{entry.netmask}, broadcastAddress{entry.broadcast};
            networks->addAddressesInRange(FWIPAddressRange::rangeWithWithIPv4Address(&address, &netmask));
            broadcast->addAddress(FWIPAddress::addressWithIPv4Address(&broadcastAddress));
        }
    }
    s.ipv4Networks = networks;
    s.broadcast = broadcast;
    return true;
}

bool updateIPv6(const FWDNetworkState& network)
{
    auto networks = FWMutableIPAddressSet::addressSet();
    for (const FWDNetworkAddress& a : network.addresses) {
        if (a.family != AF_INET6 || a.address.size() != 16 || a.prefixLength > 128)
            continue;
        in6_addr address;
        std::memcpy(&address, a.address.constData(), 16);
        networks->addAddressesInRange(FWIPAddressRange::rangeWithWithIPv6Address(&address, a.prefixLength));
    }
    State& s = state();
    if (networks->isEqualToSet(s.ipv6Networks.get()))
        return false;
    s.ipv6Networks = std::static_pointer_cast<FWIPAddressSet>(networks->copy());
    s.localUnion.reset();
    return true;
}

bool updateDNS(const FWDNetworkState& network)
{
    if (network.dnsServers.isEmpty())
        return false;
    auto servers = FWMutableIPAddressSet::addressSet();
    for (const QString& text : network.dnsServers) {
        NS::Ref<FWIPAddress> address = FWIPAddress::addressFromDisplayString(text);
        if (!address) {
            FWDLogLine(QStringLiteral("DNS server address not understood: ->%1<-").arg(text));
            continue;
        }
        servers->addAddress(address);
    }
    State& s = state();
    if (servers->isEqualToSet(s.dnsServers.get()))
        return false;
    s.dnsServers = std::static_pointer_cast<FWIPAddressSet>(servers->copy());
    return true;
}

void networkDidChange(unsigned changes)
{
    const std::shared_ptr<FWDNetworkSource> source = state().watchedSource;
    if (!source)
        return;
    const bool ipv4 = changes & FWDNetworkChangeIPv4Addresses;
    const bool ipv6 = changes & FWDNetworkChangeIPv6Addresses;
    const bool dns = changes & FWDNetworkChangeDNS;
    if (!ipv4 && !ipv6 && !dns)
        return;
    const FWDNetworkState network = source->state();
    QVariantMap userInfo;
    bool changed = false;
    if (ipv4) {
        changed |= updateIPv4(network);
        userInfo.insert(QStringLiteral("IPv4"), true);
    }
    if (ipv6) {
        changed |= updateIPv6(network);
        userInfo.insert(QStringLiteral("IPv6"), true);
    }
    if (dns) {
        changed |= updateDNS(network);
        userInfo.insert(QStringLiteral("DNS"), true);
    }
    if (changed)
        NS::NotificationCenter::defaultCenter().post(FWLocalAddressesDidChangeNotification,
                                                     FWDLocalAddresses::notificationSender(), userInfo);
}

} // namespace

void FWDLocalAddresses::startMonitoring()
{
    State& s = state();
    if (s.watchedSource)
        return;
    const std::shared_ptr<FWDNetworkSource> source = FWDNetworkSource::shared();
    const int token = source->addObserver(&networkDidChange);
    if (source->startWatching()) {
        s.watchedSource = source;
        s.observerToken = token;
    } else {
        source->removeObserver(token);
        FWDLogLine(QStringLiteral("local addresses: cannot watch the network configuration; the sets are computed once"));
    }
    updateAllAddresses();
}

void FWDLocalAddresses::updateAllAddresses()
{
    const FWDNetworkState network = FWDNetworkSource::shared()->state();
    updateIPv4(network);
    updateIPv6(network);
    updateDNS(network);
}

bool FWDLocalAddresses::updateIPv4Networks() { return updateIPv4(FWDNetworkSource::shared()->state()); }

bool FWDLocalAddresses::updateIPv6Networks() { return updateIPv6(FWDNetworkSource::shared()->state()); }

bool FWDLocalAddresses::updateDNSServersFromStore(FWDNetworkSource* store)
{
    return updateDNS(store ? store->state() : FWDNetworkSource::shared()->state());
}

const NS::Object* FWDLocalAddresses::notificationSender()
{
    static const NS::ObjectRef sender = NS::make<NS::Object>();
    return sender.get();
}

const FWDInterfaceAddressHistory& FWDLocalAddresses::history() { return state().history; }

void FWDLocalAddresses::reset()
{
    State& s = state();
    if (s.watchedSource)
        s.watchedSource->removeObserver(s.observerToken);
    s = State();
}

NS::Ref<FWIPAddressSet> FWDLocalNetworkAddresses()
{
    State& s = state();
    if (!s.localUnion) {
        auto set = std::static_pointer_cast<FWMutableIPAddressSet>(staticLocalSet()->mutableCopy());
        set->addAddressesFromSet(s.ipv4Networks.get());
        set->addAddressesFromSet(s.broadcast.get());
        set->addAddressesFromSet(FWDLocalIPv6Networks().get());
        s.localUnion = set;
    }
    return s.localUnion;
}

NS::Ref<FWIPAddressSet> FWDLocalIPv4Networks() { return state().ipv4Networks; }

NS::Ref<FWIPAddressSet> FWDLocalIPv6Networks()
{
    const NS::Ref<FWIPAddressSet>& networks = state().ipv6Networks;
    return networks->addressRanges().isEmpty() ? ipv6Fallback() : networks;
}

NS::Ref<FWIPAddressSet> FWDBroadcastAddresses() { return state().broadcast; }

NS::Ref<FWIPAddressSet> FWDDNSServerAddresses() { return state().dnsServers; }

void FWDInstallLocalAddressSources()
{
    FWDKernelTableSources& sources = FWDKernelTableSources::shared();
    sources.localNetworkAddresses = &FWDLocalNetworkAddresses;
    sources.localIPv4Networks = &FWDLocalIPv4Networks;
    sources.localIPv6Networks = &FWDLocalIPv6Networks;
    sources.broadcastAddresses = &FWDBroadcastAddresses;
    sources.dnsServerAddresses = &FWDDNSServerAddresses;
}
