#pragma once
// Additions to arrays, dictionaries and sets (QVariantList, QVariantMap; a set is a QVariantList without
// equal elements, as key-value coding hands out unordered to-many values): bulk key-value setting, predicate
// and block operations, moving a group of elements, lazily created nested containers, sets built from any
// collection, and hash tables filled from or emptied by any collection.

#include "foundation/Exception.h"
#include "foundation/HashTable.h"
#include "foundation/IndexSet.h"
#include "foundation/Object.h"
#include "foundation/Set.h"

#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <concepts>
#include <functional>
#include <iterator>
#include <vector>

namespace QVCollectionExtensions {

enum MappingOptions : unsigned {
    MappingSkipsNil = 1u << 0, // nil results are left out instead of raising
    MappingReverse = 1u << 1,  // visit and collect in reverse order
};

// For every index i of `array`, sets element i's value for key to values[i] when the two differ.
// NSRangeException when `values` is shorter.
void setValuesForKey(const QVariantList& array, const QVariantList& values, const QString& key);
bool containsObjectForPredicate(const QVariantList& array, const std::function<bool(const QVariant&)>& predicate);
// The results of `method` for every element; a nil result raises NSInvalidArgumentException.
QVariantList arrayByMakingObjectsPerformSelector(const QVariantList& array,
                                                 const std::function<QVariant(const QVariant&)>& method);
using MappingBlock = std::function<QVariant(const QVariant& element, qsizetype index, bool* stop)>;
QVariantList arrayByMappingObjects(const QVariantList& array, const MappingBlock& block);
// Raises NSInvalidArgumentException "Mapped object must not be nil for object: %@" for a nil result unless
// MappingSkipsNil is set.
QVariantList arrayByMappingObjectsWithOptions(const QVariantList& array, unsigned options, const MappingBlock& block);
QVariantList arrayWithObjectsPassingTest(const QVariantList& array,
                                         const std::function<bool(const QVariant&, qsizetype, bool*)>& test);
inline QVariant firstObject(const QVariantList& array) { return array.isEmpty() ? QVariant() : array.first(); }

// Moves the elements at `indexes`, keeping their order, to where index `to` of the unchanged array stood.
// False (and no change) for an empty set, or for one contiguous block with `to` from its first index to one
// past its last.
template <class T> bool moveObjectsFromIndexes(QList<T>& array, const NS::IndexSet& indexes, qsizetype to)
{
    if (indexes.isEmpty() || to < 0 || to > array.size() || qsizetype(indexes.lastIndex()) >= array.size())
        return false;
    if (indexes.ranges().size() == 1) {
        const NS::Range r = indexes.ranges().front();
        if (quint64(to) >= r.location && quint64(to) <= NS::maxRange(r))
            return false;
    }
    QList<T> moved;
    for (quint64 i : indexes.indexes())
        moved.append(array.at(qsizetype(i)));
    QList<T> result;
    result.reserve(array.size());
    for (qsizetype i = 0; i <= array.size(); ++i) {
        if (i == to)
            result.append(moved);
        if (i < array.size() && !indexes.containsIndex(quint64(i)))
            result.append(array.at(i));
    }
    array = std::move(result);
    return true;
}

QVariantMap dictionaryByMakingObjectsPerformSelector(const QVariantMap& dictionary,
                                                     const std::function<QVariant(const QVariant&)>& method);
// The container under key, stored there first when missing (or of another kind). The reference stays valid
// until the dictionary changes.
QVariantMap& mutableDictionaryForKey(QVariantMap& dictionary, const QString& key);
QVariantList& mutableArrayForKey(QVariantMap& dictionary, const QString& key);

// Sets: equal elements (NS::isEqualValue) are kept once, the first one wins.
QVariantList setWithCollection(const QVariantList& collection);
QVariantList setByAddingObjectsFromCollection(const QVariantList& set, const QVariantList& collection);

// Hash tables: every element of a collection added to (or removed from) the table, by the table's own rules
// (its personality decides what counts as present). A hash table holds objects only: an array or set with an
// element that is no object raises NSInvalidArgumentException and leaves the table unchanged.
void addObjectsFromCollection(NS::HashTable& table, const QVariantList& collection);
void removeObjectsInCollection(NS::HashTable& table, const QVariantList& collection);
inline void addObjectsFromCollection(NS::HashTable& table, const NS::Set& collection)
{
    addObjectsFromCollection(table, collection.allObjects());
}
inline void removeObjectsInCollection(NS::HashTable& table, const NS::Set& collection)
{
    removeObjectsInCollection(table, collection.allObjects());
}
// Any collection of object references (QList/std::vector of Refs, another hash table, the table itself).
template <class C>
concept ObjectCollection = requires(const C& c) {
    { *std::begin(c) } -> std::convertible_to<NS::ObjectRef>;
};
template <ObjectCollection C> void addObjectsFromCollection(NS::HashTable& table, const C& collection)
{
    const std::vector<NS::ObjectRef> objects(std::begin(collection), std::end(collection)); // a snapshot
    for (const NS::ObjectRef& object : objects)
        table.addObject(object);
}
template <ObjectCollection C> void removeObjectsInCollection(NS::HashTable& table, const C& collection)
{
    const std::vector<NS::ObjectRef> objects(std::begin(collection), std::end(collection));
    for (const NS::ObjectRef& object : objects)
        table.removeObject(object);
}

} // namespace QVCollectionExtensions
