#pragma once
// The computer's network state as the daemon reads it: links, interface addresses, routes, neighbours (the
// router's hardware address) and the DNS servers. One source serves the whole daemon (the local address sets
// and the network signature monitor). It answers a fresh snapshot on every call to state() and tells its
// observers, on the main run loop, which kinds of state changed.
//
// Two implementations: FWDLinuxNetworkSource (rtnetlink and resolv.conf, with NetworkManager's Wi-Fi
// associations and systemd-resolved's servers over the system bus) for the running daemon, and
// FWDScriptedNetworkSource for tests, whose state a test edits and whose changes it posts itself.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

struct FWDNetworkLink {
    quint32 index = 0;
    QString name;
    quint32 flags = 0;         // IFF_* bits
    quint16 hardwareType = 0;  // ARPHRD_* value
    QByteArray hardwareAddress;
    QString kind;              // the link kind of a virtual device ("tun", "wireguard", ...); empty otherwise
    // A Wi-Fi link whose association the source can report; SSID and BSSID are empty until it is known.
    bool wireless = false;
    QString wifiSSID;
    QString wifiBSSID;
};

struct FWDNetworkAddress {
    quint32 interfaceIndex = 0;
    QString interfaceName;
    int family = 0;            // AF_INET or AF_INET6
    QByteArray address;        // 4 or 16 bytes, network order: the interface's own address
    QByteArray peer;           // the far end of a point-to-point link, else empty
    quint8 prefixLength = 0;
};

struct FWDNetworkRoute {
    int family = 0;
    QByteArray destination;    // empty for the default destination
    quint8 prefixLength = 0;
    QByteArray gateway;        // empty without a gateway
    quint32 outputInterface = 0;
    quint32 table = 0;
    quint8 type = 0;           // RTN_* value
    quint32 priority = 0;      // the route's metric
};

struct FWDNetworkNeighbour {
    int family = 0;
    quint32 interfaceIndex = 0;
    QByteArray address;
    QByteArray hardwareAddress; // empty while unresolved
    quint16 state = 0;          // NUD_* bits
};

struct FWDNetworkState {
    QList<FWDNetworkLink> links;
    QList<FWDNetworkAddress> addresses;
    QList<FWDNetworkRoute> routes;
    QList<FWDNetworkNeighbour> neighbours;
    QStringList dnsServers;    // as written in the system's resolver configuration
    QString dnsDomain;         // the resolver's domain (or first search domain); empty when none

    const FWDNetworkLink* linkWithIndex(quint32 index) const;
    const FWDNetworkLink* linkNamed(const QString& name) const;
};

// Kinds of change, as bits of an observer's argument.
enum FWDNetworkChange : unsigned {
    FWDNetworkChangeLinks = 0x01,
    FWDNetworkChangeIPv4Addresses = 0x02,
    FWDNetworkChangeIPv6Addresses = 0x04,
    FWDNetworkChangeRoutes = 0x08,
    FWDNetworkChangeNeighbours = 0x10,
    FWDNetworkChangeDNS = 0x20,
    FWDNetworkChangeWireless = 0x40,
    FWDNetworkChangeAll = 0x7f,
};

class FWDNetworkSource {
public:
    using Observer = std::function<void(unsigned changes)>;

    virtual ~FWDNetworkSource();

    // A fresh snapshot. What cannot be read is left empty (and logged by the source).
    virtual FWDNetworkState state() = 0;
    // Begins watching for changes on the current (main) run loop; once. False when the watch could not be set
    // up (logged); state() still works.
    virtual bool startWatching() = 0;

    int addObserver(Observer observer);
    void removeObserver(int token);

    // The daemon's source: the one set last, else a Linux source made on first use.
    static std::shared_ptr<FWDNetworkSource> shared();
    static void setShared(std::shared_ptr<FWDNetworkSource> source);

protected:
    void notifyObservers(unsigned changes);

private:
    std::map<int, Observer> m_observers;
    int m_nextToken = 1;
};

class FWDScriptedNetworkSource : public FWDNetworkSource {
public:
    FWDNetworkState state() override { return m_state; }
    bool startWatching() override
    {
        ++m_watchStarts;
        return m_watchWorks;
    }

    FWDNetworkState& script() { return m_state; }
    void setWatchWorks(bool works) { m_watchWorks = works; }
    int watchStarts() const { return m_watchStarts; }
    // Tells the observers now, as the run loop's callback would.
    void post(unsigned changes) { notifyObservers(changes); }

private:
    FWDNetworkState m_state;
    bool m_watchWorks = true;
    int m_watchStarts = 0;
};
