#include "FWDNetworkSignatureMonitor.h"

#include "FWDNetworkSource.h"
#include "FWDSettings.h"

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

NS_DEFINE_CLASS(FWDNetworkSignatureMonitor, 0)

namespace {

NS::Ref<FWDNetworkSignatureMonitor>& sharedInstance()
{
    static NS::Ref<FWDNetworkSignatureMonitor> monitor;
    return monitor;
}

bool isTunnelName(const QString& name)
{
    return name.startsWith(QLatin1String("tun")) || name.startsWith(QLatin1String("utun"));
}

bool isRemoteAccessName(const QString& name)
{
    return name.startsWith(QLatin1String("ppp")) || name.startsWith(QLatin1String("ipsec"));
}

bool linkIsUp(const FWDNetworkState& state, quint32 index)
{
    const FWDNetworkLink* link = state.linkWithIndex(index);
    return link && (link->flags & IFF_UP);
}

bool isMainUnicast(const FWDNetworkRoute& route)
{
    return route.table == RT_TABLE_MAIN && route.type == RTN_UNICAST;
}

// The default route of one family (lowest metric; the first of equals), or null.
const FWDNetworkRoute* defaultRoute(const FWDNetworkState& state, int family)
{
    const FWDNetworkRoute* best = nullptr;
    for (const FWDNetworkRoute& route : state.routes) {
        if (route.family != family || route.prefixLength != 0 || !isMainUnicast(route)
            || !linkIsUp(state, route.outputInterface))
            continue;
        if (!best || route.priority < best->priority)
            best = &route;
    }
    return best;
}

QString hardwareAddressText(const QByteArray& bytes)
{
    QStringList parts;
    for (char byte : bytes)
        parts.append(QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0')));
    return parts.join(QLatin1Char(':'));
}

QString routerHardwareAddress(const FWDNetworkState& state, const FWDNetworkRoute& route)
{
    if (route.gateway.isEmpty())
        return {};
    for (const FWDNetworkNeighbour& neighbour : state.neighbours)
        if (neighbour.family == route.family && neighbour.interfaceIndex == route.outputInterface
            && neighbour.address == route.gateway && !neighbour.hardwareAddress.isEmpty())
            return hardwareAddressText(neighbour.hardwareAddress);
    return {};
}

NS::Ref<FWIPAddress> addressFromBytes(int family, const QByteArray& bytes)
{
    if (family == AF_INET && bytes.size() == 4)
        return FWIPAddress::addressWithIPv4Address(reinterpret_cast<const in_addr*>(bytes.constData()));
    if (family == AF_INET6 && bytes.size() == 16)
        return FWIPAddress::addressWithIPv6Address(reinterpret_cast<const in6_addr*>(bytes.constData()));
    return nullptr;
}

// The base station's text with "<", ">" and blanks trimmed from its ends and every blank removed.
QString normalizedBSSID(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    auto trimmed = [](QChar c) { return c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(' '); };
    while (begin < end && trimmed(text[begin]))
        ++begin;
    while (end > begin && trimmed(text[end - 1]))
        --end;
    QString result = text.mid(begin, end - begin);
    result.remove(QLatin1Char(' '));
    return result;
}

QString interfaceKind(const FWDNetworkLink& link)
{
    if (link.wireless)
        return QStringLiteral("Wi-Fi");
    if (link.hardwareType == ARPHRD_ETHER && link.kind.isEmpty())
        return QStringLiteral("Ethernet");
    return link.name; // no kind: the link's own name stands for the service's name
}

} // namespace

QString FWDDefaultRouteInterfaceName(const FWDNetworkState& state)
{
    const FWDNetworkRoute* chosen = nullptr;
    for (const FWDNetworkRoute& route : state.routes) {
        if (!isMainUnicast(route) || !linkIsUp(state, route.outputInterface))
            continue;
        if (route.prefixLength == 1) {
            chosen = &route; // half of the address space, as a tunnel covers it: wins at once
            break;
        }
        if (route.prefixLength == 0 && (!chosen || route.priority < chosen->priority))
            chosen = &route;
    }
    if (!chosen)
        return {};
    const FWDNetworkLink* link = state.linkWithIndex(chosen->outputInterface);
    return link ? link->name : QString();
}

FWNetworkSignatureRef FWDNetworkSignatureFromDynamicStore(const FWDNetworkState& state, bool tunnelOnly)
{
    const QString defaultInterface = FWDDefaultRouteInterfaceName(state);
    if (isTunnelName(defaultInterface))
        return FWNetworkSignature::initWithRouterMAC(QString(), nullptr, nullptr, QStringLiteral("OpenVPN"),
                                                     defaultInterface, QString(), QString(), QStringLiteral("VPN"));
    if (tunnelOnly)
        return nullptr;

    // The primary service: IPv4 wins when both families have a default route.
    const FWDNetworkRoute* primary = defaultRoute(state, AF_INET);
    if (!primary)
        primary = defaultRoute(state, AF_INET6);
    if (!primary)
        return nullptr;
    const FWDNetworkLink* link = state.linkWithIndex(primary->outputInterface);
    if (!link || link->name.isEmpty())
        return nullptr;

    // A remote-access link is identified by the address of its far end.
    QString remoteAddress;
    if (isRemoteAccessName(link->name)) {
        for (const FWDNetworkAddress& address : state.addresses)
            if (address.interfaceIndex == link->index && !address.peer.isEmpty())
                if (NS::Ref<FWIPAddress> peer = addressFromBytes(address.family, address.peer)) {
                    remoteAddress = peer->displayString();
                    break;
                }
    }
    if (!remoteAddress.isEmpty())
        return FWNetworkSignature::initWithRouterMAC(QString(), nullptr, nullptr, remoteAddress, link->name,
                                                     QLatin1String(""), QLatin1String(""), QStringLiteral("VPN"));

    const QString routerMAC = routerHardwareAddress(state, *primary);
    const NS::Ref<FWIPAddress> router = addressFromBytes(primary->family, primary->gateway);
    const NS::Ref<FWIPAddress> routerIP4 = primary->family == AF_INET ? router : nullptr;
    const NS::Ref<FWIPAddress> routerIP6 = primary->family == AF_INET6 ? router : nullptr;
    if (routerMAC.isEmpty() && !routerIP4 && !routerIP6)
        return nullptr;
    const QString ssid = link->wifiSSID.isNull() ? QLatin1String("") : link->wifiSSID;
    const QString bssid = normalizedBSSID(link->wifiBSSID.isNull() ? QLatin1String("") : link->wifiBSSID);
    return FWNetworkSignature::initWithRouterMAC(routerMAC.isEmpty() ? QString() : routerMAC, routerIP4, routerIP6,
                                                 state.dnsDomain.isEmpty() ? QString() : state.dnsDomain, link->name,
                                                 ssid, bssid, interfaceKind(*link));
}

FWDNetworkSignatureMonitor::~FWDNetworkSignatureMonitor() { stop(); }

NS::Ref<FWDNetworkSignatureMonitor> FWDNetworkSignatureMonitor::sharedMonitor()
{
    NS::Ref<FWDNetworkSignatureMonitor>& monitor = sharedInstance();
    if (!monitor) {
        monitor = NS::make<FWDNetworkSignatureMonitor>();
        monitor->start();
    }
    return monitor;
}

void FWDNetworkSignatureMonitor::resetSharedMonitor()
{
    if (NS::Ref<FWDNetworkSignatureMonitor> monitor = std::exchange(sharedInstance(), nullptr))
        monitor->stop();
}

void FWDNetworkSignatureMonitor::start()
{
    m_store = FWDNetworkSource::shared();
    const std::weak_ptr<FWDNetworkSignatureMonitor> weak =
        std::static_pointer_cast<FWDNetworkSignatureMonitor>(self());
    m_observerToken = m_store->addObserver([weak](unsigned changes) {
        if (auto monitor = weak.lock())
            monitor->storeDidChange(changes);
    });
    if (!m_store->startWatching())
        FWDLogLine(QStringLiteral("network signature: cannot watch the network configuration"));
    m_firstBuild = NS::Timer::timer(FirstSignatureDelay, false, [weak](NS::Timer&) {
        if (auto monitor = weak.lock())
            monitor->_updateNetworkSignatureWithStore(monitor->m_store.get());
    });
    NS::RunLoop::main()->addTimer(m_firstBuild, QStringList{NS::RunLoopCommonModes});
}

void FWDNetworkSignatureMonitor::stop()
{
    _stopTunnelPolling();
    if (m_firstBuild)
        m_firstBuild->invalidate();
    m_firstBuild.reset();
    if (m_store)
        m_store->removeObserver(m_observerToken);
    m_store.reset();
}

void FWDNetworkSignatureMonitor::storeDidChange(unsigned changes)
{
    const FWDNetworkState state = m_store->state();

    int tunnels = 0;
    for (const FWDNetworkLink& link : state.links)
        if (isTunnelName(link.name))
            ++tunnels;
    if (tunnels > 0)
        _startTunnelPolling();
    else
        _stopTunnelPolling();

    if (changes & (FWDNetworkChangeRoutes | FWDNetworkChangeLinks | FWDNetworkChangeNeighbours))
        m_IPConfigurationHasChanged = true;

    const FWNetworkSignatureRef signature = FWDNetworkSignatureFromDynamicStore(state, false);
    if (signature) {
        // An association still in progress: a later report completes it.
        if (signature->interfaceName() == QLatin1String("Wi-Fi")
            && (signature->wifiBSSID().isEmpty() || signature->wifiSSID().isEmpty()))
            return;
        // The router is known but its hardware address is not resolved yet on a link that has them.
        const FWDNetworkLink* link = state.linkNamed(signature->networkInterface());
        if (signature->routerMAC().isEmpty() && (signature->routerIP4() || signature->routerIP6()) && link
            && !link->hardwareAddress.isEmpty())
            return;
    }
    if (m_IPConfigurationHasChanged) {
        _setCurrentNetworkSignature(signature);
        m_IPConfigurationHasChanged = false;
    }
}

void FWDNetworkSignatureMonitor::_updateNetworkSignatureWithStore(FWDNetworkSource* store)
{
    if (!store)
        return;
    _setCurrentNetworkSignature(FWDNetworkSignatureFromDynamicStore(store->state(), false));
}

void FWDNetworkSignatureMonitor::_setCurrentNetworkSignature(const FWNetworkSignatureRef& signature)
{
    bool changed;
    if (!signature)
        changed = bool(m_currentSignature);
    else
        changed = !m_currentSignature
                  || m_currentSignature->accuracyOfMatchWithNetworkSignature(signature.get()) < 0.999f;
    if (!changed)
        return;
    m_currentSignature = signature;
    NS::NotificationCenter::defaultCenter().post(FWDCurrentNetworkSignatureDidChangeNotification, this);
}

void FWDNetworkSignatureMonitor::_startTunnelPolling()
{
    if (m_timer)
        return;
    const std::weak_ptr<FWDNetworkSignatureMonitor> weak =
        std::static_pointer_cast<FWDNetworkSignatureMonitor>(self());
    m_timer = NS::Timer::timer(TunnelPollInterval, true, [weak](NS::Timer&) {
        if (auto monitor = weak.lock())
            monitor->_tunnelPollTimerDidFire();
    });
    NS::RunLoop::main()->addTimer(m_timer, QStringList{NS::RunLoopCommonModes});
}

void FWDNetworkSignatureMonitor::_stopTunnelPolling()
{
    if (m_timer)
        m_timer->invalidate();
    m_timer.reset();
}

void FWDNetworkSignatureMonitor::_tunnelPollTimerDidFire()
{
    if (!m_store)
        return;
    if (FWNetworkSignatureRef signature = FWDNetworkSignatureFromDynamicStore(m_store->state(), true)) {
        _stopTunnelPolling();
        _setCurrentNetworkSignature(signature);
    }
}
