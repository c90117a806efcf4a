#pragma once
// Why a network trigger has no location yet, or where the attempt to get one stands. An immutable value.
//
// Codes: 0 unknown, 1 available (a location is recorded; a trigger stores the location itself instead),
// 2 not yet updated, 3 update requested (by a user), 4 updating, 5 feature disabled, 6 location services
// disabled, 7 location services denied, 8 update timed out, 9 update failed.

#include "FWDistributedObject.h"

#include "foundation/Date.h"

#include <optional>

class FWGeographicLocationStatus : public FWDistributedObject {
    NS_OBJECT(FWGeographicLocationStatus, FWDistributedObject)
public:
    static constexpr qint32 MaxStatusCode = 9;

    FWGeographicLocationStatus() = default;
    // Stores the code; only for codes 3 and 4 also the requester, and the request date = now.
    FWGeographicLocationStatus(qint32 statusCode, qint32 updateRequesterUserID);
    static NS::Ref<FWGeographicLocationStatus> initWithStatusCode(qint32 statusCode, qint32 updateRequesterUserID);
    static NS::Ref<FWGeographicLocationStatus> statusWithCode(qint32 statusCode); // requester 0

    static NS::Ref<FWGeographicLocationStatus> unknownStatus();
    static NS::Ref<FWGeographicLocationStatus> availableStatus();
    static NS::Ref<FWGeographicLocationStatus> notYetUpdatedStatus();
    static NS::Ref<FWGeographicLocationStatus> updateRequestedStatus(); // requester: the calling user
    static NS::Ref<FWGeographicLocationStatus> isUpdatingStatus();
    static NS::Ref<FWGeographicLocationStatus> featureDisabledStatus();
    static NS::Ref<FWGeographicLocationStatus> locationServicesDisabledStatus();
    static NS::Ref<FWGeographicLocationStatus> locationServicesDeniedStatus();
    static NS::Ref<FWGeographicLocationStatus> updateTimeoutStatus();
    static NS::Ref<FWGeographicLocationStatus> updateFailedStatus();

    // A new status with the given code and the receiver's requester (kept only for codes 3 and 4).
    NS::Ref<FWGeographicLocationStatus> statusBySettingCode(qint32 statusCode) const;

    qint32 statusCode() const { return m_statusCode; }
    qint32 updateRequesterUserID() const { return m_updateRequesterUserID; }
    std::optional<NS::Date> updateRequestDate() const { return m_updateRequestDate; }

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override; // (requester << 16) ^ code ^ the date's hash
    NS::ObjectRef copy() const override;
    QString description() const override;

    // Keyed: int32 "statusCode", int32 "updateRequesterUserID", double "updateRequestDate" (seconds since the
    // reference date, 0 for none). Sequential: the same as "i", "i", "d". The decoder always makes a date
    // from the interval. A code outside 0-9 is refused.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    qint32 m_statusCode = 0;
    qint32 m_updateRequesterUserID = 0;
    std::optional<NS::Date> m_updateRequestDate;
};

using FWGeographicLocationStatusRef = NS::Ref<FWGeographicLocationStatus>;
