#pragma once
// The object base of the Foundation layer: reference-counted objects with identity, a class registry by name
// (factory, superclass, class version) that the coders use, descriptions for "%@", equality and hashing
// separate from identity, copying, and associated objects released with their owner.
//
// Objects live in std::shared_ptr (NS::Ref). Create them with NS::make<T>(...) (or std::make_shared) so that
// self() works. A nil object is an empty Ref; code that may meet nil guards for it.
//
// Every registered class declares NS_OBJECT(Class, Superclass) in its body and NS_DEFINE_CLASS(Class, version)
// in its source file. The definition registers the class at start-up; it lives in the class's own object
// file, so any code that names the class (T::classInfo(), a decode allow-list) links it in.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

namespace NS {

class Object;
class Coder;
class IndexSet;
class MutableArrayProxy;
class MutableSetProxy;
template <class T> using Ref = std::shared_ptr<T>;
template <class T> using Weak = std::weak_ptr<T>;
using ObjectRef = Ref<Object>;

template <class T, class... Args> Ref<T> make(Args&&... args)
{
    return std::make_shared<T>(std::forward<Args>(args)...);
}

// One registered class.
struct ClassInfo {
    QString name;
    const ClassInfo* superclass = nullptr;
    int version = 0;
    std::function<ObjectRef()> factory; // empty for classes that cannot be made by name

    bool isSubclassOf(const ClassInfo& other) const; // true for the class itself
};

class ClassRegistry {
public:
    // Registers a class; a second registration of the same name keeps the first and answers it.
    static const ClassInfo* registerClass(const QString& name, const ClassInfo* superclass, int version,
                                          std::function<ObjectRef()> factory);
    static const ClassInfo* classNamed(const QString& name); // nullptr when unknown
    static ObjectRef instantiate(const QString& name);       // nil when unknown or not instantiable
    static QStringList classNames();
    // The version registered for a class, or -1 when the class is unknown.
    static int versionForClassName(const QString& name);
};

// Key-value observing vocabulary (the platform's values). Details: KeyValueObserving.h.
enum KeyValueObservingOptions : unsigned {
    KeyValueObservingOptionNew = 0x01,
    KeyValueObservingOptionOld = 0x02,
    KeyValueObservingOptionInitial = 0x04,
    KeyValueObservingOptionPrior = 0x08,
};
enum class KeyValueChange { Setting = 1, Insertion = 2, Removal = 3, Replacement = 4 };
enum class KeyValueSetMutation { Union = 1, Minus = 2, Intersect = 3, Set = 4 };

namespace detail {
struct ObjectExtras;
template <class T> std::function<ObjectRef()> factoryFor()
{
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        return [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); };
    else
        return {};
}
} // namespace detail

class Object : public std::enable_shared_from_this<Object> {
public:
    Object();
    Object(const Object&); // copies no associations
    Object& operator=(const Object&);
    virtual ~Object();

    static const ClassInfo& classInfo();              // NSObject
    virtual const ClassInfo& objectClassInfo() const; // the dynamic class
    QString className() const { return objectClassInfo().name; }
    bool isKindOfClass(const ClassInfo& cls) const { return objectClassInfo().isSubclassOf(cls); }
    bool isMemberOfClass(const ClassInfo& cls) const { return &objectClassInfo() == &cls; }

    // What "%@" prints. Default "<ClassName: 0x...>".
    virtual QString description() const;
    virtual QString debugDescription() const { return description(); }

    // Equality and hash are separate from identity; by default they are identity.
    virtual bool isEqual(const Object* other) const;
    virtual size_t hash() const;

    // Copying. Immutable values answer themselves; the default raises NSInvalidArgumentException, as for a
    // class that does not support copying.
    virtual ObjectRef copy() const;
    virtual ObjectRef mutableCopy() const;

    // Coding. encodeWithCoder writes the object's state; initWithCoder reads it into a freshly made object
    // of the registered class and answers false to make the decoded object nil. A decoder raises
    // NS::Exception on malformed input.
    virtual void encodeWithCoder(Coder& coder) const;
    virtual bool initWithCoder(Coder& coder);
    virtual ObjectRef awakeAfterUsingCoder(Coder& coder); // default: self (uniquing hooks here)
    virtual const ClassInfo& classForCoder() const { return objectClassInfo(); }
    virtual ObjectRef replacementObjectForCoder(Coder& coder); // default: self

    ObjectRef self() { return shared_from_this(); }
    Ref<const Object> self() const { return shared_from_this(); }

    // --- Key-value coding (KeyValueCoding.h: property tables, value helpers) ---------------------------
    // A key reaches the property declared for it in the class's property table (NS_PROPERTIES), inherited
    // from superclasses; an unknown key goes to valueForUndefinedKey / setValueForUndefinedKey, which raise
    // NSUnknownKeyException. Nil is an invalid QVariant; setting nil or NS::null() on a scalar attribute
    // calls setNilValueForKey.
    virtual QVariant valueForKey(const QString& key) const;
    virtual void setValueForKey(const QVariant& value, const QString& key);
    QVariant valueForKeyPath(const QString& keyPath) const;
    void setValueForKeyPath(const QVariant& value, const QString& keyPath);
    virtual QVariant valueForUndefinedKey(const QString& key) const;
    virtual void setValueForUndefinedKey(const QVariant& value, const QString& key);
    // Called when nil is set for a scalar attribute; raises NSInvalidArgumentException.
    virtual void setNilValueForKey(const QString& key);
    QVariantMap dictionaryWithValuesForKeys(const QStringList& keys) const; // nil answers NS::null()
    void setValuesForKeysWithDictionary(const QVariantMap& values);        // NS::null() sets nil
    // Live collection proxies: mutations go through the property's mutators and notify observers.
    Ref<MutableArrayProxy> mutableArrayValueForKey(const QString& key);
    Ref<MutableArrayProxy> mutableArrayValueForKeyPath(const QString& keyPath);
    Ref<MutableSetProxy> mutableSetValueForKey(const QString& key);
    Ref<MutableSetProxy> mutableSetValueForKeyPath(const QString& keyPath);

    // --- Key-value observing (KeyValueObserving.h) -----------------------------------------------------
    // Observers are not retained. Removing a registration that does not exist raises NSRangeException.
    void addObserver(Object* observer, const QString& keyPath, unsigned options = 0, void* context = nullptr);
    void removeObserver(Object* observer, const QString& keyPath);
    void removeObserver(Object* observer, const QString& keyPath, void* context);
    // Receives the notifications of addObserver. The default raises NSInternalInconsistencyException.
    virtual void observeValueForKeyPath(const QString& keyPath, Object* object, const QVariantMap& change,
                                        void* context);
    // Whether setters (setAndNotify/changeValue) and KVC notify by themselves; default true.
    virtual bool automaticallyNotifiesObserversForKey(const QString& key) const;
    // Key paths whose changes change the value of `key`; default: what the property table declares.
    virtual QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const;

    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);
    void willChange(KeyValueChange kind, const IndexSet& indexes, const QString& key);
    void didChange(KeyValueChange kind, const IndexSet& indexes, const QString& key);
    void willChangeValueForKey(const QString& key, KeyValueSetMutation mutation, const QVariantList& objects);
    void didChangeValueForKey(const QString& key, KeyValueSetMutation mutation, const QVariantList& objects);
    bool hasObservers() const; // any registration on this object (cheap)

    // Notifying assignment for setters: will/did around the change when the key notifies automatically.
    template <class F> void changeValue(const QString& key, F&& mutate)
    {
        const bool notify = hasObservers() && automaticallyNotifiesObserversForKey(key);
        if (notify)
            willChangeValueForKey(key);
        mutate();
        if (notify)
            didChangeValueForKey(key);
    }
    template <class T, class U> void setAndNotify(const QString& key, T& field, U&& value)
    {
        changeValue(key, [&] { field = std::forward<U>(value); });
    }
    // The same for ordered and unordered to-many mutators.
    template <class F> void changeOrdered(KeyValueChange kind, const IndexSet& indexes, const QString& key, F&& mutate)
    {
        const bool notify = hasObservers() && automaticallyNotifiesObserversForKey(key);
        if (notify)
            willChange(kind, indexes, key);
        mutate();
        if (notify)
            didChange(kind, indexes, key);
    }
    template <class F>
    void changeUnordered(const QString& key, KeyValueSetMutation mutation, const QVariantList& objects, F&& mutate)
    {
        const bool notify = hasObservers() && automaticallyNotifiesObserversForKey(key);
        if (notify)
            willChangeValueForKey(key, mutation, objects);
        mutate();
        if (notify)
            didChangeValueForKey(key, mutation, objects);
    }

    // Per-object extension storage (associations, observation info), made on first use.
    detail::ObjectExtras& extras() const;
    bool hasExtras() const { return m_extras.load(std::memory_order_acquire) != nullptr; }

private:
    mutable std::atomic<detail::ObjectExtras*> m_extras{nullptr};
};

// --- Values that may hold objects --------------------------------------------------------------------------
// QVariant is the dynamically typed value ("id"): strings, numbers, data, dates, arrays, dictionaries and
// objects. Objects are held as Ref<Object>.
QVariant wrap(const ObjectRef& object);
template <class T> QVariant wrap(const Ref<T>& object) { return wrap(std::static_pointer_cast<Object>(object)); }
bool holdsObject(const QVariant& value);
// Nil-tolerant equality of two objects: both nil are equal, nil and an object are not.
inline bool isEqual(const Object* a, const Object* b) { return a == b || (a && b && a->isEqual(b)); }
template <class A, class B> bool isEqual(const Ref<A>& a, const Ref<B>& b) { return isEqual(a.get(), b.get()); }
ObjectRef unwrapObject(const QVariant& value); // nil when the value is not an object
template <class T> Ref<T> unwrap(const QVariant& value)
{
    return std::dynamic_pointer_cast<T>(unwrapObject(value));
}

// --- Associated objects -------------------------------------------------------------------------------------
enum class AssociationPolicy {
    Assign,          // the object is not retained: reading after it has gone answers nil
    RetainNonatomic,
    CopyNonatomic,
    Retain,
    Copy,
};
// Setting an invalid QVariant removes the association. Values are released when the owner is destroyed.
void setAssociatedObject(const Object* owner, const void* key, const QVariant& value, AssociationPolicy policy);
QVariant associatedObject(const Object* owner, const void* key);
void removeAssociatedObjects(const Object* owner);

} // namespace NS

Q_DECLARE_METATYPE(NS::ObjectRef)

// Declares a class in its body: NS_OBJECT(FWRule, FWModelObject).
#define NS_OBJECT(Cls, Super)                                                                                  \
public:                                                                                                        \
    using super = Super;                                                                                       \
    static const ::NS::ClassInfo& classInfo();                                                                 \
    const ::NS::ClassInfo& objectClassInfo() const override { return Cls::classInfo(); }                       \
                                                                                                               \
private:

// Defines and registers the class under its C++ name, or under an explicit name (archived class names such
// as "_FWIPv4Address"), with a class version. Place it in the class's namespace in its source file.
#define NS_DEFINE_CLASS_NAMED(Cls, NameText, Version)                                                          \
    const ::NS::ClassInfo& Cls::classInfo()                                                                    \
    {                                                                                                          \
        static const ::NS::ClassInfo* info = ::NS::ClassRegistry::registerClass(                               \
            QStringLiteral(NameText), &Cls::super::classInfo(), Version, ::NS::detail::factoryFor<Cls>());     \
        return *info;                                                                                          \
    }                                                                                                          \
    [[maybe_unused]] static const ::NS::ClassInfo& Cls##_nsRegistration = Cls::classInfo();

#define NS_DEFINE_CLASS(Cls, Version) NS_DEFINE_CLASS_NAMED(Cls, #Cls, Version)
