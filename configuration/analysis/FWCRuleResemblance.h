#pragma once
// How the connections of one rule relate to those of another (FWCRule::resemblanceWithRule): a degree from 0
// to 3, asymmetric (whether the receiver lies inside the other rule, not the reverse).
//   0 unrelated: no shared connection, or the receiver is wider than the other rule where that is not allowed
//   1 overlapping: some connections of the receiver are matched by the other rule
//   2 inside: every connection of the receiver is matched by the other rule, which matches more
//   3 same: both rules match the same connections
// Options: 1 process paths count only by being present or absent (the rules were grouped by process
// already); 2 profiles are not compared.
//
// The degree is computed over the values a rule compares, read once into FWCRuleComparedValues. The values
// are plain data (the profile and the address ranges are held, never changed), so the rule analysis reads
// them on the main thread and compares them on its worker without touching the rules again.

#include "FWIPAddressRange.h"
#include "FWRemoteEndpoint.h"

#include "foundation/Range.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class FWCRule;
class FWCProfile;

enum FWCRuleResemblance : int {
    FWCRuleResemblanceUnrelated = 0,
    FWCRuleResemblanceOverlapping = 1,
    FWCRuleResemblanceInside = 2,
    FWCRuleResemblanceSame = 3,
};

enum FWCRuleResemblanceOptions : int {
    FWCRuleResemblanceProcessPresenceOnly = 1,
    FWCRuleResemblanceIgnoreProfiles = 2,
};

struct FWCRuleComparedValues {
    qint64 direction = 0;
    std::shared_ptr<const FWCProfile> profile; // compared by identity
    quint64 protocol = 0;
    std::optional<quint64> userID; // nullopt: any user
    NS::Range portRange{0, 65536};
    uint8_t endpointType = FWRemoteEndpointTypeAny; // the shared endpoint's type; no destination reads as any
    QStringList names;                               // host or domain names, as stored
    std::vector<NS::Ref<FWIPAddressRange>> ranges;   // the address set's sorted, disjoint ranges
    QString processPath, viaProcessPath, moduleName; // empty: none

    static FWCRuleComparedValues ofRule(const FWCRule& rule);
};

// The degree of S (the receiver) against O.
int FWCRuleResemblanceOf(const FWCRuleComparedValues& s, const FWCRuleComparedValues& o, int options);

// The parts of the destination comparison, for callers that hold names or ranges themselves. d is the
// degree reached so far; each answer is limited by it.
int FWCDomainListResemblance(const QStringList& names, const QStringList& domains, int d);
int FWCHostNameResemblance(const QStringList& names, const QStringList& others, int d);
int FWCAddressRangeResemblance(const std::vector<NS::Ref<FWIPAddressRange>>& mine,
                               const std::vector<NS::Ref<FWIPAddressRange>>& theirs, int d);
