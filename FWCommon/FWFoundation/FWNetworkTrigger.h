#pragma once
// The trigger that fires when the computer joins the network whose signature it holds. It records where that
// network is: a geographic location, or the status of the attempt to find one (never the status
// "available": a trigger with a location stores the location itself).
//
// Observers of geographicLocation and geographicLocationStatus are told when geographicLocationOrStatus
// changes.

#include "FWGeographicLocation.h"
#include "FWGeographicLocationStatus.h"
#include "FWNetworkSignature.h"
#include "FWTrigger.h"

class FWNetworkTrigger : public FWTrigger {
    NS_OBJECT(FWNetworkTrigger, FWTrigger)
public:
    FWNetworkTrigger() = default;

    FWNetworkSignatureRef networkSignature() const { return m_networkSignature; }
    void setNetworkSignature(const FWNetworkSignatureRef& networkSignature);
    QString customName() const { return m_customName; }
    void setCustomName(const QString& customName);
    // An FWGeographicLocation, an FWGeographicLocationStatus or nil. Anything else, or a status with code 1,
    // raises NSInvalidArgumentException and stores nothing.
    NS::ObjectRef geographicLocationOrStatus() const { return m_geographicLocationOrStatus; }
    void setGeographicLocationOrStatus(const NS::ObjectRef& locationOrStatus);

    // Stores the location (or nil).
    void setGeographicLocation(const FWGeographicLocationRef& location);
    // Stores the status (or nil); a status with code 1 raises NSInvalidArgumentException.
    void setGeographicLocationStatus(const FWGeographicLocationStatusRef& status);
    // The stored location, else nil.
    FWGeographicLocationRef geographicLocation() const;
    // Code 2 when nothing is stored, code 1 when a location is stored, else the stored status.
    FWGeographicLocationStatusRef geographicLocationStatus() const;

    // "VPN: <domain>", "<interface>: <SSID>", "<unknown>" without an interface name, else the interface name.
    QString defaultName() const;
    // The custom name when it is not empty, else the default name.
    QString displayName() const;

    bool isEqual(const NS::Object* other) const override;
    NS::ObjectRef copy() const override;

    // Keyed: objects "networkSignature", "customName", "geographicLocationOrStatus" (read from the older keys
    // "geographicLocation", then "geographicLocationStatus", when missing). Sequential: the three objects.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    static void checkLocationOrStatus(const NS::ObjectRef& value, bool decoding);

    FWNetworkSignatureRef m_networkSignature;
    QString m_customName;
    NS::ObjectRef m_geographicLocationOrStatus;
};

using FWNetworkTriggerRef = NS::Ref<FWNetworkTrigger>;
