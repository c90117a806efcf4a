#pragma once
// The network source of the running daemon on Linux. State: rtnetlink dumps of links, addresses, routes and
// neighbours on a socket of its own (answers only from the kernel, with the request's sequence number, are
// read), and the DNS servers and domain from <root>/etc/resolv.conf. Changes: a netlink socket subscribed to
// the link, address, route and neighbour groups, and an inotify watch on the folder of resolv.conf (and of the
// file it links to), both sources of the main run loop. A lost announcement (receive buffer overrun) counts
// as a change of every kind.
//
// Wi-Fi association (SSID, BSSID) is not read on Linux: every link is reported as not wireless.

#include "FWDNetworkSource.h"

#include "foundation/Object.h"

namespace NS {
class FileDescriptorSource;
}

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

    int m_eventSocket = -1;
    int m_inotify = -1;
    quint32 m_sequence = 1;
    NS::Ref<NS::FileDescriptorSource> m_eventSource;
    NS::Ref<NS::FileDescriptorSource> m_inotifySource;
    QStringList m_watchedNames; // file names in the watched folders that concern the resolver
};
