#pragma once
// The drag types the rules window writes and reads: rule identifiers (a keyed archive of an array of
// model-object identifiers) and network-trigger identifiers (a property list).

#include <QString>

inline const QString FWCRuleIdentifierPasteboardType = QStringLiteral("io.quorv.ferrowall.ruleid");
inline const QString FWCNetworkTriggerPasteboardType = QStringLiteral("FWCNetworkTriggerPasteboardType");
