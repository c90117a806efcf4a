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

#include <QHash>
#include <memory>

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

// Several plain keys of one object observed by one observer in one small record. It delivers exactly what one
// addObserver() per key with that key's context would (the same change dictionaries, each key under its own
// name and context, a change of a key that affects one of them included), but costs one record per object
// instead of a tree of records per key: for an observer of every property of many objects of one class.
//
// A group is made once from an object of the class: the keys affecting each key are read from it, so every
// object it is used with must answer keyPathsForValuesAffectingValueForKey as that one does (objects of one
// class). A key affected through another object (an affecting path with a dot) is observed on its own,
// behind the same calls; for a change that reaches it and keys of the group, its note comes after theirs.
// A loop of affecting keys reports each key once.
class KeyGroup {
public:
    struct Key {
        QString key;
        void* context = nullptr;
    };
    static std::shared_ptr<const KeyGroup> make(const Object& sample, const QList<Key>& keys);

    const QList<Key>& keys() const { return m_keys; }
    // The keys (indexes into keys(), ascending) whose value a change of `key` changes.
    const QList<int>* affectedBy(const QString& key) const;
    // The keys observed one by one (affected through other objects).
    const QList<int>& chained() const { return m_chained; }

private:
    QList<Key> m_keys;
    QHash<QString, QList<int>> m_affected;
    QList<int> m_chained;
};

// Removing a group that is not registered (for that observer) raises NSRangeException.
void addKeyGroupObserver(Object& object, Object* observer, const std::shared_ptr<const KeyGroup>& group,
                         unsigned options);
void removeKeyGroupObserver(Object& object, Object* observer, const KeyGroup& group);

} // namespace NS
