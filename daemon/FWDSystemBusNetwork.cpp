#include "FWDSystemBusNetwork.h"
#include "FWDNetworkSource.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QSet>
#include <QStringDecoder>
#include <QVariantMap>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

const QString NetworkManagerService = QStringLiteral("org.freedesktop.NetworkManager");
const QString NetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString NetworkManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString DeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString WirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString AccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString ResolvedService = QStringLiteral("org.freedesktop.resolve1");
const QString ResolvedPath = QStringLiteral("/org/freedesktop/resolve1");
const QString ResolvedInterface = QStringLiteral("org.freedesktop.resolve1.Manager");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// NetworkManager's device type of a Wi-Fi device, and the device states between which the device is associated
// with its access point (from IP configuration to activated).
constexpr quint32 DeviceTypeWifi = 2;
constexpr quint32 DeviceStateIPConfig = 70;
constexpr quint32 DeviceStateActivated = 100;

// A service that takes longer than this is treated as absent for this reading.
constexpr int CallTimeoutMs = 1000;
// More devices or servers than any machine has: an answer beyond this is not used.
constexpr qsizetype MaxDevices = 256;
constexpr qsizetype MaxServers = 256;
constexpr qsizetype MaxSSIDBytes = 32;

// Properties whose change can change what the source reports; the rest (signal strength, bit rates, ...)
// change often and are ignored.
const QSet<QString>& wirelessProperties()
{
    static const QSet<QString> names{QStringLiteral("Devices"),           QStringLiteral("State"),
                                     QStringLiteral("DeviceType"),        QStringLiteral("Interface"),
                                     QStringLiteral("ActiveAccessPoint"), QStringLiteral("Ssid"),
                                     QStringLiteral("HwAddress")};
    return names;
}

QString typeName(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return QStringLiteral("D-Bus type %1").arg(value.value<QDBusArgument>().currentSignature());
    if (!value.isValid())
        return QStringLiteral("nothing");
    return QString::fromLatin1(value.metaType().name());
}

template <class T> std::optional<T> valueOf(const QVariant& value, const QString& what, QString* error)
{
    if (value.metaType() != QMetaType::fromType<T>()) {
        *error = QStringLiteral("%1 is %2, not %3").arg(what, typeName(value), QString::fromLatin1(QMetaType::fromType<T>().name()));
        return std::nullopt;
    }
    return value.value<T>();
}

std::optional<QVariant> propertyIn(const QVariantMap& properties, const QString& name, const QString& owner, QString* error)
{
    const auto found = properties.constFind(name);
    if (found == properties.cend()) {
        *error = QStringLiteral("%1 has no property %2").arg(owner, name);
        return std::nullopt;
    }
    return found.value();
}

// A D-Bus value of a container type arrives as a QDBusArgument; its signature must be the documented one
// before it is read, because reading another shape gives default values, not an error.
std::optional<QDBusArgument> containerOf(const QVariant& value, const char* signature, const QString& what, QString* error)
{
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()
        || value.value<QDBusArgument>().currentSignature() != QLatin1String(signature)) {
        *error = QStringLiteral("%1 is %2, not D-Bus type %3").arg(what, typeName(value), QLatin1String(signature));
        return std::nullopt;
    }
    return value.value<QDBusArgument>();
}

class Bus {
public:
    explicit Bus(QDBusConnection connection) : m_connection(std::move(connection)) {}

    QDBusConnection& connection() { return m_connection; }

    std::optional<QDBusMessage> call(const QString& service, const QString& path, const QString& method,
                                     const QVariantList& arguments, QString* error)
    {
        if (!m_connection.isConnected()) {
            *error = QStringLiteral("no system bus (%1)").arg(m_connection.lastError().message());
            return std::nullopt;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, PropertiesInterface, method);
        message.setArguments(arguments);
        // The service is asked only when it already runs: reading the network must not start one.
        message.setAutoStartService(false);
        const QDBusMessage reply = m_connection.call(message, QDBus::Block, CallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            *error = QStringLiteral("%1 %2 of %3 failed: %4 (%5)")
                         .arg(service, method, path, reply.errorMessage(), reply.errorName());
            return std::nullopt;
        }
        return reply;
    }

    // One property (Properties.Get).
    std::optional<QVariant> property(const QString& service, const QString& path, const QString& interface,
                                     const QString& name, QString* error)
    {
        const std::optional<QDBusMessage> reply = call(service, path, QStringLiteral("Get"), {interface, name}, error);
        if (!reply)
            return std::nullopt;
        const QVariantList arguments = reply->arguments();
        const QString what = QStringLiteral("%1 %2 of %3").arg(service, name, path);
        if (arguments.size() != 1 || arguments.first().metaType() != QMetaType::fromType<QDBusVariant>()) {
            *error = QStringLiteral("%1: the reply is not one variant").arg(what);
            return std::nullopt;
        }
        return arguments.first().value<QDBusVariant>().variant();
    }

    // Every property of one interface (Properties.GetAll).
    std::optional<QVariantMap> properties(const QString& service, const QString& path, const QString& interface,
                                          QString* error)
    {
        const std::optional<QDBusMessage> reply = call(service, path, QStringLiteral("GetAll"), {interface}, error);
        if (!reply)
            return std::nullopt;
        const QVariantList arguments = reply->arguments();
        const QString what = QStringLiteral("%1 properties of %2").arg(interface, path);
        if (arguments.size() != 1) {
            *error = QStringLiteral("%1: the reply has %2 values, not 1").arg(what).arg(arguments.size());
            return std::nullopt;
        }
        const std::optional<QDBusArgument> map = containerOf(arguments.first(), "a{sv}", what, error);
        if (!map)
            return std::nullopt;
        QVariantMap result;
        *map >> result;
        return result;
    }

private:
    QDBusConnection m_connection;
};

std::optional<QList<QDBusObjectPath>> objectPaths(const QVariant& value, const QString& what, QString* error)
{
    if (value.metaType() == QMetaType::fromType<QList<QDBusObjectPath>>())
        return value.value<QList<QDBusObjectPath>>();
    const std::optional<QDBusArgument> array = containerOf(value, "ao", what, error);
    if (!array)
        return std::nullopt;
    QList<QDBusObjectPath> paths;
    array->beginArray();
    while (!array->atEnd()) {
        if (paths.size() == MaxDevices) {
            *error = QStringLiteral("%1 names more than %2 objects").arg(what).arg(MaxDevices);
            return std::nullopt;
        }
        QDBusObjectPath path;
        *array >> path;
        paths.append(path);
    }
    array->endArray();
    return paths;
}

std::optional<FWDWirelessDevice> readWirelessDevice(Bus& bus, const QString& path, const QVariantMap& device, QString* error)
{
    const QString owner = QStringLiteral("device %1").arg(path);
    const std::optional<QVariant> name = propertyIn(device, QStringLiteral("Interface"), owner, error);
    const std::optional<QVariant> state = name ? propertyIn(device, QStringLiteral("State"), owner, error) : std::nullopt;
    if (!state)
        return std::nullopt;
    const std::optional<QString> interfaceName = valueOf<QString>(*name, owner + QStringLiteral(" Interface"), error);
    const std::optional<quint32> deviceState =
        interfaceName ? valueOf<quint32>(*state, owner + QStringLiteral(" State"), error) : std::nullopt;
    if (!deviceState)
        return std::nullopt;
    if (interfaceName->isEmpty()) {
        *error = owner + QStringLiteral(" has an empty interface name");
        return std::nullopt;
    }

    FWDWirelessDevice result;
    result.interfaceName = *interfaceName;
    if (*deviceState < DeviceStateIPConfig || *deviceState > DeviceStateActivated)
        return result; // not associated (yet, or any more)

    const std::optional<QVariant> active =
        bus.property(NetworkManagerService, path, WirelessInterface, QStringLiteral("ActiveAccessPoint"), error);
    if (!active)
        return std::nullopt;
    const std::optional<QDBusObjectPath> accessPoint =
        valueOf<QDBusObjectPath>(*active, owner + QStringLiteral(" ActiveAccessPoint"), error);
    if (!accessPoint)
        return std::nullopt;
    if (accessPoint->path() == QLatin1String("/"))
        return result; // associating: no access point chosen yet

    const std::optional<QVariantMap> station =
        bus.properties(NetworkManagerService, accessPoint->path(), AccessPointInterface, error);
    if (!station)
        return std::nullopt;
    const QString stationOwner = QStringLiteral("access point %1").arg(accessPoint->path());
    const std::optional<QVariant> ssidValue = propertyIn(*station, QStringLiteral("Ssid"), stationOwner, error);
    const std::optional<QVariant> bssidValue =
        ssidValue ? propertyIn(*station, QStringLiteral("HwAddress"), stationOwner, error) : std::nullopt;
    if (!bssidValue)
        return std::nullopt;
    QString valueError;
    const std::optional<QString> ssid = FWDDecodeWifiSSID(*ssidValue, &valueError);
    const std::optional<QString> bssid = ssid ? FWDDecodeWifiBSSID(*bssidValue, &valueError) : std::nullopt;
    if (!bssid) {
        *error = QStringLiteral("%1: %2").arg(stationOwner, valueError);
        return std::nullopt;
    }
    result.associated = true;
    result.ssid = *ssid;
    result.bssid = *bssid;
    return result;
}

} // namespace

std::optional<QString> FWDDecodeWifiSSID(const QVariant& value, QString* error)
{
    const std::optional<QByteArray> bytes = valueOf<QByteArray>(value, QStringLiteral("the network name"), error);
    if (!bytes)
        return std::nullopt;
    if (bytes->size() > MaxSSIDBytes) {
        *error = QStringLiteral("the network name has %1 bytes, more than %2").arg(bytes->size()).arg(MaxSSIDBytes);
        return std::nullopt;
    }
    // A network name is bytes; most are UTF-8, the others are taken as Latin-1 so that every name has a text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(*bytes);
    return text;
}

std::optional<QString> FWDDecodeWifiBSSID(const QVariant& value, QString* error)
{
    const std::optional<QString> text = valueOf<QString>(value, QStringLiteral("the base station address"), error);
    if (!text)
        return std::nullopt;
    // Six groups of two hexadecimal digits joined by ":".
    auto hexDigit = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
               || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    const QStringList groups = text->split(QLatin1Char(':'));
    bool valid = groups.size() == 6;
    QString digits;
    for (const QString& group : groups) {
        valid = valid && group.size() == 2 && hexDigit(group[0]) && hexDigit(group[1]);
        digits += group.toLower();
    }
    if (!valid) {
        *error = QStringLiteral("the base station address \"%1\" is not a hardware address").arg(text->left(64));
        return std::nullopt;
    }
    return digits;
}

std::optional<QString> FWDDecodeResolverAddress(qint32 family, const QByteArray& bytes, QString* error)
{
    const qsizetype expected = family == AF_INET ? 4 : family == AF_INET6 ? 16 : -1;
    if (expected < 0) {
        *error = QStringLiteral("a DNS server of address family %1").arg(family);
        return std::nullopt;
    }
    if (bytes.size() != expected) {
        *error = QStringLiteral("a DNS server address of %1 bytes in family %2").arg(bytes.size()).arg(family);
        return std::nullopt;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes.constData(), text, sizeof text)) {
        *error = QStringLiteral("a DNS server address that has no text form");
        return std::nullopt;
    }
    return QString::fromLatin1(text);
}

bool FWDIsResolvedStubAddress(const QString& server)
{
    return server == QLatin1String("127.0.0.53") || server == QLatin1String("127.0.0.54");
}

// Receives the services' signals on the thread that made the watch.
class FWDSystemBusReceiver : public QObject {
    Q_OBJECT
public:
    FWDSystemBusNetwork::ChangeHandler handler;

    void report(unsigned changes)
    {
        if (handler)
            handler(changes);
    }

public slots:
    void wirelessPropertiesChanged(const QDBusMessage& message)
    {
        if (touches(message, nullptr))
            report(FWDNetworkChangeWireless);
    }
    void wirelessSignal(const QDBusMessage&) { report(FWDNetworkChangeWireless); }
    void resolverPropertiesChanged(const QDBusMessage& message)
    {
        static const QSet<QString> names{QStringLiteral("DNS"), QStringLiteral("DNSEx")};
        if (touches(message, &names))
            report(FWDNetworkChangeDNS);
    }
    void ownerChanged(const QString& service)
    {
        report(service == ResolvedService ? FWDNetworkChangeDNS : FWDNetworkChangeWireless);
    }

private:
    // Whether a PropertiesChanged signal names a property of interest; one that does not decode counts.
    static bool touches(const QDBusMessage& message, const QSet<QString>* names)
    {
        const QSet<QString>& interesting = names ? *names : wirelessProperties();
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 3)
            return true;
        QString ignored;
        const std::optional<QDBusArgument> changed = containerOf(arguments[1], "a{sv}", QString(), &ignored);
        if (!changed || arguments[2].metaType() != QMetaType::fromType<QStringList>())
            return true;
        QVariantMap values;
        *changed >> values;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (interesting.contains(it.key()))
                return true;
        for (const QString& name : arguments[2].toStringList())
            if (interesting.contains(name))
                return true;
        return false;
    }
};

struct FWDSystemBusNetwork::Private {
    Bus bus{QDBusConnection::systemBus()};
    std::unique_ptr<FWDSystemBusReceiver> receiver;
    std::unique_ptr<QDBusServiceWatcher> owners;
};

FWDSystemBusNetwork::FWDSystemBusNetwork() : d(std::make_unique<Private>()) {}

FWDSystemBusNetwork::~FWDSystemBusNetwork()
{
    if (d->receiver && d->bus.connection().isConnected()) {
        QDBusConnection& bus = d->bus.connection();
        bus.disconnect(NetworkManagerService, QString(), PropertiesInterface, QStringLiteral("PropertiesChanged"),
                       d->receiver.get(), SLOT(wirelessPropertiesChanged(QDBusMessage)));
        for (const char* member : {"DeviceAdded", "DeviceRemoved"})
            bus.disconnect(NetworkManagerService, NetworkManagerPath, NetworkManagerInterface, QLatin1String(member),
                           d->receiver.get(), SLOT(wirelessSignal(QDBusMessage)));
        bus.disconnect(NetworkManagerService, QString(), DeviceInterface, QStringLiteral("StateChanged"),
                       d->receiver.get(), SLOT(wirelessSignal(QDBusMessage)));
        bus.disconnect(ResolvedService, ResolvedPath, PropertiesInterface, QStringLiteral("PropertiesChanged"),
                       d->receiver.get(), SLOT(resolverPropertiesChanged(QDBusMessage)));
    }
}

std::optional<QList<FWDWirelessDevice>> FWDSystemBusNetwork::wirelessDevices(QString* error)
{
    const std::optional<QVariant> devicesValue = d->bus.property(NetworkManagerService, NetworkManagerPath,
                                                                 NetworkManagerInterface, QStringLiteral("Devices"), error);
    if (!devicesValue)
        return std::nullopt;
    const std::optional<QList<QDBusObjectPath>> paths =
        objectPaths(*devicesValue, QStringLiteral("NetworkManager's Devices"), error);
    if (!paths)
        return std::nullopt;
    QList<FWDWirelessDevice> devices;
    for (const QDBusObjectPath& path : *paths) {
        const std::optional<QVariantMap> device =
            d->bus.properties(NetworkManagerService, path.path(), DeviceInterface, error);
        if (!device)
            return std::nullopt;
        const std::optional<QVariant> type =
            propertyIn(*device, QStringLiteral("DeviceType"), QStringLiteral("device %1").arg(path.path()), error);
        if (!type)
            return std::nullopt;
        const std::optional<quint32> deviceType =
            valueOf<quint32>(*type, QStringLiteral("device %1 DeviceType").arg(path.path()), error);
        if (!deviceType)
            return std::nullopt;
        if (*deviceType != DeviceTypeWifi)
            continue;
        const std::optional<FWDWirelessDevice> wireless = readWirelessDevice(d->bus, path.path(), *device, error);
        if (!wireless)
            return std::nullopt;
        devices.append(*wireless);
    }
    return devices;
}

std::optional<QStringList> FWDSystemBusNetwork::resolvedServers(QString* error)
{
    const std::optional<QVariant> value =
        d->bus.property(ResolvedService, ResolvedPath, ResolvedInterface, QStringLiteral("DNS"), error);
    if (!value)
        return std::nullopt;
    const std::optional<QDBusArgument> array = containerOf(*value, "a(iiay)", QStringLiteral("resolved's DNS"), error);
    if (!array)
        return std::nullopt;
    QStringList global, perLink;
    qsizetype count = 0;
    array->beginArray();
    while (!array->atEnd()) {
        if (++count > MaxServers) {
            *error = QStringLiteral("resolved names more than %1 DNS servers").arg(MaxServers);
            return std::nullopt;
        }
        qint32 interfaceIndex = 0, family = 0;
        QByteArray address;
        array->beginStructure();
        *array >> interfaceIndex >> family >> address;
        array->endStructure();
        QString addressError;
        const std::optional<QString> text = FWDDecodeResolverAddress(family, address, &addressError);
        if (!text) {
            *error = QStringLiteral("resolved's DNS: %1").arg(addressError);
            return std::nullopt;
        }
        QStringList& list = interfaceIndex == 0 ? global : perLink;
        if (!global.contains(*text) && !perLink.contains(*text))
            list.append(*text);
    }
    array->endArray();
    return global + perLink;
}

bool FWDSystemBusNetwork::watch(ChangeHandler handler)
{
    QDBusConnection& bus = d->bus.connection();
    if (!bus.isConnected() || d->receiver)
        return false;
    d->receiver = std::make_unique<FWDSystemBusReceiver>();
    d->receiver->handler = std::move(handler);
    FWDSystemBusReceiver* receiver = d->receiver.get();
    bool ok = bus.connect(NetworkManagerService, QString(), PropertiesInterface, QStringLiteral("PropertiesChanged"),
                          receiver, SLOT(wirelessPropertiesChanged(QDBusMessage)));
    for (const char* member : {"DeviceAdded", "DeviceRemoved"})
        ok = bus.connect(NetworkManagerService, NetworkManagerPath, NetworkManagerInterface, QLatin1String(member),
                         receiver, SLOT(wirelessSignal(QDBusMessage)))
             && ok;
    ok = bus.connect(NetworkManagerService, QString(), DeviceInterface, QStringLiteral("StateChanged"), receiver,
                     SLOT(wirelessSignal(QDBusMessage)))
         && ok;
    ok = bus.connect(ResolvedService, ResolvedPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), receiver,
                     SLOT(resolverPropertiesChanged(QDBusMessage)))
         && ok;
    d->owners = std::make_unique<QDBusServiceWatcher>(NetworkManagerService, bus, QDBusServiceWatcher::WatchForOwnerChange);
    d->owners->addWatchedService(ResolvedService);
    QObject::connect(d->owners.get(), &QDBusServiceWatcher::serviceOwnerChanged, receiver,
                     &FWDSystemBusReceiver::ownerChanged);
    return ok;
}

#include "FWDSystemBusNetwork.moc"
