#pragma once
// The drag types the rules window writes and reads: rule identifiers (a keyed archive of an array of
// model-object identifiers) and network-trigger identifiers (a property list).
//
// Rules travel by identifier only: the table writes them when rows are dragged out, the profile rows read them
// when the rows are dropped there. Both go through the one writer and the one reader below, so the format
// lives in one place. The data may come from another program: the reader answers model-object identifiers
// or nothing.

#include "foundation/Object.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

class FWCRule;

inline const QString FWCRuleIdentifierPasteboardType = QStringLiteral("io.quorv.ferrowall.ruleid");
inline const QString FWCNetworkTriggerPasteboardType = QStringLiteral("FWCNetworkTriggerPasteboardType");

// A rule's identifier as a drag carries it: a stored rule's base identifier (a number above 0) or an
// FWModelObjectIdentifier. Temporary identifiers (rules not stored yet) and other values are not.
bool FWCIsDraggableRuleIdentifier(const QVariant& identifier);
// The data of a rule drag: the rules' model-object identifiers in order, archived. Empty when a rule is nil,
// a suggestion or not stored yet (nothing could find it again by its identifier).
QByteArray FWCRuleIdentifierPasteboardData(const QList<NS::Ref<FWCRule>>& rules);
// The identifiers of a rule drag (numbers as unsigned 64-bit values, as the model-object context keys
// them): empty unless the data is an archived array of rule identifiers only (an array holding anything
// else is refused whole).
QVariantList FWCRuleIdentifiersFromPasteboardData(const QByteArray& data);
