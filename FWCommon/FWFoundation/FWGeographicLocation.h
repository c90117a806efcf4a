#pragma once
// One recorded position fix of a network with its reverse-geocoded placemark. An immutable value.

#include "FWDistributedObject.h"

#include "foundation/Date.h"

#include <QVariantMap>
#include <optional>

class FWGeographicLocation : public FWDistributedObject {
    NS_OBJECT(FWGeographicLocation, FWDistributedObject)
public:
    FWGeographicLocation() = default;
    FWGeographicLocation(double latitude, double longitude, double altitude, double horizontalAccuracy,
                         double verticalAccuracy, std::optional<NS::Date> timestamp,
                         std::optional<QVariantMap> placemark);
    static NS::Ref<FWGeographicLocation> initWithLatitude(double latitude, double longitude, double altitude,
                                                          double horizontalAccuracy, double verticalAccuracy,
                                                          const std::optional<NS::Date>& timestamp,
                                                          const std::optional<QVariantMap>& placemark);

    // A new location with the same numbers and time stamp and the given placemark.
    NS::Ref<FWGeographicLocation> locationByUpdatingPlacemark(const std::optional<QVariantMap>& placemark) const;

    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    double altitude() const { return m_altitude; }
    double horizontalAccuracy() const { return m_horizontalAccuracy; }
    double verticalAccuracy() const { return m_verticalAccuracy; }
    std::optional<NS::Date> timestamp() const { return m_timestamp; }
    std::optional<QVariantMap> placemark() const { return m_placemark; }

    // The five numbers equal (a NaN equals nothing), time stamps and placemarks both nil or equal.
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    NS::ObjectRef copy() const override; // the same object
    QString description() const override;

    // Keyed: doubles "latitude", "longitude", "altitude", "horizontalAccuracy", "verticalAccuracy", objects
    // "timestamp", "placemark". Sequential: the five doubles, then the two objects.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    double m_latitude = 0;
    double m_longitude = 0;
    double m_altitude = 0;
    double m_horizontalAccuracy = 0;
    double m_verticalAccuracy = 0;
    std::optional<NS::Date> m_timestamp;
    std::optional<QVariantMap> m_placemark;
};

using FWGeographicLocationRef = NS::Ref<FWGeographicLocation>;
