#pragma once
// Small builders for the scripted network source's state.

#include "FWDNetworkSource.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>

namespace NetworkScript {

inline QByteArray ip(const char* text)
{
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes), 4);
    if (inet_pton(AF_INET6, text, bytes) == 1)
        return QByteArray(reinterpret_cast<const char*>(bytes), 16);
    return {};
}

inline int familyOf(const QByteArray& address) { return address.size() == 4 ? AF_INET : AF_INET6; }

inline FWDNetworkLink link(quint32 index, const QString& name, const QByteArray& mac = QByteArray::fromHex("001122334455"),
                           quint16 type = ARPHRD_ETHER)
{
    FWDNetworkLink l;
    l.index = index;
    l.name = name;
    l.flags = IFF_UP | IFF_RUNNING;
    l.hardwareType = type;
    l.hardwareAddress = mac;
    return l;
}

inline FWDNetworkAddress address(quint32 index, const QString& name, const char* text, quint8 prefix,
                                 const char* peer = nullptr)
{
    FWDNetworkAddress a;
    a.interfaceIndex = index;
    a.interfaceName = name;
    a.address = ip(text);
    a.family = familyOf(a.address);
    a.prefixLength = prefix;
    if (peer)
        a.peer = ip(peer);
    return a;
}

inline FWDNetworkRoute route(quint32 index, const char* gateway, quint32 metric = 100, quint8 prefix = 0,
                             const char* destination = nullptr, int family = 0)
{
    FWDNetworkRoute r;
    r.gateway = gateway ? ip(gateway) : QByteArray();
    r.family = family ? family : gateway ? familyOf(r.gateway) : AF_INET;
    r.destination = destination ? ip(destination) : QByteArray();
    r.prefixLength = prefix;
    r.outputInterface = index;
    r.table = RT_TABLE_MAIN;
    r.type = RTN_UNICAST;
    r.priority = metric;
    return r;
}

inline FWDNetworkNeighbour neighbour(quint32 index, const char* address, const char* macHex)
{
    FWDNetworkNeighbour n;
    n.interfaceIndex = index;
    n.address = ip(address);
    n.family = familyOf(n.address);
    n.hardwareAddress = QByteArray::fromHex(macHex);
    n.state = 0x02;
    return n;
}

} // namespace NetworkScript
