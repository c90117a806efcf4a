// The Linux network source with the system services it asks over the bus: a private bus for this test program,
// and a scripted NetworkManager and systemd-resolved (a separate program, given whole worlds as JSON) on it.
// NetworkManager's Wi-Fi device is the loopback link, the one link every machine has.

#include "FWDLinuxNetworkSource.h"
#include "FWDLocalAddresses.h"
#include "FWDSystemBusNetwork.h"

#include "foundation/Paths.h"
#include "testsupport/PrivateBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

namespace {

const QString NM = QStringLiteral("org.freedesktop.NetworkManager");
const QString Resolved = QStringLiteral("org.freedesktop.resolve1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString WifiPath = QStringLiteral("/org/freedesktop/NetworkManager/Devices/1");
const QString WiredPath = QStringLiteral("/org/freedesktop/NetworkManager/Devices/2");
const QString StationPath = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/5");
const QString DeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString WirelessIface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString StationIface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString ResolvedPath = QStringLiteral("/org/freedesktop/resolve1");
const QString ResolvedIface = QStringLiteral("org.freedesktop.resolve1.Manager");

// The bus and a Qt application for the whole program: the source uses the system bus of the process, which Qt
// connects once.
class BusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "FWDSystemBusNetworkTest";
        static char* argv[] = {name, nullptr};
        m_application = std::make_unique<QCoreApplication>(argc, argv);
        m_bus = std::make_unique<fwtest::PrivateBus>();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address().c_str(), 1);
    }
    // Before the exit handlers: the application must go while Qt's own globals still exist.
    void TearDown() override
    {
        m_application.reset();
        m_bus.reset();
    }

private:
    std::unique_ptr<QCoreApplication> m_application;
    std::unique_ptr<fwtest::PrivateBus> m_bus;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

QJsonArray typed(const char* signature, const QJsonValue& value) { return QJsonArray{QLatin1String(signature), value}; }

// Sets (or, with an undefined value, removes) the value at a path of keys in a JSON object.
void put(QJsonObject& object, QStringList keys, const QJsonValue& value)
{
    const QString key = keys.takeFirst();
    if (keys.isEmpty()) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return;
    }
    QJsonObject inner = object.value(key).toObject();
    put(inner, keys, value);
    object.insert(key, inner);
}

// NetworkManager with a Wi-Fi device on the loopback link in `state`, associated with a base station named
// "Café" when the state says so, and a wired device; resolved with two servers.
QJsonObject world(quint32 wifiState = 100, const QString& station = StationPath)
{
    QJsonObject objects;
    put(objects, {ManagerPath, NM, QStringLiteral("Devices")}, typed("ao", QJsonArray{WifiPath, WiredPath}));
    put(objects, {WifiPath, DeviceIface}, QJsonObject{{"Interface", typed("s", "lo")}, {"DeviceType", typed("u", 2)},
                                                      {"State", typed("u", double(wifiState))}});
    put(objects, {WifiPath, WirelessIface, QStringLiteral("ActiveAccessPoint")}, typed("o", station));
    put(objects, {WiredPath, DeviceIface}, QJsonObject{{"Interface", typed("s", "fwtest-wired")},
                                                       {"DeviceType", typed("u", 1)}, {"State", typed("u", 100)}});
    put(objects, {StationPath, StationIface}, QJsonObject{{"Ssid", typed("ay", QByteArray("Caf\xc3\xa9").toHex().constData())},
                                                          {"HwAddress", typed("s", "A0:B1:C2:D3:E4:F6")},
                                                          {"Strength", typed("u", 70)}});
    put(objects, {ResolvedPath, ResolvedIface, QStringLiteral("DNS")},
        typed("a(iiay)", QJsonArray{QJsonArray{3, AF_INET6, "20010db8000000000000000000000035"},
                                    QJsonArray{0, AF_INET, "c0000235"}, QJsonArray{3, AF_INET, "c0000235"}}));
    return QJsonObject{{"services", QJsonArray{NM, Resolved}}, {"objects", objects}};
}

QJsonObject without(QJsonObject w, const QString& service)
{
    QJsonArray services = w.value(QStringLiteral("services")).toArray();
    for (qsizetype i = services.size() - 1; i >= 0; --i)
        if (services.at(i).toString() == service)
            services.removeAt(i);
    w.insert(QStringLiteral("services"), services);
    return w;
}

QJsonObject changed(QJsonObject w, const QStringList& keys, const QJsonValue& value)
{
    QJsonObject objects = w.value(QStringLiteral("objects")).toObject();
    put(objects, keys, value);
    w.insert(QStringLiteral("objects"), objects);
    return w;
}

// The scripted services program; each show() replaces its world and returns once the bus has its signals.
class ScriptedServices {
public:
    ScriptedServices()
    {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            fwtest::execProgram({FW_BINARY_DIR "/bin/fwdaemon_scripted_bus_services"});
        }
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = fwtest::Child{m_pid, out[0]};
    }
    ~ScriptedServices()
    {
        close(m_input);
        fwtest::finish(m_output, nullptr); // it ends at the end of its input, giving up its names
    }

    void show(const QJsonObject& world)
    {
        const QByteArray line = QJsonDocument(world).toJson(QJsonDocument::Compact) + '\n';
        ASSERT_EQ(write(m_input, line.constData(), size_t(line.size())), line.size());
        ASSERT_EQ(fwtest::readLine(m_output), "ok");
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    fwtest::Child m_output;
};

// A copy: the source answers its state by value, so a reference into it would not outlive the statement.
FWDNetworkLink loopback(const FWDNetworkState& state)
{
    const FWDNetworkLink* link = state.linkNamed(QStringLiteral("lo"));
    EXPECT_TRUE(link) << "no loopback link";
    return link ? *link : FWDNetworkLink();
}

// Collects a source's change reports; waitFor() runs the event loop until a report of one of `kinds` came
// after the previous wait (ten seconds at most: a guard for a failure, not a pace).
class Changes {
public:
    explicit Changes(FWDNetworkSource& source)
    {
        source.addObserver([this](unsigned changes) {
            m_seen.append(changes);
            if (m_loop)
                m_loop->quit();
        });
    }
    bool waitFor(unsigned kinds)
    {
        bool late = false;
        while (!late && !arrived(kinds)) {
            QEventLoop loop;
            m_loop = &loop;
            QTimer::singleShot(10000, &loop, [&] {
                late = true;
                loop.quit();
            });
            loop.exec();
            m_loop = nullptr;
        }
        const bool found = arrived(kinds);
        m_mark = m_seen.size();
        return found;
    }
    int count(unsigned kinds) const
    {
        return int(std::count_if(m_seen.cbegin(), m_seen.cend(), [kinds](unsigned c) { return (c & kinds) != 0; }));
    }

private:
    bool arrived(unsigned kinds) const
    {
        return std::any_of(m_seen.cbegin() + m_mark, m_seen.cend(), [kinds](unsigned c) { return (c & kinds) != 0; });
    }
    QList<unsigned> m_seen;
    qsizetype m_mark = 0;
    QEventLoop* m_loop = nullptr;
};

void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

} // namespace

TEST(FWDSystemBusNetwork, AnAssociatedWifiLinkHasTheNetworksNameAndBaseStation)
{
    ScriptedServices services;
    services.show(world(100));
    FWDLinuxNetworkSource source;
    const FWDNetworkState state = source.state();
    if (state.links.isEmpty())
        GTEST_SKIP() << "rtnetlink is not available here";
    const FWDNetworkLink& link = loopback(state);
    EXPECT_TRUE(link.wireless);
    EXPECT_EQ(link.wifiSSID, QString::fromUtf8("Caf\xc3\xa9"));
    EXPECT_EQ(link.wifiBSSID, "a0b1c2d3e4f6");

    // Only Wi-Fi devices of NetworkManager count; nothing else becomes wireless.
    for (const FWDNetworkLink& other : state.links)
        EXPECT_EQ(other.wireless, other.name == QLatin1String("lo")) << other.name.toStdString();
}

TEST(FWDSystemBusNetwork, AnAssociationInProgressIsWirelessWithoutANameUntilItCompletes)
{
    ScriptedServices services;
    services.show(world(50, QStringLiteral("/"))); // configuring, no access point chosen yet
    auto source = std::make_shared<FWDLinuxNetworkSource>();
    Changes changes(*source);
    source->startWatching();
    if (source->state().links.isEmpty())
        GTEST_SKIP() << "rtnetlink is not available here";
    {
        const FWDNetworkLink& link = loopback(source->state());
        EXPECT_TRUE(link.wireless);
        EXPECT_EQ(link.wifiSSID, "");
        EXPECT_EQ(link.wifiBSSID, "");
    }

    // The access point is chosen, but the device is not associated yet: still no name.
    services.show(world(50));
    EXPECT_EQ(loopback(source->state()).wifiSSID, "");

    services.show(world(100));
    ASSERT_TRUE(changes.waitFor(FWDNetworkChangeWireless));
    const FWDNetworkLink& link = loopback(source->state());
    EXPECT_TRUE(link.wireless);
    EXPECT_EQ(link.wifiSSID, QString::fromUtf8("Caf\xc3\xa9"));
    EXPECT_EQ(link.wifiBSSID, "a0b1c2d3e4f6");

    // Leaving the network (deactivating) takes the name away again.
    services.show(world(110));
    ASSERT_TRUE(changes.waitFor(FWDNetworkChangeWireless));
    EXPECT_EQ(loopback(source->state()).wifiSSID, "");
}

TEST(FWDSystemBusNetwork, ReportsChangesOfTheAssociationAndOfResolvedsServersOnly)
{
    ScriptedServices services;
    services.show(world(100));
    auto source = std::make_shared<FWDLinuxNetworkSource>();
    Changes changes(*source);
    source->startWatching();

    // The signal strength changes all the time and is not reported; the base station is. Signals arrive in
    // order, so when the second is seen the first has been handled.
    services.show(changed(world(100), {StationPath, StationIface, QStringLiteral("Strength")}, typed("u", 40)));
    services.show(changed(world(100), {StationPath, StationIface, QStringLiteral("HwAddress")},
                          typed("s", "a0:b1:c2:d3:e4:f7")));
    ASSERT_TRUE(changes.waitFor(FWDNetworkChangeWireless));
    EXPECT_EQ(changes.count(FWDNetworkChangeWireless), 1);
    EXPECT_EQ(changes.count(FWDNetworkChangeDNS), 0);

    services.show(changed(world(100), {ResolvedPath, ResolvedIface, QStringLiteral("DNS")},
                          typed("a(iiay)", QJsonArray{QJsonArray{0, AF_INET, "c6336407"}})));
    ASSERT_TRUE(changes.waitFor(FWDNetworkChangeDNS));

    // NetworkManager going away is a change of the Wi-Fi state too.
    services.show(without(world(100), NM));
    EXPECT_TRUE(changes.waitFor(FWDNetworkChangeWireless));
}

TEST(FWDSystemBusNetwork, AnswersThatDoNotDecodeAreErrorsAndTheLinkStaysAsRtnetlinkSaysIt)
{
    struct Case {
        const char* what;
        QStringList keys;
        QJsonValue value;
        const char* error; // a part of the error text
    };
    const QList<Case> cases{
        {"name as text", {StationPath, StationIface, "Ssid"}, typed("s", "Cafe"), "network name"},
        {"name too long", {StationPath, StationIface, "Ssid"}, typed("ay", QString(QByteArray(33, 'a').toHex())), "33 bytes"},
        {"no name", {StationPath, StationIface, "Ssid"}, QJsonValue::Undefined, "no property Ssid"},
        {"base station not an address", {StationPath, StationIface, "HwAddress"}, typed("s", "a0:b1:c2:d3:e4:zz"), "not a hardware address"},
        {"base station too short", {StationPath, StationIface, "HwAddress"}, typed("s", "a0:b1:c2:d3:e4"), "not a hardware address"},
        {"base station as number", {StationPath, StationIface, "HwAddress"}, typed("u", 7), "base station address is uint"},
        {"no base station", {StationPath, StationIface, "HwAddress"}, QJsonValue::Undefined, "no property HwAddress"},
        {"device type as text", {WifiPath, DeviceIface, "DeviceType"}, typed("s", "wifi"), "DeviceType is QString"},
        {"no device state", {WifiPath, DeviceIface, "State"}, QJsonValue::Undefined, "no property State"},
        {"interface in a variant", {WifiPath, DeviceIface, "Interface"}, typed("v", typed("s", "lo")), "Interface is QDBusVariant"},
        {"access point as text", {WifiPath, WirelessIface, "ActiveAccessPoint"}, typed("s", StationPath), "ActiveAccessPoint is QString"},
        {"access point that is not there", {WifiPath, WirelessIface, "ActiveAccessPoint"},
         typed("o", "/org/freedesktop/NetworkManager/AccessPoint/9"), "UnknownObject"},
        {"devices as text", {ManagerPath, NM, "Devices"}, typed("as", QJsonArray{WifiPath}), "Devices is QStringList"},
        {"devices as one path", {ManagerPath, NM, "Devices"}, typed("o", WifiPath), "Devices is QDBusObjectPath"},
        {"device properties not a map", {WifiPath, DeviceIface}, typed("s", "lo"), "not D-Bus type a{sv}"},
    };
    ScriptedServices services;
    FWDSystemBusNetwork bus;
    FWDLinuxNetworkSource source;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services.show(changed(world(100), c.keys, c.value));
        QString error;
        EXPECT_FALSE(bus.wirelessDevices(&error));
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        const FWDNetworkState state = source.state();
        if (!state.links.isEmpty()) {
            EXPECT_FALSE(loopback(state).wireless);
            EXPECT_EQ(loopback(state).wifiSSID, "");
        }
    }

    // Names that are not UTF-8 still have a text; the base station is read in either case of letters.
    services.show(changed(changed(world(100), {StationPath, StationIface, "Ssid"}, typed("ay", "4361669e")),
                          {StationPath, StationIface, "HwAddress"}, typed("s", "a0:B1:c2:D3:e4:F6")));
    QString error;
    const auto devices = bus.wirelessDevices(&error);
    ASSERT_TRUE(devices) << error.toStdString();
    ASSERT_EQ(devices->size(), 1);
    EXPECT_EQ(devices->first().ssid, QString::fromLatin1("Caf\x9e"));
    EXPECT_EQ(devices->first().bssid, "a0b1c2d3e4f6");

    // Without NetworkManager nothing is wireless.
    services.show(without(world(100), NM));
    EXPECT_FALSE(bus.wirelessDevices(&error));
    if (const FWDNetworkState state = source.state(); !state.links.isEmpty()) {
        EXPECT_FALSE(loopback(state).wireless);
    }
}

TEST(FWDSystemBusNetwork, TheDNSServersBehindResolvedsStubReplaceIt)
{
    const QString stubFile = NS::Paths::resolve(QStringLiteral("/etc/resolv.conf"));
    const QString resolvedFile = NS::Paths::resolve(QStringLiteral("/run/systemd/resolve/resolv.conf"));
    const QByteArray stub = "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch corp.example\n";
    const QByteArray upstream = "nameserver 198.51.100.1\nnameserver 2001:db8::1\nsearch corp.example\n";
    const QJsonValue badServers = typed("a(iiay)", QJsonArray{QJsonArray{0, AF_INET, "20010db8000000000000000000000035"}});
    struct Case {
        const char* what;
        QByteArray etc;          // /etc/resolv.conf
        QByteArray run;          // resolved's own file; empty: none
        QJsonObject world;
        QStringList servers;
    };
    const QList<Case> cases{
        {"resolved answers", stub, upstream, world(), {"192.0.2.53", "2001:db8::35"}},
        {"resolved is not there: its file", stub, upstream, without(world(), Resolved), {"198.51.100.1", "2001:db8::1"}},
        {"resolved answers wrongly: its file", stub, upstream,
         changed(world(), {ResolvedPath, ResolvedIface, "DNS"}, badServers), {"198.51.100.1", "2001:db8::1"}},
        {"resolved's DNS of another type: its file", stub, upstream,
         changed(world(), {ResolvedPath, ResolvedIface, "DNS"}, typed("as", QJsonArray{"192.0.2.1"})),
         {"198.51.100.1", "2001:db8::1"}},
        {"neither: the stub stays", stub, {}, without(world(), Resolved), {"127.0.0.53"}},
        {"no stub: resolv.conf as it is", "nameserver 203.0.113.9\n", upstream, world(), {"203.0.113.9"}},
        {"the stub beside another server", "nameserver 203.0.113.9\nnameserver 127.0.0.53\n", {}, world(),
         {"203.0.113.9", "192.0.2.53", "2001:db8::35"}},
    };
    ScriptedServices services;
    FWDLinuxNetworkSource source;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(stubFile, c.etc);
        QFile::remove(resolvedFile);
        if (!c.run.isEmpty())
            writeFile(resolvedFile, c.run);
        services.show(c.world);
        const FWDNetworkState state = source.state();
        EXPECT_EQ(state.dnsServers, c.servers);
        if (c.etc == stub) {
            EXPECT_EQ(state.dnsDomain, "corp.example");
        }
    }

    // The daemon's "DNS servers" address set is made of them.
    writeFile(stubFile, stub);
    services.show(world());
    auto shared = std::make_shared<FWDLinuxNetworkSource>();
    FWDNetworkSource::setShared(shared);
    FWDLocalAddresses::reset();
    FWDLocalAddresses::updateAllAddresses();
    const auto server = FWIPAddress::addressFromDisplayString(QStringLiteral("192.0.2.53"));
    const auto stubAddress = FWIPAddress::addressFromDisplayString(QStringLiteral("127.0.0.53"));
    EXPECT_TRUE(FWDDNSServerAddresses()->containsAddress(server.get()));
    EXPECT_FALSE(FWDDNSServerAddresses()->containsAddress(stubAddress.get()));
    FWDLocalAddresses::reset();
    FWDNetworkSource::setShared(nullptr);
    QFile::remove(stubFile);
    QFile::remove(resolvedFile);
}

TEST(FWDSystemBusNetwork, SingleValuesDecodeOnlyWhenTheyAreWhatTheServicesDocument)
{
    QString error;
    EXPECT_EQ(FWDDecodeWifiSSID(QByteArray(), &error), QString());
    EXPECT_EQ(FWDDecodeWifiSSID(QByteArray(32, 'x'), &error), QString(32, QLatin1Char('x')));
    EXPECT_FALSE(FWDDecodeWifiSSID(QStringLiteral("x"), &error));
    EXPECT_FALSE(FWDDecodeWifiSSID(QVariant(), &error));
    EXPECT_EQ(FWDDecodeWifiBSSID(QStringLiteral("00:1A:2b:3C:4d:5E"), &error), "001a2b3c4d5e");
    for (const char* bad : {"", "00:1a:2b:3c:4d", "00:1a:2b:3c:4d:5e:6f", "001a2b3c4d5e", "0:1a:2b:3c:4d:5e0", "+1:1a:2b:3c:4d:5e"})
        EXPECT_FALSE(FWDDecodeWifiBSSID(QString::fromLatin1(bad), &error)) << bad;
    EXPECT_EQ(FWDDecodeResolverAddress(AF_INET, QByteArray::fromHex("c0000201"), &error), "192.0.2.1");
    EXPECT_EQ(FWDDecodeResolverAddress(AF_INET6, QByteArray::fromHex("fe800000000000000000000000000001"), &error), "fe80::1");
    EXPECT_FALSE(FWDDecodeResolverAddress(AF_INET, QByteArray(16, '\0'), &error));
    EXPECT_FALSE(FWDDecodeResolverAddress(AF_INET6, QByteArray(4, '\0'), &error));
    EXPECT_FALSE(FWDDecodeResolverAddress(AF_UNIX, QByteArray(4, '\0'), &error));
    EXPECT_TRUE(error.contains(QLatin1String("family")));
}
