#include "FWGeographicLocation.h"

#include "FWCodingSupport.h"
#include "foundation/Format.h"
#include "foundation/Values.h"

#include <functional>

NS_DEFINE_CLASS(FWGeographicLocation, 0)

FWGeographicLocation::FWGeographicLocation(double latitude, double longitude, double altitude,
                                           double horizontalAccuracy, double verticalAccuracy,
                                           std::optional<NS::Date> timestamp, std::optional<QVariantMap> placemark)
    : m_latitude(latitude), m_longitude(longitude), m_altitude(altitude), m_horizontalAccuracy(horizontalAccuracy),
      m_verticalAccuracy(verticalAccuracy), m_timestamp(std::move(timestamp)), m_placemark(std::move(placemark))
{
}

FWGeographicLocationRef FWGeographicLocation::initWithLatitude(double latitude, double longitude, double altitude,
                                                               double horizontalAccuracy, double verticalAccuracy,
                                                               const std::optional<NS::Date>& timestamp,
                                                               const std::optional<QVariantMap>& placemark)
{
    return NS::make<FWGeographicLocation>(latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy,
                                          timestamp, placemark);
}

FWGeographicLocationRef FWGeographicLocation::locationByUpdatingPlacemark(const std::optional<QVariantMap>& placemark) const
{
    return initWithLatitude(m_latitude, m_longitude, m_altitude, m_horizontalAccuracy, m_verticalAccuracy,
                            m_timestamp, placemark);
}

bool FWGeographicLocation::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    const auto* o = static_cast<const FWGeographicLocation*>(other);
    if (!(o->m_latitude == m_latitude && o->m_longitude == m_longitude && o->m_altitude == m_altitude &&
          o->m_horizontalAccuracy == m_horizontalAccuracy && o->m_verticalAccuracy == m_verticalAccuracy))
        return false;
    if (o->m_timestamp != m_timestamp)
        return false;
    if (o->m_placemark.has_value() != m_placemark.has_value())
        return false;
    return !m_placemark || NS::isEqualValue(*o->m_placemark, *m_placemark);
}

size_t FWGeographicLocation::hash() const
{
    // Adding 0.0 turns -0.0 into 0.0, which compares equal to it.
    std::hash<double> h;
    return h(m_latitude + 0.0) * 31 + h(m_longitude + 0.0);
}

NS::ObjectRef FWGeographicLocation::copy() const { return std::const_pointer_cast<NS::Object>(self()); }

QString FWGeographicLocation::description() const
{
    return NS::format("FWGeographicLocation(%p): lat=%lf long=%lf alt=%lf accuracy=%lf/%lf time=%@ placemark=%@",
                      this, m_latitude, m_longitude, m_altitude, m_horizontalAccuracy, m_verticalAccuracy,
                      FWCoding::fromDate(m_timestamp), m_placemark ? QVariant(*m_placemark) : QVariant());
}

void FWGeographicLocation::encodeWithCoder(NS::Coder& coder) const
{
    FWDistributedObject::encodeWithCoder(coder);
    const QVariant placemark = m_placemark ? QVariant(*m_placemark) : QVariant();
    if (coder.allowsKeyedCoding()) {
        coder.encodeDouble(m_latitude, QStringLiteral("latitude"));
        coder.encodeDouble(m_longitude, QStringLiteral("longitude"));
        coder.encodeDouble(m_altitude, QStringLiteral("altitude"));
        coder.encodeDouble(m_horizontalAccuracy, QStringLiteral("horizontalAccuracy"));
        coder.encodeDouble(m_verticalAccuracy, QStringLiteral("verticalAccuracy"));
        coder.encodeObject(FWCoding::fromDate(m_timestamp), QStringLiteral("timestamp"));
        coder.encodeObject(placemark, QStringLiteral("placemark"));
    } else {
        coder.encodeDouble(m_latitude);
        coder.encodeDouble(m_longitude);
        coder.encodeDouble(m_altitude);
        coder.encodeDouble(m_horizontalAccuracy);
        coder.encodeDouble(m_verticalAccuracy);
        coder.encodeObject(FWCoding::fromDate(m_timestamp));
        coder.encodeObject(placemark);
    }
}

bool FWGeographicLocation::initWithCoder(NS::Coder& coder)
{
    // Decoding errors are not caught here: they reach the caller of the decoder.
    if (!FWDistributedObject::initWithCoder(coder))
        return false;
    if (coder.allowsKeyedCoding()) {
        m_latitude = coder.decodeDouble(QStringLiteral("latitude"));
        m_longitude = coder.decodeDouble(QStringLiteral("longitude"));
        m_altitude = coder.decodeDouble(QStringLiteral("altitude"));
        m_horizontalAccuracy = coder.decodeDouble(QStringLiteral("horizontalAccuracy"));
        m_verticalAccuracy = coder.decodeDouble(QStringLiteral("verticalAccuracy"));
        m_timestamp = FWCoding::toDate(coder.decodeObject(QStringLiteral("timestamp")), "timestamp");
        m_placemark = FWCoding::toPropertyListDictionary(coder.decodeObject(QStringLiteral("placemark")), "placemark");
    } else {
        m_latitude = coder.decodeDouble();
        m_longitude = coder.decodeDouble();
        m_altitude = coder.decodeDouble();
        m_horizontalAccuracy = coder.decodeDouble();
        m_verticalAccuracy = coder.decodeDouble();
        m_timestamp = FWCoding::toDate(coder.decodeObject(), "timestamp");
        m_placemark = FWCoding::toPropertyListDictionary(coder.decodeObject(), "placemark");
    }
    return true;
}
