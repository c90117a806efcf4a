#pragma once
// What only the system's network services know, asked over the system bus: the Wi-Fi association of each
// wireless device (NetworkManager) and the DNS servers behind systemd-resolved's local stub. Neither service is
// started for us: a call to a service that is not running fails at once, and the caller keeps what rtnetlink and
// resolv.conf say. Their answers come from another process and are checked before use: a value of the wrong
// type or a missing property is an error with a reason, never a guess.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// One Wi-Fi device as NetworkManager describes it. The network's name (SSID) and the base station's hardware
// address (BSSID, lower-case hexadecimal digits without separators) are known only once the device is
// associated; until then both are empty.
struct FWDWirelessDevice {
    QString interfaceName;
    bool associated = false;
    QString ssid;
    QString bssid;
};

// The decoders of single values as the bus delivers them. Each answers nullopt with `error` set when the value
// is not what the service documents.
std::optional<QString> FWDDecodeWifiSSID(const QVariant& value, QString* error);
std::optional<QString> FWDDecodeWifiBSSID(const QVariant& value, QString* error);
// One resolver address: the address family (AF_INET, AF_INET6) and its bytes in network order.
std::optional<QString> FWDDecodeResolverAddress(qint32 family, const QByteArray& bytes, QString* error);
// Whether `server` (as written in resolv.conf) is systemd-resolved's local stub.
bool FWDIsResolvedStubAddress(const QString& server);

class FWDSystemBusNetwork {
public:
    // Kinds of change a watch reports (the network source's change bits).
    using ChangeHandler = std::function<void(unsigned changes)>;

    // On the system bus (DBUS_SYSTEM_BUS_ADDRESS or the standard socket).
    FWDSystemBusNetwork();
    ~FWDSystemBusNetwork();
    FWDSystemBusNetwork(const FWDSystemBusNetwork&) = delete;
    FWDSystemBusNetwork& operator=(const FWDSystemBusNetwork&) = delete;

    // Every Wi-Fi device NetworkManager manages; nullopt when NetworkManager is not there or answered something
    // that does not decode (`error` says which).
    std::optional<QList<FWDWirelessDevice>> wirelessDevices(QString* error);
    // The DNS servers systemd-resolved sends queries to (global ones first, then those of each link, without
    // repeats); nullopt when resolved is not there or its answer does not decode.
    std::optional<QStringList> resolvedServers(QString* error);

    // Follows the services' change signals on the current (main) thread's event loop: a change of a Wi-Fi
    // device's state or access point reports FWDNetworkChangeWireless, a change of resolved's servers
    // FWDNetworkChangeDNS; a service that starts or ends reports its kind too. False when there is no bus.
    bool watch(ChangeHandler handler);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
