#pragma once
// Key-value coding: per-class property tables and value helpers.
//
// A class declares its keys once, in its source file, after NS_DEFINE_CLASS:
//
//     NS_PROPERTIES(FWRule,
//         NS::attribute("name", &FWRule::name, &FWRule::setName),
//         NS::attribute("enabled", &FWRule::m_enabled),                // a data member: KVC notifies
//         NS::toOne("profile", &FWRule::profile, &FWRule::setProfile),
//         NS::orderedToMany("children", &FWRule::children, &FWRule::setChildren)
//             .insert(&FWRule::insertChildren).remove(&FWRule::removeChildren),
//         NS::attribute("displayName", &FWRule::displayName).affectedBy({"name", "profile.name"}));
//
// Subclasses inherit the keys of their superclasses and may redeclare them. Accessors registered as member
// functions (setters, to-many mutators) notify observers themselves, through Object::setAndNotify /
// changeValue / changeOrdered / changeUnordered, so that calling them directly and calling them by key
// notify the same way. Properties stored as a data member are notified by KVC around the write.
//
// Values are QVariant: scalars and strings as themselves, objects wrapped (NS::wrap), ordered to-many as a
// QVariantList of objects, unordered to-many as a QVariantList without duplicates. Nil is an invalid QVariant.

#include "foundation/IndexSet.h"
#include "foundation/Number.h"
#include "foundation/Object.h"

#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <initializer_list>
#include <vector>

namespace NS {

enum class PropertyKind { Attribute, ToOne, OrderedToMany, UnorderedToMany };

// One entry of a class's property table, with type-erased accessors.
struct PropertyDescriptor {
    QString key;
    PropertyKind kind = PropertyKind::Attribute;
    std::function<QVariant(const Object&)> get;
    std::function<void(Object&, const QVariant&)> set; // empty: read-only
    bool notifiedByKVC = false;                         // stored as a data member: KVC sends will/did
    bool scalar = false;                                // nil cannot be stored: setNilValueForKey
    // Ordered to-many mutators (optional). They notify themselves (Object::changeOrdered).
    std::function<void(Object&, const QVariantList&, const IndexSet&)> insertAt;
    std::function<void(Object&, const IndexSet&)> removeAt;
    std::function<void(Object&, const IndexSet&, const QVariantList&)> replaceAt;
    // Unordered to-many mutators (optional). They notify themselves (Object::changeUnordered).
    std::function<void(Object&, const QVariantList&)> addObjects;
    std::function<void(Object&, const QVariantList&)> removeObjects;
    std::function<void(Object&, const QVariantList&)> intersectObjects;
    QStringList affectingKeyPaths; // keyPathsForValuesAffecting<Key>

    // Builder-style additions.
    PropertyDescriptor&& affectedBy(QStringList keyPaths) &&
    {
        affectingKeyPaths = std::move(keyPaths);
        return std::move(*this);
    }
    template <class C, class A> PropertyDescriptor&& insert(void (C::*fn)(const A&, const IndexSet&)) &&;
    template <class C> PropertyDescriptor&& remove(void (C::*fn)(const IndexSet&)) &&;
    template <class C, class A> PropertyDescriptor&& replace(void (C::*fn)(const IndexSet&, const A&)) &&;
    template <class C, class A> PropertyDescriptor&& add(void (C::*fn)(const A&)) &&;
    template <class C, class A> PropertyDescriptor&& removeSome(void (C::*fn)(const A&)) &&;
    template <class C, class A> PropertyDescriptor&& intersect(void (C::*fn)(const A&)) &&;
};

class KeyValueCoding {
public:
    // Registers (adds to) the property table of a class. Called by NS_PROPERTIES at start-up.
    static bool registerProperties(const ClassInfo& cls, std::vector<PropertyDescriptor> properties);
    // The descriptor for key in the class or its superclasses; nullptr when none.
    static const PropertyDescriptor* property(const ClassInfo& cls, const QString& key);
    // Every key of the class and its superclasses, superclass keys first.
    static QStringList keys(const ClassInfo& cls);
};

// --- Conversion between C++ member types and QVariant ---------------------------------------------------------
template <class T, class = void> struct KVTraits {
    static constexpr bool scalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;
    static QVariant toVariant(const T& v)
    {
        if constexpr (std::is_enum_v<T>)
            return QVariant::fromValue(qint64(v));
        else
            return QVariant::fromValue(v);
    }
    static T fromVariant(const QVariant& v)
    {
        if constexpr (std::is_same_v<T, bool>)
            return boolValue(v);
        else if constexpr (std::is_enum_v<T>)
            return T(longLongValue(v));
        else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>)
            return T(unsignedLongLongValue(v));
        else if constexpr (std::is_integral_v<T>)
            return T(longLongValue(v));
        else if constexpr (std::is_floating_point_v<T>)
            return T(doubleValue(v));
        else
            return v.value<T>();
    }
};
template <> struct KVTraits<QVariant> {
    static constexpr bool scalar = false;
    static QVariant toVariant(const QVariant& v) { return v; }
    static QVariant fromVariant(const QVariant& v) { return v; }
};
template <class T> struct KVTraits<Ref<T>> {
    static constexpr bool scalar = false;
    static QVariant toVariant(const Ref<T>& v) { return wrap(v); }
    static Ref<T> fromVariant(const QVariant& v) { return unwrap<T>(v); }
};
template <class T> struct KVTraits<QList<Ref<T>>> {
    static constexpr bool scalar = false;
    static QVariant toVariant(const QList<Ref<T>>& v)
    {
        QVariantList list;
        list.reserve(v.size());
        for (const auto& o : v)
            list.append(wrap(o));
        return list;
    }
    static QList<Ref<T>> fromVariant(const QVariant& v)
    {
        QList<Ref<T>> out;
        for (const QVariant& e : v.toList())
            if (auto o = unwrap<T>(e))
                out.append(o);
        return out;
    }
};

namespace detail {
bool isNilValue(const QVariant& v); // invalid or NS::null()

template <class T> using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <class C, class R> std::function<QVariant(const Object&)> getterFor(R (C::*getter)() const)
{
    return [getter](const Object& o) { return KVTraits<Bare<R>>::toVariant((static_cast<const C&>(o).*getter)()); };
}
template <class C, class A> std::function<void(Object&, const QVariant&)> setterFor(void (C::*setter)(A))
{
    return [setter](Object& o, const QVariant& v) {
        (static_cast<C&>(o).*setter)(KVTraits<Bare<A>>::fromVariant(v));
    };
}
template <class C, class A> QVariantList toList(const A& value)
{
    return KVTraits<Bare<A>>::toVariant(value).toList();
}
} // namespace detail

// Accessor-based property: getter R (C::*)() const, optional setter void (C::*)(A).
template <class C, class R, class A>
PropertyDescriptor property(PropertyKind kind, const QString& key, R (C::*getter)() const, void (C::*setter)(A))
{
    PropertyDescriptor d;
    d.key = key;
    d.kind = kind;
    d.get = detail::getterFor(getter);
    if (setter)
        d.set = detail::setterFor(setter);
    d.scalar = KVTraits<detail::Bare<A>>::scalar;
    return d;
}
template <class C, class R> PropertyDescriptor property(PropertyKind kind, const QString& key, R (C::*getter)() const)
{
    PropertyDescriptor d;
    d.key = key;
    d.kind = kind;
    d.get = detail::getterFor(getter);
    d.scalar = KVTraits<detail::Bare<R>>::scalar;
    return d;
}
// Data-member property: KVC reads and writes the member and notifies around the write.
template <class C, class T>
    requires(!std::is_function_v<T>)
PropertyDescriptor property(PropertyKind kind, const QString& key, T C::*member)
{
    PropertyDescriptor d;
    d.key = key;
    d.kind = kind;
    d.get = [member](const Object& o) { return KVTraits<T>::toVariant(static_cast<const C&>(o).*member); };
    d.set = [member](Object& o, const QVariant& v) { static_cast<C&>(o).*member = KVTraits<T>::fromVariant(v); };
    d.notifiedByKVC = true;
    d.scalar = KVTraits<T>::scalar;
    return d;
}

#define NS_KV_KIND_FUNCTIONS(fname, kindValue)                                                                 \
    template <class... Args> PropertyDescriptor fname(const QString& key, Args... accessors)                   \
    {                                                                                                          \
        return property(kindValue, key, accessors...);                                                         \
    }
NS_KV_KIND_FUNCTIONS(attribute, PropertyKind::Attribute)
NS_KV_KIND_FUNCTIONS(toOne, PropertyKind::ToOne)
NS_KV_KIND_FUNCTIONS(orderedToMany, PropertyKind::OrderedToMany)
NS_KV_KIND_FUNCTIONS(unorderedToMany, PropertyKind::UnorderedToMany)
#undef NS_KV_KIND_FUNCTIONS

template <class C, class A> PropertyDescriptor&& PropertyDescriptor::insert(void (C::*fn)(const A&, const IndexSet&)) &&
{
    insertAt = [fn](Object& o, const QVariantList& objects, const IndexSet& at) {
        (static_cast<C&>(o).*fn)(KVTraits<A>::fromVariant(objects), at);
    };
    return std::move(*this);
}
template <class C> PropertyDescriptor&& PropertyDescriptor::remove(void (C::*fn)(const IndexSet&)) &&
{
    removeAt = [fn](Object& o, const IndexSet& at) { (static_cast<C&>(o).*fn)(at); };
    return std::move(*this);
}
template <class C, class A>
PropertyDescriptor&& PropertyDescriptor::replace(void (C::*fn)(const IndexSet&, const A&)) &&
{
    replaceAt = [fn](Object& o, const IndexSet& at, const QVariantList& objects) {
        (static_cast<C&>(o).*fn)(at, KVTraits<A>::fromVariant(objects));
    };
    return std::move(*this);
}
template <class C, class A> PropertyDescriptor&& PropertyDescriptor::add(void (C::*fn)(const A&)) &&
{
    addObjects = [fn](Object& o, const QVariantList& objects) {
        (static_cast<C&>(o).*fn)(KVTraits<A>::fromVariant(objects));
    };
    return std::move(*this);
}
template <class C, class A> PropertyDescriptor&& PropertyDescriptor::removeSome(void (C::*fn)(const A&)) &&
{
    removeObjects = [fn](Object& o, const QVariantList& objects) {
        (static_cast<C&>(o).*fn)(KVTraits<A>::fromVariant(objects));
    };
    return std::move(*this);
}
template <class C, class A> PropertyDescriptor&& PropertyDescriptor::intersect(void (C::*fn)(const A&)) &&
{
    intersectObjects = [fn](Object& o, const QVariantList& objects) {
        (static_cast<C&>(o).*fn)(KVTraits<A>::fromVariant(objects));
    };
    return std::move(*this);
}

// --- KVC on any value -----------------------------------------------------------------------------------------
// Objects answer their keys; dictionaries (QVariantMap) answer the entry (a key starting with "@" answers
// the dictionary's own property: "@count"); arrays (QVariantList) answer the array of each element's value,
// nil as NS::null(), and "@count". Other values raise NSUnknownKeyException.
QVariant valueForKey(const QVariant& target, const QString& key);
// Key paths; on arrays the collection operators "@count", "@sum.k", "@avg.k", "@min.k", "@max.k" apply.
QVariant valueForKeyPath(const QVariant& target, const QString& keyPath);
// Objects set their key; dictionaries set (nil removes) the entry; arrays set the key on every element.
void setValueForKey(QVariant& target, const QVariant& value, const QString& key);
void setValueForKeyPath(QVariant& target, const QVariant& value, const QString& keyPath);

// The exception texts of the platform.
[[noreturn]] void raiseUndefinedKey(const Object* object, const QString& key, bool setting);

// --- Collection proxies ---------------------------------------------------------------------------------------
// A live ordered collection of an object's to-many key: reads answer the current value, mutations go through
// the property's indexed mutators (which notify as insertion/removal/replacement), else through the stored
// member (KVC notifies with the same kinds), else through the setter with the whole new array (a setting).
class MutableArrayProxy : public Object {
    NS_OBJECT(MutableArrayProxy, Object)
public:
    MutableArrayProxy(ObjectRef owner, QString key);
    QVariantList array() const;
    qsizetype count() const;
    QVariant objectAtIndex(qsizetype index) const; // NSRangeException when out of range
    void insertObjects(const QVariantList& objects, const IndexSet& indexes);
    void insertObject(const QVariant& object, qsizetype index);
    void addObject(const QVariant& object);
    void removeObjectsAtIndexes(const IndexSet& indexes);
    void removeObjectAtIndex(qsizetype index);
    void replaceObjectsAtIndexes(const IndexSet& indexes, const QVariantList& objects);
    void replaceObjectAtIndex(qsizetype index, const QVariant& object);
    void removeAllObjects();

private:
    void checkIndexes(const IndexSet& indexes, qsizetype limit, const char* method) const;
    ObjectRef m_owner;
    QString m_key;
};

// A live unordered collection of an object's to-many key; add/remove/intersect notify with the set-mutation
// kinds. Membership is by equality (NS::isEqualValue).
class MutableSetProxy : public Object {
    NS_OBJECT(MutableSetProxy, Object)
public:
    MutableSetProxy(ObjectRef owner, QString key);
    QVariantList allObjects() const;
    qsizetype count() const;
    bool containsObject(const QVariant& object) const;
    QVariant member(const QVariant& object) const; // the held element equal to object, or nil
    void addObject(const QVariant& object);
    void addObjects(const QVariantList& objects); // unionSet
    void removeObject(const QVariant& object);
    void removeObjects(const QVariantList& objects); // minusSet
    void intersectObjects(const QVariantList& objects);
    void setObjects(const QVariantList& objects);
    void removeAllObjects();

private:
    void mutate(KeyValueSetMutation mutation, const QVariantList& objects);
    ObjectRef m_owner;
    QString m_key;
};

} // namespace NS

// Registers a class's property table: NS_PROPERTIES(FWRule, NS::attribute(...), ...). In the source file,
// after NS_DEFINE_CLASS, in the class's namespace.
#define NS_PROPERTIES(Cls, ...)                                                                                \
    [[maybe_unused]] static const bool Cls##_nsProperties =                                                    \
        ::NS::KeyValueCoding::registerProperties(Cls::classInfo(), {__VA_ARGS__});
