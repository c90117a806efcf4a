#include "FWALocationProvider.h"

#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>

#include <cmath>

namespace {

const QString GeoClueService = QStringLiteral("org.freedesktop.GeoClue2");
const QString GeoClueManagerPath = QStringLiteral("/org/freedesktop/GeoClue2/Manager");
const QString GeoClueManagerInterface = QStringLiteral("org.freedesktop.GeoClue2.Manager");
const QString GeoClueClientInterface = QStringLiteral("org.freedesktop.GeoClue2.Client");
const QString GeoClueLocationInterface = QStringLiteral("org.freedesktop.GeoClue2.Location");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The accuracy levels of GeoClue: 8 is the most exact (street level is 6).
constexpr quint32 GeoClueAccuracyExact = 8;
constexpr int CallTimeoutMilliseconds = 5000;

void providerLog(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

} // namespace

// A GeoClue client of the system bus. Its answers are another process's data: a location whose numbers are
// not finite or out of range is dropped.
class FWAGeoClueLocationProvider final : public QObject, public FWALocationProvider {
    Q_OBJECT
public:
    FWAGeoClueLocationProvider() : m_bus(QDBusConnection::systemBus()) {}

    bool locationServicesEnabled() override
    {
        if (!m_bus.isConnected()) {
            logMissingOnce(QStringLiteral("no system bus"));
            return false;
        }
        // GeoClue answers the accuracy it may give; 0 means locating is switched off.
        QDBusMessage get = QDBusMessage::createMethodCall(GeoClueService, GeoClueManagerPath, PropertiesInterface,
                                                          QStringLiteral("Get"));
        get << GeoClueManagerInterface << QStringLiteral("AvailableAccuracyLevel");
        const QDBusMessage reply = m_bus.call(get, QDBus::Block, CallTimeoutMilliseconds);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            logMissingOnce(reply.errorMessage());
            return false;
        }
        const QVariant level = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
        return level.canConvert<quint32>() && level.toUInt() > 0;
    }

    qint32 authorizationStatus() override { return m_authorization; }

    void startUpdatingLocation() override
    {
        if (!ensureClient())
            return;
        QDBusInterface client(GeoClueService, m_clientPath, GeoClueClientInterface, m_bus);
        client.setTimeout(CallTimeoutMilliseconds);
        const QDBusMessage reply = client.call(QStringLiteral("Start"));
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const bool denied = reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
            providerLog(QStringLiteral("Locating could not start: %1").arg(reply.errorMessage()));
            if (denied && m_authorization != FWALocationAuthorizationDenied) {
                m_authorization = FWALocationAuthorizationDenied;
                report([](FWALocationProviderDelegate& d) {
                    d.locationProviderDidChangeAuthorizationStatus(FWALocationAuthorizationDenied);
                });
            }
            report([denied](FWALocationProviderDelegate& d) {
                d.locationProviderDidFailWithError(denied ? FWALocationErrorDenied : FWALocationErrorNetwork);
            });
            return;
        }
        m_running = true;
    }

    void stopUpdatingLocation() override
    {
        if (!m_running || m_clientPath.isEmpty())
            return;
        m_running = false;
        QDBusInterface client(GeoClueService, m_clientPath, GeoClueClientInterface, m_bus);
        client.setTimeout(CallTimeoutMilliseconds);
        client.call(QStringLiteral("Stop"));
    }

    void reverseGeocodeLocation(const FWALocationFix&,
                                std::function<void(const std::optional<QVariantMap>&)> done) override
    {
        // GeoClue has no reverse geocoding: the location is kept without a placemark.
        NS::DispatchQueue::main()->async([done = std::move(done)] { done(std::nullopt); });
    }

public slots:
    void locationUpdated(const QDBusObjectPath&, const QDBusObjectPath& newPath)
    {
        if (!m_running)
            return;
        if (const auto fix = readLocation(newPath.path()))
            report([fix = *fix](FWALocationProviderDelegate& d) { d.locationProviderDidUpdateLocation(fix); });
    }

private:
    void logMissingOnce(const QString& why)
    {
        if (m_loggedMissing)
            return;
        m_loggedMissing = true;
        providerLog(QStringLiteral("Location services are not available (GeoClue: %1)").arg(why));
    }

    template <class F> void report(F call)
    {
        if (auto* d = delegate())
            call(*d);
    }

    bool ensureClient()
    {
        if (!m_clientPath.isEmpty())
            return true;
        QDBusInterface manager(GeoClueService, GeoClueManagerPath, GeoClueManagerInterface, m_bus);
        manager.setTimeout(CallTimeoutMilliseconds);
        const QDBusReply<QDBusObjectPath> client = manager.call(QStringLiteral("GetClient"));
        if (!client.isValid()) {
            providerLog(QStringLiteral("GeoClue gave no client: %1").arg(client.error().message()));
            report([](FWALocationProviderDelegate& d) { d.locationProviderDidFailWithError(FWALocationErrorNetwork); });
            return false;
        }
        const QString path = client.value().path();
        const auto set = [&](const QString& name, const QVariant& value) {
            QDBusMessage message =
                QDBusMessage::createMethodCall(GeoClueService, path, PropertiesInterface, QStringLiteral("Set"));
            message << GeoClueClientInterface << name << QVariant::fromValue(QDBusVariant(value));
            m_bus.call(message, QDBus::Block, CallTimeoutMilliseconds);
        };
        set(QStringLiteral("DesktopId"), QStringLiteral("ferrowall-agent"));
        set(QStringLiteral("RequestedAccuracyLevel"), QVariant::fromValue(GeoClueAccuracyExact));
        set(QStringLiteral("DistanceThreshold"), QVariant::fromValue(quint32(0)));
        m_bus.connect(GeoClueService, path, GeoClueClientInterface, QStringLiteral("LocationUpdated"), this,
                      SLOT(locationUpdated(QDBusObjectPath, QDBusObjectPath)));
        m_clientPath = path;
        return true;
    }

    std::optional<FWALocationFix> readLocation(const QString& path)
    {
        QDBusMessage getAll =
            QDBusMessage::createMethodCall(GeoClueService, path, PropertiesInterface, QStringLiteral("GetAll"));
        getAll << GeoClueLocationInterface;
        const QDBusMessage reply = m_bus.call(getAll, QDBus::Block, CallTimeoutMilliseconds);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return FWALocationFixFromGeoClue(qdbus_cast<QVariantMap>(reply.arguments().constFirst()));
    }

    QDBusConnection m_bus;
    QString m_clientPath;
    bool m_running = false;
    bool m_loggedMissing = false;
    qint32 m_authorization = FWALocationAuthorizationNotDetermined;
};

std::optional<FWALocationFix> FWALocationFixFromGeoClue(const QVariantMap& properties)
{
    const auto number = [&](const char* key) -> std::optional<double> {
        const QVariant value = properties.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::Double)
            return std::nullopt;
        const double d = value.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    };
    const auto latitude = number("Latitude");
    const auto longitude = number("Longitude");
    const auto accuracy = number("Accuracy");
    if (!latitude || !longitude || !accuracy || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180 ||
        *accuracy < 0)
        return std::nullopt;
    FWALocationFix fix;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    fix.horizontalAccuracy = *accuracy;
    // GeoClue marks an unknown altitude with the lowest double; it has no vertical accuracy of its own.
    const auto altitude = number("Altitude");
    if (altitude && *altitude > -1e10 && *altitude < 1e6) {
        fix.altitude = *altitude;
        fix.verticalAccuracy = *accuracy;
    }
    fix.timestamp = NS::Date::now();
    const QVariant stamp = properties.value(QStringLiteral("Timestamp"));
    if (stamp.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = stamp.value<QDBusArgument>();
        if (argument.currentSignature() == QStringLiteral("(tt)")) {
            quint64 seconds = 0, microseconds = 0;
            argument.beginStructure();
            argument >> seconds >> microseconds;
            argument.endStructure();
            const double since1970 = double(seconds) + double(microseconds % 1000000) / 1e6;
            const NS::Date date = NS::Date::dateWithTimeIntervalSince1970(since1970);
            if (NS::Date::isValidTimeInterval(date.timeIntervalSinceReferenceDate()))
                fix.timestamp = date;
        }
    }
    return fix;
}

std::shared_ptr<FWALocationProvider> FWALocationProvider::makeSystemProvider()
{
    return std::make_shared<FWAGeoClueLocationProvider>();
}

#include "FWALocationProvider.moc"
