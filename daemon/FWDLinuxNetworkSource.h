#pragma once
// The network source of the running daemon on Linux. State: rtnetlink dumps of links, addresses, routes and
// neighbours on a socket of its own (answers only from the kernel, with the request's sequence number, are
// read), and the DNS servers and domain from <root>/etc/resolv.conf. Changes: a netlink socket subscribed to
// the link, address, route and neighbour groups, and an inotify watch on the folder of resolv.conf (and of the
// file it links to), both sources of the main run loop. A lost announcement (receive buffer overrun) counts
// as a change of every kind.
//
// Wi-Fi: the links NetworkManager manages as Wi-Fi devices are wireless, with the network's name and base
// station once associated; its change signals arrive through the Qt event loop of the main thread. Without
// NetworkManager (or with an answer that does not decode, which is logged) every link is reported as rtnetlink
// sees it, not wireless.
//
// DNS servers: when resolv.conf names only systemd-resolved's local stub, the servers behind it are asked from
// resolved over the system bus, else read from <root>/run/systemd/resolve/resolv.conf; when neither answers, the
// stub stays.

#include "FWDNetworkSource.h"

#include "foundation/Object.h"

#include <memory>

namespace NS {
class FileDescriptorSource;
}
class FWDSystemBusNetwork;

class FWDLinuxNetworkSource : public FWDNetworkSource {
public:
    FWDLinuxNetworkSource();
    ~FWDLinuxNetworkSource() override;

    FWDNetworkState state() override;
    bool startWatching() override;

    // Reads the resolver configuration text: "nameserver" lines, the "domain" line or else the first "search"
    // domain (a later "domain" or "search" line replaces an earlier one, as the resolver does).
    static void parseResolverConfiguration(const QByteArray& text, QStringList* servers, QString* domain);

private:
    bool dump(int type, FWDNetworkState* state);
    void readAnnouncements();
    void readResolverEvents();
    void watchResolverFolders();
    void readWireless(FWDNetworkState* state);
    void readResolvedServers(FWDNetworkState* state);
    // Logs a problem of a system service once, until the service's reading changes.
    void noteProblem(QString* last, const QString& problem);

    int m_eventSocket = -1;
    int m_inotify = -1;
    quint32 m_sequence = 1;
    NS::Ref<NS::FileDescriptorSource> m_eventSource;
    NS::Ref<NS::FileDescriptorSource> m_inotifySource;
    QStringList m_watchedNames; // file names in the watched folders that concern the resolver
    std::unique_ptr<FWDSystemBusNetwork> m_bus;
    QString m_wirelessProblem;
    QString m_resolvedProblem;
};
