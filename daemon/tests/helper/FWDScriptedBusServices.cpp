// A scripted stand-in for the system services the network source asks over the bus (NetworkManager,
// systemd-resolved), for tests on a private bus (DBUS_SYSTEM_BUS_ADDRESS). Each line on standard input is the
// whole world as JSON:
//
//   {"services": ["org.freedesktop.NetworkManager", ...],
//    "objects": {"/path": {"interface": {"Property": ["signature", value], ...}, ...}, ...}}
//
// A value is a pair of a D-Bus signature and its JSON value: "s", "u", "i", "b", "o" as themselves, "ay" as
// hexadecimal text, "ao" and "as" as lists, "a(iiay)" as a list of [index, family, "hex"], "v" as a nested pair.
// An interface given as a pair instead of an object answers GetAll with that value (a reply of the wrong shape).
// The program owns exactly the listed names, answers Properties.Get and GetAll from the objects, emits
// PropertiesChanged for every property that differs from the previous world, and then writes "ok" on standard
// output once the bus has everything it sent.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

struct ResolverServer {
    qint32 interfaceIndex = 0;
    qint32 family = 0;
    QByteArray address;
};
Q_DECLARE_METATYPE(ResolverServer)

QDBusArgument& operator<<(QDBusArgument& argument, const ResolverServer& server)
{
    argument.beginStructure();
    argument << server.interfaceIndex << server.family << server.address;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ResolverServer& server)
{
    argument.beginStructure();
    argument >> server.interfaceIndex >> server.family >> server.address;
    argument.endStructure();
    return argument;
}

namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

QVariant typed(const QJsonValue& pairValue)
{
    const QJsonArray pair = pairValue.toArray();
    const QString signature = pair.at(0).toString();
    const QJsonValue value = pair.at(1);
    if (signature == QLatin1String("s"))
        return value.toString();
    if (signature == QLatin1String("u"))
        return quint32(value.toDouble());
    if (signature == QLatin1String("i"))
        return qint32(value.toInt());
    if (signature == QLatin1String("b"))
        return value.toBool();
    if (signature == QLatin1String("o"))
        return QVariant::fromValue(QDBusObjectPath(value.toString()));
    if (signature == QLatin1String("ay"))
        return QByteArray::fromHex(value.toString().toLatin1());
    if (signature == QLatin1String("as"))
        return value.toVariant().toStringList();
    if (signature == QLatin1String("ao")) {
        QList<QDBusObjectPath> paths;
        for (const QJsonValue& path : value.toArray())
            paths.append(QDBusObjectPath(path.toString()));
        return QVariant::fromValue(paths);
    }
    if (signature == QLatin1String("a(iiay)")) {
        QList<ResolverServer> servers;
        for (const QJsonValue& entry : value.toArray()) {
            const QJsonArray fields = entry.toArray();
            servers.append({fields.at(0).toInt(), fields.at(1).toInt(), QByteArray::fromHex(fields.at(2).toString().toLatin1())});
        }
        return QVariant::fromValue(servers);
    }
    if (signature == QLatin1String("v"))
        return QVariant::fromValue(QDBusVariant(typed(value)));
    fprintf(stderr, "scripted bus services: unknown signature %s\n", qPrintable(signature));
    return {};
}

class Services : public QDBusVirtualObject {
public:
    explicit Services(QDBusConnection bus) : m_bus(std::move(bus)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        const QJsonValue object = m_objects.value(message.path());
        const QVariantList arguments = message.arguments();
        if (message.interface() != PropertiesInterface || arguments.isEmpty()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("not scripted")));
            return true;
        }
        if (!object.isObject()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                     QStringLiteral("no object %1").arg(message.path())));
            return true;
        }
        const QJsonValue interface = object.toObject().value(arguments.at(0).toString());
        if (message.member() == QLatin1String("GetAll")) {
            if (interface.isArray()) {
                connection.send(message.createReply(typed(interface)));
                return true;
            }
            QVariantMap all;
            const QJsonObject properties = interface.toObject();
            for (auto it = properties.begin(); it != properties.end(); ++it)
                all.insert(it.key(), typed(it.value()));
            connection.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        if (message.member() == QLatin1String("Get") && arguments.size() == 2) {
            const QJsonValue property = interface.toObject().value(arguments.at(1).toString());
            if (property.isUndefined()) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                         QStringLiteral("no property")));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(typed(property)))));
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("not scripted")));
        return true;
    }

    void apply(const QJsonObject& world)
    {
        const QJsonObject previous = m_objects;
        m_objects = world.value(QStringLiteral("objects")).toObject();

        QStringList wanted;
        for (const QJsonValue& name : world.value(QStringLiteral("services")).toArray())
            wanted.append(name.toString());
        for (const QString& name : std::as_const(m_owned))
            if (!wanted.contains(name))
                m_bus.unregisterService(name);
        for (const QString& name : wanted)
            if (!m_owned.contains(name) && !m_bus.registerService(name))
                fprintf(stderr, "scripted bus services: cannot own %s\n", qPrintable(name));
        m_owned = wanted;

        for (auto object = m_objects.begin(); object != m_objects.end(); ++object) {
            const QJsonObject interfaces = object.value().toObject();
            for (auto interface = interfaces.begin(); interface != interfaces.end(); ++interface) {
                if (!interface.value().isObject())
                    continue;
                const QJsonObject now = interface.value().toObject();
                const QJsonObject before =
                    previous.value(object.key()).toObject().value(interface.key()).toObject();
                QVariantMap changed;
                for (auto it = now.begin(); it != now.end(); ++it)
                    if (before.value(it.key()) != it.value())
                        changed.insert(it.key(), typed(it.value()));
                QStringList invalidated;
                for (auto it = before.begin(); it != before.end(); ++it)
                    if (!now.contains(it.key()))
                        invalidated.append(it.key());
                if (changed.isEmpty() && invalidated.isEmpty())
                    continue;
                QDBusMessage signal =
                    QDBusMessage::createSignal(object.key(), PropertiesInterface, QStringLiteral("PropertiesChanged"));
                signal << interface.key() << QVariant::fromValue(changed) << invalidated;
                m_bus.send(signal);
            }
        }
        // A round trip to the bus: everything sent before it has reached the bus when the answer comes.
        m_bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
    }

private:
    QDBusConnection m_bus;
    QJsonObject m_objects;
    QStringList m_owned;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<ResolverServer>();
    qDBusRegisterMetaType<QList<ResolverServer>>();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        fprintf(stderr, "scripted bus services: no bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Services services(bus);
    if (!bus.registerVirtualObject(QStringLiteral("/"), &services, QDBusConnection::SubPath)) {
        fprintf(stderr, "scripted bus services: cannot serve objects\n");
        return 1;
    }

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            application.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            QJsonParseError error;
            const QJsonDocument world = QJsonDocument::fromJson(line, &error);
            if (!world.isObject()) {
                fprintf(stderr, "scripted bus services: bad world: %s\n", qPrintable(error.errorString()));
                application.exit(2);
                return;
            }
            services.apply(world.object());
            fputs("ok\n", stdout);
            fflush(stdout);
        }
    });
    return application.exec();
}
