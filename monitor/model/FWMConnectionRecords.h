#pragma once
// The value records of connections (index 0 received, 1 sent) and the change record that every connection,
// connection set and DNS group sends to its observers.

#include "foundation/Date.h"

#include <cstdint>
#include <optional>

namespace NS {
class Object;
}

// Byte counts come from outside (the kernel's records, snapshot files): sums and differences saturate at
// the ends of the range instead of overflowing.
inline int64_t FWMSaturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
inline int64_t FWMSaturatingNegate(int64_t a)
{
    return a == INT64_MIN ? INT64_MAX : -a;
}

struct FWMDataAmounts {
    int64_t bytes[2] = {0, 0};
    friend bool operator==(const FWMDataAmounts&, const FWMDataAmounts&) = default;
};

struct FWMDataRates {
    float rate[2] = {0, 0};
};

struct FWMConnectDates {
    std::optional<NS::Date> date[2];
    friend bool operator==(const FWMConnectDates&, const FWMConnectDates&) = default;
};

struct FWMTCPConnectionStatus {
    uint32_t sequenceNumbers[2] = {0, 0};
};

// Change record types of connections (see FWMConnection.h for their meaning). Connection sets send 0
// (removed) and 1 (added) with the connection; DNS groups 0 (primary name changed) and 1 (content moved to
// the group in `object`). Values live only during the notification.
enum FWMChangeType : int32_t {
    FWMChangeAddressGroup = 0,
    FWMChangePeerName = 1,
    FWMChangeRuleID = 2,
    FWMChangeDetailAdded = 3,
    FWMChangeDetailRemoved = 4,
    FWMChangeTotalTraffic = 5,
    FWMChangeCurrentConnectCount = 6,
    FWMChangeTotalConnectCount = 7,
    FWMChangeTotalBlockedCount = 8,
    FWMChangeBlockedConnectionsCount = 9,
    FWMChangeTrafficHistoryAmounts = 10,
    FWMChangeTrafficHistoryAdded = 11,
    FWMChangeTrafficHistorySubtracted = 12,
    FWMChangeTrafficHistoryObject = 13,
    FWMChangeFirstActivityDate = 14,
    FWMChangeLastConnectChangeDate = 15,
    FWMChangeLastBlockedDate = 16,
    FWMChangeLastPacketDates = 17,
};

struct FWMChangeRecord {
    int32_t type = 0;
    NS::Object* object = nullptr;               // types 0-4, 11-13 (and the sets' and groups' 0/1)
    int32_t delta = 0;                          // types 6-9
    const FWMDataAmounts* amounts = nullptr;    // types 5, 10
    const std::optional<NS::Date>* date = nullptr; // types 14-16
    const FWMConnectDates* dates = nullptr;     // type 17
};
