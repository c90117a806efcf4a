#pragma once
// An immutable set of values (QVariants: strings, numbers, data, dates, collections and objects). Membership
// follows NS::isEqualValue / NS::hashValue, so objects are compared by isEqual/hash and numbers by value;
// equal elements are kept once (the first one given wins). Elements keep the order they were first given
// in, which makes enumeration and archives deterministic; callers must not rely on any particular order.
// A set cannot hold nil.
//
// Sets are values: copy answers the same set, and both archivers treat a set as a collection, always allowed
// like arrays and dictionaries (their elements are still checked against the decoder's allow-list):
//   keyed       class "NSSet", "NS.objects": an array of object references, as the platform lays it out
//               (written by KeyedArchiver itself; NSSet and NSMutableSet entries are read by KeyedUnarchiver);
//   sequential  class "NSSet" (version 0): the count (uint32), then each element as an object value. A set
//               always travels by copy.
// Other keyed coders get "NS.objects" as one array value.

#include "foundation/Coder.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <unordered_map>

namespace NS {

class Set : public Object {
    NS_OBJECT(Set, Object)
public:
    Set() = default;
    // Raises NSInvalidArgumentException for a nil element.
    explicit Set(const QVariantList& objects);
    static Ref<Set> set() { return make<Set>(); }
    static Ref<Set> setWithArray(const QVariantList& objects) { return make<Set>(objects); }

    qsizetype count() const { return m_objects.size(); }
    bool containsObject(const QVariant& value) const { return indexOf(value) >= 0; }
    // The set's element equal to value; nil when there is none.
    QVariant member(const QVariant& value) const;
    QVariantList allObjects() const { return m_objects; }
    QVariant anyObject() const { return m_objects.isEmpty() ? QVariant() : m_objects.first(); }
    // A new set with value added (this set itself when value is already a member). Raises
    // NSInvalidArgumentException for nil.
    Ref<Set> setByAddingObject(const QVariant& value) const;
    bool isEqualToSet(const Set* other) const;

    bool isEqual(const Object* other) const override;
    size_t hash() const override { return size_t(m_objects.size()); }
    ObjectRef copy() const override;
    // "{(\n    a,\n    b\n)}": the elements as an array prints them, inside braces.
    QString description() const override;

    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    qsizetype indexOf(const QVariant& value) const;
    void insert(const QVariant& value);

    QVariantList m_objects;
    std::unordered_multimap<size_t, qsizetype> m_index; // hashValue -> position in m_objects
};

} // namespace NS
