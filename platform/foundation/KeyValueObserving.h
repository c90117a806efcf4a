#pragma once
// Key-value observing: the change dictionary an observer receives.
//
// object->addObserver(observer, "a.b.c", KeyValueObservingOptionNew | KeyValueObservingOptionOld, ctx)
// delivers observer->observeValueForKeyPath("a.b.c", object, change, ctx) on the thread that made the change,
// whenever a, a.b or a.b.c changes (the path is re-registered when an intermediate object is replaced), and
// whenever a key path that keyPathsForValuesAffectingValueForKey names for one of the keys changes.
//
// Change dictionary:
//   "kind"               1 setting, 2 insertion, 3 removal, 4 replacement (KeyValueChange)
//   "new" / "old"        with the New / Old options; nil as NS::null(). For insertions, removals and
//                        replacements, the array of inserted / removed / replaced objects
//   "indexes"            NS::IndexSet of an ordered to-many change
//   "notificationIsPrior" true on the notification sent before the change (Prior option)
// Set mutations of unordered to-many keys report the objects actually added (insertion), removed (removal),
// or both (replacement, for a "set" mutation).

#include "foundation/IndexSet.h"
#include "foundation/Object.h"

namespace NS {

inline const QString KeyValueChangeKindKey = QStringLiteral("kind");
inline const QString KeyValueChangeNewKey = QStringLiteral("new");
inline const QString KeyValueChangeOldKey = QStringLiteral("old");
inline const QString KeyValueChangeIndexesKey = QStringLiteral("indexes");
inline const QString KeyValueChangeNotificationIsPriorKey = QStringLiteral("notificationIsPrior");

// Reading a change dictionary.
inline KeyValueChange changeKind(const QVariantMap& change)
{
    return KeyValueChange(change.value(KeyValueChangeKindKey).toInt());
}
inline IndexSet changeIndexes(const QVariantMap& change)
{
    return change.value(KeyValueChangeIndexesKey).value<IndexSet>();
}

} // namespace NS
