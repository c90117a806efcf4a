#include "FWNetworkTrigger.h"

#include "FWCodingSupport.h"
#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(FWNetworkTrigger, 0)
NS_PROPERTIES(FWNetworkTrigger,
              NS::toOne("networkSignature", &FWNetworkTrigger::networkSignature, &FWNetworkTrigger::setNetworkSignature),
              FWCoding::stringProperty<FWNetworkTrigger>("customName", &FWNetworkTrigger::customName,
                                                         &FWNetworkTrigger::setCustomName),
              NS::toOne("geographicLocationOrStatus", &FWNetworkTrigger::geographicLocationOrStatus,
                        &FWNetworkTrigger::setGeographicLocationOrStatus),
              NS::toOne("geographicLocation", &FWNetworkTrigger::geographicLocation)
                  .affectedBy({QStringLiteral("geographicLocationOrStatus")}),
              NS::toOne("geographicLocationStatus", &FWNetworkTrigger::geographicLocationStatus)
                  .affectedBy({QStringLiteral("geographicLocationOrStatus")}))

void FWNetworkTrigger::setNetworkSignature(const FWNetworkSignatureRef& networkSignature)
{
    setAndNotify(QStringLiteral("networkSignature"), m_networkSignature, networkSignature);
}

void FWNetworkTrigger::setCustomName(const QString& customName)
{
    setAndNotify(QStringLiteral("customName"), m_customName, customName);
}

void FWNetworkTrigger::checkLocationOrStatus(const NS::ObjectRef& value, bool decoding)
{
    if (!value || std::dynamic_pointer_cast<FWGeographicLocation>(value))
        return;
    auto fail = [decoding](const QString& reason) {
        if (decoding)
            FWCoding::raiseBadArchive(reason);
        NS::Exception::raise(NS::InvalidArgumentException, reason);
    };
    if (auto status = std::dynamic_pointer_cast<FWGeographicLocationStatus>(value)) {
        if (status->statusCode() == 1)
            fail(QStringLiteral("a network trigger stores a location, not the status \"available\""));
        return;
    }
    fail(QStringLiteral("geographicLocationOrStatus: expected a location or a status, found %1").arg(value->className()));
}

void FWNetworkTrigger::setGeographicLocationOrStatus(const NS::ObjectRef& locationOrStatus)
{
    checkLocationOrStatus(locationOrStatus, false);
    setAndNotify(QStringLiteral("geographicLocationOrStatus"), m_geographicLocationOrStatus, locationOrStatus);
}

void FWNetworkTrigger::setGeographicLocation(const FWGeographicLocationRef& location)
{
    setGeographicLocationOrStatus(location);
}

void FWNetworkTrigger::setGeographicLocationStatus(const FWGeographicLocationStatusRef& status)
{
    setGeographicLocationOrStatus(status);
}

FWGeographicLocationRef FWNetworkTrigger::geographicLocation() const
{
    return std::dynamic_pointer_cast<FWGeographicLocation>(m_geographicLocationOrStatus);
}

FWGeographicLocationStatusRef FWNetworkTrigger::geographicLocationStatus() const
{
    if (!m_geographicLocationOrStatus)
        return FWGeographicLocationStatus::notYetUpdatedStatus();
    if (geographicLocation())
        return FWGeographicLocationStatus::availableStatus();
    return std::dynamic_pointer_cast<FWGeographicLocationStatus>(m_geographicLocationOrStatus);
}

QString FWNetworkTrigger::defaultName() const
{
    const QString interfaceName = m_networkSignature ? m_networkSignature->interfaceName() : QString();
    if (interfaceName == QLatin1String("VPN"))
        return NS::format("%@: %@", interfaceName, FWCoding::fromString(m_networkSignature->domainName()));
    const QString ssid = m_networkSignature ? m_networkSignature->wifiSSID() : QString();
    if (!interfaceName.isEmpty() && !ssid.isEmpty())
        return NS::format("%@: %@", interfaceName, ssid);
    if (interfaceName.isEmpty())
        return QStringLiteral("<unknown>");
    return interfaceName;
}

QString FWNetworkTrigger::displayName() const
{
    return m_customName.isEmpty() ? defaultName() : m_customName;
}

bool FWNetworkTrigger::isEqual(const NS::Object* other) const
{
    if (!FWTrigger::isEqual(other))
        return false;
    if (other == this)
        return true;
    const auto* o = static_cast<const FWNetworkTrigger*>(other);
    return NS::isEqual(o->m_networkSignature, m_networkSignature) &&
           FWCoding::sameString(o->m_customName, m_customName) &&
           NS::isEqual(o->m_geographicLocationOrStatus, m_geographicLocationOrStatus);
}

NS::ObjectRef FWNetworkTrigger::copy() const
{
    auto copied = std::static_pointer_cast<FWNetworkTrigger>(FWTrigger::copy());
    copied->m_networkSignature =
        m_networkSignature ? std::static_pointer_cast<FWNetworkSignature>(m_networkSignature->copy()) : nullptr;
    copied->m_customName = m_customName;
    copied->m_geographicLocationOrStatus = m_geographicLocationOrStatus ? m_geographicLocationOrStatus->copy() : nullptr;
    return copied;
}

void FWNetworkTrigger::encodeWithCoder(NS::Coder& coder) const
{
    FWTrigger::encodeWithCoder(coder);
    if (coder.allowsKeyedCoding()) {
        coder.encodeObject(NS::wrap(m_networkSignature), QStringLiteral("networkSignature"));
        coder.encodeObject(FWCoding::fromString(m_customName), QStringLiteral("customName"));
        coder.encodeObject(NS::wrap(m_geographicLocationOrStatus), QStringLiteral("geographicLocationOrStatus"));
    } else {
        coder.encodeObject(NS::wrap(m_networkSignature));
        coder.encodeObject(FWCoding::fromString(m_customName));
        coder.encodeObject(NS::wrap(m_geographicLocationOrStatus));
    }
}

bool FWNetworkTrigger::initWithCoder(NS::Coder& coder)
{
    if (!FWTrigger::initWithCoder(coder))
        return false;
    QVariant locationOrStatus;
    if (coder.allowsKeyedCoding()) {
        m_networkSignature =
            FWCoding::toObject<FWNetworkSignature>(coder.decodeObject(QStringLiteral("networkSignature")), "networkSignature");
        m_customName = FWCoding::toString(coder.decodeObject(QStringLiteral("customName")), "customName");
        for (const char* key : {"geographicLocationOrStatus", "geographicLocation", "geographicLocationStatus"}) {
            locationOrStatus = coder.decodeObject(QLatin1String(key));
            if (locationOrStatus.isValid())
                break;
        }
    } else {
        m_networkSignature = FWCoding::toObject<FWNetworkSignature>(coder.decodeObject(), "networkSignature");
        m_customName = FWCoding::toString(coder.decodeObject(), "customName");
        locationOrStatus = coder.decodeObject();
    }
    NS::ObjectRef object = FWCoding::toObject<NS::Object>(locationOrStatus, "geographicLocationOrStatus");
    // A stored "available" status has no location behind it; readers of the trigger rely on one, so it reads
    // as nothing stored (status "not yet updated").
    if (auto status = std::dynamic_pointer_cast<FWGeographicLocationStatus>(object); status && status->statusCode() == 1) {
        FWCoding::logLine(QStringLiteral("FWNetworkTrigger initWithCoder: stored status \"available\" without a location "
                                         "read as no location"));
        object.reset();
    }
    checkLocationOrStatus(object, true);
    m_geographicLocationOrStatus = object;
    return true;
}
