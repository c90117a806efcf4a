#include "FWGeographicLocationStatus.h"

#include "FWCodingSupport.h"
#include "foundation/Format.h"

#include <functional>
#include <unistd.h>

NS_DEFINE_CLASS(FWGeographicLocationStatus, 0)

FWGeographicLocationStatus::FWGeographicLocationStatus(qint32 statusCode, qint32 updateRequesterUserID)
    : m_statusCode(statusCode)
{
    if (statusCode == 3 || statusCode == 4) {
        m_updateRequesterUserID = updateRequesterUserID;
        m_updateRequestDate = NS::Date::now();
    }
}

FWGeographicLocationStatusRef FWGeographicLocationStatus::initWithStatusCode(qint32 statusCode,
                                                                             qint32 updateRequesterUserID)
{
    return NS::make<FWGeographicLocationStatus>(statusCode, updateRequesterUserID);
}

FWGeographicLocationStatusRef FWGeographicLocationStatus::statusWithCode(qint32 statusCode)
{
    return initWithStatusCode(statusCode, 0);
}

FWGeographicLocationStatusRef FWGeographicLocationStatus::unknownStatus() { return statusWithCode(0); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::availableStatus() { return statusWithCode(1); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::notYetUpdatedStatus() { return statusWithCode(2); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::updateRequestedStatus()
{
    return initWithStatusCode(3, qint32(getuid()));
}
FWGeographicLocationStatusRef FWGeographicLocationStatus::isUpdatingStatus() { return statusWithCode(4); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::featureDisabledStatus() { return statusWithCode(5); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::locationServicesDisabledStatus() { return statusWithCode(6); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::locationServicesDeniedStatus() { return statusWithCode(7); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::updateTimeoutStatus() { return statusWithCode(8); }
FWGeographicLocationStatusRef FWGeographicLocationStatus::updateFailedStatus() { return statusWithCode(9); }

FWGeographicLocationStatusRef FWGeographicLocationStatus::statusBySettingCode(qint32 statusCode) const
{
    return initWithStatusCode(statusCode, m_updateRequesterUserID);
}

bool FWGeographicLocationStatus::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    const auto* o = static_cast<const FWGeographicLocationStatus*>(other);
    return o->m_statusCode == m_statusCode && o->m_updateRequesterUserID == m_updateRequesterUserID &&
           o->m_updateRequestDate == m_updateRequestDate;
}

size_t FWGeographicLocationStatus::hash() const
{
    const size_t dateHash =
        m_updateRequestDate ? std::hash<double>()(m_updateRequestDate->timeIntervalSinceReferenceDate()) : 0;
    return (size_t(quint32(m_updateRequesterUserID)) << 16) ^ size_t(quint32(m_statusCode)) ^ dateHash;
}

NS::ObjectRef FWGeographicLocationStatus::copy() const
{
    auto copied = NS::make<FWGeographicLocationStatus>();
    copied->m_statusCode = m_statusCode;
    copied->m_updateRequesterUserID = m_updateRequesterUserID;
    copied->m_updateRequestDate = m_updateRequestDate;
    return copied;
}

QString FWGeographicLocationStatus::description() const
{
    return NS::format("<%@ %p statusCode: %i, updateRequesterUserID: %i, updateRequestDate: %@>", className(), this,
                      m_statusCode, m_updateRequesterUserID, FWCoding::fromDate(m_updateRequestDate));
}

void FWGeographicLocationStatus::encodeWithCoder(NS::Coder& coder) const
{
    // The base class is not called: it codes nothing. A coder that raises is logged and not raised again.
    try {
        const double interval = m_updateRequestDate ? m_updateRequestDate->timeIntervalSinceReferenceDate() : 0.0;
        if (coder.allowsKeyedCoding()) {
            coder.encodeInt32(m_statusCode, QStringLiteral("statusCode"));
            coder.encodeInt32(m_updateRequesterUserID, QStringLiteral("updateRequesterUserID"));
            coder.encodeDouble(interval, QStringLiteral("updateRequestDate"));
        } else {
            coder.encodeInt32(m_statusCode);
            coder.encodeInt32(m_updateRequesterUserID);
            coder.encodeDouble(interval);
        }
    } catch (const std::exception& e) {
        FWCoding::logLine(NS::format("%s exception: %@", "-[FWGeographicLocationStatus encodeWithCoder:]",
                                     QString::fromUtf8(e.what())));
    }
}

bool FWGeographicLocationStatus::initWithCoder(NS::Coder& coder)
{
    // A coder that raises is logged and the status answers what it read so far. The code is kept as stored
    // (nothing indexes by it); a request date that is not a valid date is refused.
    const bool keyed = coder.allowsKeyedCoding();
    bool refused = false;
    try {
        m_statusCode = keyed ? coder.decodeInt32(QStringLiteral("statusCode")) : coder.decodeInt32();
        m_updateRequesterUserID = keyed ? coder.decodeInt32(QStringLiteral("updateRequesterUserID")) : coder.decodeInt32();
        const double interval = keyed ? coder.decodeDouble(QStringLiteral("updateRequestDate")) : coder.decodeDouble();
        if (!NS::Date::isValidTimeInterval(interval)) {
            refused = true;
            FWCoding::raiseBadArchive(QStringLiteral("updateRequestDate %1 is not a valid date").arg(interval));
        }
        m_updateRequestDate = NS::Date(interval);
    } catch (const std::exception& e) {
        const auto* ns = dynamic_cast<const NS::Exception*>(&e);
        FWCoding::logLine(NS::format("%s exception: %@", "-[FWGeographicLocationStatus initWithCoder:]",
                                     ns ? QStringLiteral("%1: %2").arg(ns->name(), ns->reason())
                                        : QString::fromUtf8(e.what())));
        if (refused)
            return false;
    }
    return true;
}
