#include "FWLogindConsoleUserSource.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString SeatPath = QStringLiteral("/org/freedesktop/login1/seat/seat0");
const QString SeatInterface = QStringLiteral("org.freedesktop.login1.Seat");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int CallTimeoutMs = 2000;

QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, path, interface, method);
    message.setArguments(args);
    return QDBusConnection::systemBus().call(message, QDBus::Block, CallTimeoutMs);
}

// The value of a Properties.Get reply.
QVariant propertyValue(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

std::optional<quint32> primaryGroupOf(quint32 uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return quint32(found->pw_gid);
}

} // namespace

// Receives the bus signals; any of them makes the source look again.
class FWLogindSignalReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void()> onSignal;
public slots:
    void busSignal()
    {
        if (onSignal)
            onSignal();
    }
};

// Receives the manager's PrepareForSleep signal.
class FWLogindSleepReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void(bool)> onSignal;
public slots:
    void prepareForSleep(bool sleeping)
    {
        if (onSignal)
            onSignal(sleeping);
    }
};

struct FWLogindSleepWatch::Private {
    std::unique_ptr<FWLogindSleepReceiver> receiver;
};

FWLogindSleepWatch::FWLogindSleepWatch() : d(std::make_unique<Private>()) {}

FWLogindSleepWatch::~FWLogindSleepWatch() { stop(); }

bool FWLogindSleepWatch::start(std::function<void(bool sleeping)> announced)
{
    stop();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    d->receiver = std::make_unique<FWLogindSleepReceiver>();
    d->receiver->onSignal = std::move(announced);
    if (!bus.connect(Service, ManagerPath, ManagerInterface, QStringLiteral("PrepareForSleep"), d->receiver.get(),
                     SLOT(prepareForSleep(bool)))) {
        d->receiver.reset();
        return false;
    }
    return true;
}

void FWLogindSleepWatch::stop()
{
    if (!d->receiver)
        return;
    QDBusConnection::systemBus().disconnect(Service, ManagerPath, ManagerInterface, QStringLiteral("PrepareForSleep"),
                                            d->receiver.get(), SLOT(prepareForSleep(bool)));
    d->receiver.reset();
}

struct FWLogindConsoleUserSource::Private {
    std::unique_ptr<FWLogindSignalReceiver> receiver;
    std::function<void()> changed;
    std::optional<FWConsoleUser> lastReported;
};

FWLogindConsoleUserSource::FWLogindConsoleUserSource() : d(std::make_unique<Private>()) {}

FWLogindConsoleUserSource::~FWLogindConsoleUserSource() { stop(); }

std::shared_ptr<FWLogindConsoleUserSource> FWLogindConsoleUserSource::connectToSystemBus()
{
    if (!QDBusConnection::systemBus().isConnected())
        return nullptr;
    // Any answer of the manager (logind is started on demand) shows it is there.
    const QDBusMessage reply = call(ManagerPath, PropertiesInterface, QStringLiteral("Get"),
                                    {ManagerInterface, QStringLiteral("NAutoVTs")});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return nullptr;
    return std::make_shared<FWLogindConsoleUserSource>();
}

bool FWLogindConsoleUserSource::start(std::function<void()> changed)
{
    stop();
    d->changed = std::move(changed);
    d->receiver = std::make_unique<FWLogindSignalReceiver>();
    d->lastReported = consoleUser();
    d->receiver->onSignal = [this] {
        const std::optional<FWConsoleUser> now = consoleUser();
        if (now == d->lastReported)
            return;
        d->lastReported = now;
        if (d->changed)
            d->changed();
    };
    QDBusConnection bus = QDBusConnection::systemBus();
    const bool seat = bus.connect(Service, SeatPath, PropertiesInterface, QStringLiteral("PropertiesChanged"),
                                  d->receiver.get(), SLOT(busSignal()));
    const bool added = bus.connect(Service, ManagerPath, ManagerInterface, QStringLiteral("SessionNew"),
                                   d->receiver.get(), SLOT(busSignal()));
    const bool removed = bus.connect(Service, ManagerPath, ManagerInterface, QStringLiteral("SessionRemoved"),
                                     d->receiver.get(), SLOT(busSignal()));
    if (!(seat && added && removed)) {
        stop();
        return false;
    }
    return true;
}

void FWLogindConsoleUserSource::stop()
{
    if (d->receiver) {
        QDBusConnection bus = QDBusConnection::systemBus();
        bus.disconnect(Service, SeatPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), d->receiver.get(),
                       SLOT(busSignal()));
        bus.disconnect(Service, ManagerPath, ManagerInterface, QStringLiteral("SessionNew"), d->receiver.get(),
                       SLOT(busSignal()));
        bus.disconnect(Service, ManagerPath, ManagerInterface, QStringLiteral("SessionRemoved"), d->receiver.get(),
                       SLOT(busSignal()));
        d->receiver.reset();
    }
    d->changed = nullptr;
}

std::optional<FWConsoleUser> FWLogindConsoleUserSource::consoleUser()
{
    const QVariant active = propertyValue(
        call(SeatPath, PropertiesInterface, QStringLiteral("Get"), {SeatInterface, QStringLiteral("ActiveSession")}));
    if (!active.canConvert<QDBusArgument>())
        return std::nullopt;
    QString sessionID;
    QDBusObjectPath sessionPath;
    {
        const QDBusArgument argument = active.value<QDBusArgument>();
        argument.beginStructure();
        argument >> sessionID >> sessionPath;
        argument.endStructure();
    }
    if (sessionID.isEmpty() || sessionPath.path().isEmpty() || sessionPath.path() == QLatin1String("/"))
        return std::nullopt;

    const QDBusMessage reply = call(sessionPath.path(), PropertiesInterface, QStringLiteral("GetAll"), {SessionInterface});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
    if (!properties.value(QStringLiteral("Active")).toBool())
        return std::nullopt;
    quint32 uid = 0;
    {
        const QDBusArgument user = properties.value(QStringLiteral("User")).value<QDBusArgument>();
        QDBusObjectPath userPath;
        user.beginStructure();
        user >> uid >> userPath;
        user.endStructure();
    }
    const QString sessionClass = properties.value(QStringLiteral("Class")).toString();
    const QString type = properties.value(QStringLiteral("Type")).toString();
    const bool graphical = type == QLatin1String("x11") || type == QLatin1String("wayland") || type == QLatin1String("mir");
    FWConsoleUser user;
    user.uid = uid;
    user.gid = primaryGroupOf(uid).value_or(uid);
    if (sessionClass == QLatin1String("greeter")) {
        user.name = FWLoginWindowUserName;
        return user;
    }
    if (sessionClass != QLatin1String("user") || !graphical)
        return std::nullopt;
    user.name = properties.value(QStringLiteral("Name")).toString();
    if (user.name.isEmpty())
        return std::nullopt;
    return user;
}

#include "FWLogindConsoleUserSource.moc"
