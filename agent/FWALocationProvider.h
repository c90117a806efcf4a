#pragma once
// Where the agent's position fixes come from. The location updater talks only to this interface: on a real
// system GeoClue over the system D-Bus stands behind it, in tests a scripted provider.
//
// The provider reports to its delegate on the main thread: each fix while updating, failures (error codes
// below) and changes of the authorization. A fix carries the platform's accuracies in metres; a negative
// vertical accuracy means that the altitude is unknown. Reverse geocoding answers a placemark's address
// dictionary, or nothing when no placemark was found.

#include "foundation/Date.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

struct FWALocationFix {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = -1;
    double verticalAccuracy = -1;
    NS::Date timestamp;
};

// The authorization states of the platform's location framework.
enum FWALocationAuthorizationStatus : qint32 {
    FWALocationAuthorizationNotDetermined = 0,
    FWALocationAuthorizationRestricted = 1,
    FWALocationAuthorizationDenied = 2,
    FWALocationAuthorizationAuthorized = 3,
};

// Error codes of the location error domain.
enum FWALocationError : qint32 {
    FWALocationErrorLocationUnknown = 0, // no fix yet; locating goes on
    FWALocationErrorDenied = 1,
    FWALocationErrorNetwork = 2,
};

// The fix that a GeoClue location's properties (Latitude, Longitude, Accuracy, Altitude, Timestamp)
// describe, or nothing when they are missing, not finite or out of range. Without a time stamp the fix is
// taken as made now; an unknown altitude gives a negative vertical accuracy.
std::optional<FWALocationFix> FWALocationFixFromGeoClue(const QVariantMap& properties);

class FWALocationProviderDelegate {
public:
    virtual ~FWALocationProviderDelegate() = default;
    virtual void locationProviderDidUpdateLocation(const FWALocationFix& fix) = 0;
    virtual void locationProviderDidFailWithError(qint32 code) = 0;
    virtual void locationProviderDidChangeAuthorizationStatus(qint32 status) = 0;
};

class FWALocationProvider {
public:
    virtual ~FWALocationProvider() = default;

    // Whether the system offers locating at all (false: switched off or not installed).
    virtual bool locationServicesEnabled() = 0;
    virtual qint32 authorizationStatus() = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    virtual void reverseGeocodeLocation(const FWALocationFix& fix,
                                        std::function<void(const std::optional<QVariantMap>& placemark)> done) = 0;

    void setDelegate(FWALocationProviderDelegate* delegate) { m_delegate = delegate; }
    FWALocationProviderDelegate* delegate() const { return m_delegate; }

    // GeoClue on the system bus; a provider that reports the service as off when the bus or GeoClue is
    // missing (and logs so once).
    static std::shared_ptr<FWALocationProvider> makeSystemProvider();

private:
    FWALocationProviderDelegate* m_delegate = nullptr;
};
